// The L3 interface counters' publication pass: for every counted routed port the host reads its
// two flex counters, and the row goes to the shared interface counter table. One item is one
// interface in one pass.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>  // the L3 test fixture reports its own misuse through gtest

#include <vector>

#include "BenchSupport.h"
#include "flex/l3intf/L3Fixture.h"

namespace {

using namespace L3Test;

constexpr U32 poolSize = 4096;
constexpr Kiv::Seconds period = 2.0;

void L3Publish(benchmark::State& state) {
  U32 const interfaces = static_cast<U32>(state.range(0));
  L3Bench bench(false, poolSize);
  bench.start();
  std::vector<IntfId> ports;
  for (U32 i = 1; i <= interfaces; ++i) {
    ports.emplace_back("Ethernet" + std::to_string(i));
    bench.ipIs(ports.back());
  }
  for (U32 i = 0; i < interfaces; ++i) bench.traffic(ports[i], true, i + 1, 100 * (i + 1));
  bench.wrapper->pollIntervalIs(period);
  int const updatesBefore = bench.wrapper->updates;

  for (auto _ : state) Kiv::activityManager()->advance(period);

  bool published =
      bench.wrapper->updates - updatesBefore == int64_t{interfaces} * state.iterations();
  for (U32 i = 0; i < interfaces && published; ++i) {
    auto const row = bench.wrapper->routedPortCountersDir()->counter(ports[i]);
    published = row.counters.inUcastPkts == i + 1 && row.counters.inOctets == 100 * (i + 1) &&
                row.updateTime == Kiv::now();
  }
  if (!published) state.SkipWithError("a pass missed an interface or published a wrong row");
  Bench::itemsProcessed(state, interfaces);
}
BENCHMARK(L3Publish)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
