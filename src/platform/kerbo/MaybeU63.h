#pragma once
// An optional 63-bit counter, as the platform's statistics records hold some of their counts.
//
// A present value keeps the low 63 bits of what it was given; an absent one (the default) has
// no value. Adding keeps the count present when either side is, and wraps modulo 2^63.
#include <compare>
#include <ostream>

#include "platform/kiv/Types.h"

namespace Kerbo {

class MaybeU63 {
 public:
  static constexpr U64 valueMask = ~U64{0} >> 1;

  constexpr MaybeU63() = default;
  constexpr MaybeU63(U64 value) : word_(value & valueMask) {}

  constexpr bool present() const { return word_ != absentWord; }
  /// The count; 0 when absent.
  constexpr U64 value() const { return present() ? word_ : 0; }

  constexpr MaybeU63 operator+(MaybeU63 other) const {
    if (!present()) return other;
    if (!other.present()) return *this;
    return MaybeU63(word_ + other.word_);
  }
  constexpr MaybeU63& operator+=(MaybeU63 other) { return *this = *this + other; }
  constexpr bool operator==(MaybeU63 const&) const = default;

  friend std::ostream& operator<<(std::ostream& out, MaybeU63 const& m) {
    return m.present() ? out << m.value() : out << "none";
  }

 private:
  static constexpr U64 absentWord = ~U64{0};
  U64 word_ = absentWord;
};

static_assert(sizeof(MaybeU63) == 8);

}  // namespace Kerbo
