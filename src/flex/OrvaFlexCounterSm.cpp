/*
 * Hands out counter indexes to the objects of one feature from pools granted by the pool agent,
 * and reports counts relative to baselines kept in snapshot tables. Requests go out through the
 * agent's Config; grants and table flags come back through the feature's Status to a nested
 * reactor, which enters pools, mounts tables and lets waiters be served. Allocation sets a pool
 * bit and writes baselines; freeing undoes both, at once or when the helper hands the counter
 * back. An agent in the same process may answer inside a call, so the order of steps within a
 * method matters.
 */
#include "flex/OrvaFlexCounterSm.h"

#include <vector>

#include "platform/kivquarn/Mount.h"
#include "platform/pelto/Pelto.h"

KIV_TRACE_FACILITY("OrvaFlexCounterSm");

namespace Orva::FlexCounter {

using FlexCounters::CounterIndex;
using FlexCounters::CounterTable;
using FlexCounters::FapId;
using FlexCounters::FeatureId;
using FlexCounters::QuarnFlexCounter;
using Orva::FlexCounterAgent::PoolRequest;
using Orva::FlexCounterAgent::PoolResponse;

Ringlog::Ring& flexCounterRing() {
  static Ringlog::Ring ring;
  return ring;
}

namespace {
void ring(char const* label, U64 a = 0, U64 b = 0) { flexCounterRing().record(label, a, b); }

/// A base chip-hook operation that a delayed-freeing hook must override.
[[noreturn]] void notOverridden(char const* label) {
  ring(label);
  Kiv::assertionFailed("Purely virtual function invoked", __FILE__, __LINE__);
}
}  // namespace

// An empty result means either that the row is absent or that the table is damaged there; damage
// is also reported to the table. Callers treat both alike, which keeps one bad row from throwing
// through an allocation, a read or a clear.
std::optional<QuarnFlexCounter> readCounterRow(CounterTable const& table, U32 counterIndex) {
  try {
    return table.find(CounterIndex(counterIndex));
  } catch (Pelto::CorruptionDetectedException const& e) {
    table.corruptionDetected(e.what());
    return std::nullopt;
  }
}

// ---- PoolInfo

PoolInfo::PoolInfo(U32 requestId, U32 startIndex, U32 size, U32 numCountersPerObject, FapId fapId)
    : requestId_(requestId),
      startIndex_(startIndex),
      size_(size),
      numCountersPerObject_(numCountersPerObject),
      fapId_(fapId) {
  // allocCounterIndex steps by this number: with zero, each bit of the pool would give startIndex_
  // and separate objects would share one counter.
  KIV_ASSERT(numCountersPerObject >= 1);
  poolInfoInitialized();
}

void PoolInfo::poolInfoInitialized() {
  TRACE(3, "poolInfoInitialized"
               << " pool " << requestId_ << " range " << startIndex_ << " to "
               << startIndex_ + size_);
  // The range goes into one word, start in the upper half and exclusive end in the lower: start
  // 1000 with size 256 is recorded as 1000 << 32 | 1256.
  ring("poolInfoInitialized pool range", requestId_,
       U64{startIndex_} << 32 | (startIndex_ + size_));
  if (initialized_) return;
  TRACE(3, "poolInfoInitialized"
               << " creating bitmap of size " << objectCount());
  counterIdxBitmapIs(requestId_, objectCount(), Kerbo::HBitmap::allClear);
}

// A repeated call with the same id and size and an all-clear start keeps the bitmap as it is, bits
// in use included. A call that differs in one of these builds a new bitmap and forgets which
// indexes were handed out.
void PoolInfo::counterIdxBitmapIs(U64 id, U32 bits, Kerbo::HBitmap::BitState initial) {
  if (counterIdxBitmap_ && counterIdxBitmap_->id() == id && counterIdxBitmap_->size() == bits &&
      initial == Kerbo::HBitmap::allClear)
    return;
  counterIdxBitmap_ = Kiv::make<Kerbo::Bitmap>(id, bits, initial);
}

// Takes the lowest clear bit and turns it into the first index of an object. With startIndex_
// 1000, four counters per object and bits 0 and 1 set, bit 2 is taken and 1000 + 2 * 4 = 1008
// returned; the object then owns 1008 to 1011. A full pool gives nullIndex and changes nothing.
U32 PoolInfo::allocCounterIndex() {
  TRACE(5, "allocCounterIndex"
               << " from pool " << requestId_);
  U32 const bits = objectCount();
  // For a pool without room for one object, bits - 1 would wrap to the largest U32, so the search
  // is skipped and the pool reads as full.
  U32 const bit = bits ? counterIdxBitmap_->findClearBitInRange(0, bits - 1, Kerbo::HBitmap::lowest)
                       : Kerbo::HBitmap::none;
  if (bit == Kerbo::HBitmap::none) {
    TRACE(3, "allocCounterIndex"
                 << " no more index available in pool " << requestId_ << " i.e. range "
                 << startIndex_ << " to " << startIndex_ + size_);
    ring("allocCounterIndex no more index available in pool", requestId_, startIndex_);
    return nullIndex;
  }
  counterIdxBitmap_->setBit(bit);
  U32 const index = startIndex_ + bit * numCountersPerObject_;
  TRACE(5, "allocCounterIndex"
               << " allocated index " << index);
  ring("allocCounterIndex allocated index", index);
  return index;
}

bool PoolInfo::counterIndexInUse(U32 index) const {
  return indexBelongsToPool(index) && bitOf(index) < objectCount() &&
         counterIdxBitmap_->isBitSet(bitOf(index));
}

// False covers an index outside the pool as well as one already free; in both cases the bitmap
// stays unchanged and the caller must not go on with its clean-up.
bool PoolInfo::freeCounterIndex(U32 index) {
  U32 const bit = bitOf(index);
  TRACE(5, "freeCounterIndex"
               << " pool " << requestId_ << " index " << index << " bitPosition " << bit);
  ring("freeCounterIndex pool index", requestId_, index);
  if (!counterIndexInUse(index)) {
    TRACE(3, "freeCounterIndex"
                 << " pool " << requestId_ << " index " << index << " is already free");
    ring("freeCounterIndex index already free", requestId_, index);
    return false;
  }
  counterIdxBitmap_->clearBit(bit);
  return true;
}

// Setting a bit twice changes nothing, so an object can be reported again. The index must lie in
// this pool: callers find the pool with owningPool first, and here only a bit past the last object
// is ignored.
void PoolInfo::markCounterIndexInUse(U32 index) {
  U32 const bit = bitOf(index);
  TRACE(5, "markCounterIndexInUse"
               << " pool " << requestId_ << " index " << index << " bitPosition " << bit);
  ring("markCounterIndexInUse pool index", requestId_, index);
  if (bit < objectCount()) counterIdxBitmap_->setBit(bit);
}

// ---- FlexCounterFeatureHelper

void FlexCounterFeatureHelper::handlePoolAdd(Kiv::Ptr<PoolResponse const>) {
  TRACE(3, "handlePoolAdd");
}

void FlexCounterFeatureHelper::handlePoolDelete(U32) { TRACE(3, "handlePoolDelete"); }

void FlexCounterFeatureHelper::cleanupAllPools() { TRACE(3, "cleanupAllPools"); }

// freeCounter and the delayed list find the pool again from the index and fapId stored in this
// info, so an override must keep both as given. If either differs, owningPool finds no pool, or
// another one, and the counter is not returned.
Kiv::Ptr<CounterInfo> FlexCounterFeatureHelper::createCounterInfo(
    U32 counterIndex, Kiv::Ptr<PoolInfo const> poolInfo) {
  TRACE(3, "createCounterInfo");
  return counterInfoFactory(counterIndex, poolInfo->fapId());
}

void FlexCounterFeatureHelper::deleteCounterInfo(U32 counterIndex) {
  TRACE(3, "deleteCounterInfo"
               << " counterIndex " << counterIndex);
}

void FlexCounterFeatureHelper::addToDelayedCounterFreeList(Kiv::Ptr<CounterInfo> const&) {
  notOverridden("addToDelayedCounterFreeList to be overridden for platform specific behavior");
}

U32 FlexCounterFeatureHelper::numDelayedFreeCounters() const {
  notOverridden("numDelayedFreeCounters to be overridden for platform specific behavior");
}

Kiv::Ptr<CounterInfo const> FlexCounterFeatureHelper::getNextDelayedFreeCounterReadyToBeFreed() {
  notOverridden(
      "getNextDelayedFreeCounterReadyToBeFreed to be overridden for platform specific behavior");
}

void FlexCounterFeatureHelper::cleanupDelayedFreeCounters() {
  notOverridden("cleanupDelayedFreeCounters to be overridden for platform specific behavior");
}

// The object made here has the base hooks, which suits immediate freeing. With delayCounterFree
// true, freeCounter goes on to addToDelayedCounterFreeList, and the base version of that asserts;
// delayed freeing therefore takes a subclass.
Kiv::Ptr<FlexCounterFeatureHelper> FlexCounterFeatureHelperIs(bool delayCounterFree) {
  return Kiv::make<FlexCounterFeatureHelper>(delayCounterFree);
}

// ---- nested reactors

struct FlexCounterSm::KivAgentStatusDir
    : Kiv::InputReactor<FlexCounterSm, AgentStatusDir::NotifieeConst> {
  using InputReactor::InputReactor;
  void onStatus(FeatureId featureId) override {
    if (!input()) return;
    if (Kiv::Ptr<AgentStatus const> status = input()->status(featureId)) {
      sm().agentStatusIs(status);
    } else {
      sm().agentStatusDel(featureId);
    }
  }
  void onStatuskivImmediate() override {
    if (input()) sm().mirrorStatusDir();
  }
};

struct FlexCounterSm::KivHelper
    : Kiv::InputReactor<FlexCounterSm, FlexCounterFeatureHelper::NotifieeConst> {
  using InputReactor::InputReactor;
  void onDelayedCountersReadyToBeFreed() override { sm().handleDelayedCountersReadyToBeFreed(); }
};

// The engine holds one of these for each Status in the directory, other features' included. Only
// the one whose feature is the engine's and that got past agentStatusInitialized acts on pools and
// tables; the handlers test this with working().
struct FlexCounterSm::KivAgentStatus
    : Kiv::InputReactor<FlexCounterSm, AgentStatus::NotifieeConst> {
  using InputReactor::InputReactor;

  FeatureId featureId() const { return input() ? input()->featureId() : 0; }
  bool ownFeature() const { return smPtr() && featureId() == smPtr()->featureId(); }
  bool working() const { return initialized && ownFeature(); }

  void onPoolResponse(U32 requestId) override { handlePoolResponse(requestId); }
  void onPoolResponsekivImmediate() override { handlePoolResponse(); }
  void onQuarnTableCreated(FapId fapId) override { handleQuarnTable(fapId); }
  void onQuarnTableCreatedkivImmediate() override { handleQuarnTable(); }

  /// The engine's feature got a new Status object: catch up with it.
  void rebind(Kiv::Ptr<AgentStatus const> const& status) {
    if (status == input()) return;
    inputIs(status);
    if (!status || isZombie()) return;
    handlePoolResponse();
    if (!isZombie()) handleQuarnTable();
  }

  void agentStatusInitialized();
  void handlePoolResponse(U32 requestId);
  void handlePoolResponse();
  void handleQuarnTable(FapId fapId);
  void handleQuarnTable();
  void handleQuarnDelete(FapId fapId);
  void handleAgentStatusDel();

  bool initialized = false;
};

void FlexCounterSm::KivAgentStatus::agentStatusInitialized() {
  if (!ownFeature()) return;
  FlexCounterSm& engine = sm();
  TRACE(3, "agentStatusInitialized"
               << " for " << engine.featureId());
  Kiv::Ptr<Orva::FlexCounterAgent::Config> const config =
      engine.agentConfigDir_->config(engine.featureId());
  // Without a Config this Status is left over from an earlier engine. initialized stays false, the
  // handlers ignore its pools and tables, and its later removal makes handleAgentStatusDel create
  // the Config.
  if (!config) {
    TRACE(2, "agentStatusInitialized"
                 << " Skip processing stale agentStatus for " << engine.featureId());
    ring("agentStatusInitialized Skip processing stale agentStatus for", engine.featureId());
    return;
  }
  // An agent in this process answers inside the creation of the Config, before the engine
  // has stored it.
  if (!engine.agentConfig_) engine.agentConfigIs(config);
  // Set before the two calls, which do nothing while working() is false.
  initialized = true;
  // Tables come first so that waiters served from a pool find their snapshot table mounted and get
  // baselines at allocation. For the all-FAP table nothing in the mounting step would make up for
  // it, since freshBaselines is called only for other FAPs.
  handleQuarnTable();
  handlePoolResponse();
}

void FlexCounterSm::KivAgentStatus::handlePoolResponse(U32 requestId) {
  TRACE(3, "handlePoolResponse"
               << " requestId: " << requestId);
  if (!working()) return;
  FlexCounterSm& engine = sm();
  FeatureId const f = engine.featureId();
  Kiv::Ptr<PoolResponse const> const response = input()->poolResponse(requestId);
  if (!response) {
    TRACE(3, "handlePoolResponse"
                 << " for " << f << " response being deleted for requestId " << requestId);
    ring("handlePoolResponse response being deleted for requestId", f, requestId);
    KIV_ASSERT(engine.helper_);
    engine.helper_->handlePoolDelete(requestId);
    // Dropping the PoolInfo drops its bitmap. A counter still in use from that pool is then
    // without an owner: unless another pool covers its index, cleanupCounterState finds nothing
    // and leaves helper info and baselines as they are.
    engine.poolInfoDel(requestId);
    return;
  }
  TRACE(3, "handlePoolResponse"
               << " for " << f << " new pool for requestId " << requestId);
  ring("handlePoolResponse requestId:", f, requestId);
  KIV_ASSERT(engine.agentConfig_);
  // The FAP of a pool is taken from the request, not from the response, which is why a response
  // without a recorded request cannot be used.
  if (!engine.agentConfig_->poolRequestHas(requestId)) {
    TRACE(2, "handlePoolResponse"
                 << " stale requestId " << requestId);
    ring("handlePoolResponse stale requestId", f, requestId);
    return;
  }
  PoolRequest const request = engine.agentConfig_->poolRequest(requestId);
  TRACE(3, "poolResponse: " << response->name() << " requestId " << response->requestId()
                            << " startIndex " << response->startIndex() << " size "
                            << response->size());
  TRACE(3, "poolRequest: " << request);
  bool const known = engine.poolInfo_.contains(requestId);
  try {
    engine.poolInfoIs(requestId, response->startIndex(), response->size(),
                      engine.config_->numCountersPerObject(), request.fapId());
  } catch (Kiv::NameInUseException const& e) {
    TRACE(2, "handlePoolResponse"
                 << " " << e.what());
    ring("handlePoolResponse pool refused", f, requestId);
    return;
  }
  // Before anyone is served from the new pool, what the chip hook still holds in it is taken.
  if (!known) engine.adoptDelayedFree();
  KIV_ASSERT(engine.helper_);
  // The helper learns of the pool before waiters are served, because serving them calls its
  // createCounterInfo with indexes from this pool.
  engine.helper_->handlePoolAdd(response);
  engine.processPendingRequests();
}

void FlexCounterSm::KivAgentStatus::handlePoolResponse() {
  if (!working()) return;
  TRACE(3, "handlePoolResponse"
               << " iterator called for " << sm().featureId());
  ring("handlePoolResponse iterator called for", sm().featureId());
  // The ids are copied because a served waiter can lead to a new request, and an agent in this
  // process then adds a response to the collection while it would be walked. The loop looks up
  // each id again and stops once this reactor is retired.
  std::vector<U32> ids;
  for (auto it = input()->poolResponseIter(); !it.atEnd(); ++it) ids.push_back(it.key());
  for (U32 const id : ids) {
    if (isZombie()) return;
    handlePoolResponse(id);
  }
}

void FlexCounterSm::KivAgentStatus::handleQuarnTable(FapId fapId) {
  if (!working()) return;
  if (!input()->quarnTableCreated(fapId)) {
    handleQuarnDelete(fapId);
    return;
  }
  FlexCounterSm& engine = sm();
  FeatureId const f = engine.featureId();
  CounterTableKey const key(f, fapId);
  if (!engine.counterTable_.contains(key)) {
    Kiv::String8 const path = counterTablePath(f, fapId);
    TRACE(3, "handleQuarnTable"
                 << " mount featureId:" << f << " fap:" << fapId << " mountPath:" << path);
    engine.counterTableIs(key, engine.mountTable(path, false));
  }
  // An aggregated feature has baselines only beside its all-FAP table; its per-FAP tables are
  // mounted for raw reading. Without aggregation each FAP has a pair of its own.
  bool const snapshotBeside = fapId == FapId::allFapsId() || !engine.config_->aggregationNeeded();
  if (!snapshotBeside) return;
  // A table pair is mounted once; a new Status or a repeated flag still lets a derived engine
  // go over its counters again.
  if (!engine.snapshotTable_.contains(key)) {
    Kiv::String8 const path = snapshotTablePath(f, fapId);
    TRACE(3, "handleQuarnTable"
                 << " mount featureId:" << f << " fap:" << fapId << " mountPath:" << path);
    ring("handleQuarnTable mount snapshot featureId fap", f, fapId);
    engine.snapshotTableIs(key, engine.mountTable(path, true));
    // If their mounts succeeded, both tables of the pair are entered by now, so the baselines can
    // be copied from the counter rows as they stand and the objects start at zero on this FAP.
    if (fapId != FapId::allFapsId()) engine.freshBaselines(key);
  }
  engine.processCountersOnSnapshotCreation(key);
}

void FlexCounterSm::KivAgentStatus::handleQuarnTable() {
  if (!working()) return;
  TRACE(3, "handleQuarnTable"
               << " iterator called for " << sm().featureId());
  std::vector<FapId> faps;
  for (auto it = input()->quarnTableCreatedIter(); !it.atEnd(); ++it) faps.push_back(it.key());
  for (FapId const fap : faps) {
    if (isZombie()) return;
    handleQuarnTable(fap);
  }
}

void FlexCounterSm::KivAgentStatus::handleQuarnDelete(FapId fapId) {
  if (!initialized) return;
  FlexCounterSm& engine = sm();
  FeatureId const f = engine.featureId();
  CounterTableKey const key(f, fapId);
  // Only the engine's own mounts are given back: in one process the agent shares the path.
  if (engine.counterTable_.contains(key)) {
    Kiv::String8 const path = counterTablePath(f, fapId);
    TRACE(3, "handleQuarnDelete"
                 << " unmount featureId:" << f << " fap:" << fapId << " mountPath:" << path);
    ring("handleQuarnDelete unmount featureId fap", f, fapId);
    engine.counterTableDel(key);
    engine.unmountTable(path);
  }
  if (engine.snapshotTable_.contains(key)) {
    Kiv::String8 const path = snapshotTablePath(f, fapId);
    TRACE(3, "handleQuarnDelete"
                 << " unmount featureId:" << f << " fap:" << fapId << " mountPath:" << path);
    ring("handleQuarnDelete unmount snapshot featureId fap", f, fapId);
    // The agent re-creates the counter rows of a FAP that returns from zero: baselines kept
    // from this life would read as a wrap in the next.
    if (Kiv::Ptr<CounterTable> const snapshot = engine.snapshotTableDel(key)) snapshot->rowDelAll();
    engine.unmountTable(path);
  }
}

void FlexCounterSm::KivAgentStatus::handleAgentStatusDel() {
  FlexCounterSm* engine = smPtr();
  if (!engine) return;
  TRACE(3, "handleAgentStatusDel"
               << " for " << engine->featureId());
  if (featureId() != engine->featureId()) return;
  // This is the second half of the wait begun in fcSmInitialized: no Config was made because an
  // old Status was still there. Its removal clears the way, and the Config is created now. In the
  // other cases the removal is only recorded, and pools and tables stay as they are.
  if (!engine->agentConfig_ && !initialized) {
    TRACE(2, "handleAgentStatusDel"
                 << " for old agentStatus of " << engine->featureId());
    ring("handleAgentStatusDel for old agentStatus of", engine->featureId());
    engine->createAgentConfig();
    return;
  }
  ring("handleAgentStatusDel unexpected delete of agentStatus", engine->featureId());
}

// ---- construction

FlexCounterSm::FlexCounterSm(Kiv::Ptr<Config const> config, Kiv::Ptr<AgentConfigDir> agentConfigDir,
                             Kiv::Ptr<AgentStatusDir const> agentStatusDir,
                             Kiv::Ptr<FlexCounterFeatureHelper> helper,
                             Kiv::Ptr<Statehub::EntityManager> entityManager)
    : config_(std::move(config)),
      agentConfigDir_(std::move(agentConfigDir)),
      entityManager_(std::move(entityManager)),
      engineId_([] {
        // Counts engines from 1 up within the process. The number marks entries in the helper's
        // delayedFree_, so that an engine can tell the counters it handed over from those left by
        // another engine on the same helper.
        static U64 engines = 0;
        return ++engines;
      }()) {
  KIV_ASSERT(config_);
  KIV_ASSERT(agentConfigDir_);
  KIV_ASSERT(entityManager_);
  if (agentStatusDir)
    kivAgentStatusDir_ = std::make_unique<KivAgentStatusDir>(this, agentStatusDir);
  // The order matters: taking in a pool asserts that helper_ is set; the recorded Config and its
  // sequence number must be in place before the Status directory is read; and fcSmInitialized
  // needs the mirrored Status to see a leftover one. Virtual calls made in here reach this class's
  // versions, not a derived engine's, as always during construction in C++.
  if (helper) helperIs(helper);
  getExistingAgentConfig();
  if (agentStatusDir) mirrorStatusDir();
  fcSmInitialized();
}

Kiv::Ptr<FlexCounterSm> FlexCounterSmIs(Kiv::Ptr<Config const> config,
                                        Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
                                        Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
                                        Kiv::Ptr<FlexCounterFeatureHelper> helper,
                                        Kiv::Ptr<Statehub::EntityManager> entityManager) {
  auto engine = Kiv::make<FlexCounterSm>(std::move(config), std::move(agentConfigDir),
                                         std::move(agentStatusDir), std::move(helper),
                                         std::move(entityManager));
  engine->hasNotificationActiveIs(true);
  return engine;
}

FlexCounterSm::~FlexCounterSm() {
  // handleDel takes the mount paths from the table maps and still calls the helper, so it runs
  // while all of these are in place. Then the reactors are silenced and their pointers to the
  // engine cut before pools, reactors and tables are released.
  handleDel();
  kivDoZombieReactors(true);
  if (kivAgentStatusDir_) kivAgentStatusDir_->smIs(nullptr);
  if (kivHelper_) kivHelper_->smIs(nullptr);
  for (auto it = agentStatus_.begin(); !it.atEnd(); ++it) it.value()->smIs(nullptr);
  poolInfoDelAll();
  agentStatus_.clear();
  snapshotTable_.clear();
  counterTable_.clear();
}

Kiv::Ptr<FlexCounterSm::AgentStatusDir const> FlexCounterSm::agentStatusDir() const {
  return kivAgentStatusDir_ ? kivAgentStatusDir_->input() : nullptr;
}

void FlexCounterSm::getExistingAgentConfig() {
  Kiv::Ptr<Orva::FlexCounterAgent::Config> const found = agentConfigDir_->config(featureId());
  if (!found) return;
  TRACE(3, "getExistingAgentConfig"
               << " restart recovery for " << featureId());
  ring("getExistingAgentConfig restart recovery for", featureId());
  agentConfigIs(found);
  for (auto it = found->poolRequestIter(); !it.atEnd(); ++it) {
    U32 const requestId = it.key();
    TRACE(3, "getExistingAgentConfig"
                 << " found poolRequest with requestId " << requestId);
    ring("getExistingAgentConfig found poolRequest with requestId", requestId);
    // New ids start one past the highest recorded one, whatever order the requests come in: 3, 7
    // and 5 leave the number at 8 if it began lower. An id used twice would meet the old request's
    // response and its range.
    if (requestId >= poolRequestSeqNum_) poolRequestSeqNumIs(requestId + 1);
  }
  TRACE(3, "getExistingAgentConfig"
               << " poolRequestSeqNum " << poolRequestSeqNum_);
  ring("getExistingAgentConfig poolRequestSeqNum", poolRequestSeqNum_);
}

// Chooses one of three starts. A Config found in the directory is carried on; a Status without a
// Config is a leftover, so creation waits until handleAgentStatusDel hears its removal; with
// neither, the Config is created at once. A Config made beside the leftover could take its old
// pool responses for answers to new requests with the same ids.
void FlexCounterSm::fcSmInitialized() {
  if (initialized_) return;
  KivAgentStatus const* own = ownStatusReactor();
  if (agentConfig_) {
    TRACE(3, "fcSmInitialized"
                 << " restart recovery for " << featureId());
    ring("fcSmInitialized restart recovery for", featureId());
  } else if (own && own->input()) {
    TRACE(2, "fcSmInitialized"
                 << " Skip creation of agentConfig for " << featureId());
    ring("fcSmInitialized Skip creation of agentConfig for", featureId());
  } else {
    createAgentConfig();
  }
  initializedIs(true);
}

void FlexCounterSm::createAgentConfig() {
  TRACE(3, "createAgentConfig"
               << " create agentConfig for " << featureId());
  ring("createAgentConfig create agentConfig for", featureId());
  agentConfigIs(agentConfigDir_->configIs(featureId(), config_->aggregationNeeded()));
  TRACE(3, "createAgentConfig"
               << " done create agentConfig for " << featureId());
  if (config_->aggregationNeeded() && config_->poolMgmtNeeded()) requestNewPool(FapId::allFapsId());
}

U32 FlexCounterSm::poolRequestSeqNumInc(U32 delta) {
  poolRequestSeqNumIs(poolRequestSeqNum_ + delta);
  return poolRequestSeqNum_;
}

// At most one request is open at a time. With two requests recorded and one response, 1 < 2 and
// the call returns; once both counts are 2 a third may go out. Without a Status the responses
// count as 0, so a recorded request blocks further ones until the agent answers. The argument is
// not used, as each pool is asked for all FAPs.
void FlexCounterSm::requestNewPool(FapId) {
  TRACE(5, "requestNewPool"
               << " for " << featureId());
  if (!agentConfig_) {
    TRACE(5, "requestNewPool"
                 << " skip for " << featureId());
    ring("requestNewPool skip for", featureId());
    return;
  }
  KivAgentStatus const* own = ownStatusReactor();
  size_t const responses = own && own->input() ? own->input()->poolResponseSize() : 0;
  size_t const requests = agentConfig_->poolRequestSize();
  if (responses < requests) {
    TRACE(5, "requestNewPool"
                 << " request already pending for " << featureId());
    ring("requestNewPool request already pending for", featureId());
    return;
  }
  // The sequence number moves on before the request is visible: an agent in this process
  // answers inside poolRequestIs, and its answer may lead to the next request.
  U32 const requestId = poolRequestSeqNum_;
  poolRequestSeqNumInc(1);
  agentConfig_->poolRequestIs(PoolRequest(requestId, FapId::allFapsId()));
  TRACE(3, "requestNewPool"
               << " request for " << featureId() << " seqNum " << requestId);
  ring("requestNewPool request for seqNum", featureId(), requestId);
}

// ---- hooks

void FlexCounterSm::processCountersOnSnapshotCreation(CounterTableKey const& key) {
  TRACE(5, "processCountersOnSnapshotCreation" << key);
}

// This base version only traces. A derived engine can retry here the objects for which
// allocateCounter returned null; it is called after a pool arrives, after delayed counters are
// released and after a change to a helper that frees at once.
void FlexCounterSm::processPendingRequests() {
  TRACE(3, "processPendingRequests"
               << " for " << featureId());
  ring("processPendingRequests for", featureId());
}

void FlexCounterSm::handleInitialized() { TRACE(2, "handleInitialized"); }

// ---- collections

Kiv::Ptr<CounterTable> FlexCounterSm::counterTable(CounterTableKey const& key) const {
  auto const* found = counterTable_.find(key);
  return found ? *found : nullptr;
}

Kiv::Ptr<CounterTable> FlexCounterSm::counterTableDel(CounterTableKey const& key) {
  return counterTable_.erase(key).value_or(nullptr);
}

Kiv::Ptr<CounterTable> FlexCounterSm::counterTableDel(TableMap::Iterator const& it) {
  return it.atEnd() ? nullptr : counterTableDel(CounterTableKey(it.key()));
}

void FlexCounterSm::counterTableDelAll() {
  while (!counterTable_.empty()) counterTableDel(counterTable_.begin());
}

void FlexCounterSm::counterTableIs(CounterTableKey const& key,
                                   Kiv::Ptr<CounterTable> const& table) {
  // mountTable gives null when a mount fails. The key then stays out of the map, and since
  // handleQuarnTable mounts whatever key is missing, the next flag for this FAP tries again.
  if (!table) {
    counterTableDel(key);
    return;
  }
  counterTable_.insert(key, table);
}

Kiv::Ptr<CounterTable> FlexCounterSm::snapshotTable(CounterTableKey const& key) const {
  auto const* found = snapshotTable_.find(key);
  return found ? *found : nullptr;
}

Kiv::Ptr<CounterTable> FlexCounterSm::snapshotTableDel(CounterTableKey const& key) {
  return snapshotTable_.erase(key).value_or(nullptr);
}

Kiv::Ptr<CounterTable> FlexCounterSm::snapshotTableDel(TableMap::Iterator const& it) {
  return it.atEnd() ? nullptr : snapshotTableDel(CounterTableKey(it.key()));
}

void FlexCounterSm::snapshotTableDelAll() {
  while (!snapshotTable_.empty()) snapshotTableDel(snapshotTable_.begin());
}

void FlexCounterSm::snapshotTableIs(CounterTableKey const& key,
                                    Kiv::Ptr<CounterTable> const& table) {
  if (!table) {
    snapshotTableDel(key);
    return;
  }
  snapshotTable_.insert(key, table);
}

Kiv::Ptr<PoolInfo> FlexCounterSm::poolInfo(U32 requestId) const {
  auto const* found = poolInfo_.find(requestId);
  return found ? *found : nullptr;
}

Kiv::Ptr<PoolInfo> FlexCounterSm::poolInfoDel(U32 requestId) {
  return poolInfo_.erase(requestId).value_or(nullptr);
}

Kiv::Ptr<PoolInfo> FlexCounterSm::poolInfoDel(PoolInfoMap::Iterator const& it) {
  return it.atEnd() ? nullptr : poolInfoDel(U32(it.key()));
}

void FlexCounterSm::poolInfoDelAll() { poolInfo_.clear(); }

Kiv::Ptr<PoolInfo> FlexCounterSm::poolInfoIs(U32 requestId, U32 startIndex, U32 size,
                                             U32 numCountersPerObject, FapId fapId) {
  // A response that repeats known values gets the existing pool back with its bitmap intact.
  // Different values throw instead of replacing the pool, because a new bitmap would start clear
  // and hand out indexes that objects still use.
  if (Kiv::Ptr<PoolInfo> const existing = poolInfo(requestId)) {
    auto refuse = [](char const* attribute, U32 given, U32 current) {
      Kiv::throwNameInUseException(
          std::string("Reinstantiating the pointer interface where constructor parameter "
                      "attribute ") +
          attribute + " has a different value of " + std::to_string(given) +
          " than the current value of " + std::to_string(current) + " not allowed");
    };
    if (startIndex != existing->startIndex())
      refuse("_startIndex", startIndex, existing->startIndex());
    if (size != existing->size()) refuse("_size", size, existing->size());
    if (numCountersPerObject != existing->numCountersPerObject())
      refuse("_numCountersPerObject", numCountersPerObject, existing->numCountersPerObject());
    if (fapId != existing->fapId()) refuse("_fapId", fapId, existing->fapId());
    return existing;
  }
  auto pool = Kiv::make<PoolInfo>(requestId, startIndex, size, numCountersPerObject, fapId);
  poolInfo_.insert(requestId, pool);
  return pool;
}

Kiv::Ptr<FlexCounterSm::AgentStatus const> FlexCounterSm::agentStatus(FeatureId featureId) const {
  auto const* found = agentStatus_.find(featureId);
  return found ? (*found)->input() : nullptr;
}

FlexCounterSm::KivAgentStatus* FlexCounterSm::ownStatusReactor() const {
  if (auto const* found = agentStatus_.find(featureId())) return found->get();
  // A reactor that serves waiters from its Status's pools while it starts up counts them.
  return startingStatus_ && startingStatus_->featureId() == featureId() ? startingStatus_ : nullptr;
}

void FlexCounterSm::agentStatusIs(Kiv::Ptr<AgentStatus const> const& status) {
  if (!status)
    Kiv::throwRangeException(
        "null _agentStatus parameter to mutator for Orva::FlexCounter::FlexCounterSm::agentStatus "
        "not allowed\"");
  FeatureId const key = status->featureId();
  if (auto* found = agentStatus_.find(key)) {
    (*found)->rebind(status);
    return;
  }
  // The reactor starts up before it is entered, but hears its Status meanwhile: a pool granted
  // to a request made during its start-up is taken in at once.
  auto reactor = std::make_unique<KivAgentStatus>(this, status);
  reactor->hasNotificationActiveIs(notificationActive_);
  {
    // The guard puts back the former value of startingStatus_ on each way out, exceptions
    // included, so no pointer to an unfinished reactor remains and a start nested inside another
    // returns to the outer one.
    struct Starting {
      KivAgentStatus*& current;
      KivAgentStatus* const outer;
      ~Starting() { current = outer; }
    } const starting{startingStatus_, std::exchange(startingStatus_, reactor.get())};
    reactor->agentStatusInitialized();
  }
  agentStatus_.insert(key, std::move(reactor));
}

void FlexCounterSm::agentStatusDel(FeatureId featureId) {
  // Erased first, because handleAgentStatusDel may create the Config: an agent in this process
  // then enters a new Status for the same feature inside that call, and agentStatusIs must make a
  // new reactor rather than find the old one. The old reactor lives in removed until the end.
  std::optional<std::unique_ptr<KivAgentStatus>> removed = agentStatus_.erase(featureId);
  if (!removed || !*removed) return;
  KivAgentStatus& reactor = **removed;
  reactor.kivDoZombieReactors(true);
  reactor.handleAgentStatusDel();
  reactor.smIs(nullptr);
  reactor.hasNotificationActiveIs(false);
}

void FlexCounterSm::agentStatusDel(StatusReactorMap::Iterator const& it) {
  if (!it.atEnd()) agentStatusDel(it.key());
}

void FlexCounterSm::agentStatusDelAll() {
  while (!agentStatus_.empty()) agentStatusDel(agentStatus_.begin().key());
}

void FlexCounterSm::mirrorStatusDir() {
  Kiv::Ptr<AgentStatusDir const> const dir = agentStatusDir();
  if (!dir) return;
  for (auto it = dir->statusIter(); !it.atEnd(); ++it) agentStatusIs(it.value());
  // Collected first because agentStatusDel erases from the map that this loop walks.
  std::vector<FeatureId> gone;
  for (auto it = agentStatus_.begin(); !it.atEnd(); ++it)
    if (!dir->statusHas(it.key())) gone.push_back(it.key());
  for (FeatureId const f : gone) agentStatusDel(f);
}

// ---- inputs and switches

void FlexCounterSm::kivDoZombieReactors(bool zombie) {
  if (kivAgentStatusDir_) kivAgentStatusDir_->kivDoZombieReactors(zombie);
  if (kivHelper_) kivHelper_->kivDoZombieReactors(zombie);
  for (auto it = agentStatus_.begin(); !it.atEnd(); ++it) it.value()->kivDoZombieReactors(zombie);
}

void FlexCounterSm::hasNotificationActiveIs(bool active) {
  notificationActive_ = active;
  if (kivAgentStatusDir_) kivAgentStatusDir_->hasNotificationActiveIs(active);
  if (kivHelper_) kivHelper_->hasNotificationActiveIs(active);
  for (auto it = agentStatus_.begin(); !it.atEnd(); ++it)
    it.value()->hasNotificationActiveIs(active);
}

// Only the directory's reactor ends here. The reactors of single Status objects stay in
// agentStatus_, and the engine keeps its pools and tables; mirrorStatusDir does nothing until a
// directory is set again.
void FlexCounterSm::agentStatusDirDel() {
  if (!kivAgentStatusDir_) return;
  kivAgentStatusDir_->kivDoZombieReactors(true);
  kivAgentStatusDir_->smIs(nullptr);
  kivAgentStatusDir_.reset();
}

void FlexCounterSm::agentStatusDirIs(Kiv::Ptr<AgentStatusDir const> const& dir) {
  if (!dir) {
    agentStatusDirDel();
    return;
  }
  if (kivAgentStatusDir_ && kivAgentStatusDir_->input() == dir) return;
  if (kivAgentStatusDir_) {
    kivAgentStatusDir_->inputIs(dir);
  } else {
    kivAgentStatusDir_ = std::make_unique<KivAgentStatusDir>(this, dir);
    kivAgentStatusDir_->hasNotificationActiveIs(notificationActive_);
  }
  mirrorStatusDir();
}

void FlexCounterSm::helperDel() {
  if (kivHelper_) {
    kivHelper_->kivDoZombieReactors(true);
    kivHelper_->smIs(nullptr);
    kivHelper_.reset();
  }
  helper_ = nullptr;
}

void FlexCounterSm::helperIs(Kiv::Ptr<FlexCounterFeatureHelper> const& helper) {
  if (!helper) {
    helperDel();
    return;
  }
  if (helper == helper_) return;
  helper_ = helper;
  if (!kivHelper_) {
    kivHelper_ = std::make_unique<KivHelper>(this, helper);
    kivHelper_->hasNotificationActiveIs(notificationActive_);
    // Pools already here take over what the helper still holds in their ranges; for pools that
    // arrive later handlePoolResponse does the same.
    adoptDelayedFree();
    return;
  }
  kivHelper_->inputIs(helper);
  adoptDelayedFree();
  if (!kivHelper_->live()) return;
  // Counters the new hook may already hold ready are released at once; objects that waited for
  // the old hook's recycling wait no more.
  if (delaysFree()) {
    handleDelayedCountersReadyToBeFreed();
  } else {
    processPendingRequests();
  }
}

// ---- tables

Kiv::Ptr<CounterTable> FlexCounterSm::mountTable(Kiv::String8 const& path, bool create) {
  auto mount = Kiv::make<KivQuarn::Mount>(entityManager_);
  mount->handleInitialized();
  // Only the engine's own snapshot tables are opened for writing. The agent's counter tables are
  // opened for reading, which is why a clear moves the baseline instead of the count.
  KivQuarn::MountInfo info(create ? KivQuarn::MountInfo::modeWrite : KivQuarn::MountInfo::modeRead);
  if (create) info.collectionInfoIs(KivQuarn::CollectionInfo("counter", 256));
  try {
    mount->doMount(path, counterTableTypeName, info);
  } catch (Kiv::Exception const& e) {
    TRACE(2, "mountTable"
                 << " mount of " << path << " failed: " << e.what());
    ring("mountTable mount failed");
    return nullptr;
  }
  return mount->getEntity<CounterTable>(path);
}

void FlexCounterSm::unmountTable(Kiv::String8 const& path) {
  auto mount = Kiv::make<KivQuarn::Mount>(entityManager_);
  mount->handleInitialized();
  mount->doUnmount(path);
}

// Calls f with each key that an index of this FAP touches. On a feature without aggregation the
// all-FAP id stands for every FAP with a snapshot table: with tables for FAPs 1 and 3, f runs
// twice, and with none not at all. Otherwise f gets the one key, mounted or not, so f must cope
// with missing tables. f must not add or remove snapshot tables, as the map is being walked.
template <class F>
void FlexCounterSm::forEachTablePair(FapId fapId, F&& f) const {
  if (fapId == FapId::allFapsId() && !config_->aggregationNeeded()) {
    for (auto it = snapshotTable_.begin(); !it.atEnd(); ++it)
      if (it.key().fapId() != FapId::allFapsId()) f(it.key());
    return;
  }
  f(CounterTableKey(featureId(), fapId));
}

// Copies the present counter rows into the snapshot, so that the object reads zero from here on. A
// row at 500 packets becomes a baseline of 500; when the row reaches 520, getCounter gives 20.
// Without a snapshot table there is nothing to write, and freshBaselines makes it up when a single
// FAP's table is mounted.
void FlexCounterSm::writeBaselines(CounterTableKey const& key, U32 counterIndex) {
  Kiv::Ptr<CounterTable> const snapshot = snapshotTable(key);
  if (!snapshot) return;
  Kiv::Ptr<CounterTable> const counters = counterTable(key);
  for (U32 i = 0; i < config_->numCountersPerObject(); ++i) {
    U32 const index = counterIndex + i;
    std::optional<QuarnFlexCounter> row =
        counters ? readCounterRow(*counters, index) : std::nullopt;
    // An absent or damaged row counts from zero, under its own index.
    snapshot->counterIs(row.value_or(QuarnFlexCounter(CounterIndex(index), 0, 0)));
  }
}

void FlexCounterSm::deleteBaselines(CounterTableKey const& key, U32 counterIndex) {
  Kiv::Ptr<CounterTable> const snapshot = snapshotTable(key);
  if (!snapshot) return;
  for (U32 i = 0; i < config_->numCountersPerObject(); ++i)
    snapshot->counterDel(CounterIndex(counterIndex + i));
}

void FlexCounterSm::freshBaselines(CounterTableKey const& key) {
  // A FAP that appears or returns holds no baselines of the objects already in use.
  for (auto it = poolInfo_.begin(); !it.atEnd(); ++it) {
    PoolInfo const& pool = *it.value();
    if (pool.fapId() != FapId::allFapsId() && pool.fapId() != key.fapId()) continue;
    pool.forEachObjectInUse([&](U32 index) { writeBaselines(key, index); });
  }
}

// ---- allocation and freeing

Kiv::Ptr<CounterInfo> FlexCounterSm::allocateCounter(FapId fapId) {
  TRACE(5, "allocateCounter"
               << " for " << featureId());
  ring("allocateCounter for", featureId(), fapId);
  KIV_ASSERT(helper_);
  if (auto found = allocateFromPools(fapId)) return found;
  if (!servesFap(fapId)) {
    TRACE(3, "allocateCounter" << featureId() << " no pool serves fapId " << fapId);
    ring("allocateCounter no pool serves fapId", featureId(), fapId);
    return nullptr;
  }
  if (helper_->delayCounterFree()) {
    // Only counters this engine handed over come back to it.
    U32 const held = helper_->numDelayedFreeCounters();
    if (held && ownDelayedFree()) {
      TRACE(5, "allocateCounter" << featureId() << " there are " << held << " waiting for recycle");
      return nullptr;
    }
  }
  // An agent in this process grants inside the request, before the caller has queued itself
  // as waiting: serve it from the new pool here. Waiters served inside the grant may take the
  // whole pool, which is asked again; a pool too small for one object ends the search.
  for (;;) {
    U32 before = 0;
    for (auto it = poolInfo_.begin(); !it.atEnd(); ++it) before += it.value()->objectCount();
    size_t const pools = poolInfo_.size();
    requestNewPool(fapId);
    // No pool came in during the call, so the answer, if one is still due, will arrive through
    // handlePoolResponse, and the caller has to wait for processPendingRequests.
    if (poolInfo_.size() == pools) return nullptr;
    if (auto found = allocateFromPools(fapId)) return found;
    U32 after = 0;
    for (auto it = poolInfo_.begin(); !it.atEnd(); ++it) after += it.value()->objectCount();
    // Object counts include those in use, so the total grows with each usable pool even if waiters
    // emptied it: 64 before and 128 after asks again. A grant too small for one object leaves 64,
    // and without this stop the loop could request pools without end.
    if (after <= before) {
      TRACE(3, "allocateCounter" << featureId() << " new pool holds no object");
      ring("allocateCounter new pool holds no object", featureId(), fapId);
      return nullptr;
    }
  }
}

bool FlexCounterSm::servesFap(FapId fapId) const {
  // Every pool is requested for all FAPs: another FAP has only the pools an earlier run
  // recorded for it.
  if (fapId == FapId::allFapsId()) return true;
  for (auto it = poolInfo_.begin(); !it.atEnd(); ++it)
    if (it.value()->fapId() == fapId) return true;
  return false;
}

Kiv::Ptr<CounterInfo> FlexCounterSm::allocateFromPools(FapId fapId) {
  for (auto it = poolInfo_.begin(); !it.atEnd(); ++it) {
    Kiv::Ptr<PoolInfo> const pool = it.value();
    // The FAP must match exactly; a request for a single FAP does not fall back to an all-FAP
    // pool.
    if (pool->fapId() != fapId) continue;
    U32 const index = pool->allocCounterIndex();
    if (index == nullIndex) continue;
    TRACE(5, "allocateCounter" << featureId() << " found index " << index << " from pool "
                               << pool->requestId());
    ring("allocateCounter found index from pool", index, pool->requestId());
    Kiv::Ptr<CounterInfo> info = helper_->createCounterInfo(index, pool);
    // Baselines go into each pair before the info is returned, so counts left in the rows by an
    // earlier holder of the index do not show up for the new object.
    forEachTablePair(fapId, [&](CounterTableKey const& key) { writeBaselines(key, index); });
    TRACE(5, "allocateCounter" << featureId() << " allocated index " << index);
    ring("allocateCounter allocated index", featureId(), index);
    return info;
  }
  return nullptr;
}

// On the delayed path the pool bit and the baselines stay as they are until
// handleDelayedCountersReadyToBeFreed, so the index cannot be handed out while the helper holds
// it. On the direct path cleanupCounterState frees it at once.
void FlexCounterSm::freeCounter(Kiv::Ptr<CounterInfo> counterInfo) {
  KIV_ASSERT(counterInfo);
  TRACE(5, "freeCounter"
               << " for " << featureId() << " fapId " << counterInfo->fapId() << " index "
               << counterInfo->counterIndex() << " free delayed ");
  ring("freeCounter for index", featureId(), counterInfo->counterIndex());
  KIV_ASSERT(helper_);
  if (helper_->delayCounterFree()) {
    // Entered first: a hook may hand the counter back from inside the call.
    helper_->delayedFree_[FlexCounterFeatureHelper::delayedFreeKey(*counterInfo)] = {counterInfo,
                                                                                     engineId_};
    helper_->addToDelayedCounterFreeList(counterInfo);
    return;
  }
  cleanupCounterState(counterInfo->counterIndex(), counterInfo->fapId());
}

// Takes over counters that an earlier engine gave to the helper. Say engine 1 left index 1008
// there and engine 2 now gets the pool that covers it: the bit is marked in use and the entry's
// engine becomes 2, so nobody is handed 1008 until the helper returns it. Without this a fresh
// bitmap would show 1008 as free.
void FlexCounterSm::adoptDelayedFree() {
  if (!delaysFree()) return;
  auto& held = helper_->delayedFree_;
  for (auto it = held.begin(); it != held.end();) {
    FlexCounterFeatureHelper::DelayedFree& entry = it->second;
    PoolInfo* const owner = entry.engine == engineId_
                                ? nullptr
                                : owningPool(entry.counter->counterIndex(), entry.counter->fapId());
    // Own entries need nothing, their bit being set since allocation. Entries outside all present
    // pools stay in the list, because a pool that arrives later may cover them.
    if (!owner) {
      ++it;
      continue;
    }
    U32 const index = entry.counter->counterIndex();
    if (owner->counterIndexInUse(index)) {
      // Held here already: the hook's release of the old holder must not free it.
      ring("adoptDelayedFree index held here", featureId(), index);
      it = held.erase(it);
      continue;
    }
    ring("adoptDelayedFree index", featureId(), index);
    owner->markCounterIndexInUse(index);
    entry.engine = engineId_;
    ++it;
  }
}

U32 FlexCounterSm::ownDelayedFree() const {
  if (!delaysFree()) return 0;
  U32 own = 0;
  for (auto const& [counter, entry] : helper_->delayedFree_) own += entry.engine == engineId_;
  return own;
}

PoolInfo* FlexCounterSm::owningPool(U32 counterIndex, FapId fapId) const {
  for (auto it = poolInfo_.begin(); !it.atEnd(); ++it)
    if (it.value()->fapId() == fapId && it.value()->indexBelongsToPool(counterIndex))
      return it.value().ptr();
  return nullptr;
}

void FlexCounterSm::cleanupCounterState(U32 counterIndex, FapId fapId) {
  TRACE(5, "cleanupCounterState"
               << " for " << featureId() << " fapId " << fapId << " index " << counterIndex);
  ring("cleanupCounterState for index", featureId(), counterIndex);
  PoolInfo* const owner = owningPool(counterIndex, fapId);
  if (!owner) {
    ring("cleanupCounterState could not free index", featureId(), counterIndex);
    return;
  }
  U32 const start = owner->objectStart(counterIndex);
  // The pool decides first: an index that was not in use ends here, so a second release does not
  // reach the helper or the snapshot tables.
  if (!owner->freeCounterIndex(counterIndex)) return;
  KIV_ASSERT(helper_);
  helper_->deleteCounterInfo(counterIndex);
  forEachTablePair(fapId, [&](CounterTableKey const& key) { deleteBaselines(key, start); });
}

void FlexCounterSm::handleDelayedCountersReadyToBeFreed() {
  // A hook that frees at once keeps no list to drain.
  if (!delaysFree()) return;
  U32 freed = 0;
  while (Kiv::Ptr<CounterInfo const> ready = helper_->getNextDelayedFreeCounterReadyToBeFreed()) {
    auto const entry = helper_->delayedFree_.find(FlexCounterFeatureHelper::delayedFreeKey(*ready));
    bool const own = entry != helper_->delayedFree_.end() && entry->second.engine == engineId_;
    if (entry != helper_->delayedFree_.end()) helper_->delayedFree_.erase(entry);
    if (!own) {
      // Handed over by an engine before this one and never taken over: its index may have
      // been handed out here since.
      TRACE(3, "handleDelayedCountersReadyToBeFreed"
                   << " for " << featureId() << " fapId " << ready->fapId() << " index "
                   << ready->counterIndex() << " not held by this engine");
      ring("handleDelayedCountersReadyToBeFreed not held by this engine", featureId(),
           ready->counterIndex());
      continue;
    }
    TRACE(5, "handleDelayedCountersReadyToBeFreed"
                 << " for " << featureId() << " fapId " << ready->fapId() << " index "
                 << ready->counterIndex() << " free delayed ");
    ring("handleDelayedCountersReadyToBeFreed free delayed index", featureId(),
         ready->counterIndex());
    cleanupCounterState(ready->counterIndex(), ready->fapId());
    ++freed;
  }
  TRACE(5, "handleDelayedCountersReadyToBeFreed"
               << " for " << featureId() << " counters freed " << freed);
  // Waiters are served once, after the list is drained, and also when nothing was freed. If no own
  // counters are left to wait for, allocateCounter may now go on to request a pool.
  processPendingRequests();
}

// Claims the index for an object that outlived an earlier engine and keeps its counts. False means
// that no pool covers the index, and nothing is changed then. It has to run before new objects are
// served from the pool, which could otherwise be given this same index as the lowest free one.
bool FlexCounterSm::restartSyncCounter(Kiv::Ptr<CounterInfo> const& counterInfo) {
  KIV_ASSERT(counterInfo);
  TRACE(3, "restartSyncCounter"
               << " for " << featureId() << " fapId " << counterInfo->fapId() << " index "
               << counterInfo->counterIndex());
  ring("restartSyncCounter for index", featureId(), counterInfo->counterIndex());
  PoolInfo* const owner = owningPool(counterInfo->counterIndex(), counterInfo->fapId());
  if (!owner) return false;
  owner->markCounterIndexInUse(counterInfo->counterIndex());
  U32 const start = owner->objectStart(counterInfo->counterIndex());
  forEachTablePair(counterInfo->fapId(),
                   [&](CounterTableKey const& key) { adoptBaselines(key, start); });
  return true;
}

void FlexCounterSm::adoptBaselines(CounterTableKey const& key, U32 objectStart) {
  Kiv::Ptr<CounterTable> const snapshot = snapshotTable(key);
  Kiv::Ptr<CounterTable> const counters = counterTable(key);
  if (!snapshot || !counters) return;
  U32 const n = config_->numCountersPerObject();
  // A row below its baseline means that the table began again from zero. With a baseline of 500
  // and a row of 30, the difference would wrap; the baselines of the whole object are set to zero
  // and 30 is reported. With a row of 800 the baseline stays and the count goes on at 300.
  bool overrun = false;
  for (U32 i = 0; i < n && !overrun; ++i) {
    auto const base = readCounterRow(*snapshot, objectStart + i);
    auto const row = readCounterRow(*counters, objectStart + i);
    overrun = base && row && (row->packets() < base->packets() || row->bytes() < base->bytes());
  }
  if (overrun) {
    TRACE(3, "restartSyncCounter"
                 << " for " << featureId() << " fapId " << key.fapId() << " index " << objectStart
                 << " counted from zero");
    ring("restartSyncCounter counted from zero", key.fapId(), objectStart);
  }
  // A table that appeared while no engine ran holds no baseline of the object: everything in
  // its rows was counted for it, and a clear needs the row.
  for (U32 i = 0; i < n; ++i)
    if (overrun || !readCounterRow(*snapshot, objectStart + i))
      snapshot->counterIs(QuarnFlexCounter(CounterIndex(objectStart + i), 0, 0));
}

// ---- reading and clearing

QuarnFlexCounter FlexCounterSm::getCounter(FapId fapId, U32 counterIndex) const {
  CounterTableKey const key(featureId(), fapId);
  Kiv::Ptr<CounterTable> const counters = counterTable(key);
  std::optional<QuarnFlexCounter> const row =
      counters ? readCounterRow(*counters, counterIndex) : std::nullopt;
  Kiv::Ptr<CounterTable> const snapshot = snapshotTable(key);
  // Without a snapshot table, as on the per-FAP tables of an aggregated feature, the raw row is
  // the answer.
  if (!snapshot) return row.value_or(QuarnFlexCounter());
  if (!row) return QuarnFlexCounter();
  // A missing baseline counts as zero. With 520 packets in the row and 500 in the baseline the
  // result is 20. It carries the default index, not the one asked for, and comes from this one
  // pair: the all-FAP id makes no sum over FAPs.
  QuarnFlexCounter const base =
      readCounterRow(*snapshot, counterIndex).value_or(QuarnFlexCounter());
  return QuarnFlexCounter(CounterIndex(), row->packets() - base.packets(),
                          row->bytes() - base.bytes());
}

// Leaves the counter table alone and copies its present rows over the baselines, so the next
// getCounter starts at zero. The caller gives the first index of the object, as clearCounterIn
// goes on from there through all of the object's counters.
void FlexCounterSm::clearCounter(FapId fapId, U32 counterIndex) {
  TRACE(5, "clearCounter"
               << " for " << featureId() << " counterIndex: " << counterIndex);
  ring("clearCounter for counterIndex:", featureId(), counterIndex);
  bool any = false;
  forEachTablePair(fapId, [&](CounterTableKey const& key) {
    any = true;
    clearCounterIn(key, counterIndex);
  });
  if (!any) ring(" snapshotTbl NULL", featureId(), counterIndex);
}

void FlexCounterSm::clearCounterIn(CounterTableKey const& key, U32 counterIndex) {
  Kiv::Ptr<CounterTable> const snapshot = snapshotTable(key);
  Kiv::Ptr<CounterTable> const counters = counterTable(key);
  if (!snapshot) {
    ring(" snapshotTbl NULL", key.fapId(), counterIndex);
    return;
  }
  if (!counters) {
    ring(" counterTbl NULL", key.fapId(), counterIndex);
    return;
  }
  // Index 0's row equals the empty row, so presence is asked of the key itself.
  if (!readCounterRow(*snapshot, counterIndex)) {
    ring("missing counterIndex in snapshotTbl", key.fapId(), counterIndex);
    return;
  }
  if (!readCounterRow(*counters, counterIndex)) return;
  for (U32 i = 0; i < config_->numCountersPerObject(); ++i) {
    // An absent or damaged counter row leaves its baseline as it is.
    if (auto row = readCounterRow(*counters, counterIndex + i)) snapshot->counterIs(*row);
  }
}

void FlexCounterSm::clearAllCounters(FapId fapId) {
  TRACE(3, "clearAllCounters"
               << " for " << featureId());
  Ringlog::BlockTimer timer(flexCounterRing(), "clearAllCounters for", featureId(), fapId);
  bool any = false;
  forEachTablePair(fapId, [&](CounterTableKey const& key) {
    any = true;
    clearAllCountersIn(key);
  });
  if (!any) ring(" snapshotTbl NULL", featureId(), fapId);
}

void FlexCounterSm::clearAllCountersIn(CounterTableKey const& key) {
  Kiv::Ptr<CounterTable> const snapshot = snapshotTable(key);
  Kiv::Ptr<CounterTable> const counters = counterTable(key);
  if (!snapshot) {
    ring(" snapshotTbl NULL", key.fapId());
    return;
  }
  if (!counters) {
    ring(" counterTbl NULL", key.fapId());
    return;
  }
  // Walks the baselines, not the counter rows, so rows without a baseline get none. The indexes
  // are copied first because counterIs writes into the table that would be walked.
  std::vector<U32> indexes;
  indexes.reserve(snapshot->size());
  for (auto const& entry : *snapshot) indexes.push_back(entry.key.index());
  for (U32 const index : indexes)
    if (auto row = readCounterRow(*counters, index)) snapshot->counterIs(*row);
}

// ---- teardown

void FlexCounterSm::handleDel() {
  FeatureId const f = featureId();
  TRACE(3, "handleDel"
               << " featureId " << f);
  auto mount = Kiv::make<KivQuarn::Mount>(entityManager_);
  mount->handleInitialized();
  for (auto it = counterTable_.begin(); !it.atEnd(); ++it) {
    Kiv::String8 const path = counterTablePath(it.key().featureId(), it.key().fapId());
    TRACE(3, "handleDel"
                 << " unmount featureId:" << f << " fap:" << it.key().fapId()
                 << " mountPath:" << path);
    ring("handleDel unmount featureId fap", f, it.key().fapId());
    mount->doUnmount(path);
  }
  std::vector<CounterTableKey> snapshots;
  for (auto it = snapshotTable_.begin(); !it.atEnd(); ++it) snapshots.push_back(it.key());
  for (CounterTableKey const& key : snapshots) {
    Kiv::String8 const path = snapshotTablePath(key.featureId(), key.fapId());
    TRACE(3, "handleDel"
                 << " unmount featureId:" << f << " fap:" << key.fapId() << " mountPath:" << path);
    ring("handleDel unmount snapshot featureId fap", f, key.fapId());
    if (!skipCleanupOnTermination_) snapshotTableDel(key);
    mount->doUnmount(path);
  }
  // The chip hook hears nothing after its clean-up calls, also from an agent that answers the
  // deletion of the Config in this process.
  kivDoZombieReactors(true);
  if (helper_) {
    TRACE(3, "handleDel"
                 << " inform platform helper to cleanup pool info for " << f);
    helper_->cleanupAllPools();
  }
  // With this flag the Config and the helper's list are left in place, and they are what the next
  // engine starts from: getExistingAgentConfig picks up the requests and adoptDelayedFree the
  // counters still held.
  if (skipCleanupOnTermination_) return;
  if (helper_ && helper_->delayCounterFree()) {
    TRACE(3, "handleDel"
                 << " inform platform helper to cleanup delayed free counter info for " << f);
    helper_->cleanupDelayedFreeCounters();
    // Emptied so that a later engine on the same helper does not take over counters whose clean-up
    // is already done.
    helper_->delayedFree_.clear();
  }
  TRACE(3, "handleDel"
               << " delete agentConfig for " << f);
  ring("handleDel delete agentConfig for", f);
  // An engine made before the agent has removed the old Status finds a leftover and waits in
  // fcSmInitialized for it to go.
  agentConfigDir_->configDel(f);
}

}  // namespace Orva::FlexCounter
