// A table's file under a writer killed at random moments, under a writer that keeps moving its
// rows to new regions, and under random damage.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <set>

#include "platform/QuarnTestRows.h"
#include "platform/pelto/Pelto.h"
#include "support/TempRoot.h"

namespace {

using Clock = std::chrono::steady_clock;
using QuarnTest::Sample;
using QuarnTest::SampleTable;

constexpr U64 keySpace = 3000;

/// A forked writer process, killed when the test is done with it or leaves early on a failed
/// assertion, so that a failure does not leave it running.
class Writer {
 public:
  /// Runs `work`, which never returns, in a child process.
  explicit Writer(std::function<void()> const& work) : pid_(::fork()) {
    if (pid_ == 0) {
      work();
      _exit(4);
    }
  }
  Writer(Writer const&) = delete;
  Writer& operator=(Writer const&) = delete;
  ~Writer() {
    if (pid_ > 0) killed();
  }
  bool started() const { return pid_ >= 0; }
  /// Kills it; true when it was still at work, as a writer that never stops should be.
  bool killed() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    bool const reaped = ::waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return reaped && WIFSIGNALED(status);
  }

 private:
  pid_t pid_;
};

/// What the writers have finished, in memory shared with the test: the version of each key as
/// its last completed write left it.
struct Journal {
  U64 done[keySpace];
};

template <class Row>
[[noreturn]] void writeUntilKilled(Journal* journal, U64 seed) {
  try {
    Quarn::QuarnMap<U64, Row> table(Quarn::FileSpec{"crash/rows", Quarn::Access::write, 16});
    std::mt19937_64 random(seed);
    // Keys come into use gradually, so that some writers are killed while growing the table.
    U64 const inUse = std::min<U64>(keySpace, 200 + table.size() * 2);
    for (U64 n = 0;; ++n) {
      U64 const key = random() % inUse;
      U64 const version = QuarnTest::sampleOf(table.rowRaw(key)).version + 1;
      if (n % 4 == 0 && table.contains(key)) {
        table.rowForUpdate(key) = Row::of(key, version);
        table.commit();
      } else {
        table.rowIs(key, Row::of(key, version));
      }
      journal->done[key] = version;
    }
  } catch (std::exception const& e) {
    std::fprintf(stderr, "writer failed: %s\n", e.what());
    _exit(3);
  }
}

template <class Row>
void killWritersWhileReading(U64 seed) {
  using Table = Quarn::QuarnMap<U64, Row>;
  TestSupport::TempRoot root;
  std::mt19937_64 random(seed);
  void* const shared =
      ::mmap(nullptr, sizeof(Journal), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* const journal = new (shared) Journal{};
  std::vector<U64> seen(keySpace, 0);
  Kiv::Ptr<Table> reader;
  auto longest = Clock::duration::zero();

  for (int round = 0; round < 200; ++round) {
    Writer writer([&] { writeUntilKilled<Row>(journal, seed + round); });
    ASSERT_TRUE(writer.started());
    // Read while the writer works, then kill it at a random moment.
    auto const until = Clock::now() + std::chrono::microseconds(random() % 3000);
    while (Clock::now() < until) {
      if (!reader) {
        try {
          reader = Kiv::make<Table>(Quarn::FileSpec{"crash/rows", Quarn::Access::read});
        } catch (Quarn::MountRefusedException const&) {
          continue;  // the first writer has not created the file yet
        }
      }
      U64 const key = random() % keySpace;
      auto const start = Clock::now();
      std::optional<Row> const row = reader->find(key);
      longest = std::max(longest, Clock::now() - start);
      if (!row) continue;
      Sample const& sample = QuarnTest::sampleOf(*row);
      ASSERT_TRUE(row->whole() && sample.key == key) << "torn row at round " << round;
      ASSERT_GE(sample.version, seen[key]) << "a row went back in time";
      seen[key] = sample.version;
    }
    ASSERT_TRUE(writer.killed()) << "the writer failed before it was killed";

    // Each row is as its last finished write left it, or as the write in flight would have.
    if (!reader) continue;
    for (U64 key = 0; key < keySpace; ++key) {
      U64 const done = journal->done[key];
      Row const row = reader->rowRaw(key);
      U64 const version = QuarnTest::sampleOf(row).version;
      ASSERT_TRUE(version == done || version == done + 1)
          << "key " << key << " has version " << version << ", last write " << done;
      if (version) {
        ASSERT_TRUE(row.whole());
      }
      journal->done[key] = seen[key] = version;
    }
  }
  EXPECT_LT(longest, std::chrono::seconds(1)) << "a lookup waited";
  EXPECT_GT(reader ? reader->size() : 0, 200u);
  ::munmap(shared, sizeof(Journal));
}

TEST(QuarnCrash, WriterKilledAtRandomMomentsLosesNothing) {
  U64 const seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  QuarnTest::forBothLayouts([seed]<class Row>() { killWritersWhileReading<Row>(seed); });
}

template <class Row>
[[noreturn]] void churnUntilKilled() {
  try {
    Quarn::QuarnMap<U64, Row> table(Quarn::FileSpec{"moves/rows", Quarn::Access::write});
    // Keys below 300 stay; every other key comes and goes, so that removals fill the region and
    // the rows move to a new one every few hundred writes, in front of the old one or after it.
    for (U64 key = 0; key < 300; ++key) table.rowIs(key, Row::of(key, 1));
    for (U64 key = 1000;; ++key) {
      table.rowIs(key, Row::of(key, 1));
      table.rowDel(key - 1);
    }
  } catch (std::exception const& e) {
    std::fprintf(stderr, "writer failed: %s\n", e.what());
    _exit(3);
  }
}

template <class Row>
void readWhileTheWriterMoves() {
  using Table = Quarn::QuarnMap<U64, Row>;
  TestSupport::TempRoot root;
  { Table const create(Quarn::FileSpec{"moves/rows", Quarn::Access::write, 16}); }
  Writer writer(churnUntilKilled<Row>);
  ASSERT_TRUE(writer.started());
  Table reader(Quarn::FileSpec{"moves/rows", Quarn::Access::read});
  auto const until = Clock::now() + std::chrono::milliseconds(1500);
  U64 walks = 0;
  // Every staying row is in once the writer has added its first passing one, which takes the
  // table past 300 rows. Known before the lookup: a row that the lookup missed because it was
  // not yet written may be in by the time the size is read after it.
  bool allStaying = false;
  for (U64 key = 0; Clock::now() < until; key = (key + 1) % 300) {
    allStaying = allStaying || reader.size() > 300;
    std::optional<Row> const row = reader.find(key);
    if (allStaying) {
      ASSERT_EQ(row, Row::of(key, 1)) << "a staying row is always found";
    }
    if (key != 0) continue;
    for (auto const& [k, r] : reader) ASSERT_TRUE(r == Row::of(k, 1)) << k;
    ++walks;
  }
  EXPECT_TRUE(writer.killed()) << "the writer failed";
  EXPECT_GT(walks, 10u);
  EXPECT_EQ(reader.corruptions(), 0u) << "memory given back reported as damage";
}

TEST(QuarnCrash, ReadersNeverReportTheRegionsAMovingWriterGivesBack) {
  QuarnTest::forBothLayouts([]<class Row>() { readWhileTheWriterMoves<Row>(); });
}

TEST(QuarnCrash, RandomDamageNeverCrashesOrHangs) {
  TestSupport::TempRoot root;
  U64 const seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  std::string const file = root.pathOf("damage/rows");
  {
    SampleTable writer(Quarn::FileSpec{"damage/rows", Quarn::Access::write, 200});
    for (U64 key = 1; key <= 200; ++key) writer.rowIs(key, Sample::of(key, key));
    for (U64 key = 1; key <= 200; key += 3) writer.rowDel(key);
  }
  std::vector<char> const pristine = QuarnTest::readFile(file);
  ASSERT_FALSE(pristine.empty());
  auto const deadline = Clock::now() + std::chrono::seconds(20);

  for (int round = 0; round < 300 && Clock::now() < deadline; ++round) {
    QuarnTest::writeFile(file, pristine);
    Kiv::Ptr<SampleTable> reader;
    bool const early = round % 2;  // damage before the mount, or under an attached reader
    if (!early)
      reader = Kiv::make<SampleTable>(Quarn::FileSpec{"damage/rows", Quarn::Access::read});
    std::vector<char> bytes = pristine;
    int const hits = 1 + static_cast<int>(random() % 40);
    for (int hit = 0; hit < hits; ++hit) {
      // Mostly the region, sometimes the header; single bytes or short runs.
      size_t const at = random() % 8 == 0 ? random() % 256 : random() % bytes.size();
      size_t const length =
          std::min<size_t>(1 + random() % (random() % 2 ? 1 : 64), bytes.size() - at);
      for (size_t i = at; i < at + length; ++i) bytes[i] = static_cast<char>(random());
      QuarnTest::writeFile(file, bytes, at, length);
    }
    try {
      if (!reader)
        reader = Kiv::make<SampleTable>(Quarn::FileSpec{"damage/rows", Quarn::Access::read});
    } catch (Quarn::MountRefusedException const&) {
      continue;
    }
    // Whatever a reader gets is the row the writer last wrote for that key, and a live row
    // that a reader cannot get is reported.
    auto const isLive = [](U64 key) { return key >= 1 && key <= 200 && key % 3 != 1; };
    auto const check = [&](U64 key, Sample const& row) {
      ASSERT_TRUE(isLive(key) && row == Sample::of(key, key))
          << "key " << key << " round " << round << ": " << row.key << "/" << row.version;
    };
    for (U64 key = 0; key <= 201; ++key) {
      try {
        std::optional<Sample> const row = reader->find(key);
        if (row) check(key, *row);
        ASSERT_TRUE(row || !isLive(key)) << "live key " << key << " missing, round " << round;
      } catch (Pelto::CorruptionDetectedException const&) {
      }
      U64 const reports = reader->corruptions();
      Sample const row = reader->row(key);
      ASSERT_TRUE(row == (isLive(key) ? Sample::of(key, key) : Sample{}) ||
                  (row == Sample{} && reader->corruptions() > reports))
          << "key " << key << " round " << round;
    }
    U64 const reports = reader->corruptions();
    std::set<U64> walked;
    try {
      for (auto const& [key, row] : *reader) {
        check(key, row);
        walked.insert(key);
      }
    } catch (Pelto::CorruptionDetectedException const&) {
      continue;  // the region word: the walk cannot start
    }
    U64 missing = 0;
    for (U64 key = 1; key <= 200; ++key) missing += isLive(key) && !walked.count(key);
    ASSERT_LE(missing, reader->corruptions() - reports) << "unreported gaps, round " << round;
    // A writer takes the damaged file on (or refuses it) and rewriting repairs every row.
    reader = nullptr;
    try {
      SampleTable writer(Quarn::FileSpec{"damage/rows", Quarn::Access::write});
      for (U64 key = 1; key <= 200; ++key) writer.rowIs(key, Sample::of(key, key));
      for (U64 key = 1; key <= 200; ++key) ASSERT_EQ(writer.rowRaw(key), Sample::of(key, key));
      std::multiset<U64> keys;
      for (auto const& entry : writer) keys.insert(entry.key);
      ASSERT_EQ(keys.size(), 200u) << "round " << round;
      ASSERT_EQ(std::set<U64>(keys.begin(), keys.end()).size(), 200u)
          << "one row for each key, round " << round;
      ASSERT_EQ(writer.size(), 200u) << "round " << round;
    } catch (Quarn::MountRefusedException const&) {
    } catch (Pelto::CorruptionDetectedException const&) {
      FAIL() << "rewritten rows still damaged, round " << round;
    }
  }
}

}  // namespace
