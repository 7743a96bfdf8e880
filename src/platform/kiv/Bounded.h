#pragma once
// Bounded indexes: an integer that is checked against its range on construction.
//
//   using CopIndex = Kiv::Bounded<"CopIndex", U8, 0, 63>;
//
// CopIndex(64) raises the range exception
// "CopIndex::value < CopIndex::min or > CopIndex::max not allowed".
#include <algorithm>
#include <compare>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/kiv/Exception.h"
#include "platform/kiv/Hash.h"
#include "platform/kiv/Text.h"

namespace Kiv {

template <size_t N>
struct FixedString {
  constexpr FixedString(char const (&text)[N]) { std::copy_n(text, N, chars); }
  char chars[N];
  constexpr operator std::string_view() const { return {chars, N - 1}; }
};

template <FixedString Label, class T, T Min, T Max>
class Bounded {
 public:
  using ValueType = T;
  static constexpr T min = Min;
  static constexpr T max = Max;

  constexpr Bounded() : value_(Min) {}
  /// Takes the low bits of `value` that fit T, then checks the range.
  template <std::integral N>
  constexpr Bounded(N value) : value_(static_cast<T>(value)) {
    if (value_ < Min || value_ > Max) outOfRange();
  }
  constexpr T value() const { return value_; }
  constexpr operator T() const { return value_; }
  auto operator<=>(Bounded const&) const = default;
  Bounded operator+(Bounded other) const { return Bounded(value_ + other.value_); }
  U64 kivHash() const { return hashOf(value_); }

  friend String8 valueToStrep(Bounded const& b) { return valueToStrep(U64{b.value_}); }
  /// A text is tested whole: "264" is out of range for an 8-bit index, not 8.
  friend Bounded sequenceToValue(TextIter& begin, TextIter const& end, Bounded*) {
    using Wide = std::conditional_t<std::is_signed_v<T>, S64, U64>;
    Wide const wide = sequenceToValue(begin, end, static_cast<Wide*>(nullptr));
    if (std::cmp_less(wide, Min) || std::cmp_greater(wide, Max)) outOfRange();
    return Bounded(static_cast<T>(wide));
  }
  friend std::ostream& operator<<(std::ostream& out, Bounded const& b) {
    return out << U64{b.value_};
  }

 private:
  [[noreturn]] static void outOfRange() {
    std::string const name(static_cast<std::string_view>(Label));
    throwRangeException(name + "::value < " + name + "::min or > " + name + "::max not allowed");
  }

  T value_;
};

}  // namespace Kiv
