// The tunnel feature: a control machine that starts nothing, and an engine that is the plain one.
#include <gtest/gtest.h>

#include <functional>

#include "FlexFixture.h"
#include "flex/OrvaFlexCounterTunnel.h"
#include "support/TraceCapture.h"

using namespace FlexTest;

TEST(TunnelControl, KeepsItsInputsAndCreatesNothing) {
  TestSupport::TempRoot root;
  Wiring w(false);
  auto counters = Flex::counterTableDirFactory("counters");
  auto snapshots = Flex::counterTableDirFactory("snapshots");
  // The capture starts before the control is made, so a trace line from its construction would
  // also count towards the total checked below.
  TestSupport::TraceCapture capture({"OrvaFlexCounterTunnel"});
  auto control =
      Flex::TunnelFlexCounterControlSmIs(Kiv::make<Flex::Config>(12, true, 1), w.engineConfigDir,
                                         w.engineStatusDir, counters, snapshots, w.engineTables);
  control->handleInitialized();
  // The repeated call leaves its own trace line but does not run the one-time step again: two
  // handleInitialized() lines plus one tunnelFcControlSmInitialized() line make the three
  // expected.
  control->handleInitialized();
  EXPECT_EQ(w.engineConfigDir->configSize(), 0u);
  EXPECT_EQ(w.agentStatusDir->statusSize(), 0u);
  EXPECT_EQ(counters->counterTableSize(), 0u);
  EXPECT_EQ(snapshots->counterTableSize(), 0u);
  EXPECT_EQ(control->counterTableDir(), counters);
  ASSERT_EQ(capture.lines().size(), 3u);
  for (auto const& line : capture.lines()) EXPECT_EQ(line.level, 1) << line.text;
  EXPECT_EQ(capture.count("TunnelFlexCounterControlSm::handleInitialized()"), 2u);
  EXPECT_TRUE(capture.contains("tunnelFcControlSmInitialized()"));
  // Giving up the control must not write to the engine configuration either, so its size is
  // checked once more.
  control = nullptr;
  EXPECT_EQ(w.engineConfigDir->configSize(), 0u);
}

TEST(TunnelEngine, RequestsPoolsAndMountsTablesAsThePlainEngineDoes) {
  using Make = std::function<Kiv::Ptr<Flex::FlexCounterSm>(Wiring&, FlexCounters::FeatureId)>;
  struct Case {
    char const* name;
    Make make;
  };
  for (Case const &c : {
           Case{"plain",
                [](Wiring&w, FlexCounters::FeatureId f) {
                  return Flex::FlexCounterSmIs(Kiv::make<Flex::Config>(f, true, 2),
                                               w.engineConfigDir, w.engineStatusDir,
                                               Kiv::make<ChipHook>(false), w.engineTables);
                }},
           Case{"tunnel",
                [](Wiring&w, FlexCounters::FeatureId f) -> Kiv::Ptr<Flex::FlexCounterSm> {
                  // The lambda names its return type, so the tunnel pointer is converted to the
                  // plain engine's pointer type here and both cases share one Make signature.
                  return Flex::TunnelFlexCounterSmIs(Kiv::make<Flex::Config>(f, true, 2),
                                                     w.engineConfigDir, w.engineStatusDir,
                                                     Kiv::make<ChipHook>(false), w.engineTables);
                }},
       }) {
    // With false, requests and grants complete inside the calls; with true, they wait until
    // deliver() is called.
    for (bool later : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (later ? " later" : " same process"));
      TestSupport::TempRoot root;
      Wiring w(later);
      // A pool holds 4 indexes and a counter takes 2, so the first pool serves the counters at 100
      // and 102, and the third counter needs a second pool, starting at 104.
      auto pools = Kiv::make<PoolAllocator>(w.agentStatusDir, 4);
      auto agent = w.startAgent(pools);
      auto engine = c.make(w, 12);
      w.deliver();
      EXPECT_EQ(engine->agentConfig()->poolRequestSize(), 1u);
      EXPECT_TRUE(engine->counterTable(Flex::CounterTableKey(12, allFaps)));
      EXPECT_TRUE(engine->snapshotTable(Flex::CounterTableKey(12, allFaps)));
      auto first = engine->allocateCounter(allFaps);
      auto second = engine->allocateCounter(allFaps);
      ASSERT_TRUE(first && second);
      EXPECT_EQ(first->counterIndex(), 100u);
      EXPECT_EQ(second->counterIndex(), 102u);
      // The next pool is asked for; an agent in this process grants it at once.
      auto third = engine->allocateCounter(allFaps);
      EXPECT_EQ(bool(third), !later);
      w.deliver();
      // Only the later case gets here with a null counter. The retry uses the pool just delivered,
      // so the request count stays at 2.
      if (!third) third = engine->allocateCounter(allFaps);
      EXPECT_EQ(engine->agentConfig()->poolRequestSize(), 2u);
      ASSERT_TRUE(third);
      EXPECT_EQ(third->counterIndex(), 104u);
      engine = nullptr;
      // The agent must hear that the engine is gone before the granted pools can be checked as
      // empty.
      w.deliver();
      EXPECT_FALSE(w.engineConfigDir->config(12));
      EXPECT_TRUE(pools->granted.empty());
    }
  }
}
