// What both back ends do alike, each against the simulated chip through its own ring.
#include <random>

#include "SchanFixture.h"
#include "support/TraceCapture.h"

namespace SchanTest {
namespace {

// Runs the same tests on the command ring and on the lite ring. A test calls build first, lets the
// chip count, sends trains through the back end and compares the readers with the chip's own field
// values. Chip, ring and readers live in the fixture, so values carry over from one train to the
// next. The readers are ordered by module, then port, which decides the read that goes out first.
template <class Ring>
class BackEnd : public ::testing::Test {
 protected:
  BackEnd() { Kiv::activityManager()->manualClockIs(1000.0); }

  /// Module 1 speaks header version 2, module 2 the compact version 3.
  void build(U32 ringBytes, U32 ports = 3) {
    sim = std::make_unique<SimSetup>(twoRegisters(ports));
    for (U32 copId : {1u, 2u}) {
      sim->chip->moduleIs(copId, static_cast<U8>(copId + 1));
    }
    ring = std::make_unique<Ring>(sim->chip, ringBytes);
    for (U32 copId : {1u, 2u}) ring->copIdToHverIs(copId, static_cast<U8>(copId + 1));
    for (U32 copId : {1u, 2u})
      for (U32 port = 0; port < ports; ++port)
        this->ports.push_back(portReaders(*ring->backEnd, *sim, copId, port));
  }

  // Adds up to 49999 to each field on top of what it already holds. The table entry's 12-bit field
  // ends at 4095, so the tests compare with the chip's present value, not with a sum of the
  // counts.
  void countRandomly(std::mt19937_64& random) {
    for (auto const& p : ports)
      for (U32 reg = 0; reg < sim->entries.size(); ++reg)
        for (U32 f = 0; f < sim->entries[reg]->counterFieldSize(); ++f)
          sim->chip->count(p.copId, reg, p.port, f, random() % 50000);
  }

  /// Every reader holds what the chip's fields hold now.
  void expectReadersMatchChip() const {
    for (auto const& p : ports)
      for (U32 reg = 0; reg < p.readers.size(); ++reg)
        for (U32 f = 0; f < sim->entries[reg]->counterFieldSize(); ++f)
          EXPECT_EQ(p.readers[reg]->getValByField(f),
                    sim->chip->hardwareValue(p.copId, reg, p.port, f))
              << "module " << p.copId << " port " << p.port << " register " << reg << " field "
              << f;
  }

  std::unique_ptr<SimSetup> sim;
  std::unique_ptr<Ring> ring;
  std::vector<PortReaders> ports;
};

using Rings = ::testing::Types<CmdRing, LiteRing>;
TYPED_TEST_SUITE(BackEnd, Rings);

TYPED_TEST(BackEnd, ReadsEveryFieldOfBothHeaderLayouts) {
  this->build(4096);
  for (auto const& p : this->ports) {
    EXPECT_FALSE(p.readers[0]->hasValidResponse());
    EXPECT_EQ(p.readers[0]->intervalCount(), 1);
    // The table entry's four fields take the slots after the register's one, in the order of
    // the entry's field map.
    U32 slot = 1;
    // The single-field register took slot 0, so the fields here are expected at 1, 2, 3 and 4.
    for (auto it = this->sim->entries[1]->counterFieldIter(); !it.atEnd(); ++it)
      EXPECT_EQ(p.readers[1]->getSnapshotIndexByField(it.key()).value(), slot++);
  }
  U64 const seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  for (int train = 0; train < 3; ++train) {
    this->countRandomly(random);
    runTrain(*this->ring->backEnd, this->ports);
    this->expectReadersMatchChip();
  }
  for (auto const& p : this->ports) EXPECT_TRUE(p.readers[1]->hasValidResponse());
}

TYPED_TEST(BackEnd, InvalidResponseKeepsThePreviousValues) {
  this->build(4096, 1);
  this->sim->chip->count(1, 0, 0, 0, 7);
  runTrain(*this->ring->backEnd, this->ports);
  this->expectReadersMatchChip();

  TestSupport::TraceCapture capture({TypeParam::facility});
  this->sim->chip->count(1, 0, 0, 0, 5);
  this->sim->chip->count(2, 0, 0, 0, 9);
  this->sim->chip->errorAnswersIs(1);  // the first read of the train: module 1's register
  runTrain(*this->ring->backEnd, this->ports);
  EXPECT_EQ(capture.count("cmdRing error -"), 1u);
  EXPECT_TRUE(capture.contains(" ebit: 1 opcode: 12"));
  // The chip's field stands at 7 + 5 = 12 by now, but the invalid answer left the reader at 7.
  // Module 2's reader in the same train still took its 9.
  EXPECT_EQ(this->ports[0].readers[0]->getValByField(0), 7u);
  EXPECT_EQ(this->ports[1].readers[0]->getValByField(0), 9u);
  // Validity dates from the first train and survives a later invalid answer.
  EXPECT_TRUE(this->ports[0].readers[0]->hasValidResponse());
}

TYPED_TEST(BackEnd, FirstResponseInvalidLeavesTheReaderWithoutValues) {
  this->build(4096, 1);
  // Two modules with two readers each make four reads, so 100 invalid answers cover the whole
  // train.
  this->sim->chip->errorAnswersIs(100);
  runTrain(*this->ring->backEnd, this->ports);
  for (auto const& p : this->ports)
    for (auto const& r : p.readers) EXPECT_FALSE(r->hasValidResponse());
  this->sim->chip->errorAnswersIs(0);
  runTrain(*this->ring->backEnd, this->ports);
  for (auto const& p : this->ports)
    for (auto const& r : p.readers) EXPECT_TRUE(r->hasValidResponse());
}

TYPED_TEST(BackEnd, TrainCutByASmallRingResumesAndLosesNothing) {
  // Room for a read or two at a time, for twelve readers.
  this->build(200);
  // Answers take 0.02, less than the 0.05 that runTrain lets pass before it resumes a cut train.
  this->sim->chip->latencyIs(0.02);
  std::mt19937_64 random(7);
  for (int train = 0; train < 2; ++train) {
    this->countRandomly(random);
    // More than one pass proves that the ring cut the train; a roomier ring would fail here.
    EXPECT_GT(runTrain(*this->ring->backEnd, this->ports), 1);
    this->expectReadersMatchChip();
  }
}

TYPED_TEST(BackEnd, ReaderNotReadInATrainKeepsItsValues) {
  this->build(4096, 1);
  std::mt19937_64 random(3);
  this->countRandomly(random);
  runTrain(*this->ring->backEnd, this->ports);
  std::vector<U64> before;
  for (auto const& p : this->ports) before.push_back(p.readers[1]->getValByField(0));

  this->countRandomly(random);
  // Only the registers are due; the table entries are handed to getResults all the same.
  std::vector<PortReaders> registersOnly;
  // These hold the same reader objects as ports, not copies, so the results arrive in the readers
  // checked below.
  for (auto const& p : this->ports) registersOnly.push_back({p.copId, p.port, {p.readers[0]}});
  auto& backEnd = *this->ring->backEnd;
  // Driven by hand because runTrain passes to getResults just the readers it queued.
  backEnd.prepareEnqueue();
  for (auto const& p : registersOnly) ASSERT_TRUE(backEnd.enqmsg(p.copId, p.readers[0]));
  backEnd.postEnqueue();
  while (!backEnd.resultsReady()) Kiv::activityManager()->advance(0.01);
  for (auto const& p : this->ports)
    for (auto const& r : p.readers) backEnd.getResults(p.copId, r);
  backEnd.resultsCleanup();
  for (size_t i = 0; i < this->ports.size(); ++i) {
    auto const& p = this->ports[i];
    EXPECT_EQ(p.readers[0]->getValByField(0),
              this->sim->chip->hardwareValue(p.copId, 0, p.port, 0));
    // The chip has counted on since, so a match with the saved value shows that getResults left
    // the unread reader alone.
    EXPECT_EQ(p.readers[1]->getValByField(0), before[i]);
  }
}

}  // namespace
}  // namespace SchanTest
