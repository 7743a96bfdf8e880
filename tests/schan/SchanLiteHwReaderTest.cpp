// The lite-ring back end: refused reads, modules without a header version, posting.
#include "SchanFixture.h"
#include "support/TraceCapture.h"

namespace SchanTest {
namespace {

// Tests the lite ring's back end with the single-field register on two ports of module 1. build
// sets up the chip, the ring and one reader per port; each test then prepares, queues and posts
// reads, by hand or through runTrain, and checks what the readers or the ring report.
class LiteBackEnd : public ::testing::Test {
 protected:
  LiteBackEnd() { Kiv::activityManager()->manualClockIs(1000.0); }
  void build(U32 ringBytes, bool recordHver = true) {
    sim = std::make_unique<SimSetup>(twoRegisters(2));
    sim->chip->moduleIs(1, 2);
    ring = std::make_unique<LiteRing>(sim->chip, ringBytes);
    if (recordHver) ring->copIdToHverIs(1, 2);
    for (U32 port = 0; port < 2; ++port)
      readers.push_back(portReaders(*ring->backEnd, *sim, 1, port).readers[0]);
  }
  SchanLiteHwReaderHelper& backEnd() { return *ring->backEnd; }

  std::unique_ptr<SimSetup> sim;
  std::unique_ptr<LiteRing> ring;
  std::vector<Kiv::Ptr<HwReader>> readers;
};

TEST_F(LiteBackEnd, RefusedReadReportsANullResponseAndKeepsItsValue) {
  build(16);  // one register read of four words per post
  sim->chip->count(1, 0, 0, 0, 3);
  sim->chip->count(1, 0, 1, 0, 4);
  // Both readers go in one group, of which runTrain uses just the module number and the readers.
  // With room for one read at a time it needs two passes.
  runTrain(backEnd(), {{1, 0, readers}});
  EXPECT_EQ(readers[1]->getValByField(0), 4u);

  sim->chip->count(1, 0, 1, 0, 4);
  TestSupport::TraceCapture capture({"SchanLiteHwReader"});
  backEnd().prepareEnqueue();
  EXPECT_TRUE(backEnd().enqmsg(1, readers[0]));
  EXPECT_FALSE(backEnd().enqmsg(1, readers[1]));
  backEnd().postEnqueue();
  Kiv::activityManager()->advance(0.01);
  ASSERT_TRUE(backEnd().resultsReady());
  for (auto const& r : readers) backEnd().getResults(1, r);
  backEnd().resultsCleanup();
  EXPECT_TRUE(
      capture.contains("bool Orva::Counters::SchanLiteHwReader::getResultCommon(U32) [ reg: " +
                       valueToStrep(readers[1]->readEntryId()) + " ]: cmdRing error - null resp"));
  // The chip's field holds 4 + 4 = 8 now, while the refused reader keeps the 4 of the first train.
  EXPECT_EQ(readers[1]->getValByField(0), 4u);

  // The ring takes the refused read after the next prepare.
  backEnd().prepareEnqueue();
  EXPECT_TRUE(backEnd().enqmsg(1, readers[1]));
}

TEST_F(LiteBackEnd, ModuleWithoutHeaderVersionIsReadWithTheStandardLayout) {
  // The chip's module speaks version 2, but the back end is not told.
  build(4096, false);
  sim->chip->count(1, 0, 1, 0, 11);
  runTrain(backEnd(), {{1, 0, readers}});
  EXPECT_EQ(readers[1]->getValByField(0), 11u);
}

TEST_F(LiteBackEnd, EveryPreparedTrainIsPosted) {
  build(4096);
  backEnd().prepareEnqueue();
  EXPECT_TRUE(ring->ring->prepared());
  backEnd().postEnqueue();  // nothing taken
  EXPECT_FALSE(backEnd().enqueueReady());
  EXPECT_FALSE(ring->ring->prepared());
  // The clock has not moved since the post: with nothing queued there is no answer to wait for.
  EXPECT_TRUE(backEnd().resultsReady());
}

}  // namespace
}  // namespace SchanTest
