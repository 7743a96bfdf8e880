#pragma once
// Forms shared by the small value types of the drop model: a number with a meaning of its own
// (a counter id, a lane, a growth), a type that only carries constants, and the byte hash that
// places rows in the shared event tables.
#include <compare>
#include <cstddef>
#include <cstring>
#include <limits>
#include <ostream>
#include <tuple>
#include <type_traits>

#include "platform/kiv/Kiv.h"

namespace Orva::Counters {

/// One unsigned number under its own type name. Its text form is the bare decimal number, and it
/// parses back from the same text; a text that is no number of T raises the range exception
/// naming the attribute "value". Compares as the unsigned number.
///   class CounterId : public NumberValue<CounterId, U32, 0> { ... };
template <class Self, class T, T Default>
class NumberValue {
 public:
  using ValueType = T;
  constexpr NumberValue() = default;
  constexpr NumberValue(T value) : value_(value) {}

  constexpr T value() const { return value_; }
  constexpr void valueIs(T value) { value_ = value; }
  U64 kivHash() const { return Kiv::hashOf(value_); }

  friend constexpr bool operator==(Self const& a, Self const& b) { return a.value_ == b.value_; }
  friend constexpr auto operator<=>(Self const& a, Self const& b) { return a.value_ <=> b.value_; }
  friend Kiv::String8 valueToStrep(Self const& v) { return Kiv::valueToStrep(U64{v.value_}); }
  friend std::ostream& operator<<(std::ostream& out, Self const& v) { return out << U64{v.value_}; }
  friend Self sequenceToValue(Kiv::TextIter& begin, Kiv::TextIter const& end, Self*) {
    U64 wide = 0;
    try {
      wide = Kiv::sequenceToValue(begin, end, static_cast<U64*>(nullptr));
    } catch (Kiv::RangeException const& e) {
      rejectValue(e.what());
    }
    if (wide > std::numeric_limits<T>::max()) rejectValue(std::to_string(wide) + " out of range");
    return Self(static_cast<T>(wide));
  }

 private:
  [[noreturn]] static void rejectValue(std::string const& why) {
    Kiv::throwRangeException("error deserializing attribute value of " +
                             std::string(Kiv::shortTypeName<Self>()) + ": " + why);
  }
  T value_ = Default;
};

/// A type without attributes that only names constants: every two instances are equal, its text
/// form is empty, and it parses only from a value text with no attributes.
template <class Self>
class ConstantsValue {
 public:
  static constexpr auto kivFields() { return std::tuple<>(); }
  U64 kivHash() const { return 0; }
  friend constexpr bool operator==(Self const&, Self const&) { return true; }
  friend Kiv::String8 valueToStrep(Self const&) { return Kiv::String8(); }
  friend std::ostream& operator<<(std::ostream& out, Self const&) { return out; }
  friend Self sequenceToValue(Kiv::TextIter& begin, Kiv::TextIter const& end, Self*) {
    return Kiv::valueParse<Self>(begin, end);
  }
};

/// A number inside a row of a shared table, kept as its bytes so that the row has no padding
/// whatever the number's alignment. Reads and converts as a T.
template <class T>
class RowField {
 public:
  using ValueType = T;
  RowField() = default;
  RowField(T value) { std::memcpy(bytes_, &value, sizeof value); }

  T value() const {
    T v;
    std::memcpy(&v, bytes_, sizeof v);
    return v;
  }
  operator T() const { return value(); }
  U64 kivHash() const {
    T v = value();
    if (v == T{}) v = T{};  // -0.0 equals 0.0, so it hashes alike
    U64 bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    return Kiv::hashOf(bits);
  }

  friend Kiv::String8 valueToStrep(RowField const& f) { return Kiv::valueToStrep(f.value()); }
  friend std::ostream& operator<<(std::ostream& out, RowField const& f) { return out << f.value(); }
  friend RowField sequenceToValue(Kiv::TextIter& begin, Kiv::TextIter const& end, RowField*) {
    return Kiv::sequenceToValue(begin, end, static_cast<T*>(nullptr));
  }

 private:
  std::byte bytes_[sizeof(T)]{};
};

/// The one-at-a-time byte hash of a table key, fed its fields least significant byte first.
/// Readers in other processes compute the same value, so it is part of the table format.
class KeyHash {
 public:
  template <class T>
  constexpr KeyHash& add(T value) {
    auto const bits = static_cast<U64>(value);
    for (size_t i = 0; i < sizeof(T); ++i) addByte(static_cast<U8>(bits >> (8 * i)));
    return *this;
  }
  constexpr U32 value() const {
    U32 h = h_;
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
  }

 private:
  constexpr void addByte(U8 byte) {
    h_ += byte;
    h_ += h_ << 10;
    h_ ^= h_ >> 6;
  }
  U32 h_ = 0;
};

}  // namespace Orva::Counters
