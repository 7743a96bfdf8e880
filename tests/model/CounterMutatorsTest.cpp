// The statistic mutators.
#include <gtest/gtest.h>

#include "model/CounterMutators.h"

using namespace Orva::Counters;

TEST(StatisticMutators, SettersKeep63BitsWhereTheRecordDoes) {
  // Bit 63 plus 5. A counter that keeps 63 bits loses the top bit and reads 5, while one stored in
  // full returns the whole number. Which of the two applies differs from counter to counter.
  U64 const big = (U64{1} << 63) + 5;
  Interface::IntfStatistics intf;
  setIntfStatistic(intf, outOctets, big);
  setIntfStatistic(intf, inOctets, big);
  setIntfStatistic(intf, outDiscards, big);
  EXPECT_EQ(intf.outOctets.value(), 5u);
  EXPECT_EQ(intf.inOctets, big);
  EXPECT_EQ(intf.outDiscards.value(), 5u);
  Interface::EthStatistics eth;
  setEthIntfStatistic(eth, in1523ToMaxOctetFrames, big);
  setEthIntfStatistic(eth, out64OctetFrames, big);
  setEthIntfStatistic(eth, inPfcFrames, 7);
  EXPECT_EQ(eth.in1523ToMaxOctetFrames, big);
  EXPECT_EQ(eth.out64OctetFrames.value(), 5u);
  EXPECT_EQ(eth.inPfcFrames.value(), 7u);
  // A number outside the enumeration ends the process through an assertion instead of being
  // ignored.
  EXPECT_DEATH(setEthIntfStatistic(eth, static_cast<EthCounter>(35), 1), "false");
  EXPECT_DEATH(setIntfStatistic(intf, static_cast<IntfCounter>(12), 1), "false");
}

TEST(StatisticMutators, QueueAdders) {
  Interface::QueueCounter::IntfQueueStat stat{};
  // This adder reports an unknown statistic by returning false, unlike the row adder below, which
  // dies on one.
  EXPECT_FALSE(incQuarnQueueCounter(stat, static_cast<QueueStat>(7), 0));
  EXPECT_TRUE(incQuarnQueueCounter(stat, pktsDropped, 1));
  EXPECT_EQ(stat.pktsDropped, 1u);
  EXPECT_EQ(stat.bytes, 0u);
  Interface::QueueCounter::IntfQueueCounter row{};
  // Starts at the largest value, so adding 2 wraps round to 1 instead of stopping at the limit.
  row.inDroppedBytes = ~U64{0};
  EXPECT_TRUE(incQuarnIntfQueueCounter(row, inDroppedBytes, 2));
  EXPECT_EQ(row.inDroppedBytes, 1u);
  EXPECT_DEATH(incQuarnIntfQueueCounter(row, static_cast<IntfQueueCounter>(2), 1), "false");

  auto counter = Kiv::make<Interface::IntfQueueCounter>(Kiv::Name("current"));
  // Only queue 3 is created. The adders do not create queues, so adding to queue 9 changes
  // nothing.
  counter->queuesIs(U8{3}, Interface::pktTypeUnicast);
  incQueueCounter(counter, bytes, 3, 40);
  incQueueCounter(counter, bytes, 3, 0);
  incQueueCounter(counter, pkts, 9, 1);  // no such queue: skipped
  incIntfQueueCounter(counter, inDroppedPkts, 6);
  EXPECT_EQ(counter->queues(3)->bytes(), 40u);
  EXPECT_EQ(counter->inDroppedPkts(), 6u);
  // Queue 3 exists, so it is the statistic number 4 that causes the death here.
  EXPECT_DEATH(incQueueCounter(counter, static_cast<QueueStat>(4), 3, 1), "false");
}
