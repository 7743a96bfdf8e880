// The pool agent on its own: a test plays the engine by writing Configs and requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "FlexFixture.h"
#include "support/TraceCapture.h"

using namespace FlexTest;
using FlexCounters::CounterIndex;

namespace {

// Engine side and agent side share the same entities here, so the agent reacts inside each write a
// test makes and no deliver() is needed between a change and its check. Members are destroyed in
// reverse order, so the bench lets go of its agent before the pools and the wiring the agent works
// on.
struct AgentBench {
  TestSupport::TempRoot root;
  Wiring w{false};
  Kiv::Ptr<PoolAllocator> pools;
  Kiv::Ptr<Agent::AgentSm> agent;

  // The FAPs are entered before the agent starts, so it finds them at start-up. Pools hold 4
  // indexes from 100: the first grant covers 100 to 103, the second 104 to 107.
  explicit AgentBench(std::vector<U32> faps = {0, 1}) {
    for (U32 fap : faps) w.faps->fapIs(fap);
    pools = Kiv::make<PoolAllocator>(w.agentStatusDir, 4);
    agent = w.startAgent(pools);
  }
  void restartAgent() {
    // Dropping the old agent first keeps two agents from reacting to the same directories while
    // the new one starts. The pools object stays, so a repeated request finds its earlier range in
    // `granted` instead of taking a new one.
    agent = nullptr;
    agent = w.startAgent(pools);
  }
  Kiv::Ptr<Agent::Config> feature(FlexCounters::FeatureId f, bool aggregate, U32 requests) {
    auto config = w.engineConfigDir->configIs(f, aggregate);
    for (U32 id = 0; id < requests; ++id) config->poolRequestIs(Agent::PoolRequest(id, allFaps));
    return config;
  }
  Kiv::Ptr<Agent::Status> status(FlexCounters::FeatureId f) { return w.agentStatusDir->status(f); }
  // Gives nullopt both when the feature has no table for this FAP and when the table lacks the
  // row, so a test that must tell the two apart asks agentTable() itself.
  std::optional<FlexCounters::QuarnFlexCounter> row(FlexCounters::FeatureId f, U32 fap, U32 index) {
    auto table = agentTable(w, f, fap);
    return table ? table->find(CounterIndex(index)) : std::nullopt;
  }
};

}  // namespace

TEST(PoolAgent, GrantsRowsPerFapAndGivesThemBack) {
  AgentBench bench;
  bench.feature(7, false, 2);
  auto status = bench.status(7);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->quarnTableCreated(0));
  EXPECT_TRUE(status->quarnTableCreated(1));
  EXPECT_FALSE(status->quarnTableCreatedHas(allFaps));
  ASSERT_TRUE(status->poolResponse(1));
  // Request 0 took 100 to 103, so request 1 starts at 100 + 4 = 104. Both FAPs then hold rows 100
  // to 107, and 108 is the first index past the grants.
  EXPECT_EQ(status->poolResponse(1)->startIndex(), 104u);
  for (U32 fap : {0u, 1u})
    for (U32 index = 100; index < 108; ++index)
      EXPECT_EQ(bench.row(7, fap, index),
                FlexCounters::QuarnFlexCounter(CounterIndex(index), 0, 0));
  EXPECT_FALSE(bench.row(7, 0, 108));

  bench.w.engineConfigDir->configDel(7);
  EXPECT_FALSE(bench.status(7));
  EXPECT_TRUE(bench.pools->granted.empty());
  EXPECT_EQ(bench.w.counterTableDir->counterTableSize(), 0u);
  // The tables were unmounted with their rows deleted: a reader of the files sees none.
  auto reader = Kiv::make<Statehub::EntityManager>();
  for (U32 fap : {0u, 1u}) {
    auto table = reader->mount(Flex::counterTablePath(7, fap), Flex::counterTableTypeName,
                               Quarn::Access::read);
    EXPECT_EQ(Kiv::ptr_cast<FlexCounters::CounterTable>(table)->size(), 0u);
  }
}

TEST(PoolAgent, AReactorMadeWhileNotificationIsOffHearsNothingUntilItIsBackOn) {
  AgentBench bench;
  bench.feature(7, false, 1);
  // Switching notification off before the directories are removed and set again means the agent's
  // reactors are rebuilt while it is off, which is the state under test.
  bench.agent->hasNotificationActiveIs(false);
  bench.agent->agentConfigDirDel();
  bench.agent->agentConfigDirIs(bench.w.agentConfigDir);
  bench.agent->copInfoDirDel();
  bench.agent->copInfoDirIs(bench.w.faps);
  auto const config = bench.feature(8, true, 1);
  bench.w.engineConfigDir->config(7)->poolRequestIs(Agent::PoolRequest(1, allFaps));
  bench.w.faps->fapIs(2);
  EXPECT_FALSE(bench.status(8)) << "a new Config heard while off";
  EXPECT_FALSE(bench.status(7)->poolResponse(1)) << "a request heard while off";
  EXPECT_FALSE(bench.status(7)->quarnTableCreatedHas(2)) << "a new FAP heard while off";
  // The checks that follow use changes made after this switch: request 2 and FAP 3. They say
  // nothing about whether request 1 or FAP 2, written while off, are caught up on.
  bench.agent->hasNotificationActiveIs(true);
  config->poolRequestIs(Agent::PoolRequest(1, allFaps));
  bench.w.engineConfigDir->config(7)->poolRequestIs(Agent::PoolRequest(2, allFaps));
  bench.w.faps->fapIs(3);
  EXPECT_TRUE(bench.status(7)->poolResponse(2));
  EXPECT_TRUE(bench.status(7)->quarnTableCreated(3));
}

TEST(PoolAgent, AggregatedFeatureHasOneTableWhateverTheFaps) {
  AgentBench bench;
  bench.feature(3, true, 1);
  EXPECT_TRUE(bench.row(3, allFaps, 100));
  EXPECT_FALSE(agentTable(bench.w, 3, 0));
  // One FAP comes and another goes; neither may add a per-FAP table or flag, nor disturb the one
  // kept under allFaps.
  bench.w.faps->fapIs(2);
  bench.w.faps->fapInfoDel(0);
  EXPECT_FALSE(agentTable(bench.w, 3, 2));
  EXPECT_TRUE(bench.status(3)->quarnTableCreated(allFaps));
  EXPECT_FALSE(bench.status(3)->quarnTableCreatedHas(0));
}

TEST(PoolAgent, AnswersOfTheHelper) {
  struct Case {
    Agent::ResourceAllocState answer;
    bool rows, response;
    char const* trace;
  };
  // Available gives rows and a response at once. Deferred gives rows but holds the response back
  // until the helper publishes it. The last two give neither, and Restart must not be reported as
  // a shortage.
  for (Case c : {Case{Agent::Available, true, true, "Pool startIndex:100 size:4"},
                 Case{Agent::Deferred, true, false, "Pool startIndex:100 size:4"},
                 Case{Agent::NotAvailable, false, false, "Ran out of counter resources"},
                 Case{Agent::Restart, false, false, nullptr}}) {
    SCOPED_TRACE(stringValue(c.answer));
    AgentBench bench;
    TestSupport::TraceCapture capture({"OrvaFlexCounterAgent"});
    // The answer has to be set before the feature is written, because the agent calls allocatePool
    // inside that write.
    bench.pools->answer = c.answer;
    bench.feature(5, true, 1);
    EXPECT_EQ(bench.row(5, allFaps, 100).has_value(), c.rows);
    EXPECT_EQ(bool(bench.status(5)->poolResponse(0)), c.response);
    if (c.trace) {
      EXPECT_TRUE(capture.contains(c.trace));
    } else {
      EXPECT_FALSE(capture.contains("Ran out of counter resources"));
    }
    bench.pools->publishDeferred();
    // Publishing adds a response for the deferred grant, leaves the available one as it was and
    // has nothing to send for the two refusals. So a response now exists exactly where rows do.
    EXPECT_EQ(bool(bench.status(5)->poolResponse(0)), c.rows);
  }
}

TEST(PoolAgent, RegrantKeepsCountsAndNewRowsStartFromZero) {
  AgentBench bench;
  bench.feature(7, false, 1);
  count(*agentTable(bench.w, 7, 0), 101, 5, 50);
  count(*agentTable(bench.w, 7, 1), 102, 6, 60);
  // Leaves a gap in the granted range, so the restart has to fill in row 103 without touching its
  // neighbour 101, which holds 5 packets.
  agentTable(bench.w, 7, 0)->counterDel(CounterIndex(103));

  bench.restartAgent();  // every request is handled again
  EXPECT_EQ(bench.row(7, 0, 101)->packets(), 5u);
  EXPECT_EQ(bench.row(7, 0, 103), FlexCounters::QuarnFlexCounter(CounterIndex(103), 0, 0));
  bench.w.faps->fapInfoNotify(1);  // a repeated notice of a mounted FAP
  EXPECT_EQ(bench.row(7, 1, 102)->bytes(), 60u);

  // Unlike the repeated notice above, a real departure drops the table, so the 60 bytes of row 102
  // must not come back with the FAP.
  bench.w.faps->fapInfoDel(1);
  EXPECT_FALSE(bench.status(7)->quarnTableCreated(1));
  EXPECT_FALSE(agentTable(bench.w, 7, 1));
  bench.w.faps->fapIs(1);  // returns: its rows start from zero
  EXPECT_TRUE(bench.status(7)->quarnTableCreated(1));
  EXPECT_EQ(bench.row(7, 1, 102)->bytes(), 0u);
  bench.w.faps->fapIs(2);
  EXPECT_EQ(bench.row(7, 2, 100), FlexCounters::QuarnFlexCounter(CounterIndex(100), 0, 0));
}

TEST(PoolAgent, StartUpReleasesWhatIsNoLongerWanted) {
  AgentBench bench;
  auto keep = bench.feature(1, true, 2);
  bench.feature(2, false, 1);
  // The statuses and grants outlive the agent. Three ranges are out at this point: two for feature
  // 1 and one for feature 2.
  bench.agent = nullptr;  // the agent is down while the engines change their minds
  keep->poolRequestDel(1);
  bench.w.engineConfigDir->configDel(2);
  EXPECT_TRUE(bench.status(2));

  bench.restartAgent();
  EXPECT_FALSE(bench.status(2));
  EXPECT_TRUE(bench.status(1)->poolResponse(0));
  EXPECT_FALSE(bench.status(1)->poolResponse(1));
  EXPECT_TRUE(bench.row(1, allFaps, 100));
  EXPECT_FALSE(bench.row(1, allFaps, 104));
  // Of the three grants, request 0 of feature 1 is the one still asked for; the restarted agent
  // has to free the other two.
  EXPECT_EQ(bench.pools->granted.size(), 1u);
}

TEST(PoolAgent, AFailedMountLeavesTheFlagAlone) {
  AgentBench bench;
  TestSupport::TraceCapture capture({"OrvaFlexCounterAgent"});
  // Something that is no table lies where the feature's table belongs.
  std::string const path = bench.root.pathOf(Flex::counterTablePath(9, allFaps));
  // The obstacle must be in place before the feature is written, since the agent tries to mount
  // the table during that write.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "not a table";
  bench.feature(9, true, 1);
  EXPECT_FALSE(bench.status(9)->quarnTableCreated(allFaps));
  // The flag has no entry at all, which is more than the previous check shows: an entry holding
  // false would pass that one too.
  EXPECT_FALSE(bench.status(9)->quarnTableCreatedHas(allFaps));
  EXPECT_TRUE(capture.contains("mount failed"));
  EXPECT_TRUE(bench.status(9)->poolResponse(0));  // the grant itself stands
}

TEST(PoolAgent, RemembersDeferredGrantsUntilTheHelperPublishesThem) {
  struct Case {
    char const* name;
    std::function<void(AgentBench&)> move;
    // Whether FAP 2 should have rows at the end, which is so just where the move adds it.
    bool rowsIn2;
  };
  for (Case const& c : {
           Case{"the FAP table stays", [](AgentBench&) {}, false},
           Case{"a FAP appears", [](AgentBench& b) { b.w.faps->fapIs(2); }, true},
           Case{"a FAP leaves and returns",
                [](AgentBench& b) {
                  // The rows of FAP 1 go with its table. On its return they must be made again for
                  // a grant that no status shows yet, so the agent has to remember the range
                  // itself.
                  b.w.faps->fapInfoDel(1);
                  b.w.faps->fapIs(1);
                },
                false},
       }) {
    SCOPED_TRACE(c.name);
    AgentBench bench;
    bench.pools->answer = Agent::Deferred;
    bench.feature(5, false, 1);
    c.move(bench);
    // Index 103 is the last of the deferred range 100 to 103, so finding it shows that the range
    // was filled to its end.
    for (U32 fap : {0u, 1u}) EXPECT_TRUE(bench.row(5, fap, 103)) << "fap " << fap;
    EXPECT_EQ(bench.row(5, 2, 100).has_value(), c.rowsIn2);
    EXPECT_FALSE(bench.status(5)->poolResponse(0));

    // Its Config goes before the grant is published: the range goes back all the same.
    bench.w.engineConfigDir->configDel(5);
    EXPECT_TRUE(bench.pools->granted.empty());
    // Freeing cannot rest on a published response, because there is none; the helper must still be
    // told to take request 0 back.
    EXPECT_EQ(bench.pools->calls.back(), "freePool 0");
    auto reader = Kiv::make<Statehub::EntityManager>();
    for (U32 fap : {0u, 1u}) {
      auto table = reader->mount(Flex::counterTablePath(5, fap), Flex::counterTableTypeName,
                                 Quarn::Access::read);
      EXPECT_EQ(Kiv::ptr_cast<FlexCounters::CounterTable>(table)->size(), 0u) << "fap " << fap;
    }
  }
}
