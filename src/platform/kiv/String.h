#pragma once
// The framework's string and name types and their text forms.
#include <compare>
#include <string>
#include <string_view>

#include "platform/kiv/Types.h"

namespace Kiv {

/// A byte string: counter names, collection keys, texts.
class String8 : public std::string {
 public:
  using IteratorConst = std::string::const_iterator;
  using std::string::string;
  String8() = default;
  String8(std::string s) : std::string(std::move(s)) {}
  String8(std::string_view s) : std::string(s) {}
  std::string const& str() const { return *this; }
};

/// An entity name. A distinct type so that names and texts are not mixed up in signatures.
class Name : public std::string {
 public:
  using IteratorConst = std::string::const_iterator;
  using std::string::string;
  Name() = default;
  Name(std::string s) : std::string(std::move(s)) {}
  Name(std::string_view s) : std::string(s) {}
  std::string const& str() const { return *this; }
};

}  // namespace Kiv

template <>
struct std::hash<Kiv::String8> : std::hash<std::string> {};
template <>
struct std::hash<Kiv::Name> : std::hash<std::string> {};
