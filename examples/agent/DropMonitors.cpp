/*
 * Feeds two library drop monitors from timers on the agent's loop. One catalogue names the
 * counters and windows for both, and each monitor gets its own config plus a status that is
 * mounted before the monitor is made on it. From then on, one tick a second reads the chip's drop
 * counters over the link, while a second timer sums the port counts that polling has already
 * published, with no chip access.
 */
#include "DropMonitors.h"

namespace Demo {

using namespace Orva::Counters;

namespace {

/// The catalogue of the example chip: its drop counters, the port flow, and five-minute,
/// ten-minute and one-hour windows.
class ChipCatalogue : public DropCounterConfig {
 public:
  // Filled in the constructor, so the catalogue is complete before either config takes it.
  ChipCatalogue() { handleInitialized(); }
  Kiv::String8 getChipName(ChipType, U32 chipId) const override {
    return "Module" + std::to_string(chipId);
  }
  void handleInitialized() override {
    constexpr DropType types[] = {Adverse, PacketProcessor, Congestion};
    for (U32 id = 0; id < dropCounterCount; ++id) add(id, dropCounterNames[id], types[id]);
    // portFlowId equals dropCounterCount, here 3, the first id after the drop counters' 0 to 2, so
    // the flow cannot overwrite one of them in the shared catalogue.
    add(portFlowId, "PortFlow", PacketProcessor);
    U32 window = 0;
    for (U32 seconds :
         {TimeConstants::fiveMinutes, TimeConstants::tenMinutes, TimeConstants::oneHour})
      queueInfoIs(window++, seconds);
    initializedIs(true);
  }

 private:
  void add(U32 id, char const* name, DropType type) {
    counterInfoIs(id, DropCounterInfo(id, name, type, 500));
    counterNameToIdIs(name, id);
    counterIdToNameIs(id, name);
  }
};

}  // namespace

Kiv::Name internalDropStatusName() {
  return Kiv::Name(std::string(InternalDrop::Constants::internalDropPrefix) + "fap");
}
Kiv::Name flowTrendStatusName() { return Kiv::Name(FlowTrendMonitor::Constants::quarnPrefix); }

// ports is kept by reference, so the PortPolling object must outlive this one.
DropMonitors::DropMonitors(Kiv::Ptr<ChipLink> link, Kiv::Ptr<KivQuarn::Mount> const& mount,
                           PortPolling const& ports)
    : link_(std::move(link)), ports_(ports) {
  auto const catalogue = Kiv::make<ChipCatalogue>();

  auto dropConfig = InternalDrop::configFactory(Kiv::Name("internalDropConfig"));
  dropConfig->infoIs(catalogue);
  // Three hundred samples per five minutes: a tick every second.
  dropConfig->queueInternalSampleCountIs(TimeConstants::fiveMinutes);
  dropStatus_ = InternalDrop::statusFactory(internalDropStatusName());
  dropStatus_->mountIs(*mount, KivQuarn::MountInfo());
  internalDrop_ = InternalDrop::InternalDropSm::InternalDropSmIs(
      dropConfig, InternalDrop::sharedConfigFactory(Kiv::Name("internalDropShared")),
      InternalDrop::cliConfigFactory(Kiv::Name("internalDropCli")), dropStatus_);

  auto flowConfig = FlowTrendMonitor::configFactory(Kiv::Name("flowTrendConfig"));
  flowConfig->infoIs(catalogue);
  flowStatus_ = FlowTrendMonitor::statusFactory(flowTrendStatusName());
  flowStatus_->mountIs(*mount, KivQuarn::MountInfo());
  flowTrend_ = FlowTrendMonitor::FlowTrendMonitorSm::FlowTrendMonitorSmIs(
      flowConfig, FlowTrendMonitor::sharedConfigFactory(Kiv::Name("flowTrendShared")), flowStatus_);

  dropTimer_ = std::make_unique<Periodic>(1.0, [this] { feedInternalDrops(); });
  flowTimer_ = std::make_unique<Periodic>(FlowTrendMonitor::FlowTrendMonitorSm::pollingInterval,
                                          [this] { feedPortFlow(); });
}

// After this body the members go in reverse order of declaration, timers first, so no tick can
// reach a monitor that is already released.
DropMonitors::~DropMonitors() {
  internalDrop_->kivDoZombieReactors(true);
  flowTrend_->kivDoZombieReactors(true);
}

void DropMonitors::feedInternalDrops() {
  for (U32 id = 0; id < dropCounterCount; ++id)
    internalDrop_->updateCounterWithName(dropCounterNames[id], module,
                                         link_->hardware(internalDrops, id, 0));
}

// The sums start from zero on each tick, so the monitor gets running totals and not the change
// since the last tick.
void DropMonitors::feedPortFlow() {
  U64 in = 0;
  U64 out = 0;
  for (U32 port = 0; port < portCount; ++port) {
    in += ports_.current(port, inUcastPkts);
    out += ports_.current(port, outUcastPkts);
  }
  flowTrend_->updateQueueWithId(portFlowId, module, fap, FlowTrendMonitor::FlowTrendEntry(in, out));
}

}  // namespace Demo
