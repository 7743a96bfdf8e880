// Index pools: the bitmap's searches and the pool record's object arithmetic.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "flex/OrvaFlexCounterSm.h"
#include "platform/kerbo/Bitmap.h"
#include "support/TraceCapture.h"

using Kerbo::Bitmap;
using Kerbo::HBitmap;
using Orva::FlexCounter::PoolInfo;

TEST(KerboBitmap, SearchesHonourRangeAndPreference) {
  Bitmap map(7, 200, HBitmap::allClear);
  // Sets bits 0 to 129, a run that crosses the 64-bit boundaries at 64 and 128, and leaves 130 to
  // 199 clear.
  for (U32 bit = 0; bit < 130; ++bit) map.setBit(bit);
  EXPECT_EQ(map.findClearBitInRange(0, 199, HBitmap::lowest), 130u);
  // The upper bound is inclusive and is respected: bit 130 is clear but lies one past the range.
  EXPECT_EQ(map.findClearBitInRange(0, 129, HBitmap::lowest), HBitmap::none);
  // An end beyond the map is cut to the last bit, 199.
  EXPECT_EQ(map.findClearBitInRange(0, 0xFFFFFFFF, HBitmap::highest), 199u);
  // A range whose start lies above its end is empty, not an error.
  EXPECT_EQ(map.findClearBitInRange(150, 140, HBitmap::lowest), HBitmap::none);
  map.clearBit(64);
  EXPECT_EQ(map.findClearBitInRange(10, 199, HBitmap::lowest), 64u);
  EXPECT_EQ(map.findClearBitInRange(65, 140, HBitmap::lowest), 130u);
  // With no bits at all there is no last bit to cut the range to, so the search must report none.
  EXPECT_EQ(Bitmap(1, 0, HBitmap::allClear).findClearBitInRange(0, 0xFFFFFFFF, HBitmap::lowest),
            HBitmap::none);
  Bitmap full(2, 70, HBitmap::allSet);
  // Exactly 70 bits count as set, with no rounding up to a whole word.
  EXPECT_EQ(full.setCount(), 70u);
  EXPECT_EQ(full.findClearBitInRange(0, 69, HBitmap::lowest), HBitmap::none);
}

TEST(KerboBitmap, RandomOperationsMatchASet) {
  unsigned const seed = std::random_device{}();
  // Puts the seed into every failure message, since each run draws a new one.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  U32 const size = 1 + random() % 5000;
  Bitmap map(0, size, HBitmap::allClear);
  std::set<U32> set;
  for (int step = 0; step < 20000; ++step) {
    U32 const bit = random() % size;
    if (random() % 2) {
      map.setBit(bit);
      set.insert(bit);
    } else {
      map.clearBit(bit);
      set.erase(bit);
    }
    U32 const from = random() % size;
    // The reference answer comes from a plain scan upward from the start; it stays none when every
    // bit from there to the end is set.
    U32 expected = HBitmap::none;
    for (U32 b = from; b < size; ++b)
      if (!set.count(b)) {
        expected = b;
        break;
      }
    ASSERT_EQ(map.findClearBitInRange(from, size - 1, HBitmap::lowest), expected);
  }
  EXPECT_EQ(map.setCount(), set.size());
}

TEST(PoolInfo, HandsOutLowestFreeObject) {
  TestSupport::TraceCapture capture({"OrvaFlexCounterSm"});
  // Eight indices from 100 in objects of two make four objects, starting at 100, 102, 104 and 106.
  auto pool = Kiv::make<PoolInfo>(3, 100, 8, 2, FlexCounters::FapId::allFapsId());
  for (U32 expected : {100u, 102u, 104u, 106u}) EXPECT_EQ(pool->allocCounterIndex(), expected);
  // An exhausted pool answers 0xFFFFFFFF, which callers must check before using the result as an
  // index.
  EXPECT_EQ(pool->allocCounterIndex(), 0xFFFFFFFFu);
  EXPECT_TRUE(capture.contains("no more index available"));
  // Any index within an object frees the whole object: (103 - 100) / 2 is 1, and object 1 starts
  // at 102.
  EXPECT_TRUE(pool->freeCounterIndex(103));  // inside the object that starts at 102
  EXPECT_EQ(pool->allocCounterIndex(), 102u);

  auto fresh = Kiv::make<PoolInfo>(4, 100, 8, 2, FlexCounters::FapId::allFapsId());
  // Marks an object as used without allocating it, so later allocations step over 104.
  fresh->markCounterIndexInUse(104);
  for (U32 expected : {100u, 102u, 106u}) EXPECT_EQ(fresh->allocCounterIndex(), expected);
}

TEST(PoolInfo, MembershipAndPartialObjects) {
  struct Case {
    U32 size, perObject, objects;
  };
  // Only whole objects are handed out: 7 / 2 gives 3 and leaves index 106 over, while 1 / 4 gives
  // none.
  for (Case c : {Case{7, 2, 3}, Case{1, 4, 0}, Case{8, 1, 8}, Case{0, 2, 0}}) {
    auto pool = Kiv::make<PoolInfo>(0, 100, c.size, c.perObject, 0);
    U32 handed = 0;
    while (pool->allocCounterIndex() != 0xFFFFFFFF) ++handed;
    EXPECT_EQ(handed, c.objects) << c.size << "/" << c.perObject;
  }
  auto pool = Kiv::make<PoolInfo>(0, 100, 7, 2, 0);
  EXPECT_FALSE(pool->indexBelongsToPool(99));
  // Membership follows the index range 100 to 106, so the leftover index belongs to the pool
  // although it is never handed out.
  EXPECT_TRUE(pool->indexBelongsToPool(106));
  EXPECT_FALSE(pool->indexBelongsToPool(107));
}

TEST(PoolInfo, FreeingAFreeObjectIsRefused) {
  auto pool = Kiv::make<PoolInfo>(0, 100, 8, 2, 0);
  EXPECT_EQ(pool->allocCounterIndex(), 100u);
  EXPECT_TRUE(pool->freeCounterIndex(100));
  U64 const before = Orva::FlexCounter::flexCounterRing().written();
  EXPECT_FALSE(pool->freeCounterIndex(100));
  // An object that was never allocated is refused just like one freed twice.
  EXPECT_FALSE(pool->freeCounterIndex(102));
  auto const& ring = Orva::FlexCounter::flexCounterRing();
  EXPECT_GT(ring.written(), before);
  // The last position of the ring holds the newest record.
  EXPECT_STREQ(ring.at(ring.size() - 1).label, "freeCounterIndex index already free");
  // The refused frees changed nothing: allocation starts at 100 again and goes on to 102.
  EXPECT_EQ(pool->allocCounterIndex(), 100u);
  EXPECT_EQ(pool->allocCounterIndex(), 102u);
}

TEST(PoolInfoDeathTest, NoObjectSizeZero) {
  // Object arithmetic divides by this size, so zero ends the process at construction. The death
  // test runs the statement in a child process and matches the message.
  EXPECT_DEATH(Kiv::make<PoolInfo>(0, 100, 8, 0, 0), "numCountersPerObject >= 1");
}
