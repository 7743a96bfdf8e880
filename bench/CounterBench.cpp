// Counter files: the writer's increment of one entry, the entries visited in turn, and a
// reader's copy of one entry of the current file through its own read-only mapping.
#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "shmem/ShmemManager.h"

namespace {

using namespace Orva::Counters;

constexpr U32 entries = 1024;
constexpr U32 fapId = 3;
constexpr char prefix[] = "bench/counters";

/// A chip's counter files, and a reader's view of the current one.
struct CounterFiles {
  Kiv::Ptr<ShmemManager> manager = shmemManagerFactory(prefix, fapId, entries, modeNewReadWrite);
  Kiv::Ptr<ShmemFile> reader =
      shmemFileFactory(prefix, "current", fapId, entries, modeReadOnly, true);

  /// Whether every entry reads `expected` through the reader, with the last update's time.
  bool allRead(U64 expected) const {
    for (U32 i = 0; i < entries; ++i) {
      CurrentCounterInternal const entry = reader->currentCounter(i);
      if (entry.value() != expected || entry.timestamp() != manager->lastUpdate()) return false;
    }
    return true;
  }
};

void CounterIncrement(benchmark::State& state) {
  CounterFiles files;
  files.manager->lastUpdateIs(1.0);
  U64 passes = 0;
  for (auto _ : state) {
    for (U32 i = 0; i < entries; ++i) files.manager->doIncrement(i, 3, false);
    ++passes;
  }
  if (!files.allRead(3 * passes)) state.SkipWithError("an increment was lost");
  Bench::itemsProcessed(state, entries);
}
BENCHMARK(CounterIncrement);

void CounterRead(benchmark::State& state) {
  CounterFiles files;
  files.manager->lastUpdateIs(2.0);
  for (U32 i = 0; i < entries; ++i) files.manager->doIncrement(i, i + 1, false);
  U64 expected = 0;
  for (U32 i = 0; i < entries; ++i) expected += (i + 1) ^ std::bit_cast<U64>(2.0);
  ShmemFile const& reader = *files.reader;
  for (auto _ : state) {
    U64 sum = 0;
    for (U32 i = 0; i < entries; ++i) {
      CurrentCounterInternal const entry = reader.currentCounter(i);
      sum += entry.value() ^ std::bit_cast<U64>(entry.timestamp()) ^
             std::bit_cast<U64>(entry.lastDiscontinuity());
    }
    benchmark::DoNotOptimize(sum);
    if (sum != expected) {
      state.SkipWithError("a reader's entry differs from what was written");
      break;
    }
  }
  Bench::itemsProcessed(state, entries);
}
BENCHMARK(CounterRead);

}  // namespace
