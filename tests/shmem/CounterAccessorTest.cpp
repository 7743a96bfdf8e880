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

constexpr U64 kMax = ~U64{0};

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
  };
  auto status = featureStatusFactory("voq", ingressVoq);
  for (Row const& row : rows) {
    status->counterIndexBaseIs(row.base);
    status->countersPerEntryIs(row.perEntry);
    EXPECT_EQ(status->counterOffset(row.index), row.offset)
        << row.base << " " << row.perEntry << " " << row.index;
  }
  EXPECT_THROW(Kiv::attributeTextIs(*status, "counterWidthInBytes", "4"),
               Kiv::OperationNotSupportedException);
}

TEST(FeatureStatusTest, DirectoryAndEntryText) {
  auto dir = featureDirFactory("features");
  auto status = dir->statusIs(ingressAcl);
  EXPECT_EQ(status->name(), "'ingressAcl'");
  EXPECT_EQ(status->parent(), dir.ptr());
  EXPECT_FALSE(status->featureEnabled());
  EXPECT_EQ(dir->statusIs(ingressAcl), status);
  EXPECT_EQ(stringValue(static_cast<FeatureType>(7)), "FeatureType(7)");
  EXPECT_THROW(FeatureTypeInstance(7), Kiv::RangeException);

  CounterEntry const entry(5, 64);
  EXPECT_EQ(valueToStrep(entry),
            "Value('Orva::Counters::CounterEntry', ** {'packets': 5, 'bytes': 64})");
  EXPECT_EQ(Kiv::fromText<CounterEntry>(valueToStrep(entry)), entry);
  EXPECT_EQ(Kiv::fromText<CounterEntry>("Value('Orva::Counters::CounterEntry', ** {'bytes': 3})"),
            CounterEntry(0, 3));
}

/// The files of one feature as the agent that keeps them lays them out.
class CounterAccessorTest : public ::testing::Test {
 protected:
  CounterAccessorTest() {
    status = dir->statusIs(ingressVoq);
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
  void makePair(U32 chip, size_t size = 4096) const {
    for (char const* kind : {"current-", "snapshot-"})
      ShmemTest::writeBytes(file(kind, chip), std::vector<unsigned char>(size, 0));
  }
  /// Writes one counter word as the keeping agent would.
  void put(char const* kind, U32 chip, size_t offset, U64 value) const {
    std::fstream out(file(kind, chip), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<char const*>(&value), sizeof value);
  }
  U64 word(char const* kind, U32 chip, size_t offset) const {
    return ShmemTest::wordAt<U64>(ShmemTest::readBytes(file(kind, chip)), offset);
  }

  ShmemTest::TempRoot root;
  Kiv::Ptr<FeatureDir> dir = featureDirFactory("features");
  Kiv::Ptr<FeatureStatus> status;
  Kiv::Ptr<CounterAccessor> accessor = counterAccessorFactory(dir);
};

TEST_F(CounterAccessorTest, CountsAgainstTheSnapshotAndClears) {
  makePair(0);
  put("snapshot-", 0, 32, 10);  // index 102
  put("current-", 0, 32, 4);
  put("current-", 0, 40, 1000);
  EXPECT_EQ(accessor->counter(ingressVoq, 102, 0), CounterEntry(kMax - 5, 1000));
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 102, 0), CounterEntry(4, 1000));
  EXPECT_TRUE(accessor->initialized());

  accessor->counterIs(ingressVoq, 102, 0, CounterEntry(7, 70));
  EXPECT_EQ(accessor->counter(ingressVoq, 102, 0), CounterEntry(7, 70));
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 102, 0), CounterEntry(17, 70));

  accessor->counterIs(ingressVoq, 102, 0, CounterEntry());
  EXPECT_EQ(accessor->counter(ingressVoq, 102, 0), CounterEntry());
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 102, 0), CounterEntry(17, 70));
  EXPECT_EQ(word("snapshot-", 0, 32), 17u);
  EXPECT_EQ(word("snapshot-", 0, 40), 70u);
}

TEST_F(CounterAccessorTest, UnreachableEntriesReadZeroAndWriteNothing) {
  TestSupport::TraceCapture capture({"CounterAccessor"});
  makePair(0, 0x80000);
  status->countersPerEntryIs(1);
  put("current-", 0, 0x7FFF0, 3);
  put("current-", 0, 0x7FFF8, 5);
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100 + 0xFFFE, 0), CounterEntry(3, 5));
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100 + 0xFFFF, 0), CounterEntry());
  EXPECT_TRUE(capture.contains("Invalid counterIndex, max index: 524288"));
  EXPECT_EQ(accessor->counter(ingressVoq, 99, 0), CounterEntry());

  capture.clear();
  status->featureEnabledIs(false);
  EXPECT_EQ(accessor->counter(ingressVoq, 100, 0), CounterEntry());
  EXPECT_TRUE(capture.contains("Feature not enabled, or missing shmem file: ingressVoq"));
  EXPECT_TRUE(capture.contains("Failed to find feature ingressVoq"));
  EXPECT_TRUE(capture.contains("counter featureType ingressVoq counterIndex: 100 chipId: 0"));

  capture.clear();
  status->featureEnabledIs(true);
  ShmemTest::writeBytes(file("current-", 1), std::vector<unsigned char>(64, 0));
  accessor->counterIs(ingressVoq, 100, 1, CounterEntry(1, 1));
  EXPECT_TRUE(capture.contains("Unable to find shared memory file: current-1-fap"));
  EXPECT_FALSE(accessor->shmem("1-fap")->currentMemPtr());
  EXPECT_EQ(word("current-", 1, 0), 0u);
}

TEST_F(CounterAccessorTest, WritesOnlyTheWordsOfTheEntry) {
  makePair(0);
  status->counterIndexBaseIs(0);
  for (U32 perEntry : {0u, 1u}) {
    SCOPED_TRACE(perEntry);
    status->countersPerEntryIs(perEntry);
    put("current-", 0, 8, 111);
    put("snapshot-", 0, 8, 222);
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
    EXPECT_EQ(accessor->shmemKey(ingressVoq, 3), row.suffix ? row.suffix : "");
    if (row.suffix) continue;
    capture.clear();
    EXPECT_FALSE(accessor->tryAttachShmem(ingressVoq, 3));
    EXPECT_TRUE(capture.contains("refusing shmemSuffixFormatStr"));
    EXPECT_TRUE(capture.contains("Feature not enabled, or missing shmem file: ingressVoq"));
  }
  EXPECT_EQ(accessor->shmemSize(), 0u);
}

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
  EXPECT_EQ(accessor->version(), 0u);
  makePair(0);
  makePair(1);
  put("current-", 0, 0, 10);
  put("current-", 1, 0, 20);
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100, 0).packets(), 10u);
  EXPECT_EQ(accessor->version(), 1u);
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100, 1).packets(), 20u) << "not the replaced file";
  accessor->counterIs(ingressVoq, 100, 1, CounterEntry(3, 3));
  EXPECT_EQ(word("current-", 1, 0), 3u);
}

TEST_F(CounterAccessorTest, ASuffixBelongsToOneFeatureAndChip) {
  makePair(0);
  put("current-", 0, 0, 9);
  auto acl = dir->statusIs(ingressAcl);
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
  accessor->counterWithMaskIs(ingressVoq, 101, Kerbo::ChipSet{0, 1}, entry);
  EXPECT_EQ(accessor->counterWithMask(ingressVoq, 101, Kerbo::ChipSet{0, 1}),
            CounterEntry(kMax - 1, 10));
  EXPECT_EQ(accessor->rawCounterWithMask(ingressVoq, 101, Kerbo::ChipSet{0, 1, 2}),
            CounterEntry(kMax - 1, 10))
      << "chip 2 has no files";
  EXPECT_EQ(accessor->counterWithMask(ingressVoq, 101, Kerbo::ChipSet{}), CounterEntry());
  accessor->counterWithMaskIs(ingressVoq, 101, Kerbo::ChipSet{0, 1}, CounterEntry());
  EXPECT_EQ(accessor->counterWithMask(ingressVoq, 101, Kerbo::ChipSet{0, 1}), CounterEntry());
  EXPECT_EQ(Kiv::invoke(*accessor, "rawCounterWithMask", {"'ingressVoq'", "101", "[0,1]"}),
            "Value('Orva::Counters::CounterEntry', ** {'packets': 18446744073709551614, "
            "'bytes': 10})");
}

TEST_F(CounterAccessorTest, CreatesMissingFilesInSimulation) {
  EXPECT_DEATH(accessor->createShmem(ingressVoq, 2), "inSimulation");
  ::setenv("SIMULATION_VMID", "1", 1);
  accessor->handleInitialized();
  ::unsetenv("SIMULATION_VMID");
  EXPECT_DEATH(accessor->createShmem(nexthop, 2),
               "featureDir\\(\\)->statusIteratorConst\\(\\).isMemberOf\\( featureType \\)");
  accessor->createShmem(ingressVoq, 0);
  EXPECT_FALSE(std::filesystem::exists(root.file("feature/voq")));

  ShmemTest::writeBytes(file("current-", 1), std::vector<unsigned char>(64, 1));
  TestSupport::TraceCapture capture({"CounterAccessor"});
  accessor->createShmem(ingressVoq, 2);
  EXPECT_EQ(capture.count("shared memory file already exists"), 1u);
  EXPECT_FALSE(std::filesystem::exists(file("snapshot-", 1)));
  EXPECT_EQ(std::filesystem::file_size(file("current-", 0)), 0x80000u);
  EXPECT_EQ(std::filesystem::file_size(file("snapshot-", 0)), 0x80000u);
  EXPECT_EQ(accessor->counter(ingressVoq, 100 + 0x7FFF, 0), CounterEntry());
  EXPECT_EQ(accessor->rawCounter(ingressVoq, 100, 0), CounterEntry());
  EXPECT_TRUE(capture.contains("Attached to shared memory at "));
}

TEST_F(CounterAccessorTest, PairsOfDifferentSizesAreNotMapped) {
  ShmemTest::writeBytes(file("current-", 0), std::vector<unsigned char>(4096, 0));
  ShmemTest::writeBytes(file("snapshot-", 0), std::vector<unsigned char>(64, 0));
  TestSupport::TraceCapture capture({"CounterAccessor"});
  accessor->counterIs(ingressVoq, 100, 0, CounterEntry(1, 2));
  EXPECT_TRUE(capture.contains("sizes differ"));
  EXPECT_FALSE(accessor->initialized());
  EXPECT_EQ(word("current-", 0, 0), 0u);
}

}  // namespace
