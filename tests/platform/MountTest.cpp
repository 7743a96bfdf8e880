// Mounting tables by path and type name, shared by the users of one process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/flexcounters/FlexCounters.h"
#include "platform/kivquarn/Mount.h"
#include "platform/statehub/TableRegistry.h"
#include "support/TempRoot.h"

namespace {

using FlexCounters::CounterIndex;
using FlexCounters::CounterTable;
using FlexCounters::QuarnFlexCounter;

// Mounts counter tables through KivQuarn::Mount and checks what its users then share. An
// EntityManager holds the mounted tables by path, so every Mount made on the same manager gets the
// same table object. The rows live in a file below the root path, which is how another process or
// a direct table reader reaches them. A Mount has to be initialized before its first doMount.
constexpr char counterType[] = "FlexCounters::CounterTable";

KivQuarn::MountInfo writeMode(U64 rows) {
  KivQuarn::MountInfo info(KivQuarn::MountInfo::modeWrite);
  info.collectionInfoIs(KivQuarn::CollectionInfo("counter", rows));
  return info;
}

class MountFixture : public ::testing::Test {
 protected:
  // The order matters: doMount on a Mount that has not had handleInitialized throws an
  // AssertException, as the unprepared one below shows.
  Kiv::Ptr<KivQuarn::Mount> newMount() {
    auto mount = Kiv::make<KivQuarn::Mount>(entities_);
    mount->handleInitialized();
    return mount;
  }
  // Declared before the entity manager, so the root is in place when the manager is made and goes
  // only after the manager has been destroyed.
  TestSupport::TempRoot root_;
  Kiv::Ptr<Statehub::EntityManager> entities_ = Kiv::make<Statehub::EntityManager>();
};

TEST_F(MountFixture, MountedTableOutlivesTheMountAndServesByType) {
  EXPECT_NE(Statehub::TableRegistry::type(counterType), nullptr) << "registered at load time";
  // This Mount is a temporary and is gone at the end of the statement. The lookup through a second
  // Mount therefore shows that the table does not depend on the Mount that asked for it.
  newMount()->doMount("flex/counters", counterType, writeMode(5000));
  auto mount = newMount();
  auto table = mount->getEntity<CounterTable>("flex/counters");
  ASSERT_TRUE(table);
  using OtherTable = Quarn::QuarnMap<U64, U64>;
  EXPECT_FALSE(mount->getEntity<OtherTable>("flex/counters"))
      << "another table type converts to null";
  EXPECT_FALSE(mount->getEntity("flex/none"));

  table->counterIs(QuarnFlexCounter(CounterIndex(3), 10, 1500));
  EXPECT_EQ(table->counter(CounterIndex(3)).packets(), 10u);
  // A missing row reads as a default one without an error, so only counterExists tells it from a
  // row of zeros.
  EXPECT_EQ(table->counter(CounterIndex(4)), QuarnFlexCounter{});
  EXPECT_TRUE(table->counterExists(CounterIndex(3)));
  EXPECT_TRUE(table->counterDel(CounterIndex(3)));
  EXPECT_FALSE(table->counterExists(CounterIndex(3)));

  EXPECT_THROW(mount->doMount("flex/counters", "Quarn::Nothing", writeMode(1)),
               Kiv::RangeException);
  EXPECT_THROW(mount->doMount("x", counterType, KivQuarn::MountInfo(7)), Kiv::RangeException);
  KivQuarn::Mount unprepared(entities_);
  EXPECT_THROW(unprepared.doMount("y", counterType, writeMode(1)), Pelto::AssertException);
}

TEST_F(MountFixture, TwoUsersOfAPathSurviveOneUnmount) {
  auto pool = newMount();
  auto engine = newMount();
  auto const first = pool->doMount("flex/shared", counterType, writeMode(64));
  auto const second = engine->doMount("flex/shared", counterType, writeMode(64));
  EXPECT_EQ(first, second) << "one table for the process";
  // An unmount gives up only the engine's use of the path; the table stays until the pool, its
  // other user, unmounts it too.
  engine->doUnmount("flex/shared");
  ASSERT_TRUE(pool->getEntity<CounterTable>("flex/shared"));
  pool->getEntity<CounterTable>("flex/shared")->counterIs(QuarnFlexCounter(CounterIndex(1), 1, 1));
  engine->doUnmount("flex/never-mounted");  // harmless
  pool->doUnmount("flex/shared");
  EXPECT_FALSE(pool->getEntity("flex/shared"));
  // Unmounting a path again after its last use is accepted and changes nothing.
  pool->doUnmount("flex/shared");
}

TEST_F(MountFixture, ReaderAttachesToATableAnotherProcessCreated) {
  // The fork comes before this process mounts anything, so the parent can later reach the rows
  // only through the file.
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto entities = Kiv::make<Statehub::EntityManager>();
    KivQuarn::Mount mount(entities);
    mount.handleInitialized();
    auto table = Kiv::ptr_cast<CounterTable>(mount.doMount("flex/c", counterType, writeMode(100)));
    for (U32 i = 0; i < 100; ++i) table->counterIs(QuarnFlexCounter(CounterIndex(i), i, 2 * i));
    // Leaves without running destructors, so the child neither tears down the fixture nor closes
    // the table in an orderly way; the rows must already be in the file.
    _exit(0);
  }
  int status = 0;
  // Waiting for the child ensures that all 100 rows are written and the writer is gone before the
  // parent mounts the table.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto mount = newMount();
  auto reader = Kiv::ptr_cast<CounterTable>(
      mount->doMount("flex/c", counterType, KivQuarn::MountInfo(KivQuarn::MountInfo::modeRead)));
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->writable());
  EXPECT_EQ(reader->size(), 100u);
  EXPECT_EQ(reader->counter(CounterIndex(42)), QuarnFlexCounter(CounterIndex(42), 42, 84));
  U32 walked = 0;
  // Adds one for each row whose key and counts agree, by the child's rule that bytes are twice the
  // packets: row 42 holds 42 and 84.
  for (auto const& [key, row] : *reader)
    walked += key == row.key() && row.bytes() == 2 * row.packets();
  EXPECT_EQ(walked, 100u);

  // The same process then takes over the writing.
  auto writer = Kiv::ptr_cast<CounterTable>(mount->doMount("flex/c", counterType, writeMode(100)));
  // Mounting for writing turns the table already mounted here into a writable one, so pointers
  // taken while it was read-only stay valid and see the new rows.
  EXPECT_EQ(writer, reader);
  EXPECT_TRUE(writer->writable());
  writer->counterIs(QuarnFlexCounter(CounterIndex(1), 7, 7));
  EXPECT_EQ(reader->counter(CounterIndex(1)).packets(), 7u);
}

TEST(MountInfo, KeepsEveryCollectionEntry) {
  KivQuarn::MountInfo info;
  info.collectionInfoIs(KivQuarn::CollectionInfo("counter", 10));
  info.newCollectionInfo("event", 20);
  // An entry with a known name replaces the earlier one: "counter" goes from 10 to 30 and the list
  // stays at two entries.
  info.newCollectionInfo("counter", 30);
  ASSERT_EQ(info.collectionInfos().size(), 2u);
  EXPECT_EQ(info.collectionInfo("counter")->size(), 30u);
  EXPECT_EQ(info.collectionInfo("event")->size(), 20u);
  EXPECT_EQ(info.collectionInfo("other"), nullptr);
}

TEST(FlexCounterLayout, RowBytesAreKeyThenCounts) {
  QuarnFlexCounter const row(CounterIndex(0x11223344), 5, 6);
  // Six 32-bit words are 24 bytes: the key at byte 0, four zero bytes, then the two 64-bit counts
  // at bytes 8 and 16.
  U32 words[6];
  std::memcpy(words, &row, sizeof row);
  EXPECT_EQ(words[0], 0x11223344u);
  EXPECT_EQ(words[1], 0u);
  U64 counts[2];
  std::memcpy(counts, words + 2, sizeof counts);
  EXPECT_EQ(counts[0], 5u);
  EXPECT_EQ(counts[1], 6u);
}

}  // namespace

namespace {

// A relative root is taken from the working folder once: the entity manager and direct users of
// the table library find the same file.
TEST(RootPath, EveryUserResolvesARootAlike) {
  TestSupport::TempRoot scratch;
  std::string const home = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
  for (std::string const& root : {scratch.pathOf("absolute"), std::string("relative")}) {
    SCOPED_TRACE(root);
    ::setenv("PELTO_ROOT", root.c_str(), 1);
    // A new manager each round, made after the variable is set, so that it takes its root from
    // this round's value.
    auto mount = Kiv::make<KivQuarn::Mount>(Kiv::make<Statehub::EntityManager>());
    mount->handleInitialized();
    auto const table =
        Kiv::ptr_cast<CounterTable>(mount->doMount("flex/table", counterType, writeMode(16)));
    ASSERT_TRUE(table);
    table->counterIs(QuarnFlexCounter(CounterIndex(1), 7, 70));
    // Opens the same relative path without a Mount, while the writer still has the table mounted.
    CounterTable const direct(Quarn::FileSpec{"flex/table", Quarn::Access::read});
    EXPECT_EQ(direct.counter(CounterIndex(1)).packets(), 7u);
    // The working folder is the scratch folder here, so "relative" must come out as the scratch
    // path followed by "/relative".
    std::string const absolute = root.front() == '/' ? root : scratch.pathOf(root);
    EXPECT_EQ(mount->entityManager()->fileOf("flex/table"), absolute + "/flex/table");
    EXPECT_TRUE(std::filesystem::exists(absolute + "/flex/table"));
    mount->doUnmount("flex/table");
  }
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  ASSERT_EQ(::chdir(home.c_str()), 0);
}

}  // namespace
