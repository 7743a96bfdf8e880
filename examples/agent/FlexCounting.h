#pragma once
// Flex counters: the pool agent with the chip's pool allocator, the L3-interface counters of
// two routed ports, and the VXLAN counters of two VNIs and a remote VTEP.
//
// The chip counts each object's traffic into the counter index it was given; here the host
// plays that part, adding the chip's counts into the shared counter table every half second.
// Counters live in this process: after a restart they are handed out, and count, afresh.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Chip.h"
#include "Periodic.h"
#include "flex/OrvaFlexCounterAgentSm.h"
#include "flex/l3intf/L3IntfFlexCounterWrapperSm.h"
#include "flex/vxlan/VniFlexCounterControlSm.h"
#include "flex/vxlan/VtepFlexCounterSm.h"

namespace Demo {

class FlexCounting {
 public:
  /// The routed ports' counter tables, which the host mounts.
  static constexpr char routedPortCurrentPath[] = "interface/counter/ethernet/current";
  static constexpr char routedPortSnapshotPath[] = "interface/counter/ethernet/snapshot";

  FlexCounting(Kiv::Ptr<ChipLink> link, Kiv::Ptr<Statehub::EntityManager> tables);
  ~FlexCounting();

  /// One counted object: its published packets, and what the chip counted since the object
  /// got its counter.
  struct Object {
    std::string name;
    Reg reg;
    U32 instance;
    std::function<Kiv::Ptr<Orva::FlexCounter::CounterInfo>()> counterInfo;
    std::function<U64()> published;
    ::FlexCounters::FeatureId feature;
    // The counter this process programmed for the object, and the chip's count then.
    long long index = -1;
    U64 chipAtStart = 0;
    U64 chipSeen = 0;
    U64 bytesSeen = 0;
  };
  std::vector<Object> const& objects() const { return objects_; }

 private:
  void startPoolAgent();
  void startL3Counters();
  void startVxlanCounters();
  /// The chip's side: programs new counters and adds their counts into the tables.
  void countIntoTables();

  Kiv::Ptr<ChipLink> link_;
  Kiv::Ptr<Statehub::EntityManager> tables_;
  Kiv::Ptr<Orva::FlexCounterAgent::ConfigDir> agentConfig_;
  Kiv::Ptr<Orva::FlexCounterAgent::StatusDir> agentStatus_;
  Kiv::Ptr<Orva::FlexCounter::CounterTableDir> counterTables_;
  Kiv::Ptr<Orva::FlexCounterAgent::AgentSm> poolAgent_;
  struct L3;
  std::unique_ptr<L3> l3_;
  struct Vxlan;
  std::unique_ptr<Vxlan> vxlan_;
  std::vector<Object> objects_;
  std::unique_ptr<Periodic> timer_;
};

}  // namespace Demo
