#pragma once
// The two drop monitors. The host reads the chip's internal drop counters every second and
// feeds their counts to the internal-drop monitor, which keeps a row per counter in a shared
// table. The flow-trend monitor watches the ports' sent-minus-received packets, fed every two
// seconds, the period its windows assume.
#include <memory>

#include "Chip.h"
#include "Periodic.h"
#include "PortPolling.h"
#include "drop/FlowTrendMonitorSm.h"
#include "drop/InternalDropSm.h"
#include "platform/kivquarn/Mount.h"

namespace Demo {

/// The drop counters of the example chip, by counter id.
constexpr char const* dropCounterNames[dropCounterCount] = {"ParityDrops", "TtlExpired",
                                                            "IngressCongestion"};
/// The flow the flow-trend monitor watches.
constexpr U32 portFlowId = dropCounterCount;

/// Where the monitors' tables are, for the agent and for readers.
Kiv::Name internalDropStatusName();
Kiv::Name flowTrendStatusName();

class DropMonitors {
 public:
  DropMonitors(Kiv::Ptr<ChipLink> link, Kiv::Ptr<KivQuarn::Mount> const& mount,
               PortPolling const& ports);
  ~DropMonitors();

 private:
  void feedInternalDrops();
  void feedPortFlow();

  Kiv::Ptr<ChipLink> link_;
  PortPolling const& ports_;
  Kiv::Ptr<Orva::Counters::InternalDrop::Status> dropStatus_;
  Kiv::Ptr<Orva::Counters::InternalDrop::InternalDropSm> internalDrop_;
  Kiv::Ptr<Orva::Counters::FlowTrendMonitor::Status> flowStatus_;
  Kiv::Ptr<Orva::Counters::FlowTrendMonitor::FlowTrendMonitorSm> flowTrend_;
  std::unique_ptr<Periodic> dropTimer_;
  std::unique_ptr<Periodic> flowTimer_;
};

}  // namespace Demo
