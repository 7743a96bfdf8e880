// The feature counter accessor over counter files kept by another agent, and the feature model
// it reads.
#include <gtest/gtest.h>

#include <fstream>

#include "ShmemTestFiles.h"
#include "shmem/CounterAccessor.h"
#include "support/TraceCapture.h"

using namespace Orva::Counters;
using namespace Orva::Counters::Feature;

namespace {

// Largest U64. Counts wrap modulo 2^64, so the tests write a negative difference relative to it:
// -1 is kMax and -6 is kMax - 5.
constexpr U64 kMax = ~U64{0};

// counterOffset turns an index into the byte offset (index - base) * perEntry * 8, and answers
// 0xFFFFFFFF when the index lies below the base or the offset does not fit in 32 bits. Index 103
// with base 100 and two words per entry gives 3 * 16 = 48. Index 0x1FFFFFFF with one word gives
// 0xFFFFFFF8, the largest multiple of 8 that still fits.
TEST(FeatureStatusTest, CounterOffset) {
  struct Row {
    U32 base, perEntry, index, offset;
  };
  Row const rows[] = {
      {100, 2, 100, 0},
      {100, 2, 99, 0xFFFFFFFF},
      {100, 2, 103, 48},
      {0, 0, 7, 0},
      {0, 1, 0x1FFFFFFF, 0xFFFFFFF8},
      // (index - base) * 16 is 2^32 + 16: a 32-bit product would land on entry 1.
      {0, 2, 0x10000001, 0xFFFFFFFF},
      {5, 4, 5 + 0x8000000, 0xFFFFFFFF},
      // (index - base) * countersPerEntry * 8 is 2^64: a 64-bit product would land on entry 0.
      {0, 0x80000000, 0x40000000, 0xFFFFFFFF},
      {0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  auto status = featureStatusFactory("voq", ingressVoq);
  for (Row const& row : rows) {
    status->counterIndexBaseIs(row.base);
    status->countersPerEntryIs(row.perEntry);
    EXPECT_EQ(status->counterOffset(row.index), row.offset)
        << row.base << " " << row.perEntry << " " << row.index;
  }
  // The counter width cannot be assigned from text, which agrees with the constant factor of 8 in
  // the offsets above.
  EXPECT_THROW(Kiv::attributeTextIs(*status, "counterWidthInBytes", "4"),
               Kiv::OperationNotSupportedException);
}

TEST(FeatureStatusTest, DirectoryAndEntryText) {
  auto dir = featureDirFactory("features");
  auto status = dir->statusIs(ingressAcl);
  EXPECT_EQ(status->name(), "'ingressAcl'");
  EXPECT_EQ(status->parent(), dir.ptr());
  EXPECT_FALSE(status->featureEnabled());
  // Asking for a feature a second time gives back the same object, so settings made through one
  // pointer are seen by whoever asks the directory again.
  EXPECT_EQ(dir->statusIs(ingressAcl), status);
  // A number outside the enumeration can still be printed, but the checked FeatureTypeInstance
  // refuses it.
  EXPECT_EQ(stringValue(static_cast<FeatureType>(7)), "FeatureType(7)");
  EXPECT_THROW(FeatureTypeInstance(7), Kiv::RangeException);

  CounterEntry const entry(5, 64);
  EXPECT_EQ(valueToStrep(entry),
            "Value('Orva::Counters::CounterEntry', ** {'packets': 5, 'bytes': 64})");
  EXPECT_EQ(Kiv::fromText<CounterEntry>(valueToStrep(entry)), entry);
  // A field left out of the text takes its default, here 0 packets.
  EXPECT_EQ(Kiv::fromText<CounterEntry>("Value('Orva::Counters::CounterEntry', ** {'bytes': 3})"),
            CounterEntry(0, 3));
}

/// The files of one feature as the agent that keeps them lays them out.
class CounterAccessorTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so dir must stay declared above status, whose
  // initialiser calls it.
  CounterAccessorTest() : status(dir->statusIs(ingressVoq)) { describeFiles(); }
  // With these settings chip 3 has the suffix 3-fap and the files feature/voq/current-3-fap and
  // feature/voq/snapshot-3-fap. An entry is two words, 16 bytes, and index 100 sits at offset 0,
  // so index 102 starts at byte 32. The version is left alone, so calling this again to restore
  // the settings keeps whatever version a test has set.
  void describeFiles() const {
    status->shmemPrefixIs("feature/voq");
    status->shmemSuffixFormatStrIs("%d-%s");
    status->featureSourceTypeIs("fap");
    status->currentShmemPrefixIs("current-");
    status->snapshotShmemPrefixIs("snapshot-");
    status->countersPerEntryIs(2);
    status->counterIndexBaseIs(100);
    status->featureEnabledIs(true);
  }

  std::filesystem::path file(char const* kind, U32 chip, char const* source = "fap") const {
    return root.file("feature/voq/" + std::string(kind) + std::to_string(chip) + "-" + source);
  }
  // Both files get the same size, since the accessor does not map a pair whose sizes differ. The
  // default 4096 bytes hold 256 entries of 16 bytes, indexes 100 to 355.
  void makePair(U32 chip, size_t size = 4096) const {
    for (char const* kind : {"current-", "snapshot-"})
      ShmemTest::writeBytes(file(kind, chip), std::vector<unsigned char>(size, 0));
  }
  /// Writes one counter word as the keeping agent would.
  void put(char const* kind, U32 chip, size_t offset, U64 value) const {
    // Opening for reading and writing keeps the other bytes and the same inode, so a mapping the
    // accessor already holds sees the new word. Opening for output alone would truncate the file.
    std::fstream out(file(kind, chip), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<char const*>(&value), sizeof value);
  }
  // Reads the file itself instead of asking the accessor, so a check shows what another process
  // would find there.
  U64 word(char const* kind, U32 chip, size_t offset) const {
    return ShmemTest::wordAt<U64>(ShmemTest::readBytes(file(kind, chip)), offset);
  }

  // Declared first, so it is built before and destroyed after the directory and the accessor that
  // work on files below it.
  ShmemTest::TempRoot root;
  Kiv::Ptr<FeatureDir> dir = featureDirFactory("features");
  Kiv::Ptr<FeatureStatus> status;
  Kiv::Ptr<CounterAccessor> accessor = counterAccessorFactory(dir);
};

// counter gives current minus snapshot, word by word, while rawCounter gives the current words
// alone.
TEST_F(CounterAccessorTest, CountsAgainstTheSnapshotAndClears) {
  makePair(0);
  put("snapshot-", 0, 32, 10);  // index 102
  put("current-", 0, 32, 4);
  put("current-", 0, 40, 1000);
  // The packets are 4 - 10 = -6, which wraps to kMax - 5. The bytes are 1000 - 0, as the
  // snapshot's second word is still zero.
  EXPECT_EQ(accessor->counter(ingressVoq, 102, 0), CounterEntry(kMax - 5, 1000));
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 102, 0), CounterEntry(4, 1000));
  EXPECT_TRUE(accessor->initialized());

  // A non-zero entry is stored as snapshot plus value in the current file: 10 + 7 = 17 packets and
  // 0 + 70 bytes. The snapshot stays as it was, so counter gives back exactly the entry that was
  // set.
  accessor->counterIs(ingressVoq, 102, 0, CounterEntry(7, 70));
  EXPECT_EQ(accessor->counter(ingressVoq, 102, 0), CounterEntry(7, 70));
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 102, 0), CounterEntry(17, 70));

  // A zero entry takes the other path: the snapshot receives the current words, 17 and 70, and the
  // current file is not touched. The difference becomes zero without the raw count going
  // backwards.
  accessor->counterIs(ingressVoq, 102, 0, CounterEntry());
  EXPECT_EQ(accessor->counter(ingressVoq, 102, 0), CounterEntry());
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 102, 0), CounterEntry(17, 70));
  EXPECT_EQ(word("snapshot-", 0, 32), 17u);
  EXPECT_EQ(word("snapshot-", 0, 40), 70u);
}

TEST_F(CounterAccessorTest, UnreachableEntriesReadZeroAndWriteNothing) {
  TestSupport::TraceCapture capture({"CounterAccessor"});
  makePair(0, 0x80000);
  // With one word per entry the entries start 8 bytes apart, yet a read still takes two words,
  // packets and then bytes. Index 100 + 0xFFFE starts at 0x7FFF0, so its two words end exactly at
  // the file's end, 0x80000.
  status->countersPerEntryIs(1);
  put("current-", 0, 0x7FFF0, 3);
  put("current-", 0, 0x7FFF8, 5);
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100 + 0xFFFE, 0), CounterEntry(3, 5));
  // One index further starts at 0x7FFF8, and its second word would lie past the 524288 mapped
  // bytes. The read yields zeros and a trace instead of touching that memory.
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100 + 0xFFFF, 0), CounterEntry());
  EXPECT_TRUE(capture.contains("Invalid counterIndex, max index: 524288"));
  // Index 99 is below the base of 100, so its offset is 0xFFFFFFFF, which lies outside the mapping
  // too.
  EXPECT_EQ(accessor->counter(ingressVoq, 99, 0), CounterEntry());

  capture.clear();
  // Chip 0 is already mapped at this point, so this shows that the enabled flag also counts after
  // attaching.
  status->featureEnabledIs(false);
  EXPECT_EQ(accessor->counter(ingressVoq, 100, 0), CounterEntry());
  EXPECT_TRUE(capture.contains("Feature not enabled, or missing shmem file: ingressVoq"));
  EXPECT_TRUE(capture.contains("Failed to find feature ingressVoq"));
  EXPECT_TRUE(capture.contains("counter featureType ingressVoq counterIndex: 100 chipId: 0"));

  capture.clear();
  status->featureEnabledIs(true);
  // Chip 1 gets a current file but no snapshot. Half a pair is not mapped: the suffix has its
  // object, but currentMemPtr stays null and the write is dropped.
  ShmemTest::writeBytes(file("current-", 1), std::vector<unsigned char>(64, 0));
  accessor->counterIs(ingressVoq, 100, 1, CounterEntry(1, 1));
  EXPECT_TRUE(capture.contains("Unable to find shared memory file: current-1-fap"));
  EXPECT_FALSE(accessor->shmem("1-fap")->currentMemPtr());
  EXPECT_EQ(word("current-", 1, 0), 0u);
}

TEST_F(CounterAccessorTest, WritesOnlyTheWordsOfTheEntry) {
  makePair(0);
  status->counterIndexBaseIs(0);
  // Zero has to come before one: the pass with one word leaves 5 in word 0 of both files, and the
  // pass with zero words expects to find 0 there.
  for (U32 perEntry : {0u, 1u}) {
    SCOPED_TRACE(perEntry);
    status->countersPerEntryIs(perEntry);
    put("current-", 0, 8, 111);
    put("snapshot-", 0, 8, 222);
    // With one word per entry, byte 8 already belongs to index 1, so the bytes count 6 has no
    // place and is dropped. The zero entry that follows copies the 5 into the snapshot. With zero
    // words neither call writes anything.
    accessor->counterIs(ingressVoq, 0, 0, CounterEntry(5, 6));
    accessor->counterIs(ingressVoq, 0, 0, CounterEntry());
    EXPECT_EQ(word("current-", 0, 8), 111u) << "the next entry's first word";
    EXPECT_EQ(word("snapshot-", 0, 8), 222u);
    EXPECT_EQ(word("current-", 0, 0), perEntry == 1 ? 5u : 0u);
    EXPECT_EQ(word("snapshot-", 0, 0), perEntry == 1 ? 5u : 0u);
  }
}

TEST_F(CounterAccessorTest, SuffixFormats) {
  struct Row {
    char const* format;
    char const* suffix;  // null: refused
  };
  // The accepted formats have at most one integer conversion, for the chip, followed by at most
  // one plain %s, for the source type. The integer may be %d, %u or %x with a flag and a small
  // width. Refused are a string first, a second conversion of either sort, length modifiers,
  // precision, a * or three-digit width, a width on %s, and a lone % at the end.
  Row const rows[] = {
      {"%d-%s", "3-fap"},
      {"chip%02u_%s", "chip03_fap"},
      {"%x", "3"},
      {"100%%-%d", "100%-3"},
      {"%-3d|%s", "3  |fap"},
      {"fixed", "fixed"},
      {"%s-%d", nullptr},
      {"%d%d", nullptr},
      {"%s", nullptr},
      {"%n", nullptr},
      {"%*d", nullptr},
      {"%ld", nullptr},
      {"%100d", nullptr},
      {"%.2d", nullptr},
      {"%d-%s%s", nullptr},
      {"%d-%", nullptr},
      {"%d-%5s", nullptr},
      {"%p", nullptr},
  };
  TestSupport::TraceCapture capture({"CounterAccessor"});
  for (Row const& row : rows) {
    SCOPED_TRACE(row.format);
    status->shmemSuffixFormatStrIs(row.format);
    // A refused format yields an empty key.
    EXPECT_EQ(accessor->shmemKey(ingressVoq, 3), row.suffix ? row.suffix : "");
    if (row.suffix) continue;
    // Drops what the shmemKey call traced, so the messages checked below come from tryAttachShmem.
    capture.clear();
    EXPECT_FALSE(accessor->tryAttachShmem(ingressVoq, 3));
    EXPECT_TRUE(capture.contains("refusing shmemSuffixFormatStr"));
    EXPECT_TRUE(capture.contains("Feature not enabled, or missing shmem file: ingressVoq"));
  }
  // Building keys and refusing formats must not leave mapping objects behind.
  EXPECT_EQ(accessor->shmemSize(), 0u);
}

// Removing a file only unlinks it. The accessor's mapping keeps the old pages alive, so without a
// version check it would go on reading the old counts.
TEST_F(CounterAccessorTest, EachChipIsRemappedAfterAVersionChange) {
  makePair(0);
  makePair(1);
  put("current-", 0, 0, 1);
  put("current-", 1, 0, 2);
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100, 0).packets(), 1u);
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100, 1).packets(), 2u);

  // The agent replaces the files and announces it with a new version.
  for (U32 chip : {0u, 1u})
    for (char const* kind : {"current-", "snapshot-"}) std::filesystem::remove(file(kind, chip));
  status->versionIs(1);
  TestSupport::TraceCapture capture({"CounterAccessor"});
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100, 0), CounterEntry());
  EXPECT_TRUE(capture.contains("Unable to find shared memory file: current-0-fap"));
  // The accessor takes over the new version only once a remap has worked. Had it done so after
  // this failed attempt, the next read would not try again and the recreated files would go
  // unnoticed.
  EXPECT_EQ(accessor->version(), 0u);
  makePair(0);
  makePair(1);
  put("current-", 0, 0, 10);
  put("current-", 1, 0, 20);
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100, 0).packets(), 10u);
  EXPECT_EQ(accessor->version(), 1u);
  // The accessor already stands at version 1 after chip 0, yet chip 1 must still be remapped. One
  // version number for the whole accessor would not be enough to tell which chips are stale.
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100, 1).packets(), 20u) << "not the replaced file";
  accessor->counterIs(ingressVoq, 100, 1, CounterEntry(3, 3));
  EXPECT_EQ(word("current-", 1, 0), 3u);
}

TEST_F(CounterAccessorTest, FollowsTheFilesTheAgentReplacesUnderANewVersion) {
  struct Row {
    char const* before;                // what the accessor met before the agent replaced the files
    size_t currentSize, snapshotSize;  // 0: missing
  };
  Row const rows[] = {
      {"a mapped pair", 4096, 4096},
      {"the current file alone", 4096, 0},
      {"files of different sizes", 4096, 64},
  };
  // The status outlives the rows, so the version keeps counting up and each row announces a value
  // not used before.
  U32 version = 0;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.before);
    for (char const* kind : {"current-", "snapshot-"}) std::filesystem::remove(file(kind, 0));
    ShmemTest::writeBytes(file("current-", 0), std::vector<unsigned char>(row.currentSize, 0));
    if (row.snapshotSize)
      ShmemTest::writeBytes(file("snapshot-", 0), std::vector<unsigned char>(row.snapshotSize, 0));
    put("current-", 0, 0, 1);
    // A new accessor starts without mappings, so what a row meets first is decided by that row's
    // files alone.
    accessor = counterAccessorFactory(dir);
    // The result does not matter here. The read makes the accessor map the pair, or fail to,
    // before the files are replaced.
    accessor->rawCounter(ingressVoq, 100, 0);
    // The agent replaces both files (new ones, the old ones unlinked) and moves to a new version.
    for (char const* kind : {"current-", "snapshot-"}) std::filesystem::remove(file(kind, 0));
    makePair(0);
    put("current-", 0, 0, 10);
    status->versionIs(++version);
    EXPECT_EQ(accessor->rawCounter(ingressVoq, 100, 0), CounterEntry(10, 0));
    // Index 101 starts at byte 16, and the new snapshot is zero there, so the current word becomes
    // 0 + 3.
    accessor->counterIs(ingressVoq, 101, 0, CounterEntry(3, 3));
    EXPECT_EQ(word("current-", 0, 16), 3u) << "written into the new file";
    EXPECT_EQ(accessor->version(), version);
  }
}

// Mapped pairs are looked up by suffix, and a suffix is tied to the feature and chip that first
// used it. A second user gets an exception instead of another feature's or chip's counts.
TEST_F(CounterAccessorTest, ASuffixBelongsToOneFeatureAndChip) {
  makePair(0);
  put("current-", 0, 0, 9);
  auto acl = dir->statusIs(ingressAcl);
  // Both features now yield the suffix 0-fap for chip 0, which sets up the clash.
  for (auto* s : {&*status, &*acl}) s->shmemSuffixFormatStrIs("%d-fap");
  acl->shmemPrefixIs("feature/voq");
  acl->currentShmemPrefixIs("current-");
  acl->snapshotShmemPrefixIs("snapshot-");
  acl->countersPerEntryIs(2);
  acl->featureEnabledIs(true);
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100, 0).packets(), 9u);
  try {
    accessor->rawCounter(ingressAcl, 0, 0);
    FAIL() << "the ACL feature read the VOQ feature's mapped pair";
  } catch (Kiv::NameInUseException const& e) {
    EXPECT_STREQ(e.what(),
                 "Reinstantiating the pointer interface where constructor parameter attribute "
                 "_featureType has a different value of 'ingressAcl' than the current value of "
                 "'ingressVoq' not allowed");
  }
  status->shmemSuffixFormatStrIs("fixed");
  acl->featureEnabledIs(false);
  // No files exist for the suffix "fixed", but this read still ties it to chip 0, so chip 1 is
  // refused below.
  accessor->rawCounter(ingressVoq, 100, 0);
  try {
    accessor->rawCounter(ingressVoq, 100, 1);
    FAIL();
  } catch (Kiv::NameInUseException const& e) {
    EXPECT_NE(std::string(e.what()).find("_chipId has a different value of 1 than the current "
                                         "value of 0"),
              std::string::npos);
  }
}

TEST_F(CounterAccessorTest, ChipSets) {
  makePair(0);
  makePair(1);
  CounterEntry const entry(kMax, 5);
  // Each chip receives the whole entry; it is not divided among them. Reading adds the chips up
  // modulo 2^64: kMax + kMax wraps to kMax - 1, and 5 + 5 gives 10.
  accessor->counterWithMaskIs(ingressVoq, 101, Kerbo::ChipSet{0, 1}, entry);
  EXPECT_EQ(accessor->counterWithMask(ingressVoq, 101, Kerbo::ChipSet{0, 1}),
            CounterEntry(kMax - 1, 10));
  EXPECT_EQ(accessor->rawCounterWithMask(ingressVoq, 101, Kerbo::ChipSet{0, 1, 2}),
            CounterEntry(kMax - 1, 10))
      << "chip 2 has no files";
  EXPECT_EQ(accessor->counterWithMask(ingressVoq, 101, Kerbo::ChipSet{}), CounterEntry());
  accessor->counterWithMaskIs(ingressVoq, 101, Kerbo::ChipSet{0, 1}, CounterEntry());
  EXPECT_EQ(accessor->counterWithMask(ingressVoq, 101, Kerbo::ChipSet{0, 1}), CounterEntry());
  // Clearing moved only the snapshots, so the raw sum is still there: 18446744073709551614 is 2^64
  // - 2, the same as kMax - 1.
  EXPECT_EQ(Kiv::invoke(*accessor, "rawCounterWithMask", {"'ingressVoq'", "101", "[0,1]"}),
            "Value('Orva::Counters::CounterEntry', ** {'packets': 18446744073709551614, "
            "'bytes': 10})");
}

TEST_F(CounterAccessorTest, NoValueAnotherAgentWritesIntoTheStatusAborts) {
  // Sets the variable for the length of the test and removes it on the way out, also when an
  // assertion returns early. It must stand before the accessors are built, because createShmem
  // aborts outside simulation.
  struct Simulation {
    Simulation() { ::setenv("SIMULATION_VMID", "1", 1); }
    ~Simulation() { ::unsetenv("SIMULATION_VMID"); }
  } const simulation;
  // Longer than Linux allows for a file name (255 bytes) or a path (4096 bytes), so file calls
  // fail with an error that must not escape as an exception.
  std::string const huge(5000, 'x');
  struct Row {
    char const* field;
    std::function<void(FeatureStatus&)> set;
  };
  std::vector<Row> rows;
  for (U32 number : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    // The lambdas capture by value because they run after these loops have ended, when number and
    // text no longer exist.
    rows.push_back({"countersPerEntry", [=](FeatureStatus& s) { s.countersPerEntryIs(number); }});
    rows.push_back({"counterIndexBase", [=](FeatureStatus& s) { s.counterIndexBaseIs(number); }});
    rows.push_back({"version", [=](FeatureStatus& s) { s.versionIs(number); }});
  }
  for (std::string text : {std::string(), std::string("1"), huge, std::string("%d/../%s")}) {
    rows.push_back({"shmemPrefix", [=](FeatureStatus& s) { s.shmemPrefixIs(text); }});
    rows.push_back(
        {"shmemSuffixFormatStr", [=](FeatureStatus& s) { s.shmemSuffixFormatStrIs(text); }});
    rows.push_back({"currentShmemPrefix", [=](FeatureStatus& s) { s.currentShmemPrefixIs(text); }});
    rows.push_back(
        {"snapshotShmemPrefix", [=](FeatureStatus& s) { s.snapshotShmemPrefixIs(text); }});
    rows.push_back({"featureSourceType", [=](FeatureStatus& s) { s.featureSourceTypeIs(text); }});
  }
  rows.push_back({"featureEnabled", [](FeatureStatus& s) { s.featureEnabledIs(false); }});
  makePair(0);
  makePair(1);
  for (Row const& row : rows) {
    SCOPED_TRACE(row.field);
    // Each change is tried on an accessor that has mapped nothing yet and on one that already
    // holds chip 0's pair, since the two take different paths.
    for (bool afterStartUp : {false, true}) {
      auto fresh = counterAccessorFactory(dir);
      if (afterStartUp) fresh->counter(ingressVoq, 100, 0);  // mapped before the change
      row.set(*status);
      // The single-chip forms on one chip: a suffix without the chip id is one chip's alone.
      EXPECT_NO_THROW({
        fresh->counter(ingressVoq, 0xFFFFFFFF, 0);
        fresh->rawCounter(ingressVoq, 100, 0);
        fresh->counterIs(ingressVoq, 100, 0, CounterEntry(1, 1));
        fresh->counterIs(ingressVoq, 0xFFFFFFFF, 0, CounterEntry());
        fresh->counterWithMaskIs(ingressVoq, 101, Kerbo::ChipSet{0, 1}, CounterEntry(2, 2));
        fresh->counterWithMask(ingressVoq, 101, Kerbo::ChipSet{0, 1});
        fresh->createShmem(ingressVoq, 2);
      });
      // Puts the settings back for the next run. The version is not among them, so the text rows
      // run with the last one set, 0xFFFFFFFF.
      describeFiles();
    }
  }
}

TEST_F(CounterAccessorTest, MaskFormsServeEachChipOnItsOwn) {
  // A suffix without the chip id gives every chip the same files: chip 0 claims them first.
  status->shmemSuffixFormatStrIs("fixed");
  for (char const* kind : {"current-", "snapshot-"})
    ShmemTest::writeBytes(root.file("feature/voq/" + std::string(kind) + "fixed"),
                          std::vector<unsigned char>(4096, 0));
  TestSupport::TraceCapture capture({"CounterAccessor"});
  accessor->counterWithMaskIs(ingressVoq, 100, Kerbo::ChipSet{0, 1, 2}, CounterEntry(4, 40));
  // Chips 1 and 2 are refused the suffix. The mask form traces each refusal and carries on, where
  // the single-chip form throws.
  EXPECT_EQ(capture.count("skipping chipId"), 2u);
  // The sum is 4 and not 8, because chip 1 adds nothing for files that chip 0 holds.
  EXPECT_EQ(accessor->counterWithMask(ingressVoq, 100, Kerbo::ChipSet{0, 1}), CounterEntry(4, 40));
  EXPECT_EQ(accessor->rawCounterWithMask(ingressVoq, 100, Kerbo::ChipSet{1, 0}),
            CounterEntry(4, 40));
  EXPECT_THROW(accessor->counter(ingressVoq, 100, 1), Kiv::NameInUseException)
      << "the single-chip forms still refuse a suffix held by another chip";
}

TEST_F(CounterAccessorTest, CreatingInSimulationSkipsWhatCannotBeCreated) {
  ::setenv("SIMULATION_VMID", "1", 1);
  // The accessor looks at the environment here and keeps the answer, so createShmem still works
  // after the variable is removed.
  accessor->handleInitialized();
  ::unsetenv("SIMULATION_VMID");
  TestSupport::TraceCapture capture({"CounterAccessor"});
  // This status has a prefix but no suffix format or file prefixes, so createShmem has no names to
  // build. It must not leave even the directory behind.
  auto nexthopStatus = dir->statusIs(nexthop);
  nexthopStatus->shmemPrefixIs("feature/nh");
  accessor->createShmem(nexthop, 2);
  EXPECT_TRUE(capture.contains("createShmem featureType nexthop has no files"));
  EXPECT_FALSE(std::filesystem::exists(root.file("feature/nh")));

  // Something that is no file stands where chip 0's current file would go.
  std::filesystem::create_directories(file("current-", 0));
  // The second argument is the number of chips, so this covers chips 0 and 1. Chip 0 is skipped as
  // a whole, without a lone snapshot file, and chip 1 is still served.
  accessor->createShmem(ingressVoq, 2);
  EXPECT_TRUE(capture.contains("createShmem skipping chipId: 0"));
  EXPECT_FALSE(std::filesystem::exists(file("snapshot-", 0)));
  EXPECT_EQ(std::filesystem::file_size(file("current-", 1)), 0x80000u);
  EXPECT_EQ(std::filesystem::file_size(file("snapshot-", 1)), 0x80000u);
}

TEST_F(CounterAccessorTest, CreatesMissingFilesInSimulation) {
  // EXPECT_DEATH runs the statement in a child process, so the accessor here stays usable after
  // the abort.
  EXPECT_DEATH(accessor->createShmem(ingressVoq, 2), "inSimulation");
  ::setenv("SIMULATION_VMID", "1", 1);
  accessor->handleInitialized();
  ::unsetenv("SIMULATION_VMID");
  // The feature must already have a status in the directory, and the fixture adds only ingressVoq.
  EXPECT_DEATH(accessor->createShmem(nexthop, 2),
               "featureDir\\(\\)->statusIteratorConst\\(\\).isMemberOf\\( featureType \\)");
  accessor->createShmem(ingressVoq, 0);
  EXPECT_FALSE(std::filesystem::exists(root.file("feature/voq")));

  // Chip 1 has just a current file. An existing file makes createShmem leave that chip alone, so
  // its snapshot is not added.
  ShmemTest::writeBytes(file("current-", 1), std::vector<unsigned char>(64, 1));
  TestSupport::TraceCapture capture({"CounterAccessor"});
  accessor->createShmem(ingressVoq, 2);
  EXPECT_EQ(capture.count("shared memory file already exists"), 1u);
  EXPECT_FALSE(std::filesystem::exists(file("snapshot-", 1)));
  EXPECT_EQ(std::filesystem::file_size(file("current-", 0)), 0x80000u);
  EXPECT_EQ(std::filesystem::file_size(file("snapshot-", 0)), 0x80000u);
  // The last entry that fits: 0x7FFF * 16 = 0x7FFF0, and its 16 bytes end at the file size of
  // 0x80000.
  EXPECT_EQ(accessor->counter(ingressVoq, 100 + 0x7FFF, 0), CounterEntry());
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100, 0), CounterEntry());
  EXPECT_TRUE(capture.contains("Attached to shared memory at "));
}

TEST_F(CounterAccessorTest, PairsOfDifferentSizesAreNotMapped) {
  ShmemTest::writeBytes(file("current-", 0), std::vector<unsigned char>(4096, 0));
  ShmemTest::writeBytes(file("snapshot-", 0), std::vector<unsigned char>(64, 0));
  TestSupport::TraceCapture capture({"CounterAccessor"});
  // Neither file is mapped when the sizes differ, so this write is dropped and the current file
  // keeps its zero.
  accessor->counterIs(ingressVoq, 100, 0, CounterEntry(1, 2));
  EXPECT_TRUE(capture.contains("sizes differ"));
  EXPECT_FALSE(accessor->initialized());
  EXPECT_EQ(word("current-", 0, 0), 0u);
}

}  // namespace
