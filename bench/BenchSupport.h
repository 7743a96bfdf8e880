#pragma once
// What every benchmark reports: items per second, and the time of one item beside it, which is
// the figure compared with the reference points.
#include <benchmark/benchmark.h>

#include <cstdint>

namespace Bench {

/// Call after the timed loop, with the items one iteration of the loop handles.
inline void itemsProcessed(benchmark::State& state, int64_t itemsPerIteration) {
  int64_t const items = static_cast<int64_t>(state.iterations()) * itemsPerIteration;
  state.SetItemsProcessed(items);
  state.counters["time_per_item"] = benchmark::Counter(
      static_cast<double>(items), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace Bench
