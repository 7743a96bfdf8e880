// One seeded run for each ring with the real polling engine and the simulated chip: random
// traffic, fields that wrap, entries read every second and third train, trains cut by a small
// ring, invalid responses, a reader that fails, module resets with a train's answers on the
// ring, restarts of the engine on the stored register snapshots, and a hitless reload. At the
// end every published statistic equals what the chip counted, less what the reload discarded.
#include <map>
#include <random>
#include <set>
#include <stdexcept>

#include "SchanFixture.h"
#include "platform/interface/EthPhyIntfConfig.h"
#include "polling/HwReaderSm.h"
#include "polling/IntfStatReader.h"
#include "support/TempRoot.h"

namespace SchanTest {
namespace {

constexpr U32 portCount = 4;
constexpr U32 modules[] = {1, 2};

/// rxPkts wraps at 16 bits and is read every train; txTable (12-bit field included) every
/// second train; errors (a 10-bit field) every third.
std::vector<Sim::SimRegister> chipRegisters() {
  return {
      {"rxPkts", false, 0x21, 0x1000, 4, portCount, 1, {{0, 16}}},
      {"txTable", true, 0x35, 0x8000, 16, portCount, 6, {{0, 48}, {48, 40}, {88, 12}, {128, 64}}},
      {"errors", false, 0x22, 0x2000, 4, portCount, 1, {{0, 10}, {10, 20}}},
  };
}
constexpr U16 intervals[] = {1, 2, 3};

/// A statistic: the sum of chip fields (register, field), the last one subtracted if `minus`.
struct Recipe {
  IntfCounter stat;
  std::vector<std::pair<U8, U8>> plus;
  std::vector<std::pair<U8, U8>> minus;
};
std::vector<Recipe> const recipes = {
    {inUcastPkts, {{0, 0}}, {}},    {inOctets, {{1, 0}}, {}},  {outUcastPkts, {{1, 1}, {1, 2}}, {}},
    {inErrors, {{1, 3}}, {{1, 1}}}, {outErrors, {{2, 1}}, {}},
};

/// Interfaces whose processing fails for now, as a host's reader may.
std::set<Lanx::IntfId> failing;

class SimIntfReader : public IntfStatReader {
 public:
  using IntfStatReader::IntfStatReader;
  /// The chip numbers its register instances by port.
  U32 entryIdentifier(AsicReadEntryId) override { return id(); }
  void processResults(HwReaderArgs* args, Kiv::Seconds const& now) override {
    if (failing.count(intfId())) throw std::runtime_error("the host's reader failed");
    IntfStatReader::processResults(args, now);
  }
};

class SimSmHelper : public HwReaderSmHelper {
 public:
  explicit SimSmHelper(Kiv::Ptr<AsicCounterMap> map)
      : HwReaderSmHelper("sim"), map_(std::move(map)) {}
  U32 intfIdToPortId(Lanx::IntfId intfId) const override { return portOf(intfId); }
  S32 intfIdToCopId(Lanx::IntfId intfId) const override {
    return static_cast<S32>(moduleOf(intfId));
  }
  Kiv::Ptr<AsicCounterMap> intfIdToCounterMap(Lanx::IntfId) override { return map_; }
  Kiv::Ptr<IntfReader> intfIdToNewCounterDir(Lanx::IntfId intfId) override {
    return Kiv::make<SimIntfReader>(intfId, map_);
  }
  static U32 moduleOf(Lanx::IntfId intfId) { return std::stoi(intfId.name().substr(8)); }
  static U32 portOf(Lanx::IntfId intfId) {
    std::string const name = intfId.name();
    return std::stoi(name.substr(name.find('/') + 1)) - 1;
  }

 private:
  Kiv::Ptr<AsicCounterMap> map_;
};

/// The engine with its interfaces, as the interface counter state machine sets it up.
class SimPollingSm : public HwReaderSm {
 public:
  using HwReaderSm::HwReaderSm;
  std::vector<Lanx::IntfId> intfs;
  void doPreInit() override {}
  void doHwReaderHelperInit() override {}
  void doPostInit() override {
    for (Lanx::IntfId intf : intfs) intfReaderDir()->doAdd(intf);
    handleCopInfoDir();
  }
};

template <class Ring>
class PollingRun : public ::testing::Test {
 protected:
  PollingRun() : sim(chipRegisters()) {
    Kiv::activityManager()->manualClockIs(1000.0);
    for (U32 copId : modules) {
      sim.chip->moduleIs(copId, static_cast<U8>(copId + 1));
      fapInfoDir->fapInfoIs(copId, FapInfo::presentModule(copId));
      for (U32 port = 0; port < portCount; ++port) {
        Lanx::IntfId const intf = Lanx::IntfId::ethernet(copId, port + 1);
        intfs.push_back(intf);
        intfConfigDir->intfConfigIs(Kiv::make<Interface::EthPhyIntfConfig>(intf));
        auto dir = Kiv::make<Interface::EthIntfCounterDir>(Kiv::Name(intf.name()));
        dir->intfCounterIs(Kiv::Name("current"));
        intfCounterDir->intfCounterDirIs(intf, dir);
      }
    }
    for (U32 r = 0; r < sim.entries.size(); ++r) {
      // The loaders' entries, with the interval of each register.
      auto entry = asicReadEntryFactory(sim.entries[r]->id(), intervals[r]);
      for (auto it = sim.entries[r]->counterFieldIter(); !it.atEnd(); ++it)
        entry->counterFieldIs(it.value());
      entry->descriptorIs(sim.descriptions[r].get());
      counterMap->intfCounterRegsIs(0)->entryIs(entry);
    }
    for (Recipe const& recipe : recipes) {
      auto map = counterMap->intfCounterMapIs(recipe.stat);
      U32 row = 0;
      for (auto [reg, field] : recipe.plus)
        map->counterRegIs(row++, AsicReadEntryFieldId(AsicReadEntryId(reg, 0), field, add));
      for (auto [reg, field] : recipe.minus)
        map->counterRegIs(row++, AsicReadEntryFieldId(AsicReadEntryId(reg, 0), field, subtract));
    }
    config->periodPollIs(1.0);
  }

  /// `hitless`: the first results of every reader only refresh the stored rows.
  void start(bool hitless = false) {
    snapshots = Kiv::make<IntfRegSnapshots>(Quarn::FileSpec{"counters/intfRegSnapshots"});
    ring = std::make_unique<Ring>(sim.chip, 1000);
    for (U32 copId : modules) ring->copIdToHverIs(copId, static_cast<U8>(copId + 1));
    auto smHelper = Kiv::make<SimSmHelper>(counterMap);
    engine =
        Kiv::make<SimPollingSm>(config, status, fapInfoDir, ring->backEnd, smHelper, snapshots);
    engine->hasNotificationActiveIs(true);
    engine->intfs = intfs;
    auto args = Kiv::make<IntfReaderArgs>();
    args->intfConfigDirIs(intfConfigDir);
    args->intfCounterDirIs(intfCounterDir);
    args->helperIs(smHelper);
    args->intfRegSnapshotsIs(snapshots);
    args->discardFirstReadIs(hitless);
    engine->argsIs(args);
    engine->handleInitialized();
  }

  /// Runs the loop until a train is on its way: cut by the ring, or queued whole and its
  /// answers awaited.
  void untilATrainIsInFlight() {
    for (int step = 0; engine->nextPollIntfId() == invalidIntfId() &&
                       engine->timerAction() != processResultsAction;
         ++step) {
      ASSERT_LT(step, 500);
      Kiv::activityManager()->advance(0.01);
    }
  }

  /// The module leaves, its interfaces' snapshots are reset as its counters will be, the
  /// answers still on the ring arrive, and it comes back with reset counters.
  void moduleReset(U32 copId) {
    fapInfoDir->fapInfoDel(copId);
    for (Lanx::IntfId intf : intfs)
      if (SimSmHelper::moduleOf(intf) == copId) engine->intfReaderDir()->hwReset(intf);
    Kiv::activityManager()->advance(0.1);
    sim.chip->moduleReset(copId);
    fapInfoDir->fapInfoIs(copId, FapInfo::presentModule(copId));
  }

  /// The agent process ends: everything it held goes, the snapshot file and the published
  /// counters stay.
  void stop() {
    engine->kivDoZombieReactors(true);
    engine = nullptr;
    ring = nullptr;
    snapshots = nullptr;
  }

  void traffic(std::mt19937_64& random) {
    for (U32 copId : modules)
      for (U32 port = 0; port < portCount; ++port) {
        auto const count = [&](U32 reg, U32 field, U64 most) {
          sim.chip->count(copId, reg, port, field, random() % (most + 1));
        };
        // At most 5000 a step: the 16-bit field wraps several times over the run, but never
        // twice between two valid reads of it, also when a train erred and the engine restarted.
        count(0, 0, 5000);
        count(1, 0, 1'000'000'000);
        U64 const sent = random() % 5000;
        sim.chip->count(copId, 1, port, 1, sent);
        sim.chip->count(copId, 1, port, 3, sent + random() % 100);  // never below what it loses
        count(1, 2, 200);
        count(2, 0, 40);
        count(2, 1, 10000);
      }
  }

  U64 chipTotal(Recipe const& recipe, U32 copId, U32 port) const {
    U64 sum = 0;
    for (auto [reg, field] : recipe.plus) sum += sim.chip->total(copId, reg, port, field);
    for (auto [reg, field] : recipe.minus) sum -= sim.chip->total(copId, reg, port, field);
    return sum;
  }

  static U64 published(Interface::IntfStatistics const& s, IntfCounter stat) {
    switch (stat) {
      case inUcastPkts:
        return s.inUcastPkts;
      case inOctets:
        return s.inOctets;
      case outUcastPkts:
        return s.outUcastPkts;
      case inErrors:
        return s.inErrors;
      case outErrors:
        return s.outErrors;
      default:
        return ~U64{0};
    }
  }

  TestSupport::TempRoot root;
  SimSetup sim;
  std::vector<Lanx::IntfId> intfs;
  Kiv::Ptr<Config> config = Kiv::make<Config>();
  Kiv::Ptr<Status> status = Kiv::make<Status>();
  Kiv::Ptr<FapInfoDir> fapInfoDir = Kiv::make<FapInfoDir>();
  Kiv::Ptr<Interface::AllEthPhyIntfConfigDir> intfConfigDir =
      Kiv::make<Interface::AllEthPhyIntfConfigDir>(Kiv::Name("intfConfig"));
  Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> intfCounterDir =
      Kiv::make<Interface::AllEthIntfCounterPtrDir>(Kiv::Name("intfCounter"));
  Kiv::Ptr<AsicCounterMap> counterMap = asicCounterMapFactory(0, 0);
  Kiv::Ptr<IntfRegSnapshots> snapshots;
  std::unique_ptr<Ring> ring;
  Kiv::Ptr<SimPollingSm> engine;
};

using Rings = ::testing::Types<CmdRing, LiteRing>;
TYPED_TEST_SUITE(PollingRun, Rings);

/// The calls that a host's own reader and back end heard.
struct HostCalls {
  int values = 0;
  int validity = 0;
  int intervals = 0;
  int results = 0;
  int responses = 0;
};
HostCalls hostCalls;

/// A host's single-field reader on the command ring: it only listens to the calls that the
/// engine and the sums make through its table.
class HostSingleReader : public TesselDmaSingleReader {
 public:
  using TesselDmaSingleReader::TesselDmaSingleReader;
  U64 getValByField(U32 fieldId) const override {
    ++hostCalls.values;
    return TesselDmaSingleReader::getValByField(fieldId);
  }
  bool hasValidResponse() const override {
    ++hostCalls.validity;
    return TesselDmaSingleReader::hasValidResponse();
  }
  U16 intervalCountDec(U16 n) override {
    ++hostCalls.intervals;
    return TesselDmaSingleReader::intervalCountDec(n);
  }
  void readResponse() override {
    ++hostCalls.responses;
    TesselDmaSingleReader::readResponse();
  }
};

class HostBackEnd : public TesselHwReaderHelper {
 public:
  using TesselHwReaderHelper::TesselHwReaderHelper;
  void getResults(U32 copId, Kiv::Ptr<HwReader> const& hwReader) override {
    ++hostCalls.results;
    TesselHwReaderHelper::getResults(copId, hwReader);
  }
  Kiv::Ptr<HwReader> hwReaderFactory(Kiv::Ptr<AsicReadEntry const> const& entry, U32 copId, U32 id,
                                     U32 variant, U32 tableEntry, U32 arrayIndex,
                                     CounterIndex snapshotIndex) override {
    if (entry->counterFieldSize() != 1)
      return TesselHwReaderHelper::hwReaderFactory(entry, copId, id, variant, tableEntry,
                                                   arrayIndex, snapshotIndex);
    auto reader = Kiv::make<HostSingleReader>(entry);
    reader->snapshotIndexIs(snapshotIndex);
    initializeReader(reader, copId, id, variant, tableEntry, arrayIndex);
    return reader;
  }
};

/// The command ring in front of the host's back end.
struct HostCmdRing : CmdRingOf<HostBackEnd> {
  HostCmdRing(Kiv::Ptr<Tessel::SchanDevice> const& device, U32 ringBytes)
      : CmdRingOf(device, ringBytes, "host") {}
};

using HostReaderRun = PollingRun<HostCmdRing>;

// The engine and the sums skip calls through the tables of the back end's own readers only: a
// host's reader and back end that derive from the library's classes hear every one of them.
TEST_F(HostReaderRun, HostOverridesOfTheLibrarysReadersAreCalled) {
  hostCalls = {};
  start();
  U64 const polls = 6;
  for (U64 poll = 0; poll < polls; ++poll) {
    sim.chip->count(1, 0, 2, 0, 100 + poll);
    Kiv::activityManager()->advance(1.0);
  }
  Kiv::activityManager()->advance(4.0);
  EXPECT_GT(status->fetchCount(), polls);
  // rxPkts is the single-field entry, read on each interface in every train.
  int const readers = static_cast<int>(intfs.size());
  EXPECT_GE(hostCalls.intervals, readers * static_cast<int>(polls));
  EXPECT_GE(hostCalls.values, readers * static_cast<int>(polls));
  EXPECT_GE(hostCalls.validity, readers * static_cast<int>(polls));
  EXPECT_GE(hostCalls.results, readers * static_cast<int>(polls));
  EXPECT_GE(hostCalls.responses, readers * static_cast<int>(polls));
  auto const current = intfCounterDir->intfCounterDir(Lanx::IntfId::ethernet(1, 3))
                           ->intfCounter(Kiv::Name("current"));
  EXPECT_EQ(current->statistics().inUcastPkts, sim.chip->total(1, 0, 2, 0));
  EXPECT_GT(current->statistics().inUcastPkts, 0u);
}

TYPED_TEST(PollingRun, PublishedStatisticsEqualTheChipsTotals) {
  U64 const seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  this->sim.chip->latencyIs(0.02);
  this->start();
  // Counted while the agent was down before its hitless reload: never published.
  std::map<std::pair<Lanx::IntfId, IntfCounter>, U64> discarded;
  auto const totals = [&] {
    std::map<std::pair<Lanx::IntfId, IntfCounter>, U64> now;
    for (Lanx::IntfId intf : this->intfs)
      for (Recipe const& recipe : recipes)
        now[{intf, recipe.stat}] =
            this->chipTotal(recipe, SimSmHelper::moduleOf(intf), SimSmHelper::portOf(intf));
    return now;
  };
  // Long enough without traffic for every entry to be read and its results processed.
  auto const quiet = [] { Kiv::activityManager()->advance(4.0); };
  bool disturbedLastPoll = false;
  for (int poll = 0; poll < 48; ++poll) {
    this->traffic(random);
    // Invalid answers and a failing reader, never in two steps running, so that no field wraps
    // twice unseen.
    U64 const disturbance = disturbedLastPoll ? 0 : random() % 6;
    this->sim.chip->errorAnswersIs(disturbance == 1 ? 1 + random() % 3 : 0);
    failing.clear();
    if (disturbance == 2) failing.insert(this->intfs[random() % this->intfs.size()]);
    disturbedLastPoll = disturbance == 1 || disturbance == 2;
    Kiv::activityManager()->advance(0.3 + (random() % 70) / 100.0);
    if (poll == 10 || poll == 34) {
      failing.clear();
      this->sim.chip->errorAnswersIs(0);
      quiet();
      this->untilATrainIsInFlight();
      this->moduleReset(modules[random() % std::size(modules)]);
    }
    if (poll == 17) {  // a restart on the stored rows
      this->stop();
      Kiv::activityManager()->advance(0.5);
      this->start();
    }
    if (poll == 26) {  // a hitless reload: what is counted meanwhile is not published
      failing.clear();
      this->sim.chip->errorAnswersIs(0);
      quiet();
      this->stop();
      auto const before = totals();
      this->traffic(random);
      for (auto const& [key, total] : totals()) discarded[key] += total - before.at(key);
      this->start(/*hitless=*/true);
      quiet();
      Kiv::ptr_cast<IntfReaderArgs>(this->engine->args())->discardFirstReadIs(false);
    }
  }
  // Quiet: enough trains for every entry to be read again.
  failing.clear();
  this->sim.chip->errorAnswersIs(0);
  Kiv::activityManager()->advance(8.0);
  EXPECT_GT(this->status->pollCount(), 20u);
  for (U32 copId : modules)
    for (U32 port = 0; port < portCount; ++port) {
      Lanx::IntfId const intf = Lanx::IntfId::ethernet(copId, port + 1);
      auto current = this->intfCounterDir->intfCounterDir(intf)->intfCounter(Kiv::Name("current"));
      for (Recipe const& recipe : recipes)
        EXPECT_EQ(this->published(current->statistics(), recipe.stat),
                  this->chipTotal(recipe, copId, port) - discarded[std::pair(intf, recipe.stat)])
            << intf.name() << " " << stringValue(recipe.stat);
    }
}

}  // namespace
}  // namespace SchanTest
