// The command-ring back end: flow control on ring space, one batch in flight, readers' slots.
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "SchanFixture.h"
#include "polling/IntfReader.h"
#include "support/TraceCapture.h"

namespace SchanTest {
namespace {

class TesselBackEnd : public ::testing::Test {
 protected:
  TesselBackEnd() { Kiv::activityManager()->manualClockIs(1000.0); }
  void build(U32 ringBytes, U32 ports = 8) {
    sim = std::make_unique<SimSetup>(twoRegisters(ports));
    sim->chip->moduleIs(1, 2);
    ring = std::make_unique<CmdRing>(sim->chip, ringBytes);
    ring->copIdToHverIs(1, 2);
    for (U32 port = 0; port < ports; ++port) {
      trainPorts.push_back(portReaders(*ring->backEnd, *sim, 1, port));
      readers.push_back(trainPorts.back().readers[0]);
    }
  }
  TesselHwReaderHelper& backEnd() { return *ring->backEnd; }
  /// Readers taken into one open batch until the first refusal.
  size_t acceptedInOneBatch() {
    backEnd().prepareEnqueue();
    size_t n = 0;
    while (n < readers.size() && backEnd().enqmsg(1, readers[n])) ++n;
    return n;
  }

  std::unique_ptr<SimSetup> sim;
  std::unique_ptr<CmdRing> ring;
  std::vector<PortReaders> trainPorts;      // each port's readers, for runTrain
  std::vector<Kiv::Ptr<HwReader>> readers;  // each port's first reader
};

TEST_F(TesselBackEnd, ReservesOneHundredTwentyBytesPerCommand) {
  struct Row {
    U32 freeBytes;
    size_t accepted;
  };
  for (Row const& row : {Row{600, 4}, Row{601, 5}, Row{120, 0}}) {
    build(row.freeBytes);
    TestSupport::TraceCapture capture({"TesselHwReader"});
    EXPECT_EQ(acceptedInOneBatch(), row.accepted) << row.freeBytes << " bytes free";
    EXPECT_TRUE(capture.contains(" CmdRing overflow. Pausing enqueue " +
                                 std::to_string(row.freeBytes) + " enqueued commands " +
                                 std::to_string(row.accepted)));
    readers.clear();
  }
}

TEST_F(TesselBackEnd, OneBatchInFlight) {
  build(4096);
  sim->chip->latencyIs(1.0);
  EXPECT_TRUE(backEnd().resultsReady());  // before any batch
  ASSERT_EQ(acceptedInOneBatch(), readers.size());
  backEnd().postEnqueue();
  EXPECT_FALSE(backEnd().enqueueReady());
  EXPECT_EQ(backEnd().cmdEnqVersion(), 1u);
  EXPECT_FALSE(backEnd().resultsReady());

  TestSupport::TraceCapture capture({"TesselHwReader"});
  backEnd().prepareEnqueue();
  EXPECT_FALSE(backEnd().enqueueReady());
  EXPECT_TRUE(capture.contains("CmdBatch in use. Pausing enqueue "));

  Kiv::activityManager()->advance(1.0);
  EXPECT_TRUE(backEnd().resultsReady());
  EXPECT_EQ(ring->status->dequeuedVersion(), 1u);  // acknowledged by the status machine
  auto const batch = backEnd().cmdBatch();
  backEnd().prepareEnqueue();
  EXPECT_TRUE(backEnd().enqueueReady());
  EXPECT_EQ(backEnd().cmdBatch(), batch);  // reused, emptied
  EXPECT_EQ(batch->cmdCount(), 0u);
}

TEST_F(TesselBackEnd, EmptyTrainLeavesTheBatchOpen) {
  build(4096);
  backEnd().prepareEnqueue();
  backEnd().postEnqueue();
  EXPECT_TRUE(backEnd().enqueueReady());
  EXPECT_EQ(backEnd().cmdEnqVersion(), 0u);
  EXPECT_EQ(ring->config->enqVersion(), 0u);
  backEnd().prepareEnqueue();
  EXPECT_TRUE(backEnd().enqueueReady());
}

TEST_F(TesselBackEnd, AnswerForAReaderThatWentAwayIsDropped) {
  build(4096);
  sim->chip->latencyIs(0.5);
  ASSERT_EQ(acceptedInOneBatch(), readers.size());
  backEnd().postEnqueue();
  // The polling engine rebuilt the interfaces' readers meanwhile.
  readers.clear();
  trainPorts.clear();
  Kiv::activityManager()->advance(0.5);
  EXPECT_TRUE(backEnd().resultsReady());
  EXPECT_EQ(sim->chip->answers(), 8u);
  EXPECT_EQ(ring->ringSm->cmdsInRing(), 0u);
}

TEST_F(TesselBackEnd, MultiFieldSlotsRunToTwoHundredOne) {
  build(4096, 1);
  auto const& entry = sim->entries[1];  // four fields
  auto reader = ring->backEnd->hwReaderFactory(entry, 1, 0, 0, 0, 0, CounterIndex(198));
  // Slots follow the iteration order of the entry's field map.
  U32 slot = 198;
  for (auto it = entry->counterFieldIter(); !it.atEnd(); ++it)
    EXPECT_EQ(reader->getSnapshotIndexByField(it.key()).value(), slot++);
  EXPECT_EQ(reader->getSnapshotIndexByField(9).value(), 0);
  EXPECT_THROW(ring->backEnd->hwReaderFactory(entry, 1, 0, 0, 0, 0, CounterIndex(199)),
               Kiv::RangeException);
  // A single-field reader has one slot for any field.
  auto single = ring->backEnd->hwReaderFactory(sim->entries[0], 1, 0, 0, 0, 0, CounterIndex(202));
  EXPECT_EQ(single->getSnapshotIndexByField(5).value(), 202);
}

TEST_F(TesselBackEnd, BrokenPreconditionsAreFatal) {
  build(4096, 1);
  EXPECT_DEATH(ring->backEnd->hwReaderFactory(sim->entries[0], 7, 0, 0, 0, 0, CounterIndex(0)),
               "copIdToHverIteratorConst\\(\\).isMemberOf\\( copId \\)");
  EXPECT_DEATH(readers[0]->getValByField(1),
               "descriptor\\(\\)->counterFieldIteratorConst\\(\\).isMemberOf\\( fieldId \\)");
  backEnd().prepareEnqueue();
  EXPECT_THROW(backEnd().enqmsg(129, readers[0]), Kiv::RangeException);
}

/// A chip that answers every read with a write acknowledgement's header (as stale ring memory
/// may hold one) and answers writes only when told to.
class WriteChip : public Tessel::SchanDevice {
 public:
  bool answersWrites = false;
  void schanExchange(U32, U32 const* cmd, U32, U32* resp, U32 respWords) override {
    U32 const opcode = schanOpcode(cmd[0]);
    bool const write = opcode == registerWriteOpcode || opcode == tableWriteOpcode;
    if (write && !answersWrites) return;
    for (U32 i = 0; i < respWords; ++i) resp[i] = i == 0 ? registerWriteAckOpcode << 26 : 0;
  }
  Kiv::Seconds schanLatency() const override { return 0.01; }
};

/// A read of `words` answer words; one that `throws` fails as it takes its answer.
class ReadOf : public Tessel::SchanCmd {
 public:
  explicit ReadOf(U32 words, bool throws = false) : words_(words), throws_(throws) {}
  U32 dwc_write() const override { return 1; }
  U32 dwc_read() const override { return words_; }
  Tessel::Fapmask fapmask() const override { return {}; }
  void fillCmdIntoBuf(Kiv::BytePtr buf) const override {
    U32 const header = registerReadOpcode << 26;
    std::memcpy(buf, &header, sizeof header);
  }
  void readRespFromBuf(Kiv::BytePtr) const override {
    if (throws_) throw std::runtime_error("answer refused");
  }

 private:
  U32 words_;
  bool throws_;
};

/// A back end that notes the entries whose readers it is asked for, in turn.
class NotingBackEnd : public TesselHwReaderHelper {
 public:
  using TesselHwReaderHelper::TesselHwReaderHelper;
  Kiv::Ptr<HwReader> hwReaderFactory(Kiv::Ptr<AsicReadEntry const> const& entry, U32 copId, U32 id,
                                     U32 variant, U32 tableEntry, U32 arrayIndex,
                                     CounterIndex snapshotIndex) override {
    asked.push_back(entry->id());
    return TesselHwReaderHelper::hwReaderFactory(entry, copId, id, variant, tableEntry, arrayIndex,
                                                 snapshotIndex);
  }
  std::vector<AsicReadEntryId> asked;
};

/// The readers of one interface, from one register table.
class TableReader : public IntfReader {
 public:
  explicit TableReader(Kiv::Ptr<AsicEntryDir> table)
      : IntfReader(Lanx::IntfId::ethernet(1, 1)), table_(std::move(table)) {}
  void populateMyReaders(Kiv::Ptr<HwReaderHelper> const& helper, U32 copId) override {
    populateReaders(table_, helper, copId);
  }

 private:
  Kiv::Ptr<AsicEntryDir> table_;
};

// The back end is asked for readers in the table's order; the readers and their commands lie in
// memory in the order the train walks them (the directory's), and rebuilds reuse the room of
// the readers they replace.
TEST(CmdRingPlacement, ReadersLieInTheTrainsOrderAndARebuildReusesTheirRoom) {
  std::vector<Sim::SimRegister> registers;
  for (U32 r = 0; r < 48; ++r)
    registers.push_back({"r" + std::to_string(r), false, 0x21, 0x100 * r, 4, 1, 2,
                         r % 8 == 3 ? std::vector<Sim::SimField>{{0, 16}, {16, 16}}
                                    : std::vector<Sim::SimField>{{0, 32}}});
  SimSetup sim(registers);
  auto table = asicEntryDirFactory(7);
  for (auto const& entry : sim.entries) table->entryIs(entry);
  std::vector<AsicReadEntryId> tableOrder;
  for (auto it = table->entryIter(); !it.atEnd(); ++it) tableOrder.push_back(it.key());
  ASSERT_FALSE(std::is_sorted(tableOrder.begin(), tableOrder.end()));

  CmdRingOf<NotingBackEnd> ring(sim.chip, 1 << 16);
  ring.copIdToHverIs(0, 2);
  auto reader = Kiv::make<TableReader>(table);
  std::vector<std::set<uintptr_t>> rooms;
  for (int build = 0; build < 5; ++build) {
    ring.backEnd->asked.clear();
    if (build == 0) {
      reader->populateMyReaders(ring.backEnd, 0);
    } else {
      reader->needReinitHwReadersIs(true);
      ASSERT_TRUE(reader->maybeReinitHwReaders(ring.backEnd, 0));
    }
    EXPECT_EQ(ring.backEnd->asked, tableOrder) << build;
    // By kind of reader: each kind's readers, and their commands, in ascending addresses.
    std::array<uintptr_t, 2> lastReader{};
    std::array<uintptr_t, 2> lastCommand{};
    for (Kiv::Ptr<HwReader> const& hw : reader->hwReaderList()) {
      size_t const kind = hw->descriptor()->counterFieldSize() == 1 ? 0 : 1;
      auto const at = reinterpret_cast<uintptr_t>(hw.ptr());
      auto const command =
          reinterpret_cast<uintptr_t>(static_cast<TesselHwReader&>(*hw).readHwSchanCmd().ptr());
      EXPECT_GT(at, lastReader[kind]) << build << " " << hw->readEntryId();
      EXPECT_GT(command, lastCommand[kind]) << build << " " << hw->readEntryId();
      lastReader[kind] = at;
      lastCommand[kind] = command;
    }
    std::set<uintptr_t> room;
    for (Kiv::Ptr<HwReader> const& hw : reader->hwReaderList()) {
      room.insert(reinterpret_cast<uintptr_t>(hw.ptr()));
      room.insert(
          reinterpret_cast<uintptr_t>(static_cast<TesselHwReader&>(*hw).readHwSchanCmd().ptr()));
    }
    // The polling list holds the replaced readers until it is next read, so a rebuild takes the
    // room of the one before the last: the pool does not grow.
    if (build >= 2) {
      EXPECT_EQ(room, rooms[build - 2]) << build;
    }
    rooms.push_back(room);
  }
}

// A read command keeps whatever mask it is given, whether it names one module or not.
TEST(CmdRingRead, ACommandKeepsItsMask) {
  auto const maskOf = [](std::vector<U32> const& modules) {
    Tessel::Fapmask mask;
    for (U32 m : modules) mask.fapIdIs(Tessel::FapId(m), true);
    return mask;
  };
  auto command = readHwSchanCmdFactory(1, 2, 0x40, nullptr);
  EXPECT_EQ(command->cmdmask(), Tessel::Fapmask());
  for (std::vector<U32> const& modules :
       std::vector<std::vector<U32>>{{3}, {1, 70}, {0}, {128}, {}, {5, 64, 128}, {127}}) {
    command->cmdmaskIs(maskOf(modules));
    EXPECT_EQ(command->cmdmask(), maskOf(modules)) << modules.size();
    EXPECT_EQ(command->fapmask(), maskOf(modules)) << modules.size();
    for (U32 m : {0u, 3u, 70u, 128u})
      EXPECT_EQ(command->cmdmaskOnly(Tessel::FapId(m)), modules == std::vector<U32>{m}) << m;
  }
  // A command made where one with a mask of several modules was starts with an empty mask.
  command->cmdmaskIs(maskOf({2, 9}));
  auto const* const gone = command.ptr();
  command = nullptr;
  command = readHwSchanCmdFactory(1, 2, 0x40, nullptr);
  EXPECT_EQ(command.ptr(), gone);
  EXPECT_EQ(command->cmdmask(), Tessel::Fapmask());
}

// The back end's own reader reads its field with a decoding kept in the entry; an entry given
// another description decodes the next answer by that one.
TEST_F(TesselBackEnd, AnAnswerIsDecodedByTheEntrysDescriptionOfTheMoment) {
  build(4096, 1);
  HwReader const& reader = *readers[0];
  sim->chip->count(1, 0, 0, 0, 0x1234);
  runTrain(backEnd(), trainPorts);
  EXPECT_EQ(reader.getValByField(0), 0x1234u);

  // The register's field read as its upper byte alone, then as a whole again.
  AsicUtils::BcmAsicBase upperByte("portPkts", false, 1, {{0, 8, 8}});
  AsicUtils::AsicBase* const whole = sim->entries[0]->descriptor();
  sim->entries[0]->descriptorIs(&upperByte);
  sim->chip->count(1, 0, 0, 0, 0x1111);
  runTrain(backEnd(), trainPorts);
  EXPECT_EQ(reader.getValByField(0), 0x23u);
  sim->entries[0]->descriptorIs(whole);
  runTrain(backEnd(), trainPorts);
  EXPECT_EQ(reader.getValByField(0), 0x2345u);
  EXPECT_TRUE(reader.hasValidResponse());
}

// An answer is decoded without a frame while nothing is traced per read, and by the full path
// while something is: both leave the same values and ring-log records, and the traces of one
// answer come in their order.
TEST_F(TesselBackEnd, AnAnswerIsLoggedAlikeTracedOrNot) {
  build(4096, 2);
  for (U32 port = 0; port < 2; ++port) {
    sim->chip->count(1, 0, port, 0, 0x100 + port);
    sim->chip->count(1, 1, port, 3, 0x200 + port);
  }
  auto const trainRecords = [&] {
    Ringlog::Ring const& ring = schanRinglog();
    U64 const before = ring.written();
    runTrain(backEnd(), trainPorts);
    std::vector<std::tuple<std::string, U64, U64>> records;
    for (size_t i = ring.size() - (ring.written() - before); i < ring.size(); ++i)
      records.emplace_back(ring.at(i).label, ring.at(i).a, ring.at(i).b);
    return records;
  };
  auto const untraced = trainRecords();
  // Each port's single-field value, and the one field of the table entry that counted.
  ASSERT_EQ(untraced.size(), 4u);
  EXPECT_EQ(untraced[0],
            std::make_tuple(std::string("getResult[ reg: ] value:"), U64{0}, U64{0x100}));
  EXPECT_EQ(readers[1]->getValByField(0), 0x101u);

  TestSupport::TraceCapture capture({"TesselHwReader"});
  EXPECT_EQ(trainRecords(), untraced);
  std::vector<std::string> firstAnswer;
  for (auto const& line : capture.lines())
    if (firstAnswer.size() < 4 && line.text.find("TesselHwReader::") == 0 &&
        line.text.find("Helper") == std::string::npos)
      firstAnswer.push_back(line.text.substr(0, line.text.find_first_of(" [")));
  EXPECT_EQ(firstAnswer, (std::vector<std::string>{
                             "TesselHwReader::readRespFromBuf", "TesselHwReader::getResult",
                             "TesselHwReader::getResultCommon", "TesselHwReader::getResult"}));
  EXPECT_EQ(readers[1]->getValByField(0), 0x101u);
}

TEST(CmdRingWrite, AcknowledgementIsTheWordTheChipWroteForThisWrite) {
  struct Case {
    char const* what;
    U32 ringBytes;
    U32 readWords;   // a read ahead of the write: it leaves an acknowledgement-like word behind
    bool readStays;  // the read's batch is still in the ring when the write is packed
    bool answersWrites;
    bool acknowledged;
  };
  for (Case const& c : {
           Case{"memory of an earlier command", 64, 3, false, false, false},
           Case{"at the end of the ring", 16, 1, true, false, false},
           Case{"answered", 64, 3, false, true, true},
       }) {
    SCOPED_TRACE(c.what);
    Kiv::activityManager()->manualClockIs(1000.0);
    auto chip = Kiv::make<WriteChip>();
    chip->answersWrites = c.answersWrites;
    CmdRing ring(chip, c.ringBytes);
    auto const submit = [&](Kiv::Ptr<Tessel::SchanCmd> const& cmd) {
      auto batch = Tessel::schanCmdsFactory();
      batch->cmdAppend(cmd);
      ring.config->doCmdBatchEnq(batch);
      ring.config->enqVersionInc(1);
    };
    submit(Kiv::make<ReadOf>(c.readWords));
    if (!c.readStays) Kiv::activityManager()->advance(0.05);
    auto write = writeHwSchanCmdFactory(1, 2, 1, 0, 0x40, false);
    submit(write);
    Kiv::activityManager()->advance(0.05);
    EXPECT_EQ(ring.status->completedVersion(), 2u);
    EXPECT_EQ(write->acknowledged(), c.acknowledged);
  }
}

/// A chip that keeps what each exchange brought it.
class RecordingChip : public Tessel::SchanDevice {
 public:
  struct Exchange {
    U32 fapId;
    std::vector<U32> cmd;
    U32 respWords;
  };
  std::vector<Exchange> exchanges;
  void schanExchange(U32 fapId, U32 const* cmd, U32 cmdWords, U32* resp, U32 respWords) override {
    exchanges.push_back({fapId, {cmd, cmd + cmdWords}, respWords});
    for (U32 i = 0; i < respWords; ++i) resp[i] = 0;
  }
};

// The ring's memory gets back exactly the words that its oldest slots took, those skipped to
// wrap to the start included, however many slots go back at once.
TEST(CmdRingMemory, GetsBackWhatItsOldestSlotsTook) {
  struct Step {
    U32 take;         // a slot of this many words, or none
    size_t giveBack;  // then the oldest this many slots
    U32 freeBytes;
  };
  Tessel::TesselCmdRing ring(Kiv::make<RecordingChip>(), 64);  // 16 words, 8 slots
  std::vector<Step> steps{{3, 0, 52},
                          {4, 0, 36},
                          {5, 0, 16},
                          {0, 2, 44},
                          // 6 words from word 12 do not fit before the end: 4 are skipped
                          {6, 0, 4},
                          {0, 1, 24},
                          {0, 1, 64}};
  // The slots' list wraps too.
  for (int round = 0; round < 4; ++round)
    steps.insert(steps.end(), {{2, 0, 56}, {2, 0, 48}, {2, 0, 40}, {0, 3, 64}});
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].take) {
      ASSERT_NE(ring.slotNew(steps[i].take), nullptr) << i;
    }
    ring.oldestSlotsDel(steps[i].giveBack);
    EXPECT_EQ(ring.nfreebytes(), steps[i].freeBytes) << i;
  }
}

/// A host's read command: the ring must ask its own operations.
class HostReadCmd : public ReadHwSchanCmd {
 public:
  using ReadHwSchanCmd::ReadHwSchanCmd;
  U32 dwc_write() const override { return 3; }
  U32 dwc_read() const override { return 5; }
  Tessel::Fapmask fapmask() const override {
    Tessel::Fapmask mask;
    mask.fapIdIs(Tessel::FapId(9), true);
    return mask;
  }
  void fillCmdIntoBuf(Kiv::BytePtr buf) const override {
    for (U32 i = 0; i < 3; ++i) std::memcpy(buf + 4 * i, &hostWords[i], sizeof(U32));
  }
  static constexpr U32 hostWords[3] = {0xA, 0xB, 0xC};
};

// What the chip receives of a read command is what its operations give, the library's own command
// and a host's alike, as what the command keeps changes from train to train.
TEST(CmdRing, ReadCommandsArePackedAsTheirOperationsSay) {
  Kiv::activityManager()->manualClockIs(1000.0);
  auto chip = Kiv::make<RecordingChip>();
  CmdRing ring(chip, 4096);
  auto own = readHwSchanCmdFactory(1, 2, 0x1234, nullptr);
  auto host = Kiv::make<HostReadCmd>(1, 2, 0x99, nullptr);
  host->cmdmaskIs(Tessel::Fapmask(Tessel::FapId(5)));
  struct Train {
    U32 header;
    U16 datalen;
    U32 module;
  };
  std::vector<Train> const trains{{0, 8, 5}, {0x2A, 8, 5}, {0x2B, 12, 70}, {0x2B, 12, 128}};
  for (Train const& train : trains) {
    own->headerIs(train.header);
    own->datalenIs(train.datalen);
    own->cmdmaskIs(Tessel::Fapmask(Tessel::FapId(train.module)));
    auto batch = Tessel::schanCmdsFactory();
    batch->cmdAppend(own);
    batch->cmdAppend(host);
    ring.config->doCmdBatchEnq(batch);
    ring.config->enqVersionInc(1);
    Kiv::activityManager()->advance(0.05);
  }
  ASSERT_EQ(chip->exchanges.size(), 2 * trains.size());
  for (size_t t = 0; t < trains.size(); ++t) {
    SCOPED_TRACE(t);
    auto const& ownSeen = chip->exchanges[2 * t];
    EXPECT_EQ(ownSeen.fapId, trains[t].module);
    EXPECT_EQ(ownSeen.cmd, (std::vector<U32>{trains[t].header, 0x1234}));
    EXPECT_EQ(ownSeen.respWords, 1u + trains[t].datalen / 4);
    auto const& hostSeen = chip->exchanges[2 * t + 1];
    EXPECT_EQ(hostSeen.fapId, 9u);
    EXPECT_EQ(hostSeen.cmd, (std::vector<U32>{0xA, 0xB, 0xC}));
    EXPECT_EQ(hostSeen.respWords, 5u);
  }
}

// A reader's command sends the header that the reader has when the back end queues it, and still
// does if the reader goes away before the command is packed.
TEST(CmdRing, AReadSendsItsReadersHeaderAsQueued) {
  Kiv::activityManager()->manualClockIs(1000.0);
  auto chip = Kiv::make<RecordingChip>();
  SimSetup sim(twoRegisters(1));
  CmdRing ring(chip, 4096);
  ring.copIdToHverIs(1, 2);
  auto reader = ring.backEnd->hwReaderFactory(sim.entries[1], 1, 0, 0, 0, 0, CounterIndex(0));
  auto& tessel = static_cast<TesselHwReader&>(*reader);
  schan_msg_readcmd_s const made = tessel.schanCmd();
  U32 const changed = made.header ^ 0x40;
  U32 const address = 0x8000;  // the table's first instance
  std::vector<PortReaders> const ports{{1, 0, {reader}}};
  runTrain(*ring.backEnd, ports);
  tessel.schanCmdIs({changed, made.address});
  runTrain(*ring.backEnd, ports);
  TesselHwReaderHelper& backEnd = *ring.backEnd;
  backEnd.prepareEnqueue();
  ASSERT_TRUE(backEnd.enqmsg(1, reader));
  reader = nullptr;
  backEnd.postEnqueue();
  Kiv::activityManager()->advance(0.05);

  ASSERT_EQ(chip->exchanges.size(), 3u);
  EXPECT_EQ(chip->exchanges[0].cmd, (std::vector<U32>{made.header, address}));
  EXPECT_EQ(chip->exchanges[1].cmd, (std::vector<U32>{changed, address}));
  EXPECT_EQ(chip->exchanges[2].cmd, (std::vector<U32>{changed, address}));
  for (auto const& seen : chip->exchanges) {
    EXPECT_EQ(seen.fapId, 1u);
    EXPECT_EQ(seen.respWords, sim.descriptions[1]->sizeInWords() + 1);
  }
}

TEST(CmdRing, OneCommandThatThrowsLeavesTheOthersAnswered) {
  Kiv::activityManager()->manualClockIs(1000.0);
  auto chip = Kiv::make<WriteChip>();
  chip->answersWrites = true;
  CmdRing ring(chip, 256);
  auto batch = Tessel::schanCmdsFactory();
  batch->cmdAppend(Kiv::make<ReadOf>(3, true));
  auto write = writeHwSchanCmdFactory(1, 2, 1, 0, 0x40, false);
  batch->cmdAppend(write);
  ring.config->doCmdBatchEnq(batch);
  ring.config->enqVersionInc(1);
  Kiv::activityManager()->advance(0.05);
  EXPECT_TRUE(write->acknowledged());
  EXPECT_EQ(ring.status->completedVersion(), 1u);
  EXPECT_EQ(ring.status->dequeuedVersion(), 1u) << "the batch's memory is given back";
  EXPECT_EQ(ring.ringSm->cmdsInRing(), 0u);
}

/// A host's reader whose decoding fails after it saw its response.
class ThrowingReader : public TesselDmaSingleReader {
 public:
  using TesselDmaSingleReader::TesselDmaSingleReader;
  void readResponse() override {
    sawResponse = schanResult() != nullptr;
    throw std::runtime_error("decoding refused");
  }
  bool sawResponse = false;
};

// The answer's words are the ring's again once the command's call is over, also when the reader
// fails on them: it is left holding no response.
TEST(CmdRing, AReaderThatFailsOnItsAnswerKeepsNoHoldOnIt) {
  SimSetup sim(twoRegisters(1));
  CmdRing ring(Kiv::make<RecordingChip>(), 4096);
  ring.copIdToHverIs(1, 2);
  auto reader = Kiv::make<ThrowingReader>(sim.entries[1]);
  ring.backEnd->initializeReader(reader, 1, 0, 0, 0, 0);
  std::array<U32, schan_xmsg_u::maxWords> answer{};
  EXPECT_THROW(
      reader->readHwSchanCmd()->readRespFromBuf(reinterpret_cast<Kiv::BytePtr>(answer.data())),
      std::runtime_error);
  EXPECT_TRUE(reader->sawResponse);
  EXPECT_EQ(reader->schanResult(), nullptr);
}

}  // namespace
}  // namespace SchanTest
