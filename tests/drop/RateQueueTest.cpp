// The sampled sliding window.
#include <gtest/gtest.h>

#include <cmath>

#include "drop/RateQueue.h"
#include "support/TraceCapture.h"

using namespace Orva::Counters;

namespace {

/// The 1-based calls among the first `calls` that a queue keeps.
std::vector<int> keptCalls(double polling, U32 window, U32 size, int calls) {
  RateQueue q(polling, window, size);
  std::vector<int> kept;
  for (int call = 1; call <= calls; ++call)
    if (q.enqueue(call)) kept.push_back(call);
  return kept;
}

}  // namespace

TEST(RateQueue, KeepsOneValueInEveryKCalls) {
  struct Row {
    double polling;
    U32 window;
    U32 size;
    std::vector<int> kept;
  };
  for (auto const& row : std::vector<Row>{
           {2.0, 300, 101, {1, 3, 5, 7, 9}},
           {6.0, 300, 11, {1, 6}},
           {6.0, 60, 11, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
           {6.0, 600, 11, {1}},  // every 10th call
           // Windows whose spacing is a tick computed the same way: one sample per tick, and
           // no extra tick lost to rounding in the accumulated time.
           {60.0 / 7, 60, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
           {60.0 / 9, 60, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
           {60.0 / 11, 60, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
           {60.0 / 13, 60, 14, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
           {60.0 / 17, 60, 18, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
       }) {
    EXPECT_EQ(keptCalls(row.polling, row.window, row.size, 10), row.kept)
        << row.polling << " " << row.window << " " << row.size;
  }
  // The 600-second window of a 60-second first window with 9 samples keeps every 10th tick.
  std::vector<int> const tenth{1, 11, 21, 31, 41, 51, 61, 71, 81, 91};
  EXPECT_EQ(keptCalls(60.0 / 9, 600, 10, 100), tenth);
  for (U32 count : {7u, 11u, 13u, 17u})
    EXPECT_EQ(keptCalls(60.0 / count, 600, count + 1, 100), tenth) << count;
}

TEST(RateQueue, WindowStatistics) {
  RateQueue q(1.0, 10, 3);
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(q.filled());
  EXPECT_EQ(q.delta(), Delta::null);
  EXPECT_EQ(q.average(), 0.0f);
  EXPECT_EQ(q.standardDeviation(), 0.0f);
  auto keep = [&q](S64 v) {
    while (!q.enqueue(v)) {
    }
  };
  keep(10);
  keep(20);
  EXPECT_EQ(q.delta(), Delta::null);
  keep(40);
  EXPECT_TRUE(q.filled());
  EXPECT_EQ(q.delta(), Delta(30));
  EXPECT_FLOAT_EQ(q.average(), 23.333334f);
  EXPECT_FLOAT_EQ(q.standardDeviation(), 12.47219f);
  keep(50);
  EXPECT_EQ(q.dataSize(), 3u);
  EXPECT_EQ(q.head(), 20);
  EXPECT_EQ(q.delta(), Delta(30));
  EXPECT_EQ(q.dataSum(), 110);
  EXPECT_EQ(q.dataSquaresSum(), 400u + 1600u + 2500u);

  q.reset();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.dataSum(), 0);
  EXPECT_TRUE(q.enqueue(5));  // the first value after a reset is kept
  keep(5);
  keep(5);
  EXPECT_EQ(q.standardDeviation(), 0.0f);
  EXPECT_EQ(q.delta(), Delta(0));
}

TEST(RateQueue, GrowthIsTheLow32BitsOfTheDifference) {
  struct Row {
    S64 head, tail;
    U32 delta;
  };
  for (auto const& row : std::vector<Row>{{10, 5, 4294967291u},
                                          {0, 0xFFFFFFFFLL, Delta::null},
                                          {7, 0x100000009LL, 2},
                                          {-3, 4, 7}}) {
    RateQueue q(1.0, 2, 2);
    ASSERT_TRUE(q.enqueue(row.head));
    ASSERT_FALSE(q.enqueue(0));
    ASSERT_TRUE(q.enqueue(row.tail));
    EXPECT_EQ(q.delta().value(), row.delta) << row.head << " " << row.tail;
  }
}

TEST(RateQueue, SizeOneHoldsOnlyTheFirstValue) {
  RateQueue q(2.0, 300, 1);
  EXPECT_TRUE(std::isinf(q.internalInterval()));
  EXPECT_TRUE(q.enqueue(8));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(q.enqueue(9));
  EXPECT_TRUE(q.filled());
  EXPECT_EQ(q.delta(), Delta(0));
}

TEST(RateQueue, DeltaOrderAndText) {
  EXPECT_GT(Delta(Delta::null), Delta(Delta::max));
  EXPECT_EQ(Delta(Delta::min), Delta(0));
  EXPECT_EQ(Delta(), Delta(Delta::null));
  EXPECT_EQ(valueToStrep(Delta()), "4294967295");
  EXPECT_EQ(Kiv::fromText<Delta>("17"), Delta(17));
  EXPECT_THROW(Kiv::fromText<Delta>("4294967296"), Kiv::RangeException);
}

TEST(RateQueue, TracesNameTheWindow) {
  TestSupport::TraceCapture capture({"RateQueue"});
  RateQueue q(2.0, 300, 101);
  q.enqueue(12);
  EXPECT_TRUE(capture.contains("RateQueue::[300]enqueue - 12"));
  EXPECT_TRUE(
      capture.contains("RateQueue::[300]enqueue (new)  [12,] counter:2 head:12 tail:12 "
                       "delta:4294967295\n"));
}

TEST(RateQueue, IndexedMutatorsKeepIndexOrder) {
  RateQueue q(1.0, 10, 5);
  q.dataEnq(1);
  q.dataEnq(2);
  q.dataIs(7, 70);
  q.dataIs(5, 50);
  q.dataIs(1, 20);
  std::vector<std::pair<U32, S64>> seen;
  for (auto it = q.dataIter(); !it.atEnd(); ++it) seen.emplace_back(it.key(), it.value());
  EXPECT_EQ(seen, (std::vector<std::pair<U32, S64>>{{0, 1}, {1, 20}, {5, 50}, {7, 70}}));
  EXPECT_EQ(q.dataMetadata(), RateQueue::DataMetadata(0, 8));
  EXPECT_EQ(q.dataDel(5), 50);
  EXPECT_EQ(q.dataDel(5), 0);
  EXPECT_EQ(q.dataDeq(), 1);
  EXPECT_EQ(q.data(7), 70);
  q.dataEnq(9);
  EXPECT_EQ(q.data(8), 9);
  EXPECT_EQ(q.dataSum(), 0);  // only enqueue keeps the sums
}

TEST(RateQueue, AWrappedWindowKeepsItsOrderAsItGrows) {
  // A full window of 3 has slid round its ring; appends beyond it then grow the ring, first
  // within the queue and then onto the heap, and must keep the samples oldest first.
  RateQueue q(1.0, 2, 3);  // keeps every value
  for (S64 v = 1; v <= 50; ++v) q.enqueue(v * 10);
  ASSERT_EQ(q.head(), 10 * (50 - 2));
  for (S64 v = 51; v <= 70; ++v) q.dataEnq(v * 10);
  std::vector<S64> seen;
  for (auto it = q.dataIter(); !it.atEnd(); ++it) seen.push_back(it.value());
  std::vector<S64> expected;
  for (S64 v = 48; v <= 70; ++v) expected.push_back(v * 10);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(q.tail(), 700);
}

TEST(RateQueueSet, WalksWindowsInOrderThroughChanges) {
  RateQueueSet set;
  for (U32 window : {3600u, 60u, 604800u, 600u, 86400u, 30u, 7200u}) set.ensure(1.0, window, 11);
  auto keys = [&set] {
    std::vector<U32> seen;
    for (auto it = set.begin(); !it.atEnd(); ++it) seen.push_back(it.key());
    return seen;
  };
  EXPECT_EQ(keys(), (std::vector<U32>{30, 60, 600, 3600, 7200, 86400, 604800}));
  Kiv::Ptr<RateQueue> const kept = set.find(600);
  EXPECT_EQ(set.ensure(2.0, 600, 3), kept);  // an existing window is kept as it is
  EXPECT_NE(set.create(1.0, 600, 11), kept);
  EXPECT_EQ(set.size(), 7u);

  // Removing the entry a walk stands on, and adding one before it, leave the walk on course.
  std::vector<U32> walked;
  for (auto it = set.begin(); !it.atEnd(); ++it) {
    walked.push_back(it.key());
    if (it.key() == 600) {
      set.erase(it);
      set.ensure(1.0, 120, 11);
    }
  }
  EXPECT_EQ(walked, (std::vector<U32>{30, 60, 600, 3600, 7200, 86400, 604800}));
  EXPECT_EQ(keys(), (std::vector<U32>{30, 60, 120, 3600, 7200, 86400, 604800}));
  EXPECT_FALSE(set.erase(600));
  EXPECT_TRUE(set.erase(30));
  EXPECT_EQ(set.find(7200)->queueInterval(), 7200u);
  set.clear();
  EXPECT_TRUE(set.begin().atEnd());
  EXPECT_FALSE(set.find(60));
}

TEST(RateQueueDeath, PreconditionsAreFatal) {
  EXPECT_DEATH(RateQueue(300.0, 300, 11), "queueInterval\\(\\) > pollingInterval\\(\\)");
  EXPECT_DEATH(RateQueue(2.0, 300, 0), "internalInterval\\(\\) >= pollingInterval\\(\\)");
  EXPECT_DEATH(RateQueue(2.0, 300, 200), "internalInterval\\(\\) >= pollingInterval\\(\\)");
  EXPECT_DEATH(RateQueue(2.0, 300, 11).head(), "iter");
}
