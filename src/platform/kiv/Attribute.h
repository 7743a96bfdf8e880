#pragma once
// Attributes, one declaration each. Inside a type that opened with KIV_TYPE and declared its
// NotifieeConst, with the hook KIV_ATTRIBUTE_HOOK(CounterType) in the reactor base:
//
//   KIV_ATTRIBUTE(267, counterType, CounterType, Orva::Counters::CounterType, counterTypeUnknown);
//     expands to a member counterType_, the accessor counterType(), and counterTypeIs(v), which on
//     a change stores v, advances the version, feeds the attribute log and calls
//     onCounterType() on every reactor; plus the registry entry (read, write, log).
//   KIV_CONSTANT(258, index, U32);      constructor attribute: member index_, accessor index()
//   KIV_COMPUTED(263, widthInBits);     registers an accessor written by hand
#include <optional>
#include <sstream>
#include <type_traits>

#include "platform/kiv/Codec.h"
#include "platform/kiv/Entity.h"
#include "platform/kiv/Text.h"

namespace Kiv {

/// Advances the version of an entity; local objects have none.
inline void changed(PtrInterface& object) { object.kivChanged(); }

template <class T>
String8 textOf(T const& value) {
  if constexpr (requires { valueToStrep(value); }) {
    return valueToStrep(value);
  } else if constexpr (requires(std::ostream & o) { o << value; }) {
    std::ostringstream out;
    out << value;
    return String8(out.str());
  } else {
    return String8("<value>");
  }
}

template <class Self, auto Getter>
using GetterType = std::decay_t<decltype((std::declval<Self const&>().*Getter)())>;

template <class Self, auto Getter>
AttributeInfo readableAttribute(AttributeId id, char const* name, AttributeKind kind) {
  AttributeInfo info;
  info.id = id;
  info.name = name;
  info.kind = kind;
  info.read = [](PtrInterface const& o) { return textOf((static_cast<Self const&>(o).*Getter)()); };
  using T = GetterType<Self, Getter>;
  if constexpr (Encodable<T>) {
    info.logState = [](PtrInterface const& o, LogRecords& records) {
      records.add([&](LogWriter& w) { encode(w, (static_cast<Self const&>(o).*Getter)()); });
    };
  }
  return info;
}

template <class Self, auto Getter, auto Setter>
bool registerSettable(AttributeId id, char const* name) {
  AttributeInfo info = readableAttribute<Self, Getter>(id, name, AttributeKind::settable);
  using T = GetterType<Self, Getter>;
  if constexpr (requires(TextIter & b, TextIter const& e) { sequenceToValue(b, e, (T*)nullptr); }) {
    info.write = [](PtrInterface& o, String8 const& text) {
      (static_cast<Self&>(o).*Setter)(fromText<T>(text));
    };
  }
  if constexpr (Encodable<T>) {
    info.logApply = [](PtrInterface& o, LogReader& r) {
      T const value = decode(r, static_cast<T*>(nullptr));
      r.finish();
      (static_cast<Self&>(o).*Setter)(value);
    };
  }
  Self::kivTypeInfo().attributeIs(std::move(info));
  return true;
}

template <class A>
ConstructorArgument constructorArgument(A const& a) {
  if constexpr (std::is_same_v<A, bool>) {
    return {a, textOf(a)};
  } else if constexpr (std::is_integral_v<A> && std::is_signed_v<A>) {
    return {static_cast<S64>(a), textOf(a)};
  } else if constexpr (std::is_integral_v<A>) {
    return {static_cast<U64>(a), textOf(a)};
  } else if constexpr (std::is_floating_point_v<A>) {
    return {static_cast<double>(a), textOf(a)};
  } else if constexpr (std::is_convertible_v<A const&, std::string_view>) {
    std::string text{std::string_view(a)};
    return {text, valueToStrep(String8(text))};
  } else if constexpr (requires { static_cast<PtrInterface const*>(a.ptr()); }) {
    return {static_cast<PtrInterface const*>(a.ptr()), textOf(a)};
  } else {
    return {a, textOf(a)};
  }
}

/// The argument in the type `T`, when it converts the way a constructor parameter of that type
/// would take it.
template <class T>
std::optional<T> convertedArgument(ConstructorArgument const& a) {
  if (auto const* same = std::any_cast<T>(&a.value)) return *same;
  if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    if (auto const* v = std::any_cast<S64>(&a.value)) return static_cast<T>(*v);
    if (auto const* v = std::any_cast<U64>(&a.value)) return static_cast<T>(*v);
    if (auto const* v = std::any_cast<bool>(&a.value)) return static_cast<T>(*v);
    if constexpr (std::is_arithmetic_v<T>)
      if (auto const* v = std::any_cast<double>(&a.value)) return static_cast<T>(*v);
  } else if constexpr (std::is_constructible_v<T, std::string>) {
    if (auto const* v = std::any_cast<std::string>(&a.value)) return T(*v);
  } else if constexpr (requires(T t) { static_cast<PtrInterface const*>(t.ptr()); }) {
    if (auto const* v = std::any_cast<PtrInterface const*>(&a.value)) {
      using Target = typename T::element_type;
      return T(dynamic_cast<Target*>(const_cast<PtrInterface*>(*v)));
    }
  } else if constexpr (std::is_constructible_v<T, U64>) {
    try {
      if (auto const* v = std::any_cast<U64>(&a.value)) return T(*v);
      if (auto const* v = std::any_cast<S64>(&a.value)) return T(static_cast<U64>(*v));
    } catch (Exception const&) {
      return std::nullopt;  // out of the type's range: differs from any stored value
    }
  }
  return std::nullopt;
}

template <class Self, auto Getter>
bool registerReadable(AttributeId id, char const* name, AttributeKind kind) {
  AttributeInfo info = readableAttribute<Self, Getter>(id, name, kind);
  if (kind == AttributeKind::constant) {
    info.differs = [](PtrInterface const& o,
                      ConstructorArgument const& a) -> std::optional<String8> {
      using T = GetterType<Self, Getter>;
      auto const& stored = (static_cast<Self const&>(o).*Getter)();
      if (std::optional<T> const given = convertedArgument<T>(a)) {
        if constexpr (std::equality_comparable<T>) {
          if (stored == *given) return std::nullopt;
        } else if (textOf(stored) == textOf(*given)) {
          return std::nullopt;
        }
        return textOf(*given);
      }
      if (textOf(stored) == a.text) return std::nullopt;
      return a.text;
    };
  }
  Self::kivTypeInfo().attributeIs(std::move(info));
  return true;
}

template <class R, class T>
void setAttribute(PtrInterface& self, AttributeId id, T& stored, T const& value, auto hook) {
  if (stored == value) return;
  stored = value;
  changed(self);
  if constexpr (Encodable<T>) {
    logChange(self, id, [&](LogWriter& w) { encode(w, value); });
  }
  notify<R>(self, id, hook);
}

}  // namespace Kiv

#define KIV_ATTRIBUTE_HOOK(Name) \
  virtual void on##Name() {}

#define KIV_ATTRIBUTE_OF(virt, id, name, Name, Type, init)                             \
 private:                                                                              \
  Type name##_ = init;                                                                 \
                                                                                       \
 public:                                                                               \
  Type const& name() const { return name##_; }                                         \
  virt void name##Is(Type const& value) {                                              \
    ::Kiv::setAttribute<NotifieeConst>(*this, id, name##_, value,                      \
                                       [](NotifieeConst& r) { r.on##Name(); });        \
  }                                                                                    \
                                                                                       \
 private:                                                                              \
  static inline bool const kivAttribute_##name##_ =                                    \
      ::Kiv::registerSettable<KivSelf, &KivSelf::name, &KivSelf::name##Is>(id, #name); \
                                                                                       \
 public:

#define KIV_ATTRIBUTE(id, name, Name, Type, init) KIV_ATTRIBUTE_OF(, id, name, Name, Type, init)
/// The same with a virtual setter, which reflection and the attribute log call too.
#define KIV_VIRTUAL_ATTRIBUTE(id, name, Name, Type, init) \
  KIV_ATTRIBUTE_OF(virtual, id, name, Name, Type, init)

#define KIV_CONSTANT(id, name, Type)                                                               \
 private:                                                                                          \
  Type name##_{};                                                                                  \
                                                                                                   \
 public:                                                                                           \
  Type const& name() const { return name##_; }                                                     \
                                                                                                   \
 private:                                                                                          \
  static inline bool const kivAttribute_##name##_ =                                                \
      ::Kiv::registerReadable<KivSelf, &KivSelf::name>(id, #name, ::Kiv::AttributeKind::constant); \
                                                                                                   \
 public:

#define KIV_COMPUTED(id, name)                                                                     \
 private:                                                                                          \
  static inline bool const kivAttribute_##name##_ =                                                \
      ::Kiv::registerReadable<KivSelf, &KivSelf::name>(id, #name, ::Kiv::AttributeKind::computed); \
                                                                                                   \
 public:

namespace Kiv {

template <class F>
struct MemberFunction;
template <class C, class R, class... A>
struct MemberFunction<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct MemberFunction<R (C::*)(A...) const> : MemberFunction<R (C::*)(A...)> {};

/// Makes a member function invocable by name through the generic interface; each argument is
/// parsed from its text form and the result is given in its text form.
template <class Self, auto Function>
bool registerOperation(char const* name) {
  OperationInfo info;
  info.name = name;
  info.invoke = [](PtrInterface& o, std::vector<String8> const& texts) -> String8 {
    using Traits = MemberFunction<decltype(Function)>;
    using Args = typename Traits::Args;
    if (texts.size() != std::tuple_size_v<Args>) throwRangeException("wrong number of arguments");
    Args args = [&]<size_t... I>(std::index_sequence<I...>) {
      return Args{fromText<std::tuple_element_t<I, Args>>(texts[I])...};
    }
    (std::make_index_sequence<std::tuple_size_v<Args>>());
    auto call = [&](auto&... a) { return (static_cast<Self&>(o).*Function)(a...); };
    if constexpr (std::is_void_v<typename Traits::Result>) {
      std::apply(call, args);
      return String8();
    } else {
      return textOf(std::apply(call, args));
    }
  };
  Self::kivTypeInfo().operationIs(std::move(info));
  return true;
}

}  // namespace Kiv

/// Lists a member function as an operation of the generic interface.
#define KIV_OPERATION(name)                                     \
 private:                                                       \
  static inline bool const kivOperation_##name##_ =             \
      ::Kiv::registerOperation<KivSelf, &KivSelf::name>(#name); \
                                                                \
 public:
