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

template <class Self, auto Getter>
bool registerReadable(AttributeId id, char const* name, AttributeKind kind) {
  Self::kivTypeInfo().attributeIs(readableAttribute<Self, Getter>(id, name, kind));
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

#define KIV_ATTRIBUTE(id, name, Name, Type, init)                                      \
 private:                                                                              \
  Type name##_ = init;                                                                 \
                                                                                       \
 public:                                                                               \
  Type const& name() const { return name##_; }                                         \
  void name##Is(Type const& value) {                                                   \
    ::Kiv::setAttribute<NotifieeConst>(*this, id, name##_, value,                      \
                                       [](NotifieeConst& r) { r.on##Name(); });        \
  }                                                                                    \
                                                                                       \
 private:                                                                              \
  static inline bool const kivAttribute_##name##_ =                                    \
      ::Kiv::registerSettable<KivSelf, &KivSelf::name, &KivSelf::name##Is>(id, #name); \
                                                                                       \
 public:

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
