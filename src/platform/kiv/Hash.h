#pragma once
// Hashes that depend only on the value: never on addresses, the run or the library build.
// Iteration orders and stored register snapshots rely on that.
#include <concepts>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "platform/kiv/String.h"
#include "platform/kiv/Types.h"

namespace Kiv {

constexpr U64 mix64(U64 x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr U64 hashCombine(U64 seed, U64 value) {
  return mix64(seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)));
}

inline U64 hashBytes(std::string_view bytes) {
  U64 h = 0xcbf29ce484222325ULL;  // FNV-1a, then mixed so that the top bits spread
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
  return mix64(h);
}

template <class T>
requires std::integral<T> || std::is_enum_v<T>
constexpr U64 hashOf(T value) { return mix64(static_cast<U64>(value) + 0x9e3779b97f4a7c15ULL); }
/// Equal floating-point values hash alike: 0.0 and -0.0 are one value.
template <std::floating_point T>
U64 hashOf(T value) {
  if (value == 0) value = 0;
  double const wide = value;
  U64 bits = 0;
  std::memcpy(&bits, &wide, sizeof bits);
  return mix64(bits);
}
inline U64 hashOf(String8 const& s) { return hashBytes(s); }
inline U64 hashOf(Name const& s) { return hashBytes(s); }
inline U64 hashOf(std::string const& s) { return hashBytes(s); }

/// A type hashes through its member kivHash() when it has one.
template <class T>
requires requires(T const& t) {
  { t.kivHash() } -> std::convertible_to<U64>;
}
U64 hashOf(T const& value) { return value.kivHash(); }

template <class T>
concept Hashable = requires(T const& t) {
  { hashOf(t) } -> std::convertible_to<U64>;
};

}  // namespace Kiv
