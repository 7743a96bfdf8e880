#pragma once
// A chip agent's setting for the L3-interface counters: the pool agent with a pool allocator,
// chip hooks, the IP statuses, feature configuration, a timer wheel on the manual clock, the
// command line's clear requests and the interface counter tables in a temporary root.
#include <memory>

#include "flex/FlexFixture.h"
#include "flex/l3intf/L3IntfFlexCounterWrapperSm.h"
#include "support/TempRoot.h"

namespace L3Test {

using namespace FlexTest;
using Flex::L3IntfCounterFeature;
using Lanx::IntfId;

inline IntfId const eth1("Ethernet1");
inline IntfId const eth2("Ethernet2");
inline IntfId const eth3("Ethernet3");
inline IntfId const sub1("Ethernet1.10");
inline IntfId const vlan1("Vlan10");

/// The host's wrapper. It counts its hook calls, keeps the counter objects it was handed, and
/// fills each interface's counter set with what the chip counted on
/// its counter objects since they were allocated: ingress into the in counters, egress into the
/// out counters. It follows the SVI tables that the wrapper sets, as a host may.
class HostWrapper : public Flex::L3IntfFlexCounterWrapperSm {
 public:
  using L3IntfFlexCounterWrapperSm::L3IntfFlexCounterWrapperSm;

  void handleFeatureChange() override { ++featureChanges; }
  void sviCountersDirIs(Kiv::Ptr<CounterDir> dir) override {
    ++sviTablesSet;
    L3IntfFlexCounterWrapperSm::sviCountersDirIs(dir);
  }
  void sviCountersSnapshotDirIs(Kiv::Ptr<SnapshotDir> dir) override {
    ++sviTablesSet;
    L3IntfFlexCounterWrapperSm::sviCountersSnapshotDirIs(dir);
  }
  void updateIntfCounter(Kiv::Ptr<OrvaTypes::IntfCountersBase> counters,
                         Kiv::Ptr<Flex::CounterInfo> ing, Kiv::Ptr<Flex::CounterInfo> eg,
                         Kiv::Seconds time) override {
    ++updates;
    if (updates == failingUpdate) throw std::runtime_error("the chip did not answer");
    handed.emplace_back(ing, eg);
    auto& p = counters->payload();
    if (auto n = read(ingL3IntfFlexCounterCoreSm(), ing)) {
      p.inUcastPkts = n->packets();
      p.inOctets = n->bytes();
    }
    if (auto n = read(egL3IntfFlexCounterCoreSm(), eg)) {
      p.outUcastPkts = n->packets();
      p.outOctets = n->bytes();
    }
    p.lastRefreshTime = time;
  }

  int featureChanges = 0;
  int updates = 0;
  /// The update, counted in `updates`, that throws instead of filling the counters.
  int failingUpdate = 0;
  int sviTablesSet = 0;
  std::vector<std::pair<Kiv::Ptr<Flex::CounterInfo>, Kiv::Ptr<Flex::CounterInfo>>> handed;

 private:
  static std::optional<FlexCounters::QuarnFlexCounter> read(
      Kiv::Ptr<Flex::L3IntfFlexCounterCoreSm> const& core, Kiv::Ptr<Flex::CounterInfo> const& c) {
    if (!c || !core || !core->l3IntfFlexCounterSm()) return std::nullopt;
    return core->l3IntfFlexCounterSm()->getCounter(c->fapId(), c->counterIndex());
  }
};

struct L3Bench {
  TestSupport::TempRoot root;
  std::unique_ptr<Wiring> w;
  Kiv::Ptr<PoolAllocator> pools;
  Kiv::Ptr<Agent::AgentSm> agent;
  Kiv::Ptr<Flex::L3IntfFlexCounterStatus> ingStatus = Flex::l3IntfFlexCounterStatusFactory("ing");
  Kiv::Ptr<Flex::L3IntfFlexCounterStatus> egStatus = Flex::l3IntfFlexCounterStatusFactory("eg");
  Kiv::Ptr<Ip::Status> ip = Kiv::make<Ip::Status>("ip");
  Kiv::Ptr<Ip6::Status> ip6 = Kiv::make<Ip6::Status>("ip6");
  Kiv::Ptr<Flex::FeatureConfigDir> featureConfig = Flex::featureConfigDirFactory("config");
  Kiv::Ptr<Flex::FeatureStatusDir> featureStatus = Flex::featureStatusDirFactory("status");
  Kiv::Ptr<Flex::FeatureList> ingList = Kiv::make<Flex::FeatureList>();
  Kiv::Ptr<Flex::FeatureList> egList = Kiv::make<Flex::FeatureList>();
  Kiv::Ptr<Kerbo::TimerWheel> wheel = Kiv::make<Kerbo::TimerWheel>("wheel");
  Kiv::Ptr<Orva::HwCliConfig> cli = Kiv::make<Orva::HwCliConfig>("cli");
  Kiv::Ptr<Interface::Hardware::Capability> intfCap =
      Kiv::make<Interface::Hardware::Capability>("intf");
  Kiv::Ptr<Bridging::HwCapabilities> bridgingCap = Kiv::make<Bridging::HwCapabilities>("br");
  Kiv::Ptr<ChipHook> ingHook = Kiv::make<ChipHook>(false);
  Kiv::Ptr<ChipHook> egHook = Kiv::make<ChipHook>(false);
  Kiv::Ptr<HostWrapper> wrapper;

  /// Pools of `poolSize` indexes, at most `maxPools` of them; every kind counts by default.
  explicit L3Bench(bool later, U32 poolSize = 8, size_t maxPools = 1000) {
    Kiv::activityManager()->manualClockIs(1000.0);
    w = std::make_unique<Wiring>(later);
    pools = Kiv::make<PoolAllocator>(w->agentStatusDir, poolSize);
    pools->maxPools = maxPools;
    agent = w->startAgent(pools);
    for (U32 id : {1, 4, 6}) ingList->featureStateIs(id, true);
    for (U32 id : {2, 5, 7}) egList->featureStateIs(id, true);
  }

  /// Builds the wrapper as a host does and starts it; a direction exists when asked for.
  void start(bool ingress = true, bool egress = true) {
    wrapper = Kiv::make<HostWrapper>(ingStatus, egStatus, wheel, cli);
    wrapper->hasNotificationActiveIs(true);
    wrapper->fcFeatureConfigDirIs(featureConfig);
    wrapper->fcFeatureStatusDirIs(featureStatus);
    wrapper->ingFeatureListIs(ingList);
    wrapper->egFeatureListIs(egList);
    if (ingress) wrapper->ingL3IntfFlexCounterConfigIs(1, true, 1);
    if (egress) wrapper->egL3IntfFlexCounterConfigIs(2, true, 1);
    wrapper->ingFeatureHelperIs(ingHook);
    wrapper->egFeatureHelperIs(egHook);
    wrapper->flexCounterAgentConfigDirIs(w->engineConfigDir);
    wrapper->flexCounterAgentStatusDirIs(w->engineStatusDir);
    wrapper->ipStatusIs(ip);
    wrapper->ip6StatusIs(ip6);
    wrapper->entityManagerIs(w->engineTables);
    wrapper->subIntfHwCapabilityIs(intfCap);
    wrapper->bridgingHwCapabilitiesIs(bridgingCap);
    auto mount = Kiv::make<KivQuarn::Mount>(w->engineTables);
    mount->handleInitialized();
    KivQuarn::MountInfo info;
    info.newCollectionInfo("counter", 64);
    info.newCollectionInfo("counterSnapshot", 64);
    mount->doMount("interface/counter/ethernet/current", "Quarn::Interface::AllIntfCounterDir",
                   info);
    mount->doMount("interface/counter/ethernet/snapshot",
                   "Quarn::Interface::AllIntfCounterSnapshotDir", info);
    wrapper->routedPortCountersDirIs(mount->getEntity<Quarn::Interface::AllIntfCounterDir>(
        "interface/counter/ethernet/current"));
    wrapper->routedPortCountersSnapshotDirIs(
        mount->getEntity<Quarn::Interface::AllIntfCounterSnapshotDir>(
            "interface/counter/ethernet/snapshot"));
    wrapper->doStateMachinesInit();
    w->deliver();
  }
  /// Ends the agent's run: with `keep`, the engines leave everything for the next run.
  void stop(bool keep) {
    for (auto core : {wrapper->ingL3IntfFlexCounterCoreSm(), wrapper->egL3IntfFlexCounterCoreSm()})
      if (core && core->l3IntfFlexCounterSm())
        core->l3IntfFlexCounterSm()->skipCleanupOnTerminationIs(keep);
    wrapper = nullptr;
    w->deliver();
  }

  void ipIs(IntfId intf, bool present = true) {
    if (present) {
      ip->ipIntfStatusIs(Kiv::make<Ip::IpIntfStatus>(intf));
    } else {
      ip->ipIntfStatusDel(intf);
    }
    w->deliver();
  }
  void ip6Is(IntfId intf, bool present = true) {
    if (present) {
      ip6->intfIs(Kiv::make<Ip6::IntfStatus>(intf));
    } else {
      ip6->intfDel(intf);
    }
    w->deliver();
  }
  void configIs(FlexCounters::FeatureId id, Flex::ConfigState state) {
    featureConfig->featureIs(id, state);
    w->deliver();
  }

  Kiv::Ptr<Flex::L3IntfFlexCounterCoreSm> const& core(bool ingress) const {
    return ingress ? wrapper->ingL3IntfFlexCounterCoreSm() : wrapper->egL3IntfFlexCounterCoreSm();
  }
  Flex::L3IntfFlexCounterSm* engine(bool ingress) const {
    auto const& c = core(ingress);
    return c ? c->l3IntfFlexCounterSm().ptr() : nullptr;
  }
  /// The index of the interface's counter in a direction; -1 without one.
  long long index(IntfId intf, bool ingress = true) const {
    auto info = (ingress ? ingStatus : egStatus)->l3IntfCounterInfo(intf);
    return info ? static_cast<long long>(info->counterIndex()) : -1;
  }
  /// Counts traffic on the chip for a direction's counter of `intf`.
  void traffic(IntfId intf, bool ingress, U64 packets, U64 bytes) {
    auto info = (ingress ? ingStatus : egStatus)->l3IntfCounterInfo(intf);
    ASSERT_TRUE(info);
    count(*agentTable(*w, ingress ? 1 : 2, allFaps), info->counterIndex(), packets, bytes);
  }
};

}  // namespace L3Test
