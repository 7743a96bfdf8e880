// The wrapper: start-up, the rows of the interface counter tables, their publication every poll
// interval and clear requests, as a reader of the shared tables sees them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "L3Fixture.h"
#include "platform/QuarnTestRows.h"
#include "support/TraceCapture.h"

using namespace L3Test;
using Flex::disabled;
using Flex::enabled;
using Quarn::Interface::IntfCounter;

namespace {

IntfCounter row(L3Bench const& b, IntfId intf) {
  if (Lanx::SubIntfId::isSubIntfId(intf)) return b.wrapper->subIntfCountersDir()->counter(intf);
  if (Lanx::VlanIntfId::isVlanIntfId(intf)) return b.wrapper->sviCountersDir()->counter(intf);
  return b.wrapper->routedPortCountersDir()->counter(intf);
}

IntfCounter snapshot(L3Bench const& b, IntfId intf) {
  if (Lanx::SubIntfId::isSubIntfId(intf))
    return b.wrapper->subIntfCountersSnapshotDir()->counterSnapshot(intf);
  if (Lanx::VlanIntfId::isVlanIntfId(intf))
    return b.wrapper->sviCountersSnapshotDir()->counterSnapshot(intf);
  return b.wrapper->routedPortCountersSnapshotDir()->counterSnapshot(intf);
}

void clearRequest(L3Bench& b, std::string const& name) {
  b.cli->clearCountersRequestIs(name, Kiv::now());
}

}  // namespace

TEST(L3Wrapper, StartUpSetsTheFlagsAndMountsTheTables) {
  L3Bench b(false);
  b.intfCap->l3IntfCounterTableSizeIs(300);
  b.start();
  EXPECT_TRUE(b.intfCap->subintfUMCountersSupported());
  EXPECT_TRUE(b.intfCap->subintfL3CountersSupported());
  EXPECT_TRUE(b.bridgingCap->vlanIntfL3CountersSupported());
  EXPECT_TRUE(b.bridgingCap->vlanIntfCountersInQuarn());
  auto const& tables = b.w->engineTables;
  EXPECT_EQ(tables->entity("interface/counter/subintf/current"), b.wrapper->subIntfCountersDir());
  EXPECT_EQ(tables->entity("interface/counter/subintf/snapshot"),
            b.wrapper->subIntfCountersSnapshotDir());
  EXPECT_EQ(tables->entity("interface/counter/svi/current"), b.wrapper->sviCountersDir());
  EXPECT_EQ(tables->entity("interface/counter/svi/snapshot"), b.wrapper->sviCountersSnapshotDir());
  EXPECT_TRUE(b.wrapper->subIntfCountersDir() && b.wrapper->sviCountersSnapshotDir());

  // The setters are the host's to override: the wrapper sets its tables through them, and a call
  // through the wrapper's own type reaches the host's version.
  EXPECT_EQ(b.wrapper->sviTablesSet, 2);
  Flex::L3IntfFlexCounterWrapperSm& asWrapper = *b.wrapper;
  asWrapper.sviCountersDirIs(b.wrapper->sviCountersDir());
  EXPECT_EQ(b.wrapper->sviTablesSet, 3);
}

TEST(L3Wrapper, AnInterfaceHasRowsWhileADirectionCountsIt) {
  L3Bench b(false);
  b.start();
  TestSupport::TraceCapture trace({"OrvaFlexCounterL3Intf"});
  b.ipIs(sub1);
  IntfCounter const created = row(b, sub1);
  EXPECT_EQ(created.intfId, sub1);
  EXPECT_EQ(created.updateTime, Kiv::now());
  EXPECT_EQ(created.counters.inOctets, 0u);
  EXPECT_EQ(snapshot(b, sub1).intfId, sub1);
  EXPECT_EQ(snapshot(b, sub1).updateTime, created.updateTime);
  EXPECT_TRUE(trace.contains("Republishing ,IntfId: Ethernet1.10 as the counter of one"));

  b.configIs(4, disabled);  // ingress lets go, egress still counts
  EXPECT_EQ(row(b, sub1).intfId, sub1);
  b.configIs(5, disabled);
  EXPECT_TRUE(!row(b, sub1));
  EXPECT_TRUE(!snapshot(b, sub1));

  // Each kind lands in its own tables.
  b.ipIs(vlan1);
  b.ipIs(eth1);
  EXPECT_FALSE(!b.wrapper->sviCountersDir()->counter(vlan1));
  EXPECT_FALSE(!b.wrapper->routedPortCountersDir()->counter(eth1));
  EXPECT_TRUE(!b.wrapper->routedPortCountersDir()->counter(vlan1));
}

// A run that ends without handing over gives its counters back and leaves the rows; the next
// run's counter of an interface is another one, and a reader must see its count only.
TEST(L3Wrapper, ANewCounterStartsFromZeroRowsAfterAPlainRestart) {
  L3Bench b(true);
  b.start();
  for (IntfId intf : {eth1, eth2, sub1}) b.ipIs(intf);
  for (IntfId intf : {eth1, eth2, sub1}) b.traffic(intf, true, 5, 500);
  Kiv::activityManager()->advance(2.0);
  clearRequest(b, "Ethernet1");
  b.traffic(eth1, true, 1, 100);
  Kiv::activityManager()->advance(2.0);
  ASSERT_EQ(row(b, eth1).counters.inOctets, 600u);
  ASSERT_EQ(snapshot(b, eth1).counters.inOctets, 500u);
  b.stop(false);

  // A row that someone else left for an interface before it was ever counted goes the same way.
  IntfCounter left{};
  left.intfId = eth3;
  left.counters.inOctets = 77;
  b.start();
  b.wrapper->routedPortCountersDir()->counterIs(left);
  b.ipIs(eth3);
  for (IntfId intf : {eth1, eth2, sub1, eth3}) {
    EXPECT_EQ(row(b, intf).counters.inOctets, 0u) << intf;
    EXPECT_EQ(snapshot(b, intf).counters.inOctets, 0u) << intf;
  }
  for (IntfId intf : {eth1, eth2, sub1, eth3}) b.traffic(intf, true, 1, 10);
  Kiv::activityManager()->advance(2.0);
  for (IntfId intf : {eth1, eth2, sub1, eth3}) {
    EXPECT_EQ(row(b, intf).counters.inOctets - snapshot(b, intf).counters.inOctets, 10u) << intf;
    EXPECT_EQ(row(b, intf).counters.outOctets, 0u) << intf;
  }
}

// The row of an interface counted both ways stays while one direction's counter goes and
// another comes; a reader sees that direction count from zero, and the other one's count since
// the last clear go on.
TEST(L3Wrapper, ADirectionsNewCounterRestartsOnlyItsShareOfTheRow) {
  L3Bench b(false);
  b.start();
  b.ipIs(sub1);
  b.traffic(sub1, true, 5, 500);
  b.traffic(sub1, false, 7, 700);
  Kiv::activityManager()->advance(2.0);
  clearRequest(b, "Ethernet1.10");
  b.traffic(sub1, true, 1, 100);
  b.traffic(sub1, false, 1, 100);
  Kiv::activityManager()->advance(2.0);

  auto since = [&b] {
    auto const now = row(b, sub1).counters;
    auto const base = snapshot(b, sub1).counters;
    EXPECT_GE(now.inOctets, base.inOctets);
    EXPECT_GE(now.outOctets, base.outOctets);
    return std::pair{now.inOctets - base.inOctets, now.outOctets - base.outOctets};
  };
  ASSERT_EQ(since(), std::pair(U64{100}, U64{100}));
  b.configIs(4, disabled);
  EXPECT_EQ(since(), std::pair(U64{0}, U64{100}));
  b.traffic(sub1, false, 1, 10);
  Kiv::activityManager()->advance(2.0);
  EXPECT_EQ(since(), std::pair(U64{0}, U64{110}));

  b.configIs(4, enabled);
  ASSERT_GE(b.index(sub1, true), 0);
  EXPECT_EQ(since(), std::pair(U64{0}, U64{110}));
  b.traffic(sub1, true, 1, 30);
  Kiv::activityManager()->advance(2.0);
  EXPECT_EQ(since(), std::pair(U64{30}, U64{110}));

  // Handed over, with the ingress counter let go while the agent starts again: the egress
  // direction that holds the row is read once it is there too.
  b.stop(true);
  b.configIs(4, disabled);
  b.start();
  ASSERT_EQ(b.index(sub1, true), -1);
  EXPECT_EQ(since(), std::pair(U64{0}, U64{110}));
  b.traffic(sub1, false, 1, 5);
  Kiv::activityManager()->advance(2.0);
  EXPECT_EQ(since(), std::pair(U64{0}, U64{115}));
}

TEST(L3Wrapper, APassPublishesBothDirectionsEveryPollInterval) {
  L3Bench b(false);
  b.ingList->featureStateIs(4, false);  // sub-interfaces count on egress only
  b.start();
  b.ipIs(eth1);
  b.ipIs(sub1);
  ASSERT_EQ(b.index(sub1, true), -1);
  b.traffic(eth1, true, 3, 300);
  b.traffic(eth1, false, 4, 400);
  b.traffic(sub1, false, 5, 500);
  Kiv::Seconds const due = b.wrapper->counterTransferClockTimeMin();
  EXPECT_EQ(due, 1002.0);

  TestSupport::TraceCapture trace({"OrvaFlexCounterL3Intf"});
  b.wrapper->updates = 0;
  Kiv::activityManager()->advance(2.0);
  EXPECT_EQ(b.wrapper->updates, 2);
  EXPECT_TRUE(trace.contains("counterTransferClockHandler counters updated 2"));
  IntfCounter const e = row(b, eth1);
  EXPECT_EQ(e.counters.inUcastPkts, 3u);
  EXPECT_EQ(e.counters.inOctets, 300u);
  EXPECT_EQ(e.counters.outOctets, 400u);
  EXPECT_EQ(e.counters.lastRefreshTime, due);
  EXPECT_EQ(e.updateTime, due);
  EXPECT_EQ(e.inBitsRate + e.inPktsRate + e.outBitsRate + e.outPktsRate, 0.0);
  EXPECT_EQ(row(b, sub1).counters.outOctets, 500u);
  EXPECT_EQ(snapshot(b, eth1).counters.inOctets, 0u);
  EXPECT_EQ(b.wrapper->counterTransferClockTimeMin(), due + 2.0);

  // A new period counts from the next arming; the deadline set stays.
  b.wrapper->pollIntervalIs(5.0);
  EXPECT_EQ(b.wrapper->counterTransferClockTimeMin(), due + 2.0);
  Kiv::activityManager()->advance(2.0);
  EXPECT_EQ(b.wrapper->counterTransferClockTimeMin(), due + 7.0);
}

TEST(L3Wrapper, AHostUpdateThatThrowsCostsOnlyItsInterfaceOnePass) {
  L3Bench b(false);
  b.start();
  b.ipIs(eth1);
  b.ipIs(eth2);
  b.traffic(eth1, true, 3, 300);
  b.traffic(eth2, true, 4, 400);
  Kiv::Seconds const due = b.wrapper->counterTransferClockTimeMin();
  TestSupport::TraceCapture trace({"OrvaFlexCounterL3Intf"});
  b.wrapper->updates = 0;
  b.wrapper->failingUpdate = 1;
  Kiv::activityManager()->advance(2.0);
  EXPECT_EQ(b.wrapper->updates, 2);
  EXPECT_TRUE(trace.contains("the chip did not answer"));
  // The other interface was published in the same pass, and the clock was armed again.
  EXPECT_EQ((row(b, eth1).counters.inOctets == 300u) + (row(b, eth2).counters.inOctets == 400u), 1);
  EXPECT_EQ(b.wrapper->counterTransferClockTimeMin(), due + 2.0);
  Kiv::activityManager()->advance(2.0);
  EXPECT_EQ(row(b, eth1).counters.inOctets, 300u);
  EXPECT_EQ(row(b, eth2).counters.inOctets, 400u);
}

TEST(L3Wrapper, TheClockRunsOnceMoreAfterCountingStops) {
  L3Bench b(false);
  b.start();
  b.ipIs(eth1);
  for (FlexCounters::FeatureId id : {1, 2, 4, 5, 6, 7}) b.configIs(id, disabled);
  TestSupport::TraceCapture trace({"OrvaFlexCounterL3Intf"});
  b.wrapper->updates = 0;
  Kiv::activityManager()->advance(2.0);
  EXPECT_TRUE(trace.contains("counterTransferClockHandler nothing to do "));
  EXPECT_EQ(b.wrapper->counterTransferClockTimeMin(), Kiv::endOfTime);
  EXPECT_EQ(b.wrapper->updates, 0);
}

TEST(L3Wrapper, ALostRowIsMadeAgainAndAnUnwritableOneIsReported) {
  L3Bench b(false);
  b.start();
  b.ipIs(eth1);
  b.ipIs(vlan1);
  b.traffic(vlan1, true, 1, 100);
  b.wrapper->routedPortCountersDir()->counterDel(eth1);
  b.wrapper->routedPortCountersSnapshotDir()->counterSnapshotDel(eth1);
  Kiv::activityManager()->advance(2.0);
  EXPECT_EQ(row(b, eth1).intfId, eth1);
  EXPECT_EQ(row(b, eth1).updateTime, 1002.0);
  EXPECT_EQ(snapshot(b, eth1).intfId, eth1);

  auto const routed = b.wrapper->routedPortCountersDir();
  b.wrapper->routedPortCountersDirIs(nullptr);
  TestSupport::TraceCapture trace({"OrvaFlexCounterL3Intf"});
  b.traffic(vlan1, true, 1, 100);
  Kiv::activityManager()->advance(2.0);
  EXPECT_TRUE(trace.contains("could not write the row of Ethernet1"));
  EXPECT_TRUE(trace.contains("counters updated 1"));
  EXPECT_EQ(row(b, vlan1).counters.inOctets, 200u);
  b.wrapper->routedPortCountersDirIs(routed);
}

TEST(L3Wrapper, ADamagedRowIsReportedAndWrittenAnew) {
  L3Bench b(false);
  b.start();
  b.ipIs(eth1);
  b.traffic(eth1, true, 3, 300);
  Kiv::activityManager()->advance(2.0);
  auto const routed = b.wrapper->routedPortCountersDir();
  ASSERT_EQ(routed->counter(eth1).counters.inOctets, 300u);

  // One byte of the row's own interface id, a field that publication does not write.
  std::string const file = b.w->engineTables->fileOf("interface/counter/ethernet/current");
  std::vector<char> bytes = QuarnTest::readFile(file);
  Quarn::Geometry const geometry{sizeof(Lanx::IntfId), sizeof(IntfCounter)};
  QuarnTest::SlotAt const at = QuarnTest::slotOf(bytes, eth1.value(), geometry);
  ASSERT_NE(at.slot, 0u);
  size_t const damaged = at.published + offsetof(IntfCounter, intfId) + 1;
  bytes[damaged] ^= 0x20;
  QuarnTest::writeFile(file, bytes, damaged, 1);
  ASSERT_TRUE(!routed->counter(eth1)) << "a lookup answers the empty row";
  U64 const reports = routed->corruptions();

  b.traffic(eth1, true, 1, 100);
  Kiv::activityManager()->advance(2.0);
  EXPECT_EQ(routed->corruptions(), reports + 1);
  IntfCounter const rewritten = routed->counterRaw(eth1);
  EXPECT_EQ(rewritten.intfId, eth1);
  EXPECT_EQ(rewritten.counters.inOctets, 400u);
  EXPECT_EQ(snapshot(b, eth1).counters.inOctets, 0u) << "the baseline is kept";
}

TEST(L3Wrapper, ClearRequestsCopyCurrentRowsIntoTheSnapshots) {
  L3Bench b(false);
  b.start();
  for (IntfId intf : {eth1, eth2, sub1, vlan1}) b.ipIs(intf);
  for (IntfId intf : {eth1, eth2, sub1, vlan1}) b.traffic(intf, true, 1, 10);
  Kiv::activityManager()->advance(2.0);

  clearRequest(b, "Ethernet1");
  EXPECT_EQ(snapshot(b, eth1), row(b, eth1));
  EXPECT_EQ(snapshot(b, eth2).counters.inOctets, 0u);

  // Removing a request, or one that names no interface, clears nothing.
  b.traffic(eth1, true, 1, 10);
  Kiv::activityManager()->advance(2.0);
  b.cli->clearCountersRequestDel("Ethernet1");
  clearRequest(b, "bogus");
  EXPECT_EQ(snapshot(b, eth1).counters.inOctets, 10u);

  // "all" skips a kind without a current table.
  auto const svi = b.wrapper->sviCountersDir();
  b.wrapper->sviCountersDirIs(nullptr);
  clearRequest(b, "all");
  b.wrapper->sviCountersDirIs(svi);
  for (IntfId intf : {eth1, eth2, sub1}) EXPECT_EQ(snapshot(b, intf), row(b, intf));
  EXPECT_EQ(snapshot(b, vlan1).counters.inOctets, 0u);
}

// Another process mounts the tables read-only and subtracts: what it reads is what was counted
// since the last clear, while the interfaces keep their counters.
TEST(L3Wrapper, AReaderInAnotherProcessSeesTheCountsSinceTheLastClear) {
  L3Bench b(true);
  b.start();
  for (IntfId intf : {eth1, sub1, vlan1}) b.ipIs(intf);
  for (IntfId intf : {eth1, sub1, vlan1}) b.traffic(intf, true, 2, 200);
  Kiv::activityManager()->advance(2.0);
  clearRequest(b, "all");
  b.traffic(eth1, true, 1, 10);
  b.traffic(sub1, true, 3, 30);
  Kiv::activityManager()->advance(2.0);
  clearRequest(b, "Ethernet1.10");
  b.traffic(sub1, true, 4, 40);
  Kiv::activityManager()->advance(2.0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t const child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    auto tables = Kiv::make<Statehub::EntityManager>();
    auto mount = Kiv::make<KivQuarn::Mount>(tables);
    mount->handleInitialized();
    KivQuarn::MountInfo const reading(KivQuarn::MountInfo::modeRead);
    U64 sums[3] = {};  // all interfaces, Ethernet1.10, rows seen
    for (std::string kind : {"ethernet", "subintf", "svi"}) {
      std::string const base = "interface/counter/" + kind;
      auto current = Kiv::ptr_cast<Quarn::Interface::AllIntfCounterDir>(
          mount->doMount(base + "/current", "Quarn::Interface::AllIntfCounterDir", reading));
      auto snap = Kiv::ptr_cast<Quarn::Interface::AllIntfCounterSnapshotDir>(mount->doMount(
          base + "/snapshot", "Quarn::Interface::AllIntfCounterSnapshotDir", reading));
      for (auto const& entry : *current) {
        U64 const since =
            entry.row.counters.inOctets - snap->counterSnapshot(entry.key).counters.inOctets;
        sums[0] += since;
        if (entry.key == sub1) sums[1] = since;
        ++sums[2];
      }
    }
    ssize_t const written = write(fds[1], sums, sizeof sums);
    _exit(written == sizeof sums ? 0 : 1);
  }
  close(fds[1]);
  U64 sums[3] = {};
  ASSERT_EQ(read(fds[0], sums, sizeof sums), static_cast<ssize_t>(sizeof sums));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(sums[0], 10u + 40u);
  EXPECT_EQ(sums[1], 40u);
  EXPECT_EQ(sums[2], 3u);
  for (IntfId intf : {eth1, sub1, vlan1}) EXPECT_GE(b.index(intf), 0);
}

TEST(L3Wrapper, ARestartKeepsEachCounterAtItsIndexWithItsCount) {
  L3Bench b(true);
  b.start();
  for (IntfId intf : {eth1, eth2, sub1, vlan1}) b.ipIs(intf);
  for (IntfId intf : {eth1, eth2, sub1, vlan1}) b.traffic(intf, true, 1, 100);
  Kiv::activityManager()->advance(2.0);
  std::map<IntfId, long long> indexes;
  for (IntfId intf : {eth1, eth2, sub1, vlan1}) indexes[intf] = b.index(intf);
  b.stop(true);

  b.start();
  b.traffic(sub1, true, 1, 100);
  Kiv::activityManager()->advance(2.0);
  for (auto const& [intf, index] : indexes) {
    EXPECT_EQ(b.index(intf), index) << intf;
    EXPECT_EQ(row(b, intf).counters.inOctets, intf == sub1 ? 200u : 100u) << intf;
  }
  EXPECT_EQ(b.pools->granted.size(), 2u);  // one pool per direction, handed over
}

// The egress direction is not configured in the second run; its status still holds the entry
// that the first run handed over, and the host is given it with the ingress one.
TEST(L3Wrapper, APassHandsTheHostBothEntriesOfAnInterface) {
  L3Bench b(false);
  b.start();
  b.ipIs(eth1);
  b.stop(true);
  Kiv::Ptr<Flex::CounterInfo> const left = b.egStatus->l3IntfCounterInfo(eth1);
  ASSERT_TRUE(left);

  b.start(true, false);
  ASSERT_FALSE(b.wrapper->egL3IntfFlexCounterCoreSm());
  Kiv::activityManager()->advance(2.0);
  ASSERT_EQ(b.wrapper->handed.size(), 1u);
  EXPECT_EQ(b.wrapper->handed[0].first, b.ingStatus->l3IntfCounterInfo(eth1));
  EXPECT_EQ(b.wrapper->handed[0].second, left);
}

TEST(L3Wrapper, RebindingAStatusTakesInItsInterfaces) {
  L3Bench b(false);
  b.start();
  b.ipIs(eth1);
  auto other = Flex::l3IntfFlexCounterStatusFactory("other");
  other->l3IntfCounterInfoIs(eth3, Flex::counterInfoFactory(500, allFaps));
  b.wrapper->egL3IntfFlexCounterStatusIs(other);
  EXPECT_EQ(row(b, eth3).intfId, eth3);
  EXPECT_EQ(row(b, eth1).intfId, eth1);  // the ingress status still holds it
}

TEST(L3Wrapper, AHostMustOverrideBothHooks) {
  auto wrapper = Flex::L3IntfFlexCounterWrapperSmIs(nullptr, nullptr, nullptr, nullptr);
  EXPECT_DEATH(wrapper->handleFeatureChange(), "false");
  EXPECT_DEATH(
      wrapper->updateIntfCounter(Kiv::make<OrvaTypes::IntfCountersBase>(), nullptr, nullptr, 0.0),
      "false");
}
