// The interface state machines over the real polling engine: which interfaces are polled, the
// start-up modes, clearing, and the queue counters of the reader design.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "intf/IntfTestChip.h"
#include "support/TempRoot.h"
#include "support/TraceCapture.h"

namespace {

using namespace IntfTest;

// Runs the interface machine on a manual clock against a test chip, through one fixture. A test
// fills the fixture's directories, calls build, counts events into the chip and advances the clock
// by whole poll periods. It then compares the reads queued per port, the statistics in the counter
// directory, or the snapshots on file. The machine and the test share these objects, so a change
// made through the fixture is what the machine reacts to. What has to exist at start-up must be
// added before build.
Lanx::IntfId const et1("Ethernet1/1");
Lanx::IntfId const et2("Ethernet1/2");
Lanx::IntfId const et3("Ethernet1/3");
// The chip keys its counts and its tally of reads by this number; "Ethernet1/2" gives 2.
U32 port(Lanx::IntfId intfId) { return portOf(intfId); }

/// Register {1, 0} field 0 counts received unicast packets; queue q's bytes and packets are
/// register {2, q} fields 0 and 1; the interface's dropped packets are register {3, 0} field 0.
constexpr U8 pktsReg = 1, queueReg = 2, dropsReg = 3;
// TestSmHelper's defaults, 4 unicast and 0 multicast queues, give the entity the same indices 0 to
// 3. If this grows, numUnicast has to grow with it, as the tests read counter->queues(q) for each
// q below this count.
constexpr U8 numQueues = 4;

// The mask follows TestChip::width, (1 << 16) - 1 = 65535, so a field is described as wrapping
// exactly where the chip wraps it. The interval is counted in trains: 1 reads the entry in each
// train, 2 in every second one.
Kiv::Ptr<AsicReadEntry> entry(U8 reg, U8 index, std::vector<U8> const& fields, U16 interval = 1) {
  auto e = asicReadEntryFactory(AsicReadEntryId(reg, index), interval);
  for (U8 f : fields) e->counterFieldIs(AsicFieldInfo(f, (U64{1} << TestChip::width) - 1));
  return e;
}
// Gives a term that is added to its sum; the test of subtracting sums builds its other term by
// hand.
AsicReadEntryFieldId term(U8 reg, U8 index, U8 field) {
  return AsicReadEntryFieldId(AsicReadEntryId(reg, index), field, add);
}

// Builds the sums and the register entries side by side: each register named in a term also gets
// an entry with that field below, since a sum can only follow registers that are read.
// TestSmHelper hands this one map to all interfaces, so a change to it affects them all.
Kiv::Ptr<AsicCounterMap> counterMap(bool withQueues) {
  Kiv::Ptr<AsicCounterMap> map;
  if (withQueues) {
    auto queueMap = Kiv::make<AsicQueueCounterMap>(1, 0, numQueues, 0);
    queueMap->intfQueueCounterMapIs(inDroppedPkts)->counterRegIs(0, term(dropsReg, 0, 0));
    for (U8 q = 0; q < numQueues; ++q) {
      auto queue = queueMap->queuesIs(q);
      queue->queueStatMapIs(bytes)->counterRegIs(0, term(queueReg, q, 0));
      queue->queueStatMapIs(pkts)->counterRegIs(0, term(queueReg, q, 1));
    }
    // The base pointer still refers to the queue map; a test that changes queue sums casts it back
    // with ptr_cast.
    map = queueMap;
  } else {
    map = asicCounterMapFactory(1, 0);
  }
  auto regs = map->intfCounterRegsIs(1);
  regs->entryIs(entry(pktsReg, 0, {0}));
  if (withQueues) {
    regs->entryIs(entry(dropsReg, 0, {0}));
    for (U8 q = 0; q < numQueues; ++q) regs->entryIs(entry(queueReg, q, {0, 1}));
  }
  map->intfCounterMapIs(inUcastPkts)->counterRegIs(0, term(pktsReg, 0, 0));
  return map;
}

// Members are built in the order written and destroyed in reverse, so the order matters: root
// comes before the snapshots stored under it, and sm comes last so that it goes before the objects
// it works on.
struct Rig {
  TestSupport::TempRoot root;
  Kiv::Ptr<Config> config = Kiv::make<Config>();
  Kiv::Ptr<Status> status = Kiv::make<Status>();
  Kiv::Ptr<FapInfoDir> modules = Kiv::make<FapInfoDir>();
  Kiv::Ptr<TestChip> chip = Kiv::make<TestChip>();
  Kiv::Ptr<TestSmHelper> helper = Kiv::make<TestSmHelper>();
  // The snapshots live in a file under root. A test can store one before build and so play the
  // part of an earlier run.
  Kiv::Ptr<IntfRegSnapshots> snapshots =
      Kiv::make<IntfRegSnapshots>(Quarn::FileSpec{root.pathOf("snapshots"), Quarn::Access::write});
  Kiv::Ptr<Interface::AllEthPhyIntfConfigDir> configs =
      Kiv::make<Interface::AllEthPhyIntfConfigDir>(Kiv::Name("config"));
  Kiv::Ptr<Interface::AllEthPhyIntfStatusDir> statuses =
      Kiv::make<Interface::AllEthPhyIntfStatusDir>(Kiv::Name("status"));
  Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> counters =
      Kiv::make<Interface::AllEthIntfCounterPtrDir>(Kiv::Name("counter"));
  Kiv::Ptr<Interface::GlobalIntfConfig> global =
      Kiv::make<Interface::GlobalIntfConfig>(Kiv::Name("global"));
  Kiv::Ptr<Errdisable::CauseStatus> errdisable =
      Kiv::make<Errdisable::CauseStatus>(Kiv::Name("linkFlap"));
  Kiv::Ptr<Agent::StartupModeConfig> startup =
      Kiv::make<Agent::StartupModeConfig>(Kiv::Name("startup"));
  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> queueDirs =
      Kiv::make<Interface::AllIntfQueueCounterPtrDir>(Kiv::Name("queueCounter"));
  // Chosen once, at construction, because three things have to agree: the counter map, the kind of
  // reader the helper makes, and the class of machine that build creates.
  bool withQueues;
  Kiv::Ptr<CounterInterfaceSm> sm;

  // The period of 1.0 set here is the step by which cycle advances the clock. Module 0 is the one
  // TestSmHelper reports for an interface that copOf does not mention.
  explicit Rig(bool queues = false) : withQueues(queues) {
    Kiv::activityManager()->manualClockIs(1000.0);
    config->periodPollIs(1.0);
    modules->fapIs(0);
    helper->map = counterMap(queues);
    helper->queueReaders = queues;
  }
  // sm is null when a test never calls build, as in the test of preconditions.
  ~Rig() {
    if (sm) sm->kivDoZombieReactors(true);
  }

  // Kept apart from the constructor so that a test can decide what is already there when the
  // machine starts and what arrives later. The mode goes to the machine's constructor, while the
  // completion of start-up is read back from startup.
  void build(Agent::StartupMode mode = Agent::coldStart) {
    if (withQueues) {
      sm = Kiv::make<HostSm<CounterInterfaceQueueSm>>(config, status, modules, chip, helper,
                                                      snapshots, configs, statuses, counters,
                                                      global, errdisable, mode, startup, queueDirs);
    } else {
      sm = Kiv::make<HostSm<CounterInterfaceSm>>(config, status, modules, chip, helper, snapshots,
                                                 configs, statuses, counters, global, errdisable,
                                                 mode, startup);
    }
    sm->hasNotificationActiveIs(true);
    // Until this call the machine refuses to evaluate interfaces: handleIntfCounterDir dies on its
    // initialized() check.
    sm->handleInitialized();
  }
  /// The pieces of an interface: configuration, counter entry, status, queue-counter entry.
  void intfConfig(Lanx::IntfId intfId) {
    configs->intfConfigIs(Kiv::make<Interface::EthPhyIntfConfig>(intfId));
  }
  // The "current" counter goes into the directory before the directory is added, so whoever reacts
  // to the new entry finds it complete. published reads that counter without checking for null, so
  // it needs this call first.
  void counterEntry(Lanx::IntfId intfId) {
    auto dir = Kiv::make<Interface::EthIntfCounterDir>(Kiv::Name(intfId.name()));
    dir->intfCounterIs(Kiv::Name("current"));
    counters->intfCounterDirIs(intfId, dir);
  }
  // A new status gets its flag before it is added, so an active interface is active at the moment
  // it arrives and not only after a second change. For a status that exists, the last line is the
  // change; for a new one it sets the same value again.
  void statusIs(Lanx::IntfId intfId, bool active) {
    if (!statuses->intfStatus(intfId)) {
      auto s = Kiv::make<Interface::EthPhyIntfStatus>(intfId);
      s->activeIs(active);
      statuses->intfStatusIs(s);
    }
    statuses->intfStatus(intfId)->activeIs(active);
  }
  // The directory is added empty. Creating "current" and its queues in it is the work of the
  // machine under test.
  void queueEntry(Lanx::IntfId intfId) {
    queueDirs->intfQueueCounterDirIs(
        intfId, Kiv::make<Interface::IntfQueueCounterDir>(Kiv::Name(intfId.name())));
  }
  void interface(Lanx::IntfId intfId) {
    intfConfig(intfId);
    counterEntry(intfId);
    statusIs(intfId, true);
    if (withQueues) queueEntry(intfId);
  }

  /// One poll period: a train and the processing of its results.
  void cycle(int n = 1) {
    // Advances in steps of one period, so that n periods are n separate polls.
    for (int i = 0; i < n; ++i) Kiv::activityManager()->advance(1.0);
  }
  // The subscript gives 0 for a port that was not read. Tests clear chip->reads to start a new
  // stretch of observation.
  unsigned reads(Lanx::IntfId intfId) { return chip->reads[port(intfId)]; }
  U64 published(Lanx::IntfId intfId) const {
    auto dir = counters->intfCounterDir(intfId);
    return dir->intfCounter(Kiv::Name("current"))->statistics().inUcastPkts;
  }
  // This is module 0, register {1, 0}, field 0: the field that counterMap sums into inUcastPkts.
  void countPkts(Lanx::IntfId intfId, U64 n) { chip->count({0, port(intfId), pktsReg, 0}, 0, n); }
  /// Cleared: the clear baseline holds the running register counts.
  bool cleared(Lanx::IntfId intfId) const {
    IntfKey const key(CopIndex(0), IntfIndex(port(intfId)), IntfKey::runningKind);
    IntfSnapshot const running = snapshots->intfSnapshot(key);
    IntfSnapshot const baseline = snapshots->intfSnapshot(key.withKind(IntfKey::baselineKind));
    // The size check keeps an interface that has no running snapshot from passing as cleared
    // merely because both sides are empty.
    return running.size() > 0 && running.value() == baseline.value();
  }
};

// Each case splits the same set of pieces differently around build, then allows two periods. A
// single read of port 1 is enough to pass; the number of reads does not matter here.
TEST(CounterInterfaceSm, PolledWhateverOrderItsPiecesArriveIn) {
  struct Case {
    char const* what;
    std::function<void(Rig&)> beforeStart;
    std::function<void(Rig&)> afterStart;
  };
  std::vector<Case> const cases = {
      {"everything before start", [](Rig& r) { r.interface(et1); }, [](Rig&) {}},
      {"status, then counter entry", [](Rig& r) { r.intfConfig(et1); },
       [](Rig& r) {
         r.statusIs(et1, true);
         r.counterEntry(et1);
       }},
      {"counter entry, then status (active when it arrives)", [](Rig& r) { r.intfConfig(et1); },
       [](Rig& r) {
         r.counterEntry(et1);
         r.statusIs(et1, true);
       }},
      {"inactive status, then active",
       [](Rig& r) {
         r.intfConfig(et1);
         r.counterEntry(et1);
         r.statusIs(et1, false);
       },
       [](Rig& r) { r.statusIs(et1, true); }},
      {"module unknown at start, known at the next evaluation",
       [](Rig& r) {
         // A module number of -1 stands for an interface whose module is not known yet.
         r.helper->copOf[et1] = -1;
         r.interface(et1);
       },
       [](Rig& r) {
         r.cycle();
         EXPECT_EQ(r.reads(et1), 0u);
         // Erasing the entry puts et1 on module 0 again, but a plain map tells nobody, so the
         // machine has no cause to look.
         r.helper->copOf.erase(et1);
         // Adding an error-disable entry and removing it at once leaves et1 as eligible as before;
         // its purpose is to make the machine evaluate the interface again.
         r.errdisable->intfStatusIs(et1, "flap");
         r.errdisable->intfStatusDel(et1);
       }},
  };
  for (auto const& c : cases) {
    Rig rig;
    c.beforeStart(rig);
    rig.build();
    c.afterStart(rig);
    rig.cycle(2);
    EXPECT_GT(rig.reads(et1), 0u) << c.what;
  }
}

// Each case first proves that et1 is being polled, then makes one change and looks at the next two
// periods alone.
TEST(CounterInterfaceSm, StopsPollingWhenIneligible) {
  struct Case {
    char const* what;
    std::function<void(Rig&)> change;
    bool stillPolled;
  };
  std::vector<Case> const cases = {
      {"status inactive", [](Rig& r) { r.statusIs(et1, false); }, false},
      {"error-disabled", [](Rig& r) { r.errdisable->intfStatusIs(et1, "flap"); }, false},
      {"counter entry removed", [](Rig& r) { r.counters->intfCounterDirDel(et1); }, false},
      {"status removed: the reader stays until the next evaluation",
       [](Rig& r) { r.statuses->intfStatusDel(et1); }, true},
      {"module unknown: the engine keeps module readers",
       [](Rig& r) {
         // Changing copOf notifies nobody, so the evaluation is asked for directly. The reader
         // made for module 0 is still polled afterwards.
         r.helper->copOf[et1] = -1;
         r.sm->handleIntfCounterDir(et1);
       },
       true},
      {"error-disable entries told as a whole: a full pass",
       [](Rig& r) {
         r.errdisable->newIntfStatus(et1, "flap");  // silently
         Kiv::notify<Errdisable::CauseStatus::NotifieeConst>(
             *r.errdisable, 258, [](auto& reactor) { reactor.onIntfStatus(); });
       },
       false},
  };
  for (auto const& c : cases) {
    Rig rig;
    rig.interface(et1);
    rig.interface(et2);
    rig.build();
    rig.cycle(2);
    ASSERT_GT(rig.reads(et1), 0u) << c.what;
    c.change(rig);
    // Cleared after the change, so that reads queued before it cannot count as polling that went
    // on.
    rig.chip->reads.clear();
    rig.cycle(2);
    EXPECT_EQ(rig.reads(et1) > 0, c.stillPolled) << c.what;
  }
}

// With room for one read per pass, enqmsg refuses the second, and a train over three interfaces
// has to be resumed over several passes. The machine remembers where to resume, and that place
// must move when its interface stops being eligible.
TEST(CounterInterfaceSm, IneligibleInTheMiddleOfACutTrain) {
  Rig rig;
  for (auto intfId : {et1, et2, et3}) rig.interface(intfId);
  rig.chip->roomPerPass = 1;
  rig.build();
  rig.cycle(3);
  Kiv::activityManager()->advance(0.001);  // a train is under way; its bookmark is set
  Lanx::IntfId const bookmark = rig.sm->nextPollIntfId();
  // An empty bookmark would mean that no train was cut, and the rest of the test would prove
  // nothing.
  ASSERT_FALSE(bookmark.empty());
  rig.statusIs(bookmark, false);
  EXPECT_NE(rig.sm->nextPollIntfId(), bookmark);
  rig.chip->reads.clear();
  rig.cycle(3);
  // The interface at the bookmark gets no more reads, while the other two must still get theirs:
  // the train goes on past the gap.
  EXPECT_EQ(rig.reads(bookmark), 0u);
  for (auto intfId : {et1, et2, et3}) {
    if (intfId == bookmark) continue;
    EXPECT_GT(rig.reads(intfId), 0u) << intfId;
  }
}

// The same start, a stored count of 100 and a register at 105, gives each mode its own first
// result. Continuing from the stored count publishes 105 - 100 = 5, discarding it publishes the
// whole 105, and a hitless reload clears once and publishes 0. Seven more packets then give 12,
// 112 and 7.
TEST(CounterInterfaceSm, StartupModes) {
  struct Case {
    Agent::StartupMode mode;
    bool completeAtStart;
    U64 firstPublished;  // stored running count 100, hardware at 105
  };
  for (auto const& c : std::vector<Case>{{Agent::coldStart, true, 5},
                                         {Agent::agentRestart, true, 5},
                                         {Agent::discardState, true, 105},
                                         {Agent::hitlessReload, false, 0}}) {
    Rig rig;
    rig.interface(et1);
    IntfSnapshot stored(IntfKey(CopIndex(0), IntfIndex(port(et1)), IntfKey::runningKind), 1);
    stored.value()[0] = 100;
    // Has to be on file before build, since start-up is where a mode keeps or discards it.
    rig.snapshots->intfSnapshotIs(stored);
    rig.countPkts(et1, 105);
    // Opened before build because the trace about deleting state is expected by the time build
    // returns.
    TestSupport::TraceCapture capture({"OrvaCounterInterfaceSm"});
    rig.build(c.mode);
    // A hitless reload is not complete when build returns; it becomes so within the two periods
    // below.
    EXPECT_EQ(rig.startup->startupComplete(), c.completeAtStart) << c.mode;
    EXPECT_EQ(capture.contains("Delete quarn state"), c.mode == Agent::discardState) << c.mode;
    rig.cycle(2);
    EXPECT_TRUE(rig.startup->startupComplete()) << c.mode;
    EXPECT_EQ(rig.published(et1), c.firstPublished) << c.mode;
    bool const hitless = c.mode == Agent::hitlessReload;
    EXPECT_EQ(capture.count("Clearing output counters to 0 after hitless reload"),
              hitless ? 1u : 0u);
    EXPECT_EQ(rig.cleared(et1), hitless) << "the one clear of a reload";
    // From here on every mode publishes what is counted.
    rig.countPkts(et1, 7);
    rig.cycle(2);
    EXPECT_EQ(rig.published(et1), c.firstPublished + 7) << c.mode;
  }
}

// The argument is matched exactly: "all" clears both interfaces, a full name clears that one
// alone, and "ALL", an unknown interface or other text clears nothing and does not fail.
TEST(CounterInterfaceSm, ClearCounters) {
  struct Case {
    char const* name;
    bool et1Cleared;
    bool et2Cleared;
  };
  for (auto const& c : std::vector<Case>{{"all", true, true},
                                         {"Ethernet1/2", false, true},
                                         {"ALL", false, false},
                                         {"Ethernet1/9", false, false},
                                         {"not an interface", false, false}}) {
    Rig rig;
    rig.interface(et1);
    rig.interface(et2);
    rig.build();
    // Something has to be counted first: with a running count of 0, an interface that was not
    // cleared could look the same as one that was.
    rig.countPkts(et1, 9);
    rig.countPkts(et2, 9);
    rig.cycle(2);
    rig.sm->clearCounters(c.name);
    EXPECT_EQ(rig.cleared(et1), c.et1Cleared) << c.name;
    EXPECT_EQ(rig.cleared(et2), c.et2Cleared) << c.name;
  }
}

TEST(CounterInterfaceSmDeath, Preconditions) {
  Rig rig;
  rig.interface(et1);
  // Made by hand rather than with build, so that handleInitialized is not called.
  auto sm = Kiv::make<HostSm<CounterInterfaceSm>>(
      rig.config, rig.status, rig.modules, rig.chip, rig.helper, rig.snapshots, rig.configs,
      rig.statuses, rig.counters, rig.global, rig.errdisable, Agent::coldStart, rig.startup);
  // The death happens in a child process, so this machine is still usable in the lines below.
  EXPECT_DEATH(sm->handleIntfCounterDir(et1), "initialized\\(\\)");
  try {
    // A null status is answered with an exception, not with the end of the process.
    sm->intfStatusIs(nullptr);
    FAIL();
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(),
                 "null _intfStatus parameter to mutator for "
                 "Orva::Counters::CounterInterfaceSm::intfStatus not allowed\"");
  }
  // The machine is not in rig.sm, so the fixture's destructor does not do this for it.
  sm->kivDoZombieReactors(true);
}

// ---- the reader design of queue counters

TEST(CounterInterfaceQueueSm, CreatesTheQueuesOfEachInterface) {
  struct Case {
    U8 numUnicast, numMulticast;
  };
  // Unicast queues come first and multicast queues follow without a gap. With {8, 8} queues 0 to 7
  // are unicast and 8 to 15 multicast; with {0, 4} multicast starts at 0; with {0, 0} the counter
  // exists but holds no queues.
  for (auto const& c : std::vector<Case>{{8, 8}, {0, 4}, {0, 0}}) {
    Rig rig(true);
    rig.helper->numUnicast = c.numUnicast;
    rig.helper->numMulticast = c.numMulticast;
    rig.interface(et1);
    rig.build();
    auto const counter =
        rig.queueDirs->intfQueueCounterDir(et1)->intfQueueCounter(Kiv::Name("current"));
    ASSERT_TRUE(counter);
    ASSERT_EQ(counter->queuesSize(), size_t{c.numUnicast} + c.numMulticast);
    for (auto it = counter->queuesIter(); !it.atEnd(); ++it)
      EXPECT_EQ(it.value()->pktType(),
                it.key() < c.numUnicast ? Interface::pktTypeUnicast : Interface::pktTypeMulticast);
  }
}

// The entries arrive after start-up, so the machine has to judge them one by one as they come.
TEST(CounterInterfaceQueueSm, QueueEntriesOfOtherInterfaces) {
  Rig rig(true);
  rig.interface(et1);
  rig.build();
  TestSupport::TraceCapture capture({"OrvaCounterInterfaceQueueSm"});
  // portOf finds no slash here and would throw on the text "Vlan7", so the machine must turn the
  // entry away before it asks for a port.
  Lanx::IntfId const vlan("Vlan7");
  rig.queueEntry(vlan);
  EXPECT_FALSE(rig.queueDirs->intfQueueCounterDir(vlan)->intfQueueCounterSize());
  rig.helper->copOf[et2] = -1;
  rig.queueEntry(et2);
  EXPECT_TRUE(
      capture.contains("Interface Ethernet1/2 not recognized in platform interface "
                       "collection"));
  EXPECT_FALSE(rig.queueDirs->intfQueueCounterDir(et2)->intfQueueCounterSize());
}

// In five rounds queue 0 counts 200000 bytes in a field that holds 65536 values. After two rounds
// the register shows 80000 - 65536 = 14464, and the growth modulo 65536 is still 40000.
TEST(CounterInterfaceQueueSm, QueueCountersFollowTheChipAcrossWraps) {
  Rig rig(true);
  rig.interface(et1);
  rig.build();
  rig.cycle(2);
  U32 const p = port(et1);
  for (int round = 0; round < 5; ++round) {
    for (U8 q = 0; q < numQueues; ++q) {
      rig.chip->count({0, p, queueReg, q}, 0, 40000u + q);  // bytes: wraps the 16-bit field
      rig.chip->count({0, p, queueReg, q}, 1, 30u + q);
    }
    rig.chip->count({0, p, dropsReg, 0}, 0, 3);
    rig.countPkts(et1, 11);
    // One poll per round is needed: a growth of 40003 fits into one turn of the field, but two
    // rounds together would pass 65536 and lose a whole turn.
    rig.cycle();
  }
  rig.cycle();
  auto const counter =
      rig.queueDirs->intfQueueCounterDir(et1)->intfQueueCounter(Kiv::Name("current"));
  for (U8 q = 0; q < numQueues; ++q) {
    EXPECT_EQ(counter->queues(q)->bytes(), rig.chip->total({0, p, queueReg, q}, 0)) << int(q);
    EXPECT_EQ(counter->queues(q)->pkts(), rig.chip->total({0, p, queueReg, q}, 1)) << int(q);
  }
  // Five rounds of 3 drops make 15, and five rounds of 11 packets make the 55 below.
  EXPECT_EQ(counter->inDroppedPkts(), 15u);
  EXPECT_EQ(rig.published(et1), 55u) << "the interface statistics as well";
}

TEST(CounterInterfaceQueueSm, SumsThatSubtractNeverGoBackwards) {
  Rig rig(true);
  // Queue 0's packets net of the interface's drops; the packets are read every second train,
  // the drops every train, so between two reads of the packets the sum is negative.
  auto const map = Kiv::ptr_cast<AsicQueueCounterMap>(rig.helper->map);
  // Both changes to the map come before build, so the readers are created with the longer interval
  // and the sum with its second term.
  map->intfCounterRegs()->entryIs(entry(queueReg, 0, {0, 1}, 2));
  map->queues(0)->queueStatMap(pkts)->counterRegIs(
      1, AsicReadEntryFieldId(AsicReadEntryId(dropsReg, 0), 0, subtract));
  rig.interface(et1);
  rig.build();
  rig.cycle(2);
  U32 const p = port(et1);
  auto const counter =
      rig.queueDirs->intfQueueCounterDir(et1)->intfQueueCounter(Kiv::Name("current"));
  U64 last = 0;
  for (int train = 1; train <= 6; ++train) {
    rig.chip->count({0, p, queueReg, 0}, 1, 10);
    rig.chip->count({0, p, dropsReg, 0}, 0, 3);
    rig.cycle();
    U64 const now = counter->queues(0)->pkts();
    EXPECT_GE(now, last) << "train " << train;
    // An unsigned total that went below zero would show up as a huge number, such as 2^64 - 3,
    // which still passes the check that it does not fall. The upper limit catches that.
    EXPECT_LT(now, U64{1} << 32) << "train " << train;
    last = now;
  }
  rig.cycle(2);  // both registers read once more
  // What was held back while the sum was negative is neither lost nor counted twice: the total
  // ends at exactly 42.
  EXPECT_EQ(counter->queues(0)->pkts(), 6u * (10 - 3));
}

// The first three steps of interface are done by hand, leaving out the queue entry. The missing
// queue counter is traced, and the packet count of 4 still reaches the interface statistics.
TEST(CounterInterfaceQueueSm, WithoutItsQueueCounterTheInterfaceIsStillPublished) {
  Rig rig(true);
  rig.intfConfig(et1);
  rig.counterEntry(et1);
  rig.statusIs(et1, true);
  rig.build();
  TestSupport::TraceCapture capture({"OrvaCounterInterfaceQueueSm"});
  rig.countPkts(et1, 4);
  rig.cycle(2);
  EXPECT_TRUE(capture.contains("Queue counter doesn't exist"));
  EXPECT_EQ(rig.published(et1), 4u);
}

}  // namespace
