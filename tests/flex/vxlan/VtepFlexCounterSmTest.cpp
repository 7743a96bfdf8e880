// The VTEP counter engine: references from the VTIs and from the head-end-replication set.
#include <gtest/gtest.h>

#include "VxlanFixture.h"
#include "support/TraceCapture.h"

using namespace VxlanTest;

namespace {

// Checks how the VTEP counter engine counts references to an address and when it takes or gives
// back a counter index. Addresses reach the engine from two inputs, the head-end-replication set
// and the remote VTEPs of each VTI, and both feed one count per address. The tests change those
// inputs through the bench, then read the engine's count, the status entry's index and the traces.
// Each test runs once per wiring.
class VtepEngineTest : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(VtepEngineTest, TheSetAndEachVtiHoldOneReference) {
  VxlanBench b(GetParam());
  auto& x = *b.x;
  x.herIs(vtepA);
  auto sm = x.vtepEngine();
  EXPECT_GE(x.index(vtepA), 0);  // counted before any VTI is looked at

  TestSupport::TraceCapture trace({"OrvaFlexCounterVxlan"});
  x.remoteIs(vti1, vtepA);
  x.remoteIs(vti2, vtepA);
  EXPECT_EQ(sm->vtepFlexCounter(vtepA), 3u);
  EXPECT_TRUE(trace.contains("Vtep: 10.0.0.1 exists, count: 2"));
  // A set entry that changes, or a VTI entry that changes, takes no second reference.
  x.herIs(vtepA, true, 7);
  x.remoteIs(vti1, vtepA);
  // The 9 differs from the 1 that remoteIs writes, so this is a real change of an entry already
  // counted.
  x.vtiStatus(vti1)->remoteVtepIs(vtepA, 9);
  b.w->deliver();
  EXPECT_EQ(sm->vtepFlexCounter(vtepA), 3u);

  x.herIs(vtepA, false);
  // The trace shows the count before the release: 3 here, while the engine then reports 2.
  EXPECT_TRUE(trace.contains("vtepCount: 3"));
  EXPECT_EQ(sm->vtepFlexCounter(vtepA), 2u);
  x.remoteIs(vti1, vtepA, false);
  // Dropping the whole VTI status, not just its remote entry, must release the last reference too.
  x.hwStatus->vxlanHwStatusDel(vti2);
  b.w->deliver();
  EXPECT_EQ(x.index(vtepA), -1);
}

TEST_P(VtepEngineTest, AHeadEndSetBoundWhileNotificationIsOffIsNotHeardUntilItIsBackOn) {
  VxlanBench b(GetParam());
  auto& x = *b.x;
  auto sm = x.vtepEngine();
  sm->hasNotificationActiveIs(false);
  // Unbinding and binding again while off makes the engine attach to the set anew, which must not
  // turn listening back on.
  sm->orvaVxlanHwHerVtepStatusDirDel();
  sm->orvaVxlanHwHerVtepStatusDirIs(x.her);
  x.herIs(vtepA);
  EXPECT_EQ(sm->vtepFlexCounter(vtepA), 0u);
  sm->hasNotificationActiveIs(true);
  x.herIs(vtepB);
  EXPECT_EQ(sm->vtepFlexCounter(vtepB), 1u);
}

TEST_P(VtepEngineTest, WithoutAFreeIndexAnAddressWaits) {
  // One pool of one index: vtepA takes it, so vtepB has to wait.
  VxlanBench b(GetParam(), 1, 1);
  auto& x = *b.x;
  auto sm = x.vtepEngine();
  TestSupport::TraceCapture trace({"OrvaFlexCounterVxlan"});
  x.remoteIs(vti1, vtepA);
  x.remoteIs(vti1, vtepB);
  x.remoteIs(vti2, vtepB);
  EXPECT_TRUE(trace.contains("Adding: 10.0.0.2 to pendingVtep "));
  EXPECT_TRUE(trace.contains("Vtep: 10.0.0.2 already pending, count: 1"));
  // A second pool gives vtepB its index, and the two references gathered while waiting carry over
  // as its count.
  b.restartAgent(2);
  EXPECT_TRUE(trace.contains("pending Vtep: 10.0.0.2 getting allocated, count: 2"));
  EXPECT_EQ(sm->vtepFlexCounter(vtepB), 2u);
  EXPECT_GE(x.index(vtepB), 0);
}

TEST_P(VtepEngineTest, TeardownReleasesAllOrKeepsAllForARestart) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    VxlanBench b(GetParam());
    auto& x = *b.x;
    x.herIs(vtepA);
    x.remoteIs(vti1, vtepA);
    x.remoteIs(vti1, vtepB);
    auto sm = x.vtepEngine();
    sm->skipCleanupOnTerminationIs(keep);
    x.hwStatus->vxlanHwStatusDel(vti1);  // after the flag: releases nothing when kept
    b.w->deliver();
    // Without keep, vtepB loses its only reference and goes, while vtepA stays through the
    // head-end set, leaving 1.
    EXPECT_EQ(x.vtepStatus->vtepCounterInfoSize(), keep ? 2u : 1u);
    sm = nullptr;
    b.w->deliver();
    EXPECT_EQ(x.vtepStatus->vtepCounterInfoSize(), keep ? 2u : 0u);
    EXPECT_EQ(b.pools->granted.empty(), !keep);
  }
}

TEST_P(VtepEngineTest, ClearingAnAddressWithoutACounterOnlyTraces) {
  VxlanBench b(GetParam());
  auto& x = *b.x;
  auto sm = x.vtepEngine();
  x.remoteIs(vti1, vtepA);
  x.traffic(vtepFeature, x.index(vtepA), 3);
  TestSupport::TraceCapture trace({"OrvaFlexCounterVxlan"});
  sm->clearVtepCounter(vtepB);
  EXPECT_TRUE(trace.contains("no vtep: 10.0.0.2 to clear"));
  EXPECT_EQ(trace.lines().back().level, 9);
  auto const& ring = Flex::vxlanRing();
  // The ring label leaves the address out, hence the two spaces, whereas the trace text includes
  // it.
  EXPECT_STREQ(ring.at(ring.size() - 1).label, "no vtep:  to clear");
  EXPECT_EQ(sm->getCounter(allFaps, x.index(vtepA)).packets(), 3u);
  sm->clearVtepCounter(vtepA);
  EXPECT_EQ(sm->getCounter(allFaps, x.index(vtepA)).packets(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Wirings, VtepEngineTest, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "Later" : "SameProcess"; });
