#pragma once
// Enumerations, each declared once:
//
//   KIV_ENUM(QueueStat, (bytes, 0), (pkts, 1), (bytesDropped, 2), (pktsDropped, 3));
//
// declares `enum QueueStat : U32` and, next to it, QueueStatInstance(U32) (range-tested),
// QueueStatInstance(String8) (exact name), sequenceToValue, stringValue (the name, or
// "QueueStat(%d)" for a number that is no value), valueToStrep ('bytes'), operator<<, and
// registers the enumeration with the type registry under its full name.
#include <cstdio>
#include <ostream>
#include <span>
#include <string_view>

#include "platform/kiv/Exception.h"
#include "platform/kiv/Macros.h"
#include "platform/kiv/Text.h"
#include "platform/kiv/TypeName.h"

namespace Kiv {

struct EnumEntry {
  U32 value;
  std::string_view name;
};

struct EnumInfo {
  std::string_view fullName;
  std::string_view shortName;
  std::span<EnumEntry const> entries;
};

void registerEnum(EnumInfo const& info);
/// The registered enumeration of that full name, or null.
EnumInfo const* enumInfo(std::string_view fullName);

inline bool enumContains(EnumInfo const& info, U32 value) {
  for (auto const& entry : info.entries)
    if (entry.value == value) return true;
  return false;
}

inline U32 enumInstance(EnumInfo const& info, U32 value) {
  if (!enumContains(info, value)) throwRangeException(std::string(info.shortName));
  return value;
}

inline U32 enumParse(EnumInfo const& info, std::string_view text) {
  for (auto const& entry : info.entries)
    if (entry.name == text) return entry.value;
  throwRangeException(std::string(info.shortName));
}

inline String8 enumString(EnumInfo const& info, U32 value) {
  for (auto const& entry : info.entries)
    if (entry.value == value) return String8(entry.name);
  char number[16];
  std::snprintf(number, sizeof number, "(%d)", static_cast<S32>(value));
  return String8(std::string(info.shortName) + number);
}

template <class E>
concept KivEnum = requires(E* tag) {
  { kivEnumInfo(tag) } -> std::same_as<EnumInfo const&>;
};

struct EnumRegistrar {
  explicit EnumRegistrar(EnumInfo const& info) { registerEnum(info); }
};

}  // namespace Kiv

#define KIV_ENUM_VALUE(_, pair) KIV_FIRST pair = KIV_SECOND pair,
#define KIV_ENUM_ENTRY_NAME(pair) KIV_ENUM_ENTRY_NAME_I pair
#define KIV_ENUM_ENTRY_NAME_I(name, value) #name

#define KIV_ENUM(E, ...)                                                                      \
  enum E : U32 { KIV_FOR_EACH(KIV_ENUM_VALUE, _, __VA_ARGS__) };                              \
  inline ::Kiv::EnumInfo const& kivEnumInfo(E*) {                                             \
    static constexpr ::Kiv::EnumEntry entries[] = {                                           \
        KIV_FOR_EACH(KIV_ENUM_ENTRY_X, _, __VA_ARGS__)};                                      \
    static constexpr ::Kiv::EnumInfo info{::Kiv::typeName<E>(), #E, entries};                 \
    return info;                                                                              \
  }                                                                                           \
  inline E E##Instance(U32 value) {                                                           \
    return static_cast<E>(::Kiv::enumInstance(kivEnumInfo(static_cast<E*>(nullptr)), value)); \
  }                                                                                           \
  inline E E##Instance(::Kiv::String8 const& text) {                                          \
    return static_cast<E>(::Kiv::enumParse(kivEnumInfo(static_cast<E*>(nullptr)), text));     \
  }                                                                                           \
  inline E sequenceToValue(::Kiv::TextIter& begin, ::Kiv::TextIter const& end, E*) {          \
    return E##Instance(::Kiv::readToken(begin, end));                                         \
  }                                                                                           \
  inline ::Kiv::String8 stringValue(E value) {                                                \
    return ::Kiv::enumString(kivEnumInfo(static_cast<E*>(nullptr)), value);                   \
  }                                                                                           \
  inline ::Kiv::String8 valueToStrep(E const& value) {                                        \
    ::Kiv::String8 text("'");                                                                 \
    text += stringValue(value);                                                               \
    text += '\'';                                                                             \
    return text;                                                                              \
  }                                                                                           \
  inline std::ostream& operator<<(std::ostream& out, E const& value) {                        \
    return out << stringValue(value);                                                         \
  }                                                                                           \
  inline ::Kiv::EnumRegistrar const kivRegistrar##E { kivEnumInfo(static_cast<E*>(nullptr)) }

#define KIV_ENUM_ENTRY_X(_, pair) {KIV_SECOND pair, KIV_ENUM_ENTRY_NAME(pair)},
