// One seeded run of random interface, VNI, VTEP and enable changes, L3 traffic, clears and
// restarts of the agent over the same shared tables, plain or handing the L3 counters over, over
// too few pools, with the real pool agent in both wirings; in half the agent's runs the chip
// delays freeing. Throughout, no two live holders of a feature share an index, every count
// matches its holders, every L3 interface of an enabled kind with an address is counted or
// waits, and what a reader of the interface counter tables sees never wraps and goes back only
// at a clear, for the direction whose counter came or went, or at a plain restart to the new
// counter's count. Once everything is disabled nothing is left. FLEX_SEED=<n> repeats a run.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "VxlanFixture.h"
#include "flex/l3intf/L3Fixture.h"

using namespace VxlanTest;
using Flex::ConfigState;
using L3Test::L3Bench;

namespace {

class FlexFeaturesRandom : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char const* env = std::getenv("FLEX_SEED");
    seed = env ? std::strtoull(env, nullptr, 10) : 20261229;
    rng.seed(seed);
    b = std::make_unique<L3Bench>(GetParam(), 4, 7);
    x = std::make_unique<VxlanSide>(*b->w);
    b->featureStatus->statusIs(vniFeature, false);
    b->featureStatus->statusIs(vtepFeature, false);
    startAgent();
    for (char const* name : {"Ethernet1", "Ethernet2", "Ethernet3", "Ethernet4", "Ethernet1.10",
                             "Ethernet1.11", "Ethernet2.10", "Vlan10", "Vlan11", "Vlan12"})
      intfs.emplace_back(name);
    for (U32 i = 1; i <= 8; ++i) vteps.push_back(IpAddr((10u << 24) + i));
  }

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  bool coin() { return pick(2) == 0; }

  /// One run of the agent, with new chip hooks that delay freeing in every other run.
  void startAgent() {
    bool const delay = restarts % 2 == 0;
    for (auto* hook : {&b->ingHook, &b->egHook, &x->vniHook, &x->vtepHook})
      *hook = Kiv::make<ChipHook>(delay);
    b->start();
    vni = Flex::VniFlexCounterControlSmIs(
        x->vniConfig, b->w->engineConfigDir, b->w->engineStatusDir, b->featureConfig,
        b->featureStatus, x->vniHook, b->w->engineTables, x->vniStatus, x->vniInfo, x->clear);
    vtep = Flex::VtepFlexCounterControlSmIs(x->vtepConfig, b->w->engineConfigDir,
                                            b->w->engineStatusDir, b->featureConfig,
                                            b->featureStatus, x->vtepHook, b->w->engineTables,
                                            x->vtepStatus, x->hwStatus, x->her, x->clear);
    b->w->deliver();
  }
  /// The agent ends and starts again over the same tables and statuses; the L3 counters are
  /// handed over or not. (The VXLAN engines allocate afresh after any restart.)
  void restartAgent(bool handOver) {
    vni = nullptr;
    vtep = nullptr;
    b->stop(handOver);
    restarted = restarted || !handOver;
    ++restarts;
    startAgent();
  }

  /// The L3 interface's counter of a direction, null without one.
  Kiv::Ptr<Flex::CounterInfo> l3Counter(IntfId intf, bool ingress) const {
    return (ingress ? b->ingStatus : b->egStatus)->l3IntfCounterInfo(intf);
  }

  void l3Traffic() {
    IntfId const intf = intfs[pick(intfs.size())];
    bool const ingress = coin();
    if (l3Counter(intf, ingress)) b->traffic(intf, ingress, 1 + pick(5), 100 * (1 + pick(5)));
  }
  void clearRequest() {
    std::string const name = pick(4) == 0 ? "all" : intfs[pick(intfs.size())].name();
    b->cli->clearCountersRequestDel(name);
    b->cli->clearCountersRequestIs(name, Kiv::now());
    cleared.insert(name);
  }
  /// The chip lets go of some delayed counters of one feature that holds any.
  void freeDelayed() {
    std::vector<Kiv::Ptr<ChipHook>> holding;
    for (auto const& hook : {b->ingHook, b->egHook, x->vniHook, x->vtepHook})
      if (!hook->held.empty()) holding.push_back(hook);
    if (holding.empty()) return;
    holding[pick(holding.size())]->ready(1 + pick(3));
  }

  void step() {
    static U32 const l3Ids[] = {1, 2, 4, 5, 6, 7};
    static ConfigState const states[] = {Flex::enabled, Flex::disabled, Flex::platformDefault};
    if (pick(60) == 0) restartAgent(coin());
    switch (pick(13)) {
      case 0: {
        auto intf = intfs[pick(intfs.size())];
        b->ipIs(intf, !b->ip->ipIntfStatus(intf));
        break;
      }
      case 1: {
        auto intf = intfs[pick(intfs.size())];
        b->ip6Is(intf, !b->ip6->intf(intf));
        break;
      }
      case 2: {
        U32 const id = l3Ids[pick(6)];
        if (pick(4) == 0) {
          b->featureConfig->featureDel(id);
        } else {
          b->featureConfig->featureIs(id, states[pick(3)]);
        }
        break;
      }
      case 3: {
        IntfId const vti = pick(2) ? vti1 : vti2;
        U32 const v = 1 + static_cast<U32>(pick(12));
        bool const mapped = x->shadow(vti)->vniVlanMapHas(VniOrNone(v));
        // Sometimes only the VLAN changes.
        x->mapIs(vti, v, !mapped || coin(), static_cast<U16>(100 + pick(3)));
        break;
      }
      case 4: {
        IntfId const vti = pick(2) ? vti1 : vti2;
        IpAddr const a = vteps[pick(vteps.size())];
        x->remoteIs(vti, a, !x->vtiStatus(vti)->remoteVtepHas(a) || coin());
        break;
      }
      case 5: {
        IpAddr const a = vteps[pick(vteps.size())];
        x->herIs(a, !x->her->orvaVxlanHwHerVtepStatusHas(a) || coin(),
                 static_cast<U32>(1 + pick(3)));
        break;
      }
      case 6:
        b->featureConfig->featureIs(vniFeature, coin() ? Flex::enabled : Flex::disabled);
        break;
      case 7:
        b->featureConfig->featureIs(vtepFeature, coin() ? Flex::enabled : Flex::disabled);
        break;
      case 9:
      case 10:
        l3Traffic();
        break;
      case 11:
        clearRequest();
        break;
      case 12:
        freeDelayed();
        break;
      default: {
        // The VTI's map is replaced by an equal entity with one VNI more or less.
        IntfId const vti = pick(2) ? vti1 : vti2;
        auto copy = Kiv::make<Orva::VXLAN::VlanVniMapShadow>(vti);
        for (auto it = x->shadow(vti)->vniVlanMapIter(); !it.atEnd(); ++it)
          copy->vniVlanMapIs(it.key(), it.value());
        U32 const v = 1 + static_cast<U32>(pick(12));
        if (copy->vniVlanMapHas(VniOrNone(v))) {
          copy->vniVlanMapDel(VniOrNone(v));
        } else {
          copy->vniVlanMapIs(VniOrNone(v), 100);
        }
        x->vniInfo->vlanVniMapShadowIs(copy);
        break;
      }
    }
    b->w->deliver();
    Kiv::activityManager()->advance(static_cast<double>(pick(3)));  // 0 to 1 passes
    b->w->deliver();
  }

  template <class Status, class Iter>
  void expectDistinctIndexes(Iter it, char const* what) {
    std::set<U32> seen;
    for (; !it.atEnd(); ++it)
      EXPECT_TRUE(seen.insert(it.value()->counterIndex()).second)
          << what << " index " << it.value()->counterIndex() << " held twice";
  }

  void expectL3Holders(bool ingress) {
    auto const& status = ingress ? b->ingStatus : b->egStatus;
    auto const& core = b->core(ingress);
    for (auto it = status->l3IntfCounterInfoIter(); !it.atEnd(); ++it) {
      IntfId const intf = it.key();
      EXPECT_TRUE(b->ip->ipIntfStatus(intf) || b->ip6->intf(intf)) << intf << " has no address";
      EXPECT_TRUE(core && core->l3FeatureEnabled(Flex::l3IntfCounterFeatureOf(intf)))
          << intf << " counts while its kind is off";
    }
  }

  void expectL3CountedOrWaiting(bool ingress) {
    auto const& core = b->core(ingress);
    Flex::L3IntfFlexCounterSm* engine = b->engine(ingress);
    for (IntfId intf : intfs) {
      if (!b->ip->ipIntfStatus(intf) && !b->ip6->intf(intf)) continue;
      if (!core || !core->l3FeatureEnabled(Flex::l3IntfCounterFeatureOf(intf))) continue;
      EXPECT_TRUE(engine && (l3Counter(intf, ingress) || engine->pendingRequest(intf)))
          << intf << (ingress ? " ingress" : " egress") << " neither counted nor waiting";
    }
  }

  /// What a reader of the interface counter tables sees: each row's counts since the last clear.
  void expectReaderCounts() {
    using Quarn::Interface::IntfCounter;
    std::map<IntfId, std::array<U64, 4>> seen;
    auto const& w = *b->wrapper;
    for (auto const& [current, snap] :
         {std::pair{w.routedPortCountersDir(), w.routedPortCountersSnapshotDir()},
          std::pair{w.subIntfCountersDir(), w.subIntfCountersSnapshotDir()},
          std::pair{w.sviCountersDir(), w.sviCountersSnapshotDir()}}) {
      for (auto const& entry : *current) {
        auto const& now = entry.row.counters;
        auto const& base = snap->counterSnapshot(entry.key).counters;
        std::array<U64, 4> const rowNow{now.inOctets, now.inUcastPkts, now.outOctets,
                                        now.outUcastPkts};
        std::array<U64, 4> const rowBase{base.inOctets, base.inUcastPkts, base.outOctets,
                                         base.outUcastPkts};
        std::array<U64, 4> since{};
        for (size_t i = 0; i < 4; ++i) {
          EXPECT_GE(rowNow[i], rowBase[i]) << entry.key << " wraps in count " << i;
          since[i] = rowNow[i] - rowBase[i];
        }
        seen[entry.key] = since;
      }
    }
    // A count goes back at a clear; at a restart, once, to zero; and when the counter of its
    // direction (ingress: the in counts, egress: the out counts) came or went.
    std::map<IntfId, std::array<Kiv::Ptr<Flex::CounterInfo>, 2>> holders;
    for (auto const& [intf, since] : seen)
      holders[intf] = {l3Counter(intf, true), l3Counter(intf, false)};
    for (auto const& [intf, since] : seen) {
      auto const before = readerSaw.find(intf);
      if (before == readerSaw.end()) continue;
      bool const clearedNow = cleared.count("all") || cleared.count(intf.name());
      bool const newCounter = restartedRows.count(intf) && since == std::array<U64, 4>{};
      if (newCounter) restartedRows.erase(intf);
      if (clearedNow || newCounter) continue;
      for (size_t i = 0; i < 4; ++i) {
        size_t const direction = i < 2 ? 0 : 1;
        if (holders[intf][direction] != holdersSaw[intf][direction]) continue;
        EXPECT_GE(since[i], before->second[i]) << intf << " goes back in count " << i;
      }
    }
    if (restarted) {
      for (auto const& [intf, since] : seen) restartedRows.insert(intf);
      restarted = false;
    }
    readerSaw = std::move(seen);
    holdersSaw = std::move(holders);
    cleared.clear();
  }

  void expectVniCounts() {
    auto const& sm = vni->vniFlexCounterSm();
    if (!sm) {
      EXPECT_EQ(x->vniStatus->vniCounterInfoSize(), 0u);
      return;
    }
    for (U32 v = 1; v <= 12; ++v) {
      U32 holders = 0;
      for (IntfId vti : {vti1, vti2}) holders += x->shadow(vti)->vniVlanMapHas(VniOrNone(v));
      EXPECT_EQ(sm->vniFlexCounter(v) + sm->pendingVni(v), holders) << "VNI " << v;
      EXPECT_EQ(bool(x->vniStatus->vniCounterInfo(v)), sm->vniFlexCounter(v) > 0) << "VNI " << v;
    }
  }

  void expectVtepCounts() {
    auto const& sm = vtep->vtepFlexCounterSm();
    if (!sm) {
      EXPECT_EQ(x->vtepStatus->vtepCounterInfoSize(), 0u);
      return;
    }
    for (IpAddr a : vteps) {
      U32 holders = x->her->orvaVxlanHwHerVtepStatusHas(a);
      for (IntfId vti : {vti1, vti2}) holders += x->vtiStatus(vti)->remoteVtepHas(a);
      EXPECT_EQ(sm->vtepFlexCounter(a) + sm->pendingVtep(a), holders) << a;
      EXPECT_EQ(bool(x->vtepStatus->vtepCounterInfo(a)), sm->vtepFlexCounter(a) > 0) << a;
    }
  }

  void check() {
    expectDistinctIndexes<Flex::L3IntfFlexCounterStatus>(b->ingStatus->l3IntfCounterInfoIter(),
                                                         "ingress");
    expectDistinctIndexes<Flex::L3IntfFlexCounterStatus>(b->egStatus->l3IntfCounterInfoIter(),
                                                         "egress");
    expectDistinctIndexes<Flex::VniFlexCounterStatus>(x->vniStatus->vniCounterInfoIter(), "VNI");
    expectDistinctIndexes<Flex::VtepFlexCounterStatus>(x->vtepStatus->vtepCounterInfoIter(),
                                                       "VTEP");
    expectL3Holders(true);
    expectL3Holders(false);
    expectL3CountedOrWaiting(true);
    expectL3CountedOrWaiting(false);
    expectReaderCounts();
    expectVniCounts();
    expectVtepCounts();
    for (bool ingress : {true, false})
      if (auto* e = b->engine(ingress)) sawWaiting = sawWaiting || e->pendingRequestSize() > 0;
    for (auto const& hook : {b->ingHook, b->egHook, x->vniHook, x->vtepHook})
      sawHeld = sawHeld || !hook->held.empty();
    if (auto const& sm = vni->vniFlexCounterSm()) sawWaiting = sawWaiting || sm->pendingSize() > 0;
    if (auto const& sm = vtep->vtepFlexCounterSm())
      sawWaiting = sawWaiting || sm->pendingSize() > 0;
  }

  U64 seed = 0;
  std::mt19937_64 rng;
  std::unique_ptr<L3Bench> b;
  std::unique_ptr<VxlanSide> x;
  Kiv::Ptr<Flex::VniFlexCounterControlSm> vni;
  Kiv::Ptr<Flex::VtepFlexCounterControlSm> vtep;
  std::vector<IntfId> intfs;
  std::vector<IpAddr> vteps;
  bool sawWaiting = false;  // the pools ran short at some point
  bool restarted = false;   // the agent restarted since the last check
  int restarts = 0;
  bool sawHeld = false;                            // the chip delayed freeing at some point
  std::map<IntfId, std::array<U64, 4>> readerSaw;  // at the last check
  std::map<IntfId, std::array<Kiv::Ptr<Flex::CounterInfo>, 2>> holdersSaw;
  std::set<IntfId> restartedRows;  // rows of a run before, not yet restarted
  std::set<std::string> cleared;   // since the last check
};

}  // namespace

TEST_P(FlexFeaturesRandom, HoldersNeverShareAnIndexAndNothingIsLeftAtTheEnd) {
  SCOPED_TRACE("FLEX_SEED=" + std::to_string(seed));
  for (int i = 0; i < 600 && !HasFailure(); ++i) {
    step();
    check();
  }
  EXPECT_TRUE(sawWaiting);
  EXPECT_GT(restarts, 0);
  EXPECT_TRUE(sawHeld);
  for (U32 id : {1, 2, 4, 5, 6, 7, 10, 11}) b->featureConfig->featureIs(id, Flex::disabled);
  b->w->deliver();
  EXPECT_EQ(b->ingStatus->l3IntfCounterInfoSize(), 0u);
  EXPECT_EQ(b->egStatus->l3IntfCounterInfoSize(), 0u);
  EXPECT_EQ(x->vniStatus->vniCounterInfoSize(), 0u);
  EXPECT_EQ(x->vtepStatus->vtepCounterInfoSize(), 0u);
  EXPECT_FALSE(b->engine(true) || b->engine(false) || vni->vniFlexCounterSm() ||
               vtep->vtepFlexCounterSm());
  EXPECT_TRUE(b->pools->granted.empty());
  EXPECT_EQ(b->w->agentStatusDir->statusSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Wirings, FlexFeaturesRandom, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "Later" : "SameProcess"; });
