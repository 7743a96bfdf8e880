// The interface-statistics reader: what one poll publishes and how it advances the running
// snapshot, across wraps, restarts, module resets, invalid answers and damaged rows.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "AllocationCounter.h"
#include "PollingFixture.h"
#include "support/TempRoot.h"
#include "support/TraceCapture.h"

using namespace PollingTest;

namespace {

CounterIndex slotOf(Rig const& rig, U32 port, AsicReadEntryId entry, U8 field) {
  return rig.reader(port)->hwReaderDir()->hwReader(entry)->getSnapshotIndexByField(field);
}

void damage(std::string const& path) {
  int const fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ::fstat(fd, &st);
  auto* bytes = static_cast<unsigned char*>(
      ::mmap(nullptr, st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  for (off_t at = 4096 + 40; at < st.st_size; at += 64) bytes[at] ^= 0x5A;
  ::munmap(bytes, st.st_size);
  ::close(fd);
}

auto const r1 = Layout::r1();
auto const r2 = Layout::r2();

}  // namespace

TEST(IntfStatReader, WrappedFieldAdvancesTheRunningCountByItsTrueIncrease) {
  Rig rig({1});
  rig.start();
  CounterIndex const slot = slotOf(rig, 1, r1, 0);
  IntfSnapshot row = rig.running(1);
  row.value()[slot.value()] = 0x1F0;
  rig.snapshots->intfSnapshotIs(row);
  rig.chip.hardwareIs(0, 1, r1, 0, 0x05);
  rig.cycle();
  EXPECT_EQ(rig.running(1)[slot], 0x205u);
  EXPECT_EQ(rig.stats(1).inUcastPkts, 0x15u);
  EXPECT_EQ(rig.current(1)->ethStatistics().inPriorityFrames[3], 0x15u);
}

TEST(IntfStatReader, DiscardFirstReadOnlyRefreshesTheRow) {
  Rig rig({1});
  rig.start();
  rig.chip.count(0, 1, r1, 1, 1000);
  rig.args->discardFirstReadIs(true);
  rig.cycle();
  EXPECT_EQ(rig.stats(1), Interface::IntfStatistics());
  EXPECT_EQ(rig.running(1)[slotOf(rig, 1, r1, 1)], 1000u);
  rig.args->discardFirstReadIs(false);
  rig.chip.count(0, 1, r1, 1, 5);
  rig.cycle();
  EXPECT_EQ(rig.stats(1).inOctets, 5u);
}

TEST(IntfStatReader, NegativeEthernetSumsAreCarriedIntoLaterPolls) {
  Rig rig({1});
  rig.start();
  struct Poll {
    U64 r1, r2, published;
    S64 remainder;
  };
  // fcsErrors = r1.f0 − r2.f0: the sums are −5, 3 − 5 and 4 − 2.
  for (Poll p : {Poll{0, 5, 0, -5}, Poll{3, 0, 0, -2}, Poll{4, 0, 2, 0}}) {
    rig.chip.count(0, 1, r1, 0, p.r1);
    rig.chip.count(0, 1, r2, 0, p.r2);
    rig.cycle();
    EXPECT_EQ(rig.current(1)->ethStatistics().fcsErrors, p.published);
    EXPECT_EQ(rig.reader(1)->ethCounterRemainder(fcsErrors), p.remainder);
  }
}

TEST(IntfStatReader, StaleTermOfASubtractingInterfaceStatisticIsCarried) {
  // inMulticastPkts = r1.f1 − r2.f0, and r1 is read only every second train: between its reads
  // the sum is negative. It must neither stop the agent nor lose counts.
  Rig rig({1}, nullptr, /*r1Interval=*/2);
  rig.start();
  for (int i = 0; i < 7; ++i) {
    rig.chip.count(0, 1, r1, 1, 10);
    rig.chip.count(0, 1, r2, 0, 3);
    rig.cycle();
  }
  rig.config->forceEnqueueIs(1);
  rig.config->forceProcessIs(1);
  EXPECT_EQ(rig.stats(1).inMulticastPkts, 7u * (10 - 3));
  EXPECT_EQ(rig.stats(1).outUcastPkts, 7u * 3);
}

TEST(IntfStatReader, RecipesChangedAfterTheFirstPollAreFollowed) {
  // Both ports poll with one compiled plan: each must follow every change.
  std::vector<U32> const ports{1, 2};
  Rig rig(ports);
  rig.start();
  for (U32 port : ports) rig.chip.count(0, port, r1, 1, 100);
  rig.cycle();
  for (U32 port : ports) ASSERT_EQ(rig.stats(port).inOctets, 100u);
  Kiv::Ptr<AsicCounterMap> const& map = rig.layout.map;
  struct Step {
    char const* what;
    std::function<void()> change;
    U64 inOctets;  // added by the next poll of 10 octets and 2 packets
    U64 outOctets;
  };
  for (Step const& step : {
           Step{"a recipe added",
                [&] {
                  map->intfCounterMapIs(outOctets)->counterRegIs(0,
                                                                 AsicReadEntryFieldId(r1, 1, add));
                },
                10, 10},
           Step{"a term changed",
                [&] {
                  map->intfCounterMap(inOctets)->counterRegIs(0, AsicReadEntryFieldId(r2, 0, add));
                },
                2, 10},
           Step{"a recipe deleted", [&] { map->intfCounterMapDel(outOctets); }, 2, 0},
       }) {
    SCOPED_TRACE(step.what);
    std::map<U32, Interface::IntfStatistics> before;
    for (U32 port : ports) before[port] = rig.stats(port);
    step.change();
    for (U32 port : ports) {
      rig.chip.count(0, port, r1, 1, 10);
      rig.chip.count(0, port, r2, 0, 2);
    }
    rig.cycle();
    for (U32 port : ports) {
      SCOPED_TRACE(port);
      EXPECT_EQ(rig.stats(port).inOctets - before[port].inOctets, step.inOctets);
      EXPECT_EQ(rig.stats(port).outOctets.value() - before[port].outOctets.value(), step.outOctets);
    }
  }
}

TEST(IntfStatReader, AReaderReplacedThroughItsDirectoryIsTheOneSummed) {
  // A host rebuilds an entry's reader in the directory, under the same entry and slots; the
  // engine reads the new one, and so must the sums and the row.
  Rig rig({1});
  rig.start();
  rig.chip.count(0, 1, r1, 1, 100);
  rig.cycle();
  ASSERT_EQ(rig.stats(1).inOctets, 100u);
  Kiv::Ptr<HwReaderDir> const dir = rig.reader(1)->hwReaderDir();
  Kiv::Ptr<HwReader> const old = dir->hwReader(r1);
  dir->hwReaderIs(
      Kiv::make<TestHwReader>(old->descriptor(), 0, 1, old->getSnapshotIndexByField(0)));
  for (U64 poll = 1; poll <= 2; ++poll) {
    rig.chip.count(0, 1, r1, 1, 10);
    rig.cycle();
    EXPECT_EQ(rig.stats(1).inOctets, 100 + 10 * poll);
    EXPECT_EQ(rig.running(1)[slotOf(rig, 1, r1, 1)], 100 + 10 * poll);
  }
}

TEST(IntfStatReader, InterfacesOfOneLayoutShareTheirCompiledPlan) {
  // Two chips of one layout, polled on one clock: their three interfaces share one plan. A
  // recipe change on one chip gives its interfaces a new shared plan and leaves the other
  // chip's interface summing as before.
  Rig a({1, 2});
  Rig b({1});
  a.start();
  b.start();
  a.cycle();
  ASSERT_NE(a.reader(1)->compiledLayout(), nullptr);
  EXPECT_EQ(a.reader(1)->compiledLayout(), a.reader(2)->compiledLayout());
  EXPECT_EQ(a.reader(1)->compiledLayout(), b.reader(1)->compiledLayout());

  a.layout.map->intfCounterMap(inOctets)->counterRegIs(0, AsicReadEntryFieldId(r2, 0, add));
  struct Port {
    Rig* rig;
    U32 port;
    U64 inOctets;  // added by a poll of 10 octets and 2 packets
  };
  std::vector<Port> const ports{{&a, 1, 2}, {&a, 2, 2}, {&b, 1, 10}};
  std::vector<U64> before;
  for (Port const& p : ports) {
    before.push_back(p.rig->stats(p.port).inOctets);
    p.rig->chip.count(0, p.port, r1, 1, 10);
    p.rig->chip.count(0, p.port, r2, 0, 2);
  }
  a.cycle();
  for (size_t i = 0; i < ports.size(); ++i)
    EXPECT_EQ(ports[i].rig->stats(ports[i].port).inOctets - before[i], ports[i].inOctets) << i;
  EXPECT_EQ(a.reader(1)->compiledLayout(), a.reader(2)->compiledLayout());
  EXPECT_NE(a.reader(1)->compiledLayout(), b.reader(1)->compiledLayout());
}

TEST(IntfStatReader, ModuleGoneConfigMissingAndClear) {
  Rig rig({1, 2});
  rig.start();
  rig.chip.count(0, 1, r1, 0, 4);
  rig.chip.count(0, 2, r1, 0, 4);
  rig.cycle();
  IntfSnapshot const before = rig.running(1);

  TestSupport::TraceCapture trace({"HwReaderHelpers"});
  rig.smHelper->copOf[eth(1)] = -1;
  rig.intfConfigDir->intfConfigDel(eth(2));
  rig.chip.count(0, 1, r1, 0, 4);
  rig.chip.count(0, 2, r1, 0, 4);
  rig.cycle();
  EXPECT_TRUE(trace.contains("Cop -1 has been removed"));
  EXPECT_EQ(rig.running(1), before);
  EXPECT_EQ(rig.stats(1).inUcastPkts, 4u);
  EXPECT_EQ(rig.stats(2).inUcastPkts, 4u);               // no configuration: the poll is lost ...
  EXPECT_EQ(rig.running(2)[slotOf(rig, 2, r1, 0)], 8u);  // ... but the row advances

  rig.reader(2)->clearCounters(rig.args.ptr());
  IntfSnapshot cleared = rig.baseline(2);
  cleared.keyIs(rig.running(2).key());
  EXPECT_EQ(cleared, rig.running(2));
  EXPECT_EQ(rig.stats(2).inUcastPkts, 4u);
}

TEST(IntfStatReader, TimeStampNeverMovesBack) {
  Rig rig({1});
  rig.start();
  rig.cycle();
  Kiv::Seconds const stamp = rig.stats(1).statsUpdateTime;
  ASSERT_GT(stamp, 0.0);
  rig.reader(1)->processIntfResults(rig.args.ptr(), stamp - 10, rig.running(1));
  EXPECT_EQ(rig.stats(1).statsUpdateTime, stamp);
}

TEST(IntfStatReader, RestartOnStoredRowsAddsNothingForEntriesNotReadYet) {
  // The agent restarts on its stored rows; r1 is read every third train, and r2's first answer
  // after the restart is invalid. Unread registers must not count as 0 against the row.
  TestSupport::TempRoot root;
  auto table = Kiv::make<IntfRegSnapshots>(Quarn::FileSpec{"counters/intfRegSnapshots"});
  TestChip chip;
  Interface::IntfStatistics published;
  {
    Rig first({1}, table, 3);
    first.start();
    for (int i = 0; i < 3; ++i) {
      first.chip.count(0, 1, r1, 1, 100);
      first.chip.count(0, 1, r2, 0, 7);
      first.cycle();
    }
    published = first.stats(1);
    chip = first.chip;
  }
  table = nullptr;
  table = Kiv::make<IntfRegSnapshots>(Quarn::FileSpec{"counters/intfRegSnapshots"});
  Rig second({1}, table, 3);
  second.chip = chip;
  second.current(1)->statisticsIs(published);
  second.backEnd->invalidReads = 1;
  second.start();
  std::vector<U64> octets;
  for (int i = 0; i < 4; ++i) {
    second.chip.count(0, 1, r1, 1, 100);
    second.chip.count(0, 1, r2, 0, 7);
    second.cycle();
    octets.push_back(second.stats(1).inOctets);
  }
  EXPECT_EQ(octets, (std::vector<U64>{300, 300, 600, 600}));
  EXPECT_EQ(second.stats(1).outUcastPkts, 7u * 7);
}

TEST(IntfStatReader, ValuesReadBeforeAModuleResetNoLongerCount) {
  Rig rig({1}, nullptr, 3);
  rig.start();
  for (int i = 0; i < 3; ++i) {
    rig.chip.count(0, 1, r1, 1, 50);
    rig.cycle();
  }
  ASSERT_EQ(rig.stats(1).inOctets, 150u);
  // The module is reset: its counters restart from zero; the reader comes back on without a
  // new add, so it still holds the value read before the reset.
  rig.dir().hwReset(eth(1));
  rig.chip.portReset(0, 1);
  rig.chip.count(0, 1, r1, 1, 20);
  std::vector<U64> octets;
  for (int i = 0; i < 3; ++i) {
    rig.cycle();
    octets.push_back(rig.stats(1).inOctets);
  }
  EXPECT_EQ(octets, (std::vector<U64>{150, 150, 170}));
}

TEST(IntfStatReader, FirstValueAfterARefreshOnlyPollOnlySeedsTheRows) {
  Rig rig({1}, nullptr, 3);
  rig.chip.count(0, 1, r1, 1, 1000);  // counted before the hitless restart: never published
  rig.args->discardFirstReadIs(true);
  rig.start();
  rig.cycle();  // refresh only; r1 is not due yet
  rig.args->discardFirstReadIs(false);
  rig.reader(1)->clearCounters(rig.args.ptr());
  CounterIndex const slot = slotOf(rig, 1, r1, 1);
  for (int i = 0; i < 2; ++i) rig.cycle();  // r1's first value arrives in the third train
  EXPECT_EQ(rig.stats(1).inOctets, 0u);
  EXPECT_EQ(rig.running(1)[slot] - rig.baseline(1)[slot], 0u);
  rig.chip.count(0, 1, r1, 1, 5);
  for (int i = 0; i < 3; ++i) rig.cycle();
  EXPECT_EQ(rig.stats(1).inOctets, 5u);
}

TEST(IntfStatReader, DamagedRunningRowIsRebuiltWithoutPublishing) {
  TestSupport::TempRoot root;
  auto table = Kiv::make<IntfRegSnapshots>(Quarn::FileSpec{"counters/intfRegSnapshots"});
  Rig rig({1}, table);
  rig.start();
  rig.chip.count(0, 1, r1, 1, 5000);
  rig.cycle();
  ASSERT_EQ(rig.stats(1).inOctets, 5000u);
  U64 reports = 0;
  table->corruptionHandlerIs([&](Kiv::String8 const&) { ++reports; });
  damage(root.pathOf("counters/intfRegSnapshots"));
  rig.chip.count(0, 1, r1, 1, 10);
  rig.cycle();
  EXPECT_GT(reports, 0u);
  EXPECT_EQ(rig.stats(1).inOctets, 5000u);
  IntfKey const key(CopIndex(0), IntfIndex(1), IntfKey::runningKind);
  IntfSnapshot const rebuilt = table->intfSnapshotRaw(key);
  EXPECT_EQ(rebuilt.key(), key);
  EXPECT_EQ(rebuilt[slotOf(rig, 1, r1, 1)], 5010u);
  rig.chip.count(0, 1, r1, 1, 3);
  rig.cycle();
  EXPECT_EQ(rig.stats(1).inOctets, 5003u);
}

TEST(IntfStatReader, SteadyPollAllocatesNothing) {
  std::vector<U32> ports;
  for (U32 p = 1; p <= 16; ++p) ports.push_back(p);
  Rig rig(ports);
  rig.start();
  for (int i = 0; i < 3; ++i) rig.cycle();
  for (U32 p : ports) rig.chip.count(0, p, r1, 1, 9);
  U64 const polls = rig.status->pollCount();
  size_t allocations = 0;
  {
    AllocationCounter counter;
    rig.cycle();  // a whole cycle, timer shots included
    allocations = counter.count();
  }
  EXPECT_EQ(rig.status->pollCount(), polls + 1);
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(rig.stats(16).inOctets, 9u);
}

TEST(IntfStatReader, SumsAskedForDuringAnotherInterfacesPublishKeepBothPollsApart) {
  // Each port's publish asks for the other port's sums before its own poll has folded its
  // values into its row: the inner sums must not take the values that the outer poll still
  // works on, nor the other way round.
  Rig rig({1, 2});
  rig.start();
  rig.cycle();
  struct AsksTheOther : Interface::EthIntfCounter::NotifieeConst {
    Rig* rig = nullptr;
    U32 other = 0;
    std::vector<U64> heard;
    void onStatistics() override {
      heard.push_back(rig->reader(other)->getIntfCounter(rig->running(other)).inOctets);
    }
  };
  AsksTheOther one, two;
  one.rig = two.rig = &rig;
  one.other = 2;
  two.other = 1;
  one.notifierIs(rig.current(1));
  two.notifierIs(rig.current(2));
  for (U64 poll = 1; poll <= 3; ++poll) {
    rig.chip.count(0, 1, r1, 1, 100);
    rig.chip.count(0, 2, r1, 1, 7);
    rig.cycle();
    EXPECT_EQ(rig.stats(1).inOctets, 100 * poll);
    EXPECT_EQ(rig.stats(2).inOctets, 7 * poll);
  }
  // The inner sums saw the other port's own increment, or none once its row had advanced.
  for (U64 v : one.heard) EXPECT_TRUE(v == 7 || v == 0) << v;
  for (U64 v : two.heard) EXPECT_TRUE(v == 100 || v == 0) << v;
  EXPECT_EQ(one.heard.size(), 3u);
  EXPECT_EQ(two.heard.size(), 3u);
}

TEST(AsicCounterMap, PerPriorityRecipesAreACollectionOfTheMap) {
  auto const map = asicCounterMapFactory(1, 0);
  struct Heard : AsicCounterMap::NotifieeConst {
    std::vector<int> in, out;
    void onEthInPrioMap(Interface::Dot1pIndex i) override { in.push_back(i.value()); }
    void onEthOutPrioMap(Interface::Dot1pIndex i) override { out.push_back(i.value()); }
  } heard;
  heard.notifierIs(map);
  Interface::Dot1pIndex const three(3);
  auto const recipe = map->ethInPrioMapIs(three);
  EXPECT_EQ(map->ethInPrioMapIs(three), recipe);  // one recipe per priority
  EXPECT_EQ(recipe->dot1pIndex(), three);
  EXPECT_EQ(recipe->parent(), map.ptr());
  EXPECT_FALSE(map->ethOutPrioMap(three));
  map->ethOutPrioMapIs(Interface::Dot1pIndex(7));
  EXPECT_EQ(map->ethInPrioMapDel(three), recipe);
  EXPECT_FALSE(map->ethInPrioMapHas(three));
  EXPECT_EQ(heard.in, (std::vector<int>{3, 3}));
  EXPECT_EQ(heard.out, (std::vector<int>{7}));
}
