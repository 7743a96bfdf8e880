#pragma once
// Port and queue polling: the register tables and statistic recipes of the chip, the S-channel
// command ring in front of it, the host's polling state machine, and the queue controller whose
// processor the port readers feed.
#include <map>
#include <vector>

#include "Chip.h"
#include "intf/OrvaCounterInterfaceSm.h"
#include "intf/QueueController.h"
#include "schan/TesselHwReader.h"

namespace Demo {

using namespace Orva::Counters;

/// A published statistic and the chip field that counts it.
struct Recipe {
  char const* name;
  IntfCounter stat;
  Reg reg;
  U8 field;
};
extern std::vector<Recipe> const portRecipes;

/// The register table every port is polled with, as the loaders would build it.
Kiv::Ptr<AsicCounterMap> portCounterMap(
    std::vector<std::unique_ptr<AsicUtils::BcmAsicBase>>& descriptions);
/// The snapshot slot of each (register, field) of a port: slots are handed out in the walk
/// order of the register table, the same from run to run.
std::map<std::pair<U8, U8>, CounterIndex> snapshotSlots(AsicCounterMap const& map);

class QueueHelper;

class PortPolling {
 public:
  /// Starts polling every port; `mode` says whether the stored register snapshots are ours.
  PortPolling(Kiv::Ptr<ChipLink> link, Agent::StartupMode mode);
  ~PortPolling();

  /// The "current" statistics of a port, since this process started.
  U64 current(U32 port, IntfCounter stat) const;
  /// What the stored register snapshot held for the recipe when this process started.
  U64 startingCount(U32 port, Recipe const& recipe) const {
    return startingCounts_.at({port, recipe.stat});
  }
  U64 polls() const { return status_->fetchCount(); }

 private:
  void addPort(U32 port);
  void recordStartingCounts();

  std::vector<std::unique_ptr<AsicUtils::BcmAsicBase>> descriptions_;
  Kiv::Ptr<AsicCounterMap> counterMap_;
  Kiv::Ptr<Config> config_ = Kiv::make<Config>();
  Kiv::Ptr<Status> status_ = Kiv::make<Status>();
  Kiv::Ptr<FapInfoDir> modules_ = Kiv::make<FapInfoDir>();
  Kiv::Ptr<IntfRegSnapshots> snapshots_;
  Kiv::Ptr<Interface::AllEthPhyIntfConfigDir> intfConfigs_;
  Kiv::Ptr<Interface::AllEthPhyIntfStatusDir> intfStatuses_;
  Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> intfCounters_;
  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> queueCounters_;
  Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> queueRows_;
  Kiv::Ptr<ControllerTypeStatus> queueStatuses_;
  Kiv::Ptr<QueueHelper> queueHelper_;
  Kiv::Ptr<QueueControllerSm> queueController_;
  Kiv::Ptr<TesselHwReaderHelper> backEnd_;
  Kiv::Ptr<CounterInterfaceSm> sm_;
  std::map<std::pair<U32, IntfCounter>, U64> startingCounts_;
};

}  // namespace Demo
