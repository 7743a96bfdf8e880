// The controller design of queue counters: which interfaces get a controller status, and what
// the processor writes into the "current" queue counter and the shared row.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "intf/QueueController.h"
#include "support/TempRoot.h"
#include "support/TraceCapture.h"

namespace {

using namespace Orva::Counters;
using Interface::QueueCounter::AllIntfQueueCounters;
using QueueRow = Interface::QueueCounter::IntfQueueCounter;

// Checks queue counters in two stages that share one fixture. The machine watches the status,
// error-disable and queue directories, creates the "current" counter of an eligible interface and
// publishes a controller status with the helper's register list and processor. The processor is
// then called directly with fake readers and a snapshot; it adds the growth since the snapshot to
// the "current" counter and to the interface's row in a table on file. After each poll the test
// copies the registers into the snapshot, and this must come after processing or there would be no
// growth to see.
Lanx::IntfId const et1("Ethernet1/1");
Lanx::IntfId const et2("Ethernet1/2");
Lanx::IntfId const vlan10("Vlan10");

/// A register reader that holds the values the test gives it; field f of an entry uses snapshot
/// slot base + f. Stands in for the host's back end.
class FakeReader : public HwReader {
 public:
  FakeReader(Kiv::Ptr<AsicReadEntry const> const& entry, U32 base) : HwReader(entry), base_(base) {}
  // A field the test has not set reads as 0, so a test names just the registers it cares about.
  U64 getValByField(U32 field) const override {
    auto it = values.find(field);
    return it == values.end() ? 0 : it->second;
  }
  // Readers that share a snapshot need bases far enough apart, or they would overwrite each
  // other's slots.
  CounterIndex getSnapshotIndexByField(U32 field) const override {
    return CounterIndex(base_ + field);
  }
  // Assigning a new map replaces all fields. In a second poll, give the fields from the first one
  // again: one left out reads 0 while its slot keeps the old value, and the register seems to have
  // fallen.
  std::map<U32, U64> values;

 private:
  U32 base_;
};

/// Queue q's registers are entry {1, q}: field 0 bytes, 1 packets, 2 dropped packets. The
/// interface's drops are entry {2, 0}: field 0 packets, 1 bytes.
struct Chip {
  // Used both as the number of fields in an entry and as the distance between the slots of two
  // queues. The drops entry is described with three fields too, although its sums use two.
  static constexpr U32 fields = 3;
  Kiv::Ptr<HwReaderDir> readers = hwReaderDirFactory();
  std::map<U32, Kiv::Ptr<FakeReader>> byQueue;
  Kiv::Ptr<FakeReader> drops;
  // The drops take slots 0 to 2 and queue q starts at 10 + 3q, so queue 17, the highest used here,
  // takes slots 61 to 63.
  IntfSnapshot snapshot{IntfKey(CopIndex(0), IntfIndex(1), IntfKey::runningKind), snapshotCapacity};

  // The mask covers all 64 bits, so wrapping plays no part in these tests.
  static Kiv::Ptr<AsicReadEntry> entry(U8 id, U8 entryId) {
    auto e = asicReadEntryFactory(AsicReadEntryId(id, entryId), 1);
    for (U8 f = 0; f < fields; ++f) e->counterFieldIs(AsicFieldInfo(f, ~U64{0}));
    return e;
  }
  // The first call for a queue creates its reader and adds it to the directory; later calls return
  // the same one, so a test can change its values between polls. A queue that is never asked for
  // has no reader at all.
  FakeReader& queue(U8 q) {
    auto& reader = byQueue[q];
    if (!reader) {
      reader = Kiv::make<FakeReader>(entry(1, q), 10 + q * fields);
      readers->hwReaderIs(reader);
    }
    return *reader;
  }
  // Created on first use in the same way. A test that does not call this polls without a drops
  // register.
  FakeReader& intfDrops() {
    if (!drops) {
      drops = Kiv::make<FakeReader>(entry(2, 0), 0);
      readers->hwReaderIs(drops);
    }
    return *drops;
  }
  /// What the polling engine does after a poll: the snapshot follows the registers.
  void fold() {
    for (auto it = readers->hwReaderIter(); !it.atEnd(); ++it) {
      auto const* reader = static_cast<FakeReader const*>(it.value().ptr());
      for (auto const& [field, value] : reader->values)
        snapshot.value()[reader->getSnapshotIndexByField(field)] = value;
    }
  }
};

// Gives a term that is added; the subtracting terms are written out in their test.
AsicReadEntryFieldId term(U8 id, U8 entryId, U8 field) {
  return AsicReadEntryFieldId(AsicReadEntryId(id, entryId), field, add);
}

/// A map with the interface drops and the queues given, each queue with bytes, packets and
/// dropped packets.
Kiv::Ptr<QueueCounterMap> mapOf(std::vector<U8> const& queues) {
  auto map = queueCounterMapFactory();
  // The sums of the interface do not depend on the list of queues, so an empty list still gives a
  // usable map.
  map->intfQueueCounterMapIs(inDroppedPkts)->counterRegIs(0, term(2, 0, 0));
  map->intfQueueCounterMapIs(inDroppedBytes)->counterRegIs(0, term(2, 0, 1));
  // No sum is set for dropped bytes, which is why bytesDropped is expected to stay 0.
  for (U8 q : queues) {
    auto queue = map->queuesIs(q);
    queue->queueStatMapIs(bytes)->counterRegIs(0, term(1, q, 0));
    queue->queueStatMapIs(pkts)->counterRegIs(0, term(1, q, 1));
    queue->queueStatMapIs(pktsDropped)->counterRegIs(0, term(1, q, 2));
  }
  return map;
}

// Returns the same list and the same processor for each interface and notes the order in which
// they are asked for. Repeated evaluations therefore give equal statuses, which the test about
// quiet notifications depends on.
class TestHelper : public QueueControllerHelper {
 public:
  using QueueControllerHelper::QueueControllerHelper;
  Kiv::Ptr<AsicEntryDir> intfIdToRegTableList(Lanx::IntfId intfId) override {
    calls.push_back("list " + intfId.name());
    return list;
  }
  Kiv::Ptr<CounterProcessor> intfIdToCounterProcessor(Lanx::IntfId intfId) override {
    calls.push_back("processor " + intfId.name());
    return processor;
  }
  U8 intfIdToNumUnicastQueues(Lanx::IntfId) const override { return numUnicast; }
  U8 intfIdToNumMulticastQueues(Lanx::IntfId) const override { return numMulticast; }

  Kiv::Ptr<AsicEntryDir> list = asicEntryDirFactory(7);
  // Null until the fixture sets it, because the processor is made after the helper.
  Kiv::Ptr<CounterProcessor> processor;
  std::vector<std::string> calls;
  U8 numUnicast = 8;
  U8 numMulticast = 8;
};

// The order of the members counts: tablePath needs root, table needs tablePath, and helper needs
// queueDirs and table.
struct Rig {
  TestSupport::TempRoot root;
  std::string tablePath = root.pathOf("queueCounters");
  Kiv::Ptr<Interface::AllEthPhyIntfStatusDir> statusDir =
      Kiv::make<Interface::AllEthPhyIntfStatusDir>(Kiv::Name("status"));
  Kiv::Ptr<Errdisable::CauseStatus> errdisable =
      Kiv::make<Errdisable::CauseStatus>(Kiv::Name("bpduguard"));
  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> queueDirs =
      Kiv::make<Interface::AllIntfQueueCounterPtrDir>(Kiv::Name("queueCounter"));
  // Kept on file at a known path, so that one test can damage its bytes and another can open it
  // from a second process.
  Kiv::Ptr<AllIntfQueueCounters> table =
      Kiv::make<AllIntfQueueCounters>(Quarn::FileSpec{tablePath, Quarn::Access::write});
  Kiv::Ptr<TestHelper> helper = Kiv::make<TestHelper>(queueDirs, table);
  Kiv::Ptr<QueueProcessor> processor;
  Kiv::Ptr<ControllerTypeStatus> statuses = controllerTypeStatusFactory(Kiv::Name("queue"));
  Kiv::Ptr<QueueControllerSm> sm;

  // The queues given are those with sums in the map. Which queues the entity has depends instead
  // on numUnicast plus the helper's 8 multicast queues: by default 16, of which 0 to 7 have sums.
  explicit Rig(std::vector<U8> const& queues = {0, 1, 2, 3, 4, 5, 6, 7}, U8 numUnicast = 8) {
    helper->numUnicast = numUnicast;
    processor = queueProcessorFactory(1, mapOf(queues), queueDirs, table);
    // The link back from processor to helper; the next line makes the other one. Both are in place
    // before a test can call build.
    processor->helperIs(helper);
    helper->processor = processor;
  }
  // The helper and its processor refer to each other; the host breaks the circle.
  ~Rig() { processor->helperIs(nullptr); }
  // Separate from the constructor, so that a test can put entries in before the machine takes its
  // first look.
  void build() {
    sm = QueueControllerSm::QueueControllerSmIs(statusDir, errdisable, queueDirs, table, helper,
                                                statuses);
  }
  // A new status is given its flag before it is added, so it arrives already active or inactive. A
  // status that exists is changed in place, which the machine must hear as well.
  Kiv::Ptr<Interface::EthPhyIntfStatus> status(Lanx::IntfId intfId, bool active) {
    auto s = statusDir->intfStatus(intfId);
    if (!s) {
      s = Kiv::make<Interface::EthPhyIntfStatus>(intfId);
      s->activeIs(active);
      statusDir->intfStatusIs(s);
    }
    s->activeIs(active);
    return s;
  }
  void queueDir(Lanx::IntfId intfId) {
    queueDirs->intfQueueCounterDirIs(
        intfId, Kiv::make<Interface::IntfQueueCounterDir>(Kiv::Name(intfId.name())));
  }
  // Null when the interface has no directory as well as when the directory has no "current"
  // counter.
  Kiv::Ptr<Interface::IntfQueueCounter> current(Lanx::IntfId intfId) const {
    auto dir = queueDirs->intfQueueCounterDir(intfId);
    return dir ? dir->intfQueueCounter(Kiv::Name("current")) : nullptr;
  }
  // A controller status in the directory is the machine's whole verdict: present means eligible,
  // absent means not.
  bool published(Lanx::IntfId intfId) const { return statuses->controllerStatusHas(intfId); }
};

TEST(QueueControllerSm, PublishesExactlyTheEligibleInterfaces) {
  Rig rig;
  rig.status(et1, true);
  rig.queueDir(et1);
  rig.status(et2, false);
  rig.queueDir(et2);
  rig.build();

  ASSERT_TRUE(rig.published(et1));
  EXPECT_EQ(rig.statuses->controllerStatus(et1),
            ControllerStatus(et1, rig.helper->list, rig.processor));
  EXPECT_FALSE(rig.published(et2));
  // Compares the complete list of calls: the processor is asked for before the register list, each
  // once, and nothing is asked for the inactive et2.
  EXPECT_EQ(rig.helper->calls,
            (std::vector<std::string>{"processor Ethernet1/1", "list Ethernet1/1"}));
  auto const counter = rig.current(et1);
  ASSERT_TRUE(counter);
  // 8 unicast and 8 multicast queues, with the unicast ones first.
  ASSERT_EQ(counter->queuesSize(), 16u);
  for (U8 q = 0; q < 16; ++q)
    EXPECT_EQ(counter->queues(q)->pktType(),
              q < 8 ? Interface::pktTypeUnicast : Interface::pktTypeMulticast);

  // Each fact that decides eligibility, taken away and given back.
  struct Step {
    char const* what;
    std::function<void(Rig&)> change;
    Lanx::IntfId intfId;
    bool published;
  };
  // The steps run in order on one fixture, and each starts from the state the last one left. Each
  // fact is given back before the next is taken away, so a step tests a single cause; reordering
  // them would change what they prove.
  std::vector<Step> const steps = {
      {"inactive", [](Rig& r) { r.status(et1, false); }, et1, false},
      {"active again, a status that existed at construction", [](Rig& r) { r.status(et1, true); },
       et1, true},
      {"error-disabled", [](Rig& r) { r.errdisable->intfStatusIs(et1, "bpduguard"); }, et1, false},
      {"error-disable lifted", [](Rig& r) { r.errdisable->intfStatusDel(et1); }, et1, true},
      {"status removed", [](Rig& r) { r.statusDir->intfStatusDel(et1); }, et1, false},
      {"status added back", [](Rig& r) { r.status(et1, true); }, et1, true},
      {"queue-counter entry removed", [](Rig& r) { r.queueDirs->intfQueueCounterDirDel(et1); }, et1,
       false},
      {"queue-counter entry back", [](Rig& r) { r.queueDir(et1); }, et1, true},
      {"other interface turns active", [](Rig& r) { r.status(et2, true); }, et2, true},
  };
  for (auto const& step : steps) {
    step.change(rig);
    EXPECT_EQ(rig.published(step.intfId), step.published) << step.what;
  }
  // A later change of a status created after construction is heard too.
  rig.status(et2, false);
  EXPECT_FALSE(rig.published(et2));

  // Releases the machine while et1 is still eligible and published.
  rig.sm = nullptr;
  EXPECT_TRUE(rig.published(et1)) << "statuses outlive the machine";
}

TEST(QueueControllerSm, IgnoresNonEthernetAndKeepsUnchangedStatusesQuiet) {
  Rig rig;
  rig.status(vlan10, true);
  rig.queueDir(vlan10);
  rig.status(et1, true);
  rig.queueDir(et1);
  rig.build();
  EXPECT_FALSE(rig.published(vlan10));
  // The two calls are the processor and the list for et1; for the VLAN nothing was asked, although
  // it is active and has a queue directory.
  EXPECT_EQ(rig.helper->calls.size(), 2u);

  struct Counting : ControllerTypeStatus::NotifieeConst {
    int heard = 0;
    void onControllerStatus(Lanx::IntfId) override { ++heard; }
  } counting;
  // Attached after build, so the first publication of et1 is not counted.
  counting.notifierIs(rig.statuses);
  // Without an argument this evaluates all interfaces again, although nothing has changed.
  rig.sm->handleIntfQueueCounterDir();
  EXPECT_EQ(counting.heard, 0) << "the same list and processor again notify nobody";
  EXPECT_TRUE(rig.published(et1));
}

TEST(QueueControllerSmDeath, HooksAndPreconditions) {
  Rig rig;
  rig.status(et1, true);
  rig.queueDir(et1);
  // The base class itself, with no overrides, so that its own hooks are reached.
  auto helper = Kiv::make<QueueControllerHelper>(rig.queueDirs, rig.table);
  // Set in this process because the child of a death test inherits the environment. It is removed
  // after the two checks so that it does not carry over into later code.
  setenv("ORVA_NOOP_AGENT", "1", 1);
  EXPECT_DEATH(helper->intfIdToNumUnicastQueues(et1), "Purely virtual function invoked");
  EXPECT_DEATH(helper->intfIdToNumMulticastQueues(et1), "Purely virtual function invoked");
  unsetenv("ORVA_NOOP_AGENT");
  rig.build();
  // Takes the machine back to its state before initialization, as build leaves it initialized.
  rig.sm->initializedIs(false);
  EXPECT_DEATH(rig.sm->handleIntfQueueCounterDir(et1), "initialized\\(\\)");
  EXPECT_THROW(rig.sm->intfStatusIs(nullptr), Kiv::RangeException);
}

// ---- the processor

struct ProcessorRig : Rig {
  // Adds the chip and a finished interface et1. The status and the queue directory come before
  // build, so the machine creates the "current" counter and its queues that the processor then
  // writes to.
  Chip chip;
  explicit ProcessorRig(std::vector<U8> const& queues = {0, 1, 2, 3, 4, 5, 6, 7}, U8 numUnicast = 8)
      : Rig(queues, numUnicast) {
    status(et1, true);
    queueDir(et1);
    build();
  }
  // Processing comes first because growth is the register minus its snapshot slot. With 1003 in
  // the slot and 2003 in the register it is 1000; folding first would make it 0.
  void poll() {
    processor->doProcessResults(et1, chip.readers, chip.snapshot);
    chip.fold();
  }
  QueueRow row() const { return table->intfQueueCounter(et1); }
};

TEST(QueueProcessor, EntityAndRowGrowByTheSameSums) {
  ProcessorRig rig;
  rig.chip.intfDrops().values = {{0, 5}, {1, 500}};
  // The snapshot starts at 0, so the first poll counts the registers in full: queue 3 gets 1003
  // bytes, 13 packets and 3 dropped packets.
  for (U8 q = 0; q < 8; ++q) rig.chip.queue(q).values = {{0, 1000u + q}, {1, 10u + q}, {2, q}};
  rig.poll();

  QueueRow row = rig.row();
  EXPECT_EQ(row.intfId(), et1);
  // The unary plus gives the macro a computed value to refer to instead of the row's own field.
  EXPECT_EQ(+row.inDroppedPkts, 5u);
  EXPECT_EQ(+row.inDroppedBytes, 500u);
  ASSERT_EQ(row.queueStat.size(), 8u);
  for (U8 q = 0; q < 8; ++q) {
    EXPECT_EQ(+row.queueStat[q].bytes, 1000u + q);
    EXPECT_EQ(+row.queueStat[q].pkts, 10u + q);
    EXPECT_EQ(+row.queueStat[q].bytesDropped, 0u);
    EXPECT_EQ(+row.queueStat[q].pktsDropped, q);
  }

  // A second poll adds only the growth, to both.
  rig.chip.intfDrops().values = {{0, 7}, {1, 700}};
  // Just the bytes grow, by 1000. Packets and dropped packets are repeated unchanged because the
  // assignment replaces the whole map.
  rig.chip.queue(3).values = {{0, 2003}, {1, 13}, {2, 3}};
  rig.poll();
  row = rig.row();
  auto const counter = rig.current(et1);
  EXPECT_EQ(+row.inDroppedPkts, 7u);
  EXPECT_EQ(counter->inDroppedPkts(), 7u);
  EXPECT_EQ(counter->inDroppedBytes(), 700u);
  EXPECT_EQ(+row.queueStat[3].bytes, 2003u);
  EXPECT_EQ(counter->queues(3)->bytes(), 2003u);
  for (U8 q = 0; q < 8; ++q) {
    EXPECT_EQ(counter->queues(q)->pkts(), +row.queueStat[q].pkts) << int(q);
    EXPECT_EQ(counter->queues(q)->pktsDropped(), +row.queueStat[q].pktsDropped) << int(q);
  }

  // A poll without growth writes the row back unchanged; clearing changes nothing.
  rig.poll();
  rig.processor->doClearCounters(et1, rig.chip.readers);
  EXPECT_EQ(rig.row(), row);
}

TEST(QueueProcessor, SumsThatSubtractNeverGoBackwards) {
  ProcessorRig rig({0});
  // Packets minus dropped, for queue 0 and for the interface's drops.
  AsicReadEntryFieldId const dropped(AsicReadEntryId(1, 0), 2, subtract);
  // Term 0 of this sum already adds the packets, so the new one goes in as term 1.
  rig.processor->map()->queues(0)->queueStatMap(pkts)->counterRegIs(1, dropped);
  // Subtracts the same queue register from the interface's drops, to put the interface sums under
  // the same test as the queue sums.
  rig.processor->map()->intfQueueCounterMap(inDroppedPkts)->counterRegIs(1, dropped);
  struct Poll {
    U64 packets, dropped, drops;  // the registers; a value that did not move was read stale
    U64 queuePkts, intfDrops;     // published, in the entity and in the row
  };
  // The first poll gives 100 - 10 = 90 and 50 - 10 = 40. In the second only the subtracted
  // register moves, by 5, so both sums would fall and are held instead. The third gives 130 - 15 =
  // 115 and 80 - 15 = 65: the 5 held back is settled there, where simply adding the growth of 30
  // would give 120.
  for (Poll const p :
       {Poll{100, 10, 50, 90, 40}, Poll{100, 15, 50, 90, 40}, Poll{130, 15, 80, 115, 65}}) {
    rig.chip.queue(0).values = {{1, p.packets}, {2, p.dropped}};
    rig.chip.intfDrops().values = {{0, p.drops}};
    rig.poll();
    EXPECT_EQ(rig.current(et1)->queues(0)->pkts(), p.queuePkts);
    EXPECT_EQ(+rig.row().queueStat[0].pkts, p.queuePkts);
    EXPECT_EQ(rig.current(et1)->inDroppedPkts(), p.intfDrops);
    EXPECT_EQ(+rig.row().inDroppedPkts, p.intfDrops);
  }
}

// The number of entries covers both the stored row and the highest queue polled: 4 stored entries
// and queue 9 give 10, with entries 4 to 8 at zero. Without a row and without queues it is 1.
TEST(QueueProcessor, RowShapes) {
  struct Case {
    char const* what;
    std::vector<U8> queues;
    size_t storedCount;  // 0: no stored row
    size_t count;
  };
  for (auto const& c : std::vector<Case>{{"no row, no queues", {}, 0, 1},
                                         {"no row, queues 0 to 7", {0, 1, 2, 3, 4, 5, 6, 7}, 0, 8},
                                         {"stored 4, queue 9", {9}, 4, 10}}) {
    ProcessorRig rig(c.queues);
    if (c.storedCount) {
      QueueRow stored{};
      stored.intfIdIs(et1);
      stored.inDroppedPkts = 40;
      stored.queueStat.resize(c.storedCount);
      for (size_t q = 0; q < c.storedCount; ++q) stored.queueStat[q] = {77, 1, 2, 3, 4};
      // Stored after the machine was built and before the first poll, so the processor meets it as
      // a row left by an earlier run.
      rig.table->intfQueueCounterIs(stored);
    }
    for (U8 q : c.queues) rig.chip.queue(q).values = {{0, 100}};
    rig.poll();
    QueueRow const row = rig.row();
    EXPECT_EQ(row.intfId(), et1) << c.what;
    ASSERT_EQ(row.queueStat.size(), c.count) << c.what;
    for (size_t q = 0; q < c.count; ++q) {
      bool const polled = std::find(c.queues.begin(), c.queues.end(), q) != c.queues.end();
      bool const stored = q < c.storedCount;
      // The expected entry starts at zero, takes the stored values if the row had them, and then
      // gains 100 bytes if the queue was polled. Queue 9 lies outside the stored row and so
      // expects 100 alone.
      Interface::QueueCounter::IntfQueueStat expected{};
      if (stored) expected = {77, 1, 2, 3, 4};
      if (polled) expected.bytes += 100;
      EXPECT_EQ(row.queueStat[q], expected) << c.what << " queue " << q;
    }
    // No drops reader is created in this test, so a stored count of 40 has to come through
    // unchanged.
    EXPECT_EQ(+row.inDroppedPkts, c.storedCount ? 40u : 0u) << c.what;
  }
}

TEST(QueueProcessor, QueueSeventeenStopsTheRowButNotTheEntity) {
  // 10 unicast and 8 multicast queues give the entity indices 0 to 17, while the 17 entries of a
  // row end at index 16.
  ProcessorRig rig({17}, 10);  // queues 0 to 17 in the entity
  rig.chip.intfDrops().values = {{0, 3}};
  rig.chip.queue(17).values = {{0, 9}};
  try {
    rig.processor->doProcessResults(et1, rig.chip.readers, rig.chip.snapshot);
    FAIL() << "no exception";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "QueueIndex::value < QueueIndex::min or > QueueIndex::max not allowed");
  }
  // The entity received the interface's drops before the exception, and they are not taken back.
  EXPECT_EQ(rig.current(et1)->inDroppedPkts(), 3u);
  // The row is not written in part: when the exception leaves the processor, the table is still
  // empty.
  EXPECT_EQ(rig.table->size(), 0u);
}

TEST(QueueProcessor, StoredRowWithTooManyEntriesIsRefused) {
  ProcessorRig rig;
  QueueRow stored{};
  stored.intfIdIs(et1);
  stored.inDroppedPkts = 9;
  U32 const count = 20;  // past the 17 entries a row has
  // The count is written straight into the bytes at the start of queueStat, which gives a row
  // whose count is larger than its room.
  std::memcpy(reinterpret_cast<char*>(&stored) + offsetof(QueueRow, queueStat), &count,
              sizeof count);
  rig.table->intfQueueCounterIs(stored);
  rig.chip.queue(0).values = {{0, 5}};
  // The refusal has to come before anything is added. Unlike the case of queue 17, the entity
  // stays untouched too: queue 0 keeps 0 bytes and not 5.
  EXPECT_THROW(rig.processor->doProcessResults(et1, rig.chip.readers, rig.chip.snapshot),
               Kiv::ArrayFullException);
  QueueRow const after = rig.table->intfQueueCounter(et1);
  EXPECT_EQ(+after.inDroppedPkts, 9u) << "nothing written";
  EXPECT_EQ(rig.current(et1)->queues(0)->bytes(), 0u);
}

TEST(QueueProcessor, QueueMissingFromTheEntityIsSkipped) {
  ProcessorRig rig({2, 12});
  auto const counter = rig.current(et1);
  // Removed after build, so the map still has sums for queue 12 and its register still grows, but
  // there is no queue to add them to.
  counter->queuesDel(12);
  rig.chip.queue(2).values = {{1, 4}};
  rig.chip.queue(12).values = {{1, 6}};
  rig.poll();
  EXPECT_EQ(counter->queues(2)->pkts(), 4u);
  EXPECT_FALSE(counter->queuesHas(12));
  // Queue 2 makes the row 3 entries long; counting queue 12 would have made it 13.
  EXPECT_EQ(rig.row().queueStat.size(), 3u) << "queue 12 is in neither place";
}

TEST(QueueProcessor, WithoutQueueDirectoryNothingHappens) {
  ProcessorRig rig;
  TestSupport::TraceCapture capture({"QueueController"});
  // et2 was never given a queue directory. The processor traces this and returns without creating
  // a directory or a row, even though it was handed valid readers.
  rig.processor->doProcessResults(et2, rig.chip.readers, rig.chip.snapshot);
  EXPECT_TRUE(capture.contains("Interface Ethernet1/2 has no queue counter dir entry"));
  EXPECT_EQ(rig.table->size(), 0u);
  EXPECT_FALSE(rig.current(et2));
}

TEST(QueueProcessor, CorruptedRowStartsAfresh) {
  ProcessorRig rig;
  rig.chip.queue(0).values = {{0, 50}};
  // Leaves a good row with 50 bytes and a snapshot of 50, the point from which the later growth is
  // measured.
  rig.poll();
  std::vector<Kiv::String8> reports;
  // Collects the reports, so that the test can require exactly one for the damaged row.
  rig.table->corruptionHandlerIs([&](Kiv::String8 const& m) { reports.push_back(m); });
  {
    // Damage every slot of the table's region: the row's check no longer matches.
    std::fstream file(rig.tablePath, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    auto const size = static_cast<size_t>(file.tellg());
    // The header is left as it is, so the damage is confined to the slots behind it.
    std::vector<char> junk(size - Quarn::headerBytes, '\x5a');
    file.seekp(Quarn::headerBytes);
    // The stream closes at the end of this block, which writes out what it still buffers before
    // the next poll.
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  rig.chip.queue(0).values = {{0, 80}};
  rig.poll();
  ASSERT_EQ(reports.size(), 1u);
  QueueRow const row = rig.row();
  EXPECT_EQ(row.queueStat.size(), 8u);
  // The old 50 went with the damaged row, so the new one holds 80 - 50 = 30. The entity does not
  // depend on the row and reaches the full 80.
  EXPECT_EQ(+row.queueStat[0].bytes, 30u) << "only this poll's growth";
  EXPECT_EQ(rig.current(et1)->queues(0)->bytes(), 80u) << "the entity keeps its totals";
}

TEST(QueueProcessor, AnotherProcessReadsTheRow) {
  ProcessorRig rig;
  rig.chip.intfDrops().values = {{1, 1234}};
  rig.chip.queue(5).values = {{0, 4321}};
  rig.poll();
  // The child opens the table anew by its path, with read access, instead of using the table
  // object it inherited.
  pid_t const child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AllIntfQueueCounters reader(Quarn::FileSpec{rig.tablePath, Quarn::Access::read});
    QueueRow const row = reader.intfQueueCounter(et1);
    // A failed check in the child would not reach the parent's test result, so the comparison is
    // reduced to one value and passed back as the exit status.
    bool const ok =
        row.inDroppedBytes == 1234 && row.queueStat.size() == 8 && row.queueStat[5].bytes == 4321;
    // Leaves without running destructors or exit handlers, so the child neither tears down its
    // copy of the fixture nor goes on with the remaining tests.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The exit status means something only after a normal exit, so a child ended by a signal counts
  // as a failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
