// What mapping and unmapping one VNI costs as the number of mapped VNIs grows: with pools of
// 4096, one VNI at 65536 VNIs costs at most four times what it costs at 4096.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "VxlanFixture.h"

using namespace VxlanTest;

namespace {

/// Seconds per map-and-unmap of one more VNI, best of several rounds, with `mapped` VNIs mapped.
double mapUnmapCost(U32 mapped) {
  VxlanBench b(false, 4096);
  auto& x = *b.x;
  auto sm = x.vniEngine();
  auto shadow = x.shadow(vti1);
  for (U32 v = 0; v < mapped; ++v) shadow->vniVlanMapIs(VniOrNone(v), 100);
  EXPECT_EQ(x.vniStatus->vniCounterInfoSize(), mapped);
  constexpr U32 ops = 2000;
  double best = 1e9;
  for (int round = 0; round < 7; ++round) {
    auto const start = std::chrono::steady_clock::now();
    for (U32 i = 0; i < ops; ++i) {
      VniOrNone const vni(mapped + i % 8);
      shadow->vniVlanMapIs(vni, 100);
      shadow->vniVlanMapDel(vni);
    }
    std::chrono::duration<double> const took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / ops);
  }
  EXPECT_EQ(x.vniStatus->vniCounterInfoSize(), mapped);
  return best;
}

}  // namespace

TEST(VniMappingCost, GrowsAtMostFourfoldFrom4096To65536Vnis) {
  double const small = mapUnmapCost(4096);
  double const large = mapUnmapCost(65536);
  RecordProperty("nsPerVniAt4096", static_cast<int>(small * 1e9));
  RecordProperty("nsPerVniAt65536", static_cast<int>(large * 1e9));
  std::printf("map and unmap one VNI: %.0f ns at 4096 VNIs, %.0f ns at 65536 VNIs\n", small * 1e9,
              large * 1e9);
  EXPECT_LE(large, 4 * small);
}
