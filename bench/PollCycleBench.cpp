// A whole polling cycle of the port counters: the polling train queues one read per register
// entry and port on the S-channel command ring, each answer is decoded into its reader, and each
// port's reader sums its fields into the 47 interface and Ethernet statistics of its "current"
// entity and advances its row of the shared register-snapshot table. One item is one field of
// one port in one cycle.
//
// The chip's side is kept to the least: every field counts a fixed step of its own per cycle, so
// an answer is computed from the cycle number and wraps the 40-bit field every few cycles.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "model/CounterMutators.h"
#include "model/MapHelper.h"
#include "platform/interface/EthPhyIntfConfig.h"
#include "platform/kiv/SlabPool.h"
#include "polling/HwReaderSm.h"
#include "polling/IntfStatReader.h"
#include "schan/SchanMsg.h"
#include "schan/TesselHwReader.h"
#include "sim/SimChip.h"
#include "support/TempRoot.h"

namespace {

using namespace Orva::Counters;

constexpr U32 entriesPerPort = 200;
constexpr U32 statisticCount = intfCounterCount + ethCounterCount;
constexpr U32 fieldWidth = 40;
constexpr U64 fieldMask = (U64{1} << fieldWidth) - 1;
constexpr U8 registerBlock = 0x21;
constexpr U32 registerSpan = 256;  // addresses per register: room for 136 ports
constexpr U32 ringBytes = 1 << 20;
constexpr Kiv::Seconds period = 60.0;  // room for a train that the ring cuts into pieces

/// Register r has one 40-bit counter field per port, port p at address r * registerSpan + p.
Sim::SimRegister chipRegister(U32 r, U32 ports) {
  return {.name = "portField" + std::to_string(r),
          .dstBlk = registerBlock,
          .base = r * registerSpan,
          .instances = ports,
          .sizeInWords = 2,
          .fields = {{0, fieldWidth}}};
}

/// A chip whose every counter field advances by a step of its own per cycle. It answers register
/// reads in the chip's wire format, decoding the address arithmetically.
class SteppingChip : public Tessel::SchanDevice {
 public:
  void cycleIs(U64 cycle) { cycle_ = cycle; }
  static U64 step(U32 copId, U32 entry, U32 port) {
    U64 const mixed = (U64{copId} << 40 | U64{entry} << 16 | port) * 0x9E3779B97F4A7C15;
    return (mixed >> 25) + 1;  // below 2^39, so that no cycle wraps a field twice
  }
  U64 total(U32 copId, U32 entry, U32 port) const { return cycle_ * step(copId, entry, port); }

  void schanExchange(U32 fapId, U32 const* cmd, U32 cmdWords, U32* resp, U32 respWords) override {
    if (respWords == 0) return;
    U32 const opcode = cmdWords >= 2 ? schanOpcode(cmd[0]) : 0;
    if (opcode != registerReadOpcode || respWords < 3) {
      resp[0] = (opcode + 1) << 26 | 1u << 6;
      return;
    }
    U64 const value = total(fapId, cmd[1] / registerSpan, cmd[1] % registerSpan) & fieldMask;
    resp[0] = registerReadRespOpcode << 26;
    resp[1] = static_cast<U32>(value);
    resp[2] = static_cast<U32>(value >> 32);
  }

 private:
  U64 cycle_ = 0;
};

class PortReader : public IntfStatReader {
 public:
  using IntfStatReader::IntfStatReader;
  /// The chip numbers its register instances by port.
  U32 entryIdentifier(AsicReadEntryId) override { return id(); }
};

/// Ports "Ethernet<m+1>/<p+1>" on module m, port p.
class PortHelper : public HwReaderSmHelper {
 public:
  explicit PortHelper(Kiv::Ptr<AsicCounterMap> map)
      : HwReaderSmHelper(Kiv::Name("bench")), map_(std::move(map)) {}
  static Lanx::IntfId intfOf(U32 copId, U32 port) {
    return Lanx::IntfId::ethernet(copId + 1, port + 1);
  }
  U32 intfIdToPortId(Lanx::IntfId intfId) const override {
    std::string const name = intfId.name();
    return std::stoul(name.substr(name.find('/') + 1)) - 1;
  }
  S32 intfIdToCopId(Lanx::IntfId intfId) const override {
    return std::stoi(intfId.name().substr(8)) - 1;
  }
  Kiv::Ptr<AsicCounterMap> intfIdToCounterMap(Lanx::IntfId) override { return map_; }
  Kiv::Ptr<IntfReader> intfIdToNewCounterDir(Lanx::IntfId intfId) override {
    return Kiv::make<PortReader>(intfId, map_);
  }

 private:
  Kiv::Ptr<AsicCounterMap> map_;
};

/// The engine with its ports, as an interface counter state machine sets it up.
class PortPollingSm : public HwReaderSm {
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

/// The register table and recipes of a port, as the loaders build them from the host's static
/// tables. Entry r counts towards statistic r % 47 (the interface statistics, then the Ethernet
/// ones), so that each statistic sums four or five fields.
Kiv::Ptr<AsicCounterMap> portCounterMap(
    std::vector<std::unique_ptr<AsicUtils::BcmAsicBase>> const& descriptions) {
  std::vector<RegList_> regs;
  for (U32 r = 0; r < entriesPerPort; ++r)
    regs.push_back({static_cast<S32>(r), 0, 1, descriptions[r].get(), {0, -1, -1}});
  auto map = asicCounterMapFactory(0, 0);
  initializeAsicEntryDir(map->intfCounterRegsIs(0), regs.data(), static_cast<int>(regs.size()));

  std::vector<StatMap_> stats(statisticCount);
  for (U32 s = 0; s < statisticCount; ++s) {
    stats[s].statId = static_cast<S32>(s);
    int row = 0;
    for (U32 r = s; r < entriesPerPort; r += statisticCount)
      stats[s].rows[row++] = {static_cast<S32>(r), 0, 0, add};
    stats[s].rows[row] = {-1, 0, 0, 0};
  }
  for (U32 s = 0; s < intfCounterCount; ++s)
    initializeMap(map->intfCounterMapIs(static_cast<IntfCounter>(s)).ptr(), &stats[s], 0);
  for (U32 s = intfCounterCount; s < statisticCount; ++s)
    initializeMap(map->ethCounterMapIs(static_cast<EthCounter>(s - intfCounterCount)).ptr(),
                  &stats[s], 0);
  return map;
}

/// The resident memory of the process.
U64 residentBytes() {
  unsigned long size = 0;
  unsigned long resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  int const read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? U64{resident} * static_cast<U64>(sysconf(_SC_PAGESIZE)) : 0;
}

/// Port polling over `modules` modules of `ports` ports each, on its own snapshot table.
class PortPolling {
 public:
  PortPolling(U32 modules, U32 ports) : modules_(modules), ports_(ports) {
    Kiv::activityManager()->manualClockIs(1000.0);
    for (U32 r = 0; r < entriesPerPort; ++r)
      descriptions_.push_back(Sim::simDescription(chipRegister(r, ports)));
    counterMap_ = portCounterMap(descriptions_);
    for (U32 copId = 0; copId < modules; ++copId) {
      fapInfoDir_->fapInfoIs(copId, FapInfo::presentModule(copId));
      for (U32 port = 0; port < ports; ++port) addPort(PortHelper::intfOf(copId, port));
    }
    config_->periodPollIs(period);
    start();
    // Trains start a period after the start-up; each cycle below then holds one whole train
    // and its processing.
    Kiv::activityManager()->advance(period / 2);
  }
  ~PortPolling() { engine_->kivDoZombieReactors(true); }

  U32 fields() const { return modules_ * ports_ * entriesPerPort; }
  U64 cycles() const { return status_->fetchCount(); }

  /// Every field steps once, and the engine polls and processes them all once.
  void cycle() {
    chip_->cycleIs(++chipCycles_);
    Kiv::activityManager()->advance(period);
  }

  /// Whether a sample of ports publishes the chip's totals, and every cycle was one poll.
  bool publishesChipTotals() const {
    if (cycles() != chipCycles_ || status_->pollCount() != chipCycles_) return false;
    for (U32 copId = 0; copId < modules_; copId += std::max(1u, modules_ / 4))
      for (U32 port = 0; port < ports_; port += 17)
        if (!portPublishesChipTotals(copId, port)) return false;
    return portPublishesChipTotals(modules_ - 1, ports_ - 1);
  }

 private:
  void addPort(Lanx::IntfId intf) {
    intfs_.push_back(intf);
    intfConfigDir_->intfConfigIs(Kiv::make<Interface::EthPhyIntfConfig>(intf));
    auto dir = Kiv::make<Interface::EthIntfCounterDir>(Kiv::Name(intf.name()));
    dir->intfCounterIs(Kiv::Name("current"));
    intfCounterDir_->intfCounterDirIs(intf, dir);
  }

  void start() {
    snapshots_ = Kiv::make<IntfRegSnapshots>(
        Quarn::FileSpec{"counters/intfRegSnapshots", Quarn::Access::write,
                        IntfRegSnapshots::rowsFor(intfs_.size())});
    auto ringConfig = Kiv::make<Tessel::CmdRingConfig>("cmdRingConfig");
    auto ringStatus = Kiv::make<Tessel::CmdRingStatus>("cmdRingStatus");
    auto ring = Tessel::cmdRingSmFactory(ringConfig, ringStatus,
                                         Kiv::make<Tessel::TesselCmdRing>(chip_, ringBytes));
    backEnd_ = tesselHwReaderHelperFactory("cmdRing", ring, ringConfig, ringStatus);
    backEnd_->cmdRingStatusSmIs(cmdRingStatusSmFactory(ringConfig, ringStatus));
    for (U32 copId = 0; copId < modules_; ++copId) backEnd_->copIdToHverIs(copId, 3);

    auto helper = Kiv::make<PortHelper>(counterMap_);
    engine_ = Kiv::make<PortPollingSm>(config_, status_, fapInfoDir_, backEnd_, helper, snapshots_);
    engine_->hasNotificationActiveIs(true);
    engine_->intfs = intfs_;
    auto args = Kiv::make<IntfReaderArgs>();
    args->intfConfigDirIs(intfConfigDir_);
    args->intfCounterDirIs(intfCounterDir_);
    args->helperIs(helper);
    args->intfRegSnapshotsIs(snapshots_);
    engine_->argsIs(args);
    engine_->handleInitialized();
  }

  bool portPublishesChipTotals(U32 copId, U32 port) const {
    Interface::IntfStatistics intf;
    Interface::EthStatistics eth;
    for (U32 s = 0; s < statisticCount; ++s) {
      U64 total = 0;
      for (U32 r = s; r < entriesPerPort; r += statisticCount)
        total += chip_->total(copId, r, port);
      if (s < intfCounterCount)
        setIntfStatistic(intf, static_cast<IntfCounter>(s), total);
      else
        setEthIntfStatistic(eth, static_cast<EthCounter>(s - intfCounterCount), total);
    }
    auto const current = intfCounterDir_->intfCounterDir(PortHelper::intfOf(copId, port))
                             ->intfCounter(Kiv::Name("current"));
    intf.statsUpdateTime = current->statistics().statsUpdateTime;
    return current->statistics() == intf && current->ethStatistics() == eth;
  }

  // Its own shared-memory root: each run of the benchmark starts from an empty snapshot table.
  TestSupport::TempRoot root_;
  U32 modules_;
  U32 ports_;
  Kiv::Ptr<SteppingChip> chip_ = Kiv::make<SteppingChip>();
  U64 chipCycles_ = 0;
  std::vector<std::unique_ptr<AsicUtils::BcmAsicBase>> descriptions_;
  Kiv::Ptr<AsicCounterMap> counterMap_;
  std::vector<Lanx::IntfId> intfs_;
  Kiv::Ptr<Config> config_ = Kiv::make<Config>();
  Kiv::Ptr<Status> status_ = Kiv::make<Status>();
  Kiv::Ptr<FapInfoDir> fapInfoDir_ = Kiv::make<FapInfoDir>();
  Kiv::Ptr<Interface::AllEthPhyIntfConfigDir> intfConfigDir_ =
      Kiv::make<Interface::AllEthPhyIntfConfigDir>(Kiv::Name("intfConfig"));
  Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> intfCounterDir_ =
      Kiv::make<Interface::AllEthIntfCounterPtrDir>(Kiv::Name("intfCounter"));
  Kiv::Ptr<IntfRegSnapshots> snapshots_;
  Kiv::Ptr<TesselHwReaderHelper> backEnd_;
  Kiv::Ptr<PortPollingSm> engine_;
};

void PollCycle(benchmark::State& state) {
  U32 const ports = static_cast<U32>(state.range(0));
  U32 const modules = ports <= 136 ? 1 : ports / 136;
  // Freed memory of an earlier run is handed back first, so that it cannot hide this one's.
  malloc_trim(0);
  // The slab pool keeps the slabs of an earlier run resident for its next objects: the room
  // this run takes from them counts as well as what it adds to the process.
  Kiv::SlabPool const& pool = Kiv::SlabPool::shared();
  U64 const pooledRoomBefore = pool.slabBytes() - pool.liveBytes();
  U64 const residentBefore = residentBytes();
  PortPolling polling(modules, ports / modules);
  // The first cycle makes the snapshot rows and the readers' plans.
  polling.cycle();
  U64 const pooledRoomAfter = pool.slabBytes() - pool.liveBytes();
  U64 const residentAfter =
      residentBytes() +
      (pooledRoomBefore > pooledRoomAfter ? pooledRoomBefore - pooledRoomAfter : 0);

  for (auto _ : state) polling.cycle();

  if (!polling.publishesChipTotals())
    state.SkipWithError("a published statistic differs from the chip's total");
  Bench::itemsProcessed(state, polling.fields());
  state.counters["bytes_per_field"] =
      static_cast<double>(residentAfter - residentBefore) / polling.fields();
}
BENCHMARK(PollCycle)->Arg(128)->Arg(8704)->Unit(benchmark::kMillisecond);

}  // namespace
