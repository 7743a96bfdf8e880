// The flow-trend model and monitor.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>

#include "drop/FlowTrendMonitorSm.h"
#include "platform/thrum/Thrum.h"
#include "support/TraceCapture.h"
#include "tests/drop/DropFixture.h"

using namespace Orva::Counters;
using namespace Orva::Counters::FlowTrendMonitor;

namespace {

template <class F>
std::string rangeMessage(F&& f) {
  try {
    f();
  } catch (Kiv::RangeException const& e) {
    return e.what();
  }
  return "no error";
}

TEST(FlowTrendModel, KeysHashOnlyChipAndCounter) {
  // The first two keys differ only in chip type and hash alike, so such flows collide and have to
  // be told apart by equality, as the later lines check.
  EXPECT_EQ(FlowTrendEventKey(1, fap, 2, 300).hash(), 0xD81052DEu);
  EXPECT_EQ(FlowTrendEventKey(1, all, 2, 300).hash(), 0xD81052DEu);
  EXPECT_EQ(FlowTrendKey(1, fe, 2).hash(), 0xA8B86EFFu);
  EXPECT_NE(FlowTrendEventKey(7, fap, 2, 300), FlowTrendEventKey(7, fe, 2, 300));
  // Chip type is compared before the interval, so the fap key sorts first although its interval is
  // the larger.
  EXPECT_LT(FlowTrendEventKey(7, fap, 2, 600), FlowTrendEventKey(7, fe, 2, 300));
}

TEST(FlowTrendModel, RowLayoutAndText) {
  FlowTrendEvent const row(FlowTrendEventKey(1, fap, 2, 300), 100.5, 120.0, 3, -4.5f);
  // The short text leaves out the chip type and the z-score.
  EXPECT_EQ(row.quarnString(),
            "[ chipId:1, diffCounterId:2, interval:300] = ( count:3 first:100.5 last:120 )");
  // Other processes read these rows from the table's file, so the offsets are a shared format:
  // four 32-bit key words, two doubles at 16 and 24, the count at 32 and the float z-score at 36,
  // 40 bytes in all.
  unsigned char bytes[40];
  std::memcpy(bytes, &row, sizeof bytes);
  U32 words[4];
  std::memcpy(words, bytes, 16);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(words[2], 2u);
  EXPECT_EQ(words[3], 300u);
  double first, last;
  std::memcpy(&first, bytes + 16, 8);
  std::memcpy(&last, bytes + 24, 8);
  U32 count;
  float z;
  std::memcpy(&count, bytes + 32, 4);
  std::memcpy(&z, bytes + 36, 4);
  EXPECT_EQ(first, 100.5);
  EXPECT_EQ(last, 120.0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(z, -4.5f);
  EXPECT_EQ(Kiv::fromText<FlowTrendEvent>(valueToStrep(row)), row);

  FlowTrendEvent nan = row;
  // Equality compares the score as a float, so a row holding NaN differs even from itself.
  nan.zScoreIs(std::nanf(""));
  EXPECT_NE(nan, nan);
}

TEST(FlowTrendModel, TextForms) {
  EXPECT_EQ(valueToStrep(FlowTrendKey(1, fe, 2)),
            "Value('Orva::Counters::FlowTrendMonitor::FlowTrendKey', ** {'chipId': 1, "
            "'chipType': 'fe', 'counterId': 2})");
  // The count left out of the text stays 0.
  EXPECT_EQ(Kiv::fromText<FlowTrendEntry>(
                "Value('Orva::Counters::FlowTrendMonitor::FlowTrendEntry', ** {'outCount': 5})"),
            FlowTrendEntry(0, 5));
  EXPECT_EQ(rangeMessage([] {
              Kiv::fromText<FlowTrendEntry>(
                  "Value('Orva::Counters::FlowTrendMonitor::FlowTrendEntry', ** {'speed': 5})");
            }),
            "FlowTrendEntry has no such attribute: speed");
  EXPECT_EQ(rangeMessage([] {
              Kiv::fromText<FlowTrendKey>(
                  "Value('Orva::Counters::FlowTrendMonitor::FlowTrendKey', ** {'chipId': 5");
            }),
            "premature end of value type FlowTrendKey");
  EXPECT_EQ(valueToStrep(Constants()), "");
  EXPECT_EQ(std::string(Constants::quarnPrefix), "hardware/counter/flowTrendMonitor");
}

TEST(FlowTrendModel, EntityDefaults) {
  struct Recorder : Config::NotifieeConst {
    int heard = 0;
    void onQueueSize() override { ++heard; }
  };
  auto const config = configFactory("cfg");
  Recorder r;
  r.notifierIs(config);
  EXPECT_FALSE(config->info());
  EXPECT_EQ(Config::eventThreshold(), 3);
  // 101 is already the default, and setting an attribute to the value it has notifies nobody.
  config->queueSizeIs(101);
  EXPECT_EQ(r.heard, 0);
  auto const status = statusFactory("s");
  EXPECT_EQ(status->attributeString(258), "flowTrend");
  EXPECT_EQ(status->attributeString(259), "flowTrendControl");
  EXPECT_EQ(status->flowTrend(FlowTrendEventKey(1, fap, 2, 300)), FlowTrendEvent());
  // Deleting a missing row returns a default row, just as reading one does.
  EXPECT_EQ(status->flowTrendDel(FlowTrendEventKey(1, fap, 2, 300)), FlowTrendEvent());
}

// Runs a monitor on a manual clock with its table in a temporary directory. The root is declared
// before the process that uses its path, and the monitor after its inputs, so it is destroyed
// before them.
class FlowTrendMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DropTest::useManualClock();
    // The catalogue and the mount come before the monitor: feeds assert that there is a catalogue,
    // and flagged samples need a table to be written to.
    config->infoIs(flowTrendTestDropCounterConfigFactory());
    status->mountIs(*process.mount, KivQuarn::MountInfo());
    sm = FlowTrendMonitorSm::FlowTrendMonitorSmIs(config, shared, status);
  }
  /// One feed of the flow, then the host's 2 seconds.
  void feed(S64 diff, Kiv::String8 const& name = "CounterB", ChipType type = fap) {
    // Both counts grow by 1000 a feed and differ by diff, so a constant diff is a steady flow. A
    // negative diff wraps in the unsigned sum and comes out as in_ less its size; in_ starts high
    // enough for that. The clock moves after the feed, so a caller sees the time at which the next
    // one will arrive.
    in_ += 1000;
    sm->updateQueueWithName(name, 1, type, FlowTrendEntry(in_, in_ + diff));
    Kiv::activityManager()->advance(2.0);
  }
  FlowTrendEvent row(U32 interval, ChipType type = fap) const {
    return status->flowTrend(FlowTrendEventKey(1, type, 1, interval));
  }

  TestSupport::TempRoot root;
  DropTest::Process process{root.path()};
  Kiv::Ptr<Config> config = configFactory("cfg");
  Kiv::Ptr<SharedConfig> shared = sharedConfigFactory("shared");
  Kiv::Ptr<Status> status = statusFactory("flowTrendMonitor");
  Kiv::Ptr<FlowTrendMonitorSm> sm;
  U64 in_ = 1000000;
};

TEST_F(FlowTrendMonitorTest, FirstSampleCreatesOneWindowPerCatalogueWindow) {
  feed(0);
  auto const dir = sm->queueDir(FlowTrendKey(1, fap, 1));
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->counterDiffRateQueueSize(), 3u);
  for (U32 seconds : {300u, 600u, 3600u}) {
    // The very first sample is kept by all three windows, whatever their spacing.
    EXPECT_EQ(dir->counterDiffRateQueue(seconds)->dataSize(), 1u) << seconds;
    EXPECT_EQ(dir->counterDiffRateQueue(seconds)->size(), 101u);
  }
}

/// The 300-second window keeps every second feed: 100 zeros and then a 1 give z = +10.
TEST_F(FlowTrendMonitorTest, ASampleOffTheTrendIsFlagged) {
  // With 101 places, a 300-second window spaces its samples about 3 seconds apart, so feeds 2
  // seconds apart are kept every second time. Feed 201 is the 101st sample kept and the first to
  // be tested. The mean is then 1/101 and the deviation over all 101 samples is 10/101, so the
  // score is (100/101) / (10/101) = 10.
  TestSupport::TraceCapture capture({"FlowTrendMonitor"});
  for (int i = 0; i < 200; ++i) feed(0);  // 100 zeros kept; 0 / 0 is no event
  EXPECT_EQ(status->flowTrendSize(), 0u);
  // Both are compared as differences, so counts made earlier do not matter; a counter not yet
  // there reads as 0.
  auto const count = [](char const* name) { return Thrum::value(name).value_or(0); };
  U64 const writes = count("flowTrendIs"), notes = count("flowTrendNotify");
  feed(1);
  FlowTrendEvent const first = row(300);
  EXPECT_EQ(first.count(), 1u);
  EXPECT_FLOAT_EQ(first.zScore(), 10.0f);
  EXPECT_EQ(first.firstOccurrence(), first.lastOccurrence());
  EXPECT_TRUE(capture.contains("FlowTrendMonitorSm::updateQueue queueInterval: 300"));
  EXPECT_TRUE(capture.contains("FlowTrendMonitorSm::updateFlowTrendEvent key ( 1, 1, 300 )"));
  feed(0);  // not kept by the 300-second window
  // This is feed 203, which the window keeps. The row is updated in place: its count and last time
  // move, its first time stays.
  feed(-50);
  FlowTrendEvent const second = row(300);
  EXPECT_EQ(second.count(), 2u);
  EXPECT_LT(second.zScore(), -3.0f);
  EXPECT_EQ(second.firstOccurrence(), first.firstOccurrence());
  EXPECT_GT(second.lastOccurrence(), first.lastOccurrence());

  // A clear time of 0.0 is before the row and removes nothing. The next one is 2 seconds past the
  // row's last feed, because feed() has moved the clock on.
  shared->clearTimeIs(0.0);
  EXPECT_EQ(status->flowTrendSize(), 1u);
  shared->clearTimeIs(Kiv::now());
  EXPECT_EQ(status->flowTrendSize(), 0u);
  // The table reported each write and the one removal.
  EXPECT_GE(count("flowTrendIs"), writes + 2);
  EXPECT_EQ(count("flowTrendNotify") - notes, count("flowTrendIs") - writes + 1);
  feed(0);
  // Feed 205 is kept and flagged. The removed row is not continued: the count starts again at 1
  // with a new first time.
  feed(900);
  EXPECT_EQ(row(300).count(), 1u);
  EXPECT_GT(row(300).firstOccurrence(), second.lastOccurrence());
}

/// The 300-second window keeps the odd feeds.
TEST_F(FlowTrendMonitorTest, OnlyKeptSamplesOfFullWindowsAreTested) {
  // Feed 201 fills the 300-second window, and the spike that follows is feed 202, an even one.
  for (int i = 0; i < 201; ++i) feed(0);
  feed(1000);  // the 300-second window does not keep it, the longer ones are not full
  EXPECT_EQ(status->flowTrendSize(), 0u);
  feed(0);
  // Another process changes the size: the windows keep the size they were built with.
  TestSupport::TraceCapture capture({"FlowTrendMonitor"});
  config->queueSizeIs(50);
  EXPECT_TRUE(capture.contains("handleQueueSize 50 takes effect when the monitor is next"));
  feed(0);
  // This is feed 205, so it is kept. It is tested at once because the window still holds its 101
  // samples; one rebuilt for the new size would have had to fill first.
  feed(1000);
  EXPECT_EQ(row(300).count(), 1u);
  EXPECT_GT(row(300).zScore(), 3.0f);
}

TEST_F(FlowTrendMonitorTest, AnInputSetWhileNotificationIsOffHearsNothingUntilItIsBackOn) {
  for (int i = 0; i < 200; ++i) feed(0);
  feed(1);
  ASSERT_EQ(status->flowTrendSize(), 1u);
  // The input is removed and set again while notification is off, so the clear request after it
  // must go unheard.
  sm->hasNotificationActiveIs(false);
  sm->sharedConfigDel();
  sm->sharedConfigIs(shared);
  shared->clearTimeIs(Kiv::now());
  EXPECT_EQ(status->flowTrendSize(), 1u);
  sm->hasNotificationActiveIs(true);
  // The manual clock has not moved, so Kiv::now() alone would repeat the value set above and might
  // not count as a change; the added second makes it a new one.
  shared->clearTimeIs(Kiv::now() + 1.0);
  EXPECT_EQ(status->flowTrendSize(), 0u);
}

TEST_F(FlowTrendMonitorTest, ARowThatCannotBeWrittenLeavesTheFlowsWindowsSampled) {
  TestSupport::TraceCapture capture({"FlowTrendMonitor"});
  for (int i = 0; i < 200; ++i) feed(0);
  auto const dir = sm->queueDir(FlowTrendKey(1, fap, 1));
  // Up to a feed that the 300-second window flags and the 600-second one, tested after it,
  // keeps too.
  while (!dir->counterDiffRateQueue(300)->sampleDue() ||
         !dir->counterDiffRateQueue(600)->sampleDue())
    feed(0);
  std::map<U32, size_t> after;
  // Works out the sizes after one more feed: a window that is due gains one sample, unless it is
  // full, where the new sample replaces the oldest and the size stays.
  for (auto q = dir->counterDiffRateQueueIter(); !q.atEnd(); ++q)
    after[q.key()] = std::min<size_t>(q.value()->size(),
                                      q.value()->dataSize() + (q.value()->sampleDue() ? 1 : 0));
  // The table turns read-only under the monitor: the flagged sample's row is refused.
  DropTest::Process reader(root.path());
  status->mountIs(*reader.mount, KivQuarn::MountInfo(KivQuarn::MountInfo::modeRead));
  // Does what feed() does but leaves the clock until after the checks, with only the update itself
  // inside the expectation.
  in_ += 1000;
  EXPECT_NO_THROW(sm->updateQueueWithName("CounterB", 1, fap, FlowTrendEntry(in_, in_ + 1)));
  EXPECT_TRUE(capture.contains("write to read-only table"));
  // A refused row in one window must not keep the windows after it from taking their sample.
  for (auto const& [seconds, size] : after)
    EXPECT_EQ(dir->counterDiffRateQueue(seconds)->dataSize(), size) << seconds;
  Kiv::activityManager()->advance(2.0);
  status->mountIs(*process.mount, KivQuarn::MountInfo());
  feed(0);
  feed(-50);
  // The count is 1 and not 2, because the refused row was never stored.
  EXPECT_EQ(row(300).count(), 1u);
}

TEST_F(FlowTrendMonitorTest, FlowsOfOtherChipTypesAreApart) {
  // Chip and counter are the same, so the two flows have equal hashes; only the chip type in the
  // key's equality keeps their windows apart.
  for (int i = 0; i < 200; ++i) {
    feed(0, "CounterB", fap);
    feed(0, "CounterB", fe);
  }
  EXPECT_EQ(sm->queueDirSize(), 2u);
}

TEST_F(FlowTrendMonitorTest, AnUnknownNameIsIgnored) {
  TestSupport::TraceCapture capture({"FlowTrendMonitor"});
  feed(3, "NoSuchFlow");
  EXPECT_EQ(sm->queueDirSize(), 0u);
  EXPECT_TRUE(capture.contains("ignoring unknown counter NoSuchFlow"));
}

TEST_F(FlowTrendMonitorTest, AnotherProcessReadsTheRows) {
  for (int i = 0; i < 200; ++i) feed(0);
  feed(1);
  Kiv::String8 const path = process.entityManager->fileOf(status->flowTrendPath());
  pid_t const child = fork();
  // The child opens the table by its path, as an unrelated process would. It leaves through _exit,
  // so neither the fixture's destructors nor the test framework's reporting run a second time.
  if (child == 0) {
    FlowTrendTable reader(Quarn::FileSpec{path, Quarn::Access::read});
    FlowTrendEvent const r = reader.row(FlowTrendEventKey(1, fap, 1, 300));
    _exit(reader.size() == 1 && r.count() == 1 && r.zScore() == 10.0f ? 0 : 1);
  }
  int result = -1;
  ASSERT_EQ(waitpid(child, &result, 0), child);
  // Checking WIFEXITED as well makes a child killed by a signal fail the test.
  EXPECT_TRUE(WIFEXITED(result) && WEXITSTATUS(result) == 0);
}

TEST_F(FlowTrendMonitorTest, NoValueAnotherProcessWritesIntoTheConfigurationAborts) {
  struct Row {
    U32 queueSize;
    U32 window300, window600;  // the sizes a new flow's windows get
    bool traced;
  };
  // Size 200 is judged for each window: 300 / 200 is 1.5 seconds a sample, shorter than the 2
  // seconds between feeds, so that window falls back to 101; 600 / 200 is 3 seconds and is
  // accepted.
  Row const rows[] = {
      {0, 101, 101, true},
      {1, 1, 1, false},
      {101, 101, 101, false},
      // 300 s cannot hold 200 samples 2 s apart; 600 s can.
      {200, 101, 200, true},
      {0xFFFFFFFF, 101, 101, true},
  };
  U32 chipId = 10;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.queueSize);
    // Each size is tried twice, once in place before the monitor is built and once changed under a
    // running monitor, which must keep the default sizes.
    for (bool afterStartUp : {false, true}) {
      // The previous monitor is released before the configuration changes, so it cannot hear the
      // change and add its trace to the capture.
      sm = nullptr;
      TestSupport::TraceCapture capture({"FlowTrendMonitor"});
      config->queueSizeIs(afterStartUp ? FlowTrendMonitor::Config::defaultQueueSize
                                       : row.queueSize);
      sm = FlowTrendMonitorSm::FlowTrendMonitorSmIs(config, shared, status);
      if (afterStartUp) config->queueSizeIs(row.queueSize);
      // A new flow after the change, fed past the fill of its windows; then clear requests.
      for (int i = 0; i < 250; ++i)
        sm->updateQueueWithId(1, chipId, fap, FlowTrendEntry(i, i + (i == 249 ? 1000 : 0)));
      // Every pass uses a new chip, so rows left in the shared status by earlier passes belong to
      // other flows.
      auto const dir = sm->queueDir(FlowTrendKey(chipId++, fap, 1));
      ASSERT_TRUE(dir);
      EXPECT_EQ(dir->counterDiffRateQueue(300)->size(), afterStartUp ? 101 : row.window300);
      EXPECT_EQ(dir->counterDiffRateQueue(600)->size(), afterStartUp ? 101 : row.window600);
      EXPECT_EQ(capture.contains("using 101"), !afterStartUp && row.traced);
      // Setting 101 over the default 101 is no change, so that row expects no trace.
      EXPECT_EQ(capture.contains("takes effect when the monitor is next constructed"),
                afterStartUp && row.queueSize != FlowTrendMonitor::Config::defaultQueueSize);
      // There is no expectation on the rows: infinite-like, negative and NaN times only have to
      // leave the process running.
      for (double time : {1.0, 0.0, 1e300, std::nan(""), -1.0}) shared->clearTimeIs(time);
    }
  }
}

TEST(FlowTrendMonitorDeath, AFeedNeedsACatalogue) {
  // The configuration has no catalogue. Building the monitor is accepted, even without a shared
  // configuration; only a feed trips the assertion.
  auto const sm =
      FlowTrendMonitorSm::FlowTrendMonitorSmIs(configFactory("c"), nullptr, statusFactory("s"));
  // Each death check runs its statement in a child process, so the second one still finds a
  // working monitor. The brackets are escaped because the text is a regular expression.
  EXPECT_DEATH(sm->updateQueueWithName("CounterA", 0, fap, FlowTrendEntry()),
               "config\\(\\)->info\\(\\)");
  EXPECT_DEATH(sm->updateQueueWithId(0, 0, fap, FlowTrendEntry()), "config\\(\\)->info\\(\\)");
}

}  // namespace
