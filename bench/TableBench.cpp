// A flex-counter table of 65,536 rows: the engine's overwrite of one row, in random order, and
// one lookup through a reader's mount of the same file. Every pass writes a new version into
// each row, and every lookup checks the row it got.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "platform/flexcounters/FlexCounters.h"
#include "platform/kivquarn/Mount.h"

namespace {

using FlexCounters::CounterIndex;
using FlexCounters::CounterTable;
using FlexCounters::QuarnFlexCounter;

constexpr U32 tableRows = 65536;
constexpr char tablePath[] = "bench/flex/counters";
constexpr char tableType[] = "FlexCounters::CounterTable";

QuarnFlexCounter counterOf(U32 index, U64 version) {
  return QuarnFlexCounter(CounterIndex(index), version, U64{index} * 64 + version);
}

bool holds(QuarnFlexCounter const& row, U32 index, U64 version) {
  return row == counterOf(index, version);
}

/// One writer and one reader of the same file, each through its own mount, as two agents would
/// have them; and the counter indices in a random order.
class TablePair {
 public:
  TablePair() {
    KivQuarn::MountInfo info(KivQuarn::MountInfo::modeWrite);
    info.collectionInfoIs(KivQuarn::CollectionInfo(CounterTable::collectionName, tableRows));
    writer_ =
        Kiv::ptr_cast<CounterTable>(mountOf(writerEntities_)->doMount(tablePath, tableType, info));
    order_.resize(tableRows);
    std::iota(order_.begin(), order_.end(), 0);
    writeAll();
    reader_ = Kiv::ptr_cast<CounterTable>(
        mountOf(readerEntities_)
            ->doMount(tablePath, tableType, KivQuarn::MountInfo(KivQuarn::MountInfo::modeRead)));
    std::mt19937 random(7);
    std::shuffle(order_.begin(), order_.end(), random);
  }
  ~TablePair() {
    readerEntities_->unmount(tablePath);
    writerEntities_->unmount(tablePath);
    std::filesystem::remove(writerEntities_->fileOf(tablePath).str());
  }

  void writeAll() {
    ++version_;
    for (U32 const index : order_) writer_->counterIs(counterOf(index, version_));
  }
  /// The number of rows the reader found as last written.
  U32 readAll() const {
    U32 good = 0;
    for (U32 const index : order_)
      good += holds(reader_->counterRaw(CounterIndex(index)), index, version_);
    return good;
  }
  CounterTable const& writer() const { return *writer_; }

 private:
  static Kiv::Ptr<KivQuarn::Mount> mountOf(Kiv::Ptr<Statehub::EntityManager> const& entities) {
    auto mount = Kiv::make<KivQuarn::Mount>(entities);
    mount->handleInitialized();
    return mount;
  }

  Kiv::Ptr<Statehub::EntityManager> writerEntities_ = Kiv::make<Statehub::EntityManager>();
  Kiv::Ptr<Statehub::EntityManager> readerEntities_ = Kiv::make<Statehub::EntityManager>();
  Kiv::Ptr<CounterTable> writer_;
  Kiv::Ptr<CounterTable> reader_;
  std::vector<U32> order_;
  U64 version_ = 0;
};

void TableWrite(benchmark::State& state) {
  TablePair tables;
  for (auto _ : state) tables.writeAll();
  if (tables.readAll() != tableRows) state.SkipWithError("a reader missed the last write");
  if (tables.writer().size() != tableRows) state.SkipWithError("the table lost or gained rows");
  Bench::itemsProcessed(state, tableRows);
}
BENCHMARK(TableWrite)->Unit(benchmark::kMillisecond);

void TableLookup(benchmark::State& state) {
  TablePair tables;
  for (auto _ : state) {
    if (tables.readAll() != tableRows) {
      state.SkipWithError("a lookup did not return the last write");
      break;
    }
  }
  Bench::itemsProcessed(state, tableRows);
}
BENCHMARK(TableLookup)->Unit(benchmark::kMillisecond);

}  // namespace
