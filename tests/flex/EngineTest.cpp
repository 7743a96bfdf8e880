// The flex-counter engine with the real pool agent, in both wirings.
#include <gtest/gtest.h>

#include "FlexFixture.h"
#include "support/TraceCapture.h"

using namespace FlexTest;
using FlexCounters::CounterIndex;
using FlexCounters::QuarnFlexCounter;

namespace {

class EngineTest : public WiredTest {
 protected:
  // `perObject` is the number of consecutive indexes each counter object owns. With pools of 8, a
  // value of 2 gives four objects per pool and 4 gives two. The hook stays in the fixture, so its
  // calls can be read after the engine is gone.
  Kiv::Ptr<QueueEngine> start(bool aggregated, U32 perObject, bool delay = false) {
    hook = Kiv::make<ChipHook>(delay);
    config = Kiv::make<Flex::Config>(4, aggregated, perObject);
    return startEngine(*w, config, hook);
  }
  // Results of getCounter compare equal to a row with a default index, whichever index was asked
  // for.
  QuarnFlexCounter counts(U64 packets, U64 bytes) {
    return QuarnFlexCounter(CounterIndex(), packets, bytes);
  }

  Kiv::Ptr<Flex::Config> config;
};

}  // namespace

TEST_P(EngineTest, AllocatesCountsClearsAndFrees) {
  auto engine = start(true, 2);
  // The first pool is requested at start-up, before any owner wants a counter.
  EXPECT_EQ(engine->poolRequestSeqNum(), 1u);
  for (int owner = 0; owner < 4; ++owner) engine->want(owner);
  w->deliver();
  ASSERT_EQ(engine->held.size(), 4u);
  // Objects start at 100, 102, 104 and 106, so owner 1 holds 102 and 103.
  EXPECT_EQ(engine->held[1]->counterIndex(), 102u);
  auto table = agentTable(*w, 4, allFaps);
  count(*table, 102, 10, 20);
  count(*table, 103, 1, 2);
  EXPECT_EQ(engine->getCounter(allFaps, 102), counts(10, 20));
  EXPECT_EQ(engine->getCounter(allFaps, 103), counts(1, 2));
  EXPECT_EQ(engine->getCounter(allFaps, 104), counts(0, 0));
  // Clearing moves the engine's baseline for both indexes of the object; the shared row keeps its
  // 10 packets.
  engine->clearCounter(allFaps, 102);
  EXPECT_EQ(engine->getCounter(allFaps, 102), counts(0, 0));
  EXPECT_EQ(engine->getCounter(allFaps, 103), counts(0, 0));
  EXPECT_EQ(table->counter(CounterIndex(102)).packets(), 10u);
  // A regrant that rewrote the row with zeros reads as a wrap, not as a clamp.
  table->counterIs(QuarnFlexCounter(CounterIndex(103), 0, 0));
  // The baseline of 103 is (1, 2), so zeros read as 0 - 1 and 0 - 2 in unsigned 64-bit arithmetic.
  EXPECT_EQ(engine->getCounter(allFaps, 103), counts(~U64{0}, ~U64{1}));

  engine->release(1);
  EXPECT_EQ(hook->calls.back(), "deleteCounterInfo 102");
  engine->want(9);
  EXPECT_EQ(engine->held[9]->counterIndex(), 102u);
  // The row still holds the earlier counts, so a reused object must take a fresh baseline to read
  // zero.
  EXPECT_EQ(engine->getCounter(allFaps, 102), counts(0, 0));
}

TEST_P(EngineTest, IndexZeroCanBeCleared) {
  // Must come before start(), which already requests the first pool.
  pools->nextStart = 0;
  auto engine = start(true, 1);
  engine->want(0);
  w->deliver();
  ASSERT_EQ(engine->held.at(0)->counterIndex(), 0u);
  count(*agentTable(*w, 4, allFaps), 0, 3, 30);
  engine->clearCounter(allFaps, 0);
  EXPECT_EQ(engine->getCounter(allFaps, 0), counts(0, 0));
}

TEST_P(EngineTest, WaitersAreServedWhenAPoolArrives) {
  auto engine = start(true, 4);  // two objects per pool
  for (int owner = 0; owner < 5; ++owner) {
    engine->want(owner);
    w->deliver();
  }
  EXPECT_EQ(engine->held.size(), 5u);
  EXPECT_TRUE(engine->queue.empty());
  // Five owners at two per pool need three pools.
  EXPECT_EQ(engine->poolRequestSeqNum(), 3u);
  std::vector<U32> ids;
  for (auto it = engine->agentConfig()->poolRequestIter(); !it.atEnd(); ++it)
    ids.push_back(it.key());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<U32>{0, 1, 2}));
}

TEST_P(EngineTest, ExhaustedPoolsBlockUntilTheAgentRestarts) {
  pools->maxPools = 1;
  auto engine = start(true, 4);
  for (int owner = 0; owner < 3; ++owner) engine->want(owner);
  w->deliver();
  EXPECT_EQ(engine->queue.size(), 1u);
  pools->maxPools = 2;
  // Two owners fill the first pool, owner 2 waits on request 1, and owner 3 joins the queue
  // without a third request.
  engine->want(3);  // the unanswered request blocks further ones
  w->deliver();
  EXPECT_EQ(engine->agentConfig()->poolRequestSize(), 2u);
  agent = nullptr;
  // A new agent handles request 1 again, and the raised limit now lets it grant two more objects,
  // enough for both waiters.
  agent = w->startAgent(pools);
  w->deliver();
  EXPECT_TRUE(engine->queue.empty());
  EXPECT_EQ(engine->held.size(), 4u);
}

TEST_P(EngineTest, DelayedFreesComeBackThroughTheDrain) {
  auto engine = start(true, 4, true);
  engine->want(0);
  engine->want(1);
  w->deliver();
  TestSupport::TraceCapture capture({"OrvaFlexCounterSm"});
  engine->release(0);
  engine->release(1);
  // Both objects, 100 and 104, sit in the hook's delayed list, so the engine waits for them
  // instead of requesting a pool.
  engine->want(2);
  EXPECT_TRUE(capture.contains(" there are 2 waiting for recycle"));
  EXPECT_EQ(engine->agentConfig()->poolRequestSize(), 1u);
  hook->ready(1);
  EXPECT_EQ(engine->held.at(2)->counterIndex(), 100u);
  EXPECT_TRUE(capture.contains(" counters freed 1"));
  hook->ready(1);
  engine->want(3);
  EXPECT_EQ(engine->held.at(3)->counterIndex(), 104u);
}

TEST_P(EngineTest, PerFapTablesCarryTheBaselinesOfEachFap) {
  auto engine = start(false, 2);
  engine->want(0);
  w->deliver();
  ASSERT_EQ(engine->held.size(), 1u);
  EXPECT_EQ(engine->poolInfo(0)->fapId(), allFaps);
  count(*agentTable(*w, 4, 0), 100, 4, 40);
  count(*agentTable(*w, 4, 1), 100, 7, 70);
  EXPECT_EQ(engine->getCounter(0, 100), counts(4, 40));
  EXPECT_EQ(engine->getCounter(1, 100), counts(7, 70));
  // allFaps clears the baselines of each FAP's table at once.
  engine->clearCounter(allFaps, 100);
  EXPECT_EQ(engine->getCounter(0, 100), counts(0, 0));
  EXPECT_EQ(engine->getCounter(1, 100), counts(0, 0));

  count(*agentTable(*w, 4, 1), 100, 1, 1);
  w->faps->fapInfoDel(1);
  w->deliver();
  EXPECT_FALSE(engine->snapshotTable(Flex::CounterTableKey(4, 1)));
  w->faps->fapIs(1);  // returns with fresh rows and fresh baselines for the objects in use
  w->deliver();
  // Had the old baseline of 7 packets survived, the new zero row would read as a wrapped number.
  EXPECT_EQ(engine->getCounter(1, 100), counts(0, 0));
  w->faps->fapIs(2);
  w->deliver();
  count(*agentTable(*w, 4, 2), 100, 2, 2);
  EXPECT_EQ(engine->getCounter(2, 100), counts(2, 2));
}

TEST_P(EngineTest, TeardownGivesEverythingBack) {
  auto engine = start(true, 2, true);
  engine->want(0);
  engine->want(1);
  w->deliver();
  engine->release(1);
  engine = nullptr;
  // With replicas, the agent learns that the Config is gone, and frees the pool, during this
  // delivery.
  w->deliver();
  EXPECT_FALSE(w->engineConfigDir->config(4));
  EXPECT_FALSE(w->agentStatusDir->status(4));
  EXPECT_TRUE(pools->granted.empty());
  EXPECT_EQ(hook->calls.back(), "cleanupDelayedFreeCounters");
  EXPECT_EQ(hook->calls[hook->calls.size() - 2], "cleanupAllPools");
}

TEST_P(EngineTest, SkippedCleanupHandsTheFeatureToTheNextEngine) {
  auto engine = start(true, 2);
  engine->want(0);
  w->deliver();
  count(*agentTable(*w, 4, allFaps), 100, 9, 90);
  auto adopted = engine->held.at(0);
  engine->skipCleanupOnTerminationIs(true);
  engine = nullptr;
  w->deliver();
  EXPECT_EQ(hook->calls.back(), "cleanupAllPools");
  ASSERT_TRUE(w->engineConfigDir->config(4));

  auto next = start(true, 2);
  // The new engine takes over the request already in the Config instead of adding a second one.
  EXPECT_EQ(next->poolRequestSeqNum(), 1u);
  // Claims 100 as in use, so the next owner gets 102. Index 500 lies in no granted pool and is
  // refused.
  EXPECT_TRUE(next->restartSyncCounter(adopted));
  EXPECT_EQ(next->getCounter(allFaps, 100), counts(9, 90));
  next->want(1);
  EXPECT_EQ(next->held.at(1)->counterIndex(), 102u);
  EXPECT_FALSE(next->restartSyncCounter(Flex::counterInfoFactory(500, allFaps)));
}

// The parameter picks the wiring. With true, messages wait for deliver(), so tests call it before
// checking what the other side did.
INSTANTIATE_TEST_SUITE_P(Wirings, EngineTest, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "Later" : "SameProcess"; });
