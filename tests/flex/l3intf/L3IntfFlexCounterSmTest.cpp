// The engine of one L3 direction with the real pool agent, in both wirings.
#include <gtest/gtest.h>

#include <algorithm>

#include "L3Fixture.h"
#include "support/TraceCapture.h"

using namespace L3Test;
using Flex::disabled;
using Flex::enabled;

namespace {

// Drives the counter engine of one direction by changing addresses, feature states and the supply
// of pools through a bench, then reads the outcome from the shared status, the chip hook's call
// log and the trace. Every test takes the wiring as its bool parameter and hands it to its own
// bench, so no state passes between tests. A trace capture has to exist before the step whose
// message it checks, which is why some start late in a test.
class L3EngineTest : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(L3EngineTest, BothFamiliesShareOneCounter) {
  struct Row {
    bool v6First;
    char const* skipText;
  };
  for (Row const row : {Row{false, "ip6FcInitialize skip as v4 intf exists for Ethernet1"},
                        Row{true, "ipFcInitialize skip as v6 intf exists for Ethernet1"}}) {
    SCOPED_TRACE(row.v6First);
    L3Bench b(GetParam());
    b.start(true, false);
    TestSupport::TraceCapture trace({"OrvaFlexCounterL3Intf"});
    if (row.v6First) {
      b.ip6Is(eth1);
      b.ipIs(eth1);
    } else {
      b.ipIs(eth1);
      b.ip6Is(eth1);
    }
    EXPECT_TRUE(trace.contains(row.skipText));
    EXPECT_EQ(b.ingStatus->l3IntfCounterInfoSize(), 1u);
    long long const index = b.index(eth1);
    // IPv4 goes first in both rows, whichever family came first. The counter must outlive it
    // because IPv6 still holds the interface; only the second removal may free the index.
    b.ipIs(eth1, false);
    EXPECT_TRUE(trace.contains("handleIpFcDel skip as v6 intf exists for Ethernet1"));
    EXPECT_EQ(b.index(eth1), index);
    b.ip6Is(eth1, false);
    EXPECT_EQ(b.index(eth1), -1);
    EXPECT_EQ(b.ingHook->calls.back(), "deleteCounterInfo " + std::to_string(index));
  }
}

TEST_P(L3EngineTest, AKindCountsOnlyWhileEnabled) {
  L3Bench b(GetParam());
  // Feature id 4 is the sub-interface kind on ingress, so sub1 follows this switch while eth1, a
  // routed port, keeps its counter throughout.
  b.configIs(4, disabled);
  b.start(true, false);
  b.ipIs(eth1);
  b.ipIs(sub1);
  EXPECT_GE(b.index(eth1), 0);
  EXPECT_EQ(b.index(sub1), -1);
  // No address event follows here: enabling the kind must itself find sub1, whose address arrived
  // while the kind was off.
  b.configIs(4, enabled);
  EXPECT_GE(b.index(sub1), 0);
  b.configIs(4, disabled);
  EXPECT_EQ(b.index(sub1), -1);
  EXPECT_GE(b.index(eth1), 0);
}

TEST_P(L3EngineTest, AnIpStatusBoundWhileNotificationIsOffIsNotHeardUntilItIsBackOn) {
  L3Bench b(GetParam());
  b.start(true, false);
  Flex::L3IntfFlexCounterSm* const engine = b.engine(true);
  engine->hasNotificationActiveIs(false);
  // Passing through null makes the next call a real change of pointer, so the binding takes place
  // while notification is off.
  engine->ipStatusIs(nullptr);
  engine->ipStatusIs(b.ip);
  engine->ip6StatusIs(nullptr);
  engine->ip6StatusIs(b.ip6);
  b.ipIs(eth1);
  b.ip6Is(eth2);
  EXPECT_EQ(b.index(eth1), -1);
  EXPECT_EQ(b.index(eth2), -1);
  engine->hasNotificationActiveIs(true);
  // Uses a fresh interface, so this shows only that new addresses are heard again, not that eth1
  // and eth2 are caught up.
  b.ipIs(eth3);
  EXPECT_GE(b.index(eth3), 0);
}

// Pools of two; the agent has one to give until it restarts with room for one more.
TEST_P(L3EngineTest, TheQueueIsServedInItsOrderUntilNoIndexIsLeft) {
  L3Bench b(GetParam(), 2, 1);
  b.start(true, false);
  for (IntfId intf : {eth1, eth2, eth3, sub1, vlan1}) b.ipIs(intf);
  auto* engine = b.engine(true);
  // Five requests meet one pool of two indexes: 5 - 2 = 3 wait.
  EXPECT_EQ(engine->pendingRequestSize(), 3u);
  std::vector<IntfId> queue;
  for (IntfId intf : {eth3, sub1, vlan1})
    if (engine->pendingRequest(intf)) queue.push_back(intf);
  // The walk order is the queue's own; find the one it will reach last.
  Kiv::HashMap<IntfId, bool> order;
  // Inserting the waiting interfaces into a map of their own reproduces the walk order, as long as
  // the engine's queue is the same kind of map.
  for (IntfId intf : queue) order.insert(intf, true);
  IntfId const last = [&] {
    IntfId l;
    for (auto it = order.begin(); !it.atEnd(); ++it) l = it.key();
    return l;
  }();

  TestSupport::TraceCapture trace({"OrvaFlexCounterL3Intf"});
  b.pools->maxPools = 2;
  // Drops the old agent first; assigning directly would build the new one while the old one still
  // ran.
  b.agent = nullptr;
  b.agent = b.w->startAgent(b.pools);
  b.w->deliver();
  // The second pool brings two more indexes, so 3 - 2 = 1 request stays, and it must be the one
  // walked last.
  EXPECT_EQ(engine->pendingRequestSize(), 1u);
  EXPECT_TRUE(engine->pendingRequest(last));
  EXPECT_TRUE(trace.contains("processPendingRequests New resource exhausted, counter request for " +
                             last.name() + " and more still in pending queue"));

  // Releasing a pending interface frees nothing and leaves the queue.
  size_t const calls = b.ingHook->calls.size();
  b.ipIs(last, false);
  EXPECT_EQ(engine->pendingRequestSize(), 0u);
  EXPECT_EQ(b.ingHook->calls.size(), calls);
}

// An interface queued for a counter and then released while its kind is disabled must leave the
// queue: a later pool would otherwise give it a counter that nothing frees.
TEST_P(L3EngineTest, AnInterfaceReleasedWhileItsKindIsOffLeavesTheQueue) {
  L3Bench b(GetParam(), 1, 1);
  b.start(true, false);
  b.ipIs(eth1);
  // The single pool has one index and eth1 holds it, so sub1 can only wait.
  b.ipIs(sub1);
  auto* engine = b.engine(true);
  ASSERT_TRUE(engine->pendingRequest(sub1));
  b.configIs(4, disabled);
  EXPECT_FALSE(engine->pendingRequest(sub1));

  b.pools->maxPools = 2;
  b.agent = nullptr;
  b.agent = b.w->startAgent(b.pools);
  b.w->deliver();
  // The second pool now has room, but sub1 must stay uncounted until its kind is enabled again.
  EXPECT_EQ(b.index(sub1), -1);
  b.configIs(4, enabled);
  EXPECT_GE(b.index(sub1), 0);
}

TEST_P(L3EngineTest, ARestartReadoptsSyncsAndDrops) {
  L3Bench b(GetParam());
  b.start(true, false);
  for (IntfId intf : {eth1, eth2, eth3}) b.ipIs(intf);
  long long const kept = b.index(eth1);
  b.traffic(eth1, true, 5, 500);
  // Stopping with true hands the counters over: the status keeps its three entries for the next
  // run to adopt.
  b.stop(true);
  ASSERT_EQ(b.ingStatus->l3IntfCounterInfoSize(), 3u);

  // Between the runs: eth2's counter names an index that no pool holds, eth3 lost its address.
  b.ingStatus->l3IntfCounterInfoIs(eth2, Flex::counterInfoFactory(9999, allFaps));
  b.ip->ipIntfStatusDel(eth3);
  TestSupport::TraceCapture trace({"OrvaFlexCounterL3Intf"});
  b.start(true, false);
  // Only eth1 counts as recovered: of the three entries, eth2's index is unknown and eth3's is
  // stale.
  EXPECT_TRUE(trace.contains("l3FcSmResync restart recovery for 1"));
  EXPECT_TRUE(trace.contains("l3FcSmResync counter info for Ethernet1 synced."));
  EXPECT_TRUE(
      trace.contains("l3FcSmResync counter request for Ethernet2 pending as resource that "
                     "was available before restart is no more "));
  EXPECT_TRUE(trace.contains("l3FcSmResync found counterInfo for stale intf Ethernet3"));
  EXPECT_EQ(b.index(eth1), kept);
  // The five packets from before the stop still read back, so adoption kept the count as well as
  // the index.
  EXPECT_EQ(b.engine(true)->getCounter(allFaps, kept).packets(), 5u);
  EXPECT_GE(b.index(eth2), 0);
  EXPECT_NE(b.index(eth2), 9999);
  EXPECT_NE(b.index(eth2), kept);
  EXPECT_EQ(b.index(eth3), -1);
  auto const& calls = b.ingHook->calls;
  // Searches the whole log because the order of this deletion among the other hook calls is not
  // fixed here.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "deleteCounterInfo 9999"), calls.end());
}

TEST_P(L3EngineTest, TeardownGivesEveryCounterAndPoolBack) {
  L3Bench b(GetParam());
  b.start();
  for (IntfId intf : {eth1, sub1, vlan1}) b.ipIs(intf);
  b.ip6Is(eth1);
  // Three, not four: eth1 has both address families but one entry per direction.
  ASSERT_EQ(b.egStatus->l3IntfCounterInfoSize(), 3u);
  // Stopping with false hands nothing over, so both statuses empty and the pools return.
  b.stop(false);
  EXPECT_EQ(b.ingStatus->l3IntfCounterInfoSize(), 0u);
  EXPECT_EQ(b.egStatus->l3IntfCounterInfoSize(), 0u);
  EXPECT_TRUE(b.pools->granted.empty());
}

// The lambda turns the parameter into the test name's suffix, so a failure shows which wiring it
// came from.
INSTANTIATE_TEST_SUITE_P(Wirings, L3EngineTest, ::testing::Values(false, true),
                         [](auto const& info) { return info.param ? "Later" : "SameProcess"; });
