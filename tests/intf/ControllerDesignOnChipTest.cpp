// Both designs of queue counters on the simulated chip, with the real polling engine and the
// command ring in front of the chip: for the same traffic, the reader design's entity, the
// controller design's entity and its shared row (read by another process) all equal the chip's
// true per-queue totals, with entries read every one to three trains, readers that fail now and
// then, restarts of both agents and a hitless reload of the reader design; and in the controller
// design a module that leaves and comes back with reset counters
// resumes counting without a jump.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "intf/OrvaCounterInterfaceQueueSm.h"
#include "intf/QueueController.h"
#include "platform/interface/EthPhyIntfConfig.h"
#include "polling/CopInfoSm.h"
#include "polling/IntfReaderManagerSm.h"
#include "schan/TesselHwReader.h"
#include "sim/SimChip.h"
#include "support/TempRoot.h"

namespace {

using namespace Orva::Counters;
using QueueRow = Interface::QueueCounter::IntfQueueCounter;

constexpr U32 portCount = 3;
constexpr U8 numUnicast = 3;
constexpr U8 numMulticast = 1;
constexpr U8 queueCount = numUnicast + numMulticast;

/// Register 0 holds the queues, instance port * queueCount + queue: bytes (40 bits), packets
/// (14 bits), dropped packets (10 bits), dropped bytes (20 bits). Register 1 holds the
/// interface's input drops, instance port: packets (12 bits), bytes (20 bits). Every narrow
/// field wraps many times over a run.
constexpr U8 queueReg = 0;
constexpr U8 dropsReg = 1;
std::vector<Sim::SimRegister> chipRegisters() {
  return {
      {"queueStats",
       true,
       0x36,
       0xA000,
       4,
       portCount * queueCount,
       4,
       {{0, 40}, {40, 14}, {64, 10}, {74, 20}}},
      {"intfDrops", false, 0x23, 0x3000, 4, portCount, 1, {{0, 12}, {12, 20}}},
  };
}
/// The recipe of each queue statistic: its field of the queue register.
constexpr std::array<std::pair<QueueStat, U8>, 4> queueFields = {
    {{bytes, 0}, {pkts, 1}, {pktsDropped, 2}, {bytesDropped, 3}}};

U64 maskOf(U32 width) { return width >= 64 ? ~U64{0} : (U64{1} << width) - 1; }
AsicReadEntryFieldId term(U8 reg, U8 entry, U8 field) {
  return AsicReadEntryFieldId(AsicReadEntryId(reg, entry), field, add);
}
U32 portOf(Lanx::IntfId intfId) {
  std::string const name = intfId.name();
  return static_cast<U32>(std::stoul(name.substr(name.rfind('/') + 1))) - 1;
}
U32 moduleOf(Lanx::IntfId intfId) {
  std::string const name = intfId.name();
  return static_cast<U32>(std::stoul(name.substr(8, name.find('/') - 8)));
}
U8 hverOf(U32 copId) { return static_cast<U8>(copId + 1); }

/// The chip, its register descriptions, and the register table the loaders build from them:
/// an entry per queue and one for the interface drops. With `mixedIntervals` queue q is read
/// every 1 + q % 3 trains and the drops every third train; otherwise every entry every train.
struct Chip {
  explicit Chip(std::vector<U32> const& modules, bool mixedIntervals = false)
      : sim(Kiv::make<Sim::SimChip>(chipRegisters())),
        registers(asicEntryDirFactory(1)),
        modules(modules),
        mixedIntervals(mixedIntervals) {
    auto const regs = chipRegisters();
    for (auto const& reg : regs) descriptions.push_back(Sim::simDescription(reg));
    auto const addEntry = [&](U8 reg, U8 entryId) {
      auto entry = asicReadEntryFactory(AsicReadEntryId(reg, entryId), interval(reg, entryId));
      for (U8 f = 0; f < regs[reg].fields.size(); ++f)
        entry->counterFieldIs(AsicFieldInfo(f, maskOf(regs[reg].fields[f].width)));
      entry->descriptorIs(descriptions[reg].get());
      registers->entryIs(entry);
    };
    for (U8 q = 0; q < queueCount; ++q) addEntry(queueReg, q);
    addEntry(dropsReg, 0);
    for (U32 copId : modules) sim->moduleIs(copId, hverOf(copId));
  }

  U16 interval(U8 reg, U8 entryId) const {
    if (!mixedIntervals) return 1;
    return reg == queueReg ? static_cast<U16>(1 + entryId % 3) : 3;
  }

  /// Random traffic on every queue of every port of `copIds`. Steps are at least 0.4 s apart
  /// and polls 1 s: between two processings of an entry read every n trains lie at most
  /// 2.5 n + 1 steps, and one step more when a failing reader skipped a processing; a step
  /// counts at most 1 / (n + 1) of what three steps may add to the entry's narrowest field, so
  /// none wraps twice unseen.
  void traffic(std::mt19937_64& random, std::vector<U32> const& copIds) {
    auto const upTo = [&](U64 most) { return random() % (most + 1); };
    for (U32 copId : copIds)
      for (U32 port = 0; port < portCount; ++port) {
        for (U8 q = 0; q < queueCount; ++q) {
          U32 const instance = port * queueCount + q;
          U64 const share = interval(queueReg, q) + 1u;
          U64 const sent = upTo(3000 / share);
          sim->count(copId, queueReg, instance, 0, sent * (64 + upTo(1400)));
          sim->count(copId, queueReg, instance, 1, sent);
          U64 const dropped = upTo(300 / share);
          sim->count(copId, queueReg, instance, 2, dropped);
          sim->count(copId, queueReg, instance, 3, dropped * (64 + upTo(900)));
        }
        U64 const dropped = upTo(1000 / (interval(dropsReg, 0) + 1u));
        sim->count(copId, dropsReg, port, 0, dropped);
        sim->count(copId, dropsReg, port, 1, dropped * (64 + upTo(200)));
      }
  }

  /// The chip's true totals of one interface, in the shape of a shared row.
  QueueRow totals(Lanx::IntfId intfId) const {
    U32 const copId = moduleOf(intfId);
    U32 const port = portOf(intfId);
    QueueRow row{};
    row.intfIdIs(intfId);
    row.inDroppedPkts = sim->total(copId, dropsReg, port, 0);
    row.inDroppedBytes = sim->total(copId, dropsReg, port, 1);
    row.queueStat.resize(queueCount);
    for (U8 q = 0; q < queueCount; ++q) {
      U32 const instance = port * queueCount + q;
      auto& entry = row.queueStat[q];
      entry.bytes = sim->total(copId, queueReg, instance, 0);
      entry.pkts = sim->total(copId, queueReg, instance, 1);
      entry.pktsDropped = sim->total(copId, queueReg, instance, 2);
      entry.bytesDropped = sim->total(copId, queueReg, instance, 3);
    }
    return row;
  }

  std::vector<Lanx::IntfId> intfs() const {
    std::vector<Lanx::IntfId> all;
    for (U32 copId : modules)
      for (U32 port = 0; port < portCount; ++port)
        all.push_back(Lanx::IntfId::ethernet(copId, port + 1));
    return all;
  }

  Kiv::Ptr<Sim::SimChip> sim;
  std::vector<std::unique_ptr<AsicUtils::BcmAsicBase>> descriptions;
  Kiv::Ptr<AsicEntryDir> registers;
  std::vector<U32> modules;
  bool mixedIntervals;
};

/// The command ring in front of the chip and its back end; each design has its own.
struct CmdRing {
  explicit CmdRing(Chip const& chip)
      : config(Kiv::make<Tessel::CmdRingConfig>("cmdRingConfig")),
        status(Kiv::make<Tessel::CmdRingStatus>("cmdRingStatus")),
        backEnd(tesselHwReaderHelperFactory(
            "tessel",
            Tessel::cmdRingSmFactory(config, status,
                                     Kiv::make<Tessel::TesselCmdRing>(chip.sim, 1000)),
            config, status)) {
    backEnd->cmdRingStatusSmIs(cmdRingStatusSmFactory(config, status));
    for (U32 copId : chip.modules) backEnd->copIdToHverIs(copId, hverOf(copId));
  }
  Kiv::Ptr<Tessel::CmdRingConfig> config;
  Kiv::Ptr<Tessel::CmdRingStatus> status;
  Kiv::Ptr<TesselHwReaderHelper> backEnd;
};

/// Interfaces whose processing fails for now, as a host's reader or processor may.
std::set<Lanx::IntfId> failing;

/// The chip addresses a queue's registers by port and queue, the drops by port.
template <class Reader>
class SimPortReader : public Reader {
 public:
  using Reader::Reader;
  U32 entryIdentifier(AsicReadEntryId entry) override {
    return entry.id() == queueReg ? this->id() * queueCount + entry.entryId() : this->id();
  }
  void processResults(HwReaderArgs* args, Kiv::Seconds const& now) override {
    if (failing.count(this->intfId())) throw std::runtime_error("the host's reader failed");
    Reader::processResults(args, now);
  }
};

/// What every host of either design keeps: the interfaces' statuses, configurations and
/// counter entries, the module table, the poll period.
struct Host {
  explicit Host(Chip const& chip) {
    Kiv::activityManager()->manualClockIs(1000.0);
    config->periodPollIs(1.0);
    for (U32 copId : chip.modules) modules->fapIs(copId);
    for (Lanx::IntfId intf : chip.intfs()) {
      intfConfigs->intfConfigIs(Kiv::make<Interface::EthPhyIntfConfig>(intf));
      auto counters = Kiv::make<Interface::EthIntfCounterDir>(Kiv::Name(intf.name()));
      counters->intfCounterIs(Kiv::Name("current"));
      intfCounters->intfCounterDirIs(intf, counters);
      auto status = Kiv::make<Interface::EthPhyIntfStatus>(intf);
      status->activeIs(true);
      intfStatuses->intfStatusIs(status);
    }
  }
  static Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> queueDirsOf(Chip const& chip) {
    auto dirs = Kiv::make<Interface::AllIntfQueueCounterPtrDir>(Kiv::Name("queueCounter"));
    for (Lanx::IntfId intf : chip.intfs())
      dirs->intfQueueCounterDirIs(
          intf, Kiv::make<Interface::IntfQueueCounterDir>(Kiv::Name(intf.name())));
    return dirs;
  }

  Kiv::Ptr<Config> config = Kiv::make<Config>();
  Kiv::Ptr<FapInfoDir> modules = Kiv::make<FapInfoDir>();
  Kiv::Ptr<Interface::AllEthPhyIntfConfigDir> intfConfigs =
      Kiv::make<Interface::AllEthPhyIntfConfigDir>(Kiv::Name("intfConfig"));
  Kiv::Ptr<Interface::AllEthPhyIntfStatusDir> intfStatuses =
      Kiv::make<Interface::AllEthPhyIntfStatusDir>(Kiv::Name("intfStatus"));
  Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> intfCounters =
      Kiv::make<Interface::AllEthIntfCounterPtrDir>(Kiv::Name("intfCounter"));
  Kiv::Ptr<Errdisable::CauseStatus> errdisable =
      Kiv::make<Errdisable::CauseStatus>(Kiv::Name("errdisable"));
};

// ---- the reader design

class ReaderDesignHelper : public HwReaderQueueSmHelper {
 public:
  explicit ReaderDesignHelper(Chip const& chip)
      : HwReaderQueueSmHelper(Kiv::Name("readerDesign")),
        map_(Kiv::make<AsicQueueCounterMap>(1, 0, numUnicast, numMulticast)) {
    for (auto it = chip.registers->entryIter(); !it.atEnd(); ++it)
      map_->intfCounterRegsIs(0)->entryIs(it.value());
    map_->intfQueueCounterMapIs(inDroppedPkts)->counterRegIs(0, term(dropsReg, 0, 0));
    map_->intfQueueCounterMapIs(inDroppedBytes)->counterRegIs(0, term(dropsReg, 0, 1));
    for (U8 q = 0; q < queueCount; ++q) {
      auto queue = map_->queuesIs(q);
      for (auto [stat, field] : queueFields)
        queue->queueStatMapIs(stat)->counterRegIs(0, term(queueReg, q, field));
    }
  }
  U32 intfIdToPortId(Lanx::IntfId intfId) const override { return portOf(intfId); }
  S32 intfIdToCopId(Lanx::IntfId intfId) const override {
    return static_cast<S32>(moduleOf(intfId));
  }
  Kiv::Ptr<AsicCounterMap> intfIdToCounterMap(Lanx::IntfId) override { return map_; }
  Kiv::Ptr<IntfReader> intfIdToNewCounterDir(Lanx::IntfId intfId) override {
    return Kiv::make<SimPortReader<IntfQueueStatReader>>(intfId, map_);
  }
  U8 intfIdToNumUnicastQueues(Lanx::IntfId) const override { return numUnicast; }
  U8 intfIdToNumMulticastQueues(Lanx::IntfId) const override { return numMulticast; }

 private:
  Kiv::Ptr<AsicQueueCounterMap> map_;
};

class ReaderDesignSm : public CounterInterfaceQueueSm {
 public:
  using CounterInterfaceQueueSm::CounterInterfaceQueueSm;
  void doHwReaderHelperInit() override {}
};

struct ReaderDesign {
  ReaderDesign(Chip const& chip, Host& host, TestSupport::TempRoot& root)
      : ring(chip), queueDirs(Host::queueDirsOf(chip)) {
    start(chip, host, root, Agent::coldStart);
  }
  ~ReaderDesign() { stop(); }

  /// The agent starts over the snapshot file, the counters and the queue counters it finds.
  void start(Chip const& chip, Host& host, TestSupport::TempRoot& root, Agent::StartupMode mode) {
    auto snapshots = Kiv::make<IntfRegSnapshots>(
        Quarn::FileSpec{root.pathOf("readerSnapshots"), Quarn::Access::write});
    sm = Kiv::make<ReaderDesignSm>(
        host.config, Kiv::make<Status>(), host.modules, ring.backEnd,
        Kiv::make<ReaderDesignHelper>(chip), snapshots, host.intfConfigs, host.intfStatuses,
        host.intfCounters, Kiv::make<Interface::GlobalIntfConfig>(Kiv::Name("global")),
        host.errdisable, mode, Kiv::make<Agent::StartupModeConfig>(Kiv::Name("startup")),
        queueDirs);
    sm->hasNotificationActiveIs(true);
    sm->handleInitialized();
  }
  /// The agent ends; what it published stays.
  void stop() {
    if (sm) sm->kivDoZombieReactors(true);
    sm = nullptr;
  }

  CmdRing ring;
  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> queueDirs;
  Kiv::Ptr<ReaderDesignSm> sm;
};

// ---- the controller design

/// The controller design's interface reader: it polls the register table of the controller
/// status published for its interface and hands each poll to that status's processor.
class ControllerReader : public SimPortReader<IntfStatReader> {
 public:
  ControllerReader(Lanx::IntfId intfId, Kiv::Ptr<ControllerTypeStatus const> statuses)
      : SimPortReader(intfId, asicCounterMapFactory(2, 0)), statuses_(std::move(statuses)) {}
  void populateMyReaders(Kiv::Ptr<HwReaderHelper> const& helper, U32 copId) override {
    populateReaders(status().regTableList(), helper, copId);
  }
  void publishResults(HwReaderArgs*, Kiv::Seconds const&, IntfSnapshot const& snapshot) override {
    status().processor()->doProcessResults(intfId(), hwReaderDir(), snapshot);
  }

 private:
  ControllerStatus status() const {
    KIV_ASSERT(statuses_->controllerStatusHas(intfId()));
    return statuses_->controllerStatus(intfId());
  }
  Kiv::Ptr<ControllerTypeStatus const> statuses_;
};

class ControllerSmHelper : public HwReaderSmHelper {
 public:
  explicit ControllerSmHelper(Kiv::Ptr<ControllerTypeStatus const> statuses)
      : HwReaderSmHelper(Kiv::Name("controllerDesign")), statuses_(std::move(statuses)) {}
  U32 intfIdToPortId(Lanx::IntfId intfId) const override { return portOf(intfId); }
  S32 intfIdToCopId(Lanx::IntfId intfId) const override {
    return static_cast<S32>(moduleOf(intfId));
  }
  Kiv::Ptr<IntfReader> intfIdToNewCounterDir(Lanx::IntfId intfId) override {
    return Kiv::make<ControllerReader>(intfId, statuses_);
  }

 private:
  Kiv::Ptr<ControllerTypeStatus const> statuses_;
};

class QueueHelper : public QueueControllerHelper {
 public:
  using QueueControllerHelper::QueueControllerHelper;
  Kiv::Ptr<AsicEntryDir> intfIdToRegTableList(Lanx::IntfId) override { return registers; }
  Kiv::Ptr<CounterProcessor> intfIdToCounterProcessor(Lanx::IntfId) override { return processor; }
  U8 intfIdToNumUnicastQueues(Lanx::IntfId) const override { return numUnicast; }
  U8 intfIdToNumMulticastQueues(Lanx::IntfId) const override { return numMulticast; }
  Kiv::Ptr<AsicEntryDir> registers;
  Kiv::Ptr<CounterProcessor> processor;
};

/// Module m hosts the ports of the chip.
class SimCopToIntf : public CopToIntfHelper {
 public:
  IntfList copToIntfs(U32 copId) const override {
    IntfList list;
    for (U32 port = 0; port < portCount; ++port)
      list.newIntf(Lanx::IntfId::ethernet(copId, port + 1));
    return list;
  }
};

/// The polling machine of the controller design: the reader manager fills its directory.
class ControllerPollingSm : public HwReaderSm {
 public:
  using HwReaderSm::HwReaderSm;
  void doPreInit() override {}
  void doHwReaderHelperInit() override {}
  void doPostInit() override {}
};

Kiv::Ptr<QueueCounterMap> queueRecipes() {
  auto map = queueCounterMapFactory();
  map->intfQueueCounterMapIs(inDroppedPkts)->counterRegIs(0, term(dropsReg, 0, 0));
  map->intfQueueCounterMapIs(inDroppedBytes)->counterRegIs(0, term(dropsReg, 0, 1));
  for (U8 q = 0; q < queueCount; ++q) {
    auto queue = map->queuesIs(q);
    for (auto [stat, field] : queueFields)
      queue->queueStatMapIs(stat)->counterRegIs(0, term(queueReg, q, field));
  }
  return map;
}

struct ControllerDesign {
  enum class Order { copInfoFirst, pollingFirst };

  /// `dirs`: the queue counters that an earlier run of the agent published, if any.
  ControllerDesign(Chip const& chip, Host& host, TestSupport::TempRoot& root, Order order,
                   Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> dirs = nullptr)
      : ring(chip),
        queueDirs(dirs ? dirs : Host::queueDirsOf(chip)),
        tablePath(root.pathOf("queueCounters")),
        table(Kiv::make<Interface::QueueCounter::AllIntfQueueCounters>(
            Quarn::FileSpec{tablePath, Quarn::Access::write})),
        statuses(controllerTypeStatusFactory(Kiv::Name("queue"))),
        helper(Kiv::make<QueueHelper>(queueDirs, table)) {
    auto processor = queueProcessorFactory(1, queueRecipes(), queueDirs, table);
    processor->helperIs(helper);
    helper->processor = processor;
    helper->registers = chip.registers;
    controller = QueueControllerSm::QueueControllerSmIs(host.intfStatuses, host.errdisable,
                                                        queueDirs, table, helper, statuses);
    auto types = controllerTypeStatusDirFactory(Kiv::Name("types"));
    types->controllerTypeStatusIs(statuses);

    auto const buildCopInfo = [&] {
      copInfo = copInfoSmFactory(host.modules, Kiv::make<SimCopToIntf>(), intfToCop);
    };
    if (order == Order::copInfoFirst) buildCopInfo();
    auto snapshots = Kiv::make<IntfRegSnapshots>(
        Quarn::FileSpec{root.pathOf("controllerSnapshots"), Quarn::Access::write});
    auto smHelper = Kiv::make<ControllerSmHelper>(statuses);
    sm = Kiv::make<ControllerPollingSm>(host.config, status, host.modules, ring.backEnd, smHelper,
                                        snapshots);
    sm->hasNotificationActiveIs(true);
    auto args = Kiv::make<IntfReaderArgs>();
    args->helperIs(smHelper);
    args->intfRegSnapshotsIs(snapshots);
    sm->argsIs(args);
    sm->handleInitialized();
    manager = intfReaderManagerSmFactory(intfToCop, types, sm->intfReaderDir());
    if (order == Order::pollingFirst) buildCopInfo();
  }
  ~ControllerDesign() {
    sm->kivDoZombieReactors(true);
    // The processor and its helper hold each other.
    Kiv::ptr_cast<QueueProcessor>(helper->processor)->helperIs(nullptr);
  }

  Kiv::Ptr<Interface::IntfQueueCounter> current(Lanx::IntfId intfId) const {
    return queueDirs->intfQueueCounterDir(intfId)->intfQueueCounter(Kiv::Name("current"));
  }

  CmdRing ring;
  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> queueDirs;
  std::string tablePath;
  Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> table;
  Kiv::Ptr<ControllerTypeStatus> statuses;
  Kiv::Ptr<QueueHelper> helper;
  Kiv::Ptr<QueueControllerSm> controller;
  Kiv::Ptr<IntfToCop> intfToCop = intfToCopFactory();
  Kiv::Ptr<CopInfoSm> copInfo;
  Kiv::Ptr<Status> status = Kiv::make<Status>();
  Kiv::Ptr<ControllerPollingSm> sm;
  Kiv::Ptr<IntfReaderManagerSm> manager;
};

// ---- checks

/// An entity in the shape of a shared row, for one comparison with the chip.
QueueRow rowOf(Lanx::IntfId intfId, Interface::IntfQueueCounter const& counter) {
  QueueRow row{};
  row.intfIdIs(intfId);
  row.inDroppedPkts = counter.inDroppedPkts();
  row.inDroppedBytes = counter.inDroppedBytes();
  row.queueStat.resize(queueCount);
  for (U8 q = 0; q < queueCount; ++q) {
    auto const queue = counter.queues(q);
    if (!queue) continue;
    auto& entry = row.queueStat[q];
    entry.bytes = queue->bytes();
    entry.pkts = queue->pkts();
    entry.pktsDropped = queue->pktsDropped();
    entry.bytesDropped = queue->bytesDropped();
  }
  return row;
}

std::string textOf(QueueRow const& row) {
  std::string text = row.intfId().name() + " drops " + std::to_string(row.inDroppedPkts) + "/" +
                     std::to_string(row.inDroppedBytes);
  for (size_t q = 0; q < row.queueStat.size(); ++q) {
    auto const& e = row.queueStat[q];
    text += " q" + std::to_string(q) + " " + std::to_string(e.bytes) + "," +
            std::to_string(e.pkts) + "," + std::to_string(e.pktsDropped) + "," +
            std::to_string(e.bytesDropped);
  }
  return text;
}

/// Per field, a + b - c: what a row should hold when c..b is counted on top of a.
QueueRow plus(QueueRow a, QueueRow const& b, QueueRow const& c) {
  a.inDroppedPkts += b.inDroppedPkts - c.inDroppedPkts;
  a.inDroppedBytes += b.inDroppedBytes - c.inDroppedBytes;
  for (size_t q = 0; q < a.queueStat.size(); ++q) {
    a.queueStat[q].bytes += b.queueStat[q].bytes - c.queueStat[q].bytes;
    a.queueStat[q].pkts += b.queueStat[q].pkts - c.queueStat[q].pkts;
    a.queueStat[q].pktsDropped += b.queueStat[q].pktsDropped - c.queueStat[q].pktsDropped;
    a.queueStat[q].bytesDropped += b.queueStat[q].bytesDropped - c.queueStat[q].bytesDropped;
  }
  return a;
}

/// Runs `polls` poll periods of random traffic on `copIds`, then enough quiet ones for every
/// entry to be read again. With `failures`, now and then one interface's processing fails for a
/// step, never in two steps running.
void run(Chip& chip, std::mt19937_64& random, int polls, std::vector<U32> const& copIds,
         bool failures = false) {
  std::vector<Lanx::IntfId> const intfs = chip.intfs();
  for (int poll = 0; poll < polls; ++poll) {
    chip.traffic(random, copIds);
    bool const fail = failures && failing.empty() && random() % 4 == 0;
    failing.clear();
    if (fail) failing.insert(intfs[random() % intfs.size()]);
    Kiv::activityManager()->advance(0.4 + (random() % 60) / 100.0);
  }
  failing.clear();
  Kiv::activityManager()->advance(chip.mixedIntervals ? 5.0 : 3.0);
}

/// What a second process sees: the row of each interface, through a read-only mount of the
/// table, equals `expected`. The child reports by its exit status alone.
bool anotherProcessReads(std::string const& tablePath, std::vector<QueueRow> const& expected) {
  pid_t const child = fork();
  if (child < 0) return false;
  if (child == 0) {
    Interface::QueueCounter::AllIntfQueueCounters reader(
        Quarn::FileSpec{tablePath, Quarn::Access::read});
    bool same = true;
    for (QueueRow const& row : expected)
      same = same && reader.intfQueueCounter(row.intfId()) == row;
    _exit(same ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(QueueDesignsOnChip, EveryViewEqualsTheChipsTotals) {
  U64 const seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  TestSupport::TempRoot root;
  Chip chip({1, 2}, /*mixedIntervals=*/true);
  chip.sim->latencyIs(0.02);
  Host host(chip);
  ReaderDesign reader(chip, host, root);
  using Order = ControllerDesign::Order;
  auto controller = std::make_unique<ControllerDesign>(chip, host, root, Order::copInfoFirst);

  run(chip, random, 20, chip.modules, /*failures=*/true);
  // Both agents restart over what they stored and published.
  reader.stop();
  reader.start(chip, host, root, Agent::agentRestart);
  auto const dirs = controller->queueDirs;
  controller = nullptr;
  controller = std::make_unique<ControllerDesign>(chip, host, root, Order::pollingFirst, dirs);
  run(chip, random, 20, chip.modules, /*failures=*/true);
  // A hitless reload of the reader design: what the chip counts while it is down is not
  // published by it, while the controller design counts on.
  reader.stop();
  std::map<Lanx::IntfId, QueueRow> beforeDown;
  for (Lanx::IntfId intf : chip.intfs()) beforeDown[intf] = chip.totals(intf);
  chip.traffic(random, chip.modules);
  std::map<Lanx::IntfId, QueueRow> afterDown;
  for (Lanx::IntfId intf : chip.intfs()) afterDown[intf] = chip.totals(intf);
  reader.start(chip, host, root, Agent::hitlessReload);
  Kiv::activityManager()->advance(5.0);  // every entry read once and only seeded
  run(chip, random, 20, chip.modules, /*failures=*/true);

  EXPECT_GT(controller->status->fetchCount(), 15u);
  std::vector<QueueRow> expected;
  for (Lanx::IntfId intf : chip.intfs()) {
    QueueRow const truth = chip.totals(intf);
    U64 const packets = truth.queueStat[1].pkts;  // a packed field binds no reference
    ASSERT_GT(packets, U64{1} << 14) << "the packet fields wrapped";
    expected.push_back(truth);
    auto const readerEntity =
        reader.queueDirs->intfQueueCounterDir(intf)->intfQueueCounter(Kiv::Name("current"));
    ASSERT_TRUE(readerEntity) << intf.name();
    EXPECT_EQ(textOf(rowOf(intf, *readerEntity)),
              textOf(plus(truth, beforeDown[intf], afterDown[intf])))
        << "reader design";
    EXPECT_EQ(textOf(rowOf(intf, *controller->current(intf))), textOf(truth))
        << "controller design";
    EXPECT_EQ(textOf(controller->table->intfQueueCounter(intf)), textOf(truth)) << "shared row";
  }
  EXPECT_TRUE(anotherProcessReads(controller->tablePath, expected));
}

TEST(QueueDesignsOnChip, ModuleReturningWithResetCountersResumesWithoutAJump) {
  using Order = ControllerDesign::Order;
  enum class Leaving {
    idle,            // between trains
    resultsAwaited,  // the train is queued whole, its answers on the ring
    cutTrain,        // the ring cut the train; the answers of its first part are on the ring
  };
  struct Case {
    char const* what;
    Order order;
    Leaving leaving;
    bool mixedIntervals;
  };
  for (Case const& c : {
           Case{"CopInfoSm before the polling machine", Order::copInfoFirst, Leaving::idle, false},
           Case{"CopInfoSm after the polling machine", Order::pollingFirst, Leaving::idle, false},
           Case{"CopInfoSm before, results awaited", Order::copInfoFirst, Leaving::resultsAwaited,
                false},
           Case{"CopInfoSm after, results awaited", Order::pollingFirst, Leaving::resultsAwaited,
                false},
           Case{"CopInfoSm before, results awaited, intervals 1 to 3", Order::copInfoFirst,
                Leaving::resultsAwaited, true},
           Case{"CopInfoSm after, results awaited, intervals 1 to 3", Order::pollingFirst,
                Leaving::resultsAwaited, true},
           Case{"CopInfoSm before, train cut, intervals 1 to 3", Order::copInfoFirst,
                Leaving::cutTrain, true},
           Case{"CopInfoSm after, train cut, intervals 1 to 3", Order::pollingFirst,
                Leaving::cutTrain, true},
       }) {
    SCOPED_TRACE(c.what);
    U64 const seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    TestSupport::TempRoot root;
    Chip chip({1, 2}, c.mixedIntervals);
    chip.sim->latencyIs(0.02);
    Host host(chip);
    ControllerDesign design(chip, host, root, c.order);
    constexpr U32 leaving = 1;
    constexpr U32 staying = 2;

    run(chip, random, 15, chip.modules);
    std::map<Lanx::IntfId, QueueRow> atLeave;
    for (Lanx::IntfId intf : chip.intfs()) {
      atLeave[intf] = chip.totals(intf);
      ASSERT_EQ(textOf(design.table->intfQueueCounter(intf)), textOf(atLeave[intf]));
    }

    auto const leaveWhen = [&](auto&& now) {
      for (int step = 0; !now(); ++step) {
        ASSERT_LT(step, 500);
        Kiv::activityManager()->advance(0.01);
      }
    };
    if (c.leaving == Leaving::resultsAwaited)
      leaveWhen([&] { return design.sm->timerAction() == processResultsAction; });
    if (c.leaving == Leaving::cutTrain)
      leaveWhen([&] { return design.sm->nextPollIntfId() != invalidIntfId(); });
    // The module goes; while it is away its traffic is lost to the reset.
    host.modules->fapInfoDel(leaving);
    run(chip, random, 5, chip.modules);
    chip.sim->moduleReset(leaving);
    std::map<Lanx::IntfId, QueueRow> atReturn;
    for (Lanx::IntfId intf : chip.intfs()) atReturn[intf] = chip.totals(intf);
    host.modules->fapIs(leaving);
    run(chip, random, 15, chip.modules);

    std::vector<QueueRow> expected;
    for (Lanx::IntfId intf : chip.intfs()) {
      QueueRow const now = chip.totals(intf);
      QueueRow const want =
          moduleOf(intf) == staying ? now : plus(atLeave[intf], now, atReturn[intf]);
      expected.push_back(want);
      EXPECT_EQ(textOf(design.table->intfQueueCounter(intf)), textOf(want)) << "shared row";
      EXPECT_EQ(textOf(rowOf(intf, *design.current(intf))), textOf(want)) << "entity";
    }
    EXPECT_TRUE(anotherProcessReads(design.tablePath, expected));
  }
}

}  // namespace
