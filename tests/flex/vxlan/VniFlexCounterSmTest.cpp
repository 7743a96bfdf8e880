// The VNI counter engine with the real pool agent, in both wirings.
#include <gtest/gtest.h>

#include "VxlanFixture.h"
#include "support/TraceCapture.h"

using namespace VxlanTest;

namespace {

class VniEngineTest : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(VniEngineTest, AVniHoldsOneCounterWhileAVtiMapsIt) {
  VxlanBench b(GetParam());
  auto& x = *b.x;
  auto sm = x.vniEngine();
  x.mapIs(vti1, 5000);
  x.mapIs(vti2, 5000);
  EXPECT_EQ(sm->vniFlexCounter(5000), 2u);
  long long const index = x.index(5000);
  ASSERT_GE(index, 0);
  x.mapIs(vti1, 5000, false);
  EXPECT_EQ(sm->vniFlexCounter(5000), 1u);
  EXPECT_EQ(x.index(5000), index);
  x.mapIs(vti2, 5000, false);
  EXPECT_EQ(sm->vniFlexCounter(5000), 0u);
  EXPECT_EQ(x.index(5000), -1);
  EXPECT_EQ(x.vniHook->calls.back(), "deleteCounterInfo " + std::to_string(index));

  // The generic interface reaches the operations by name.
  Kiv::invoke(*sm, "addVniFlexCounter", {"77"});
  EXPECT_EQ(sm->vniFlexCounter(77), 1u);
  Kiv::invoke(*sm, "removeVniFlexCounter", {"77"});
  EXPECT_EQ(x.index(77), -1);

  // A VTI that leaves releases each VNI its map holds.
  x.mapIs(vti1, 1);
  x.mapIs(vti1, 2);
  x.vniInfo->vlanVniMapShadowDel(vti1);
  b.w->deliver();
  EXPECT_EQ(x.vniStatus->vniCounterInfoSize(), 0u);
}

// A notification for a VNI that stays mapped (its VLAN changed), or a VTI whose map entity is
// replaced, must not take a second reference: the counter would never be given back.
TEST_P(VniEngineTest, AVtiHoldsAtMostOneReferencePerVni) {
  VxlanBench b(GetParam());
  auto& x = *b.x;
  auto sm = x.vniEngine();
  x.mapIs(vti1, 5000, true, 100);
  x.mapIs(vti1, 5000, true, 200);
  x.shadow(vti1)->vniVlanMapNotify(VniOrNone(5000));
  EXPECT_EQ(sm->vniFlexCounter(5000), 1u);

  auto replacement = Kiv::make<Orva::VXLAN::VlanVniMapShadow>(vti1);
  replacement->vniVlanMapIs(VniOrNone(5000), 100);
  replacement->vniVlanMapIs(VniOrNone(6000), 100);
  x.mapIs(vti1, 7000);
  x.vniInfo->vlanVniMapShadowIs(replacement);
  b.w->deliver();
  EXPECT_EQ(sm->vniFlexCounter(5000), 1u);
  EXPECT_EQ(sm->vniFlexCounter(6000), 1u);
  EXPECT_EQ(x.index(7000), -1);

  x.vniInfo->vlanVniMapShadowDel(vti1);
  b.w->deliver();
  EXPECT_EQ(x.vniStatus->vniCounterInfoSize(), 0u);
  EXPECT_EQ(sm->vniFlexCounter(5000) + sm->vniFlexCounter(6000), 0u);
}

TEST_P(VniEngineTest, AReactorMadeWhileNotificationIsOffHearsNothingUntilItIsBackOn) {
  VxlanBench b(GetParam());
  auto& x = *b.x;
  auto sm = x.vniEngine();
  x.mapIs(vti1, 5000);
  auto const other = Kiv::make<Orva::VXLAN::OrvaVniInfo>("otherVniInfo");
  auto const mapOf = [&](IntfId vti, U32 vni) {
    auto const map = Kiv::make<Orva::VXLAN::VlanVniMapShadow>(vti);
    map->vniVlanMapIs(VniOrNone(vni), 100);
    other->vlanVniMapShadowIs(map);
    b.w->deliver();
    return map;
  };
  mapOf(vti1, 6000);
  auto const second = mapOf(vti2, 7000);
  // Rebound while the engine does not listen, it takes what the new maps hold now, and hears
  // no change of them until it listens again.
  sm->hasNotificationActiveIs(false);
  sm->vniInfoIs(other);
  b.w->deliver();
  EXPECT_EQ(sm->vniFlexCounter(5000), 0u);
  EXPECT_EQ(sm->vniFlexCounter(7000), 1u);
  second->vniVlanMapIs(VniOrNone(7100), 100);
  sm->vniInfoDel();
  sm->vniInfoIs(other);
  mapOf(IntfId("Vlan4003"), 8000);
  EXPECT_EQ(sm->vniFlexCounter(7100), 0u) << "a map change heard while off";
  EXPECT_EQ(sm->vniFlexCounter(8000), 0u) << "a new VTI heard while off";
  sm->hasNotificationActiveIs(true);
  second->vniVlanMapIs(VniOrNone(9000), 100);
  b.w->deliver();
  EXPECT_EQ(sm->vniFlexCounter(9000), 1u);
}

// Pools of two; the agent has one to give until it restarts with room for one more.
TEST_P(VniEngineTest, WaitingVnisAreServedInQueueOrderWithTheirCounts) {
  VxlanBench b(GetParam(), 2, 1);
  auto& x = *b.x;
  auto sm = x.vniEngine();
  TestSupport::TraceCapture trace({"OrvaFlexCounterVxlan"});
  for (U32 vni : {1, 2, 3, 4, 5}) x.mapIs(vti1, vni);
  x.mapIs(vti2, 3);
  EXPECT_TRUE(trace.contains("Adding: 3 to pendingVni "));
  std::vector<U32> waiting;
  for (U32 vni : {3, 4, 5})
    if (sm->pendingVni(vni)) waiting.push_back(vni);
  ASSERT_EQ(waiting.size(), 3u);
  EXPECT_EQ(sm->pendingVni(3), 2u);

  // Unmapping a waiting VNI lowers its count and touches no counter.
  size_t const calls = x.vniHook->calls.size();
  x.mapIs(vti1, 9);
  x.mapIs(vti1, 9, false);
  EXPECT_EQ(sm->pendingVni(9), 0u);
  EXPECT_EQ(x.vniHook->calls.size(), calls);

  // A pool of two serves the queue in its own order and leaves the third waiting.
  Kiv::HashMap<Vni, bool> queue;
  for (U32 vni : waiting) queue.insert(Vni(vni), true);
  Vni last;
  for (auto it = queue.begin(); !it.atEnd(); ++it) last = it.key();
  b.restartAgent(2);
  EXPECT_TRUE(trace.contains("No free VNI counters to allocate"));
  EXPECT_EQ(sm->pendingVni(last), last == Vni(3) ? 2u : 1u);
  for (U32 vni : waiting) {
    if (Vni(vni) == last) continue;
    EXPECT_EQ(sm->vniFlexCounter(vni), vni == 3 ? 2u : 1u) << vni;
  }
  EXPECT_TRUE(trace.contains(last == Vni(3) ? "pending Vni: 4 getting  allocated"
                                            : "pending Vni: 3 getting  allocated"));

  // A released counter goes to the waiting VNI at once.
  long long const freed = x.index(1);
  x.mapIs(vti1, 1, false);
  EXPECT_EQ(x.index(last), freed);
  EXPECT_EQ(sm->pendingVni(last), 0u);
}

// A status entry left by an earlier run may name an index that another VNI holds now: clearing
// it must not reset that VNI's counter.
TEST_P(VniEngineTest, OnlyACounterOfThisRunIsCleared) {
  VxlanBench b(GetParam());
  auto& x = *b.x;
  auto sm = x.vniEngine();
  x.mapIs(vti1, 6000);
  x.mapIs(vti1, 6001);
  long long const index = x.index(6000);
  x.vniStatus->vniCounterInfoIs(7000, Flex::counterInfoFactory(index, allFaps));
  x.traffic(vniFeature, index, 5);
  x.traffic(vniFeature, x.index(6001), 5);

  TestSupport::TraceCapture trace({"OrvaFlexCounterVxlan"});
  sm->clearVniCounter(7000);
  EXPECT_TRUE(trace.contains("no vni: 7000 to clear"));
  EXPECT_EQ(sm->getCounter(allFaps, index).packets(), 5u);
  sm->clearVniCounter(6000);
  EXPECT_EQ(sm->getCounter(allFaps, index).packets(), 0u);
  EXPECT_EQ(sm->getCounter(allFaps, x.index(6001)).packets(), 5u);
  EXPECT_TRUE(x.vniStatus->vniCounterInfo(7000));  // the stale entry stays
}

TEST_P(VniEngineTest, TeardownReleasesEveryVniWhateverTheFlag) {
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    VxlanBench b(GetParam());
    auto& x = *b.x;
    auto sm = x.vniEngine();
    x.mapIs(vti1, 1);
    x.mapIs(vti2, 1);
    x.mapIs(vti2, 2);
    sm->skipCleanupOnTerminationIs(skip);
    sm = nullptr;
    b.w->deliver();
    EXPECT_EQ(x.vniStatus->vniCounterInfoSize(), 0u);
    EXPECT_EQ(b.pools->granted.empty(), !skip);
  }
}

TEST_P(VniEngineTest, NoInputCountsNothingAndANonVniKeyIsIgnored) {
  VxlanBench b(GetParam());
  auto& x = *b.x;
  x.mapIs(vti1, 10);
  auto idle = Flex::VniFlexCounterSmIs(x.vniConfig, b.w->engineConfigDir, b.w->engineStatusDir,
                                       x.vniHook, b.w->engineTables, x.vniStatus, nullptr);
  EXPECT_EQ(x.vniStatus->vniCounterInfoSize(), 0u);
  idle = nullptr;
  b.w->deliver();

  auto sm = x.vniEngine();
  TestSupport::TraceCapture trace({"OrvaFlexCounterVxlan"});
  x.shadow(vti1)->vniVlanMapIs(VniOrNone::invalidVni(), 100);
  EXPECT_TRUE(trace.contains("is no VNI, ignored"));
  EXPECT_EQ(x.vniStatus->vniCounterInfoSize(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Wirings, VniEngineTest, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "Later" : "SameProcess"; });
