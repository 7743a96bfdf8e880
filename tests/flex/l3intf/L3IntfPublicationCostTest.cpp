// What one interface costs in a publication pass as the number of counted interfaces grows: at
// 16384 interfaces at most three times what it costs at 1024.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "L3Fixture.h"

using namespace L3Test;

namespace {

/// A wrapper counting `count` sub-interfaces on ingress.
std::unique_ptr<L3Bench> countedBench(U32 count) {
  auto b = std::make_unique<L3Bench>(false, 1024);
  b->intfCap->l3IntfCounterTableSizeIs(count);
  b->start(true, false);
  for (U32 i = 0; i < count; ++i) {
    IntfId const port = IntfId::ethernet(1 + i / 4000, 1 + i % 40);
    b->ip->ipIntfStatusIs(Kiv::make<Ip::IpIntfStatus>(IntfId::subInterface(port, 1 + i / 40)));
  }
  EXPECT_EQ(b->ingStatus->l3IntfCounterInfoSize(), count);
  return b;
}

/// Seconds per interface of one publication pass.
double passCostPerIntf(L3Bench& b) {
  auto const start = std::chrono::steady_clock::now();
  b.wrapper->counterTransferClockHandler();
  std::chrono::duration<double> const took = std::chrono::steady_clock::now() - start;
  return took.count() / static_cast<double>(b.ingStatus->l3IntfCounterInfoSize());
}

}  // namespace

TEST(L3IntfPublicationCost, GrowsAtMostThreefoldFrom1024To16384Interfaces) {
  auto small = countedBench(1024);
  auto large = countedBench(16384);
  // Alternate the two, so that a change in the machine's load touches both alike. Each pass then
  // starts with caches that the other one filled, as a pass every two seconds does in an agent.
  double smallBest = 1e9;
  double largeBest = 1e9;
  for (int round = 0; round < 15; ++round) {
    smallBest = std::min(smallBest, passCostPerIntf(*small));
    largeBest = std::min(largeBest, passCostPerIntf(*large));
  }
  RecordProperty("nsPerIntfAt1024", static_cast<int>(smallBest * 1e9));
  RecordProperty("nsPerIntfAt16384", static_cast<int>(largeBest * 1e9));
  std::printf("one interface in a pass: %.0f ns at 1024, %.0f ns at 16384\n", smallBest * 1e9,
              largeBest * 1e9);
  EXPECT_LE(largeBest, 3 * smallBest);
}
