// Mapped files: one owner writes, readers see its bytes; and the small diagnostics stand-ins.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/mem/Shared.h"
#include "platform/pelto/Pelto.h"
#include "platform/ringlog/Ringlog.h"
#include "platform/thrum/Thrum.h"
#include "support/TempRoot.h"

namespace {

// Checks the mapped file, the root path, the ring of trace records and the named counters, each
// through its public calls alone. The mapped-file test runs as one sequence on a single file: the
// owner writes and extends it, a reader maps it again to follow, and a new owner takes over once
// the first has detached. The tests that use paths first make a TempRoot, which the root path then
// follows.
TEST(MemShared, OwnerWritesReadersSeeAndGrowthIsFollowed) {
  TestSupport::TempRoot root;
  std::string const directory = root.pathOf("a/b");
  Mem::Shared owner(directory, "file", true, true);
  owner.attach(4096);
  EXPECT_EQ(owner.getFilename(), directory + "/file");
  // Six bytes take in the terminating zero, so a reader can compare the mapping as a C string.
  std::memcpy(owner.data(), "hello", 6);

  Mem::Shared reader(directory, "file", false, false);
  reader.attach();
  EXPECT_EQ(reader.memSize(), 4096u);
  EXPECT_STREQ(static_cast<char const*>(reader.constData()), "hello");
  EXPECT_THROW(Mem::Shared(directory, "file", true, false), Mem::OwnerExistsException);
  EXPECT_THROW(reader.attach(8192), Mem::SystemException) << "a reader cannot extend";

  owner.attach(3 * 4096);
  // Offset 8192 lies past the 4096 bytes the reader has mapped. It sees the file's new length at
  // once, but must attach again before it reads there.
  std::memcpy(static_cast<char*>(owner.data()) + 2 * 4096, "more", 5);
  EXPECT_EQ(reader.fileSize(), 3u * 4096);
  reader.attach();
  EXPECT_STREQ(static_cast<char const*>(reader.constData()) + 2 * 4096, "more");

  owner.detach();
  Mem::Shared next(directory, "file", true, false);  // the lock went with the first owner
  next.attach();
  EXPECT_STREQ(static_cast<char const*>(next.constData()), "hello");
  EXPECT_THROW(Mem::Shared(directory, "absent", false, false), Mem::SystemException);
}

TEST(PeltoRoot, FollowsTheEnvironment) {
  TestSupport::TempRoot root;
  EXPECT_EQ(Pelto::RootPath::root(), root.path());
  EXPECT_EQ(Pelto::RootPath::pathFor("flex/c"), root.path() + "/flex/c");
  EXPECT_EQ(Pelto::RootPath::pathFor("/abs/c"), "/abs/c");
}

TEST(Ringlog, KeepsTheNewestRecordsAndTimesBlocks) {
  Ringlog::Ring ring(4);
  for (U64 i = 0; i < 6; ++i) ring.record("read", i, 10 * i);
  { Ringlog::BlockTimer timer(ring, "poll", 99); }
  // Six reads and the timer's record make seven for four places, so reads 3, 4 and 5 and then
  // "poll" remain, oldest first.
  ASSERT_EQ(ring.size(), 4u);
  EXPECT_EQ(ring.at(0).a, 3u);
  EXPECT_STREQ(ring.at(3).label, "poll");
  std::string const text = ring.text();
  EXPECT_NE(text.find("read a=5 b=50"), std::string::npos) << text;
  EXPECT_NE(text.find("poll a=99"), std::string::npos) << text;
  EXPECT_EQ(text.find("a=2 "), std::string::npos) << "overwritten";
}

TEST(Ringlog, RecordsOfOneScopeShareTheirStamp) {
  Ringlog::Ring ring(8);
  // Waits for the clock to move on, so that a stamp read afterwards must differ. The loop ends
  // inside a SharedStamp scope too, because stamp() still moves while a stamp is held.
  auto const spin = [] {
    for (U64 const start = Ringlog::stamp(); Ringlog::stamp() == start;) {
    }
  };
  {
    Ringlog::SharedStamp const batch;
    ring.record("a");
    spin();
    ring.record("b");
    {
      Ringlog::SharedStamp const inner;
      spin();
      ring.record("c");
    }
    ring.record("d");
  }
  spin();
  ring.record("e");
  EXPECT_EQ(ring.at(0).stamp, ring.at(1).stamp);
  EXPECT_GT(ring.at(2).stamp, ring.at(1).stamp);
  EXPECT_EQ(ring.at(3).stamp, ring.at(0).stamp) << "the outer scope's stamp is back";
  EXPECT_GT(ring.at(4).stamp, ring.at(2).stamp)
      << "outside every scope each record reads the clock";
  EXPECT_EQ(Ringlog::SharedStamp::held(), 0u);
}

TEST(Thrum, CountsByName) {
  Thrum::Counter& reads = Thrum::counter("test.reads");
  reads.inc();
  reads.inc();
  // One name gives one counter object, while asking for the value of an unknown name gives
  // nullopt, not zero.
  EXPECT_EQ(&Thrum::counter("test.reads"), &reads);
  EXPECT_EQ(Thrum::value("test.reads"), 2u);
  EXPECT_EQ(Thrum::value("test.none"), std::nullopt);
}

}  // namespace
