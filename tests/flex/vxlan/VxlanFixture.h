#pragma once
// A chip agent's setting for the VXLAN counters: the pool agent with a pool allocator, chip
// hooks, the VTIs' VLAN-VNI maps and remote VTEPs, the head-end-replication set, the clear
// requests and the feature configuration, in a temporary root.
#include <memory>

#include "flex/FlexFixture.h"
#include "flex/vxlan/VniFlexCounterControlSm.h"
#include "flex/vxlan/VtepFlexCounterControlSm.h"
#include "support/TempRoot.h"

namespace VxlanTest {

using namespace FlexTest;
using Lanx::IntfId;
using Lanx::IpAddr;
using Vxlan::Vni;
using Vxlan::VniOrNone;

inline constexpr FlexCounters::FeatureId vniFeature = 10;
inline constexpr FlexCounters::FeatureId vtepFeature = 11;
inline IntfId const vti1("Vlan4001");
inline IntfId const vti2("Vlan4002");
inline IpAddr const vtepA("10.0.0.1");
inline IpAddr const vtepB("10.0.0.2");

/// The VXLAN inputs and outputs of one agent, on a given wiring.
struct VxlanSide {
  Wiring& w;
  Kiv::Ptr<Flex::VniFlexCounterStatus> vniStatus = Flex::vniFlexCounterStatusFactory("vni");
  Kiv::Ptr<Flex::VtepFlexCounterStatus> vtepStatus = Flex::vtepFlexCounterStatusFactory("vtep");
  Kiv::Ptr<Orva::VXLAN::OrvaVniInfo> vniInfo = Kiv::make<Orva::VXLAN::OrvaVniInfo>("vniInfo");
  Kiv::Ptr<Vxlan::VxlanHwStatusDir> hwStatus = Kiv::make<Vxlan::VxlanHwStatusDir>("hw");
  Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir> her =
      Kiv::make<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir>("her");
  Kiv::Ptr<Vxlan::VxlanHwCounter> clear = Kiv::make<Vxlan::VxlanHwCounter>("clear");
  Kiv::Ptr<ChipHook> vniHook = Kiv::make<ChipHook>(false);
  Kiv::Ptr<ChipHook> vtepHook = Kiv::make<ChipHook>(false);
  Kiv::Ptr<Flex::Config> vniConfig = Kiv::make<Flex::Config>(vniFeature, true, 1);
  Kiv::Ptr<Flex::Config> vtepConfig = Kiv::make<Flex::Config>(vtepFeature, true, 1);

  explicit VxlanSide(Wiring& wiring) : w(wiring) {}

  Kiv::Ptr<Flex::VniFlexCounterSm> vniEngine() {
    auto sm = Flex::VniFlexCounterSmIs(vniConfig, w.engineConfigDir, w.engineStatusDir, vniHook,
                                       w.engineTables, vniStatus, vniInfo);
    w.deliver();
    return sm;
  }
  Kiv::Ptr<Flex::VtepFlexCounterSm> vtepEngine() {
    auto sm = Flex::VtepFlexCounterSmIs(vtepConfig, w.engineConfigDir, w.engineStatusDir, vtepHook,
                                        w.engineTables, vtepStatus, hwStatus, her);
    w.deliver();
    return sm;
  }

  /// The VLAN-VNI map of a VTI, made when it has none.
  Kiv::Ptr<Orva::VXLAN::VlanVniMapShadow> shadow(IntfId vti) {
    if (!vniInfo->vlanVniMapShadow(vti))
      vniInfo->vlanVniMapShadowIs(Kiv::make<Orva::VXLAN::VlanVniMapShadow>(vti));
    return vniInfo->vlanVniMapShadow(vti);
  }
  void mapIs(IntfId vti, U32 vni, bool mapped = true, U16 vlan = 100) {
    if (mapped) {
      shadow(vti)->vniVlanMapIs(VniOrNone(vni), vlan);
    } else {
      shadow(vti)->vniVlanMapDel(VniOrNone(vni));
    }
    w.deliver();
  }
  Kiv::Ptr<Vxlan::VxlanHwStatus> vtiStatus(IntfId vti) {
    if (!hwStatus->vxlanHwStatus(vti))
      hwStatus->vxlanHwStatusIs(Kiv::make<Vxlan::VxlanHwStatus>(vti));
    return hwStatus->vxlanHwStatus(vti);
  }
  void remoteIs(IntfId vti, IpAddr vtep, bool present = true) {
    if (present) {
      vtiStatus(vti)->remoteVtepIs(vtep, 1);
    } else {
      vtiStatus(vti)->remoteVtepDel(vtep);
    }
    w.deliver();
  }
  void herIs(IpAddr vtep, bool present = true, U32 vlans = 1) {
    if (present) {
      her->orvaVxlanHwHerVtepStatusIs(vtep, vlans);
    } else {
      her->orvaVxlanHwHerVtepStatusDel(vtep);
    }
    w.deliver();
  }

  /// The counter index of a VNI or VTEP; -1 without a status entry.
  long long index(Vni vni) const { return indexOf(vniStatus->vniCounterInfo(vni)); }
  long long index(IpAddr vtep) const { return indexOf(vtepStatus->vtepCounterInfo(vtep)); }
  static long long indexOf(Kiv::Ptr<Flex::CounterInfo> const& info) {
    return info ? static_cast<long long>(info->counterIndex()) : -1;
  }
  /// Counts traffic on the chip for the counter at `index` of a feature.
  void traffic(FlexCounters::FeatureId feature, long long index, U64 packets) {
    count(*agentTable(w, feature, allFaps), static_cast<U32>(index), packets, packets * 100);
  }
};

/// A VxlanSide with its own agent.
struct VxlanBench {
  TestSupport::TempRoot root;
  std::unique_ptr<Wiring> w;
  Kiv::Ptr<PoolAllocator> pools;
  Kiv::Ptr<Agent::AgentSm> agent;
  std::unique_ptr<VxlanSide> x;

  explicit VxlanBench(bool later, U32 poolSize = 8, size_t maxPools = 1000) {
    w = std::make_unique<Wiring>(later);
    pools = Kiv::make<PoolAllocator>(w->agentStatusDir, poolSize);
    pools->maxPools = maxPools;
    agent = w->startAgent(pools);
    x = std::make_unique<VxlanSide>(*w);
  }
  /// The agent restarts and may grant up to `maxPools` pools.
  void restartAgent(size_t maxPools) {
    pools->maxPools = maxPools;
    agent = nullptr;
    agent = w->startAgent(pools);
    w->deliver();
  }
};

}  // namespace VxlanTest
