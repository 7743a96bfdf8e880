// The keyed table engine, driven as a writer and readers in other processes would drive it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <set>

#include "platform/QuarnTestRows.h"
#include "platform/pelto/Pelto.h"
#include "support/TempRoot.h"

namespace {

using QuarnTest::Sample;
using QuarnTest::SampleTable;

// The default of 0 names no size, which suits opening a file that already exists; tests that care
// about the first capacity pass a row count.
Quarn::FileSpec writerOf(std::string const& path, U64 rows = 0) {
  return {path, Quarn::Access::write, rows};
}
Quarn::FileSpec readerOf(std::string const& path) { return {path, Quarn::Access::read, 0}; }

// Keeps the table's own walk order instead of sorting, so that two mappings can be compared for
// order as well as content.
std::vector<U64> keysOf(SampleTable const& table) {
  std::vector<U64> keys;
  for (auto const& [key, row] : table) keys.push_back(key);
  return keys;
}

// The same behaviour in local memory and in a file seen through a second mapping.
class TableBehaviour : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      // The writer comes first because it creates the file; a reader of a missing file is refused.
      // Four rows is small enough that the larger tests must grow the table.
      writer_ = Kiv::make<SampleTable>(writerOf("t/rows", 4));
      reader_ = Kiv::make<SampleTable>(readerOf("t/rows"));
    } else {
      // Locally both pointers name one table, so every expectation on reader_ then tests what the
      // writer's own lookups answer.
      writer_ = reader_ = Kiv::make<SampleTable>();
    }
  }
  // Declared before the tables so that it is destroyed after them: members go in reverse order,
  // and the directory must outlive the mappings of its files.
  TestSupport::TempRoot root_;
  Kiv::Ptr<SampleTable> writer_;
  Kiv::Ptr<SampleTable> reader_;
};

TEST_P(TableBehaviour, WritesAreSeenByReaders) {
  writer_->rowIs(1, Sample::of(1, 1));
  writer_->rowIs(2, Sample::of(2, 1));
  writer_->rowIs(1, Sample::of(1, 2));
  EXPECT_EQ(reader_->rowRaw(1), Sample::of(1, 2));
  EXPECT_EQ(reader_->row(2), Sample::of(2, 1));
  EXPECT_EQ(reader_->rowRaw(3), Sample{}) << "an absent key reads as the empty row";
  EXPECT_FALSE(reader_->find(3));
  EXPECT_EQ(reader_->size(), 2u);

  // The result tells whether the key was there, so deleting it a second time answers false.
  EXPECT_TRUE(writer_->rowDel(1));
  EXPECT_FALSE(writer_->rowDel(1));
  EXPECT_FALSE(reader_->contains(1));
  EXPECT_TRUE(reader_->contains(2));
  writer_->rowIs(1, Sample::of(1, 3));  // back into its tombstone
  EXPECT_EQ(reader_->rowRaw(1), Sample::of(1, 3));
  EXPECT_EQ(reader_->size(), 2u);
}

TEST_P(TableBehaviour, AnAllZeroRowIsPresent) {
  writer_->rowIs(7, Sample{});
  EXPECT_TRUE(reader_->contains(7));
  EXPECT_FALSE(reader_->contains(8));
  // Both reads give the same zero row, so rowRaw cannot tell a stored zero row from an absent key.
  // Only contains (or find) can.
  EXPECT_EQ(reader_->rowRaw(7), reader_->rowRaw(8));
}

TEST_P(TableBehaviour, GrowsWhileReadersLook) {
  std::set<U64> expected;
  for (U64 key = 1; key <= 5000; ++key) {
    writer_->rowIs(key * 7919, Sample::of(key * 7919, key));
    expected.insert(key * 7919);
    if (key % 997 == 0) {  // the reader follows each growth at its next look
      EXPECT_EQ(reader_->rowRaw(key * 7919), Sample::of(key * 7919, key));
      // The first key written has to survive every move since; a reader still on an older region,
      // or a growth that lost rows, would show here.
      EXPECT_EQ(reader_->rowRaw(7919), Sample::of(7919, 1));
    }
  }
  std::vector<U64> seen = keysOf(*reader_);
  EXPECT_EQ(seen, keysOf(*writer_)) << "readers walk in the writer's order";
  std::sort(seen.begin(), seen.end());
  // Walk order is not key order, hence the sort to match the set. The four-iterator form compares
  // lengths too, so a key walked twice or missed fails.
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), expected.begin(), expected.end()));
  for (U64 key : expected) ASSERT_TRUE(reader_->rowRaw(key).whole());

  // Churn leaves tombstones; rebuilding drops them and keeps every live row.
  for (U64 key = 1; key <= 5000; ++key) {
    // Deletes the odd multiples and leaves 2500 rows: 2 * 7919 stays, 7919 goes, as checked below.
    if (key % 2) writer_->rowDel(key * 7919);
  }
  // No key here meets one of the first batch: the first multiple of 7919 among them is at key =
  // 4395, far above 5000 * 7919. So the sizes simply add up to 22500.
  for (U64 key = 1; key <= 20000; ++key) writer_->rowIs(key * 104729 + 1, Sample::of(key, 0));
  EXPECT_EQ(reader_->size(), 2500u + 20000u);
  EXPECT_EQ(reader_->rowRaw(2 * 7919), Sample::of(2 * 7919, 2));
  EXPECT_FALSE(reader_->contains(7919));
}

TEST_P(TableBehaviour, InPlaceChangesAppearAtCommit) {
  writer_->rowIs(5, Sample::of(5, 1));
  writer_->rowIs(6, Sample::of(6, 1));
  Sample& five = writer_->rowForUpdate(5);
  five = Sample::of(5, 2);
  // Only the version changes here and only the check on the next line. The result equals
  // Sample::of(5, 3) only if each call returns the row as already staged, not a fresh copy of the
  // published version 1.
  writer_->rowForUpdate(5).version = 3;  // the same staged row again
  writer_->rowForUpdate(5).check = Sample::of(5, 3).check;
  writer_->rowForUpdate(6) = Sample::of(6, 2);
  EXPECT_EQ(reader_->rowRaw(5), Sample::of(5, 1)) << "unseen before the commit";
  writer_->commit();
  EXPECT_EQ(reader_->rowRaw(5), Sample::of(5, 3));
  EXPECT_EQ(reader_->rowRaw(6), Sample::of(6, 2));
  // Staging needs an existing row: an absent key throws instead of being created.
  EXPECT_THROW(writer_->rowForUpdate(99), Kiv::RangeException);

  // Changing the version alone leaves the check stale, so if this staged row were published after
  // all, it would be neither whole nor equal to version 4.
  writer_->rowForUpdate(6).version = 9;
  writer_->rowIs(6, Sample::of(6, 4));  // a later write wins over the staged change
  writer_->commit();
  EXPECT_EQ(reader_->rowRaw(6), Sample::of(6, 4));

  // A growth publishes what was staged before it; staging goes on in the grown region.
  writer_->rowForUpdate(5) = Sample::of(5, 4);
  // There is no commit between staging row 5 and reading it back, so only the growths these 5000
  // new keys force can have published it.
  for (U64 key = 100; key < 5100; ++key) writer_->rowIs(key, Sample::of(key, 1));
  EXPECT_EQ(reader_->rowRaw(5), Sample::of(5, 4));
  for (U64 key = 100; key < 5100; ++key) writer_->rowForUpdate(key) = Sample::of(key, 2);
  // A direct write while thousands of rows are staged: key 4000 must end at version 3, and its
  // staged version 2 must not come back at the commit.
  writer_->rowIs(4000, Sample::of(4000, 3));
  writer_->commit();
  for (U64 key = 100; key < 5100; ++key)
    ASSERT_EQ(reader_->rowRaw(key), Sample::of(key, key == 4000 ? 3 : 2)) << key;

  // A staged row given to the write of a new key, at the growths that write makes too: the
  // new key gets the row as staged, wherever the growth moves the table.
  for (U64 key = 10000; key < 25000; ++key) {
    // Fetched anew in each round, since a growth in the previous rowIs may have published the
    // staged row and moved the table, leaving the old reference stale.
    Sample& staged = writer_->rowForUpdate(5);
    staged = Sample::of(5, key);
    // The argument refers to the table's own staged row, so rowIs must not read it through a
    // reference that its own growth has invalidated. The stored row keeps 5 in its key field,
    // though it is filed under another key.
    writer_->rowIs(key, staged);
    ASSERT_EQ(reader_->rowRaw(key), Sample::of(5, key)) << key;
  }
  writer_->commit();
  EXPECT_EQ(reader_->rowRaw(5), Sample::of(5, 24999));
}

TEST_P(TableBehaviour, DeleteAllEmptiesTheTable) {
  for (U64 key = 1; key <= 100; ++key) writer_->rowIs(key, Sample::of(key, 1));
  writer_->rowDelAll();
  EXPECT_EQ(reader_->size(), 0u);
  EXPECT_TRUE(keysOf(*reader_).empty());
  EXPECT_FALSE(reader_->contains(50));
  // The emptied table must still take writes, and the walk must then find this key alone, with
  // none of the other 99 returning.
  writer_->rowIs(50, Sample::of(50, 2));
  EXPECT_EQ(keysOf(*reader_), std::vector<U64>{50});
}

INSTANTIATE_TEST_SUITE_P(LocalAndMounted, TableBehaviour, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "Mounted" : "Local"; });

// Keys and rows of odd sizes and alignments, from callers' rows that lie anywhere, one of them
// overwritten past the wrap of its slot's sequence: a reader gets every write whole.
TEST(QuarnMapFile, RowsOfAnyShapeAreWrittenWhole) {
  TestSupport::TempRoot root;
  // Key and Row appear in no parameter, so they cannot be deduced; that is why the calls below
  // spell out operator() with its template arguments.
  auto const check = [&]<class Key, class Row>(std::string const& path, auto keyOf, size_t offset) {
    SCOPED_TRACE(path);
    Quarn::QuarnMap<Key, Row> writer(writerOf(path, 8));
    Quarn::QuarnMap<Key, Row> reader(readerOf(path));
    // Eight spare bytes let the row start at any offset up to 8. Offset 1 gives an odd address for
    // byte rows; offset 2 keeps U16 rows validly aligned, but not to 4 or 8.
    alignas(8) std::byte place[sizeof(Row) + 8];
    for (U32 version = 0; version < 5000; ++version) {
      // The first three versions write all four keys, later ones only key 0, so that one slot
      // takes 5000 writes while its neighbours stay still.
      for (U32 k = 0; k < (version < 3 ? 4 : 1); ++k) {
        Row row;
        auto* const bytes = reinterpret_cast<unsigned char*>(&row);
        // Consecutive versions differ in every byte, as each adds 7 modulo 256: key 0 starts 0, 1,
        // 2 at version 0 and 7, 8, 9 at version 1. A row mixed from two successive writes cannot
        // compare equal.
        for (size_t i = 0; i < sizeof row; ++i)
          bytes[i] = static_cast<unsigned char>(k * 31 + version * 7 + i);
        std::memcpy(place + offset, &row, sizeof row);
        writer.rowIs(keyOf(k), *std::launder(reinterpret_cast<Row const*>(place + offset)));
        ASSERT_EQ(reader.rowRaw(keyOf(k)), row) << "key " << k << ", version " << version;
      }
    }
    EXPECT_EQ(reader.size(), 4u);
  };
  check.template operator()<std::array<U8, 3>, std::array<U8, 11>>(
      "shapes/bytes",
      [](U32 k) {
        return std::array<U8, 3>{U8(k), 1, 2};
      },
      1);
  check.template operator()<std::array<U32, 3>, std::array<U16, 7>>(
      "shapes/halves",
      [](U32 k) {
        return std::array<U32, 3>{k, 5, 6};
      },
      2);
}

TEST(QuarnMapFile, RowsOutliveTheirWriter) {
  TestSupport::TempRoot root;
  {
    // The inner scope ends this writer before the next one mounts, as a file takes one writer at a
    // time.
    SampleTable writer(writerOf("a/rows"));
    for (U64 key = 1; key <= 300; ++key) writer.rowIs(key, Sample::of(key, 1));
  }
  SampleTable reader(readerOf("a/rows"));
  EXPECT_EQ(reader.size(), 300u);
  // Opening for writing keeps the rows already there. The reader mounted before this writer must
  // see its changes without mounting again.
  SampleTable next(writerOf("a/rows"));
  EXPECT_EQ(next.size(), 300u);
  next.rowIs(1, Sample::of(1, 2));
  next.rowIs(301, Sample::of(301, 1));
  EXPECT_EQ(reader.rowRaw(1), Sample::of(1, 2));
  EXPECT_EQ(reader.rowRaw(300), Sample::of(300, 1));
  EXPECT_EQ(reader.size(), 301u);
}

TEST(QuarnMapFile, RefusesWhatItCannotServe) {
  TestSupport::TempRoot root;
  auto writer = Kiv::make<SampleTable>(writerOf("r/rows", 100));
  writer->rowIs(1, Sample::of(1, 1));
  std::string const file = root.pathOf("r/rows");

  EXPECT_THROW(SampleTable(writerOf("r/rows")), Quarn::MountRefusedException) << "second writer";
  // The key type is the same but the row is 16 bytes instead of 24, so the refusal has to come
  // from the row's shape.
  EXPECT_THROW(QuarnTest::OtherTable(readerOf("r/rows")), Quarn::MountRefusedException);
  EXPECT_THROW(SampleTable(readerOf("r/missing")), Quarn::MountRefusedException);
  EXPECT_THROW(SampleTable(readerOf("r/rows")).rowIs(1, Sample{}), Pelto::AssertException);

  // A truncated file, however cut, is refused by readers and writers alike.
  std::vector<char> const whole = QuarnTest::readFile(file);
  // Dropped so that the writer mounts below are refused for the state of the file, not because
  // another writer holds it.
  writer = nullptr;
  for (size_t keep : {size_t{100}, size_t{4096}, whole.size() / 2, whole.size() - 64}) {
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(keep)), 0);
    EXPECT_THROW(SampleTable(readerOf("r/rows")), Quarn::MountRefusedException) << keep;
    EXPECT_THROW(SampleTable(writerOf("r/rows")), Quarn::MountRefusedException) << keep;
  }
  ASSERT_EQ(::truncate(file.c_str(), 0), 0);
  // writeFile neither creates nor shortens a file, so the file is cut to nothing first and then
  // filled from the saved bytes.
  QuarnTest::writeFile(file, whole);
  EXPECT_EQ(SampleTable(readerOf("r/rows")).rowRaw(1), Sample::of(1, 1)) << "restored whole";

  // A file of an older layout is foreign: its slots read otherwise.
  std::vector<char> older = whole;
  // The helper also recomputes the header's check, so the version is the only thing left to
  // refuse.
  QuarnTest::layoutVersionIs(older, Quarn::FileHeader::version - 1);
  QuarnTest::writeFile(file, older);
  EXPECT_THROW(SampleTable(readerOf("r/rows")), Quarn::MountRefusedException) << "older layout";
  EXPECT_THROW(SampleTable(writerOf("r/rows")), Quarn::MountRefusedException) << "older layout";
  EXPECT_EQ(QuarnTest::readFile(file), older) << "a refused file is left as it was";
}

/// The bytes of memory the file holds, holes left out.
U64 heldBytes(std::string const& file) {
  struct stat st {};
  // st_blocks counts units of 512 bytes actually allocated, unlike st_size, which would include
  // the holes.
  return ::stat(file.c_str(), &st) == 0 ? static_cast<U64>(st.st_blocks) * 512 : 0;
}

TEST(QuarnMapFile, HoldsOnlyTheRegionInUse) {
  struct Case {
    char const* name;
    U64 sizedFor;
    U64 rows;
  };
  // Both cases end with the same rows and must meet the same bound, whether the capacity was right
  // at once or reached through growths that leave regions behind.
  for (Case const& c : {Case{"made for its rows", 3000, 3000}, Case{"grown to them", 16, 3000}}) {
    SCOPED_TRACE(c.name);
    TestSupport::TempRoot root;
    SampleTable writer(writerOf("g/rows", c.sizedFor));
    SampleTable reader(readerOf("g/rows"));
    for (U64 key = 1; key <= c.rows; ++key) {
      writer.rowIs(key, Sample::of(key, 1));
      // Looking now and then makes the reader follow the table through its regions instead of
      // mounting only the last one.
      if (key % 500 == 0) {
        ASSERT_EQ(reader.rowRaw(1), Sample::of(1, 1));
      }
    }
    std::string const file = root.pathOf("g/rows");
    Quarn::Region const region = QuarnTest::regionOf(QuarnTest::readFile(file));
    // 3000 rows fit within three quarters of 4096 (3072), while 8192 slots would be less than
    // three eighths full, since that mark is 3072 as well.
    EXPECT_LE(region.capacity(), 4096u) << "at most three quarters full, at least three eighths";
    U64 const inUse =
        Quarn::headerBytes +
        Quarn::roundUp(region.capacity() * QuarnTest::sampleGeometry.slotSize(), Quarn::pageBytes);
    EXPECT_LE(heldBytes(file), inUse) << "the regions left behind are given back";
    for (U64 key = 1; key <= c.rows; ++key) ASSERT_EQ(reader.rowRaw(key), Sample::of(key, 1));
    EXPECT_EQ(keysOf(reader).size(), c.rows);
    EXPECT_EQ(reader.corruptions(), 0u);
  }
}

TEST(QuarnMapFile, BacksOnlyTheCopiesOfSlotsThatHeldRows) {
  // Rows whose two copies fill most of a page, in regions mostly empty: a slot's copies take
  // memory once it has held a row, and not before, whatever readers look at.
  using QuarnTest::PageSample;
  constexpr Quarn::Geometry g = QuarnTest::pageGeometry;
  TestSupport::TempRoot root;
  std::string const file = root.pathOf("p/rows");
  QuarnTest::PageTable writer(writerOf("p/rows", 600));
  QuarnTest::PageTable reader(readerOf("p/rows"));
  // The bound is the header, all that lies before the copies, and one copy stride per used slot.
  // The region is read from the file at each call, so the bound follows a growth.
  auto const atMost = [&](U64 slotsUsed) {
    Quarn::Region const region = QuarnTest::regionOf(QuarnTest::readFile(file));
    return Quarn::headerBytes + g.copiesStart(region.capacity()) + slotsUsed * g.copyStride();
  };
  auto const expectRows = [&](U64 from, U64 to, U64 version) {
    for (U64 key = from; key <= to; ++key)
      ASSERT_EQ(reader.rowRaw(key), PageSample::of(key, version)) << key;
  };

  for (U64 key = 1; key <= 100; ++key) writer.rowIs(key, PageSample::of(key, 1));
  for (U64 key = 1; key <= 50; ++key) writer.rowIs(key, PageSample::of(key, 2));
  for (U64 key = 51; key <= 60; ++key) writer.rowForUpdate(key) = PageSample::of(key, 3);
  writer.commit();
  // Deleted slots have held rows, so they still count towards the memory bound: 100 slots below,
  // though only 90 rows are live.
  for (U64 key = 91; key <= 100; ++key) writer.rowDel(key);
  expectRows(1, 50, 2);
  expectRows(51, 60, 3);
  expectRows(61, 90, 1);
  // Lookups of absent keys probe slots that may never have been written; these reads must not make
  // the file take memory for their copies.
  for (U64 key = 91; key <= 2000; ++key) ASSERT_FALSE(reader.contains(key)) << key;
  size_t walked = 0;
  for (auto const& entry : reader) walked += entry.row.whole();
  EXPECT_EQ(walked, 90u);
  // 600 rows exceed three quarters of 512 (384) but not of 1024 (768).
  EXPECT_EQ(QuarnTest::regionOf(QuarnTest::readFile(file)).capacity(), 1024u);
  EXPECT_LE(heldBytes(file), atMost(100)) << "a slot that never held a row takes no memory";

  // A growth moves the live rows only, and gives the old region back.
  for (U64 key = 101; key <= 800; ++key) writer.rowIs(key, PageSample::of(key, 1));
  // 790 live rows pass the 768 that 1024 slots may hold, so the table has doubled.
  EXPECT_EQ(QuarnTest::regionOf(QuarnTest::readFile(file)).capacity(), 2048u);
  expectRows(1, 50, 2);
  expectRows(101, 800, 1);
  walked = 0;
  for (auto const& entry : reader) walked += entry.row.whole();
  EXPECT_EQ(walked, 790u);
  EXPECT_LE(heldBytes(file), atMost(790));
  EXPECT_EQ(reader.corruptions(), 0u);
}

TEST(QuarnMapFile, DamagedRowIsReportedAndRepairedByRewriting) {
  TestSupport::TempRoot root;
  SampleTable writer(writerOf("d/rows", 64));
  // A pattern unlike the small keys of the other rows, so that a search of the raw bytes finds
  // this row's words only.
  U64 const marked = 0x0123456789abcdefULL;
  for (U64 key = 1; key <= 40; ++key) writer.rowIs(key, Sample::of(key, 1));
  writer.rowIs(marked, Sample::of(marked, 5));
  SampleTable reader(readerOf("d/rows"));

  // Damage the published copy of the marked row: one byte of its version.
  std::string const file = root.pathOf("d/rows");
  std::vector<char> bytes = QuarnTest::readFile(file);
  auto const at = QuarnTest::offsetsOf(bytes, marked);
  ASSERT_FALSE(at.empty());
  for (size_t offset : at) {
    bytes[offset + 16] ^= 0x40;  // a byte of a row that holds the key, or of the row after it
    // Writes the one changed byte and not the whole snapshot, since the writer and the reader
    // still have the file mapped.
    QuarnTest::writeFile(file, bytes, offset + 16, 1);
  }

  EXPECT_THROW(reader.rowRaw(marked), Pelto::CorruptionDetectedException);
  // Even a presence test checks the row, so damage is not passed off as present or absent.
  EXPECT_THROW(reader.contains(marked), Pelto::CorruptionDetectedException);
  std::vector<Kiv::String8> reports;
  reader.corruptionHandlerIs([&](Kiv::String8 const& message) { reports.push_back(message); });
  EXPECT_EQ(reader.row(marked), Sample{}) << "the guarded lookup answers the empty row";
  // One lookup makes one report; the walk below adds the second.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("damaged row"), std::string::npos) << reports[0];
  size_t walked = 0;
  for (auto const& entry : reader) walked += entry.row.whole();
  EXPECT_EQ(walked, 40u) << "a walk skips the damaged row and reports it";
  EXPECT_EQ(reports.size(), 2u);
  // The damage stays confined to its row: the other 40 still read back, whichever slots they share
  // a probe path with.
  for (U64 key = 1; key <= 40; ++key) ASSERT_EQ(reader.rowRaw(key), Sample::of(key, 1));

  writer.rowIs(marked, Sample::of(marked, 6));
  EXPECT_EQ(reader.rowRaw(marked), Sample::of(marked, 6)) << "rewriting repairs";
}

}  // namespace
