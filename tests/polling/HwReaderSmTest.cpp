// The polling state machine: trains, bookmarks, the timer's schedule and module changes.
#include <cmath>
#include <functional>
#include <limits>

#include "PollingFixture.h"
#include "support/TraceCapture.h"

using namespace PollingTest;

namespace {

// Tests index readers by their place in the directory's own iteration order, because that order,
// and not the port number, decides which reader a train reaches next and so where the bookmark
// lands.
std::vector<Lanx::IntfId> walkOrder(Rig const& rig) {
  std::vector<Lanx::IntfId> order;
  for (auto it = rig.dir().intfReaderIter(); !it.atEnd(); ++it) order.push_back(it.key());
  return order;
}

Kiv::Seconds now() { return Kiv::now(); }
void advance(Kiv::Seconds dt) { Kiv::activityManager()->advance(dt); }

}  // namespace

// Each interface has two reads. With room for three, the first reader goes in whole, the second
// gets one read in, and the third is not reached. The bookmark therefore stays on the second, and
// the continuation starts there 0.05 s later.
TEST(HwReaderSm, FullRingCutsTheTrainWhichResumesAtTheBookmark) {
  Rig rig({1, 2, 3});
  rig.start(2.0);
  auto const order = walkOrder(rig);
  auto reader = [&](int i) { return rig.dir().intfReader(order[i]); };
  rig.backEnd->capacity = 3;  // A's two reads and B's first
  TestSupport::TraceCapture trace({"HwReader"});

  advance(2.0);
  EXPECT_EQ(rig.sm->nextPollIntfId(), order[1]);
  EXPECT_EQ(reader(0)->lastPollTime(), 1002.0);
  EXPECT_TRUE(reader(0)->pendingProcessing());
  EXPECT_TRUE(reader(1)->pendingProcessing());
  // The second reader is pending because one of its reads is queued, yet it has no poll time. That
  // is set only when all its reads are in, so the continuation does not mistake it for a reader
  // already polled.
  EXPECT_EQ(reader(1)->lastPollTime(), 0.0);
  EXPECT_FALSE(reader(2)->pendingProcessing());
  EXPECT_TRUE(trace.contains("Polling end at intf " + order[1].name()));
  EXPECT_EQ(rig.sm->timerAction(), enqueueAction);
  EXPECT_DOUBLE_EQ(rig.sm->timerTimeMin(), 1002.0 + HwReaderSm::reEnqueueDelay);

  // Far more room than the remaining reads need, so the continuation can finish the train.
  rig.backEnd->capacity = 1u << 20;
  advance(HwReaderSm::reEnqueueDelay);
  EXPECT_TRUE(trace.contains("Polling start from intf " + order[1].name()));
  EXPECT_TRUE(trace.contains("Polling train end. Took 0.05"));
  EXPECT_EQ(rig.sm->nextPollIntfId(), invalidIntfId());
  EXPECT_EQ(rig.sm->timerAction(), processResultsAction);
  // Both passes belong to one train, so the count is 1. The traced duration of 0.05 s likewise
  // runs from the first pass at 1002 to the end of the second.
  EXPECT_EQ(rig.status->pollCount(), 1u);
  EXPECT_EQ(reader(2)->lastPollTime(), 1002.05);
}

// One timer serves both phases: after a train it is armed for the first look at the results, then
// for retries, and after the fetch for the next train.
TEST(HwReaderSm, TimerScheduleFollowsTheTrainsAndTheResults) {
  Rig rig({1});
  rig.start(2.0);
  EXPECT_EQ(rig.sm->timerTimeMin(), 1002.0);
  rig.backEnd->ready = false;
  advance(2.0);  // the train at S = 1002
  EXPECT_DOUBLE_EQ(rig.sm->timerTimeMin(), 1002.0 + HwReaderSm::firstDequeueDelay);
  advance(0.04);  // results not ready: look again in 0.01 s
  // The look at 1002.04 finds nothing ready and arms the timer for 1002.05.
  EXPECT_DOUBLE_EQ(rig.sm->timerTimeMin(), 1002.04 + HwReaderSm::retryDequeueDelay);
  rig.backEnd->ready = true;
  advance(0.01);
  EXPECT_EQ(rig.status->fetchCount(), 1u);
  // The period counts from the start of the train at 1002, not from the fetch at 1002.05, so slow
  // results do not make the schedule drift.
  EXPECT_DOUBLE_EQ(rig.sm->timerTimeMin(), 1004.0);  // S + period

  // Results that come after S + period start the next train 0.01 s later.
  advance(1.96);
  // The clock is at 1004.01: the train of 1004 has gone out and its results are still to be
  // fetched. Holding them back for 2.5 s takes the clock past 1006, when the next train would have
  // been due.
  rig.backEnd->ready = false;
  advance(2.5);
  rig.backEnd->ready = true;
  // The time of the next retry is read from the timer rather than worked out, since many steps of
  // 0.01 s add up with rounding. The advance then ends on the shot that finds the results.
  Kiv::Seconds const found = rig.sm->timerTimeMin();
  advance(found - now());
  EXPECT_DOUBLE_EQ(rig.sm->timerTimeMin(), now() + HwReaderSm::retryDequeueDelay);
}

// Zero, negative, NaN and infinite periods leave the timer at the end of time instead of arming it
// with a value that cannot be scheduled.
TEST(HwReaderSm, PeriodsThatStopPolling) {
  double const inf = std::numeric_limits<double>::infinity();
  for (double period : {0.0, -1.0, std::nan(""), inf}) {
    Rig rig({1});
    rig.start(period);
    EXPECT_EQ(rig.sm->timerTimeMin(), Kiv::endOfTime) << period;
    advance(100.0);
    EXPECT_EQ(rig.status->pollCount(), 0u) << period;
    rig.config->periodPollIs(2.0);
    // A usable period starts polling again without a restart, and it counts from the moment of the
    // change, not from start-up 100 s earlier.
    EXPECT_EQ(rig.sm->timerTimeMin(), now() + 2.0) << period;
  }
}

// A new period rearms the timer whatever the phase. The next look at the results, due within
// hundredths of a second, moves to 5 s from now, and because the phase is kept, that shot still
// processes results and does not start a train.
TEST(HwReaderSm, PeriodChangeDuringProcessingPostponesIt) {
  Rig rig({1});
  rig.start(2.0);
  rig.backEnd->ready = false;
  advance(2.05);
  ASSERT_EQ(rig.sm->timerAction(), processResultsAction);
  rig.config->periodPollIs(5.0);
  EXPECT_EQ(rig.sm->timerTimeMin(), now() + 5.0);
  EXPECT_EQ(rig.sm->timerAction(), processResultsAction);
}

// Two rules limit a regular train: an entry with interval 3 is read in every third train, and a
// reader polled less than half a period ago is left out.
TEST(HwReaderSm, HalfPeriodAndIntervalDecideWhatATrainReads) {
  Rig rig({1}, nullptr, /*r1Interval=*/3);
  rig.start(2.0);
  auto r1 = Layout::r1();
  std::vector<U64> published;
  for (int i = 0; i < 6; ++i) {
    rig.chip.count(0, 1, r1, 0, 1);
    rig.cycle();
    published.push_back(rig.stats(1).inUcastPkts);
  }
  // The chip counts one packet before each cycle. Trains 3 and 6 read the entry and publish 3 and
  // 6; the trains between them leave the last published value standing.
  EXPECT_EQ(published, (std::vector<U64>{0, 0, 3, 3, 3, 6}));

  // A forced train reads every entry at once, whatever its interval or the half period.
  rig.chip.count(0, 1, r1, 0, 2);
  // Queueing and processing are forced separately, in this order, since the second fetches what
  // the first queued. The result is 6 + 2 = 8, without waiting for the ninth train.
  rig.config->forceEnqueueIs(1);
  rig.config->forceProcessIs(1);
  EXPECT_EQ(rig.stats(1).inUcastPkts, 8u);
  // The reader was polled just now: a regular pass within half a period skips it.
  rig.backEnd->recordCalls = true;
  // The clock has not moved since the forced train, so the reader's age is 0, below the half
  // period of 1 s. The pass still returns true: leaving out a fresh reader is not the same as
  // having nothing to poll.
  ASSERT_TRUE(rig.sm->doEnqueueCmds(false));
  EXPECT_EQ(std::count(rig.backEnd->calls.begin(), rig.backEnd->calls.end(), "enqmsg"), 0);
}

// A back end that takes nothing at all still counts as a started train. The bookmark on the first
// reader marks it as unfinished, so the next pass resumes it and the count stays at 1.
TEST(HwReaderSm, NotReadyBackEndLeavesTheBookmarkOnTheFirstReader) {
  Rig rig({1, 2});
  rig.start(2.0);
  rig.backEnd->enqueueAllowed = false;
  advance(2.0);
  EXPECT_EQ(rig.status->pollCount(), 1u);
  EXPECT_EQ(rig.sm->nextPollIntfId(), walkOrder(rig)[0]);
  rig.backEnd->enqueueAllowed = true;
  advance(HwReaderSm::reEnqueueDelay);
  EXPECT_EQ(rig.status->pollCount(), 1u);  // a continuation, not a new train
  EXPECT_EQ(rig.sm->nextPollIntfId(), invalidIntfId());
}

TEST(HwReaderSm, NothingToPollSkipsTheTrain) {
  Rig rig({1});
  rig.start(2.0);
  TestSupport::TraceCapture trace({"HwReader"});
  // The module is still present here, but its only reader is off. The next step removes the module
  // itself, which is reported with a different message.
  rig.dir().intfReader(eth(1))->activeIs(false);
  advance(2.0);
  EXPECT_TRUE(trace.contains("no interfaces to enqueue - skipped poll"));
  rig.fapInfoDir->fapInfoDel(0);
  EXPECT_FALSE(rig.sm->doEnqueueCmds(false));
  EXPECT_TRUE(trace.contains("no valid cops - skipped poll"));
  // A skipped poll leaves the machine in the enqueue phase, since there are no results to wait
  // for, and it does not add to the poll count.
  EXPECT_EQ(rig.sm->timerAction(), enqueueAction);
  EXPECT_EQ(rig.status->pollCount(), 0u);
}

TEST(HwReaderSm, ModuleGoneSwitchesItsReadersOffAndMovesTheBookmark) {
  Rig rig({1, 2, 3});
  rig.start(2.0);
  auto const order = walkOrder(rig);
  // Two reads fill the ring with the first reader alone, so the bookmark rests on a reader with
  // nothing queued.
  rig.backEnd->capacity = 2;  // the train stops at the second reader
  advance(2.0);
  ASSERT_EQ(rig.sm->nextPollIntfId(), order[1]);
  TestSupport::TraceCapture trace({"HwReader"});
  // The bookmark's reader moves to module 5, which is then removed.
  rig.dir().intfReader(order[1])->copIdIs(5);
  // Module 5 is already named by a reader, so the machine traces it as existing. Module 9 below is
  // named by none and is traced as new.
  rig.fapInfoDir->fapIs(5);
  EXPECT_TRUE(trace.contains("Module already exists. Setting active"));
  rig.fapInfoDir->fapInfoDel(5);
  EXPECT_FALSE(rig.dir().intfReader(order[1])->active());
  // The bookmark must not stay on a reader that has just been switched off, so it moves to the
  // next one in walk order.
  EXPECT_EQ(rig.sm->nextPollIntfId(), order[2]);
  EXPECT_TRUE(trace.contains("Polling bookmark changed from " + order[1].name() + " to " +
                             order[2].name() + " due to module or intf removal\n"));
  rig.fapInfoDir->fapIs(9);
  EXPECT_TRUE(trace.contains("Inserting new module 9"));
}

TEST(HwReaderSm, ContinuationFromABookmarkWithoutReader) {
  Rig rig({1, 2, 3});
  rig.start(2.0);
  auto const order = walkOrder(rig);
  rig.backEnd->capacity = 2;
  advance(2.0);
  ASSERT_EQ(rig.sm->nextPollIntfId(), order[1]);
  // A remover that does not repair the bookmark: the train goes on from its position.
  rig.dir().intfReader(order[1])->pendingProcessingIs(false);
  // Calling the directory directly bypasses the machine, so the bookmark goes on naming an
  // interface that has no reader. Only its key is left to tell where the walk should resume.
  rig.dir().doRemove(order[1]);
  ASSERT_FALSE(rig.dir().intfReader(order[1]));
  rig.backEnd->capacity = 1u << 20;
  advance(HwReaderSm::reEnqueueDelay);
  EXPECT_EQ(rig.sm->nextPollIntfId(), invalidIntfId());
  // The third reader was polled in this pass, so the missing one neither ended the train early nor
  // sent it back to the start.
  EXPECT_EQ(rig.dir().intfReader(order[2])->lastPollTime(), now());
}

TEST(HwReaderSm, AWalkGoesOnWhenTheBackEndsCallsRemoveTheReaderItStandsOn) {
  Rig rig({1, 2, 3});
  rig.start(2.0);
  auto const order = walkOrder(rig);
  U32 const port = rig.dir().intfReader(order[1])->id();
  // At the first read of the second interface, the host takes that interface's hardware readers
  // elsewhere and removes its reader from the directory.
  Kiv::Ptr<HwReaderDir> moved;
  rig.backEnd->duringEnqmsg = [&](HwReader const& hw) {
    // The hook acts once. Without the test of moved, the interface's second read would look up a
    // reader that is already gone and call through a null pointer. Holding the result in moved
    // also keeps the detached hardware readers alive.
    if (moved || static_cast<TestHwReader const&>(hw).port() != port) return;
    moved = rig.dir().intfReader(order[1])->hwReaderDirDel();
    rig.dir().intfReaderDel(order[1]);
  };
  advance(2.0);
  // The walk goes on with the readers it set out with, then with the next interface.
  EXPECT_EQ(rig.backEnd->submitted(), 6u);
  EXPECT_FALSE(rig.dir().intfReaderHas(order[1]));
  EXPECT_EQ(rig.dir().intfReader(order[2])->lastPollTime(), now());
  EXPECT_EQ(rig.sm->nextPollIntfId(), invalidIntfId());
  rig.backEnd->duringEnqmsg = nullptr;
  // Each port gets a different amount, 100 times its number, so results credited to the wrong
  // interface would show.
  for (U32 p : {1u, 2u, 3u}) rig.chip.count(0, p, Layout::r1(), 1, 100u * p);
  rig.cycle();
  for (Lanx::IntfId const& intf : {order[0], order[2]}) {
    U32 const p = rig.dir().intfReader(intf)->id();
    EXPECT_EQ(rig.stats(p).inOctets, 100u * p) << intf;
  }
}

TEST(HwReaderSm, OneFailingReaderLeavesTheOthersAndTheTimerGoing) {
  Rig rig({1, 2});
  rig.start(2.0);
  // A port beyond the snapshot table: the add raises after the reader was entered, without rows
  // of its own; a module notice then switches it on with the others.
  Lanx::IntfId const broken = eth(200);
  EXPECT_THROW(rig.dir().doAdd(broken), Kiv::RangeException);
  ASSERT_TRUE(rig.dir().intfReader(broken));
  // Removing the module and putting it back switches its readers on again, including the one whose
  // add failed halfway. That is how a reader without rows gets into the trains.
  rig.fapInfoDir->fapInfoDel(0);
  rig.fapInfoDir->fapIs(0);
  ASSERT_TRUE(rig.dir().intfReader(broken)->active());
  TestSupport::TraceCapture trace({"HwReader"});

  for (int poll = 1; poll <= 3; ++poll) {
    for (U32 port : {1u, 2u}) rig.chip.count(0, port, Layout::r1(), 1, 1000u * port);
    rig.cycle();
    // The fetch is counted in each round even though one reader's results raise, so the failure
    // does not hold the machine in the processing phase.
    EXPECT_EQ(rig.status->fetchCount(), U64(poll)) << "poll " << poll;
    for (U32 port : {1u, 2u})
      EXPECT_EQ(rig.stats(port).inOctets, U64(poll) * 1000u * port) << "poll " << poll;
  }
  EXPECT_EQ(trace.count("HwReaderSm processing the results of intf " + broken.name() +
                        " failed: IntfIndex::value < IntfIndex::min or > IntfIndex::max not "
                        "allowed"),
            3u);
  // The failed reader's pending mark is cleared as well, so it is not left waiting for results
  // that were already handled.
  EXPECT_FALSE(rig.dir().intfReader(broken)->pendingProcessing());
  EXPECT_LT(rig.sm->timerTimeMin(), Kiv::endOfTime);

  // A back end that raises on one interface's reads: the train goes on past it.
  rig.backEnd->failingPort = 1;
  for (U32 port : {1u, 2u}) rig.chip.count(0, port, Layout::r1(), 1, 7);
  rig.cycle();
  EXPECT_TRUE(trace.contains("HwReaderSm queueing the reads of intf " + eth(1).name() +
                             " failed: the back end refused the read"));
  // Port 2 has 6000 from the three rounds above plus the 7 of this one, although port 1's reads
  // were refused in the same train.
  EXPECT_EQ(rig.stats(2).inOctets, 3u * 2000u + 7u);
  // No port has this number, so nothing is refused any more. Port 1's 7 octets stayed in the
  // chip's counter, and the next train brings them in: 3000 + 7.
  rig.backEnd->failingPort = ~0u;
  rig.cycle();
  EXPECT_EQ(rig.stats(1).inOctets, 3u * 1000u + 7u);
}

// Unknown does not derive from std::exception, so a handler for that type alone would let it
// escape from the timer's shot and stop polling for everyone.
TEST(HwReaderSm, AFailureOfAnyTypeStopsOnlyItsReader) {
  // A host's code may raise what is no std::exception, while the reads of one interface are
  // queued or while its results are fetched: the others, and the trains, go on.
  struct Unknown {};
  struct HostBackEnd : TestBackEnd {
    using TestBackEnd::TestBackEnd;
    bool failsFetching = false;
    void getResults(U32 cop, Kiv::Ptr<HwReader> const& reader) override {
      // Port 1 raises before the base class is called, so none of its results are delivered; other
      // ports pass straight through.
      if (failsFetching && static_cast<TestHwReader const&>(*reader).port() == 1) throw Unknown{};
      TestBackEnd::getResults(cop, reader);
    }
  };
  for (bool const fetching : {false, true}) {
    SCOPED_TRACE(fetching ? "fetching the results" : "queueing the reads");
    Rig rig({1, 2});
    auto const backEnd = Kiv::make<HostBackEnd>(rig.chip);
    rig.backEnd = backEnd;
    rig.start(2.0);
    backEnd->failsFetching = fetching;
    if (!fetching) {
      backEnd->duringEnqmsg = [](HwReader const& reader) {
        if (static_cast<TestHwReader const&>(reader).port() == 1) throw Unknown{};
      };
    }
    TestSupport::TraceCapture trace({"HwReader"});
    for (U64 poll = 1; poll <= 3; ++poll) {
      rig.chip.count(0, 2, Layout::r1(), 1, 10);
      rig.cycle();
      EXPECT_EQ(rig.stats(2).inOctets, 10 * poll) << "poll " << poll;
    }
    EXPECT_EQ(rig.status->pollCount(), 3u);
    EXPECT_EQ(rig.status->fetchCount(), 3u);
    // The text starts at "of intf" because the words before it differ between queueing and
    // processing; this part is common to both cases.
    EXPECT_TRUE(
        trace.contains("of intf " + eth(1).name() + " failed: an exception of unknown type"));
  }
}

// Setting another configuration acts as if all its values had just changed. The new object is
// given only a period, so the extra train and fetch come from the repointing itself.
TEST(HwReaderSm, ARepointedConfigRunsItsHandlersUnlessTheMachineIsTornDown) {
  for (bool const tornDown : {false, true}) {
    SCOPED_TRACE(tornDown ? "torn down" : "running");
    Rig rig({1, 2});
    rig.start(2.0);
    rig.cycle();
    U64 const polls = rig.status->pollCount();
    U64 const fetches = rig.status->fetchCount();
    // After this call the machine no longer reacts to its inputs, so the same configIs must leave
    // both counts as they were.
    if (tornDown) rig.sm->kivDoZombieReactors(true);
    auto const other = Kiv::make<Config>();
    other->periodPollIs(3.0);
    rig.sm->configIs(other);
    // Running: a forced train, its processing, and the new period; torn down: nothing.
    U64 const ran = tornDown ? 0 : 1;
    EXPECT_EQ(rig.status->pollCount(), polls + ran);
    EXPECT_EQ(rig.status->fetchCount(), fetches + ran);
    if (tornDown) continue;
    EXPECT_DOUBLE_EQ(rig.sm->timerTimeMin(), now() + 3.0);
    rig.config->periodPollIs(7.0);  // the old input is no longer heard
    EXPECT_DOUBLE_EQ(rig.sm->timerTimeMin(), now() + 3.0);
  }
}

// Losing the module table or the configuration must stop polling without an error, and setting it
// again must be enough to resume.
TEST(HwReaderSm, AnInputDroppedWhileRunningStopsThePollingUntilItIsBack) {
  struct Case {
    char const* what;
    std::function<void(Rig&)> drop;
    std::function<void(Rig&)> restore;
  };
  std::vector<Case> const cases = {
      {"module table", [](Rig& r) { r.sm->copInfoDirDel(); },
       [](Rig& r) { r.sm->copInfoDirIs(r.fapInfoDir); }},
      {"configuration", [](Rig& r) { r.sm->configDel(); },
       [](Rig& r) {
         r.sm->configIs(r.config);
         r.config->periodPollIs(3.0);
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig({1});
    rig.start(2.0);
    rig.cycle();
    c.drop(rig);
    rig.cycle();  // a shot armed before the drop may still run
    // The count is taken after the cycle that lets an already armed shot run out, so the three
    // cycles that follow have to add nothing.
    U64 const polls = rig.status->pollCount();
    for (int i = 0; i < 3; ++i) rig.cycle();
    EXPECT_EQ(rig.status->pollCount(), polls);
    c.restore(rig);
    // The octets are counted after the restore, so a train run by configIs itself cannot have read
    // them; a later, timed train must. For the same reason the poll count is only required to
    // grow, not to reach an exact number.
    rig.chip.count(0, 1, Layout::r1(), 1, 5);
    for (int i = 0; i < 2; ++i) rig.cycle();
    EXPECT_GT(rig.status->pollCount(), polls);
    EXPECT_EQ(rig.stats(1).inOctets, 5u);
  }
}

// Start-up and the timer's phase changes go through virtual setters, so a host's override sees
// them. Each override here notes the call and then forwards it, since the base still has to do the
// work.
TEST(HwReaderSm, SettersAreTheHostsToOverride) {
  struct HostSm : TestSm {
    using TestSm::TestSm;
    std::vector<std::string> calls;
    void intfReaderDirIs(Kiv::Ptr<IntfRegSnapshots> const& snapshots,
                         Kiv::Ptr<HwReaderHelper> const& backEnd,
                         Kiv::Ptr<HwReaderSmHelper> const& helper) override {
      calls.emplace_back("intfReaderDirIs");
      TestSm::intfReaderDirIs(snapshots, backEnd, helper);
    }
    void timerIs(Kiv::Ptr<Kiv::Clock const> const& clock) override {
      calls.emplace_back("timerIs");
      TestSm::timerIs(clock);
    }
    void timerActionIs(TimerAction action) override {
      calls.emplace_back("timerActionIs " + stringValue(action));
      TestSm::timerActionIs(action);
    }
    void initializedIs(bool initialized) override {
      calls.emplace_back("initializedIs");
      TestSm::initializedIs(initialized);
    }
  };
  Rig rig({1});
  rig.config->periodPollIs(2.0);
  auto sm = Kiv::make<HostSm>(rig.config, rig.status, rig.fapInfoDir, rig.backEnd, rig.smHelper,
                              rig.snapshots);
  // This machine is built by hand, not by rig.start(), so it is given its reader arguments and
  // interfaces before start-up runs.
  sm->readerArgs = rig.args;
  sm->intfs = rig.intfs;
  sm->handleInitialized();
  // The order matters: the readers and the timer exist before the machine declares itself
  // initialized, which its input handlers insist on.
  EXPECT_EQ(sm->calls, (std::vector<std::string>{"intfReaderDirIs", "timerIs",
                                                 "timerActionIs enqueueAction", "initializedIs"}));
  advance(2.0);  // a train: the phase moves on through the host's setter
  EXPECT_EQ(sm->calls.back(), "timerActionIs processResultsAction");
  sm->kivDoZombieReactors(true);
}

TEST(HwReaderSm, TimerActionText) {
  EXPECT_THROW(TimerActionInstance(2), Kiv::RangeException);
  // Building the enum from an unknown number raises, but turning such a value into text does not:
  // it prints the number, so it can still be used in messages.
  EXPECT_EQ(stringValue(static_cast<TimerAction>(2)), "TimerAction(2)");
  EXPECT_EQ(TimerActionInstance(Kiv::String8("processResultsAction")), processResultsAction);
}

TEST(HwReaderSmDeath, HandlersBeforeStartUpAreFatal) {
  Rig rig({1});
  auto sm = Kiv::make<TestSm>(rig.config, rig.status, rig.fapInfoDir, rig.backEnd, rig.smHelper,
                              rig.snapshots);
  sm->handleTimer();  // no timer yet: nothing happens
  // The configuration notifies the machine at once, and its handler insists on being initialized,
  // unlike handleTimer above. The death check runs the statement in a child process, so this
  // process and its configuration carry on unchanged.
  EXPECT_DEATH(rig.config->periodPollIs(3.0), "initialized\\(\\)");
  auto base = Kiv::make<HwReaderSm>(rig.config, rig.status, rig.fapInfoDir, rig.backEnd,
                                    rig.smHelper, rig.snapshots);
  // On a plain HwReaderSm start-up is fatal, while the test's own machine type starts normally: a
  // host has to supply this step in its own class.
  EXPECT_DEATH(base->handleInitialized(), "0");
}
