#pragma once
// The full name of a type, as written in its namespace: typeName<Orva::Counters::EthCounter>()
// is "Orva::Counters::EthCounter". Used by the type registry and the value texts.
#include <string_view>

namespace Kiv {

template <class T>
constexpr std::string_view typeName() {
  std::string_view name = __PRETTY_FUNCTION__;
  // "... typeName() [with T = X; ...]" (g++) or "... typeName() [T = X]" (clang++)
  auto const start = name.find("T = ") + 4;
  auto const stop = name.find_first_of(";]", start);
  return name.substr(start, stop - start);
}

/// The name without its namespaces: "EthCounter".
template <class T>
constexpr std::string_view shortTypeName() {
  std::string_view const full = typeName<T>();
  auto const colon = full.rfind("::");
  return colon == std::string_view::npos ? full : full.substr(colon + 2);
}

}  // namespace Kiv
