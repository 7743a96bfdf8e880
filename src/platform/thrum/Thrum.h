#pragma once
// Named operation counters: an entity registers a counter by name once and bumps it for each
// operation; anyone reads it by name. Counters live as long as the process.
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kiv/Types.h"

namespace Thrum {

class Counter {
 public:
  /// One more operation. Single writer: a plain load and store, readable from other threads.
  void inc() {
    value_.store(value_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  U64 value() const { return value_.load(std::memory_order_relaxed); }
  void reset() { value_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<U64> value_{0};
};

class Registry {
 public:
  /// The process's counters.
  static Registry& global();

  /// The counter of `name`, registered at its first use; the reference stays good.
  Counter& counter(std::string_view name);
  /// The value of the counter of `name`, or nothing when none is registered.
  std::optional<U64> value(std::string_view name) const;
  /// Every counter's name and value, by name.
  std::vector<std::pair<std::string, U64>> values() const;

 private:
  std::map<std::string, Counter, std::less<>> counters_;
};

/// Shorthands on the process's registry.
inline Counter& counter(std::string_view name) { return Registry::global().counter(name); }
inline std::optional<U64> value(std::string_view name) { return Registry::global().value(name); }

}  // namespace Thrum
