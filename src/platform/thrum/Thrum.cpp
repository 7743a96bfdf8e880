#include "platform/thrum/Thrum.h"

namespace Thrum {

Registry& Registry::global() {
  static Registry registry;
  return registry;
}

Counter& Registry::counter(std::string_view name) {
  auto at = counters_.find(name);
  if (at == counters_.end()) at = counters_.try_emplace(std::string(name)).first;
  return at->second;
}

std::optional<U64> Registry::value(std::string_view name) const {
  auto const at = counters_.find(name);
  if (at == counters_.end()) return std::nullopt;
  return at->second.value();
}

std::vector<std::pair<std::string, U64>> Registry::values() const {
  std::vector<std::pair<std::string, U64>> all;
  for (auto const& [name, c] : counters_) all.emplace_back(name, c.value());
  return all;
}

}  // namespace Thrum
