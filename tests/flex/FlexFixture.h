#pragma once
// What the flex tests share: the chip-specific hooks a host supplies (a pool allocator over an
// index space, a chip hook with a delayed-free list) and the two wirings of engine and agent.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flex/OrvaFlexCounterAgentSm.h"
#include "flex/OrvaFlexCounterSm.h"
#include "platform/countertypes/FapInfoDir.h"
#include "support/TempRoot.h"

namespace FlexTest {

namespace Agent = Orva::FlexCounterAgent;
namespace Flex = Orva::FlexCounter;
inline constexpr FlexCounters::FapId allFaps = FlexCounters::FapId::allFapsId();

/// Hands out consecutive ranges of `poolSize` indexes from `base`, at most `maxPools` at once.
class PoolAllocator : public Agent::AgentHelper {
 public:
  PoolAllocator(Kiv::Ptr<Agent::StatusDir> statusDir, U32 poolSize, U32 base = 100)
      : AgentHelper(std::move(statusDir)), poolSize(poolSize), nextStart(base) {}

  Agent::ResourceAllocState allocatePool(FlexCounters::FeatureId f, U32 requestId) override {
    calls.push_back("allocatePool " + std::to_string(requestId));
    auto const key = std::make_pair(f, requestId);
    if (auto it = granted.find(key); it != granted.end())
      return deferred.count(key) ? Agent::Deferred : Agent::Available;
    if (answer == Agent::NotAvailable || answer == Agent::Restart) return answer;
    if (granted.size() >= maxPools) return Agent::NotAvailable;
    granted[key] = Kiv::make<Agent::PoolResponse>(requestId, nextStart, poolSize);
    nextStart += poolSize;
    if (answer == Agent::Deferred) deferred[key] = granted[key];
    return answer;
  }
  Kiv::Ptr<Agent::PoolResponse> getPoolResponse(FlexCounters::FeatureId f, U32 requestId) override {
    return granted.at({f, requestId});
  }
  void freePool(FlexCounters::FeatureId f, U32 requestId) override {
    calls.push_back("freePool " + std::to_string(requestId));
    granted.erase({f, requestId});
    deferred.erase({f, requestId});
  }
  /// Publishes every deferred grant.
  void publishDeferred() {
    auto pending = std::move(deferred);
    deferred.clear();
    for (auto const& [key, response] : pending) updateStatus(key.first, response);
  }

  U32 poolSize;
  U32 nextStart;
  size_t maxPools = 1000;
  Agent::ResourceAllocState answer = Agent::Available;
  std::map<std::pair<FlexCounters::FeatureId, U32>, Kiv::Ptr<Agent::PoolResponse>> granted;
  std::map<std::pair<FlexCounters::FeatureId, U32>, Kiv::Ptr<Agent::PoolResponse>> deferred;
  std::vector<std::string> calls;
};

/// A chip hook that records what the engine tells it and, when delaying, keeps released
/// counters until ready() lets them go.
class ChipHook : public Flex::FlexCounterFeatureHelper {
 public:
  explicit ChipHook(bool delay) : FlexCounterFeatureHelper(delay) {}

  void handlePoolAdd(Kiv::Ptr<Agent::PoolResponse const> r) override {
    calls.push_back("handlePoolAdd " + std::to_string(r->requestId()));
  }
  void handlePoolDelete(U32 requestId) override {
    calls.push_back("handlePoolDelete " + std::to_string(requestId));
  }
  void cleanupAllPools() override { calls.push_back("cleanupAllPools"); }
  void deleteCounterInfo(U32 index) override {
    calls.push_back("deleteCounterInfo " + std::to_string(index));
  }
  void addToDelayedCounterFreeList(Kiv::Ptr<Flex::CounterInfo> const& info) override {
    held.push_back(info);
  }
  U32 numDelayedFreeCounters() const override {
    return static_cast<U32>(held.size() + ready_.size());
  }
  Kiv::Ptr<Flex::CounterInfo const> getNextDelayedFreeCounterReadyToBeFreed() override {
    if (ready_.empty()) return nullptr;
    auto info = ready_.front();
    ready_.pop_front();
    return info;
  }
  void cleanupDelayedFreeCounters() override {
    calls.push_back("cleanupDelayedFreeCounters");
    held.clear();
    ready_.clear();
  }
  /// The hardware lets go of the `n` oldest held counters.
  void ready(size_t n) {
    for (; n && !held.empty(); --n) {
      ready_.push_back(held.front());
      held.pop_front();
    }
    delayedCountersReadyToBeFreedInc(1);
  }

  std::deque<Kiv::Ptr<Flex::CounterInfo>> held;
  std::vector<std::string> calls;

 private:
  std::deque<Kiv::Ptr<Flex::CounterInfo>> ready_;
};

/// Engine side and agent side, either on the same entities (the agent answers inside the
/// engine's calls) or on replicas joined by the attribute log, whose messages wait until
/// deliver() (the agent answers later, as from another process).
class Wiring {
 public:
  explicit Wiring(bool later) : later_(later) {
    engineConfigDir = Agent::configDirFactory("agentConfig");
    agentStatusDir = Agent::statusDirFactory("agentStatus");
    faps = Kiv::make<Orva::Counters::FapInfoDir>();
    engineTables = Kiv::make<Statehub::EntityManager>();
    agentTables = later ? Kiv::make<Statehub::EntityManager>() : engineTables;
    if (!later) {
      agentConfigDir = engineConfigDir;
      engineStatusDir = agentStatusDir;
      return;
    }
    toAgent_ = std::make_unique<Kiv::AttributeLogWriter>(
        engineConfigDir, [this](std::string const& m) { configLog_.push_back(m); });
    toEngine_ = std::make_unique<Kiv::AttributeLogWriter>(
        agentStatusDir, [this](std::string const& m) { statusLog_.push_back(m); });
    deliver();
    agentConfigDir = Kiv::ptr_cast<Agent::ConfigDir const>(configReader_.root());
    engineStatusDir = Kiv::ptr_cast<Agent::StatusDir const>(statusReader_.root());
  }

  bool later() const { return later_; }
  /// Carries every waiting message, both ways, until none is left.
  void deliver() {
    while (!configLog_.empty() || !statusLog_.empty()) {
      while (!configLog_.empty()) {
        std::string const m = std::move(configLog_.front());
        configLog_.pop_front();
        configReader_.apply(m);
      }
      while (!statusLog_.empty()) {
        std::string const m = std::move(statusLog_.front());
        statusLog_.pop_front();
        statusReader_.apply(m);
      }
    }
  }
  U64 refused() const { return configReader_.refused() + statusReader_.refused(); }

  Kiv::Ptr<Agent::AgentSm> startAgent(Kiv::Ptr<Agent::AgentHelper> helper) {
    counterTableDir = Flex::counterTableDirFactory("counterTables");
    auto agent = Agent::AgentSm::AgentSmIs(agentConfigDir, agentStatusDir, faps, counterTableDir,
                                           agentTables);
    agent->helperIs(std::move(helper));
    agent->handleInitialized();
    deliver();
    return agent;
  }

  /// Starts the agent as a new process would: a new table directory, its own entity manager
  /// when it runs apart from the engine, and with `fapsLater` a FAP table that learns the FAPs
  /// only after start-up.
  Kiv::Ptr<Agent::AgentSm> startAgentAnew(Kiv::Ptr<Agent::AgentHelper> helper, bool fapsLater) {
    if (later_) agentTables = Kiv::make<Statehub::EntityManager>();
    if (!fapsLater) return startAgent(std::move(helper));
    auto const known = faps;
    faps = Kiv::make<Orva::Counters::FapInfoDir>();
    auto agent = startAgent(std::move(helper));
    for (auto it = known->fapInfoIter(); !it.atEnd(); ++it) faps->fapInfoIs(it.key(), it.value());
    deliver();
    return agent;
  }

  Kiv::Ptr<Agent::ConfigDir> engineConfigDir;
  Kiv::Ptr<Agent::ConfigDir const> agentConfigDir;
  Kiv::Ptr<Agent::StatusDir> agentStatusDir;
  Kiv::Ptr<Agent::StatusDir const> engineStatusDir;
  Kiv::Ptr<Orva::Counters::FapInfoDir> faps;
  Kiv::Ptr<Flex::CounterTableDir> counterTableDir;
  Kiv::Ptr<Statehub::EntityManager> engineTables;
  Kiv::Ptr<Statehub::EntityManager> agentTables;

 private:
  bool later_;
  std::deque<std::string> configLog_;
  std::deque<std::string> statusLog_;
  Kiv::AttributeLogReader configReader_;
  Kiv::AttributeLogReader statusReader_;
  std::unique_ptr<Kiv::AttributeLogWriter> toAgent_;
  std::unique_ptr<Kiv::AttributeLogWriter> toEngine_;
};

/// An engine whose owners wait in a queue while no counter can be handed out, as the feature
/// engines do.
class QueueEngine : public Flex::FlexCounterSm {
 public:
  using FlexCounterSm::FlexCounterSm;

  /// Gives `owner` a counter now or queues it.
  void want(int owner) {
    if (auto counter = allocateCounter(allFaps)) {
      held[owner] = counter;
    } else {
      queue.push_back(owner);
    }
  }
  void release(int owner) {
    auto it = held.find(owner);
    if (it == held.end()) return;
    auto counter = it->second;
    held.erase(it);
    freeCounter(counter);
    processPendingRequests();  // a counter freed at once serves the next waiter
  }
  void processPendingRequests() override {
    if (serving_) return;  // a pool granted inside an allocation of this very walk
    serving_ = true;
    while (!queue.empty()) {
      auto counter = allocateCounter(allFaps);
      if (!counter) break;
      held[queue.front()] = counter;
      queue.pop_front();
    }
    serving_ = false;
  }

  std::map<int, Kiv::Ptr<Flex::CounterInfo>> held;
  std::deque<int> queue;

 private:
  bool serving_ = false;
};

inline Kiv::Ptr<QueueEngine> startEngine(Wiring& w, Kiv::Ptr<Flex::Config const> config,
                                         Kiv::Ptr<Flex::FlexCounterFeatureHelper> hook) {
  auto engine = Kiv::make<QueueEngine>(std::move(config), w.engineConfigDir, w.engineStatusDir,
                                       std::move(hook), w.engineTables);
  engine->hasNotificationActiveIs(true);
  w.deliver();
  return engine;
}

/// A test in either wiring (the parameter: the agent answers later), with FAPs 0 and 1 and an
/// agent that grants pools of 8 from index 100.
class WiredTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    w = std::make_unique<Wiring>(GetParam());
    w->faps->fapIs(0);
    w->faps->fapIs(1);
    pools = Kiv::make<PoolAllocator>(w->agentStatusDir, 8);
    agent = w->startAgent(pools);
  }

  TestSupport::TempRoot root;
  std::unique_ptr<Wiring> w;
  Kiv::Ptr<PoolAllocator> pools;
  Kiv::Ptr<Agent::AgentSm> agent;
  Kiv::Ptr<ChipHook> hook;
};

/// The shared counter table of (feature, fap) as a writer outside the library sees it.
inline Kiv::Ptr<FlexCounters::CounterTable> agentTable(Wiring const& w, FlexCounters::FeatureId f,
                                                       FlexCounters::FapId fap) {
  return w.counterTableDir->counterTable(Flex::CounterTableKey(f, fap));
}

/// Adds to the counts of one index, as the hardware would: only rows the agent created count.
inline bool count(FlexCounters::CounterTable& table, U32 index, U64 packets, U64 bytes) {
  auto found = table.find(FlexCounters::CounterIndex(index));
  if (!found) return false;
  auto const row = *found;
  table.counterIs(FlexCounters::QuarnFlexCounter(FlexCounters::CounterIndex(index),
                                                 row.packets() + packets, row.bytes() + bytes));
  return true;
}

}  // namespace FlexTest
