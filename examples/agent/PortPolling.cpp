/*
 * Polls the port registers through the command ring and publishes port and queue counters. Counter
 * maps tie each published counter to the register fields that feed it. A processed poll hands its
 * values to the queue processor first, then to the port counters, and is then reported to the
 * supervisor, which may hold the agent there. Construction goes from data to machines: starting
 * counts and ports first, then the queue controller, the ring, and at last the polling machine
 * that uses them.
 */
#include "PortPolling.h"

namespace Demo {

namespace {

// Names one register field as a term that is added into a published counter. The register number
// must fit in eight bits.
AsicReadEntryFieldId term(Reg reg, U8 entry, U8 field) {
  return AsicReadEntryFieldId(AsicReadEntryId(static_cast<U8>(reg), entry), field, add);
}
// A width of 16 gives 0xFFFF. Widths of 64 and above need their own case, since shifting a 64-bit
// value by 64 is undefined.
U64 widthMask(U32 width) { return width >= 64 ? ~U64{0} : (U64{1} << width) - 1; }

/// The chip addresses a port's registers by port, and its queue registers by port and queue.
class PortReader : public IntfStatReader {
 public:
  PortReader(Lanx::IntfId intfId, Kiv::Ptr<AsicCounterMap> map,
             Kiv::Ptr<ControllerTypeStatus const> queueStatuses)
      : IntfStatReader(intfId, std::move(map)), queueStatuses_(std::move(queueStatuses)) {}

  // For a queue entry, entryId() is the queue, as portCounterMap adds one entry per queue. Port 2,
  // queue 3 gives 2 * 4 + 3 = 11, the instance layout of queueStats.
  U32 entryIdentifier(AsicReadEntryId entry) override {
    if (entry.id() == queueStats) return id() * queueCount + entry.entryId();
    return id();
  }
  /// Queue counters first: they are summed against the snapshot as it was before this poll.
  void publishResults(HwReaderArgs* args, Kiv::Seconds const& now,
                      IntfSnapshot const& snapshot) override {
    // A port may have no controller status; its queue counts are then skipped and its port counts
    // are still processed.
    if (queueStatuses_->controllerStatusHas(intfId()))
      queueStatuses_->controllerStatus(intfId()).processor()->doProcessResults(
          intfId(), hwReaderDir(), snapshot);
    processIntfResults(args, now, snapshot);
  }

 private:
  Kiv::Ptr<ControllerTypeStatus const> queueStatuses_;
};

/// Where the ports are and how they are polled.
class PortHelper : public HwReaderSmHelper {
 public:
  PortHelper(Kiv::Ptr<AsicCounterMap> map, Kiv::Ptr<ControllerTypeStatus const> queueStatuses)
      : HwReaderSmHelper(Kiv::Name("demoPorts")),
        map_(std::move(map)),
        queueStatuses_(std::move(queueStatuses)) {}
  U32 intfIdToPortId(Lanx::IntfId intfId) const override { return portOf(intfId); }
  S32 intfIdToCopId(Lanx::IntfId) const override { return module; }
  Kiv::Ptr<AsicCounterMap> intfIdToCounterMap(Lanx::IntfId) override { return map_; }
  Kiv::Ptr<IntfReader> intfIdToNewCounterDir(Lanx::IntfId intfId) override {
    return Kiv::make<PortReader>(intfId, map_, queueStatuses_);
  }
  // Undoes portIntf: "Ethernet1/3" gives "3", so port 2. A name with no slash goes whole to
  // std::stoul, which throws when it starts with a letter.
  static U32 portOf(Lanx::IntfId intfId) {
    std::string const name = intfId.name();
    return std::stoul(name.substr(name.rfind('/') + 1)) - 1;
  }

 private:
  Kiv::Ptr<AsicCounterMap> map_;
  Kiv::Ptr<ControllerTypeStatus const> queueStatuses_;
};

}  // namespace

/// The queue controller's hooks: every port has the same queues, all unicast.
class QueueHelper : public QueueControllerHelper {
 public:
  QueueHelper(Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& dirs,
              Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& rows,
              Kiv::Ptr<AsicEntryDir> registers)
      : QueueControllerHelper(dirs, rows), registers_(std::move(registers)) {}
  Kiv::Ptr<AsicEntryDir> intfIdToRegTableList(Lanx::IntfId) override { return registers_; }
  Kiv::Ptr<CounterProcessor> intfIdToCounterProcessor(Lanx::IntfId) override { return processor; }
  U8 intfIdToNumUnicastQueues(Lanx::IntfId) const override { return queueCount; }
  U8 intfIdToNumMulticastQueues(Lanx::IntfId) const override { return 0; }
  // Set after construction, because the processor and this helper each need the other.
  // intfIdToCounterProcessor returns whatever it holds, so it has to be set before the queue
  // controller is made.
  Kiv::Ptr<CounterProcessor> processor;

 private:
  Kiv::Ptr<AsicEntryDir> registers_;
};

namespace {

/// The host's polling machine: the command ring needs no start-up of its own, and every
/// processed poll is reported to the supervisor.
class HostPollingSm : public CounterInterfaceSm {
 public:
  template <class... Args>
  HostPollingSm(Kiv::Ptr<ChipLink> link, Args&&... args)
      : CounterInterfaceSm(std::forward<Args>(args)...), link_(std::move(link)) {}
  void doHwReaderHelperInit() override {}
  // The base class runs first, so the poll's results are in place when the supervisor hears of it.
  // pollDone blocks until the supervisor answers; a call that processed nothing is not reported.
  bool doProcessResults() override {
    bool const processed = CounterInterfaceSm::doProcessResults();
    if (processed) link_->pollDone();
    return processed;
  }

 private:
  Kiv::Ptr<ChipLink> link_;
};

Kiv::Ptr<QueueCounterMap> queueCounterMap() {
  auto map = queueCounterMapFactory();
  for (U8 q = 0; q < queueCount; ++q) {
    auto queue = map->queuesIs(q);
    queue->queueStatMapIs(pkts)->counterRegIs(0, term(queueStats, q, 0));
    queue->queueStatMapIs(bytes)->counterRegIs(0, term(queueStats, q, 1));
  }
  return map;
}

}  // namespace

// One list drives the counter map, the starting counts and the agent's port report, so all three
// take a counter from the same field. octets appears twice because its field 0 is received and its
// field 1 sent.
std::vector<Recipe> const portRecipes = {
    {"inUcastPkts", inUcastPkts, rxPkts, 0},
    {"inOctets", inOctets, octets, 0},
    {"outUcastPkts", outUcastPkts, txPkts, 0},
    {"outOctets", outOctets, octets, 1},
};

// The table entries are given bare pointers to the descriptions, so the caller must keep these as
// long as the map is in use. The vector must arrive empty, since it is indexed by register number.
Kiv::Ptr<AsicCounterMap> portCounterMap(
    std::vector<std::unique_ptr<AsicUtils::BcmAsicBase>>& descriptions) {
  auto const registers = chipRegisters();
  auto map = asicCounterMapFactory(0, 0);
  auto table = map->intfCounterRegsIs(0);
  auto const addEntry = [&](Reg reg, U8 entryId) {
    auto entry = asicReadEntryFactory(AsicReadEntryId(static_cast<U8>(reg), entryId), 1);
    for (U8 f = 0; f < registers[reg].fields.size(); ++f)
      entry->counterFieldIs(AsicFieldInfo(f, widthMask(registers[reg].fields[f].width)));
    entry->descriptorIs(descriptions[reg].get());
    table->entryIs(entry);
  };
  // Pushed in the enum's order, 0 to 3, so that descriptions[reg] finds its own register; all four
  // are there before addEntry uses them.
  for (Reg reg : {rxPkts, octets, txPkts, queueStats})
    descriptions.push_back(Sim::simDescription(registers[reg]));
  for (Reg reg : {rxPkts, octets, txPkts}) addEntry(reg, 0);
  for (U8 q = 0; q < queueCount; ++q) addEntry(queueStats, q);
  for (Recipe const& r : portRecipes)
    map->intfCounterMapIs(r.stat)->counterRegIs(0, term(r.reg, 0, r.field));
  return map;
}

// Numbers the map's fields from 0 in iteration order, which has to be the order of the values in a
// snapshot row. The key has no entry number, so the queue entries share keys and the last one
// visited stays; the port recipes are not affected, as their registers have one entry each.
std::map<std::pair<U8, U8>, CounterIndex> snapshotSlots(AsicCounterMap const& map) {
  std::map<std::pair<U8, U8>, CounterIndex> slots;
  U32 next = 0;
  for (auto it = map.intfCounterRegs()->entryIter(); !it.atEnd(); ++it)
    for (auto f = it.value()->counterFieldIter(); !f.atEnd(); ++f)
      slots[{it.key().id(), f.key()}] = CounterIndex(next++);
  return slots;
}

PortPolling::PortPolling(Kiv::Ptr<ChipLink> link, Agent::StartupMode mode)
    : counterMap_(portCounterMap(descriptions_)),
      snapshots_(Kiv::make<IntfRegSnapshots>(
          Quarn::FileSpec{"counters/intfRegSnapshots", Quarn::Access::write,
                          IntfRegSnapshots::rowsFor(portCount)})),
      intfConfigs_(Kiv::make<Interface::AllEthPhyIntfConfigDir>(Kiv::Name("intfConfig"))),
      intfStatuses_(Kiv::make<Interface::AllEthPhyIntfStatusDir>(Kiv::Name("intfStatus"))),
      intfCounters_(Kiv::make<Interface::AllEthIntfCounterPtrDir>(Kiv::Name("intfCounter"))),
      queueCounters_(Kiv::make<Interface::AllIntfQueueCounterPtrDir>(Kiv::Name("queueCounter"))),
      queueRows_(Kiv::make<Interface::QueueCounter::AllIntfQueueCounters>(
          Quarn::FileSpec{Interface::QueueCounter::AllIntfQueueCounters::defaultPath})),
      queueStatuses_(controllerTypeStatusFactory(Kiv::Name("queue"))) {
  config_->periodPollIs(0.5);
  modules_->fapIs(module);
  // Read before the polling machine exists, as its polls would move the snapshot rows on from the
  // values found at the start.
  recordStartingCounts();
  for (U32 port = 0; port < portCount; ++port) addPort(port);

  // The queue controller publishes a controller status for each port it counts; the port
  // readers hand their fresh values to its processor.
  queueHelper_ = Kiv::make<QueueHelper>(queueCounters_, queueRows_, counterMap_->intfCounterRegs());
  auto processor = queueProcessorFactory(1, queueCounterMap(), queueCounters_, queueRows_);
  processor->helperIs(queueHelper_);
  queueHelper_->processor = processor;
  auto errdisable = Kiv::make<Errdisable::CauseStatus>(Kiv::Name("errdisable"));
  queueController_ = QueueControllerSm::QueueControllerSmIs(
      intfStatuses_, errdisable, queueCounters_, queueRows_, queueHelper_, queueStatuses_);

  auto ringConfig = Kiv::make<Tessel::CmdRingConfig>("cmdRingConfig");
  auto ringStatus = Kiv::make<Tessel::CmdRingStatus>("cmdRingStatus");
  auto ring = Tessel::cmdRingSmFactory(
      ringConfig, ringStatus, Kiv::make<Tessel::TesselCmdRing>(Kiv::make<RemoteChip>(link), 4096));
  backEnd_ = tesselHwReaderHelperFactory("cmdRing", ring, ringConfig, ringStatus);
  backEnd_->cmdRingStatusSmIs(cmdRingStatusSmFactory(ringConfig, ringStatus));
  // Registered under module, the same number that PortHelper returns for every port.
  backEnd_->copIdToHverIs(module, schanHeaderVersion);

  sm_ = Kiv::make<HostPollingSm>(
      link, config_, status_, modules_, backEnd_,
      Kiv::make<PortHelper>(counterMap_, queueStatuses_), snapshots_, intfConfigs_, intfStatuses_,
      intfCounters_, Kiv::make<Interface::GlobalIntfConfig>(Kiv::Name("global")), errdisable, mode,
      Kiv::make<Agent::StartupModeConfig>(Kiv::Name("startup")));
  sm_->hasNotificationActiveIs(true);
  sm_->handleInitialized();
}

PortPolling::~PortPolling() {
  sm_->kivDoZombieReactors(true);
  // The processor and its helper hold each other.
  queueHelper_->processor = nullptr;
}

// The status goes in last, once the port's config and counter directories are there to be found.
void PortPolling::addPort(U32 port) {
  Lanx::IntfId const intf = portIntf(port);
  intfConfigs_->intfConfigIs(Kiv::make<Interface::EthPhyIntfConfig>(intf));
  auto counters = Kiv::make<Interface::EthIntfCounterDir>(Kiv::Name(intf.name()));
  counters->intfCounterIs(Kiv::Name("current"));
  intfCounters_->intfCounterDirIs(intf, counters);
  queueCounters_->intfQueueCounterDirIs(
      intf, Kiv::make<Interface::IntfQueueCounterDir>(Kiv::Name(intf.name())));
  auto status = Kiv::make<Interface::EthPhyIntfStatus>(intf);
  status->activeIs(true);
  intfStatuses_->intfStatusIs(status);
}

void PortPolling::recordStartingCounts() {
  auto const slots = snapshotSlots(*counterMap_);
  for (U32 port = 0; port < portCount; ++port) {
    IntfSnapshot const row =
        snapshots_->intfSnapshot(IntfKey(CopIndex(module), IntfIndex(port), IntfKey::runningKind));
    // slots.at throws if a recipe names a field that the map does not have.
    for (Recipe const& r : portRecipes)
      startingCounts_[{port, r.stat}] = row[slots.at({static_cast<U8>(r.reg), r.field})];
  }
}

// The port must have been set up by addPort, which creates the "current" entry read here. Counters
// other than the four in portRecipes give 0.
U64 PortPolling::current(U32 port, IntfCounter stat) const {
  auto const& s = intfCounters_->intfCounterDir(portIntf(port))
                      ->intfCounter(Kiv::Name("current"))
                      ->statistics();
  switch (stat) {
    case inUcastPkts:
      return s.inUcastPkts;
    case inOctets:
      return s.inOctets;
    case outUcastPkts:
      return s.outUcastPkts;
    case outOctets:
      return s.outOctets.value();
    default:
      return 0;
  }
}

}  // namespace Demo
