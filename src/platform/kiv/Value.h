/*
 * Builds the whole behaviour of a value type from one attribute list. KIV_VALUE expands the list
 * into members, a constructor and kivFields(), a tuple of Field entries; valueHash(), valueText()
 * and valueParse() walk that tuple with std::apply, and the friends the macro adds forward to
 * them. Because those friends are found through their argument's type, one value type can be an
 * attribute of another. Attribute order fixes the constructor, comparison, hash and printed text,
 * while parsing goes by name.
 */
#pragma once
// Value types, their attributes listed once:
//
//   class PoolRequest {
//    public:
//     KIV_VALUE(PoolRequest, (U32, requestId, 0), (FlexCounters::FapId, fapId, 0));
//   };
//
// gives each attribute an accessor and a setter (requestId(), requestIdIs()), a constructor
// from all attributes in order, comparison in declaration order, a hash, the text form
// Value('Full::Name', ** {'requestId': 0, 'fapId': 0}) with its parser, operator<< and the
// attribute-log encoding.
#include <compare>
#include <ostream>
#include <string>
#include <tuple>

#include "platform/kiv/Hash.h"
#include "platform/kiv/Macros.h"
#include "platform/kiv/Text.h"
#include "platform/kiv/TypeName.h"

namespace Kiv {

// Pairs an attribute's printed name with a pointer to its member; Type lets the parser choose the
// sequenceToValue() overload for it.
template <class Owner, class T>
struct Field {
  char const* name;
  T Owner::*member;
  using Type = T;
};

/// Closes the parameter list of a value type's all-attribute constructor.
struct ValueEnd {};

// Satisfied by a type with a static kivFields(), which KIV_VALUE supplies.
template <class T>
concept KivValue = requires {
  T::kivFields();
};

template <KivValue T>
U64 valueHash(T const& value) {
  // Seeding with the type name lets types with the same attributes start from different hashes.
  // Only the short name counts, so same-named types in two namespaces share a seed.
  U64 h = hashBytes(shortTypeName<T>());
  std::apply([&](auto const&... f) { ((h = hashCombine(h, hashOf(value.*(f.member)))), ...); },
             T::kivFields());
  return h;
}

template <KivValue T>
String8 valueText(T const& value) {
  std::string text = "Value('" + std::string(typeName<T>()) + "', ** {";
  bool first = true;
  // The comma fold runs in declaration order, and `first` is cleared only after an entry is
  // appended, so the separator precedes each entry but the first. A type without attributes would
  // print {}.
  std::apply(
      [&](auto const&... f) {
        ((text += (first ? "" : ", ") + quoted(f.name) + ": " + valueToStrep(value.*(f.member)),
          first = false),
         ...);
      },
      T::kivFields());
  return String8(text + "})");
}

/// Runs `parse` over the text form of the type `shortName`. A text that ends before its value
/// is complete, wherever it was cut, raises "premature end of value type <shortName>".
template <class F>
decltype(auto) parseValueText(std::string_view shortName, TextIter& begin, TextIter const& end,
                              F&& parse) {
  try {
    return parse();
  } catch (RangeException const&) {
    // The position decides, not the message: if only blanks remain, the text was cut. When a
    // nested value is cut, its error passes through here again for the enclosing type, so the
    // outermost type is the one named.
    if (skipBlanks(begin, end))
      throwRangeException("premature end of value type " + std::string(shortName));
    throw;
  }
}

/// Reads the text form with the attributes in any order, each optional.
template <KivValue T>
T valueParse(TextIter& begin, TextIter const& end) {
  std::string const shortName(shortTypeName<T>());
  return parseValueText(shortName, begin, end, [&] {
    // Attributes missing from the text keep the defaults given in KIV_VALUE.
    T value{};
    expectToken(begin, end, "Value");
    expectToken(begin, end, "(");
    String8 const type = readToken(begin, end);
    // The full or the bare name is accepted, but not a partly qualified one: for A::B::C, both
    // A::B::C and C pass while B::C is refused.
    if (type != typeName<T>() && type != shortName)
      throwRangeException("value of type " + type + " where " + shortName + " was expected");
    expectToken(begin, end, ",");
    expectToken(begin, end, "**");
    expectToken(begin, end, "{");
    // The closing brace is tried first on each turn, which admits {} but not a trailing comma:
    // after {'a': 1, an attribute name has to follow. An attribute given twice keeps its last
    // value.
    for (bool first = true;; first = false) {
      if (acceptToken(begin, end, "}")) break;
      if (!first) expectToken(begin, end, ",");
      String8 const name = readToken(begin, end);
      expectToken(begin, end, ":");
      bool known = false;
      std::apply(
          [&](auto const&... f) {
            (([&] {
               // The fold visits the remaining fields even after a match; `known` makes them
               // return at once, since `begin` is already past the value.
               if (known || name != f.name) return;
               known = true;
               try {
                 using FieldType = typename std::decay_t<decltype(f)>::Type;
                 // The null pointer carries only the type, to select the overload; it is not read.
                 value.*(f.member) = sequenceToValue(begin, end, static_cast<FieldType*>(nullptr));
               } catch (RangeException const& e) {
                 // Nested values add one such prefix per level, so the message gives the path to
                 // the attribute that failed.
                 throwRangeException("error deserializing attribute " + name + " of " + shortName +
                                     ": " + e.what());
               }
             }()),
             ...);
          },
          T::kivFields());
      // Without a field there is no type to read the value by, so an unknown attribute cannot be
      // skipped and ends the parse.
      if (!known) throwRangeException(shortName + " has no such attribute: " + name);
    }
    expectToken(begin, end, ")");
    return value;
  });
}

}  // namespace Kiv

// `field` arrives in its parentheses, as in (U32, requestId, 0), and so serves as the argument
// list of the _I macro. A type containing a bare comma, such as std::map<A, B>, would split into
// two arguments and needs an alias.
#define KIV_VALUE_MEMBER(_, field) KIV_VALUE_MEMBER_I field
// Ends in a public section, so whatever follows in the class is public until it says otherwise.
#define KIV_VALUE_MEMBER_I(T, name, init)   \
 private:                                   \
  T name##_ = init;                         \
                                            \
 public:                                    \
  T const& name() const { return name##_; } \
  void name##Is(T const& value) { name##_ = value; }

// The extra _I step lets the unwrapped attribute expand first, so that _J sees its type, name and
// default as separate arguments.
#define KIV_VALUE_FIELD(Self, field) KIV_VALUE_FIELD_I(Self, KIV_UNPAREN field)
#define KIV_VALUE_FIELD_I(...) KIV_VALUE_FIELD_J(__VA_ARGS__)
// The trailing comma is completed by the empty tuple that ends the tuple_cat() call in KIV_VALUE.
#define KIV_VALUE_FIELD_J(Self, T, name, init) \
  std::make_tuple(::Kiv::Field<Self, T>{#name, &Self::name##_}),

#define KIV_VALUE_PARAM(_, field) KIV_VALUE_PARAM_I field
// Also leaves a trailing comma, after which the defaulted ValueEnd parameter follows; callers pass
// just the attributes.
#define KIV_VALUE_PARAM_I(T, name, init) T const &name,
#define KIV_VALUE_INIT(_, field) KIV_VALUE_INIT_I field
#define KIV_VALUE_INIT_I(T, name, init) name##_ = name;

// The constructor is not explicit, so a type with a single attribute converts implicitly from that
// attribute's type. The defaulted comparisons need each attribute type to be comparable itself,
// and kivFields() can name the private members because it is a member too.
#define KIV_VALUE(Self, ...)                                                                \
  KIV_FOR_EACH(KIV_VALUE_MEMBER, _, __VA_ARGS__)                                            \
 public:                                                                                    \
  Self() = default;                                                                         \
  Self(KIV_FOR_EACH(KIV_VALUE_PARAM, _, __VA_ARGS__)::Kiv::ValueEnd = {}) {                 \
    KIV_FOR_EACH(KIV_VALUE_INIT, _, __VA_ARGS__)                                            \
  }                                                                                         \
  static constexpr auto kivFields() {                                                       \
    return std::tuple_cat(KIV_FOR_EACH(KIV_VALUE_FIELD, Self, __VA_ARGS__) std::tuple<>()); \
  }                                                                                         \
  bool operator==(Self const&) const = default;                                             \
  auto operator<=>(Self const&) const = default;                                            \
  U64 kivHash() const { return ::Kiv::valueHash(*this); }                                   \
  friend ::Kiv::String8 valueToStrep(Self const& value) { return ::Kiv::valueText(value); } \
  friend Self sequenceToValue(::Kiv::TextIter& begin, ::Kiv::TextIter const& end, Self*) {  \
    return ::Kiv::valueParse<Self>(begin, end);                                             \
  }                                                                                         \
  friend std::ostream& operator<<(std::ostream& out, Self const& value) {                   \
    return out << ::Kiv::valueText(value);                                                  \
  }
