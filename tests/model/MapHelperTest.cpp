// The table loaders.
#include <gtest/gtest.h>

#include "model/MapHelper.h"
#include "support/TraceCapture.h"

using namespace Orva::Counters;

namespace {

struct Descriptors {
  // The last number of each field is its width and decides the mask: 32 gives 0xFFFFFFFF, 64 gives
  // all ones, and 1 gives just 1.
  AsicUtils::AsicBase wide{"wide", false, 4, {{3, 0, 32}, {7, 32, 64}, {9, 96, 1}}};
};

// Leaving out the last argument gives an adding term; 1 makes it subtract.
StatRow_ row(int reg, int entry, int field, int oper = 0) { return {reg, entry, field, oper}; }
// A register of -1 ends a row list. Lists shorter than the array need it, or the zeroed slots
// behind them would be read as rows.
StatRow_ const endRow{-1, 0, 0, 0};

}  // namespace

TEST(TableLoaders, RegisterEntriesWithTheirFieldMasks) {
  Descriptors d;
  auto dir = asicEntryDirFactory(1);
  TestSupport::TraceCapture trace({"CounterInterfaceSm"});
  // A field number of -1 ends the field list, and a full list needs no end mark. Entry 256 does
  // not fit in 8 bits and becomes 0, so the third record lands on id (5, 0). A record without
  // fields may leave the descriptor null.
  RegList_ const regs[] = {{5, 0, 2, &d.wide, {3, 7, -1}},
                           {6, 0, 1, nullptr, {-1, 0, 0}},
                           {5, 256, 4, &d.wide, {3, 7, 9}}};  // same id as the first; no terminator
  initializeAsicEntryDir(dir, regs, 3);
  EXPECT_EQ(dir->entrySize(), 2u);
  auto entry = dir->entry(AsicReadEntryId(5, 0));
  EXPECT_EQ(entry->interval(), 4);  // the later record's
  EXPECT_EQ(entry->counterField(3).bitMask(), 0xFFFFFFFFu);
  EXPECT_EQ(entry->counterField(7).bitMask(), ~U64{0});
  EXPECT_EQ(entry->counterField(9).bitMask(), 1u);
  EXPECT_EQ(dir->entry(AsicReadEntryId(6, 0))->counterFieldSize(), 0u);
  EXPECT_TRUE(trace.contains("Initialize 0 regId 5 0 "));
  EXPECT_TRUE(trace.contains("Field 7"));

  // Fields without a descriptor: refused before any entry is touched.
  RegList_ const bad[] = {{5, 0, 9, &d.wide, {3, -1, 0}}, {8, 0, 1, nullptr, {3, -1, 0}}};
  // The first record is good and the second is not. Entry (5, 0) must still be the same object
  // afterwards, which shows that the whole list is checked before loading starts.
  EXPECT_THROW(initializeAsicEntryDir(dir, bad, 2), Kiv::RangeException);
  EXPECT_EQ(dir->entry(AsicReadEntryId(5, 0)), entry);
  EXPECT_FALSE(dir->entryHas(AsicReadEntryId(8, 0)));
}

TEST(TableLoaders, PerQueueEntriesAndRecipes) {
  Descriptors d;
  auto dir = asicEntryDirFactory(2);
  TestSupport::TraceCapture trace({"CounterInterfaceSm"});
  // Eight queues starting from entry 16 give one entry per queue: queue 0 uses entry 16 and queue
  // 7 uses entry 23.
  QueueTableList_ const queues[] = {{4, 16, 1, &d.wide, 0, 8, {3, -1, 0}}};
  initializePerQueueAsicEntryDir(dir, queues, 1);
  for (U8 e = 16; e < 24; ++e) EXPECT_TRUE(dir->entryHas(AsicReadEntryId(4, e))) << int(e);
  EXPECT_EQ(dir->entrySize(), 8u);
  EXPECT_EQ(trace.count("Queue "), 8u);
  EXPECT_TRUE(trace.contains("Queue 7"));

  QueueCounterMap map;
  // Covers eight queues from queue 8, so 8 to 15. A statistic of -1 ends the list of recipes.
  QueueStatMap_ perQueue{
      8, 8, {{bytes, {row(4, 0, 3), endRow}}, {pkts, {row(4, 0, 7), endRow}}, {-1, {}}}};
  initializePerQueueMap(&map, &perQueue, 1);
  EXPECT_EQ(map.queuesSize(), 8u);
  auto q9 = map.queues(9);
  EXPECT_EQ(q9->queueStatMapSize(), 2u);
  // The queue's own number is added to the row's entry: 0 + 9 is 9. It is not the position within
  // the range, which would give 1.
  EXPECT_EQ(q9->queueStatMap(bytes)->counterReg(0).id(), AsicReadEntryId(4, 9));
  // The range is queues 17 and 18, and 17 is the highest allowed, so loading throws and queue 18
  // is not created.
  QueueStatMap_ beyond{17, 2, {{bytes, {row(4, 0, 3), endRow}}, {-1, {}}}};
  EXPECT_THROW(initializePerQueueMap(&map, &beyond, 1), Kiv::RangeException);
  EXPECT_FALSE(map.queuesHas(18));
  // Each recipe may be loaded only once. A second load ends the process instead of merging rows or
  // replacing them.
  EXPECT_DEATH(initializePerQueueMap(&map, &perQueue, 1), "queueStatMapIteratorConst");

  StatMap_ const intfQueue[] = {{inDroppedPkts, {row(4, 0, 3), endRow}},
                                {inDroppedBytes, {row(4, 1, 7), row(4, 2, 7, 1), endRow}}};
  initializeQueueMap(&map, intfQueue, 2);
  EXPECT_EQ(map.intfQueueCounterMap(inDroppedBytes)->counterRegSize(), 2u);
  EXPECT_EQ(map.intfQueueCounterMap(inDroppedBytes)->statKey(), 1u);
  EXPECT_DEATH(initializeQueueMap(&map, intfQueue, 1), "intfQueueCounterMapIteratorConst");
}

TEST(TableLoaders, StatisticRecipes) {
  CounterTypeMap types(1);
  StatMap_ full{inUcastPkts, {}};
  // Fills each slot, leaving no room for an end mark, so the loader must also stop at the array's
  // size. Even rows add and odd rows subtract, which is why row 3 is expected to subtract.
  for (int r = 0; r < maxStatRows; ++r) full.rows[r] = row(1, r, 0, r % 2);
  StatMap_ const list[] = {full, {inOctets, {row(2, 0, 1), endRow}}};
  initializeStatMap(&types, list, 2);
  EXPECT_EQ(types.map(inUcastPkts)->counterRegSize(), U32(maxStatRows));  // stops at the last slot
  EXPECT_EQ(types.map(inUcastPkts)->counterReg(3).oper(), subtract);
  EXPECT_EQ(types.map(inOctets)->counterReg(0),
            AsicReadEntryFieldId(AsicReadEntryId(2, 0), 1, add));
  // Passes just the second record, whose statistic already has a recipe from the load above.
  EXPECT_DEATH(initializeStatMap(&types, list + 1, 1), "mapIteratorConst");

  CounterMap offset(0);
  StatMap_ shifted{0, {row(1, 250, 2), endRow}};
  // The offset is added to the row's entry and the sum cut to 8 bits: 250 + 0x10A is 516, which
  // leaves 4.
  initializeMap(&offset, &shifted, 0x10A);
  EXPECT_EQ(offset.counterReg(0).id(), AsicReadEntryId(1, (250 + 0x0A) & 0xFF));
}

TEST(QueueCounterMap, MembersSitUnderTheirOwnKeys) {
  QueueCounterMap map;
  EXPECT_EQ(map.queuesIs(U8{3}), map.queuesIs(U8{3}));
  // The highest queue number that is accepted; 18 is refused below.
  EXPECT_EQ(map.queuesIs(U8{17})->queueId(), 17);
  try {
    map.queuesIs(U8{18});
    FAIL();
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(),
                 "PerQueueCounterMap::queueId < 0 or > Expr @QueueController:19 not allowed");
  }
  // Queues 3 and 17 only: the refused request left no member behind.
  EXPECT_EQ(map.queuesSize(), 2u);
  auto recipe = map.intfQueueCounterMapIs(inDroppedBytes);
  EXPECT_EQ(recipe->intfQueueCounter(), inDroppedBytes);
  // Deleting a recipe that is not there returns an empty result and is not an error.
  EXPECT_FALSE(map.queues(3)->queueStatMapDel(2));
}
