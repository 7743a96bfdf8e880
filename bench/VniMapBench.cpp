// The VNI counter engine: with a number of VNIs mapped on a VTI, one VNI is unmapped, which
// gives its counter back, and mapped again, which takes one. Pools hold 4,096 counters.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>  // the VXLAN test fixture reports its own misuse through gtest

#include <set>

#include "BenchSupport.h"
#include "flex/vxlan/VxlanFixture.h"

namespace {

using namespace VxlanTest;

constexpr U32 poolSize = 4096;
constexpr U32 firstVni = 10000;

/// The host's chip hook, doing nothing for a released counter beyond counting it.
class QuietHook : public ChipHook {
 public:
  QuietHook() : ChipHook(false) {}
  void deleteCounterInfo(U32) override { ++released; }
  U64 released = 0;
};

void VniMap(benchmark::State& state) {
  U32 const vnis = static_cast<U32>(state.range(0));
  VxlanBench bench(false, poolSize);
  VxlanSide& side = *bench.x;
  auto const hook = Kiv::make<QuietHook>();
  side.vniHook = hook;
  auto const sm = side.vniEngine();
  auto const map = side.shadow(vti1);
  for (U32 vni = firstVni; vni < firstVni + vnis; ++vni) side.mapIs(vti1, vni);

  U32 next = 0;
  for (auto _ : state) {
    VniOrNone const vni(firstVni + next);
    map->vniVlanMapDel(vni);
    map->vniVlanMapIs(vni, 100);
    next = next + 1 == vnis ? 0 : next + 1;
  }

  std::set<long long> indexes;
  for (U32 vni = firstVni; vni < firstVni + vnis; ++vni)
    if (sm->vniFlexCounter(vni) == 1) indexes.insert(side.index(vni));
  if (indexes.size() != vnis || indexes.count(-1) ||
      hook->released != static_cast<U64>(state.iterations()))
    state.SkipWithError("a mapped VNI lacks its own counter, or a counter was not given back");
  Bench::itemsProcessed(state, 1);
}
BENCHMARK(VniMap)->Arg(4096)->Arg(65536);

}  // namespace
