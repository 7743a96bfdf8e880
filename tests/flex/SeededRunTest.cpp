// One seeded run of everything at once, held against a simple model of what each counter
// object must read, in both wirings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

#include "FlexFixture.h"

using namespace FlexTest;
using FlexCounters::CounterIndex;

namespace {

constexpr FlexCounters::FeatureId feature = 6;
constexpr U32 perObject = 2;

struct Model {
  explicit Model(bool later, bool aggregated, unsigned seed)
      : w(later), aggregated(aggregated), random(seed) {
    for (U32 fap : {0u, 1u}) w.faps->fapIs(fap);
    pools = Kiv::make<PoolAllocator>(w.agentStatusDir, 6);
    pools->maxPools = 4;
    agent = w.startAgent(pools);
    engine = FlexTest::startEngine(w, Kiv::make<Flex::Config>(feature, aggregated, perObject),
                                   hook = Kiv::make<ChipHook>(random() % 2));
  }

  std::vector<U32> tableFaps() const {
    if (aggregated) return {allFaps};
    std::vector<U32> faps;
    for (auto it = w.faps->fapInfoIter(); !it.atEnd(); ++it) faps.push_back(it.key());
    return faps;
  }
  /// Publishes deferred grants until none is left: a published pool can let the engine ask for
  /// the next one, which may be deferred again.
  void settleDeferred() {
    while (!pools->deferred.empty()) {
      pools->publishDeferred();
      w.deliver();
    }
  }
  void restartEngine() {
    // A grant still deferred when its Config goes is never given back (see teardownAndCheck).
    settleDeferred();
    bool const adopt = random() % 2;
    engine->skipCleanupOnTerminationIs(adopt);
    auto held = engine->held;
    if (!adopt) expected.clear();
    std::map<int, Kiv::Ptr<Flex::CounterInfo>> keep = adopt ? held : decltype(held){};
    engine->queue.clear();
    engine = nullptr;
    w.deliver();
    hook = Kiv::make<ChipHook>(random() % 2);
    auto config = Kiv::make<Flex::Config>(feature, aggregated, perObject);
    engine = FlexTest::startEngine(w, config, hook);
    for (auto const& [owner, counter] : keep)
      if (engine->restartSyncCounter(counter)) engine->held[owner] = counter;
    for (auto it = expected.begin(); it != expected.end();)
      it = engine->held.count(it->first.first) ? std::next(it) : expected.erase(it);
  }
  void restartAgent() {
    agent = nullptr;
    agent = w.startAgent(pools);
  }

  void step() {
    switch (random() % 12) {
      case 0:
      case 1:
      case 2:
        engine->want(nextOwner++);
        break;
      case 3:
      case 4:
        release();
        break;
      case 5:
        countSome();
        break;
      case 6:
        clearOne();
        break;
      case 7:
        hook->delayCounterFree() ? hook->ready(random() % 3) : countSome();
        break;
      case 8:
        pools->answer = random() % 3 ? Agent::Available : Agent::Deferred;
        pools->publishDeferred();
        break;
      case 9:
        if (!aggregated) toggleFap();
        break;
      case 10:
        if (random() % 4 == 0) restartAgent();
        break;
      case 11:
        if (random() % 4 == 0) restartEngine();
        break;
    }
    w.deliver();
    adoptNewHolders();
  }
  void release() {
    if (engine->held.empty()) return;
    auto it = std::next(engine->held.begin(), random() % engine->held.size());
    int const owner = it->first;
    engine->release(owner);
    for (U32 fap : allModelFaps()) expected.erase({owner, fap});
  }
  void countSome() {
    for (auto const& [owner, counter] : engine->held)
      for (U32 fap : tableFaps()) {
        auto table = agentTable(w, feature, fap);
        if (!table || random() % 2) continue;
        U64 const n = 1 + random() % 1000;
        if (count(*table, counter->counterIndex() + random() % perObject, n, 64 * n))
          expected[{owner, fap}] += n;  // only packets are modelled; bytes follow as 64 each
      }
  }
  void clearOne() {
    if (engine->held.empty()) return;
    auto it = std::next(engine->held.begin(), random() % engine->held.size());
    engine->clearCounter(allFaps, it->second->counterIndex());
    for (U32 fap : allModelFaps()) expected.erase({it->first, fap});
  }
  void toggleFap() {
    U32 const fap = random() % 3;
    if (w.faps->fapInfoHas(fap)) {
      w.faps->fapInfoDel(fap);
    } else {
      w.faps->fapIs(fap);
    }
    for (auto const& [owner, counter] : engine->held) expected.erase({owner, fap});
  }
  std::vector<U32> allModelFaps() const {
    return aggregated ? std::vector<U32>{allFaps} : std::vector<U32>{0, 1, 2};
  }
  void adoptNewHolders() {
    for (auto const& [owner, counter] : engine->held)
      for (U32 fap : allModelFaps()) expected.try_emplace({owner, fap}, 0);
  }

  void check() {
    // Live objects and those the chip still holds never overlap.
    std::set<U32> used;
    auto occupy = [&](Kiv::Ptr<Flex::CounterInfo const> const& c) {
      for (U32 i = 0; i < perObject; ++i) ASSERT_TRUE(used.insert(c->counterIndex() + i).second);
    };
    for (auto const& [owner, counter] : engine->held) occupy(counter);
    for (auto const& counter : hook->held) occupy(counter);
    // Each reads what was counted since its allocation or clear.
    for (auto const& [owner, counter] : engine->held)
      for (U32 fap : tableFaps()) {
        auto const read = engine->getCounter(fap, counter->counterIndex());
        auto const second = engine->getCounter(fap, counter->counterIndex() + 1);
        ASSERT_EQ(read.packets() + second.packets(), (expected[{owner, fap}]))
            << "owner " << owner << " fap " << fap << " index " << counter->counterIndex();
        ASSERT_EQ(read.bytes() + second.bytes(), (64 * expected[{owner, fap}]));
      }
    // Nobody waits while a granted pool has room.
    if (!engine->queue.empty()) {
      for (auto it = engine->poolInfoCollection().begin(); !it.atEnd(); ++it)
        ASSERT_EQ(it.value()->counterIdxBitmap()->setCount(), it.value()->objectCount());
    }
    // Requests run 0, 1, 2, ... without gap or repeat.
    if (auto config = engine->agentConfig()) {
      U32 expectedId = 0;
      std::set<U32> ids;
      for (auto it = config->poolRequestIter(); !it.atEnd(); ++it) ids.insert(it.key());
      for (U32 id : ids) ASSERT_EQ(id, expectedId++);
      ASSERT_EQ(engine->poolRequestSeqNum(), ids.size());
    }
  }

  void teardownAndCheck() {
    // A grant still deferred has rows but no response the agent could take back.
    settleDeferred();
    engine->queue.clear();
    engine->held.clear();
    engine = nullptr;
    w.deliver();
    EXPECT_FALSE(w.agentStatusDir->status(feature));
    EXPECT_FALSE(w.engineStatusDir->status(feature));
    EXPECT_FALSE(w.engineConfigDir->config(feature));
    EXPECT_TRUE(pools->granted.empty());
    EXPECT_EQ(w.refused(), 0u);
    auto reader = Kiv::make<Statehub::EntityManager>();
    for (U32 fap : tableFaps()) {
      auto table = reader->mount(Flex::counterTablePath(feature, fap), Flex::counterTableTypeName,
                                 Quarn::Access::read);
      EXPECT_EQ(Kiv::ptr_cast<FlexCounters::CounterTable>(table)->size(), 0u) << "fap " << fap;
    }
    std::string const last = hook->calls.back();
    EXPECT_TRUE(last == "cleanupAllPools" || last == "cleanupDelayedFreeCounters") << last;
  }

  TestSupport::TempRoot root;
  Wiring w;
  bool aggregated;
  std::mt19937 random;
  Kiv::Ptr<PoolAllocator> pools;
  Kiv::Ptr<Agent::AgentSm> agent;
  Kiv::Ptr<ChipHook> hook;
  Kiv::Ptr<QueueEngine> engine;
  std::map<std::pair<int, U32>, U64> expected;
  int nextOwner = 0;
};

}  // namespace

class SeededRun : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(SeededRun, HoldsAgainstTheModel) {
  char const* replay = std::getenv("FLEX_SEED");  // replays a printed seed
  unsigned const seed = replay ? std::stoul(replay) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  auto const [later, aggregated] = GetParam();
  Model run(later, aggregated, seed);
  for (int i = 0; i < 1500; ++i) {
    run.step();
    run.check();
    if (::testing::Test::HasFatalFailure()) return;
  }
  run.teardownAndCheck();
}

INSTANTIATE_TEST_SUITE_P(Wirings, SeededRun,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](auto const& info) {
                           return std::string(std::get<0>(info.param) ? "Later" : "SameProcess") +
                                  (std::get<1>(info.param) ? "Aggregated" : "PerFap");
                         });
