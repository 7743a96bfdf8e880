/*
 * Runs the agent side of the pool protocol, turning the pool requests in a feature's Config into
 * index ranges, rows in mounted counter tables and responses in its Status. Nested reactors pass
 * on the key of a change, and AgentSm then reads the directories again, so it acts on what holds
 * now. The helper chooses the ranges; AgentSm keeps rows, flags and responses in step with them.
 * Rows are written before the flag or response that announces them and deleted before the range is
 * given back. A grant that may not be published yet waits in deferred_, where row work still
 * counts it.
 */
#include "flex/OrvaFlexCounterAgentSm.h"

#include <algorithm>
#include <vector>

#include "platform/kivquarn/Mount.h"

KIV_TRACE_FACILITY("OrvaFlexCounterAgent");

namespace Orva::FlexCounterAgent {

using FlexCounter::CounterTableKey;
using FlexCounters::CounterTable;
using FlexCounters::FapId;
using FlexCounters::FeatureId;

// ---- AgentHelper

ResourceAllocState AgentHelper::allocatePool(FeatureId, U32) {
  // Derived helpers must override this, getPoolResponse() and freePool(): the agent calls all
  // three, and the base versions run into an assertion.
  TRACE(0, "allocatePool"
               << " Derived class should be called ");
  KIV_ASSERT_TEXT(false, "Purely virtual function invoked");
  return NotAvailable;
}

void AgentHelper::freePool(FeatureId, U32) {
  KIV_ASSERT_TEXT(false, "Purely virtual function invoked");
}

// Publishes a grant under the response's requestId. Without a status directory, a response or a
// Status for the feature it does nothing; creating the Status is left to handleConfigPresent().
void AgentHelper::updateStatus(FeatureId featureId, Kiv::Ptr<PoolResponse> response) {
  if (!statusDir_ || !response) return;
  if (Kiv::Ptr<Status> status = statusDir_->status(featureId)) status->poolResponseIs(response);
}

Kiv::Ptr<PoolResponse> AgentHelper::getPoolResponse(FeatureId, U32) {
  TRACE(0, "getPoolResponse"
               << " Dervied class should be called ");
  KIV_ASSERT_TEXT(false, "Purely virtual function invoked");
  return nullptr;
}

Kiv::Ptr<AgentHelper> agentHelperFactory(Kiv::Ptr<StatusDir> statusDir) {
  return Kiv::make<AgentHelper>(std::move(statusDir));
}

// ---- nested reactors

struct AgentSm::KivAgentConfigDir : Kiv::InputReactor<AgentSm, ConfigDir::NotifieeConst> {
  using InputReactor::InputReactor;
  // The feature is handled before its reactor is settled. For a present Config, handleConfig() has
  // already bound the reactor, so agentConfigIs() finds the same object and answers nothing twice;
  // for a removed one, the grants go back before the reactor does.
  void onConfig(FeatureId featureId) override {
    sm().handleConfig(featureId);
    if (Kiv::Ptr<Config const> config = input()->config(featureId)) {
      sm().agentConfigIs(config);
    } else {
      sm().agentConfigDel(featureId);
    }
  }
  // This notice names no feature, so the whole directory is compared with the reactors held.
  void onConfigkivImmediate() override { sm().mirrorConfigDir(); }
};

// Watches the requests of one feature's Config and forwards them with the featureId kept beside
// the input.
struct AgentSm::KivAgentConfig : Kiv::InputReactor<AgentSm, Config::NotifieeConst> {
  KivAgentConfig(AgentSm* sm, Kiv::Ptr<Config const> config, FeatureId featureId)
      : InputReactor(sm, std::move(config)), featureId(featureId) {}
  void onPoolRequest(U32 requestId) override { sm().handleRequest(featureId, requestId); }
  void onPoolRequestkivImmediate() override { handleRequest(); }
  /// Binds to another Config object of the feature and answers all its requests.
  void rebind(Kiv::Ptr<Config const> const& config) {
    // Without this test a repeated notice for the bound Config would send all its requests to the
    // helper again.
    if (config == input()) return;
    inputIs(config);
    if (config) handleRequest();
  }
  void handleRequest() {
    // The ids are copied first because handling a request calls out to the helper, and the walk
    // must not depend on the collection staying unchanged meanwhile.
    std::vector<U32> ids;
    for (auto it = input()->poolRequestIter(); !it.atEnd(); ++it) ids.push_back(it.key());
    for (U32 const id : ids) sm().handleRequest(featureId, id);
  }
  void handleInitialized() {
    TRACE(0, "handleInitialized");
    initialized = true;
  }
  FeatureId featureId;
  bool initialized = false;
};

struct AgentSm::KivCopInfoDir
    : Kiv::InputReactor<AgentSm, Orva::Counters::FapInfoDir::NotifieeConst> {
  using InputReactor::InputReactor;
  void onFapInfo(U32 fapId) override { sm().handleFap(fapId); }
  void onFapInfokivImmediate() override { sm().handleFap(); }
};

// ---- construction

Kiv::Ptr<AgentSm> AgentSm::AgentSmIs(ConfigDirConst agentConfigDir,
                                     Kiv::Ptr<StatusDir> agentStatusDir, FapInfoDirConst copInfoDir,
                                     Kiv::Ptr<FlexCounter::CounterTableDir> counterTableDir,
                                     Kiv::Ptr<Statehub::EntityManager> entityManager) {
  auto agent = Kiv::make<AgentSm>(std::move(agentConfigDir), std::move(agentStatusDir),
                                  std::move(copInfoDir), std::move(counterTableDir),
                                  std::move(entityManager));
  // Notifications start only when the agent is complete and held by a Ptr, since the handlers take
  // a Ptr to `this` themselves.
  agent->hasNotificationActiveIs(true);
  return agent;
}

AgentSm::AgentSm(ConfigDirConst agentConfigDir, Kiv::Ptr<StatusDir> agentStatusDir,
                 FapInfoDirConst copInfoDir, Kiv::Ptr<FlexCounter::CounterTableDir> counterTableDir,
                 Kiv::Ptr<Statehub::EntityManager> entityManager)
    : agentStatusDir_(std::move(agentStatusDir)),
      counterTableDir_(std::move(counterTableDir)),
      entityManager_(std::move(entityManager)) {
  if (agentConfigDir) {
    kivAgentConfigDir_ = std::make_unique<KivAgentConfigDir>(this, agentConfigDir);
    // This only binds a reactor to each Config already there; agentConfigReactor() does not answer
    // their requests.
    for (auto it = agentConfigDir->configIter(); !it.atEnd(); ++it) agentConfigReactor(it.value());
  }
  if (copInfoDir) kivCopInfoDir_ = std::make_unique<KivCopInfoDir>(this, copInfoDir);
}

AgentSm::~AgentSm() {
  // All reactors are marked before the first one is released, so that the marking reaches every
  // one.
  kivDoZombieReactors(true);
  while (!agentConfig_.empty()) agentConfigDel(agentConfig_.begin());
  kivAgentConfigDir_.reset();
  kivCopInfoDir_.reset();
}

AgentSm::ConfigDirConst AgentSm::agentConfigDir() const {
  return kivAgentConfigDir_ ? kivAgentConfigDir_->input() : nullptr;
}

AgentSm::FapInfoDirConst AgentSm::copInfoDir() const {
  return kivCopInfoDir_ ? kivCopInfoDir_->input() : nullptr;
}

void AgentSm::hasNotificationActiveIs(bool active) {
  // Remembered because reactors made later, by agentConfigReactor() or the directory setters, must
  // start in the same state.
  notificationActive_ = active;
  if (kivAgentConfigDir_) kivAgentConfigDir_->hasNotificationActiveIs(active);
  if (kivCopInfoDir_) kivCopInfoDir_->hasNotificationActiveIs(active);
  for (auto it = agentConfig_.begin(); !it.atEnd(); ++it)
    it.value()->hasNotificationActiveIs(active);
}

void AgentSm::kivDoZombieReactors(bool zombie) {
  if (kivAgentConfigDir_) kivAgentConfigDir_->kivDoZombieReactors(zombie);
  if (kivCopInfoDir_) kivCopInfoDir_->kivDoZombieReactors(zombie);
  for (auto it = agentConfig_.begin(); !it.atEnd(); ++it) it.value()->kivDoZombieReactors(zombie);
}

// Null detaches and the same directory changes nothing. Another directory is put into the existing
// reactor, a first one gets a new reactor, and in both cases mirrorConfigDir() then handles its
// Configs.
void AgentSm::agentConfigDirIs(ConfigDirConst agentConfigDir) {
  if (!agentConfigDir) {
    agentConfigDirDel();
    return;
  }
  if (kivAgentConfigDir_ && kivAgentConfigDir_->input() == agentConfigDir) return;
  if (kivAgentConfigDir_) {
    kivAgentConfigDir_->inputIs(agentConfigDir);
  } else {
    kivAgentConfigDir_ = std::make_unique<KivAgentConfigDir>(this, agentConfigDir);
    kivAgentConfigDir_->hasNotificationActiveIs(notificationActive_);
  }
  mirrorConfigDir();
}

void AgentSm::agentConfigDirDel() { kivAgentConfigDir_.reset(); }

void AgentSm::copInfoDirIs(FapInfoDirConst copInfoDir) {
  if (!copInfoDir) {
    copInfoDirDel();
    return;
  }
  if (kivCopInfoDir_ && kivCopInfoDir_->input() == copInfoDir) return;
  if (kivCopInfoDir_) {
    kivCopInfoDir_->inputIs(copInfoDir);
  } else {
    kivCopInfoDir_ = std::make_unique<KivCopInfoDir>(this, copInfoDir);
    kivCopInfoDir_->hasNotificationActiveIs(notificationActive_);
  }
  if (kivCopInfoDir_->live()) handleFap();
}

void AgentSm::copInfoDirDel() { kivCopInfoDir_.reset(); }

// ---- Configs

AgentSm::KivAgentConfig& AgentSm::agentConfigReactor(Kiv::Ptr<Config const> const& config) {
  // A reactor found here may still be bound to an earlier Config object, which is why
  // handleConfigPresent() compares input() afterwards. A new one has not answered any request yet.
  FeatureId const featureId = config->featureId();
  if (auto const* found = agentConfig_.find(featureId)) return **found;
  auto reactor = std::make_unique<KivAgentConfig>(this, config, featureId);
  reactor->hasNotificationActiveIs(notificationActive_);
  // The reference outlives the move below: the map takes over the pointer, while the object stays
  // where it is.
  KivAgentConfig& made = *reactor;
  agentConfig_.insert(featureId, std::move(reactor));
  return made;
}

// Binds the feature's reactor to this Config. A replaced Config has its requests answered by
// rebind(), but a newly made reactor answers none, so callers run handleConfig() first.
void AgentSm::agentConfigIs(Kiv::Ptr<Config const> const& config) {
  if (!config) return;
  if (auto const* found = agentConfig_.find(config->featureId())) {
    (*found)->rebind(config);
    return;
  }
  agentConfigReactor(config);
}

void AgentSm::agentConfigDel(FeatureId featureId) { agentConfig_.erase(featureId); }

void AgentSm::agentConfigDel(ConfigReactorMap::Iterator const& it) {
  if (!it.atEnd()) agentConfigDel(FeatureId(it.key()));
}

void AgentSm::mirrorConfigDir() {
  ConfigDirConst const dir = agentConfigDir();
  if (!dir) return;
  handleConfig();
  for (auto it = dir->configIter(); !it.atEnd(); ++it) agentConfigIs(it.value());
  // Collected first so that the map is not changed during its own walk.
  std::vector<FeatureId> gone;
  for (auto it = agentConfig_.begin(); !it.atEnd(); ++it)
    if (!dir->configHas(it.key())) gone.push_back(it.key());
  for (FeatureId const f : gone) agentConfigDel(f);
}

void AgentSm::handleConfig() {
  ConfigDirConst const dir = agentConfigDir();
  if (!dir) return;
  std::vector<FeatureId> features;
  for (auto it = dir->configIter(); !it.atEnd(); ++it) features.push_back(it.key());
  for (FeatureId const f : features) handleConfig(f);
}

// Decides by what the directory holds now, so a late notice for a Config that has since been
// removed ends in the removal branch. A missing directory counts as a missing Config.
void AgentSm::handleConfig(FeatureId featureId) {
  ConfigDirConst const dir = agentConfigDir();
  Kiv::Ptr<Config const> const config = dir ? dir->config(featureId) : nullptr;
  if (config) {
    handleConfigPresent(config);
  } else {
    handleConfigGone(featureId);
  }
}

// Lists the FAPs whose tables concern a feature: the one all-FAPs id when aggregated, else the
// listed FAPs followed by those that only the Status still flags. With 1 and 2 listed and flags 2
// true, 3 true and 4 false, the result is 1, 2, 3. The flagged ones cover a FAP that has left the
// list while its rows still have to be released.
std::vector<FapId> AgentSm::tableFaps(bool aggregate, Status const* status) const {
  if (aggregate) return {FapId::allFapsId()};
  std::vector<FapId> faps;
  if (FapInfoDirConst const listed = copInfoDir())
    for (auto it = listed->fapInfoIter(); !it.atEnd(); ++it) faps.push_back(it.key());
  if (status) {
    for (auto it = status->quarnTableCreatedIter(); !it.atEnd(); ++it) {
      FapId const fap = it.key();
      bool const known = std::find(faps.begin(), faps.end(), fap) != faps.end();
      if (it.value() && fap != FapId::allFapsId() && !known) faps.push_back(fap);
    }
  }
  return faps;
}

// A deferred entry counts only until the Status holds a response with its id.
// AgentHelper::updateStatus() can publish one without touching deferred_, so the entry alone does
// not prove that the grant is still waiting.
Kiv::Ptr<PoolResponse const> AgentSm::deferredGrant(FeatureId featureId, U32 requestId) const {
  auto const found = deferred_.find({featureId, requestId});
  if (found == deferred_.end()) return nullptr;
  Kiv::Ptr<Status const> const status = agentStatusDir_->status(featureId);
  return status && status->poolResponseHas(requestId) ? nullptr : found->second;
}

template <class F>
void AgentSm::forEachGrant(FeatureId featureId, Status const& status, F&& f) const {
  for (auto it = status.poolResponseIter(); !it.atEnd(); ++it)
    f(it.value()->startIndex(), it.value()->size());
  // The map is ordered by feature, then request, and 0 is the smallest request id, so
  // lower_bound() lands on the feature's first entry and the walk ends where the next feature
  // begins. Ids already published are skipped, so no request is visited twice.
  for (auto it = deferred_.lower_bound({featureId, 0});
       it != deferred_.end() && it->first.first == featureId; ++it)
    if (!status.poolResponseHas(it->first.second)) f(it->second->startIndex(), it->second->size());
}

// Returns a copy of the ids because doPoolDeleteRequest() removes entries from both sources while
// the caller works through them.
std::vector<U32> AgentSm::grantIds(FeatureId featureId, Status const& status) const {
  std::vector<U32> ids;
  for (auto it = status.poolResponseIter(); !it.atEnd(); ++it) ids.push_back(it.key());
  for (auto it = deferred_.lower_bound({featureId, 0});
       it != deferred_.end() && it->first.first == featureId; ++it)
    if (!status.poolResponseHas(it->first.second)) ids.push_back(it->first.second);
  return ids;
}

// The order matters: handleRequest() asserts that the Status exists, and the tables are mounted
// first so that their rows are settled from earlier grants before new ones are added.
void AgentSm::handleConfigPresent(Kiv::Ptr<Config const> const& config) {
  FeatureId const featureId = config->featureId();
  Kiv::Ptr<Status> status = agentStatusDir_->status(featureId);
  if (!status) {
    TRACE(1, "handleConfig"
                 << " Creating Status of FeatureId:" << featureId);
    status = agentStatusDir_->statusIs(featureId);
  }
  Kiv::Ptr<AgentSm> const self(this);
  for (FapId const fap : tableFaps(config->aggregate(), status.ptr()))
    getOrCreateFlexCounterTable(self, status, featureId, fap);
  // Either branch answers the requests once. A reactor made by this call is already bound to
  // `config` and takes the second one.
  KivAgentConfig& reactor = agentConfigReactor(config);
  if (reactor.input() != config) {
    reactor.rebind(config);  // answers every request of the new Config
  } else {
    reactor.handleRequest();
  }
}

// Releases rows and pools while the tables are still attached, then the tables, then the Status,
// because the first two steps read its flags and responses.
void AgentSm::handleConfigGone(FeatureId featureId) {
  Kiv::Ptr<Status> const status = agentStatusDir_->status(featureId);
  if (!status) return;
  // Deferred grants go back too: their ranges are the helper's as much as published ones.
  for (U32 const requestId : grantIds(featureId, *status))
    doPoolDeleteRequest(featureId, requestId);
  Kiv::Ptr<AgentSm> const self(this);
  // The list is made once, before the first table goes, because each deletion clears a flag from
  // which it is derived.
  for (FapId const fap : tableFaps(status->quarnTableCreated(FapId::allFapsId()), status.ptr()))
    deleteFlexCounterTable(self, status, featureId, fap);
  TRACE(0, "handleConfig"
               << " Deleting Status of FeatureId:" << featureId);
  agentStatusDir_->statusDel(featureId);
  for (auto it = deferred_.lower_bound({featureId, 0});
       it != deferred_.end() && it->first.first == featureId;)
    it = deferred_.erase(it);
}

// ---- requests

void AgentSm::handleRequest(FeatureId featureId, U32 requestId) {
  ConfigDirConst const dir = agentConfigDir();
  Kiv::Ptr<Config const> const config = dir ? dir->config(featureId) : nullptr;
  // An absent request reads as the default {0, 0}, so this comparison detects a withdrawal. A
  // stored request with both numbers 0 looks the same and is treated as withdrawn too.
  if (!config || config->poolRequest(requestId) == PoolRequest()) {
    doPoolDeleteRequest(featureId, requestId);
    return;
  }
  TRACE(0, "handleRequest"
               << " Handle pool create request:" << requestId << " for feature:" << featureId);
  KIV_ASSERT(helper_);
  ResourceAllocState const state = helper_->allocatePool(featureId, requestId);
  // NotAvailable and Restart both leave the request unanswered, with no row or response written.
  // Every other state must come with a response.
  if (state == NotAvailable) {
    TRACE(0, "Ran out of counter resources");
    return;
  }
  if (state == Restart) return;
  Kiv::Ptr<PoolResponse> const response = helper_->getPoolResponse(featureId, requestId);
  KIV_ASSERT(response);
  TRACE(0, "handleRequest"
               << " Pool startIndex:" << response->startIndex() << " size:" << response->size());
  Kiv::Ptr<Status> const status = agentStatusDir_->status(featureId);
  KIV_ASSERT(status);
  // A pool already granted with this range holds live counts: a repeated grant (agent
  // restart, re-handled Config) keeps them and only fills in missing rows.
  auto const same = [&](Kiv::Ptr<PoolResponse const> const& earlier) {
    // Only the exact range matches. An earlier grant of start 100 and size 50 that comes back
    // unchanged keeps its counts; if it comes back with size 60, all 60 rows are written as zero.
    return earlier && earlier->startIndex() == response->startIndex() &&
           earlier->size() == response->size();
  };
  bool const regrant = same(status->poolResponse(response->requestId())) ||
                       same(deferredGrant(featureId, response->requestId()));
  Kiv::Ptr<AgentSm> const self(this);
  // The rows are written before the response is published below, so an engine reacting to it finds
  // them. A FAP whose mount failed yields a null table, which both row functions skip.
  for (FapId const fap : tableFaps(config->aggregate(), status.ptr())) {
    auto const table = getOrCreateFlexCounterTable(self, status, featureId, fap);
    if (regrant) {
      createMissingCounterEntries(table, response->startIndex(), response->size());
    } else {
      createOrDeleteCounterEntries(table, response->startIndex(), response->size(), true);
    }
  }
  // Any state but Available parks the response, its rows already in place. A later pass that
  // reports Available moves it into the Status.
  if (state == Available) {
    deferred_.erase({featureId, response->requestId()});
    status->poolResponseIs(response);
  } else {
    deferred_[{featureId, response->requestId()}] = response;
  }
}

// Gives one pool back, whether published or deferred. The rows go before the helper is told, so
// the range cannot be granted again while they remain, and the response is withdrawn last.
void AgentSm::doPoolDeleteRequest(FeatureId featureId, U32 requestId) {
  TRACE(0, "doPoolDeleteRequest"
               << " Handle pool delete request:" << requestId << " for feature:" << featureId);
  Kiv::Ptr<Status> const status = agentStatusDir_->status(featureId);
  Kiv::Ptr<PoolResponse const> const published = status ? status->poolResponse(requestId) : nullptr;
  Kiv::Ptr<PoolResponse const> const response =
      published ? published : deferredGrant(featureId, requestId);
  // Without a grant on record the helper is not called, so withdrawing the same request twice does
  // not free its pool twice.
  if (!response) {
    deferred_.erase({featureId, requestId});
    return;
  }
  // The Status tells an aggregated feature here: the Config may already be gone.
  for (FapId const fap : tableFaps(status->quarnTableCreated(FapId::allFapsId()), status.ptr()))
    if (auto table = counterTableDir_->counterTable(CounterTableKey(featureId, fap)))
      createOrDeleteCounterEntries(table, response->startIndex(), response->size(), false);
  KIV_ASSERT(helper_);
  helper_->freePool(featureId, requestId);
  deferred_.erase({featureId, requestId});
  if (published) status->poolResponseDel(requestId);
}

// ---- start-up

void AgentSm::handleInitialized() {
  // Needs the table directory, and also the helper if requests or old grants are waiting. Present
  // Configs are handled first; the loop then releases what the Statuses still hold for Configs or
  // requests that are gone.
  TRACE(0, "virtual void Orva::FlexCounterAgent::AgentSm::handleInitialized()");
  KIV_ASSERT(counterTableDir_);
  handleConfig();
  ConfigDirConst const dir = agentConfigDir();
  Kiv::Ptr<AgentSm> const self(this);
  for (auto it = agentStatusDir_->statusIter(); !it.atEnd(); ++it) {
    FeatureId const featureId = it.key();
    Kiv::Ptr<Status> const status = it.value();
    Kiv::Ptr<Config const> const config = dir ? dir->config(featureId) : nullptr;
    if (!config) {
      // Left by a previous run: attach its tables again so that its rows can be released.
      for (FapId const fap : tableFaps(status->quarnTableCreated(FapId::allFapsId()), status.ptr()))
        getOrCreateFlexCounterTable(self, status, featureId, fap);
      // Ends in handleConfigGone(). Its row deletion only looks tables up in counterTableDir_, so
      // without the mounts above the old rows would stay.
      handleConfig(featureId);
      continue;
    }
    // With responses 3, 5 and 8 published but only requests 3 and 8 left in the Config, pool 5 is
    // given back.
    std::vector<U32> withdrawn;
    for (auto r = status->poolResponseIter(); !r.atEnd(); ++r)
      if (!config->poolRequestHas(r.key())) withdrawn.push_back(r.key());
    for (U32 const requestId : withdrawn) doPoolDeleteRequest(featureId, requestId);
  }
}

// ---- tables and rows

bool AgentSm::fapPresent(FapId fapId) const {
  // A FAP counts as present only if its info differs from a default FapInfo; without a FAP
  // directory none does.
  FapInfoDirConst const faps = copInfoDir();
  return faps && faps->fapInfo(fapId) != Orva::Counters::FapInfo();
}

// Attaches the table and enters it in counterTableDir_, the record of what this agent has mounted.
// On failure it returns null and enters nothing, so the next call tries the mount again.
Kiv::Ptr<CounterTable> AgentSm::mountFlexCounterTable(FeatureId featureId, FapId fapId) {
  CounterTableKey const key(featureId, fapId);
  if (auto table = counterTableDir_->counterTable(key)) return table;
  auto mount = Kiv::make<KivQuarn::Mount>(entityManager_);
  mount->handleInitialized();
  KivQuarn::MountInfo info(0);
  info.collectionInfoIs(KivQuarn::CollectionInfo("counter", 256));
  Kiv::String8 const path = FlexCounter::counterTablePath(featureId, fapId);
  TRACE(0, "getOrCreateFlexCounterTable"
               << " featureId:" << featureId << " fap:" << fapId << " mountPath:" << path);
  try {
    mount->doMount(path, FlexCounter::counterTableTypeName, info);
  } catch (Kiv::Exception const& e) {
    TRACE(0, "getOrCreateFlexCounterTable"
                 << " mount failed:" << path << " " << e.what());
    return nullptr;
  }
  // A mount may succeed without a counter table at the path; this is answered like a failed mount.
  auto const table = mount->getEntity<CounterTable>(path);
  if (!table) {
    TRACE(0, "getOrCreateFlexCounterTable"
                 << " no counter table at mountPath:" << path);
    return nullptr;
  }
  counterTableDir_->counterTableIs(key, table);
  return table;
}

// Brings a newly mounted table into line with the feature's grants, deferred ones included. An
// adopted table keeps its counts and gains missing rows; any other loses the rows outside every
// grant and has the granted ones set to zero.
void AgentSm::prepareTable(Kiv::Ptr<CounterTable> const& table, FeatureId featureId,
                           Kiv::Ptr<Status const> const& status, bool adopted) {
  if (adopted) {
    forEachGrant(featureId, *status,
                 [&](U32 start, U32 size) { createMissingCounterEntries(table, start, size); });
    return;
  }
  std::vector<U32> stale;
  for (auto const& entry : *table) {
    U32 const index = entry.key.index();
    // One unsigned comparison tests both ends of a range. For start 100 and size 50, index 149
    // gives 49 and is inside, 150 gives 50 and is outside, and 99 wraps to 4294967295 and is
    // outside as well.
    bool granted = false;
    forEachGrant(featureId, *status,
                 [&](U32 start, U32 size) { granted = granted || index - start < size; });
    if (!granted) stale.push_back(index);
  }
  // Deleted only now, so that the table is not changed while it is being walked.
  for (U32 const index : stale) table->counterDel(FlexCounters::CounterIndex(index));
  forEachGrant(featureId, *status, [&](U32 start, U32 size) {
    createOrDeleteCounterEntries(table, start, size, true);
  });
}

// A table already entered in the directory is returned with its rows and flag untouched;
// handleFap() does that work itself. With a null status the table is mounted but neither prepared
// nor flagged.
Kiv::Ptr<CounterTable> getOrCreateFlexCounterTable(Kiv::Ptr<AgentSm> const& agentSm,
                                                   Kiv::Ptr<Status> const& status,
                                                   FeatureId featureId, FapId fapId) {
  CounterTableKey const key(featureId, fapId);
  if (auto table = agentSm->counterTableDir()->counterTable(key)) return table;
  auto const table = agentSm->mountFlexCounterTable(featureId, fapId);
  if (!table) return nullptr;  // unflagged: an engine must not look for a table that is not there
  if (status) {
    // What the Status publishes decides, not what this process happened to mount before. The
    // flag follows the rows, so an engine never takes a baseline from an earlier life's rows.
    agentSm->prepareTable(table, featureId, status, status->quarnTableCreated(fapId));
    status->quarnTableCreatedIs(fapId, true);
  }
  return table;
}

// Detaches the table and clears its flag, but deletes no rows itself; handleConfigGone() does so
// beforehand. The cleared flag makes prepareTable() start from zero if the table is mounted again.
void deleteFlexCounterTable(Kiv::Ptr<AgentSm> const& agentSm, Kiv::Ptr<Status> const& status,
                            FeatureId featureId, FapId fapId) {
  auto mount = Kiv::make<KivQuarn::Mount>(agentSm->entityManager());
  mount->handleInitialized();
  Kiv::String8 const path = FlexCounter::counterTablePath(featureId, fapId);
  TRACE(0, "deleteFlexCounterTable"
               << " Unmount flexCounter table:" << path);
  // Only the agent's own mount is given back: another user of the path in this process keeps
  // its view.
  if (agentSm->counterTableDir()->counterTableHas(CounterTableKey(featureId, fapId)))
    mount->doUnmount(path);
  // Must follow the test above, which needs this entry to tell whether the mount is the agent's.
  agentSm->counterTableDir()->counterTableDel(CounterTableKey(featureId, fapId));
  if (status) status->quarnTableCreatedIs(fapId, false);
}

// Covers the rows startIndex to startIndex + size - 1, so start 200 and size 4 touch 200 to 203.
// Creating overwrites the counts of rows already there. The end must fit in a U32: a sum that
// wraps falls below startIndex and the loop visits nothing.
void AgentSm::createOrDeleteCounterEntries(Kiv::Ptr<CounterTable> const& counterTable,
                                           U32 startIndex, U32 size, bool create) {
  U32 const end = startIndex + size;
  TRACE(0, "createOrDeleteCounterEntries" << (create ? " Create counter entries from index:"
                                                     : " Delete counter entries from index:")
                                          << startIndex
                                          << " to index:" << static_cast<U32>(end - 1));
  if (!counterTable) return;
  for (U32 index = startIndex; index < end; ++index) {
    FlexCounters::CounterIndex const key(index);
    if (create) {
      counterTable->counterIs(FlexCounters::QuarnFlexCounter(key, 0, 0));
    } else {
      counterTable->counterDel(key);
    }
  }
}

// Writes a zero row only where none is found, so existing counts survive. When counterExists()
// throws, `present` is still false and the row is written like an absent one.
void AgentSm::createMissingCounterEntries(Kiv::Ptr<CounterTable> const& counterTable,
                                          U32 startIndex, U32 size) {
  U32 const end = startIndex + size;
  TRACE(0, "createOrDeleteCounterEntries"
               << " Create missing counter entries from index:" << startIndex
               << " to index:" << static_cast<U32>(end - 1));
  if (!counterTable) return;
  for (U32 index = startIndex; index < end; ++index) {
    FlexCounters::CounterIndex const key(index);
    bool present = false;
    try {
      present = counterTable->counterExists(key);
    } catch (Pelto::CorruptionDetectedException const& e) {
      counterTable->corruptionDetected(e.what());  // a damaged row is rewritten
    }
    if (!present) counterTable->counterIs(FlexCounters::QuarnFlexCounter(key, 0, 0));
  }
}

// ---- FAPs

void AgentSm::handleFap() {
  FapInfoDirConst const faps = copInfoDir();
  if (!faps) return;
  std::vector<FapId> listed;
  for (auto it = faps->fapInfoIter(); !it.atEnd(); ++it) listed.push_back(it.key());
  for (FapId const fap : listed) handleFap(fap);
}

// Applies the arrival, repeated notice or removal of a FAP to each feature that keeps tables per
// FAP. An aggregated feature has one table for all FAPs, so it is passed over.
void AgentSm::handleFap(FapId fapId) {
  TRACE(0, "handleFap"
               << " fapId:" << fapId);
  ConfigDirConst const dir = agentConfigDir();
  Kiv::Ptr<AgentSm> const self(this);
  for (auto it = agentStatusDir_->statusIter(); !it.atEnd(); ++it) {
    FeatureId const featureId = it.key();
    Kiv::Ptr<Status> const status = it.value();
    Kiv::Ptr<Config const> const config = dir ? dir->config(featureId) : nullptr;
    if (!config || config->aggregate()) continue;
    if (!fapPresent(fapId)) {
      TRACE(0, "handleFap"
                   << " module remove fapId:" << fapId);
      // The responses stay in the Status, so the granted ranges are still known when the FAP
      // returns and its rows are built again.
      deleteFlexCounterTable(self, status, featureId, fapId);
      continue;
    }
    TRACE(0, "handleFap"
                 << " module insert fapId:" << fapId);
    // A FAP that appears afresh starts from zero, one the Status flags keeps its counts; so
    // does a repeated notice of a mounted table, whose missing rows are filled in.
    bool const mounted = counterTableDir_->counterTableHas(CounterTableKey(featureId, fapId));
    // `mounted` has to be read before this call, which enters the table in the directory.
    auto const table = getOrCreateFlexCounterTable(self, status, featureId, fapId);
    // A table mounted just now already has its rows and flag; only one mounted earlier needs the
    // steps below.
    if (!table || !mounted) continue;
    forEachGrant(featureId, *status,
                 [&](U32 start, U32 size) { createMissingCounterEntries(table, start, size); });
    status->quarnTableCreatedIs(fapId, true);
  }
}

}  // namespace Orva::FlexCounterAgent
