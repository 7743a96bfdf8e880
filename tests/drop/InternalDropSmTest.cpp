// The internal-drop monitor on the manual clock, with its table in shared memory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>

#include "drop/InternalDropSm.h"
#include "support/TraceCapture.h"
#include "tests/drop/DropFixture.h"

using namespace Orva::Counters;
using namespace Orva::Counters::InternalDrop;

// Allocations made by this test program, for the tick that must make none. The replacements pair
// malloc with free, which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<U64> allocations{0};
}
void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr Kiv::Seconds tick = 6.0;
constexpr U32 chip = 3;

/// A chip catalogue: the ready-made counters and windows, and names for its chips.
struct ChipCatalogue : InternalDropTestCounterConfig {
  Kiv::String8 getChipName(ChipType, U32 chipId) const override {
    return "Chip" + std::to_string(chipId);
  }
};

class InternalDropSmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DropTest::useManualClock();
    config->infoIs(Kiv::make<ChipCatalogue>());
    mountStatus();
  }
  void mountStatus() {
    status = statusFactory("internalDrop");
    status->mountIs(*process->mount, KivQuarn::MountInfo());
  }
  /// Starts the monitor and runs its first tick.
  void start() {
    sm = InternalDropSm::InternalDropSmIs(config, shared, cli, status);
    Kiv::activityManager()->advance(0.0);
  }
  /// A new agent process: the monitor, the status and the mounts go, the file stays.
  void restart() {
    sm = nullptr;
    status = nullptr;
    process.reset();
    process = std::make_unique<DropTest::Process>(root.path());
    mountStatus();
    start();
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) Kiv::activityManager()->advance(tick);
  }
  InternalDropEvent row(CounterId counter = 2) const {
    return status->internalDrop(InternalDropKey(chip, fap, counter));
  }
  Kiv::String8 file() const { return process->entityManager->fileOf(status->internalDropPath()); }

  TestSupport::TempRoot root;
  std::unique_ptr<DropTest::Process> process = std::make_unique<DropTest::Process>(root.path());
  Kiv::Ptr<Config> config = configFactory("cfg");
  Kiv::Ptr<CliConfig> cli = cliConfigFactory("cli");
  Kiv::Ptr<SharedConfig> shared = sharedConfigFactory("shared");
  Kiv::Ptr<Status> status;
  Kiv::Ptr<InternalDropSm> sm;
};

TEST_F(InternalDropSmTest, StartsWithTheCatalogueWindows) {
  start();
  EXPECT_EQ(sm->timerInterval(), 6.0);
  EXPECT_EQ(sm->timerCount(), 1u);
  EXPECT_EQ(sm->threshold(2), 100u);
  sm->updateCounterWithName("CounterC", chip, 10);
  auto const dir = sm->queueDir(InternalDropKey(chip, fap, 2));
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->rateQueueSize(), 5u);
  EXPECT_EQ(dir->rateQueue(3600)->size(), 11u);
  EXPECT_EQ(dir->rateQueue(60)->pollingInterval(), 6.0);
  ticks(10);
  EXPECT_FALSE(dir->rateQueue(60)->filled());
  ticks(1);
  EXPECT_TRUE(dir->rateQueue(60)->filled());
  // The lane 65535 is the instance without lanes.
  sm->updateCounterWithNameAndLane("CounterC", chip, 65535, 12);
  EXPECT_EQ(dir->currentCount(), 12u);
  EXPECT_EQ(sm->queueDirSize(), 1u);
  // The handlers are reachable through the generic interface.
  Kiv::invoke(*sm, "handleTimer");
  EXPECT_EQ(sm->timerCount(), 13u);
}

TEST_F(InternalDropSmTest, TwoDaysOfDrops) {
  TestSupport::TraceCapture capture;
  start();
  int tickIndex = 0;
  U64 count = 1000;
  auto run = [&](int until, U64 growth) {
    for (; tickIndex < until; ++tickIndex) {
      count += growth;
      sm->updateCounterWithName("CounterC", chip, count);
      ticks(1);
    }
  };
  run(1, 0);  // the baseline: no row, no event
  EXPECT_EQ(row(), InternalDropEvent());
  run(2, 150);
  EXPECT_EQ(row().eventCount(), 1u);
  EXPECT_EQ(row().dropCount(), 1150u);
  EXPECT_EQ(row().initialEventTime(), 1012.0);
  EXPECT_EQ(row().lastEventTime(), 1012.0);
  EXPECT_EQ(row().delta1(), Delta::null);

  // Forty ticks of 150 drops: a threshold event once window 0 is full, then one more every
  // 66 seconds, but one message only.
  run(41, 150);
  EXPECT_EQ(row().eventCount(), 40u);
  EXPECT_EQ(row().thresholdEventCount(), 3u);
  EXPECT_EQ(row().initialThresholdEventTime(), 1000.0 + 11 * tick);
  EXPECT_EQ(row().lastThresholdEventTime(), 1000.0 + 33 * tick);
  EXPECT_EQ(row().delta1(), Delta(1500));
  ASSERT_EQ(capture.syslog(),
            std::vector<std::string>{"Internal drop 'CounterC' occurred on Chip3"});
  EXPECT_EQ(row().lastSyslogTime(), 1000.0 + 11 * tick);

  // A quiet day: the windows slide to a growth of 0 without counting events.
  run(14421, 0);
  EXPECT_EQ(row().eventCount(), 40u);
  EXPECT_EQ(row().delta1(), Delta(0));
  EXPECT_EQ(row().delta3(), Delta(0));

  // More than a day after the message: the next threshold event sends one.
  run(14442, 150);
  EXPECT_EQ(row().thresholdEventCount(), 5u);
  EXPECT_EQ(capture.syslog().size(), 2u);
  // Within a day of it: counted, not sent.
  run(20000, 0);
  run(20001, 150);
  EXPECT_EQ(row().thresholdEventCount(), 6u);
  run(28800, 0);
  EXPECT_EQ(capture.syslog().size(), 2u);
  EXPECT_EQ(row().eventCount(), 62u);
  EXPECT_EQ(row().dropCount(), count);
  EXPECT_EQ(row().delta1(), Delta(0));
  EXPECT_NE(row().delta4(), Delta::null);
  EXPECT_EQ(row().delta5(), Delta::null);  // a week's window is not full after two days
}

TEST_F(InternalDropSmTest, ThrottleSurvivesARestartAndAClearResetsIt) {
  TestSupport::TraceCapture capture;
  start();
  auto grow = [&](int n) {
    for (U64 c = 1; n-- > 0; ++c) {
      sm->counterWithNameAndLaneInc("CounterC", chip, 65535, 150);
      ticks(1);
    }
  };
  sm->counterWithNameAndLaneInc("CounterC", chip, 65535, 7);  // the baseline
  grow(12);
  ASSERT_EQ(capture.syslog().size(), 1u);
  InternalDropEvent const before = row();
  ASSERT_EQ(before.thresholdEventCount(), 1u);

  restart();
  InternalDropEvent kept = row();
  EXPECT_EQ(kept.delta1(), Delta::null);
  kept.delta1Is(before.delta1());
  EXPECT_EQ(kept, before);  // only the growths were forgotten
  sm->counterWithNameAndLaneInc("CounterC", chip, 65535, 7);
  grow(12);
  EXPECT_EQ(row().thresholdEventCount(), 2u);
  EXPECT_EQ(capture.syslog().size(), 1u);

  shared->clearTimeIs(Kiv::now());
  EXPECT_EQ(status->internalDropSize(), 0u);
  EXPECT_EQ(sm->queueDirSize(), 0u);
  sm->counterWithNameAndLaneInc("CounterC", chip, 65535, 7);
  grow(12);
  EXPECT_EQ(row().thresholdEventCount(), 1u);
  EXPECT_EQ(capture.syslog().size(), 2u);
  shared->clearTimeIs(0.0);
  EXPECT_EQ(status->internalDropSize(), 1u);
}

TEST_F(InternalDropSmTest, AnotherProcessReadsTheRows) {
  start();
  sm->updateCounter(InternalDropKey(chip, fap, 1, 4), 10);
  ticks(1);
  sm->updateCounter(InternalDropKey(chip, fap, 1, 4), 25);
  ticks(1);
  Kiv::String8 const path = file();
  pid_t const child = fork();
  if (child == 0) {
    InternalDropTable reader(Quarn::FileSpec{path, Quarn::Access::read});
    InternalDropEvent const r = reader.row(InternalDropKey(chip, fap, 1, 4));
    bool const ok = reader.size() == 1 && r.dropCount() == 25 && r.eventCount() == 1 &&
                    r.lastEventTime() == Kiv::now();
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(InternalDropSmTest, ADamagedRowIsReportedAndRewritten) {
  start();
  InternalDropKey const key(chip, fap, 2);
  sm->updateCounter(key, 10);
  ticks(1);
  sm->updateCounter(key, 20);
  ticks(1);
  ASSERT_EQ(row().eventCount(), 1u);

  // Flip a byte of every stored copy of the row.
  std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::string const needle(reinterpret_cast<char const*>(&key), 12);
  int damaged = 0;
  for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) {
    f.seekp(static_cast<std::streamoff>(at + 16));
    f.put(static_cast<char>(bytes[at + 16] ^ 0x5A));
    ++damaged;
  }
  f.close();
  ASSERT_GT(damaged, 0);

  {
    // Unless a host takes the reports, they go to the table's own trace facility.
    TestSupport::TraceCapture diagnostics({"QuarnTemp-internalDrop"});
    EXPECT_EQ(status->internalDrop(key), InternalDropEvent());
    EXPECT_TRUE(diagnostics.contains("damaged row")) << diagnostics.lines().size();
  }
  std::vector<Kiv::String8> reports;
  status->internalDropControl()->corruptionHandlerIs(
      [&](Kiv::String8 const& message) { reports.push_back(message); });
  ticks(1);  // the count stands still, but the row reads as absent: it is written afresh
  EXPECT_FALSE(reports.empty());
  EXPECT_EQ(row().dropCount(), 20u);
  EXPECT_EQ(row().eventCount(), 1u);
  reports.clear();
  sm->updateCounter(key, 30);
  ticks(1);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(row().eventCount(), 2u);
}

TEST_F(InternalDropSmTest, ARowThatCannotBeWrittenStopsNeitherTheTickNorTheTimer) {
  TestSupport::TraceCapture capture({"InternalDrop"});
  start();
  InternalDropKey const first(chip, fap, 1), second(chip, fap, 2);
  sm->updateCounter(first, 10);
  sm->updateCounter(second, 10);
  ticks(1);
  // The table turns read-only under the monitor: every row write of a tick is refused.
  DropTest::Process reader(root.path());
  status->mountIs(*reader.mount, KivQuarn::MountInfo(KivQuarn::MountInfo::modeRead));
  sm->updateCounter(first, 20);
  sm->updateCounter(second, 30);
  U32 const before = sm->timerCount();
  ticks(3);
  EXPECT_EQ(sm->timerCount(), before + 3);
  EXPECT_TRUE(capture.contains("write to read-only table"));
  EXPECT_EQ(status->internalDropSize(), 0u);
  // Writable again: both instances get their rows at the next tick.
  status->mountIs(*process->mount, KivQuarn::MountInfo());
  ticks(1);
  EXPECT_EQ(row(1).dropCount(), 20u);
  EXPECT_EQ(row(2).dropCount(), 30u);
  EXPECT_EQ(row(2).eventCount(), 1u);
}

TEST_F(InternalDropSmTest, AnInputSetWhileNotificationIsOffHearsNothingUntilItIsBackOn) {
  start();
  sm->updateCounter(InternalDropKey(chip, fap, 2), 10);
  sm->hasNotificationActiveIs(false);
  sm->cliConfigDel();
  sm->cliConfigIs(cli);
  sm->sharedConfigDel();
  sm->sharedConfigIs(shared);
  sm->timerDel();
  sm->timerIs(Kiv::activityManager()->clock());
  U32 const count = sm->timerCount();
  cli->syslogEventThresholdIs("CounterC", 5);
  shared->clearTimeIs(Kiv::now());
  ticks(2);
  EXPECT_EQ(sm->threshold(2), 100u);
  EXPECT_EQ(sm->queueDirSize(), 1u);
  EXPECT_EQ(sm->timerCount(), count);
  // Back on: the shot that fell due meanwhile fires once, and changes are heard again.
  sm->hasNotificationActiveIs(true);
  Kiv::activityManager()->advance(0.0);
  EXPECT_EQ(sm->timerCount(), count + 1);
  cli->syslogEventThresholdIs("CounterC", 7);
  EXPECT_EQ(sm->threshold(2), 7u);
}

TEST_F(InternalDropSmTest, ATickWithoutATimerSamplesAndArmsNothing) {
  start();
  InternalDropKey const key(chip, fap, 2);
  sm->updateCounter(key, 10);
  sm->timerDel();
  sm->updateCounter(key, 20);
  Kiv::invoke(*sm, "handleTimer");
  EXPECT_EQ(row().dropCount(), 20u);
  EXPECT_EQ(sm->timerCount(), 2u);
  ticks(3);
  EXPECT_EQ(sm->timerCount(), 2u);
  sm->timerIs(Kiv::activityManager()->clock());
  ticks(1);
  EXPECT_EQ(sm->timerCount(), 4u);
}

TEST_F(InternalDropSmTest, CommandLineThresholds) {
  cli->syslogEventThresholdIs("CounterC", 50);
  cli->syslogEventThresholdIs("CounterB", 0);
  cli->syslogEventThresholdIs("NoSuchCounter", 5);
  start();
  EXPECT_EQ(sm->threshold(2), 50u);
  EXPECT_EQ(sm->threshold(1), 0u);
  EXPECT_EQ(sm->threshold(0), 0u);  // the unknown name leaves counter 0 alone
  cli->syslogEventThresholdIs("Typo", 9);
  EXPECT_EQ(sm->threshold(0), 0u);
  cli->syslogEventThresholdIs("CounterB", 30);
  EXPECT_EQ(sm->threshold(1), 30u);
  cli->syslogEventThresholdIs("CounterC", 0);
  EXPECT_EQ(sm->threshold(2), 100u);
  cli->syslogEventThresholdIs("CounterC", 70);
  cli->syslogEventThresholdDel("CounterC");
  EXPECT_EQ(sm->threshold(2), 100u);
}

TEST_F(InternalDropSmTest, ThresholdTestOnWindowZero) {
  struct Row {
    U32 threshold;
    U64 growthPerTick;
    U32 thresholdEvents;  // over 12 ticks of growth: window 0 is full at the 11th
  };
  for (auto const& r : std::vector<Row>{{100, 10, 0}, {100, 11, 1}, {0, 1000000, 0}}) {
    cli->syslogEventThresholdIs("CounterC", r.threshold == 0 ? 1 : r.threshold);
    start();
    if (r.threshold == 0) sm->thresholdIs(2, 0);
    shared->clearTimeIs(Kiv::now());
    sm->updateCounterWithName("CounterC", chip, 0);
    for (U64 c = 1; c <= 12; ++c) {
      sm->updateCounterWithName("CounterC", chip, c * r.growthPerTick);
      ticks(1);
    }
    EXPECT_EQ(row().thresholdEventCount(), r.thresholdEvents)
        << r.threshold << " " << r.growthPerTick;
  }
}

TEST_F(InternalDropSmTest, AChipWithoutANameIsNamedByTypeAndId) {
  TestSupport::TraceCapture capture({"InternalDrop"});
  config->infoIs(internalDropTestCounterConfigFactory());
  config->chipTypeIs(fe);
  start();
  sm->updateCounterWithName("CounterC", 4, 0);
  for (U64 c = 1; c <= 12; ++c) {
    sm->updateCounterWithName("CounterC", 4, 1000 * c);
    ticks(1);
  }
  EXPECT_EQ(capture.syslog(),
            std::vector<std::string>{"Internal drop 'CounterC' occurred on fe 4"});
  EXPECT_EQ(status->internalDrop(InternalDropKey(4, fe, 2)).thresholdEventCount(), 1u);
  EXPECT_TRUE(capture.contains("getChipName failed: Info::getChipName()"));
}

TEST_F(InternalDropSmTest, FeedsRestartAndTrace) {
  TestSupport::TraceCapture capture({"InternalDrop"});
  start();
  InternalDropKey const key(chip, fap, 2);
  sm->updateCounter(key, 500);
  EXPECT_TRUE(capture.contains("InternalDropSm[cfg]::updateCounter -  key( 3,2 ) value:500"));
  sm->updateCounter(key, 600);
  ticks(1);
  EXPECT_EQ(row().dropCount(), 600u);
  sm->updateCounter(key, 50);  // backwards: a new baseline with empty windows
  auto const dir = sm->queueDir(key);
  EXPECT_EQ(dir->initialCount(), 50u);
  EXPECT_TRUE(dir->rateQueue(60)->empty());
  ticks(1);
  EXPECT_EQ(row().dropCount(), 600u);
  sm->updateCounter(key, 51);
  ticks(1);
  EXPECT_EQ(row().dropCount(), 51u);
  EXPECT_EQ(row().eventCount(), 2u);
}

TEST_F(InternalDropSmTest, WindowsFillOnTimeForAnySampleCount) {
  for (U32 count : {7u, 9u, 10u, 11u, 13u, 17u}) {
    config->queueInternalSampleCountIs(count);
    start();
    shared->clearTimeIs(Kiv::now());
    InternalDropKey const key(chip, fap, 1);
    sm->updateCounter(key, 0);
    U32 firstFull = 0, secondFull = 0;
    // The baseline enters the windows at the first tick after the feed, so window 0 is full at
    // tick count + 1 and the ten times longer window 1 at tick 10 * count + 1.
    for (U32 t = 1; t <= 10 * count + 2 && !secondFull; ++t) {
      sm->updateCounter(key, t);
      Kiv::activityManager()->advance(sm->timerInterval());
      if (!firstFull && row(1).delta1() != Delta::null) firstFull = t;
      if (!secondFull && row(1).delta2() != Delta::null) secondFull = t;
    }
    EXPECT_EQ(firstFull, count + 1) << count;
    EXPECT_EQ(secondFull, 10 * count + 1) << count;
  }
}

/// The loop's own re-arming of the timer is not the monitor's: a tick over many instances whose
/// counts stand still allocates no more than a tick over none.
TEST_F(InternalDropSmTest, ATickOverStillCountsAllocatesNothing) {
  start();
  auto allocationsOver = [this](int n) {
    U64 const before = allocations;
    ticks(n);
    return allocations - before;
  };
  U64 const idle = allocationsOver(100);
  for (U32 c = 0; c < 200; ++c) sm->updateCounterWithNameAndLane("CounterA", chip, c, 100 + c);
  ticks(1);
  for (U32 c = 0; c < 200; ++c) sm->updateCounterWithNameAndLane("CounterA", chip, c, 101 + c);
  ticks(1);
  ASSERT_EQ(status->internalDropSize(), 200u);
  ticks(11);
  EXPECT_EQ(allocationsOver(100), idle);
}

TEST_F(InternalDropSmTest, AKeptRowGetsItsGrowthsBackWhenItsWindowsFill) {
  start();
  sm->updateCounterWithName("CounterA", chip, 100);
  ticks(1);
  sm->updateCounterWithName("CounterA", chip, 150);
  ticks(10);
  ASSERT_EQ(row(0).delta1(), 50u);
  InternalDropEvent const before = row(0);

  restart();
  EXPECT_EQ(row(0).delta1(), Delta::null);
  // The count stands still from now on: no event, and no window ever slides to a new head.
  for (int t = 0; t < 12; ++t) {
    sm->updateCounterWithName("CounterA", chip, 150);
    ticks(1);
  }
  EXPECT_EQ(row(0).delta1(), 0u) << "refreshed once window 0 filled";
  EXPECT_EQ(row(0).delta2(), Delta::null);
  EXPECT_EQ(row(0).eventCount(), before.eventCount());
  EXPECT_EQ(row(0).lastEventTime(), before.lastEventTime());

  // An instance without a row still gets none while its count stands still.
  sm->updateCounterWithName("CounterB", chip, 7);
  ticks(12);
  EXPECT_EQ(row(1), InternalDropEvent());
}

TEST_F(InternalDropSmTest, NoValueAnotherProcessWritesIntoTheConfigurationAborts) {
  struct Row {
    U32 count;
    U32 used;  // the samples per first window the monitor builds with
  };
  Row const rows[] = {{0, 10}, {1, 10}, {9, 9}, {10, 10}, {20, 20}, {0xFFFFFFFF, 10}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.count);
    for (bool afterStartUp : {false, true}) {
      sm = nullptr;
      TestSupport::TraceCapture capture({"InternalDrop"});
      config->queueInternalSampleCountIs(afterStartUp ? 10 : row.count);
      start();
      if (afterStartUp) config->queueInternalSampleCountIs(row.count);
      U32 const used = afterStartUp ? 10 : row.used;
      EXPECT_EQ(sm->sampleCount(), used);
      EXPECT_EQ(sm->timerInterval(), 60.0 / used);
      EXPECT_EQ(capture.contains("cannot sample the catalogue's windows, using 10"),
                !afterStartUp && row.used != row.count);
      EXPECT_EQ(capture.contains("takes effect when the monitor is next constructed"),
                afterStartUp && row.count != 10);
      // A new instance, and one after a clear, get windows of the size in force at start-up;
      // window 0 fills after one first-window length.
      for (int round = 0; round < 2; ++round) {
        InternalDropKey const key(chip, fap, 1);
        sm->updateCounter(key, 5);
        for (U32 t = 0; t <= used; ++t) Kiv::activityManager()->advance(sm->timerInterval());
        EXPECT_EQ(sm->queueDir(key)->rateQueue(60)->size(), used + 1);
        EXPECT_TRUE(sm->queueDir(key)->rateQueue(60)->filled());
        shared->clearTimeIs(Kiv::now());
      }
      // The other fields another process writes, over their edges.
      for (ChipType type : {fe, all, static_cast<ChipType>(0), static_cast<ChipType>(0xFFFFFFFF)}) {
        config->chipTypeIs(type);
        sm->updateCounterWithName("CounterC", chip, 1);
        sm->updateCounterWithName("CounterC", chip, 1000);
      }
      config->chipTypeIs(fap);
      for (U32 threshold : {0u, 1u, 0xFFFFFFFFu}) {
        cli->syslogEventThresholdIs("CounterC", threshold);
        cli->syslogEventThresholdIs("NoSuchCounter", threshold);
      }
      ticks(3);
      for (double time : {1.0, 0.0, 1e300, std::nan(""), -1.0}) shared->clearTimeIs(time);
      cli->syslogEventThresholdDelAll();
    }
  }
}

TEST_F(InternalDropSmTest, TheWindowsOfStartUpStayWhateverTheConfigurationGetsLater) {
  // Window 1 shortened and window 4 gone.
  auto const shorten = [](ChipCatalogue& c) {
    c.queueInfoIs(1, 300);
    c.queueInfoDel(4);
  };
  auto const shorter = [&] {
    auto c = Kiv::make<ChipCatalogue>();
    shorten(*c);
    return c;
  };
  struct Row {
    char const* change;
    std::function<void(ChipCatalogue&)> apply;
  };
  for (auto const& r : std::vector<Row>{
           {"the catalogue changes in place", shorten},
           {"the configuration gets another catalogue",
            [&](ChipCatalogue&) { config->infoIs(shorter()); }},
           {"the monitor gets another configuration",
            [&](ChipCatalogue&) {
              auto other = configFactory("other");
              other->infoIs(shorter());
              sm->configIs(other);
            }},
       }) {
    SCOPED_TRACE(r.change);
    sm = nullptr;
    auto const catalogue = Kiv::make<ChipCatalogue>();
    config->infoIs(catalogue);
    start();
    InternalDropKey const kept(chip, fap, 2), added(chip, fap, 1);
    sm->updateCounter(kept, 10);
    ticks(11);
    r.apply(*catalogue);
    // The instances, old and new, keep to the five windows the monitor started with, and the
    // rows to their indexes.
    sm->updateCounter(kept, 20);
    sm->updateCounter(added, 5);
    ticks(1);
    sm->updateCounter(added, 8);
    ticks(1);
    EXPECT_EQ(row(2).dropCount(), 20u);
    EXPECT_EQ(row(2).delta1(), Delta(10));
    EXPECT_EQ(row(2).delta2(), Delta::null);
    EXPECT_EQ(row(1).dropCount(), 8u);
    ASSERT_EQ(sm->queueDir(added)->rateQueueSize(), 5u);
    EXPECT_TRUE(sm->queueDir(added)->rateQueue(600));
    shared->clearTimeIs(Kiv::now());
  }
}

TEST_F(InternalDropSmTest, StartUpPreconditionsAreFatal) {
  struct Row {
    std::function<void()> spoil;
    char const* text;
  };
  for (auto const& r : std::vector<Row>{
           {[this] { config->infoIs(nullptr); }, "config\\(\\)->info\\(\\)"},
           {[this] {
              auto c = Kiv::make<ChipCatalogue>();
              c->queueInfoIs(5, 1209600);
              config->infoIs(c);
            },
            "queueInfos\\(\\) <= Constants::supportedRateQueueCount\\(\\)"},
           {[this] {
              auto c = Kiv::make<ChipCatalogue>();
              c->queueInfoDel(0);
              config->infoIs(c);
            },
            "queueInfoHas\\(0\\)"},
       }) {
    EXPECT_DEATH(
        {
          r.spoil();
          start();
        },
        r.text);
  }
  start();
  EXPECT_DEATH(sm->updateCounterWithName("CounterZ", chip, 1),
               "iter.isMemberOf\\( counterName \\)");
}

}  // namespace
