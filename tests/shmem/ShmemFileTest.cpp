// Counter files as other processes see them: the bytes at their documented offsets, the read
// protocol against a live and a killed writer, and reopening.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <random>

#include "ShmemTestFiles.h"
#include "shmem/ShmemFile.h"
#include "support/TraceCapture.h"

using namespace Orva::Counters;
using ShmemTest::putWord;
using ShmemTest::readBytes;
using ShmemTest::wordAt;
using ShmemTest::writeBytes;

namespace {

// Layout of one sort of counter file, in bytes: slot is the size of an entry and firstEntry the
// offset of entry 0. The numbers are written out here and not taken from ShmemFile, so a layout
// change there makes these tests fail.
struct Kind {
  bool current;
  U32 slot;
  U32 firstEntry;
  char const* name;
};
// A slot is a 4-byte write counter followed by the record: value, timestamp and lastDiscontinuity
// at 8 bytes each, 28 in all. A spare record of 24 bytes starts at byte 24, so the entries begin
// at 48.
constexpr Kind currentKind{true, 28, 48, "current"};
// Without lastDiscontinuity the record is 16 bytes, which gives a slot of 20 and a first entry at
// 24 + 16 = 40.
constexpr Kind snapshotKind{false, 20, 40, "clear"};

// A read-write file has one owner at a time, so the lifetime of the returned pointer matters: a
// test must let go of it before it opens the same file for writing again.
Kiv::Ptr<ShmemFile> open(Kind kind, U32 entries, ShmemFileMode mode, U32 fapId = 3) {
  return shmemFileFactory("counters/intf", kind.name, fapId, entries, mode, kind.current);
}

// The two sorts of file have separate setters that abort on the wrong sort, hence the branch. A
// current record gets lastDiscontinuity = 2 * time, so 13.5 is stored with 27.0.
void writeRecord(ShmemFile& file, U32 index, U64 value, double time) {
  if (file.current()) {
    file.currentCounterIs(index, CurrentCounterInternal(value, time, time * 2));
  } else {
    file.counterIs(index, CounterInternal(value, time));
  }
}

class ShmemFileTest : public ::testing::Test {
 protected:
  std::filesystem::path path(Kind kind, U32 fapId = 3) const {
    return root.file("counters/intf/" + std::to_string(fapId) + "-" + kind.name);
  }
  ShmemTest::TempRoot root;
};

TEST_F(ShmemFileTest, NewFileHasHeaderThenZeros) {
  struct Row {
    Kind kind;
    U32 entries;
  };
  for (Row row :
       {Row{currentKind, 0}, Row{currentKind, 5}, Row{snapshotKind, 0}, Row{snapshotKind, 5}}) {
    SCOPED_TRACE(std::string(row.kind.name) + " " + std::to_string(row.entries));
    auto file = open(row.kind, row.entries, modeNewReadWrite);
    // Five entries make 48 + 28 * 5 = 188 bytes in a current file and 40 + 20 * 5 = 140 in a
    // snapshot. With no entries the header and the spare record remain.
    U32 const size = row.kind.firstEntry + row.kind.slot * row.entries;
    EXPECT_EQ(file->sizeInBytes(), size);
    EXPECT_EQ(file->filename(), std::string("3-") + row.kind.name);
    auto const bytes = readBytes(path(row.kind));
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(wordAt<U32>(bytes, 0), 0xDEADBEEF);
    EXPECT_EQ(wordAt<U32>(bytes, 4), 0u);
    EXPECT_EQ(wordAt<U32>(bytes, 8), size);
    EXPECT_EQ(wordAt<U32>(bytes, 12), row.entries);
    EXPECT_EQ(wordAt<U32>(bytes, 16), 0u);
    // Starts behind the five header words and covers the spare record as well as the entries.
    for (size_t at = 20; at < size; ++at) ASSERT_EQ(bytes[at], 0) << at;
  }
}

TEST_F(ShmemFileTest, WriteLandsAtDocumentedOffsetsWithSpareCopy) {
  for (Kind kind : {currentKind, snapshotKind}) {
    SCOPED_TRACE(kind.name);
    auto file = open(kind, 4, modeNewReadWrite);
    writeRecord(*file, 2, 100, 12.5);
    writeRecord(*file, 2, 101, 13.5);
    auto const bytes = readBytes(path(kind));
    size_t const entry = kind.firstEntry + kind.slot * 2;
    // Every write raises the entry's counter by two, once to odd and once back to even, so two
    // writes leave 4.
    EXPECT_EQ(wordAt<U32>(bytes, entry), 4u);
    EXPECT_EQ(wordAt<U64>(bytes, entry + 4), 101u);
    EXPECT_EQ(wordAt<double>(bytes, entry + 12), 13.5);
    // The spare record at byte 24 still holds the last write, whichever entry it was for.
    EXPECT_EQ(wordAt<U64>(bytes, 24), 101u);
    EXPECT_EQ(wordAt<double>(bytes, 32), 13.5);
    if (kind.current) {
      EXPECT_EQ(wordAt<double>(bytes, entry + 20), 27.0);
      EXPECT_EQ(wordAt<double>(bytes, 40), 27.0);
      EXPECT_EQ(file->currentCounter(2), CurrentCounterInternal(101, 13.5, 27.0));
    } else {
      EXPECT_EQ(file->counter(2), CounterInternal(101, 13.5));
    }
    EXPECT_EQ(wordAt<U32>(bytes, entry - kind.slot), 0u) << "neighbour untouched";
  }
}

TEST_F(ShmemFileTest, WriteCounterWrapsAtTheLargestEvenValue) {
  // The pointer is a temporary, so the file is released at the end of this statement and can be
  // edited and reopened below.
  open(currentKind, 1, modeNewReadWrite);
  auto bytes = readBytes(path(currentKind));
  // The next write adds two: 0xFFFFFFFE + 2 wraps to 0, which is even again, so readers go on
  // taking the record from the slot.
  putWord<U32>(bytes, 48, 0xFFFFFFFE);
  writeBytes(path(currentKind), bytes);
  auto file = open(currentKind, 1, modeReadWrite);
  file->currentCounterIs(0, CurrentCounterInternal(7, 1.0, 0.0));
  EXPECT_EQ(wordAt<U32>(readBytes(path(currentKind)), 48), 0u);
  EXPECT_EQ(file->currentCounter(0).value(), 7u);
}

TEST_F(ShmemFileTest, ReopeningKeepsEntriesRewritesHeaderAndOnlyGrows) {
  {
    auto file = open(currentKind, 3, modeNewReadWrite);
    file->currentCounterIs(1, CurrentCounterInternal(42, 2.0, 1.0));
  }
  auto bytes = readBytes(path(currentKind));
  // Spoils the magic word and the entry count. Reopening for writing must restore both and leave
  // the bytes from 20 onwards alone.
  putWord<U32>(bytes, 0, 0);
  putWord<U32>(bytes, 12, 99);
  writeBytes(path(currentKind), bytes);
  {
    auto file = open(currentKind, 3, modeReadWrite);
    auto const reopened = readBytes(path(currentKind));
    EXPECT_EQ(wordAt<U32>(reopened, 0), 0xDEADBEEF);
    EXPECT_EQ(wordAt<U32>(reopened, 12), 3u);
    EXPECT_TRUE(std::equal(reopened.begin() + 20, reopened.end(), bytes.begin() + 20))
        << "slots and spare keep their bytes";
  }
  {
    // The file grows from 48 + 28 * 3 = 132 to 216 bytes. Old entries stay in place and the added
    // ones read as zero.
    auto file = open(currentKind, 6, modeReadWrite);
    EXPECT_EQ(readBytes(path(currentKind)).size(), 48u + 28 * 6);
    EXPECT_EQ(file->currentCounter(1), CurrentCounterInternal(42, 2.0, 1.0));
    EXPECT_EQ(file->currentCounter(5), CurrentCounterInternal());
  }
  open(currentKind, 2, modeReadWrite);
  EXPECT_EQ(readBytes(path(currentKind)).size(), 48u + 28 * 6) << "never shrunk";
  // The header describes the two entries asked for, 104 bytes, although the file keeps its 216.
  EXPECT_EQ(wordAt<U32>(readBytes(path(currentKind)), 8), 48u + 28 * 2);
  // modeNewReadWrite clears what was there, unlike the reopening above.
  auto fresh = open(currentKind, 2, modeNewReadWrite);
  EXPECT_EQ(fresh->currentCounter(1), CurrentCounterInternal());
}

TEST_F(ShmemFileTest, ReadOnlyWritesNothingAndNeedsTheWholeFile) {
  // Room for two snapshot entries, with no magic word. Opening read-only succeeds anyway and must
  // not write a header, as the comparison below shows.
  std::vector<unsigned char> zeros(40 + 20 * 2, 0);
  writeBytes(path(snapshotKind), zeros);
  {
    auto file = open(snapshotKind, 2, modeReadOnly);
    EXPECT_EQ(file->counter(1), CounterInternal());
    EXPECT_THROW(file->counterIs(1, CounterInternal(1, 1.0)), Kiv::RangeException);
    EXPECT_THROW(file->doReset(), Kiv::RangeException);
    EXPECT_THROW(file->doInitHeader(), Kiv::RangeException);
  }
  EXPECT_EQ(readBytes(path(snapshotKind)), zeros);
  // Three entries need 40 + 20 * 3 = 100 bytes and the file has 80. A reader cannot grow the file,
  // so opening aborts; so does opening the file of fapId 7, which does not exist.
  EXPECT_DEATH(open(snapshotKind, 3, modeReadOnly), "shmemPtr_");
  EXPECT_DEATH(open(snapshotKind, 1, modeReadOnly, 7), "shmemPtr_");
}

TEST_F(ShmemFileTest, InterruptedWriteIsCompletedWhenReopenedForWriting) {
  {
    auto file = open(currentKind, 3, modeNewReadWrite);
    file->currentCounterIs(1, CurrentCounterInternal(10, 1.0, 0.0));
  }
  // A writer killed between turning entry 1 odd and back: the spare holds its new record.
  auto bytes = readBytes(path(currentKind));
  // One finished write left the counter of entry 1 at 2, so 3 means a write has begun and not
  // ended. While the counter is odd, the spare record is the valid one and the slot may be half
  // written.
  putWord<U32>(bytes, 48 + 28, 3);
  putWord<U64>(bytes, 24, 11);
  putWord<double>(bytes, 32, 2.0);
  putWord<double>(bytes, 40, 0.5);
  writeBytes(path(currentKind), bytes);

  CurrentCounterInternal const interrupted(11, 2.0, 0.5);
  // A reader cannot repair the entry, but the odd counter sends it to the spare, so it sees the
  // new record.
  EXPECT_EQ(open(currentKind, 3, modeReadOnly)->currentCounter(1), interrupted);
  auto file = open(currentKind, 3, modeReadWrite);
  // Opening for writing finishes the write: the spare goes into the slot and the counter moves
  // from 3 to 4.
  EXPECT_EQ(wordAt<U32>(readBytes(path(currentKind)), 48 + 28), 4u);
  EXPECT_EQ(file->currentCounter(1), interrupted);
  // This write reuses the one spare record. Had entry 1 still been odd, its readers would now get
  // the record of entry 0.
  file->currentCounterIs(0, CurrentCounterInternal(5, 3.0, 0.0));
  file->currentCounterIs(1, CurrentCounterInternal(12, 3.0, 0.0));
  EXPECT_EQ(file->currentCounter(1).value(), 12u);
}

TEST_F(ShmemFileTest, BrokenPreconditionsChangeNothing) {
  auto current = open(currentKind, 2, modeNewReadWrite);
  auto const before = readBytes(path(currentKind));
  EXPECT_THROW(current->currentCounterIs(2, CurrentCounterInternal(1, 1.0, 0.0)),
               Kiv::RangeException);
  EXPECT_THROW(current->currentCounter(2), Kiv::RangeException);
  EXPECT_EQ(readBytes(path(currentKind)), before);
  // 40 + 20 * 0xFFFFFFFF does not fit in 32 bits. The size is refused before a file is created.
  EXPECT_THROW(open(snapshotKind, 0xFFFFFFFF, modeNewReadWrite), Kiv::RangeException);
  EXPECT_FALSE(std::filesystem::exists(path(snapshotKind)));
  EXPECT_THROW(open(currentKind, 2, modeReadWrite), Mem::OwnerExistsException) << "one writer";
  // Using the accessors of the other sort of file aborts, while a bad index throws and can be
  // handled.
  EXPECT_DEATH(current->counter(0), "!current\\(\\)");
  auto snapshot = open(snapshotKind, 2, modeNewReadWrite);
  EXPECT_DEATH(snapshot->currentCounter(0), "current\\(\\)");
  EXPECT_DEATH(snapshot->currentCounterIs(0, CurrentCounterInternal()), "current\\(\\)");
}

TEST_F(ShmemFileTest, RecordsTextFormsAndTraces) {
  CurrentCounterInternal const record(5, 1.5, 0.25);
  std::string const text = valueToStrep(record);
  EXPECT_EQ(text,
            "Value('Orva::Counters::CurrentCounterInternal', ** {'value': 5, 'timestamp': 1.5, "
            "'lastDiscontinuity': 0.25})");
  EXPECT_EQ(Kiv::fromText<CurrentCounterInternal>(text), record);
  EXPECT_EQ(Kiv::fromText<CounterInternal>("Value('Orva::Counters::CounterInternal', ** "
                                           "{'timestamp' : 2.0})"),
            CounterInternal(0, 2.0));
  EXPECT_THROW(
      Kiv::fromText<CounterInternal>("Value('Orva::Counters::CounterInternal', ** {'x': 1})"),
      Kiv::RangeException);
  double const nan = std::numeric_limits<double>::quiet_NaN();
  // Records compare their doubles in the usual way, so a NaN timestamp makes a record unequal even
  // to an identical one.
  EXPECT_NE(CounterInternal(1, nan), CounterInternal(1, nan));

  TestSupport::TraceCapture capture({"ShmemManager"});
  auto file = open(snapshotKind, 8, modeNewReadWrite);
  file->counterIs(5, CounterInternal(100, 12.5));
  file->counter(5);
  EXPECT_TRUE(capture.contains("ShmemFile[ 3-clear ]::counterSet( 5 ) - value:100 timestamp:12.5"));
  EXPECT_TRUE(capture.contains("ShmemFile[ 3-clear ]::counterGet( 5 )  value:100 timestamp:12.5"));
  EXPECT_TRUE(capture.contains("ShmemFile[ 3-clear ]::handleInitialized attaching to: "));

  testing::internal::CaptureStdout();
  file->dump();
  std::string const dumped = testing::internal::GetCapturedStdout();
  // The size is 40 + 20 * 8 = 200. The comparison stops at the start address, which differs from
  // run to run.
  EXPECT_NE(dumped.find("prefix:counters/intf name:clear\n header magic:deadbeef version:0 "
                        "size:200 numberOfEntries:8 snapshotId:0\n mem file start:"),
            std::string::npos)
      << dumped;
}

// ---- a reader in another process that knows only the byte offsets

/// Maps a counter file read-only and reads entries of `words` 32-bit words by the protocol.
class RawReader {
 public:
  RawReader(std::filesystem::path const& path, Kind kind, U32 entries)
      : size_(kind.firstEntry + kind.slot * entries), kind_(kind) {
    // The mapping outlives the descriptor, which can be closed at once. The check is an EXPECT
    // because a fatal assertion returns from its function and cannot be used in a constructor.
    int const fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    base_ = static_cast<U32*>(::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0));
    ::close(fd);
  }
  ~RawReader() { ::munmap(base_, size_); }

  /// value, timestamp and, in a current file, lastDiscontinuity.
  std::array<double, 3> read(U32 index, U64& value) const {
    // base_ points to 32-bit words, so the byte offset is divided by 4. Entry 1 of a current file
    // lies at byte 76, word 19.
    U32* const which = base_ + (kind_.firstEntry + kind_.slot * index) / 4;
    // Words of the record without the write counter: 6 in a current file, 4 in a snapshot.
    U32 const words = (kind_.slot - 4) / 4;
    for (;;) {
      // The acquire load keeps the record loads below from moving ahead of it.
      U32 const before = std::atomic_ref<U32>(*which).load(std::memory_order_acquire);
      // An odd counter means the slot is being rewritten, so the record comes from the spare at
      // byte 24. An even one means the slot itself is whole.
      U32 const* record = (before & 1) ? base_ + 24 / 4 : which + 1;
      U32 copy[6] = {};
      // The record is copied in 32-bit atomic loads because a slot's 64-bit fields are only 4-byte
      // aligned, for instance at byte 52. The copy as a whole may still be torn, which the check
      // below finds out.
      for (U32 i = 0; i < words; ++i)
        copy[i] = std::atomic_ref<U32>(const_cast<U32&>(record[i])).load(std::memory_order_relaxed);
      // Keeps the copy ahead of the second load of the counter. Without the fence that load could
      // be done early and miss a change made during the copy.
      std::atomic_thread_fence(std::memory_order_acquire);
      // A changed counter means the source may have been overwritten meanwhile, so the copy is
      // thrown away and read again.
      if (std::atomic_ref<U32>(*which).load(std::memory_order_relaxed) != before) continue;
      std::array<double, 3> times{};
      std::memcpy(&value, copy, 8);
      // Two doubles for a current file (words = 6) and one for a snapshot (words = 4); the
      // remaining elements stay zero.
      std::memcpy(times.data(), copy + 2, 8 * (words / 2 - 1));
      return times;
    }
  }

 private:
  U32* base_;
  size_t size_;
  Kind kind_;
};

constexpr U32 kEntries = 16;
constexpr U64 kResetEvery = 61;

/// Increments every entry of a current file as fast as it can, now and then captures them all
/// into a snapshot file, and every kResetEvery rounds resets both. Each record is derived from
/// its value (timestamp = value + 0.5, resp. + 0.25 in the snapshot) so that a torn copy shows;
/// lastDiscontinuity holds the epoch, which grows with each reset and each life of the writer,
/// so that a reader can tell a reset from a count going backwards.
[[noreturn]] void runWriter(U64 rounds, int life) {
  // Lives 3, 7, 11 and so on start from cleared files, and the others carry on with what the
  // previous writer left.
  ShmemFileMode const mode = life % 4 == 3 ? modeNewReadWrite : modeReadWrite;
  auto current = open(currentKind, kEntries, mode);
  auto snapshot = open(snapshotKind, kEntries, mode);
  // Lives are a million apart and a reset adds one, so a life would need a million resets, 61
  // million rounds, to reach the epochs of the next.
  double epoch = (life + 1) * 1e6;
  std::array<U64, kEntries> values{};
  // Picks up the counts of the previous writer. Starting from zero would look to the reader like a
  // count going backwards.
  for (U32 i = 0; i < kEntries; ++i) values[i] = current->currentCounter(i).value();
  for (U64 round = 1; round <= rounds; ++round) {
    for (U32 i = 0; i < kEntries; ++i) {
      U64 const value = ++values[i];
      current->currentCounterIs(i, CurrentCounterInternal(value, value + 0.5, epoch));
    }
    if (round % 5 == 0)
      for (U32 i = 0; i < kEntries; ++i)
        snapshot->counterIs(i, CounterInternal(values[i], values[i] + 0.25));
    // In rounds divisible by both 5 and 61, such as 305, the snapshot is filled first and then
    // cleared. The local values must go to zero with the files, or the next round would write the
    // old counts again.
    if (round % kResetEvery == 0) {
      current->doReset();
      snapshot->doReset();
      values.fill(0);
      epoch += 1;
    }
  }
  ::_exit(0);
}

// The child does not come back from runWriter, which ends in _exit, so only the parent returns,
// with the child's process id.
pid_t startWriter(U64 rounds, int life = 0) {
  pid_t const child = ::fork();
  if (child == 0) runWriter(rounds, life);
  return child;
}

/// What a reader last saw of each entry: the epoch and count, and whether a reset came since.
struct Seen {
  std::array<double, kEntries> epoch{};
  std::array<U64, kEntries> value{};
  std::array<bool, kEntries> reset{};
};

/// Reads every entry of both files and checks that each record is whole and that no count went
/// backwards other than to zero, and from zero only into a later epoch.
void checkReads(RawReader const& current, RawReader const& snapshot, Seen& seen) {
  for (U32 i = 0; i < kEntries; ++i) {
    U64 value = 0;
    auto const r = current.read(i, value);
    if (value == 0) {
      ASSERT_TRUE(r[0] == 0.0 && r[1] == 0.0) << "torn zeroing at entry " << i;
      // Keeps the old epoch and remembers the zero. The next non-zero count must then belong to a
      // later epoch.
      seen.reset[i] = true;
    } else {
      ASSERT_EQ(r[0], value + 0.5) << "torn record at entry " << i << " value " << value;
      ASSERT_GE(r[1], 1e6) << "torn record at entry " << i << " value " << value;
      bool const later = r[1] > seen.epoch[i];
      // A later epoch permits any count. Within the same epoch the count must not fall and no zero
      // may have been seen. After 40 in epoch 1000000 and then 0, a count of 1 is right in epoch
      // 1000001 and wrong in 1000000.
      ASSERT_TRUE(later || (r[1] == seen.epoch[i] && !seen.reset[i] && value >= seen.value[i]))
          << "count went backwards at entry " << i << ": " << seen.value[i] << " to " << value;
      seen.epoch[i] = r[1];
      seen.value[i] = value;
      seen.reset[i] = false;
    }
    // Snapshots carry no epoch, so they are checked for torn records but not for order.
    auto const s = snapshot.read(i, value);
    if (value == 0) {
      ASSERT_EQ(s[0], 0.0) << "torn zeroing at snapshot entry " << i;
    } else {
      ASSERT_EQ(s[0], value + 0.25) << "torn record at snapshot entry " << i;
    }
  }
}

class ProtocolTest : public ShmemFileTest {
 protected:
  // Declared ahead of the readers because they map files that must already exist. The comma
  // expression opens both files as temporaries, which are gone when the initialiser ends, so the
  // forked writer can become their owner.
  bool const created = (open(currentKind, kEntries, modeNewReadWrite),
                        open(snapshotKind, kEntries, modeNewReadWrite), true);
  RawReader const current{path(currentKind), currentKind, kEntries};
  RawReader const snapshot{path(snapshotKind), snapshotKind, kEntries};
  Seen seen;
};

TEST_F(ProtocolTest, ReaderSeesWholeRecordsFromAWriterAtFullSpeed) {
  constexpr U64 rounds = 1'000'000;
  pid_t const writer = startWriter(rounds);
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child runs, so the files are read for as long as they
  // are being written, and the loop ends when the writer does.
  while (::waitpid(writer, &status, WNOHANG) == 0) {
    checkReads(current, snapshot, seen);
    // The writer has to be stopped and reaped before the early return, or it would run on beside
    // the following tests.
    if (HasFatalFailure()) {
      ::kill(writer, SIGKILL);
      ::waitpid(writer, &status, 0);
      return;
    }
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  checkReads(current, snapshot, seen);
  U64 value = 0;
  for (U32 i = 0; i < kEntries; ++i) {
    current.read(i, value);
    // The last reset leaves 1000000 % 61 = 27 rounds, and each round adds one to every entry.
    EXPECT_EQ(value, rounds % kResetEvery);
  }
}

TEST_F(ProtocolTest, ReaderSeesWholeRecordsAcrossWritersKilledAtRandom) {
  unsigned const seed = std::random_device()();
  // Shown on failure. The seed repeats the waiting times, but not the exact point at which a
  // writer is killed.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int life = 0; life < 200; ++life) {
    // So many rounds that the kill is what ends the writer.
    pid_t const writer = startWriter(~U64{0}, life);
    // Up to 2999 microseconds, short enough that some kills may fall while the writer is still
    // opening its files.
    auto const until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 3000);
    while (std::chrono::steady_clock::now() < until && !HasFatalFailure())
      checkReads(current, snapshot, seen);
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    // Checked after waitpid, so a failure does not leave a writer behind.
    ASSERT_FALSE(HasFatalFailure()) << "life " << life;
    // With the writer dead, nothing completes an interrupted write. An entry left odd must still
    // read whole from the spare.
    checkReads(current, snapshot, seen);
    ASSERT_FALSE(HasFatalFailure()) << "after the kill of life " << life;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer stopped on its own in life " << life;
  }
  // Guards against an empty success: at least one non-zero count of entry 0 must have been read.
  EXPECT_GT(seen.epoch[0], 0.0);
}

}  // namespace
