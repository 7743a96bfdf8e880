/*
 * Hands out counter indexes from pools, sets up the interface and VXLAN counting machines, and
 * adds the chip's counts to the shared tables. The pool agent starts first, because the other
 * machines are given its config and status directories. Each counted object is then recorded with
 * two closures, one that looks up its present counter and one that reads its published packets. A
 * half-second timer walks these records and adds to each counter's table row what the chip counted
 * since the previous tick.
 */
#include "FlexCounting.h"

namespace Demo {

namespace Agent = Orva::FlexCounterAgent;
namespace Flex = Orva::FlexCounter;
using ::FlexCounters::FapId;
using ::FlexCounters::FeatureId;

namespace {

// countIntoTables picks the counter table by these ids, so they must differ: two kinds of object
// with one id would share a table.
constexpr FeatureId ingressFeature = 1, egressFeature = 2, vniFeature = 10, vtepFeature = 11;
constexpr U32 poolSize = 16;
Lanx::IntfId const vti("Vlan4001");
constexpr U32 vnis[vniCount] = {10010, 10020};
Lanx::IpAddr const remoteVtep("10.0.0.2");

/// The chip's counter pools: consecutive ranges of indexes, granted at once.
class PoolAllocator : public Agent::AgentHelper {
 public:
  using AgentHelper::AgentHelper;
  // Repeating a request keeps the pool already granted. The first new request gets indexes 0 to
  // 15, the next 16 to 31. next_ only grows, so a range that was freed is not granted again.
  Agent::ResourceAllocState allocatePool(FeatureId feature, U32 requestId) override {
    auto& response = granted_[{feature, requestId}];
    if (!response) {
      response = Kiv::make<Agent::PoolResponse>(requestId, next_, poolSize);
      next_ += poolSize;
    }
    return Agent::Available;
  }
  // Throws std::out_of_range unless allocatePool has granted this pair and freePool has not erased
  // it since.
  Kiv::Ptr<Agent::PoolResponse> getPoolResponse(FeatureId feature, U32 requestId) override {
    return granted_.at({feature, requestId});
  }
  void freePool(FeatureId feature, U32 requestId) override { granted_.erase({feature, requestId}); }

 private:
  std::map<std::pair<FeatureId, U32>, Kiv::Ptr<Agent::PoolResponse>> granted_;
  U32 next_ = 0;
};

/// The chip's hooks of one feature: its counters are freed at once and need no programming
/// of their own.
class ChipHook : public Flex::FlexCounterFeatureHelper {
 public:
  ChipHook() : FlexCounterFeatureHelper(false) {}
  void handlePoolAdd(Kiv::Ptr<Agent::PoolResponse const>) override {}
  void handlePoolDelete(U32) override {}
  void cleanupAllPools() override {}
  void deleteCounterInfo(U32) override {}
};

/// The host's L3 wrapper: an interface's counts are its counter objects' counts.
class HostL3Wrapper : public Flex::L3IntfFlexCounterWrapperSm {
 public:
  using L3IntfFlexCounterWrapperSm::L3IntfFlexCounterWrapperSm;
  void handleFeatureChange() override {}
  // A direction with no counter yet, or with no engine, keeps the counts the row already had; the
  // refresh time moves on either way.
  void updateIntfCounter(Kiv::Ptr<OrvaTypes::IntfCountersBase> counters,
                         Kiv::Ptr<Flex::CounterInfo> ing, Kiv::Ptr<Flex::CounterInfo> eg,
                         Kiv::Seconds time) override {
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

 private:
  static std::optional<::FlexCounters::QuarnFlexCounter> read(
      Kiv::Ptr<Flex::L3IntfFlexCounterCoreSm> const& core, Kiv::Ptr<Flex::CounterInfo> const& c) {
    if (!c || !core || !core->l3IntfFlexCounterSm()) return std::nullopt;
    return core->l3IntfFlexCounterSm()->getCounter(c->fapId(), c->counterIndex());
  }
};

}  // namespace

struct FlexCounting::L3 {
  Kiv::Ptr<Flex::L3IntfFlexCounterStatus> ingStatus = Flex::l3IntfFlexCounterStatusFactory("ing");
  Kiv::Ptr<Flex::L3IntfFlexCounterStatus> egStatus = Flex::l3IntfFlexCounterStatusFactory("eg");
  Kiv::Ptr<Ip::Status> ip = Kiv::make<Ip::Status>("ip");
  Kiv::Ptr<Kerbo::TimerWheel> wheel = Kiv::make<Kerbo::TimerWheel>("wheel");
  Kiv::Ptr<HostL3Wrapper> wrapper;
};

struct FlexCounting::Vxlan {
  Kiv::Ptr<Flex::VniFlexCounterStatus> vniStatus = Flex::vniFlexCounterStatusFactory("vni");
  Kiv::Ptr<Flex::VtepFlexCounterStatus> vtepStatus = Flex::vtepFlexCounterStatusFactory("vtep");
  Kiv::Ptr<Orva::VXLAN::OrvaVniInfo> vniInfo = Kiv::make<Orva::VXLAN::OrvaVniInfo>("vniInfo");
  Kiv::Ptr<::Vxlan::VxlanHwStatusDir> hwStatus = Kiv::make<::Vxlan::VxlanHwStatusDir>("hw");
  Kiv::Ptr<Flex::VniFlexCounterSm> vniEngine;
  Kiv::Ptr<Flex::VtepFlexCounterSm> vtepEngine;
};

FlexCounting::FlexCounting(Kiv::Ptr<ChipLink> link, Kiv::Ptr<Statehub::EntityManager> tables)
    : link_(std::move(link)), tables_(std::move(tables)) {
  startPoolAgent();
  startL3Counters();
  startVxlanCounters();
  // Made last, when objects_ is complete. timer_ is also the last member declared, so it is
  // destroyed before anything its callback touches.
  timer_ = std::make_unique<Periodic>(0.5, [this] { countIntoTables(); });
}

// Defined here, where L3 and Vxlan are complete types; the unique_ptr members could not delete
// them from a destructor defaulted in the header.
FlexCounting::~FlexCounting() = default;

void FlexCounting::startPoolAgent() {
  agentConfig_ = Agent::configDirFactory("agentConfig");
  agentStatus_ = Agent::statusDirFactory("agentStatus");
  counterTables_ = Flex::counterTableDirFactory("counterTables");
  poolAgent_ = Agent::AgentSm::AgentSmIs(
      agentConfig_, agentStatus_, Kiv::make<Orva::Counters::FapInfoDir>(), counterTables_, tables_);
  poolAgent_->helperIs(Kiv::make<PoolAllocator>(agentStatus_));
  poolAgent_->handleInitialized();
}

void FlexCounting::startL3Counters() {
  l3_ = std::make_unique<L3>();
  auto& w = l3_->wrapper;
  w = Kiv::make<HostL3Wrapper>(l3_->ingStatus, l3_->egStatus, l3_->wheel,
                               Kiv::make<Orva::HwCliConfig>("cli"));
  w->hasNotificationActiveIs(true);
  w->pollIntervalIs(1.0);
  w->fcFeatureConfigDirIs(Flex::featureConfigDirFactory("featureConfig"));
  w->fcFeatureStatusDirIs(Flex::featureStatusDirFactory("featureStatus"));
  auto ingList = Kiv::make<Flex::FeatureList>();
  auto egList = Kiv::make<Flex::FeatureList>();
  // The chip counts routed ports, subinterfaces and SVIs in both directions.
  for (FeatureId id : {1, 4, 6}) ingList->featureStateIs(id, true);
  for (FeatureId id : {2, 5, 7}) egList->featureStateIs(id, true);
  w->ingFeatureListIs(ingList);
  w->egFeatureListIs(egList);
  w->ingL3IntfFlexCounterConfigIs(ingressFeature, true, 1);
  w->egL3IntfFlexCounterConfigIs(egressFeature, true, 1);
  w->ingFeatureHelperIs(Kiv::make<ChipHook>());
  w->egFeatureHelperIs(Kiv::make<ChipHook>());
  w->flexCounterAgentConfigDirIs(agentConfig_);
  w->flexCounterAgentStatusDirIs(agentStatus_);
  w->ipStatusIs(l3_->ip);
  w->ip6StatusIs(Kiv::make<Ip6::Status>("ip6"));
  w->entityManagerIs(tables_);
  w->subIntfHwCapabilityIs(Kiv::make<Interface::Hardware::Capability>("intfCapability"));
  w->bridgingHwCapabilitiesIs(Kiv::make<Bridging::HwCapabilities>("bridgingCapability"));
  // The routed ports' tables are the host's to mount.
  auto mount = Kiv::make<KivQuarn::Mount>(tables_);
  mount->handleInitialized();
  KivQuarn::MountInfo info;
  info.newCollectionInfo("counter", 64);
  info.newCollectionInfo("counterSnapshot", 64);
  using Dir = Flex::L3IntfFlexCounterWrapperSm;
  mount->doMount(routedPortCurrentPath, "Quarn::Interface::AllIntfCounterDir", info);
  mount->doMount(routedPortSnapshotPath, "Quarn::Interface::AllIntfCounterSnapshotDir", info);
  w->routedPortCountersDirIs(mount->getEntity<Dir::CounterDir>(routedPortCurrentPath));
  w->routedPortCountersSnapshotDirIs(mount->getEntity<Dir::SnapshotDir>(routedPortSnapshotPath));
  // Comes after every config, directory and helper above has been set. The ports follow in the
  // loop below, so they are added to machines that have been initialised.
  w->doStateMachinesInit();

  for (U32 p = 0; p < routedPortCount; ++p) {
    Lanx::IntfId const intf = portIntf(p);
    l3_->ip->ipIntfStatusIs(Kiv::make<Ip::IpIntfStatus>(intf));
    for (bool ingress : {true, false}) {
      auto status = ingress ? l3_->ingStatus : l3_->egStatus;
      auto wrapper = w;
      // The instance follows the register's layout, port * 2 + direction: for port 1 that is 2 in
      // and 3 out. The published count is read from the routed-port counter row, so it covers the
      // path through the wrapper and not just the flex table.
      objects_.push_back(
          {intf.name() + (ingress ? " in" : " out"), flexL3, p * 2 + (ingress ? 0 : 1),
           [status, intf] { return status->l3IntfCounterInfo(intf); },
           [wrapper, intf, ingress] {
             auto const row = wrapper->routedPortCountersDir()->counter(intf).counters;
             return ingress ? row.inUcastPkts : row.outUcastPkts;
           },
           ingress ? ingressFeature : egressFeature});
    }
  }
}

void FlexCounting::startVxlanCounters() {
  vxlan_ = std::make_unique<Vxlan>();
  auto& x = *vxlan_;
  // Both engines are made while the VNI map and the VTEP status are still empty; the entries are
  // added below.
  x.vniEngine = Flex::VniFlexCounterSmIs(Kiv::make<Flex::Config>(vniFeature, true, 1), agentConfig_,
                                         agentStatus_, Kiv::make<ChipHook>(), tables_, x.vniStatus,
                                         x.vniInfo);
  x.vtepEngine = Flex::VtepFlexCounterSmIs(
      Kiv::make<Flex::Config>(vtepFeature, true, 1), agentConfig_, agentStatus_,
      Kiv::make<ChipHook>(), tables_, x.vtepStatus, x.hwStatus,
      Kiv::make<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir>("her"));

  // The VTI maps two VLANs to VNIs and learns one remote VTEP.
  auto shadow = Kiv::make<Orva::VXLAN::VlanVniMapShadow>(vti);
  x.vniInfo->vlanVniMapShadowIs(shadow);
  auto vtiStatus = Kiv::make<::Vxlan::VxlanHwStatus>(vti);
  x.hwStatus->vxlanHwStatusIs(vtiStatus);
  vtiStatus->remoteVtepIs(remoteVtep, 1);
  auto engine = x.vniEngine;
  for (U32 i = 0; i < vniCount; ++i) {
    // VNI 10010 goes to VLAN 100 and VNI 10020 to VLAN 101.
    shadow->vniVlanMapIs(::Vxlan::VniOrNone(vnis[i]), static_cast<U16>(100 + i));
    auto status = x.vniStatus;
    ::Vxlan::Vni const vni(vnis[i]);
    objects_.push_back(
        {"VNI " + std::to_string(vnis[i]), flexVni, i,
         [status, vni] { return status->vniCounterInfo(vni); },
         [engine, status, vni] {
           // Looked up on each call, since the VNI may have no counter yet, or another one than
           // before; without one, the published count is 0.
           auto const info = status->vniCounterInfo(vni);
           return info ? engine->getCounter(FapId::allFapsId(), info->counterIndex()).packets() : 0;
         },
         vniFeature});
  }
  auto vtepEngine = x.vtepEngine;
  auto vtepStatus = x.vtepStatus;
  objects_.push_back(
      {"VTEP " + remoteVtep.text(), flexVtep, 0,
       [vtepStatus] { return vtepStatus->vtepCounterInfo(remoteVtep); },
       [vtepEngine, vtepStatus] {
         auto const info = vtepStatus->vtepCounterInfo(remoteVtep);
         return info ? vtepEngine->getCounter(FapId::allFapsId(), info->counterIndex()).packets()
                     : 0;
       },
       vtepFeature});
}

// Turns the chip's running counts into additions. With chipSeen at 230, a chip count of 250 and a
// row at 100 packets, the row becomes 120 and chipSeen 250. The arithmetic is unsigned, so a sum
// that wraps before the subtraction still gives the right result.
void FlexCounting::countIntoTables() {
  for (Object& o : objects_) {
    auto const info = o.counterInfo();
    // No counter assigned yet: nothing is read or remembered, so this traffic stays out of the
    // later counts.
    if (!info) continue;
    U64 const pkts = link_->hardware(o.reg, o.instance, 0);
    U64 const bytes = link_->hardware(o.reg, o.instance, 1);
    // index starts at -1, so the first counter found takes this branch, and so does a later change
    // of counter. Only the baseline is recorded and the table is left alone. reportFlex takes
    // chipAtStart off the chip's total, so both sides leave out the traffic before this point.
    if (o.index != static_cast<long long>(info->counterIndex())) {
      // A counter new to the chip: it counts from now on.
      o.index = info->counterIndex();
      o.chipAtStart = o.chipSeen = pkts;
      o.bytesSeen = bytes;
      continue;
    }
    auto table = counterTables_->counterTable(Flex::CounterTableKey(o.feature, FapId::allFapsId()));
    ::FlexCounters::CounterIndex const index(info->counterIndex());
    auto const row = table->find(index);
    // Without a row the marks stay where they are, so this interval's traffic is added on the
    // first tick that finds one.
    if (!row) continue;
    table->counterIs(::FlexCounters::QuarnFlexCounter(index, row->packets() + pkts - o.chipSeen,
                                                      row->bytes() + bytes - o.bytesSeen));
    o.chipSeen = pkts;
    o.bytesSeen = bytes;
  }
}

}  // namespace Demo
