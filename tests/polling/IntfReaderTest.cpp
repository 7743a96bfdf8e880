// Interface readers and the reader directory: snapshot slots, adds and removals, module resets.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PollingFixture.h"
#include "support/TempRoot.h"

using namespace PollingTest;

namespace {

/// A reader of a given table; the entry `missing` does not exist for it (arrayIndex −1).
class TableReader : public IntfReader {
 public:
  // The default `missing` is an identifier that no table in these tests holds, so a reader made
  // without it has every entry.
  TableReader(Kiv::Ptr<AsicEntryDir> table, AsicReadEntryId missing = AsicReadEntryId(99, 99))
      : IntfReader(eth(1)), table_(std::move(table)), missing_(missing) {}
  void populateMyReaders(Kiv::Ptr<HwReaderHelper> const& helper, U32 copId) override {
    populateReaders(table_, helper, copId);
  }
  // Every existing entry gets index 0; U32(-1) is the largest U32 value and marks the entry as
  // absent.
  U32 arrayIndex(AsicReadEntryId id) override { return id == missing_ ? U32(-1) : 0; }
  // Public so that a test can swap the table between two populate calls on one reader.
  Kiv::Ptr<AsicEntryDir> table_;
  AsicReadEntryId missing_;
};

// Each pair gives an entry and its number of fields, which are numbered from 0. The field counts
// decide how many snapshot slots a reader needs.
Kiv::Ptr<AsicEntryDir> tableOf(std::vector<std::pair<AsicReadEntryId, int>> const& entries) {
  auto table = asicEntryDirFactory(7);
  for (auto [id, fields] : entries) {
    auto entry = asicReadEntryFactory(id, 1);
    for (int f = 0; f < fields; ++f) entry->counterFieldIs(AsicFieldInfo(U8(f), 0xFF));
    table->entryIs(entry);
  }
  return table;
}

// Returns one number per table entry, in walk order: the lowest slot of its fields, or -1 if the
// entry has no reader or no fields.
std::vector<int> firstSlots(IntfReader const& reader, Kiv::Ptr<AsicEntryDir> const& table) {
  std::vector<int> slots;
  for (auto it = table->entryIter(); !it.atEnd(); ++it) {
    auto hw = reader.hwReaderDir()->hwReader(it.key());
    int first = -1;
    // Testing `hw` in the loop condition keeps an entry without a reader at -1 instead of
    // dereferencing null.
    for (auto f = it.value()->counterFieldIter(); hw && !f.atEnd(); ++f) {
      int const slot = hw->getSnapshotIndexByField(f.key()).value();
      first = first < 0 ? slot : std::min(first, slot);
    }
    slots.push_back(first);
  }
  return slots;
}

/// Turns every row of a table file into a damaged one.
void damage(std::string const& path) {
  int const fd = ::open(path.c_str(), O_RDWR);
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_GE(fd, 0);
  struct stat st {};
  ::fstat(fd, &st);
  // The mapping is shared so that the changed bytes reach the file itself and not a private copy.
  auto* bytes = static_cast<unsigned char*>(
      ::mmap(nullptr, st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  // One byte in each 64-byte step is flipped. XOR with a nonzero value changes any byte, but a
  // second call would restore the old ones.
  for (off_t at = 4096 + 40; at < st.st_size; at += 64) bytes[at] ^= 0x5A;
  ::munmap(bytes, st.st_size);
  ::close(fd);
}

}  // namespace

TEST(IntfReader, SlotsFollowTheTableWalkAndRepopulatingOnlyCountsReferences) {
  TestChip chip;
  auto backEnd = Kiv::make<TestBackEnd>(chip);
  auto table =
      tableOf({{AsicReadEntryId(1, 0), 1}, {AsicReadEntryId(2, 0), 4}, {AsicReadEntryId(3, 0), 2}});
  auto reader = Kiv::make<TableReader>(table);
  reader->populateMyReaders(backEnd, 0);
  std::vector<int> expected;
  int next = 0;
  // The expected slots come from the walk itself, so the test does not depend on the order in
  // which the table yields its entries. Walked as listed, the sizes 1, 4 and 2 give first slots 0,
  // 1 and 5, and 7 in all.
  for (auto it = table->entryIter(); !it.atEnd(); ++it) {
    expected.push_back(next);
    next += static_cast<int>(it.value()->counterFieldSize());
  }
  EXPECT_EQ(firstSlots(*reader, table), expected);
  EXPECT_EQ(reader->maxSnapshotIndex().value(), 7);
  reader->populateMyReaders(backEnd, 0);
  EXPECT_EQ(firstSlots(*reader, table), expected);
  EXPECT_EQ(reader->maxSnapshotIndex().value(), 7);
  for (auto it = reader->hwReaderDir()->hwReaderIter(); !it.atEnd(); ++it)
    EXPECT_EQ(it.value()->refCount(), 2);

  // An entry the interface does not have takes no slots; the ones after it move down.
  auto missing = table->entryIter().key();
  auto partial = Kiv::make<TableReader>(table, missing);
  partial->populateMyReaders(backEnd, 0);
  EXPECT_FALSE(partial->hwReaderDir()->hwReaderHas(missing));
  EXPECT_EQ(partial->maxSnapshotIndex().value(),
            7 - int(table->entryIter().value()->counterFieldSize()));
}

TEST(IntfReader, TableBeyondTheRowIsRefusedBeforeAnyReaderIsMade) {
  TestChip chip;
  auto backEnd = Kiv::make<TestBackEnd>(chip);
  auto reader = Kiv::make<TableReader>(tableOf({{AsicReadEntryId(1, 0), 10}}));
  reader->populateMyReaders(backEnd, 0);
  std::vector<std::pair<AsicReadEntryId, int>> big;
  for (U8 i = 0; i < 20; ++i) big.push_back({AsicReadEntryId(2, i), 10});  // 200 more slots
  reader->table_ = tableOf(big);
  // The reader already holds 10 slots, so 200 more would make 210. The two checks below show that
  // the refused call added neither a reader nor a slot, not even for the entries that would have
  // fitted.
  EXPECT_THROW(reader->populateMyReaders(backEnd, 0), Kiv::RangeException);
  EXPECT_EQ(reader->hwReaderDir()->hwReaderSize(), 1u);
  EXPECT_EQ(reader->maxSnapshotIndex().value(), 10);
  big.pop_back();  // 190 more: 200 slots in all fit
  reader->table_ = tableOf(big);
  reader->populateMyReaders(backEnd, 0);
  EXPECT_EQ(reader->maxSnapshotIndex().value(), 200);
}

TEST(IntfReaderDir, NewInterfaceKeepsAStoredRowUntilTheAgentIsInitialized) {
  Rig rig({1, 2});
  IntfSnapshot stored(IntfKey(CopIndex(0), IntfIndex(1), IntfKey::runningKind), 3);
  stored.value()[0] = 42;
  // Stored before the start, because starting the rig adds the interfaces, and that is when an
  // existing row is either kept or replaced.
  rig.snapshots->intfSnapshotIs(stored);
  rig.start();
  EXPECT_EQ(rig.running(1), stored);
  EXPECT_EQ(rig.running(2), IntfSnapshot(rig.running(2).key(), snapshotCapacity));
  for (auto it = rig.reader(1)->hwReaderDir()->hwReaderIter(); !it.atEnd(); ++it)
    EXPECT_EQ(it.value()->refCount(), 2);

  rig.dir().agentInitializedIs(true);
  // With the agent initialized, the same removal and add no longer keep the row: the stored 42
  // becomes 0.
  rig.dir().doRemove(eth(1));
  rig.dir().doAdd(eth(1));
  EXPECT_EQ(rig.running(1).value()[0], 0u);
  EXPECT_EQ(rig.baseline(1).size(), snapshotCapacity);
}

TEST(IntfReaderDir, RemovalWaitsForPendingResultsAndReplaysAnAddWithTheOldActiveFlag) {
  Rig rig({1});
  rig.start();
  auto old = rig.dir().intfReader(eth(1));
  old->pendingProcessingIs(true);
  rig.dir().doRemove(eth(1));
  EXPECT_EQ(rig.dir().intfReader(eth(1)), old);
  // The old reader still occupies the interface, so this add is only noted, together with that
  // reader's active flag, which the rig had switched on.
  rig.dir().doAdd(eth(1));
  EXPECT_TRUE(rig.dir().deferAddIntf(eth(1)));
  rig.dir().maybeCleanupReaders();
  EXPECT_EQ(rig.dir().intfReader(eth(1)), old);  // still pending

  old->pendingProcessingIs(false);
  // With nothing pending, this one call finishes the removal and also carries out the noted add.
  rig.dir().maybeCleanupReaders();
  auto fresh = rig.dir().intfReader(eth(1));
  ASSERT_TRUE(fresh);
  // Holding `old` keeps its object alive, so the new reader cannot reuse its address and the
  // comparison is meaningful.
  EXPECT_NE(fresh, old);
  EXPECT_TRUE(fresh->active());
  EXPECT_FALSE(rig.dir().cleanupReaderHas(eth(1)));
  EXPECT_FALSE(rig.dir().deferAddIntfHas(eth(1)));

  // Nothing pending: the reader goes at once, and a later add makes a new, inactive one.
  rig.dir().doRemove(eth(1));
  EXPECT_FALSE(rig.dir().intfReader(eth(1)));
  rig.dir().doAdd(eth(1));
  EXPECT_FALSE(rig.dir().intfReader(eth(1))->active());
  // Removing an interface that was never added must leave nothing waiting for cleanup.
  rig.dir().doRemove(eth(7));
  EXPECT_FALSE(rig.dir().cleanupReaderHas(eth(7)));
}

TEST(IntfReaderDir, HwResetKeepsTheCountsSinceTheLastClear) {
  Rig rig({1});
  rig.start();
  IntfKey const key(CopIndex(0), IntfIndex(1), IntfKey::runningKind);
  IntfSnapshot live(key, 2), base(key.withKind(IntfKey::baselineKind), 2);
  live.value()[0] = 10, live.value()[1] = 20, base.value()[0] = 4, base.value()[1] = 5;
  rig.snapshots->intfSnapshotIs(live);
  rig.snapshots->intfSnapshotIs(base);
  // The counts since the clear are 10 - 4 = 6 and 20 - 5 = 15. The running row restarts at 0, so
  // the baseline becomes 0 - 6 and 0 - 15 in wrapping U64 arithmetic, and running minus baseline
  // still gives 6 and 15.
  rig.dir().hwReset(eth(1));
  EXPECT_EQ(rig.running(1).value()[0], 0u);
  EXPECT_EQ(rig.running(1).value()[1], 0u);
  EXPECT_EQ(rig.baseline(1).value()[0], U64(-6));
  EXPECT_EQ(rig.baseline(1).value()[1], U64(-15));
  EXPECT_TRUE(rig.reader(1)->needReinitHwReaders());
  // The reset only marks the readers for renewal; the next add clears the mark. The slot count
  // stays at the layout's three fields, so renewal takes no extra slots.
  rig.dir().doAdd(eth(1));
  EXPECT_FALSE(rig.reader(1)->needReinitHwReaders());
  EXPECT_EQ(rig.reader(1)->maxSnapshotIndex().value(), 3);
}

TEST(IntfReaderDir, HwResetOnDamagedRowsWritesBothAsZero) {
  TestSupport::TempRoot root;
  auto table = Kiv::make<IntfRegSnapshots>(Quarn::FileSpec{"counters/intfRegSnapshots"});
  Rig rig({1}, table);
  rig.start();
  rig.chip.count(0, 1, Layout::r1(), 0, 9);
  // Polling 9 events first makes the running row nonzero, so the zeros checked later must come
  // from the reset.
  rig.cycle();
  U64 reports = 0;
  table->corruptionHandlerIs([&](Kiv::String8 const&) { ++reports; });
  damage(root.pathOf("counters/intfRegSnapshots"));
  rig.dir().hwReset(eth(1));
  // Shows that the damage was really noticed; otherwise the zero rows below would prove little.
  EXPECT_GT(reports, 0u);
  EXPECT_EQ(table->intfSnapshotRaw(rig.running(1).key()),
            IntfSnapshot(rig.running(1).key(), snapshotCapacity));
  // The baseline is zero too, not a negative carry-over as with intact rows, since a difference of
  // damaged values means nothing.
  EXPECT_EQ(table->intfSnapshotRaw(rig.baseline(1).key()),
            IntfSnapshot(rig.baseline(1).key(), snapshotCapacity));
}

TEST(IntfReaderDirDeath, FieldsThatDoNotMatchTheBuiltReaderAreFatal) {
  TestChip chip;
  auto backEnd = Kiv::make<TestBackEnd>(chip);
  auto reader = Kiv::make<TableReader>(tableOf({{AsicReadEntryId(1, 0), 2}}));
  reader->populateMyReaders(backEnd, 0);
  reader->table_ = tableOf({{AsicReadEntryId(1, 0), 3}});
  // The entry was built with two fields and now has three, so its slots no longer fit.
  // EXPECT_DEATH runs the call in a child process and matches the text against its error output.
  EXPECT_DEATH(reader->populateMyReaders(backEnd, 0), "Non-matching fields");
}
