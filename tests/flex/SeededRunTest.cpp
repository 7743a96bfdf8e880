// One seeded run of everything at once, held against a simple model of what each counter
// object must read, in both wirings: allocations, counts, clears and frees, deferred grants,
// FAPs that come and go, restarts of either side (a new agent process with its own entity
// manager and a helper that answers with new objects, FAPs learnt after start-up), hand-overs
// that keep or replace a delaying chip hook, and rebinds of the chip hook.
#include <gtest/gtest.h>

#include <cstdio>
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
    hooks = {hook};
  }

  std::vector<U32> tableFaps() const {
    if (aggregated) return {allFaps};
    std::vector<U32> faps;
    for (auto it = w.faps->fapInfoIter(); !it.atEnd(); ++it) faps.push_back(it.key());
    return faps;
  }
  void restartEngine() {
    bool const adopt = random() % 2;
    engine->skipCleanupOnTerminationIs(adopt);
    auto held = engine->held;
    if (!adopt) expected.clear();
    std::map<int, Kiv::Ptr<Flex::CounterInfo>> keep = adopt ? held : decltype(held){};
    engine->queue.clear();
    engine = nullptr;
    w.deliver();
    if (random() % 3 == 0) toggleFap();                          // while no engine runs
    if (random() % 2) hook = Kiv::make<ChipHook>(random() % 2);  // or the host keeps its hook
    hooks = {hook};
    auto config = Kiv::make<Flex::Config>(feature, aggregated, perObject);
    engine = FlexTest::startEngine(w, config, hook);
    for (auto const& [owner, counter] : keep)
      if (engine->restartSyncCounter(counter)) engine->held[owner] = counter;
    for (auto it = expected.begin(); it != expected.end();)
      it = engine->held.count(it->first.first) ? std::next(it) : expected.erase(it);
  }
  /// The chip-specific agent of a new process: it knows the grants of the old one, but answers
  /// with objects of its own.
  Kiv::Ptr<PoolAllocator> newHelper() const {
    auto next = Kiv::make<PoolAllocator>(w.agentStatusDir, pools->poolSize, pools->nextStart);
    next->maxPools = pools->maxPools;
    next->answer = pools->answer;
    for (auto const& [key, r] : pools->granted) {
      next->granted[key] =
          Kiv::make<Agent::PoolResponse>(r->requestId(), r->startIndex(), r->size());
      if (pools->deferred.count(key)) next->deferred[key] = next->granted[key];
    }
    return next;
  }
  void restartAgent() {
    agent = nullptr;
    // While it is down FAPs may leave and return: a table it finds flagged is adopted.
    if (!aggregated && random() % 2) toggleFap(false);
    if (random() % 2) pools = newHelper();
    agent = w.startAgentAnew(pools, random() % 2);
  }
  void rebindHook() {
    bool const back = hooks.size() > 1 && random() % 2;
    hook = back ? hooks[random() % hooks.size()] : Kiv::make<ChipHook>(random() % 2);
    if (!back) hooks.push_back(hook);
    engine->helperIs(hook);
  }

  void step() {
    switch (random() % 13) {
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
      case 12:
        if (random() % 3 == 0) rebindHook();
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
  /// A FAP leaves or returns. With the agent up, a FAP that leaves or returns unflagged gets
  /// fresh rows; with it down, nothing is seen, and the next agent adopts what is flagged.
  void toggleFap(bool agentUp = true) {
    U32 const fap = random() % 3;
    auto const status = w.agentStatusDir->status(feature);
    bool const flagged = status && status->quarnTableCreated(fap);
    bool const leaves = w.faps->fapInfoHas(fap);
    if (leaves) {
      w.faps->fapInfoDel(fap);
    } else {
      w.faps->fapIs(fap);
    }
    if (!agentUp || (!leaves && flagged)) return;
    for (auto it = expected.begin(); it != expected.end();)
      it = it->first.second == fap ? expected.erase(it) : std::next(it);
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
    // Nobody waits while a granted pool has room or a pool can be asked for.
    if (!engine->queue.empty()) {
      for (auto it = engine->poolInfoCollection().begin(); !it.atEnd(); ++it)
        ASSERT_EQ(it.value()->counterIdxBitmap()->setCount(), it.value()->objectCount());
      auto const status = w.engineStatusDir->status(feature);
      size_t const answered = status ? status->poolResponseSize() : 0;
      bool const pending = engine->agentConfig()->poolRequestSize() > answered;
      bool const recycling = hook->delayCounterFree() && hook->numDelayedFreeCounters() > 0;
      ASSERT_TRUE(pending || recycling) << engine->queue.size() << " wait";
    }
    // No pool is leaked: each the helper granted is published or still deferred.
    auto const status = w.agentStatusDir->status(feature);
    size_t const published = status ? status->poolResponseSize() : 0;
    ASSERT_EQ(pools->granted.size(), published + pools->deferred.size());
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
  std::vector<Kiv::Ptr<ChipHook>> hooks;  // those the engine has been bound to
  Kiv::Ptr<QueueEngine> engine;
  std::map<std::pair<int, U32>, U64> expected;
  int nextOwner = 0;
};

}  // namespace

class SeededRun : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(SeededRun, HoldsAgainstTheModel) {
  char const* replay = std::getenv("FLEX_SEED");  // replays a printed seed
  unsigned const seed = replay ? std::stoul(replay) : std::random_device{}();
  std::printf("FLEX_SEED=%u\n", seed);
  SCOPED_TRACE("FLEX_SEED=" + std::to_string(seed));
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
