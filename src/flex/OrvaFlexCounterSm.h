#pragma once
// The per-feature flex-counter engine. It owns its feature's pool-agent Config, asks the pool
// agent for pools one at a time, follows the grants in the feature's Status, mounts the agent's
// counter tables with its own snapshot (baseline) tables beside them, hands counter objects out
// of the pools, clears them, and gives everything back when it is destroyed. The L3, VXLAN and
// tunnel engines derive from it; a chip-specific FlexCounterFeatureHelper completes it.
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "flex/OrvaFlexCounter.h"
#include "flex/OrvaFlexCounterAgent.h"
#include "flex/OrvaFlexCounterCommon.h"
#include "platform/flexcounters/FlexCounters.h"
#include "platform/kerbo/Bitmap.h"
#include "platform/kiv/Kiv.h"
#include "platform/ringlog/Ringlog.h"
#include "platform/statehub/EntityManager.h"

namespace Orva::FlexCounter {

/// The ring trace of the flex-counter engines: what the hot paths did most recently.
Ringlog::Ring& flexCounterRing();

/// One pool granted to a feature, with a bit per counter object (set: in use). A pool of size S
/// holds S / numCountersPerObject objects; the indexes of a last partial object are never
/// handed out. numCountersPerObject must be at least 1.
class PoolInfo : public Kiv::PtrInterface {
  KIV_TYPE(PoolInfo, Kiv::PtrInterface)
 public:
  PoolInfo(U32 requestId, U32 startIndex, U32 size, U32 numCountersPerObject,
           FlexCounters::FapId fapId);

  U32 requestId() const { return requestId_; }
  U32 startIndex() const { return startIndex_; }
  U32 size() const { return size_; }
  U32 numCountersPerObject() const { return numCountersPerObject_; }
  FlexCounters::FapId fapId() const { return fapId_; }
  Kiv::Ptr<Kerbo::Bitmap> const& counterIdxBitmap() const { return counterIdxBitmap_; }
  bool initialized() const { return initialized_; }
  U32 objectCount() const { return size_ / numCountersPerObject_; }

  /// Traces the pool and builds its bitmap, every object free.
  void poolInfoInitialized();
  /// Keeps the bitmap when the three values are those it has, replaces it otherwise.
  void counterIdxBitmapIs(U64 id, U32 bits, Kerbo::HBitmap::BitState initial);

  /// The first index of the lowest free object, now in use; nullIndex when the pool is full.
  U32 allocCounterIndex();
  /// Frees the object of `index`; an object that is already free is refused (false, ring trace).
  bool freeCounterIndex(U32 index);
  void markCounterIndexInUse(U32 index);
  bool indexBelongsToPool(U32 index) const { return index - startIndex_ < size_; }
  bool counterIndexInUse(U32 index) const;
  /// The first index of the object that `index` lies in.
  U32 objectStart(U32 index) const { return startIndex_ + bitOf(index) * numCountersPerObject_; }

  /// Calls f(firstIndex) for every object in use, lowest first.
  template <class F>
  void forEachObjectInUse(F&& f) const {
    for (U32 bit = 0; bit < objectCount(); ++bit)
      if (counterIdxBitmap_->isBitSet(bit)) f(startIndex_ + bit * numCountersPerObject_);
  }

 private:
  U32 bitOf(U32 index) const { return (index - startIndex_) / numCountersPerObject_; }

  U32 requestId_;
  U32 startIndex_;
  U32 size_;
  U32 numCountersPerObject_;
  FlexCounters::FapId fapId_;
  Kiv::Ptr<Kerbo::Bitmap> counterIdxBitmap_;
  bool initialized_ = false;
};

/// The chip hook of one feature. The host derives from it; a hook that sets delayCounterFree
/// must override the four delayed-free operations, whose base versions stop with a fatal
/// assertion. The other operations trace in the base.
class FlexCounterFeatureHelper : public Kiv::PtrInterface {
  KIV_TYPE(FlexCounterFeatureHelper, Kiv::PtrInterface)
 public:
  struct NotifieeConst : Kiv::Reactor<FlexCounterFeatureHelper const> {
    KIV_ATTRIBUTE_HOOK(DelayedCountersReadyToBeFreed);
  };
  using Notifiee = NotifieeConst;

  explicit FlexCounterFeatureHelper(bool delayCounterFree) : delayCounterFree_(delayCounterFree) {}

  /// True: a released counter goes to the delayed-free list instead of being freed at once.
  KIV_CONSTANT(130, delayCounterFree, bool);
  /// A tally the derived hook changes when delayed counters became ready; only changes matter.
  KIV_ATTRIBUTE(131, delayedCountersReadyToBeFreed, DelayedCountersReadyToBeFreed, U8, 0);
  U8 delayedCountersReadyToBeFreedInc(U8 delta) {
    delayedCountersReadyToBeFreedIs(static_cast<U8>(delayedCountersReadyToBeFreed() + delta));
    return delayedCountersReadyToBeFreed();
  }

  /// A pool response was taken in (also again for a pool already known).
  virtual void handlePoolAdd(Kiv::Ptr<Orva::FlexCounterAgent::PoolResponse const> poolResponse);
  /// The pool agent withdrew a pool; called before the engine forgets it.
  virtual void handlePoolDelete(U32 requestId);
  /// Engine teardown, always.
  virtual void cleanupAllPools();
  virtual Kiv::Ptr<CounterInfo> createCounterInfo(U32 counterIndex,
                                                  Kiv::Ptr<PoolInfo const> poolInfo);
  /// Called for every object released, after its bit was cleared.
  virtual void deleteCounterInfo(U32 counterIndex);
  virtual void addToDelayedCounterFreeList(Kiv::Ptr<CounterInfo> const& counterInfo);
  virtual U32 numDelayedFreeCounters() const;
  /// Each ready counter once, then null.
  virtual Kiv::Ptr<CounterInfo const> getNextDelayedFreeCounterReadyToBeFreed();
  /// Teardown: forget the list; the engine releases none of its counters.
  virtual void cleanupDelayedFreeCounters();

 private:
  friend class FlexCounterSm;
  /// The counters handed to the delayed-free list and not back yet, by FAP and index, with
  /// the engine that answers for each. The hook outlives its engines, so a successor adopts
  /// what a predecessor left.
  struct DelayedFree {
    Kiv::Ptr<CounterInfo const> counter;
    U64 engine;
  };
  using DelayedFreeKey = std::pair<U32, U32>;
  static DelayedFreeKey delayedFreeKey(CounterInfo const& c) {
    return {c.fapId(), c.counterIndex()};
  }
  std::map<DelayedFreeKey, DelayedFree> delayedFree_;
};

Kiv::Ptr<FlexCounterFeatureHelper> FlexCounterFeatureHelperIs(bool delayCounterFree);

class FlexCounterSm : public Kiv::PtrInterface {
  KIV_TYPE(FlexCounterSm, Kiv::PtrInterface)
 public:
  using AgentConfigDir = Orva::FlexCounterAgent::ConfigDir;
  using AgentStatusDir = Orva::FlexCounterAgent::StatusDir;
  using AgentStatus = Orva::FlexCounterAgent::Status;
  using CounterTable = FlexCounters::CounterTable;
  using TableMap = Kiv::HashMap<CounterTableKey, Kiv::Ptr<CounterTable>>;
  using PoolInfoMap = Kiv::HashMap<U32, Kiv::Ptr<PoolInfo>>;

 private:
  struct KivAgentStatusDir;
  struct KivAgentStatus;
  struct KivHelper;

 public:
  using StatusReactorMap = Kiv::HashMap<FlexCounters::FeatureId, std::unique_ptr<KivAgentStatus>>;

  /// Adopts the Config a previous run left for the feature, or creates it (an aggregated
  /// feature with pool management then asks for its first pool at once). `config`,
  /// `agentConfigDir` and `entityManager` must be given; `helper` before the first pool.
  FlexCounterSm(Kiv::Ptr<Config const> config, Kiv::Ptr<AgentConfigDir> agentConfigDir,
                Kiv::Ptr<AgentStatusDir const> agentStatusDir,
                Kiv::Ptr<FlexCounterFeatureHelper> helper,
                Kiv::Ptr<Statehub::EntityManager> entityManager);
  /// Teardown (handleDel), then the reactors are silenced and every record dropped.
  ~FlexCounterSm() override;

  Kiv::Ptr<Config const> const& config() const { return config_; }
  Kiv::Ptr<AgentConfigDir> const& agentConfigDir() const { return agentConfigDir_; }
  Kiv::Ptr<AgentStatusDir const> agentStatusDir() const;
  Kiv::Ptr<FlexCounterFeatureHelper> const& helper() const { return helper_; }
  Kiv::Ptr<Statehub::EntityManager> const& entityManager() const { return entityManager_; }
  FlexCounters::FeatureId featureId() const { return config_->featureId(); }
  U32 poolRequestSeqNum() const { return poolRequestSeqNum_; }
  Kiv::Ptr<Orva::FlexCounterAgent::Config> const& agentConfig() const { return agentConfig_; }
  bool skipCleanupOnTermination() const { return skipCleanupOnTermination_; }
  bool initialized() const { return initialized_; }

  // ---- hooks for derived engines

  /// Every counter of the table of (feature, fapId) reads zero afterwards.
  virtual void clearAllCounters(FlexCounters::FapId fapId);
  /// Runs right after a snapshot table was mounted.
  virtual void processCountersOnSnapshotCreation(CounterTableKey const& key);
  /// Runs after a pool was taken in or delayed counters were freed: serve waiting objects.
  virtual void processPendingRequests();
  virtual void handleInitialized();

  // ---- generated companions

  virtual U32 poolRequestSeqNumInc(U32 delta);
  virtual void poolRequestSeqNumIs(U32 value) { poolRequestSeqNum_ = value; }
  virtual void agentConfigIs(Kiv::Ptr<Orva::FlexCounterAgent::Config> const& config) {
    agentConfig_ = config;
  }
  Kiv::Ptr<CounterTable> counterTable(CounterTableKey const& key) const;
  virtual Kiv::Ptr<CounterTable> counterTableDel(CounterTableKey const& key);
  virtual Kiv::Ptr<CounterTable> counterTableDel(TableMap::Iterator const& it);
  virtual void counterTableNotify(CounterTableKey const&) {}
  virtual void counterTableIs(CounterTableKey const& key, Kiv::Ptr<CounterTable> const& table);
  void counterTableDelAll();
  TableMap const& counterTableCollection() const { return counterTable_; }

  /// The Status that the reactor of `featureId` watches, or null.
  Kiv::Ptr<AgentStatus const> agentStatus(FlexCounters::FeatureId featureId) const;
  virtual void agentStatusDel(FlexCounters::FeatureId featureId);
  virtual void agentStatusDel(StatusReactorMap::Iterator const& it);
  virtual void agentStatusNotify(FlexCounters::FeatureId) {}
  /// Creates the reactor of the Status's feature, or rebinds it; a null Status is refused.
  virtual void agentStatusIs(Kiv::Ptr<AgentStatus const> const& status);
  void agentStatusDelAll();
  size_t agentStatusSize() const { return agentStatus_.size(); }

  Kiv::Ptr<PoolInfo> poolInfo(U32 requestId) const;
  virtual Kiv::Ptr<PoolInfo> poolInfoDel(U32 requestId);
  virtual Kiv::Ptr<PoolInfo> poolInfoDel(PoolInfoMap::Iterator const& it);
  virtual void poolInfoNotify(U32) {}
  /// Records the pool of a requestId, or returns the record it has when the values match;
  /// other values are refused with Kiv::NameInUseException.
  virtual Kiv::Ptr<PoolInfo> poolInfoIs(U32 requestId, U32 startIndex, U32 size,
                                        U32 numCountersPerObject, FlexCounters::FapId fapId);
  void poolInfoDelAll();
  PoolInfoMap const& poolInfoCollection() const { return poolInfo_; }

  Kiv::Ptr<CounterTable> snapshotTable(CounterTableKey const& key) const;
  virtual Kiv::Ptr<CounterTable> snapshotTableDel(CounterTableKey const& key);
  virtual Kiv::Ptr<CounterTable> snapshotTableDel(TableMap::Iterator const& it);
  virtual void snapshotTableNotify(CounterTableKey const&) {}
  virtual void snapshotTableIs(CounterTableKey const& key, Kiv::Ptr<CounterTable> const& table);
  void snapshotTableDelAll();
  TableMap const& snapshotTableCollection() const { return snapshotTable_; }

  virtual void skipCleanupOnTerminationIs(bool skip) { skipCleanupOnTermination_ = skip; }
  virtual void initializedIs(bool initialized) { initialized_ = initialized; }
  virtual void kivDoZombieReactors(bool zombie);
  /// The notification switch of the engine, passed to every reactor it has or makes later.
  bool hasNotificationActive() const { return notificationActive_; }
  virtual void hasNotificationActiveIs(bool active);
  virtual void agentStatusDirDel();
  virtual void agentStatusDirIs(Kiv::Ptr<AgentStatusDir const> const& dir);
  virtual void helperDel();
  virtual void helperIs(Kiv::Ptr<FlexCounterFeatureHelper> const& helper);

  // ---- start-up and pool requests

  void getExistingAgentConfig();
  /// The start-up decision; a second call does nothing.
  void fcSmInitialized();
  void createAgentConfig();
  /// Adds one pool request, unless the Config is missing or an earlier request is unanswered.
  void requestNewPool(FlexCounters::FapId fapId);

  // ---- counters

  /// A new counter object of that FAP with its baselines written, or null when none can be
  /// handed out now; the engine then calls processPendingRequests once a pool arrives or
  /// delayed counters are freed.
  Kiv::Ptr<CounterInfo> allocateCounter(FlexCounters::FapId fapId);
  /// Gives a counter object back, at once or through the chip hook's delayed-free list.
  void freeCounter(Kiv::Ptr<CounterInfo> counterInfo);
  /// Releases the object at once: its bit, the hook's record and its baselines.
  void cleanupCounterState(U32 counterIndex, FlexCounters::FapId fapId);
  void handleDelayedCountersReadyToBeFreed();
  /// Marks a counter that survived a restart in use again; false when no pool holds it. An
  /// object whose counter rows fell below its baselines was counted in rows re-created from
  /// zero meanwhile, and one without baselines in a table that appeared meanwhile was counted
  /// there from the start: either gets baselines of zero.
  bool restartSyncCounter(Kiv::Ptr<CounterInfo> const& counterInfo);

  /// The counts of one index against its baseline (zero counts without a counter row).
  FlexCounters::QuarnFlexCounter getCounter(FlexCounters::FapId fapId, U32 counterIndex) const;
  /// Makes every count of the object that starts at `counterIndex` read zero.
  void clearCounter(FlexCounters::FapId fapId, U32 counterIndex);

  /// The teardown run by the destructor.
  void handleDel();

 private:
  Kiv::Ptr<CounterInfo> allocateFromPools(FlexCounters::FapId fapId);
  bool servesFap(FlexCounters::FapId fapId) const;
  /// Takes over what the chip hook still holds for a predecessor: marked in use where a pool
  /// has it free, forgotten where the object is already held here.
  void adoptDelayedFree();
  U32 ownDelayedFree() const;
  bool delaysFree() const { return helper_ && helper_->delayCounterFree(); }
  void adoptBaselines(CounterTableKey const& key, U32 objectStart);
  PoolInfo* owningPool(U32 counterIndex, FlexCounters::FapId fapId) const;
  /// Calls f(key) for every table pair that holds the baselines of `fapId`: its own, or for
  /// the all-FAP id of a feature that is not aggregated, every per-FAP pair mounted.
  template <class F>
  void forEachTablePair(FlexCounters::FapId fapId, F&& f) const;
  void writeBaselines(CounterTableKey const& key, U32 counterIndex);
  void deleteBaselines(CounterTableKey const& key, U32 counterIndex);
  void freshBaselines(CounterTableKey const& key);
  void clearCounterIn(CounterTableKey const& key, U32 counterIndex);
  void clearAllCountersIn(CounterTableKey const& key);
  Kiv::Ptr<CounterTable> mountTable(Kiv::String8 const& path, bool create);
  void unmountTable(Kiv::String8 const& path);
  void mirrorStatusDir();
  KivAgentStatus* ownStatusReactor() const;

  Kiv::Ptr<Config const> config_;
  Kiv::Ptr<AgentConfigDir> agentConfigDir_;
  Kiv::Ptr<Statehub::EntityManager> entityManager_;
  Kiv::Ptr<FlexCounterFeatureHelper> helper_;
  std::unique_ptr<KivAgentStatusDir> kivAgentStatusDir_;
  std::unique_ptr<KivHelper> kivHelper_;
  U32 poolRequestSeqNum_ = 0;
  Kiv::Ptr<Orva::FlexCounterAgent::Config> agentConfig_;
  TableMap counterTable_;
  TableMap snapshotTable_;
  StatusReactorMap agentStatus_;
  /// The reactor of the engine's feature while it starts up, before it joins agentStatus_.
  KivAgentStatus* startingStatus_ = nullptr;
  PoolInfoMap poolInfo_;
  /// Tells this engine's entries on a chip hook's delayed-free list from a predecessor's.
  U64 const engineId_;
  bool skipCleanupOnTermination_ = false;
  bool initialized_ = false;
  bool notificationActive_ = true;
};

/// Builds a plain engine and switches its notifications on.
Kiv::Ptr<FlexCounterSm> FlexCounterSmIs(Kiv::Ptr<Config const> config,
                                        Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
                                        Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
                                        Kiv::Ptr<FlexCounterFeatureHelper> helper,
                                        Kiv::Ptr<Statehub::EntityManager> entityManager);

/// Reads a row, reporting a damaged one to the table's corruption hook; nothing when the row
/// is absent or damaged.
std::optional<FlexCounters::QuarnFlexCounter> readCounterRow(
    FlexCounters::CounterTable const& table, U32 counterIndex);

}  // namespace Orva::FlexCounter
