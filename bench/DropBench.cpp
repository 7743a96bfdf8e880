// The internal-drop monitor's tick: every watched instance gets its growth from the host, then
// the tick samples it into its windows and rewrites its row in the shared table. One item is one
// instance in one tick.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "BenchSupport.h"
#include "drop/InternalDropSm.h"
#include "platform/kivquarn/Mount.h"

namespace {

using namespace Orva::Counters;
using namespace Orva::Counters::InternalDrop;

constexpr Kiv::Seconds tick = 6.0;
constexpr U32 lanesPerChip = 50000;
constexpr U64 growth = 3;  // below every threshold, so that no syslog message is sent

struct Catalogue : InternalDropTestCounterConfig {
  Kiv::String8 getChipName(ChipType, U32 chipId) const override {
    return "Chip" + std::to_string(chipId);
  }
};

/// A monitor over `instances` lanes of counter 0, its table mounted by the host.
class DropMonitor {
 public:
  explicit DropMonitor(U32 instances) {
    Kiv::activityManager()->manualClockIs(1000.0);
    mount_->handleInitialized();
    config_->infoIs(Kiv::make<Catalogue>());
    status_->mountIs(*mount_, KivQuarn::MountInfo());
    sm_ = InternalDropSm::InternalDropSmIs(config_, shared_, cli_, status_);
    Kiv::activityManager()->advance(0.0);
    for (U32 i = 0; i < instances; ++i)
      keys_.emplace_back(i / lanesPerChip, fap, 0, Offset(static_cast<U16>(i % lanesPerChip)));
    for (auto const& key : keys_) sm_->initCounter(key, 0);
  }
  /// The table's rows outlive an agent; the next run starts from an empty table.
  ~DropMonitor() {
    Kiv::String8 const path = status_->internalDropPath();
    sm_ = nullptr;
    status_ = nullptr;
    entities_->unmount(path);
    std::filesystem::remove(entities_->fileOf(path).str());
  }

  void tick() {
    for (auto const& key : keys_) sm_->counterInc(key, growth);
    ++ticks_;
    Kiv::activityManager()->advance(::tick);
  }
  /// Whether every row shows the growth of every tick, and a drop event for each.
  bool rowsHoldEveryTick() const {
    for (auto const& key : keys_) {
      InternalDropEvent const row = status_->internalDrop(key);
      if (row.dropCount() != growth * ticks_ || row.eventCount() != ticks_) return false;
    }
    return true;
  }

 private:
  Kiv::Ptr<Statehub::EntityManager> entities_ = Kiv::make<Statehub::EntityManager>();
  Kiv::Ptr<KivQuarn::Mount> mount_ = Kiv::make<KivQuarn::Mount>(entities_);
  Kiv::Ptr<Config> config_ = configFactory("bench");
  Kiv::Ptr<CliConfig> cli_ = cliConfigFactory("bench");
  Kiv::Ptr<SharedConfig> shared_ = sharedConfigFactory("bench");
  Kiv::Ptr<Status> status_ = statusFactory("bench/drop");
  Kiv::Ptr<InternalDropSm> sm_;
  std::vector<InternalDropKey> keys_;
  U64 ticks_ = 0;
};

void DropTick(benchmark::State& state) {
  U32 const instances = static_cast<U32>(state.range(0));
  DropMonitor monitor(instances);
  // The first tick inserts every row; the timed ticks rewrite them.
  monitor.tick();
  for (auto _ : state) monitor.tick();
  if (!monitor.rowsHoldEveryTick()) state.SkipWithError("a row missed a tick's growth");
  Bench::itemsProcessed(state, instances);
}
BENCHMARK(DropTick)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
