// Damage to one slot or to the region word of a table's file, found by readers and by the next
// writer: a damaged or stale row is reported and never served, no live row hides behind it, and
// writing the row anew repairs it without making a second one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "platform/QuarnTestRows.h"
#include "platform/pelto/Pelto.h"
#include "support/TempRoot.h"
#include "support/TraceCapture.h"

namespace {

using QuarnTest::Sample;
using QuarnTest::SlotAt;

constexpr char path[] = "d/rows";
constexpr U64 marked = 0x0123456789abcdefULL;

Quarn::FileSpec writerOf(U64 rows = 0) { return {path, Quarn::Access::write, rows}; }
Quarn::FileSpec readerOf() { return {path, Quarn::Access::read, 0}; }

/// Rewrites the slot's word, keeping its check, with what `change` makes of its stamp.
template <class Change>
void stampIs(std::vector<char>& bytes, SlotAt const& at, Change&& change) {
  U64 word = 0;
  std::memcpy(&word, bytes.data() + at.slot, 8);
  U32 state = Quarn::stateOf(word);
  U32 sequence = Quarn::sequenceIn(word);
  U32 generation = Quarn::generationOf(word);
  change(state, sequence, generation);
  word = Quarn::publishingWord(Quarn::stateWord(static_cast<Quarn::State>(state), generation),
                               sequence & Quarn::sequenceMask, Quarn::checkIn(word));
  std::memcpy(bytes.data() + at.slot, &word, 8);
}

struct SlotDamage {
  char const* name;
  U64 writes;  // versions of the marked row written before the damage
  void (*apply)(std::vector<char>& bytes, SlotAt const& at);
};

SlotDamage const slotDamages[] = {
    {"a byte of the published row", 2,
     [](std::vector<char>& b, SlotAt const& at) {
       b[at.published + offsetof(Sample, check)] ^= 0x40;
     }},
    {"the check", 2,
     [](std::vector<char>& b, SlotAt const& at) {
       b[at.slot + Quarn::Geometry::checkOffset()] ^= 0x01;
     }},
    {"a published state that is none", 2,
     [](std::vector<char>& b, SlotAt const& at) {
       stampIs(b, at, [](U32& state, U32&, U32&) { state = 7; });
     }},
    {"a zeroed word", 2,
     [](std::vector<char>& b, SlotAt const& at) { std::memset(b.data() + at.slot, 0, 8); }},
    {"a sequence turned back to the previous version", 2,
     [](std::vector<char>& b, SlotAt const& at) {
       stampIs(b, at, [](U32&, U32& sequence, U32&) { --sequence; });
     }},
    {"a sequence turned back to the empty copy", 1,
     [](std::vector<char>& b, SlotAt const& at) {
       stampIs(b, at, [](U32&, U32& sequence, U32&) { --sequence; });
     }},
    {"a published state that reads as empty", 2,
     [](std::vector<char>& b, SlotAt const& at) {
       stampIs(b, at, [](U32& state, U32&, U32&) { state = 1; });
     }},
    {"the generation of another region", 2,
     [](std::vector<char>& b, SlotAt const& at) {
       stampIs(b, at, [](U32&, U32&, U32& generation) { ++generation; });
     }},
};

/// Keys whose home slot is the marked key's, so that they lie beyond it in its probe.
std::vector<U64> keysBehindMarked(unsigned log2, size_t count) {
  auto const home = [&](U64 key) {
    std::array<std::byte, 8> bytes;
    std::memcpy(bytes.data(), &key, 8);
    return Quarn::keyHash(bytes.data(), 8) >> (64 - log2);
  };
  std::vector<U64> keys;
  for (U64 key = 1000; keys.size() < count; ++key)
    if (home(key) == home(marked)) keys.push_back(key);
  return keys;
}

/// A row of `Row`, which starts with a Sample, and its table's geometry.
template <class Row>
constexpr Quarn::Geometry geometryOf{sizeof(U64), sizeof(Row)};

template <class Row>
void checkSlotDamage(SlotDamage const& damage) {
  {
    using Table = Quarn::QuarnMap<U64, Row>;
    constexpr Quarn::Geometry g = geometryOf<Row>;
    TestSupport::TempRoot root;
    std::map<U64, Row> live;
    {
      Table writer(writerOf(64));  // 128 slots
      for (U64 key = 1; key <= 40; ++key) writer.rowIs(key, live[key] = Row::of(key, 1));
      for (U64 version = 1; version <= damage.writes; ++version)
        writer.rowIs(marked, Row::of(marked, version));
      for (U64 key : keysBehindMarked(7, 3)) writer.rowIs(key, live[key] = Row::of(key, 1));
    }
    std::string const file = root.pathOf(path);
    std::vector<char> bytes = QuarnTest::readFile(file);
    SlotAt const at = QuarnTest::slotOf(bytes, marked, g);
    ASSERT_NE(at.slot, 0u);
    damage.apply(bytes, at);
    QuarnTest::writeFile(file, bytes, at.slot, g.headSpan());
    QuarnTest::writeFile(file, bytes, at.published, g.rowSpan());

    // Readers: the marked row is reported, and every other row is found.
    Table reader(readerOf());
    EXPECT_THROW(reader.find(marked), Pelto::CorruptionDetectedException);
    EXPECT_EQ(reader.row(marked), Row{});
    EXPECT_EQ(reader.corruptions(), 1u);
    for (auto const& [key, row] : live) ASSERT_EQ(reader.rowRaw(key), row) << key;
    size_t walked = 0;
    for (auto const& [key, row] : reader) {
      EXPECT_EQ(row, live.at(key));
      ++walked;
    }
    EXPECT_EQ(walked, live.size());
    EXPECT_EQ(reader.corruptions(), 2u) << "the walk reports the damaged slot";

    // The next writer refuses to change the damaged row in place, and writes it anew.
    Table writer(writerOf());
    EXPECT_THROW(writer.rowForUpdate(marked), Pelto::CorruptionDetectedException);
    writer.commit();
    EXPECT_THROW(reader.find(marked), Pelto::CorruptionDetectedException);
    writer.rowIs(marked, Row::of(marked, 9));
    EXPECT_EQ(reader.rowRaw(marked), Row::of(marked, 9));
    for (auto const& [key, row] : live) writer.rowIs(key, row);
    std::multiset<U64> keys;
    for (auto const& entry : reader) keys.insert(entry.key);
    EXPECT_EQ(keys.size(), live.size() + 1);
    EXPECT_EQ(std::set<U64>(keys.begin(), keys.end()).size(), keys.size()) << "one row a key";
    EXPECT_EQ(reader.size(), live.size() + 1);
    writer.rowForUpdate(marked) = Row::of(marked, 10);
    writer.commit();
    EXPECT_EQ(reader.rowRaw(marked), Row::of(marked, 10));

    // Removed, it stays removed: no older version comes back.
    EXPECT_TRUE(writer.rowDel(marked));
    EXPECT_FALSE(reader.contains(marked));
    for (auto const& [key, row] : live) ASSERT_EQ(reader.rowRaw(key), row) << key;
    EXPECT_EQ(reader.corruptions(), 2u);
  }
}

TEST(QuarnDamage, DamagedSlotIsReportedNeverServedAndRepairedByWriting) {
  for (SlotDamage const& damage : slotDamages) {
    SCOPED_TRACE(damage.name);
    try {
      QuarnTest::forBothLayouts([&damage]<class Row>() { checkSlotDamage<Row>(damage); });
    } catch (std::exception const& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// The writer counts a row by the slot it wrote, whatever the slot looks like later: a slot found
// damaged at the mount counts once it holds a row again, also a new key's, and a row damaged
// while the writer runs is still counted when it is written anew, and no more once a growth
// has left it behind.
TEST(QuarnDamage, TheRowCountHoldsThroughDamageBeforeAndAfterTheMount) {
  TestSupport::TempRoot root;
  std::string const file = root.pathOf(path);
  std::vector<U64> const behind = keysBehindMarked(7, 4);
  {
    QuarnTest::SampleTable writer(writerOf(64));
    for (U64 key = 1; key <= 40; ++key) writer.rowIs(key, Sample::of(key, 1));
    writer.rowIs(marked, Sample::of(marked, 1));
    for (size_t i = 0; i < 3; ++i) writer.rowIs(behind[i], Sample::of(behind[i], 1));
  }
  auto const damage = [&](U64 key, auto&& change) {
    std::vector<char> bytes = QuarnTest::readFile(file);
    SlotAt const at = QuarnTest::slotOf(bytes, key);
    ASSERT_NE(at.slot, 0u) << key;
    change(bytes, at);
    QuarnTest::writeFile(file, bytes, at.slot, QuarnTest::sampleGeometry.slotSize());
  };
  auto const zeroWord = [](std::vector<char>& b, SlotAt const& at) {
    std::memset(b.data() + at.slot, 0, 8);
  };
  auto const flipRowByte = [](std::vector<char>& b, SlotAt const& at) {
    b[at.published + offsetof(Sample, check)] ^= 0x40;
  };
  // Found at the mount: the marked slot shows no row, row 2 shows its key.
  damage(marked, zeroWord);
  damage(2, flipRowByte);

  QuarnTest::SampleTable writer(writerOf());
  QuarnTest::SampleTable reader(readerOf());
  auto const expectRows = [&](U64 rows) {
    EXPECT_EQ(writer.size(), rows);
    EXPECT_EQ(reader.size(), rows);
    U64 walked = 0;
    for (auto const& entry : reader) walked += entry.row.whole();
    EXPECT_EQ(walked, rows);
  };
  {
    SCOPED_TRACE("at the mount");
    expectRows(42);
  }
  writer.rowIs(behind[3], Sample::of(behind[3], 1));  // into the marked slot, on its probe
  {
    SCOPED_TRACE("a new key in a slot found damaged");
    expectRows(43);
  }
  damage(1, flipRowByte);
  EXPECT_THROW(reader.find(1), Pelto::CorruptionDetectedException);
  writer.rowIs(1, Sample::of(1, 2));
  EXPECT_EQ(reader.rowRaw(1), Sample::of(1, 2));
  {
    SCOPED_TRACE("a row damaged after the mount, written anew");
    expectRows(43);
  }
  writer.rowIs(2, Sample::of(2, 2));
  EXPECT_TRUE(writer.rowDel(1));
  {
    SCOPED_TRACE("the row found damaged written anew, the other removed");
    expectRows(43);
  }
  damage(3, flipRowByte);
  for (U64 key = 5000; key < 5100; ++key) writer.rowIs(key, Sample::of(key, 1));
  EXPECT_EQ(writer.corruptions(), 1u) << "the growth reports the row it could not move";
  {
    SCOPED_TRACE("a row damaged after the mount, left behind by a growth");
    expectRows(142);
  }
}

/// A row long enough to be summed in lanes.
struct LongRow {
  U64 words[20];
  bool operator==(LongRow const&) const = default;
};

/// A row long enough for its slot's copies to lie apart.
struct PageRow {
  U64 words[205];
  bool operator==(PageRow const&) const = default;
};
static_assert(geometryOf<PageRow>.apart());

/// Changes each 32-bit half of the slot's word, key and published copy in turn, in several
/// ways, and asks a reader for the row each time.
template <class Row>
void checkEveryHalfIsChecked(U64 seed) {
  using Table = Quarn::QuarnMap<U64, Row>;
  TestSupport::TempRoot root;
  std::mt19937_64 random(seed);
  Row row;
  std::array<std::byte, sizeof(Row)> pattern;
  for (std::byte& b : pattern) b = static_cast<std::byte>(random());
  std::memcpy(&row, pattern.data(), sizeof row);
  {
    Table writer(writerOf(64));
    for (U64 key = 1; key <= 20; ++key) writer.rowIs(key, Row{});
    writer.rowIs(marked, Row{});
    writer.rowIs(marked, row);
  }
  std::string const file = root.pathOf(path);
  std::vector<char> const pristine = QuarnTest::readFile(file);
  constexpr Quarn::Geometry g = geometryOf<Row>;
  SlotAt const at = QuarnTest::slotOf(pristine, marked, g);
  ASSERT_NE(at.slot, 0u);
  std::vector<size_t> halves;
  for (size_t off = 0; off < g.headSpan(); off += 4) halves.push_back(at.slot + off);
  for (size_t off = 0; off < g.rowSpan(); off += 4) halves.push_back(at.published + off);

  Table reader(readerOf());
  ASSERT_EQ(reader.rowRaw(marked), row);
  for (size_t const half : halves) {
    for (U32 const change : {U32{1}, U32{0x80000000}, ~U32{0}, static_cast<U32>(random() | 1)}) {
      std::vector<char> bytes = pristine;
      U32 value;
      std::memcpy(&value, bytes.data() + half, 4);
      value ^= change;
      std::memcpy(bytes.data() + half, &value, 4);
      QuarnTest::writeFile(file, bytes, half, 4);
      EXPECT_THROW(reader.find(marked), Pelto::CorruptionDetectedException)
          << "byte " << half - at.slot << " of the slot changed by " << change;
    }
    QuarnTest::writeFile(file, pristine, half, 4);
  }
  EXPECT_EQ(reader.rowRaw(marked), row);
}

TEST(QuarnDamage, AChangeToAnySingleHalfOfAPublishedWordIsDetected) {
  U64 const seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  {
    SCOPED_TRACE("a short row");
    checkEveryHalfIsChecked<Sample>(seed);
  }
  {
    SCOPED_TRACE("a row summed in lanes");
    checkEveryHalfIsChecked<LongRow>(seed);
  }
  {
    SCOPED_TRACE("a row whose copies lie apart");
    checkEveryHalfIsChecked<PageRow>(seed);
  }
}

struct RegionCase {
  char const* name;
  U64 rows;  // rows written; the table is made for 16, so more rows make it grow
};

template <class Row>
void checkRegionRecovery(RegionCase const& c) {
  using Table = Quarn::QuarnMap<U64, Row>;
  constexpr Quarn::Geometry g = geometryOf<Row>;
  TestSupport::TempRoot root;
  std::string const file = root.pathOf(path);
  {
    Table writer(writerOf(16));
    for (U64 key = 1; key <= c.rows; ++key) writer.rowIs(key, Row::of(key, 1));
    // The region left by the last growth still holds the first versions.
    for (U64 key = 1; key <= c.rows; ++key) writer.rowIs(key, Row::of(key, 2));
  }
  std::vector<char> bytes = QuarnTest::readFile(file);
  SlotAt const lost = QuarnTest::slotOf(bytes, 5, g);
  ASSERT_NE(lost.slot, 0u);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(lost.slot), g.headSpan(), 0);
  bytes[offsetof(Quarn::FileHeader, region) + 2] ^= 0x04;
  QuarnTest::writeFile(file, bytes);

  EXPECT_THROW(Table{readerOf()}, Quarn::MountRefusedException);
  TestSupport::TraceCapture trace({"Quarn"});
  Table writer(writerOf());
  EXPECT_TRUE(trace.contains(std::to_string(c.rows - 1) + " rows, 1 damaged"))
      << (trace.lines().empty() ? "no trace" : trace.lines().front().text);
  EXPECT_EQ(writer.size(), c.rows - 1);

  Table reader(readerOf());
  for (U64 key = 1; key <= c.rows; ++key) {
    if (key == 5) {
      EXPECT_THROW(reader.find(key), Pelto::CorruptionDetectedException);
    } else {
      ASSERT_EQ(reader.rowRaw(key), Row::of(key, 2)) << key;
    }
  }
  writer.rowIs(5, Row::of(5, 3));
  EXPECT_EQ(reader.rowRaw(5), Row::of(5, 3));
  EXPECT_EQ(reader.size(), c.rows);
}

TEST(QuarnDamage, WriterFindsTheRegionWhenItsWordIsDamaged) {
  for (RegionCase const& c : {RegionCase{"a table that never grew", 12},
                              RegionCase{"a table that grew past the regions it left", 400}}) {
    SCOPED_TRACE(c.name);
    QuarnTest::forBothLayouts([&c]<class Row>() { checkRegionRecovery<Row>(c); });
  }
}

}  // namespace
