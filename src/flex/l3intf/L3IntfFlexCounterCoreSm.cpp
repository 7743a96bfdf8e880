/*
 * Turns configuration into engine lifetime in two steps. The state of a feature id is first stored
 * as a flag for its interface kind; handleCounterEnabled then reduces the flags to one value,
 * compares it with the previous one and builds, rescans or drops the engine. Start-up, a change of
 * a single entry and a scan of the whole directory share that recomputation. It does not read the
 * configuration directory itself, so the flags must be up to date before it runs.
 */
#include "flex/l3intf/L3IntfFlexCounterCoreSm.h"

#include "flex/l3intf/L3IntfFlexCounterWrapperSm.h"

KIV_TRACE_FACILITY("OrvaFlexCounterL3Intf");
#include "flex/l3intf/L3IntfTrace.h"

namespace Orva::FlexCounter {

L3IntfFlexCounterCoreSm::L3IntfFlexCounterCoreSm(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<L3IntfFlexCounterStatus> l3IntfFlexCounterStatus, Kiv::Ptr<Ip::Status const> ipStatus,
    Kiv::Ptr<Ip6::Status const> ip6Status, Kiv::Ptr<FeatureList> featureList,
    Kiv::Ptr<FeatureConfigDir const> fcFeatureConfigDir,
    Kiv::Ptr<FeatureStatusDir> fcFeatureStatusDir,
    L3IntfFlexCounterWrapperSm* l3IntfFlexCounterWrapperSm)
    : config_(Kiv::validPtr(config)),
      agentConfigDir_(std::move(agentConfigDir)),
      agentStatusDir_(std::move(agentStatusDir)),
      helper_(std::move(helper)),
      entityManager_(std::move(entityManager)),
      status_(Kiv::validPtr(l3IntfFlexCounterStatus)),
      ipStatus_(std::move(ipStatus)),
      ip6Status_(std::move(ip6Status)),
      featureList_(Kiv::validPtr(featureList)),
      fcFeatureStatusDir_(Kiv::validPtr(fcFeatureStatusDir)),
      wrapper_(l3IntfFlexCounterWrapperSm) {
  // Start-up reads the directory through this reactor, so the reactor has to exist first. Without
  // a directory the kinds stay at their list defaults.
  if (fcFeatureConfigDir)
    fcFeatureConfigDir_ = std::make_unique<KivFcFeatureConfigDir>(this, fcFeatureConfigDir);
  // Start-up may build the engine and call the wrapper before this constructor returns, so those
  // callbacks cannot count on the wrapper already holding a pointer to this core.
  l3FcCoreSmInitialized();
}

L3IntfFlexCounterCoreSm::~L3IntfFlexCounterCoreSm() {
  // The reactor is cut off first, and its pointer to the core cleared, before the state its
  // handlers use is torn down.
  if (fcFeatureConfigDir_) {
    fcFeatureConfigDir_->kivDoZombieReactors(true);
    fcFeatureConfigDir_->smIs(nullptr);
  }
  // The engine reads the kind flags while it tears down, so it goes before them.
  engine_ = nullptr;
  enabled_.clear();
}

// The core keeps no directory pointer of its own; the reactor's input is the one record of it, and
// null means that no reactor exists.
Kiv::Ptr<FeatureConfigDir const> L3IntfFlexCounterCoreSm::fcFeatureConfigDir() const {
  return fcFeatureConfigDir_ ? fcFeatureConfigDir_->input() : nullptr;
}

bool L3IntfFlexCounterCoreSm::l3FeatureEnabled(L3IntfCounterFeature kind) const {
  bool const* enabled = enabled_.find(kind);
  return enabled && *enabled;
}

void L3IntfFlexCounterCoreSm::l3FeatureEnabledIs(L3IntfCounterFeature kind, bool enabled) {
  // Start-up stores the list default and then the configured state under the same kind, so the
  // later value has to replace the earlier one.
  enabled_.insert(kind, enabled);
}

bool L3IntfFlexCounterCoreSm::ctrSupported(L3IntfCounterFeature l3FeatureId) const {
  return featureList_->featureStateHas(
      l3IntfCounterFeatureIdToFeature(l3FeatureId, config_->featureId()));
}

// Both tests are needed: the list may hold ids of another direction, and an id of this direction
// may be absent from the list. Callers rely on this before they look up the id's list state or map
// it to a kind.
bool L3IntfFlexCounterCoreSm::listHolds(FlexCounters::FeatureId featureId) const {
  return featureList_->featureStateHas(featureId) &&
         isL3IntfFeatureIdOfDirection(featureId, config_->featureId());
}

template <class F>
void L3IntfFlexCounterCoreSm::forEachListedFeature(F&& f) const {
  // The callback gets the id and the default state the list gives it, not the effective state,
  // which is in the kind flags.
  for (auto it = featureList_->featureStateIter(); !it.atEnd(); ++it) {
    if (!isL3IntfFeatureIdOfDirection(it.key(), config_->featureId())) {
      L3_TRACE_WORDS(1, "L3IntfFlexCounterCoreSm feature list id of another direction ignored",
                     config_->featureId(), it.key(),
                     "L3IntfFlexCounterCoreSm " << config_->featureId() << " feature list id "
                                                << it.key() << " ignored: not of this direction");
      continue;
    }
    f(it.key(), it.value());
  }
}

// ---- start-up and configuration

bool L3IntfFlexCounterCoreSm::l3FcCoreSmInitialized() {
  // The order matters: list defaults fill the flags, configured states overwrite them, and one
  // recomputation acts on the result. An id with default false that is configured enabled ends as
  // true; with the first two steps swapped it would end as false.
  FlexCounters::FeatureId const featureId = config_->featureId();
  L3_TRACE(2, "l3FcCoreSmInitialized", " ", featureId, "");
  // Each kind starts at its list default; a kind that survived a restart without a
  // configuration entry takes the default too, as on a fresh start.
  forEachListedFeature([this](FlexCounters::FeatureId id, bool defaultState) {
    // A status that already exists is not replaced here; the recomputation at the end of start-up
    // writes its state.
    if (!fcFeatureStatusDir_->status(id)) fcFeatureStatusDir_->statusIs(id, defaultState);
    l3FeatureEnabledIs(featureIdToL3IntfCounterFeature(id), defaultState);
  });
  // Surviving counters show that the direction was counting before. Presetting the flag keeps the
  // recomputation from returning early: with all kinds off it sees true turn to false and reaches
  // the recovery branch, whereas false against false would return and leave the counters behind.
  if (status_->l3IntfCounterInfoSize() > 0) counterEnabledIs(true);
  if (Kiv::Ptr<FeatureConfigDir const> const dir = fcFeatureConfigDir()) {
    for (auto it = dir->featureIter(); !it.atEnd(); ++it)
      handleRelevantFeatureId(it.key(), it.value());
  }
  handleCounterEnabled();
  return true;
}

bool L3IntfFlexCounterCoreSm::handleRelevantFeatureId(FlexCounters::FeatureId featureId,
                                                      ConfigState configState) {
  // False means that no flag was touched, which lets callers skip the recomputation.
  if (!listHolds(featureId)) return false;
  // Any state other than enabled or disabled falls back to the list. With a list state of true,
  // disabled gives false and platformDefault gives true.
  bool const value = configState == enabled    ? true
                     : configState == disabled ? false
                                               : featureList_->featureState(featureId);
  l3FeatureEnabledIs(featureIdToL3IntfCounterFeature(featureId), value);
  L3_TRACE_WORDS(3, "handleRelevantFeatureId relevant", featureId, value,
                 "handleRelevantFeatureId" << config_->featureId() << " featureId " << featureId
                                           << " relevant. ConfigState " << configState
                                           << " ctrEnabledState " << value);
  return true;
}

void L3IntfFlexCounterCoreSm::handleFcFeatureConfig(FlexCounters::FeatureId featureId) {
  L3_TRACE_WORDS(3, "handleFcFeatureConfig feature", config_->featureId(), featureId,
                 "handleFcFeatureConfig" << config_->featureId() << " feature " << featureId);
  Kiv::Ptr<FeatureConfigDir const> const dir = fcFeatureConfigDir();
  // A removed entry returns the kind to its platform default.
  ConfigState const state =
      dir && dir->featureHas(featureId) ? dir->feature(featureId) : platformDefault;
  if (handleRelevantFeatureId(featureId, state)) handleCounterEnabled();
}

void L3IntfFlexCounterCoreSm::handleFcFeatureConfig() {
  L3_TRACE(3, "handleFcFeatureConfig", "", config_->featureId(),
           " scan feature list in featureConfig");
  Kiv::Ptr<FeatureConfigDir const> const dir = fcFeatureConfigDir();
  if (!dir) return;
  // The call stands to the left of the || so that it runs for each entry. On the right it would be
  // skipped once relevant is true, and the later entries would not be applied. The recomputation
  // then runs once for the whole scan.
  bool relevant = false;
  for (auto it = dir->featureIter(); !it.atEnd(); ++it)
    relevant = handleRelevantFeatureId(it.key(), it.value()) || relevant;
  if (relevant) handleCounterEnabled();
}

void L3IntfFlexCounterCoreSm::KivFcFeatureConfigDir::onFeature(FlexCounters::FeatureId featureId) {
  sm().handleFcFeatureConfig(featureId);
}

void L3IntfFlexCounterCoreSm::KivFcFeatureConfigDir::onFeaturekivImmediate() {
  // This notification carries no id, so the whole directory is scanned.
  sm().handleFcFeatureConfig();
}

void L3IntfFlexCounterCoreSm::fcFeatureConfigDirIs(Kiv::Ptr<FeatureConfigDir const> dir) {
  if (!dir) {
    fcFeatureConfigDir_.reset();
    return;
  }
  if (!fcFeatureConfigDir_) {
    fcFeatureConfigDir_ = std::make_unique<KivFcFeatureConfigDir>(this, dir);
    // A reactor made now has missed earlier changes of the switch, so it is given the current
    // value.
    fcFeatureConfigDir_->hasNotificationActiveIs(notificationActive_);
    return;
  }
  // Binding the same directory again is a no-op and causes no scan.
  if (fcFeatureConfigDir_->input() == dir) return;
  fcFeatureConfigDir_->inputIs(dir);
  handleFcFeatureConfig();
}

// ---- recomputation

void L3IntfFlexCounterCoreSm::handleCounterEnabled() {
  FlexCounters::FeatureId const featureId = config_->featureId();
  L3_TRACE_WORDS(3, "handleCounterEnabled counterEnabled", featureId, counterEnabled_,
                 "handleCounterEnabled" << featureId << " counterEnabled " << counterEnabled_);
  // The direction counts when at least one listed kind does. Flags true, true, false give true;
  // switching the first off still gives true, so the engine stays and is only rescanned.
  bool any = false;
  forEachListedFeature([&](FlexCounters::FeatureId id, bool) {
    L3IntfCounterFeature const l3Feature = featureIdToL3IntfCounterFeature(id);
    bool const flag = l3FeatureEnabled(l3Feature);
    if (flag) KIV_ASSERT_TEXT(ctrSupported(l3Feature), "ctrSupported( l3Feature ) == true");
    L3_TRACE_WORDS(3, "handleCounterEnabled feature counterEnabled", id, flag,
                   "handleCounterEnabled"
                       << " " << id << " counterEnabled " << flag);
    if (ctrSupported(l3Feature)) {
      // A missing status object is traced and not created here; the kind's flag still counts
      // towards the result.
      if (Kiv::Ptr<FeatureStatus> const status = fcFeatureStatusDir_->status(id)) {
        status->stateIs(flag);
      } else {
        L3_TRACE(1, "handleCounterEnabled", " no feature status for ", id, ", state not written");
      }
    }
    any = any || flag;
  });

  // An unchanged result ends here in two cases: off stays off, or on stays on with a live engine.
  // On without an engine occurs at start-up when counters survived; it falls through so that the
  // engine gets built.
  if (any == counterEnabled_) {
    if (!any) return;
    if (engine_) {
      L3_TRACE(3, "handleCounterEnabled", "counter got toggled for one of the intf type", featureId,
               "");
      if (wrapper_) wrapper_->handleFeatureChange();
      engine_->rescanIntfStatus();
      return;
    }
  }
  L3_TRACE(3, "handleCounterEnabled", " l3 intf counterEnabled being set to ", any, "");
  // Stored before the wrapper is called and the engine is built, so code that reads
  // counterEnabled() from either sees the new value.
  counterEnabledIs(any);
  if (wrapper_) {
    wrapper_->checkAndArmCounterTransferClock();
    wrapper_->handleFeatureChange();
  }
  if (counterEnabled_) {
    createEngine();
  } else if (engine_) {
    L3_TRACE(3, "handleCounterEnabled", " deleting l3IntfFlexCounterSm for ", featureId, "");
    // The returned pointer is discarded, so the engine is torn down here unless something else
    // still holds a reference.
    l3IntfFlexCounterSmDel();
  } else if (status_->l3IntfCounterInfoSize() > 0) {
    // A restart with the direction off: an engine takes the surviving counters over and its
    // teardown gives them back.
    L3_TRACE(3, "handleCounterEnabled", " restart recovery for ", featureId, "");
    createEngine();
    L3_TRACE(3, "handleCounterEnabled", " cleanup after restart recovery for ", featureId, "");
    l3IntfFlexCounterSmDel();
  }
}

void L3IntfFlexCounterCoreSm::createEngine() {
  l3IntfFlexCounterSmIs(config_, agentConfigDir_, agentStatusDir_, helper_, entityManager_, status_,
                        ipStatus_, ip6Status_, this);
}

Kiv::Ptr<L3IntfFlexCounterSm> L3IntfFlexCounterCoreSm::l3IntfFlexCounterSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<L3IntfFlexCounterStatus> l3IntfFlexCounterStatus, Kiv::Ptr<Ip::Status const> ipStatus,
    Kiv::Ptr<Ip6::Status const> ip6Status, L3IntfFlexCounterCoreSm const* l3IntfFlexCounterCoreSm) {
  // The comparison is by pointer identity, not content: a different config object with equal
  // values still leads to a new engine.
  if (engine_ && engine_->config() == config && engine_->agentConfigDir() == agentConfigDir &&
      engine_->agentStatusDir() == agentStatusDir && engine_->helper() == helper &&
      engine_->entityManager() == entityManager &&
      engine_->l3IntfFlexCounterStatus() == l3IntfFlexCounterStatus &&
      engine_->ipStatus() == ipStatus && engine_->ip6Status() == ip6Status &&
      engine_->l3IntfFlexCounterCoreSm() == l3IntfFlexCounterCoreSm)
    return engine_;
  // Two engines of one feature would share its agent configuration: the old one goes first.
  engine_ = nullptr;
  engine_ = L3IntfFlexCounterSmIs(
      std::move(config), std::move(agentConfigDir), std::move(agentStatusDir), std::move(helper),
      std::move(entityManager), std::move(l3IntfFlexCounterStatus), std::move(ipStatus),
      std::move(ip6Status), l3IntfFlexCounterCoreSm);
  // The new engine takes the core's current switch, so one built while notifications are off stays
  // silent until the core is switched on.
  engine_->hasNotificationActiveIs(notificationActive_);
  return engine_;
}

Kiv::Ptr<L3IntfFlexCounterSm> L3IntfFlexCounterCoreSm::l3IntfFlexCounterSmDel() {
  // engine_ is already null when the caller lets go of the last reference, while the kind flags
  // that the teardown reads are still in place.
  Kiv::Ptr<L3IntfFlexCounterSm> engine = std::move(engine_);
  engine_ = nullptr;
  return engine;
}

void L3IntfFlexCounterCoreSm::hasNotificationActiveIs(bool active) {
  notificationActive_ = active;
  if (fcFeatureConfigDir_) fcFeatureConfigDir_->hasNotificationActiveIs(active);
  if (engine_) engine_->hasNotificationActiveIs(active);
}

void L3IntfFlexCounterCoreSm::kivDoZombieReactors(bool zombie) {
  // Only the reactor is marked; the engine is not told.
  if (fcFeatureConfigDir_) fcFeatureConfigDir_->kivDoZombieReactors(zombie);
}

Kiv::Ptr<L3IntfFlexCounterCoreSm> L3IntfFlexCounterCoreSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<L3IntfFlexCounterStatus> l3IntfFlexCounterStatus, Kiv::Ptr<Ip::Status const> ipStatus,
    Kiv::Ptr<Ip6::Status const> ip6Status, Kiv::Ptr<FeatureList> featureList,
    Kiv::Ptr<FeatureConfigDir const> fcFeatureConfigDir,
    Kiv::Ptr<FeatureStatusDir> fcFeatureStatusDir,
    L3IntfFlexCounterWrapperSm* l3IntfFlexCounterWrapperSm) {
  auto core = Kiv::make<L3IntfFlexCounterCoreSm>(
      std::move(config), std::move(agentConfigDir), std::move(agentStatusDir), std::move(helper),
      std::move(entityManager), std::move(l3IntfFlexCounterStatus), std::move(ipStatus),
      std::move(ip6Status), std::move(featureList), std::move(fcFeatureConfigDir),
      std::move(fcFeatureStatusDir), l3IntfFlexCounterWrapperSm);
  // The constructor does not pass the switch to the reactor it makes. This call does, after
  // start-up has read the directory, and also reaches an engine built meanwhile.
  core->hasNotificationActiveIs(true);
  return core;
}

}  // namespace Orva::FlexCounter
