// The counter-file manager: updates and reads of one chip's counters against its snapshots.
#include <gtest/gtest.h>

#include <functional>

#include "ShmemTestFiles.h"
#include "shmem/ShmemManager.h"
#include "support/TraceCapture.h"

using namespace Orva::Counters;
using ShmemTest::readBytes;

namespace {

constexpr U64 kMax = ~U64{0};

// Each test starts with an empty temporary root, since gtest builds a new fixture object per test.
// Managers are locals of the test body, so they are gone before `root` removes the folder.
class ShmemManagerTest : public ::testing::Test {
 protected:
  // With the default arguments this creates a fresh file set for chip 3 with 8 entries, so valid
  // indexes are 0 to 7. Passing modeReadWrite or modeReadOnly reopens what an earlier manager in
  // the same test left behind.
  Kiv::Ptr<ShmemManager> open(ShmemFileMode mode = modeNewReadWrite, U32 entries = 8) {
    return shmemManagerFactory("counters/chip", 3, entries, mode);
  }
  // Reads the file itself rather than asking the manager, so a test sees what was really stored,
  // per-entry write counters included.
  std::vector<unsigned char> bytesOf(char const* name) const {
    return readBytes(root.file(std::string("counters/chip/3-") + name));
  }
  ShmemTest::TempRoot root;
};

TEST_F(ShmemManagerTest, OpensOneCurrentAndThreeSnapshotFiles) {
  auto manager = open();
  EXPECT_TRUE(manager->initialized());
  EXPECT_TRUE(manager->current()->current());
  std::vector<std::string> names;
  for (auto it = manager->snapshotIter(); !it.atEnd(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{"clear", "recent", "agent"}));
  // An entry takes 28 bytes in the current file and 20 in a snapshot, after headers of 48 and 40
  // bytes. For 8 entries that gives 272 and 200 bytes.
  for (char const* name : {"current", "clear", "recent", "agent"})
    EXPECT_EQ(bytesOf(name).size(), std::string(name) == "current" ? 48u + 28 * 8 : 40u + 20 * 8);
  try {
    manager->snapshotIs(nullptr);
    FAIL();
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(),
                 "null _snapshot parameter to mutator for Orva::Counters::ShmemManager::snapshot "
                 "not allowed\"");
  }
}

TEST_F(ShmemManagerTest, CounterAgainstASnapshot) {
  struct Row {
    char const* what;
    std::function<void(ShmemManager&)> run;
    Counter expected;
  };
  // Each row drives counter 2 and then compares it with the "clear" snapshot. The expected fields
  // are value, overflow, first change, last change and last discontinuity.
  Row const rows[] = {
      {"growth since the snapshot, with first and last change",
       [](ShmemManager& m) {
         // The snapshot is taken at 7 and the counter ends at 7 + 3 + 4 = 14, so the growth is 7.
         // The increment at 5.0 precedes the snapshot and must not show up as the first change,
         // which is 10.0.
         m.lastUpdateIs(5.0);
         m.doIncrement(2, 7, false);
         m.doSnapshotValue("clear", 2);
         m.lastUpdateIs(10.0);
         m.doIncrement(2, 3, false);
         m.lastUpdateIs(20.0);
         m.doIncrement(2, 4, true);
       },
       Counter(7, false, 10.0, 20.0, 20.0)},
      {"snapshot above a smaller value set later",
       [](ShmemManager& m) {
         // The difference is unsigned: 20 - 50 wraps to 2^64 - 30, which is kMax - 29, and
         // overflow is flagged. First stays 0.0 because doSet, unlike doIncrement, leaves no
         // first-change time in the snapshot.
         m.lastUpdateIs(1.0);
         m.doSet(2, 50);
         m.doSnapshotValue("clear", 2);
         m.doSet(2, 20);
       },
       Counter(kMax - 29, true, 0.0, 1.0, 0.0)},
      {"cleared counter below its snapshot",
       [](ShmemManager& m) {
         // Clearing zeroes the timestamp as well as the value, hence last is 0.0 although the set
         // ran at 1.0. The value is 0 - 5, wrapped to kMax - 4.
         m.lastUpdateIs(1.0);
         m.doSet(2, 5);
         m.doSnapshotValue("clear", 2);
         m.doClear(2);
       },
       Counter(kMax - 4, true, 0.0, 0.0, 0.0)},
      {"snapshot changed after the last change of the counter",
       [](ShmemManager& m) {
         // The increment stores a first change of 9.0 in the snapshot, then the set moves the
         // counter's own timestamp back to 3.0. With first later than last the pair is
         // inconsistent, so the expected result is all zero with overflow set, not the difference
         // 8 - 5 = 3.
         m.lastUpdateIs(1.0);
         m.doSet(2, 5);
         m.doSnapshotValue("clear", 2);
         m.lastUpdateIs(9.0);
         m.doIncrement(2, 1, false);
         m.lastUpdateIs(3.0);
         m.doSet(2, 8);
       },
       Counter(0, true, 0.0, 0.0, 0.0)},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    auto manager = open();
    row.run(*manager);
    EXPECT_EQ(manager->counter("clear", 2), row.expected);
    // An empty snapshot name selects the raw counter: nothing is subtracted, so there is no first
    // change and no overflow.
    EXPECT_EQ(manager->counter("", 2).first(), 0.0);
    EXPECT_FALSE(manager->counter("", 2).overflow());
    EXPECT_EQ(manager->counter("", 2).value(), manager->current()->currentCounter(2).value());
  }
}

TEST_F(ShmemManagerTest, IncrementRecordsFirstChangeOncePerSnapshot) {
  auto manager = open();
  manager->doSnapshotValue("recent", 1);
  // Comparing whole files also catches a write that stores the same values but advances the
  // entry's write counter.
  auto const untouched = bytesOf("current");
  manager->doIncrement(1, 0, false);
  EXPECT_EQ(bytesOf("current"), untouched) << "nothing written";

  manager->lastUpdateIs(4.0);
  // A zero increment with a discontinuity stores only the discontinuity time. The value did not
  // change, so neither the counter's timestamp nor the snapshot's first change moves.
  manager->doIncrement(1, 0, true);
  EXPECT_EQ(manager->current()->currentCounter(1), CurrentCounterInternal(0, 0.0, 4.0));
  EXPECT_EQ(manager->snapshot("recent")->counter(1), CounterInternal(0, 0.0));

  manager->lastUpdateIs(6.0);
  manager->doIncrement(1, 2, false);
  manager->lastUpdateIs(8.0);
  manager->doIncrement(1, 2, false);
  // The first real change, at 6.0, lands in all three snapshots, and the one at 8.0 must not
  // replace it.
  for (char const* name : {"clear", "recent", "agent"})
    EXPECT_EQ(manager->snapshot(name)->counter(1), CounterInternal(0, 6.0)) << name;
  EXPECT_EQ(manager->current()->currentCounter(1), CurrentCounterInternal(4, 8.0, 4.0));
}

TEST_F(ShmemManagerTest, IncrementWrapsAndTracesTheOverflow) {
  // Declared before the manager so that it is destroyed after it, and messages written during the
  // manager's destruction still find a live sink.
  TestSupport::TraceCapture capture({"ShmemManager"});
  auto manager = open();
  // kMax - 5 is 2^64 - 6, so adding 10 passes 2^64 and leaves 4.
  manager->doSet(5, kMax - 5);
  manager->doIncrement(5, 10, false);
  EXPECT_EQ(manager->current()->currentCounter(5).value(), 4u);
  EXPECT_TRUE(
      capture.contains("ShmemManager[ 3 ] Shared memory counter overflowed at index 5, "
                       "previous value: 18446744073709551610, new value: 4"));
  EXPECT_TRUE(
      capture.contains("ShmemManager[ 3 ]::doIncrement( index:5, value:10, discontinuity:0 )"));
}

TEST_F(ShmemManagerTest, Watermarks) {
  struct Row {
    bool min;
    U64 stored;
    U64 offered;
    bool neverSet;
    U64 expected;
  };
  Row const rows[] = {
      {true, 10, 4, false, 4},    {true, 10, 12, false, 10}, {true, 10, 12, true, 12},
      {false, 10, 12, false, 12}, {false, 10, 4, false, 10}, {false, 10, 4, true, 4},
      {true, 10, 10, false, 10},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(std::to_string(row.min) + " " + std::to_string(row.offered));
    auto manager = open();
    // A timestamp of 0.0 marks a counter as never set, in which case the watermark takes the
    // offered value even when it is no improvement, as with a stored 10 and an offered minimum of
    // 12.
    manager->lastUpdateIs(row.neverSet ? 0.0 : 1.0);
    manager->doSet(0, row.stored);
    manager->lastUpdateIs(2.0);
    manager->doWatermark(0, row.offered, row.min);
    auto const entry = manager->current()->currentCounter(0);
    EXPECT_EQ(entry.value(), row.expected);
    // The time moves to 2.0 only when the offered value is taken. Offering the stored value again,
    // 10 against 10, keeps 1.0.
    EXPECT_EQ(entry.timestamp(), row.expected == row.offered && row.offered != row.stored ? 2.0
                                 : row.neverSet                                           ? 2.0
                                                                                          : 1.0);
  }
}

TEST_F(ShmemManagerTest, ResetAndRestart) {
  {
    auto manager = open();
    manager->lastUpdateIs(3.0);
    manager->doIncrement(7, 9, true);
    manager->doSnapshotValue("agent", 7);
  }
  {
    auto manager = open(modeReadWrite);
    EXPECT_EQ(manager->counter("", 7).value(), 9u) << "a restart continues the stored counters";
    EXPECT_EQ(manager->snapshot("agent")->counter(7).value(), 9u);
    manager->doReset();
  }
  for (char const* name : {"current", "clear", "recent", "agent"}) {
    SCOPED_TRACE(name);
    auto bytes = bytesOf(name);
    EXPECT_EQ(ShmemTest::wordAt<U32>(bytes, 0), 0xDEADBEEF);
    bool const current = std::string(name) == "current";
    // Each write counter goes on counting through the reset; everything else is zero.
    for (size_t at = current ? 48 : 40; at < bytes.size(); at += current ? 28 : 20) {
      // An odd write counter would mean an entry left in the middle of an update. After this check
      // the word is zeroed in the local copy, so that the all-zero test below covers the remaining
      // bytes.
      EXPECT_EQ(ShmemTest::wordAt<U32>(bytes, at) % 2, 0u) << at;
      ShmemTest::putWord<U32>(bytes, at, 0);
    }
    // The first 20 bytes of the header are left out because they keep nonzero content such as the
    // leading marker word.
    EXPECT_TRUE(std::all_of(bytes.begin() + 20, bytes.end(), [](auto b) { return b == 0; }));
  }
  auto reader = open(modeReadOnly);
  EXPECT_EQ(reader->counter("agent", 7), Counter());
}

TEST_F(ShmemManagerTest, BrokenPreconditionsRaiseAndChangeNothing) {
  {
    auto manager = open();
    manager->doSet(0, 1);
    auto const before = bytesOf("current");
    // Index 8 is the first one past the end of 8 entries.
    EXPECT_THROW(manager->doIncrement(8, 1, false), Kiv::RangeException);
    EXPECT_THROW(manager->doSet(8, 1), Kiv::RangeException);
    EXPECT_THROW(manager->doSnapshotValue("weekly", 0), Kiv::RangeException);
    EXPECT_THROW(manager->counter("weekly", 0), Kiv::RangeException);
    EXPECT_THROW(manager->counter("", 8), Kiv::RangeException);
    EXPECT_EQ(bytesOf("current"), before);
  }
  auto reader = open(modeReadOnly);
  // Taken after the read-only open, so the comparison covers just the rejected calls.
  auto const before = bytesOf("current");
  EXPECT_THROW(reader->doIncrement(0, 1, false), Kiv::RangeException);
  EXPECT_THROW(reader->doClear(0), Kiv::RangeException);
  EXPECT_THROW(reader->doReset(), Kiv::RangeException);
  EXPECT_THROW(reader->doWatermark(0, 5, true), Kiv::RangeException);
  EXPECT_EQ(bytesOf("current"), before);
  EXPECT_EQ(reader->counter("", 0).value(), 1u);
}

TEST_F(ShmemManagerTest, DirectoryHandsOutOneManagerPerChip) {
  auto dir = shmemManagerDirFactory();
  auto manager = dir->managerIs("counters/chip", 3, 8, modeNewReadWrite);
  EXPECT_EQ(dir->managerIs("counters/chip", 3, 8, modeNewReadWrite), manager);
  // Returns the exception text, or "no error" when the call succeeds, so a missing exception shows
  // up as a readable mismatch.
  auto message = [&](Kiv::String8 prefix, U32 entries, ShmemFileMode mode) {
    try {
      dir->managerIs(prefix, 3, entries, mode);
    } catch (Kiv::NameInUseException const& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message("counters/chip", 9, modeNewReadWrite),
            "Reinstantiating the pointer interface where constructor parameter attribute "
            "_numberOfEntries has a different value of 9 than the current value of 8 not allowed");
  // Prefix and mode both differ here, yet the message names the prefix, which pins the order in
  // which the arguments are checked.
  EXPECT_EQ(message("other", 8, modeReadOnly),
            "Reinstantiating the pointer interface where constructor parameter attribute _prefix "
            "has a different value of 'other' than the current value of 'counters/chip' not "
            "allowed");
  EXPECT_EQ(message("counters/chip", 8, modeReadOnly),
            "Reinstantiating the pointer interface where constructor parameter attribute _mode "
            "has a different value of 'modeReadOnly' than the current value of "
            "'modeNewReadWrite' not allowed");
  EXPECT_EQ(dir->managerDel(3), manager);
  EXPECT_EQ(dir->managerDel(3), nullptr);
}

TEST_F(ShmemManagerTest, GenericInterfaceReachesTheUpdates) {
  auto manager = open();
  // Arguments arrive as text and are parsed to the parameter types; `''` below stands for the
  // empty snapshot name. The times print as 0 because lastUpdateIs was never called.
  Kiv::invoke(*manager, "doIncrement", {"2", "5", "False"});
  EXPECT_EQ(Kiv::invoke(*manager, "counter", {"''", "2"}),
            "Value('Orva::Counters::Counter', ** {'value': 5, 'overflow': False, 'first': 0, "
            "'last': 0, 'lastDiscontinuity': 0})");
}

}  // namespace
