// The framework's maps, slab pool, loop, deferral and traces.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/kiv/Kiv.h"
#include "platform/kiv/SideTable.h"
#include "platform/kiv/SlabPool.h"
#include "support/AllocationCounter.h"
#include "support/TraceCapture.h"

namespace {

std::vector<U32> walk(Kiv::HashMap<U32, int> const& map) {
  std::vector<U32> keys;
  for (auto it = map.begin(); !it.atEnd(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(KivHashMap, OrderDependsOnlyOnTheKeys) {
  unsigned const seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::vector<U32> keys(500);
  std::iota(keys.begin(), keys.end(), 1000);
  Kiv::HashMap<U32, int> forward, shuffled;
  for (U32 k : keys) forward.insert(k, 1);
  std::mt19937 random(seed);
  std::shuffle(keys.begin(), keys.end(), random);
  // The second map also saw other keys come and go, and grew in another sequence.
  for (U32 k = 0; k < 300; ++k) shuffled.insert(90000 + k, 0);
  for (U32 k : keys) shuffled.insert(k, 2);
  for (U32 k = 0; k < 300; ++k) shuffled.erase(90000 + k);
  EXPECT_EQ(walk(forward), walk(shuffled));
  EXPECT_EQ(forward.size(), 500u);
  ASSERT_NE(forward.find(1234), nullptr);
  EXPECT_EQ(forward.find(5), nullptr);
}

TEST(KivHashMap, WalkSurvivesRemovalAndInsertionAndStartsAtAbsentKeys) {
  Kiv::HashMap<U32, int> map;
  for (U32 k = 0; k < 64; ++k) map.insert(k, int(k));
  std::vector<U32> const order = walk(map);
  // Removing the entry under the iterator, and growing the table, keeps the walk on course.
  std::vector<U32> seen;
  for (auto it = map.begin(); !it.atEnd(); ++it) {
    seen.push_back(it.key());
    map.erase(it.key());
    if (seen.size() == 10)
      for (U32 k = 1000; k < 1100; ++k) map.insert(k, 0);
  }
  std::vector<U32> originals;
  std::copy_if(seen.begin(), seen.end(), std::back_inserter(originals),
               [](U32 k) { return k < 64; });
  EXPECT_EQ(originals, order);
  // A walk from an absent key starts where that key would stand.
  Kiv::HashMap<U32, int> small;
  for (U32 k : order) small.insert(k, 0);
  small.erase(order[20]);
  EXPECT_EQ(small.lowerBound(order[20]).key(), order[21]);
}

TEST(KivQueueMap, InsertionOrderAndRemovalDuringAWalk) {
  Kiv::QueueMap<int, int> queue;
  for (int k : {5, 3, 9, 1}) queue.insert(k, k);
  std::vector<int> seen;
  for (auto it = queue.begin(); !it.atEnd(); ++it) {
    seen.push_back(it.key());
    if (it.key() == 3) {
      queue.erase(3);
      queue.erase(9);
      queue.insert(7, 7);
    }
  }
  EXPECT_EQ(seen, (std::vector<int>{5, 3, 1, 7}));
}

struct Shot : Kiv::Clock::NotifieeConst {
  std::vector<Kiv::Seconds> at;
  Kiv::Seconds again = 0;
  void onTime() override {
    at.push_back(Kiv::now());
    if (again > 0) timeMinIs(Kiv::now() + again);
  }
};

TEST(KivLoop, ManualClockFiresTimersInOrderAtTheirTimes) {
  auto* loop = Kiv::activityManager();
  loop->manualClockIs(1000.0);
  Shot a, b;
  a.notifierIs(loop->clock());
  b.notifierIs(loop->clock());
  a.again = 0.5;
  a.timeMinIs(1000.25);
  b.timeMinIs(1000.1);
  loop->advance(1.0);
  EXPECT_EQ(b.at, std::vector<Kiv::Seconds>{1000.1});
  EXPECT_EQ(a.at, (std::vector<Kiv::Seconds>{1000.25, 1000.75}));
  EXPECT_DOUBLE_EQ(Kiv::now(), 1001.0);
  a.timeMinIs(Kiv::endOfTime);  // stopped
  loop->advance(5.0);
  EXPECT_EQ(a.at.size(), 2u);
  EXPECT_GT(Kiv::now(), 0.0);
}

struct KeyedNotifier : Kiv::PtrInterface {
  KIV_TYPE(KeyedNotifier, Kiv::PtrInterface)
  struct NotifieeConst : Kiv::Reactor<KeyedNotifier const> {
    KIV_COLLECTION_HOOKS(Item, U32);
  };
  KIV_VALUE_COLLECTION(130, item, Item, U32, U32);
};

struct DeferringReactor : KeyedNotifier::NotifieeConst {
  std::vector<std::string> runs;
  Kiv::Deferral<U32> pending{*this, 130,
                             [this](U32 const& k) { runs.push_back(std::to_string(k)); },
                             [this] { runs.push_back("all"); }};
  void onItem(U32 key) override { pending.note(key); }
};

TEST(KivDeferral, ImmediateWithoutActivityCoalescedWithOne) {
  auto notifier = Kiv::make<KeyedNotifier>();
  DeferringReactor r;
  r.notifierIs(notifier);
  notifier->itemIs(1, 1);
  EXPECT_EQ(r.runs, std::vector<std::string>{"1"});

  r.activityIs(Kiv::make<Kiv::Activity>(Kiv::Name("test")));
  notifier->itemIs(2, 2);
  EXPECT_EQ(r.runs.size(), 1u);  // deferred
  Kiv::activityManager()->runPending();
  EXPECT_EQ(r.runs, (std::vector<std::string>{"1", "2"}));
  for (U32 k = 10; k < 20; ++k) notifier->itemIs(k, k);
  Kiv::activityManager()->runPending();
  EXPECT_EQ(r.runs, (std::vector<std::string>{"1", "2", "all"}));
}

TEST(KivTrace, LevelsFromCallsAndTheEnvironment) {
  // A facility reads the environment once, when it is first named: every run of the test
  // names a new one.
  static int runs = 0;
  std::string const name = "EnvFacility" + std::to_string(runs++);
  setenv("KIV_TRACE", (name + "/0-3,8,Other/9").c_str(), 1);
  Kiv::TraceFacility& f = Kiv::traceFacility(name);
  unsetenv("KIV_TRACE");
  for (int level : {0, 1, 2, 3, 8}) EXPECT_TRUE(f.enabled(level)) << level;
  for (int level : {4, 7, 9}) EXPECT_FALSE(f.enabled(level)) << level;
  Kiv::traceLevelsIs(name, "5");
  EXPECT_TRUE(f.enabled(5));
  EXPECT_FALSE(f.enabled(0));
}

TEST(KivSideTable, KeepsAValueByOwnerUntilItIsRemoved) {
  Kiv::SideTable<int> table;
  int owners[2];
  EXPECT_EQ(table.of(&owners[0], -1), -1);
  table.valueIs(&owners[0], 5);
  table.valueIs(&owners[1], 6);
  table.valueIs(&owners[0], 7);
  EXPECT_EQ(table.of(&owners[0]), 7);
  EXPECT_EQ(table.of(&owners[1]), 6);
  table.valueDel(&owners[0]);
  table.valueDel(&owners[0]);  // a second removal finds nothing
  EXPECT_EQ(table.of(&owners[0], -1), -1);
  EXPECT_EQ(table.of(&owners[1]), 6);
  table.valueDel(&owners[1]);
  EXPECT_EQ(table.of(&owners[1]), 0);
}

TEST(KivNotification, DefaultExceptionReportGoesToStandardError) {
  auto notifier = Kiv::make<KeyedNotifier>();
  struct Thrower : KeyedNotifier::NotifieeConst {
    void onItem(U32) override { throw Kiv::RangeException("thrown by hook"); }
  } thrower;
  thrower.notifierIs(notifier);
  testing::internal::CaptureStderr();
  notifier->itemIs(4, 4);
  std::string const err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("thrown by hook"), std::string::npos);
  EXPECT_NE(err.find("130"), std::string::npos);
  EXPECT_EQ(notifier->item(4), 4u);
}

TEST(KivNotification, ZeroReferencesReachesReactors) {
  struct Last : KeyedNotifier::NotifieeConst {
    int heard = 0;
    void onZeroReferences() override { ++heard; }
  } last;
  {
    auto notifier = Kiv::make<KeyedNotifier>();
    last.notifierIs(notifier);
  }
  EXPECT_EQ(last.heard, 1);
  EXPECT_EQ(last.notifier(), nullptr);
}

}  // namespace

TEST(KivLoop, ATimerReArmedOnEveryShotAllocatesNothing) {
  auto* loop = Kiv::activityManager();
  loop->manualClockIs(5000.0);
  Shot shot;
  shot.notifierIs(loop->clock());
  shot.again = 0.01;
  shot.at.reserve(2000);
  shot.timeMinIs(5000.01);
  loop->advance(1.0);  // warm up
  TestSupport::AllocationCounter allocations;
  loop->advance(10.0);
  EXPECT_EQ(allocations.count(), 0u);
  EXPECT_GT(shot.at.size(), 1000u);
}

/// Counted objects that take their storage from the shared slab pool.
struct Small : Kiv::PtrInterface, Kiv::SlabAllocated {
  U64 word = 0;
};
struct Larger final : Small {
  std::array<U64, 6> words{};
};

TEST(KivSlabPool, ObjectsMadeInTurnLieSideBySideAndAGoneOnesSlotServesItsSize) {
  // Made in turn, each object follows the one before, whatever their sizes.
  Kiv::SlabPool pool;
  std::vector<uintptr_t> made;
  auto const sizeOf = [](size_t i) -> size_t { return i % 2 ? 80 : 32; };
  for (size_t i = 0; i < 32; ++i)
    made.push_back(reinterpret_cast<uintptr_t>(pool.allocate(sizeOf(i))));
  for (size_t i = 1; i < made.size(); ++i) EXPECT_EQ(made[i], made[i - 1] + sizeOf(i - 1)) << i;
  EXPECT_EQ(pool.liveBytes(), 16u * (32 + 80));

  // The slot of an object that went serves the next object of its size, not one of another, and
  // without the heap; an object too large for the pool comes from the heap and goes back to it.
  pool.release(reinterpret_cast<void*>(made[5]), sizeOf(5));
  TestSupport::AllocationCounter allocations;
  EXPECT_NE(reinterpret_cast<uintptr_t>(pool.allocate(32)), made[5]);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.allocate(80)), made[5]);
  EXPECT_EQ(allocations.count(), 0u);
  void* const large = pool.allocate(Kiv::SlabPool::largest + 1);
  EXPECT_EQ(allocations.count(), 1u);
  pool.release(large, Kiv::SlabPool::largest + 1);
  EXPECT_EQ(pool.liveBytes(), 16u * (32 + 80) + 32);

  // A class of the pool is made and deleted through the shared pool, with its own size.
  size_t const live = Kiv::SlabPool::shared().liveBytes();
  Kiv::Ptr<Small> larger = Kiv::make<Larger>();
  EXPECT_EQ(Kiv::SlabPool::shared().liveBytes(), live + sizeof(Larger));
  uintptr_t const gone = reinterpret_cast<uintptr_t>(larger.ptr());
  larger = nullptr;
  EXPECT_EQ(Kiv::SlabPool::shared().liveBytes(), live);
  larger = Kiv::make<Larger>();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(larger.ptr()), gone);

  // A derived class aligned beyond the slots, as a host may write one, is made on the heap with
  // the alignment it asks for, and goes back there.
  struct alignas(64) Aligned final : Small {
    U64 more = 0;
  };
  Kiv::Ptr<Small> aligned = Kiv::make<Aligned>();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.ptr()) % 64, 0u);
  EXPECT_EQ(Kiv::SlabPool::shared().liveBytes(), live + sizeof(Larger));
  aligned = nullptr;
}

TEST(KivSlabPool, PlacedObjectsLieInTheOrderOfTheirPlacesAndTheirRoomIsReused) {
  Kiv::SlabPool pool;
  constexpr size_t places = 40;
  std::vector<size_t> order(places);
  std::iota(order.begin(), order.end(), size_t{0});
  std::mt19937 shuffle(7);
  std::array<std::vector<uintptr_t>, 2> reader;  // per group, by place
  std::vector<uintptr_t> command(places);
  std::vector<uintptr_t> firstRoom;
  for (int round = 0; round < 3; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle);
    for (auto& r : reader) r.assign(places, 0);
    {
      // Group 0 has every place; group 1 a few, with objects of another size.
      Kiv::SlabPool::Placement placement({places, 3}, pool);
      for (size_t place : order) {
        placement.placeIs(0, place);
        reader[0][place] = reinterpret_cast<uintptr_t>(pool.allocate(88));
        command[place] = reinterpret_cast<uintptr_t>(pool.allocate(64));
        placement.placeDel();
        // Made while no place is set, or a second one of a size: allocated as always.
        pool.release(pool.allocate(88), 88);
        if (place < 3) {
          placement.placeIs(1, place);
          reader[1][place] = reinterpret_cast<uintptr_t>(pool.allocate(120));
          void* const second = pool.allocate(120);
          EXPECT_NE(reinterpret_cast<uintptr_t>(second), reader[1][place]);
          pool.release(second, 120);
        }
      }
      placement.placeIs(1, 3);  // beyond the group: nothing is placed
      pool.release(pool.allocate(120), 120);
    }
    for (size_t place = 1; place < places; ++place) {
      EXPECT_GT(reader[0][place], reader[0][place - 1]) << round << " " << place;
      EXPECT_GT(command[place], command[place - 1]) << round << " " << place;
      // The first round's room is new, so that it lies side by side.
      if (round == 0) {
        EXPECT_EQ(reader[0][place], reader[0][place - 1] + 88) << place;
      }
    }
    EXPECT_GT(reader[1][2], reader[1][1]);
    EXPECT_GT(reader[1][1], reader[1][0]);
    EXPECT_EQ(pool.liveBytes(), places * (88 + 64) + 3 * 120) << round;
    // From the second round on, the placement takes the room of the round before.
    if (round == 0) firstRoom = reader[0];
    EXPECT_EQ(reader[0], firstRoom) << round;
    // Every placed object goes; the next round's placement takes their room again.
    for (size_t place = 0; place < places; ++place) {
      pool.release(reinterpret_cast<void*>(reader[0][place]), 88);
      pool.release(reinterpret_cast<void*>(command[place]), 64);
      if (place < 3) pool.release(reinterpret_cast<void*>(reader[1][place]), 120);
    }
    EXPECT_EQ(pool.liveBytes(), 0u);
  }

  // A placement on another pool leaves this one's allocations alone, and the room that no
  // object took goes back to the pool when the placement ends.
  Kiv::SlabPool other;
  uintptr_t room = 0;
  void* const unplaced = pool.allocate(88);
  pool.release(unplaced, 88);
  {
    Kiv::SlabPool::Placement placement({places}, other);
    placement.placeIs(0, 5);
    EXPECT_EQ(pool.allocate(88), unplaced);
    pool.release(unplaced, 88);
    void* const placed = other.allocate(48);
    other.release(placed, 48);
    room = reinterpret_cast<uintptr_t>(placed) - 5 * 48;
  }
  std::vector<uintptr_t> again;
  for (size_t i = 0; i < places; ++i)
    again.push_back(reinterpret_cast<uintptr_t>(other.allocate(48)));
  std::sort(again.begin(), again.end());
  for (size_t i = 0; i < places; ++i) EXPECT_EQ(again[i], room + i * 48) << i;
  for (uintptr_t p : again) other.release(reinterpret_cast<void*>(p), 48);
}
