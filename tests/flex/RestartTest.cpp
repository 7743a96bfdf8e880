// Engine and agent across the edges of their lives: restarts of either side, hand-overs with
// skipCleanupOnTermination, rebinds of the chip hook and the Status, in both wirings.
#include <gtest/gtest.h>

#include "FlexFixture.h"
#include "support/TraceCapture.h"

using namespace FlexTest;
using FlexCounters::CounterIndex;

namespace {

/// Counts the runs of the snapshot hook per table.
class WatchingEngine : public QueueEngine {
 public:
  using QueueEngine::QueueEngine;
  void processCountersOnSnapshotCreation(Flex::CounterTableKey const& key) override {
    ++snapshotRuns[key.fapId()];
  }
  std::map<U32, int> snapshotRuns;
};

class RestartTest : public WiredTest {
 protected:
  Kiv::Ptr<QueueEngine> start(bool aggregated, U32 perObject,
                              Kiv::Ptr<Flex::FlexCounterFeatureHelper> chip) {
    return startEngine(*w, Kiv::make<Flex::Config>(feature, aggregated, perObject),
                       std::move(chip));
  }
  Kiv::Ptr<QueueEngine> start(bool aggregated, U32 perObject, bool delay = false) {
    return start(aggregated, perObject, hook = Kiv::make<ChipHook>(delay));
  }
  /// Ends an engine, keeping its Config for the next one.
  void handOver(Kiv::Ptr<QueueEngine>& engine) {
    engine->skipCleanupOnTerminationIs(true);
    engine = nullptr;
    w->deliver();
  }
  void countIn(U32 fap, U32 index, U64 packets) {
    ASSERT_TRUE(count(*agentTable(*w, feature, fap), index, packets, 10 * packets));
    w->deliver();
  }
  U64 packets(U32 fap, U32 index) {
    return agentTable(*w, feature, fap)->counter(CounterIndex(index)).packets();
  }
  void fapLeaves(U32 fap) {
    w->faps->fapInfoDel(fap);
    w->deliver();
  }
  void fapReturns(U32 fap) {
    w->faps->fapIs(fap);
    w->deliver();
  }

  FlexCounters::FeatureId feature = 4;
};

}  // namespace

TEST_P(RestartTest, ARestartedAgentDecidesAdoptedOrFreshByTheStatus) {
  auto engine = start(false, 1);
  engine->want(0);
  w->deliver();
  ASSERT_EQ(engine->held.at(0)->counterIndex(), 100u);
  countIn(0, 100, 5);
  engine->clearCounter(allFaps, 100);
  countIn(0, 100, 3);
  countIn(1, 100, 7);
  fapLeaves(1);  // its flag turns false while the agent runs

  // A new agent process learns its FAPs only after start-up; FAP 1 came back meanwhile.
  agent = nullptr;
  w->faps->fapIs(1);
  agent = w->startAgentAnew(pools, true);
  EXPECT_EQ(packets(0, 100), 8u);  // flagged: the live row is adopted
  EXPECT_EQ(engine->getCounter(0, 100).packets(), 3u);
  EXPECT_EQ(packets(1, 100), 0u);  // unflagged: the row starts from zero
  EXPECT_EQ(engine->getCounter(1, 100).packets(), 0u);
  countIn(1, 100, 2);
  EXPECT_EQ(engine->getCounter(1, 100).packets(), 2u);
}

TEST_P(RestartTest, ARestartedAgentGivesBackTablesOfFapsItHasNotHeardOfYet) {
  auto engine = start(false, 1);
  engine->want(0);
  w->deliver();
  agent = nullptr;
  w->faps = Kiv::make<Orva::Counters::FapInfoDir>();  // the new process has not learnt them yet
  agent = w->startAgent(pools);
  engine->held.clear();
  engine = nullptr;  // gives the pool back
  w->deliver();
  EXPECT_FALSE(w->agentStatusDir->status(feature));
  EXPECT_TRUE(pools->granted.empty());
  auto reader = Kiv::make<Statehub::EntityManager>();
  for (U32 fap : {0u, 1u}) {
    auto table = reader->mount(Flex::counterTablePath(feature, fap), Flex::counterTableTypeName,
                               Quarn::Access::read);
    EXPECT_EQ(Kiv::ptr_cast<FlexCounters::CounterTable>(table)->size(), 0u) << "fap " << fap;
  }
}

TEST_P(RestartTest, AHandedOverObjectReadsWhatWasCountedInRowsReCreatedMeanwhile) {
  struct Case {
    char const* name;
    bool leavesWhileEngineRuns;
    U64 countedAfterReturn;
  };
  for (Case c : {Case{"left and returned while no engine ran", false, 3},
                 Case{"left while the engine ran, returned while none ran", true, 60}}) {
    SCOPED_TRACE(c.name);
    ++feature;
    auto engine = start(false, 2);
    engine->want(0);
    w->deliver();
    auto const adopted = engine->held.at(0);
    U32 const index = adopted->counterIndex();
    countIn(1, index, 50);
    engine->clearCounter(allFaps, index);  // the baseline of FAP 1 is now 50
    if (c.leavesWhileEngineRuns) fapLeaves(1);
    handOver(engine);
    if (!c.leavesWhileEngineRuns) fapLeaves(1);
    fapReturns(1);
    countIn(1, index, c.countedAfterReturn);

    auto next = start(false, 2);
    ASSERT_TRUE(next->restartSyncCounter(adopted));
    EXPECT_EQ(next->getCounter(1, index).packets(), c.countedAfterReturn);
    EXPECT_EQ(next->getCounter(1, index).bytes(), 10 * c.countedAfterReturn);
    EXPECT_EQ(next->getCounter(0, index).packets(), 0u);
    next = nullptr;
    w->deliver();
  }
}

TEST_P(RestartTest, AHandedOverObjectCanBeClearedInAFapThatAppearedMeanwhile) {
  fapLeaves(1);
  auto engine = start(false, 2);
  engine->want(0);
  w->deliver();
  auto const adopted = engine->held.at(0);
  handOver(engine);
  fapReturns(1);  // no engine has a baseline of the object there
  countIn(1, 100, 5);

  auto next = start(false, 2);
  ASSERT_TRUE(next->restartSyncCounter(adopted));
  EXPECT_EQ(next->getCounter(1, 100).packets(), 5u);
  next->clearCounter(allFaps, 100);
  EXPECT_EQ(next->getCounter(1, 100).packets(), 0u);
}

TEST_P(RestartTest, AKeptHookHandsItsDelayedFreesToTheNextEngine) {
  auto engine = start(true, 2, true);
  engine->want(0);
  engine->want(1);
  w->deliver();
  auto const kept = engine->held.at(1);
  engine->release(0);  // 100 waits on the hook's list
  handOver(engine);

  auto next = start(true, 2, hook);
  ASSERT_TRUE(next->restartSyncCounter(kept));
  next->held[1] = kept;
  next->want(2);
  w->deliver();
  EXPECT_EQ(next->held.at(2)->counterIndex(), 104u);  // not 100: the chip still holds it
  hook->ready(1);
  next->want(3);
  EXPECT_EQ(next->held.at(3)->counterIndex(), 100u);
}

TEST_P(RestartTest, AnEngineReleasesOnlyWhatItPutOnTheList) {
  auto engine = start(true, 2, true);
  engine->want(0);
  w->deliver();
  engine->release(0);  // 100 waits on the first hook's list
  auto const first = hook;
  handOver(engine);

  auto next = start(true, 2, true);  // a new hook: 100 is free here
  next->want(1);
  w->deliver();
  ASSERT_EQ(next->held.at(1)->counterIndex(), 100u);
  next->helperIs(first);  // the host goes back to the first hook, which lets the old 100 go
  first->ready(1);
  next->want(2);
  EXPECT_EQ(next->held.at(2)->counterIndex(), 102u);
  EXPECT_EQ(next->held.at(1)->counterIndex(), 100u);
  next->want(3);
  EXPECT_EQ(next->held.at(3)->counterIndex(), 104u);
}

TEST_P(RestartTest, RebindingToAHookThatFreesAtOnceDrainsNothingAndEndsTheWait) {
  auto engine = start(true, 2, true);
  for (int owner = 0; owner < 4; ++owner) engine->want(owner);
  w->deliver();
  engine->release(0);  // 100 waits on the list
  engine->want(4);     // and so does owner 4, for the recycling
  ASSERT_EQ(engine->queue.size(), 1u);
  auto plain = Flex::FlexCounterFeatureHelperIs(false);
  engine->helperIs(plain);
  w->deliver();
  EXPECT_TRUE(engine->queue.empty());
  EXPECT_EQ(engine->held.at(4)->counterIndex(), 108u);
  plain->delayedCountersReadyToBeFreedInc(1);
  engine->release(1);  // freed at once through the new hook
  engine->want(5);
  EXPECT_EQ(engine->held.at(5)->counterIndex(), 102u);
  engine->helperIs(hook);  // back to the delaying hook, which still holds 100 for this engine
  hook->ready(1);
  engine->want(6);
  EXPECT_EQ(engine->held.at(6)->counterIndex(), 100u);
}

TEST_P(RestartTest, AReactorMadeWhileNotificationIsOffHearsNothingUntilItIsBackOn) {
  auto engine = start(true, 2, true);
  engine->want(0);
  w->deliver();
  ASSERT_EQ(engine->held.at(0)->counterIndex(), 100u);
  engine->release(0);  // 100 waits on the list
  // The chip hook is bound afresh while the engine does not listen: its drain is not heard.
  engine->hasNotificationActiveIs(false);
  engine->helperDel();
  engine->helperIs(hook);
  hook->calls.clear();
  hook->ready(1);
  for (int owner = 1; owner < 5; ++owner) engine->want(owner);
  EXPECT_EQ(hook->calls, std::vector<std::string>{}) << "a drain heard while off";
  EXPECT_EQ(engine->queue.size(), 1u);
  engine->hasNotificationActiveIs(true);
  hook->ready(0);
  EXPECT_EQ(hook->calls, std::vector<std::string>{"deleteCounterInfo 100"});
  EXPECT_EQ(engine->held.at(4)->counterIndex(), 100u);

  // So is the Status: the grant of the next pool is not heard, and a rebind once the engine
  // listens again catches up with it.
  Kiv::Ptr<Agent::Status const> const status = w->engineStatusDir->status(feature);
  engine->hasNotificationActiveIs(false);
  engine->agentStatusDel(feature);
  engine->agentStatusIs(status);
  hook->calls.clear();
  engine->want(5);
  w->deliver();
  EXPECT_EQ(hook->calls, std::vector<std::string>{}) << "a grant heard while off";
  engine->hasNotificationActiveIs(true);
  engine->agentStatusDel(feature);
  engine->agentStatusIs(status);
  EXPECT_TRUE(engine->poolInfo(1));
  EXPECT_EQ(engine->held.count(5), 1u);
}

TEST_P(RestartTest, AnAllocationAsksForAtMostOnePool) {
  pools->maxPools = 50;
  TestSupport::TraceCapture capture({"OrvaFlexCounterSm"});
  auto engine = start(false, 2);
  EXPECT_FALSE(engine->allocateCounter(0));  // pools are for all FAPs: none serves FAP 0
  w->deliver();
  EXPECT_TRUE(capture.contains(" no pool serves fapId 0"));
  EXPECT_EQ(engine->agentConfig()->poolRequestSize(), 0u);

  pools->poolSize = 1;  // smaller than one object
  EXPECT_FALSE(engine->allocateCounter(allFaps));
  w->deliver();
  EXPECT_EQ(engine->agentConfig()->poolRequestSize(), 1u);
  EXPECT_EQ(pools->granted.size(), 1u);
}

TEST_P(RestartTest, WaitersServedAtAStatusStartUpMayAskForTheNextPool) {
  auto engine =
      Kiv::make<QueueEngine>(Kiv::make<Flex::Config>(feature, true, 2), w->engineConfigDir, nullptr,
                             Kiv::make<ChipHook>(false), w->engineTables);
  engine->hasNotificationActiveIs(true);
  w->deliver();  // request 0 is granted, but the engine does not watch the Status yet
  for (int owner = 0; owner < 7; ++owner) engine->want(owner);
  EXPECT_EQ(engine->queue.size(), 7u);
  engine->agentStatusDirIs(w->engineStatusDir);
  w->deliver();
  EXPECT_TRUE(engine->queue.empty());
  EXPECT_EQ(engine->held.size(), 7u);
  EXPECT_EQ(engine->agentConfig()->poolRequestSize(), 2u);
}

TEST_P(RestartTest, ANewStatusOrARepeatedFlagRunsTheSnapshotHook) {
  auto engine =
      Kiv::make<WatchingEngine>(Kiv::make<Flex::Config>(feature, true, 2), w->engineConfigDir,
                                w->engineStatusDir, Kiv::make<ChipHook>(false), w->engineTables);
  engine->hasNotificationActiveIs(true);
  w->deliver();
  int const runs = engine->snapshotRuns[allFaps];  // the constructor reaches the base hook
  w->engineStatusDir->status(feature)->quarnTableCreatedNotify(allFaps);
  EXPECT_EQ(engine->snapshotRuns[allFaps], runs + 1);

  // The same feature published in another directory, as by a restarted agent's replica.
  auto const moved = Agent::statusDirFactory("moved");
  auto const status = moved->statusIs(feature);
  status->quarnTableCreatedIs(allFaps, true);
  status->poolResponseIs(w->agentStatusDir->status(feature)->poolResponse(0));
  engine->agentStatusDirIs(moved);
  EXPECT_EQ(engine->snapshotRuns[allFaps], runs + 2);
  EXPECT_EQ(engine->snapshotTableCollection().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Wirings, RestartTest, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "Later" : "SameProcess"; });
