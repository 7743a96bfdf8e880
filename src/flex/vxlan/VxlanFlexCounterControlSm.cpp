/*
 * Switches the VNI and VTEP counter engines on and off with the configured feature state and hands
 * clear requests to the running engine. The shared template decides what to do, and the derived
 * classes know the inputs with which their engine is built. A change arrives in
 * handleFeatureConfig, which reads the state afresh, changes the engine and then writes the
 * FeatureStatus. Each derived constructor applies the present configuration itself, and the
 * factory functions switch notifications on only after that. At most one engine is held per
 * control, and an old one is dropped before its successor is made.
 */
#include "flex/vxlan/VxlanFlexCounterControlSm.h"

#include "flex/vxlan/VniFlexCounterControlSm.h"
#include "flex/vxlan/VtepFlexCounterControlSm.h"

KIV_TRACE_FACILITY("OrvaFlexCounterVxlan");

namespace Orva::FlexCounter {

namespace {
// A clear request with this address means all VTEP counters, so it cannot stand for one single
// VTEP.
Lanx::IpAddr const allVteps(0xFFFFFFFF);
}

// ---- the shared body

template <class D, class S>
VxlanFlexCounterControlSm<D, S>::VxlanFlexCounterControlSm(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FeatureConfigDir const> featureConfigDir, Kiv::Ptr<FeatureStatusDir> featureStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<Vxlan::VxlanHwCounter const> vxlanHwCounter)
    : config_(Kiv::validPtr(config)),
      agentConfigDir_(std::move(agentConfigDir)),
      agentStatusDir_(std::move(agentStatusDir)),
      featureStatusDir_(std::move(featureStatusDir)),
      helper_(std::move(helper)),
      entityManager_(std::move(entityManager)) {
  // Both watched inputs may be null. There is then no reactor, and the getters featureConfigDir
  // and vxlanHwCounter return null, which the handlers check.
  if (featureConfigDir)
    featureConfigDir_ = std::make_unique<KivFeatureConfigDir>(this, featureConfigDir);
  if (vxlanHwCounter) vxlanHwCounter_ = std::make_unique<KivVxlanHwCounter>(this, vxlanHwCounter);
}

template <class D, class S>
VxlanFlexCounterControlSm<D, S>::~VxlanFlexCounterControlSm() {
  // The input reactors are retired and lose their pointer to this control before any member is
  // destroyed. The engine follows through counterSmDel, which silences it, so an engine that
  // somebody else still references is left quiet.
  kivDoZombieReactors(true);
  if (featureConfigDir_) featureConfigDir_->smIs(nullptr);
  if (vxlanHwCounter_) vxlanHwCounter_->smIs(nullptr);
  counterSmDel();
}

template <class D, class S>
Kiv::Ptr<FeatureConfigDir const> VxlanFlexCounterControlSm<D, S>::featureConfigDir() const {
  return featureConfigDir_ ? featureConfigDir_->input() : nullptr;
}

template <class D, class S>
Kiv::Ptr<Vxlan::VxlanHwCounter const> VxlanFlexCounterControlSm<D, S>::vxlanHwCounter() const {
  return vxlanHwCounter_ ? vxlanHwCounter_->input() : nullptr;
}

// Called from the derived constructor's body. A feature that already has an entry takes the same
// path as a later change of its state.
template <class D, class S>
void VxlanFlexCounterControlSm<D, S>::handleInitialized() {
  TRACE(D::initLevel, "handleInitialized");
  FlexCounters::FeatureId const featureId = config_->featureId();
  Kiv::Ptr<FeatureConfigDir const> const dir = featureConfigDir();
  if (dir && dir->featureHas(featureId)) {
    handleFeatureConfig(featureId);
  } else if (D::clearsConfigOfFeatureOff && agentConfigDir_ && agentConfigDir_->config(featureId)) {
    // The agent can still hold a Config from before a restart although the feature has no entry
    // any more. No engine will be built to take it over, so it is deleted here. A feature whose
    // entry says disabled does not come this way.
    TRACE(2, "Restart case with feature turned off, clear config");
    vxlanRing().record("Restart case with feature turned off, clear config", featureId);
    agentConfigDir_->configDel(featureId);
  }
  initializedIs(true);
}

// Leaves a trace and a ring record and nothing else: the engine and the FeatureStatus stay as they
// were.
template <class D, class S>
void VxlanFlexCounterControlSm<D, S>::refuse(FlexCounters::FeatureId featureId,
                                             char const* reason) {
  TRACE(1, "handleFeatureConfig"
               << " FeatureId: " << featureId << " refused: " << reason);
  vxlanRing().record("handleFeatureConfig refused", featureId);
}

// The state is read from the directory and not taken from the notification, so a repeated call
// does no harm: enabled finds the same engine again, and disabled finds none to drop.
template <class D, class S>
void VxlanFlexCounterControlSm<D, S>::handleFeatureConfig(FlexCounters::FeatureId featureId) {
  TRACE(D::initLevel, "handleFeatureConfig"
                          << " FeatureId: " << featureId);
  // The directory notifies for other features too; each control acts on its own id alone.
  if (featureId != config_->featureId()) return;
  Kiv::Ptr<FeatureStatus> const status =
      featureStatusDir_ ? featureStatusDir_->status(featureId) : nullptr;
  // Without a FeatureStatus the effective state could not be published, so the engine is neither
  // built nor dropped.
  if (!status) {
    refuse(featureId, "the feature has no FeatureStatus");
    return;
  }
  Kiv::Ptr<FeatureConfigDir const> const dir = featureConfigDir();
  // With no directory the feature counts as disabled, which drops a running engine.
  ConfigState const state = dir ? dir->feature(featureId) : disabled;
  TRACE(D::stateLevel, featureId << " featureState: " << state);
  // In both valid cases the engine changes first and the status second, so the status reports a
  // state that has been reached.
  switch (state) {
    case disabled:
      counterSmDel();
      status->stateIs(false);
      break;
    case enabled:
      // buildCounterSm has already installed the engine when it returns, so counterSmIs gets the
      // pointer it holds and returns at once.
      counterSmIs(derived().buildCounterSm());
      status->stateIs(true);
      break;
    default:
      // Returns without touching engine or status: a feature that was on stays on.
      refuse(featureId, "platformDefault is no setting for this feature");
      return;
  }
  TRACE(D::statusLevel, "featureStatus: " << (status->state() ? 1 : 0));
  vxlanRing().record("featureStatus: ", status->state());
}

template <class D, class S>
void VxlanFlexCounterControlSm<D, S>::counterSmIs(Kiv::Ptr<S> sm) {
  // Setting the present engine again must end here; going on would silence the very engine that is
  // to be kept.
  if (sm == counterSm_) return;
  // The old engine is silenced before the new one becomes active, so the two are never notified
  // side by side.
  counterSmDel();
  counterSm_ = std::move(sm);
  if (counterSm_) counterSm_->hasNotificationActiveIs(true);
}

template <class D, class S>
Kiv::Ptr<S> VxlanFlexCounterControlSm<D, S>::counterSmDel() {
  // The member is emptied before the engine is silenced, so code that calls back meanwhile finds
  // no engine here. The local pointer keeps the engine alive until the caller lets go of the
  // result; a caller that ignores the result drops it at once.
  Kiv::Ptr<S> sm = std::move(counterSm_);
  // Makes the member null whatever state the move left it in.
  counterSm_ = nullptr;
  if (sm) sm->hasNotificationActiveIs(false);
  return sm;
}

template <class D, class S>
template <class Key>
bool VxlanFlexCounterControlSm<D, S>::clearRequestPresent(Key const& key) const {
  Kiv::Ptr<Vxlan::VxlanHwCounter const> const requests = vxlanHwCounter();
  // With no counter input there can be no request, so nothing is cleared.
  if (!requests) return false;
  // The key's type picks the set of requests at compile time, and the branch for the other type is
  // not instantiated.
  if constexpr (std::is_same_v<Key, Vxlan::VniOrNone>) {
    return requests->vniClearRequestHas(key);
  } else {
    return requests->vtepClearRequestHas(key);
  }
}

template <class D, class S>
void VxlanFlexCounterControlSm<D, S>::featureConfigDirIs(Kiv::Ptr<FeatureConfigDir const> dir) {
  Kiv::reactorInputIs(featureConfigDir_, this, std::move(dir));
}

template <class D, class S>
void VxlanFlexCounterControlSm<D, S>::vxlanHwCounterIs(
    Kiv::Ptr<Vxlan::VxlanHwCounter const> counter) {
  Kiv::reactorInputIs(vxlanHwCounter_, this, std::move(counter));
}

// Reaches the two input reactors only. The engine gets its own switch, on in counterSmIs and off
// in counterSmDel.
template <class D, class S>
void VxlanFlexCounterControlSm<D, S>::hasNotificationActiveIs(bool active) {
  if (featureConfigDir_) featureConfigDir_->hasNotificationActiveIs(active);
  if (vxlanHwCounter_) vxlanHwCounter_->hasNotificationActiveIs(active);
}

// The engine is left out here as well; the destructor drops it separately.
template <class D, class S>
void VxlanFlexCounterControlSm<D, S>::kivDoZombieReactors(bool zombie) {
  if (featureConfigDir_) featureConfigDir_->kivDoZombieReactors(zombie);
  if (vxlanHwCounter_) vxlanHwCounter_->kivDoZombieReactors(zombie);
}

// The template's bodies are in this file, so these two lines create the code that the derived
// classes link against. A control for a further feature needs a line of its own.
template class VxlanFlexCounterControlSm<VniFlexCounterControlSm, VniFlexCounterSm>;
template class VxlanFlexCounterControlSm<VtepFlexCounterControlSm, VtepFlexCounterSm>;

// ---- VNI

VniFlexCounterControlSm::VniFlexCounterControlSm(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FeatureConfigDir const> featureConfigDir, Kiv::Ptr<FeatureStatusDir> featureStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<VniFlexCounterStatus> vniFlexCounterStatus,
    Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> vniInfo,
    Kiv::Ptr<Vxlan::VxlanHwCounter const> vxlanHwCounter)
    : VxlanFlexCounterControlSm(std::move(config), std::move(agentConfigDir),
                                std::move(agentStatusDir), std::move(featureConfigDir),
                                std::move(featureStatusDir), std::move(helper),
                                std::move(entityManager), std::move(vxlanHwCounter)),
      status_(std::move(vniFlexCounterStatus)),
      vniInfo_(std::move(vniInfo)) {
  // Has to run here and not in the base constructor: derived() casts to this class, and
  // buildCounterSm reads status_ and vniInfo_, which are set only by now.
  handleInitialized();
}

VniFlexCounterControlSm::~VniFlexCounterControlSm() = default;

Kiv::Ptr<VniFlexCounterSm> VniFlexCounterControlSm::buildCounterSm() {
  return vniFlexCounterSmIs(config(), agentConfigDir(), agentStatusDir(), helper(), entityManager(),
                            status_, vniInfo_);
}

Kiv::Ptr<VniFlexCounterSm> VniFlexCounterControlSm::vniFlexCounterSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<VniFlexCounterStatus> vniFlexCounterStatus,
    Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> vniInfo) {
  // This names the member itself, not a copy. It turns null with counterSmDel below, which is why
  // the end of the method asks counterSm() again.
  Kiv::Ptr<VniFlexCounterSm> const& sm = counterSm();
  // With all inputs unchanged the running engine stays, and its counts with it. A single different
  // input is enough for a new engine.
  if (sm && sm->config() == config && sm->agentConfigDir() == agentConfigDir &&
      sm->agentStatusDir() == agentStatusDir && sm->helper() == helper &&
      sm->entityManager() == entityManager && sm->vniFlexCounterStatus() == vniFlexCounterStatus &&
      sm->vniInfo() == vniInfo)
    return sm;
  // Two engines of one feature would share its agent Config: the old one goes first.
  counterSmDel();
  // The parameters can be moved from now, as the comparison above was their last other use.
  counterSmIs(VniFlexCounterSmIs(
      std::move(config), std::move(agentConfigDir), std::move(agentStatusDir), std::move(helper),
      std::move(entityManager), std::move(vniFlexCounterStatus), std::move(vniInfo)));
  return counterSm();
}

void VniFlexCounterControlSm::handleVniClearRequest(Vxlan::VniOrNone vni) {
  TRACE(1, "handleVniClearRequest"
               << " vni: " << vni);
  // A notification for a request that the command line removed clears nothing.
  if (!clearRequestPresent(vni)) return;
  // While the feature is off there is no engine, and the request is passed over.
  VniFlexCounterSm* const sm = enabledCounterSm();
  if (!sm) return;
  // The invalid VNI serves as the request for all counters; any other value clears the counter of
  // that one VNI.
  if (vni == Vxlan::VniOrNone::invalidVni()) {
    sm->clearAllCounters(FlexCounters::FapId::allFapsId());
  } else {
    sm->clearVniCounter(vni.vni());
  }
}

Kiv::Ptr<VniFlexCounterControlSm> VniFlexCounterControlSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FeatureConfigDir const> featureConfigDir, Kiv::Ptr<FeatureStatusDir> featureStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<VniFlexCounterStatus> vniFlexCounterStatus,
    Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> vniInfo,
    Kiv::Ptr<Vxlan::VxlanHwCounter const> vxlanHwCounter) {
  auto control = Kiv::make<VniFlexCounterControlSm>(
      std::move(config), std::move(agentConfigDir), std::move(agentStatusDir),
      std::move(featureConfigDir), std::move(featureStatusDir), std::move(helper),
      std::move(entityManager), std::move(vniFlexCounterStatus), std::move(vniInfo),
      std::move(vxlanHwCounter));
  // Notifications start only once the object is complete. Nothing present earlier is lost for the
  // feature state, as the constructor has applied it.
  control->hasNotificationActiveIs(true);
  return control;
}

// ---- VTEP

VtepFlexCounterControlSm::VtepFlexCounterControlSm(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FeatureConfigDir const> featureConfigDir, Kiv::Ptr<FeatureStatusDir> featureStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<VtepFlexCounterStatus> vtepFlexCounterStatus,
    Kiv::Ptr<Vxlan::VxlanHwStatusDir const> vxlanHwStatusDir,
    Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> orvaVxlanHwHerVtepStatusDir,
    Kiv::Ptr<Vxlan::VxlanHwCounter const> vxlanHwCounter)
    : VxlanFlexCounterControlSm(std::move(config), std::move(agentConfigDir),
                                std::move(agentStatusDir), std::move(featureConfigDir),
                                std::move(featureStatusDir), std::move(helper),
                                std::move(entityManager), std::move(vxlanHwCounter)),
      status_(std::move(vtepFlexCounterStatus)),
      vxlanHwStatusDir_(std::move(vxlanHwStatusDir)),
      herVtepStatusDir_(std::move(orvaVxlanHwHerVtepStatusDir)) {
  // Run last for the same reason as in the VNI control: the engine is built from the three members
  // set just above.
  handleInitialized();
}

VtepFlexCounterControlSm::~VtepFlexCounterControlSm() = default;

Kiv::Ptr<VtepFlexCounterSm> VtepFlexCounterControlSm::buildCounterSm() {
  return vtepFlexCounterSmIs(config(), agentConfigDir(), agentStatusDir(), helper(),
                             entityManager(), status_, vxlanHwStatusDir_, herVtepStatusDir_);
}

Kiv::Ptr<VtepFlexCounterSm> VtepFlexCounterControlSm::vtepFlexCounterSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<VtepFlexCounterStatus> vtepFlexCounterStatus,
    Kiv::Ptr<Vxlan::VxlanHwStatusDir const> vxlanHwStatusDir,
    Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> orvaVxlanHwHerVtepStatusDir) {
  Kiv::Ptr<VtepFlexCounterSm> const& sm = counterSm();
  // The engine is reused only if all eight inputs match, the two watched directories included, so
  // an enabled state notified twice keeps the counts.
  if (sm && sm->config() == config && sm->agentConfigDir() == agentConfigDir &&
      sm->agentStatusDir() == agentStatusDir && sm->helper() == helper &&
      sm->entityManager() == entityManager &&
      sm->vtepFlexCounterStatus() == vtepFlexCounterStatus &&
      sm->vxlanHwStatusDir() == vxlanHwStatusDir &&
      sm->orvaVxlanHwHerVtepStatusDir() == orvaVxlanHwHerVtepStatusDir)
    return sm;
  // The old engine is let go before the new one is made, as in the VNI control.
  counterSmDel();
  counterSmIs(VtepFlexCounterSmIs(
      std::move(config), std::move(agentConfigDir), std::move(agentStatusDir), std::move(helper),
      std::move(entityManager), std::move(vtepFlexCounterStatus), std::move(vxlanHwStatusDir),
      std::move(orvaVxlanHwHerVtepStatusDir)));
  return counterSm();
}

// Mirrors handleVniClearRequest: the request must still be present and the engine running,
// otherwise nothing happens.
void VtepFlexCounterControlSm::handleVtepClearRequest(Lanx::IpAddr vtep) {
  TRACE(1, "handleVtepClearRequest"
               << " vtep: " << vtep);
  if (!clearRequestPresent(vtep)) return;
  VtepFlexCounterSm* const sm = enabledCounterSm();
  if (!sm) return;
  // The wildcard has to be tested first, since clearVtepCounter would look for a counter of that
  // very address.
  if (vtep == allVteps) {
    sm->clearAllCounters(FlexCounters::FapId::allFapsId());
  } else {
    sm->clearVtepCounter(vtep);
  }
}

Kiv::Ptr<VtepFlexCounterControlSm> VtepFlexCounterControlSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FeatureConfigDir const> featureConfigDir, Kiv::Ptr<FeatureStatusDir> featureStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<VtepFlexCounterStatus> vtepFlexCounterStatus,
    Kiv::Ptr<Vxlan::VxlanHwStatusDir const> vxlanHwStatusDir,
    Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> orvaVxlanHwHerVtepStatusDir,
    Kiv::Ptr<Vxlan::VxlanHwCounter const> vxlanHwCounter) {
  auto control = Kiv::make<VtepFlexCounterControlSm>(
      std::move(config), std::move(agentConfigDir), std::move(agentStatusDir),
      std::move(featureConfigDir), std::move(featureStatusDir), std::move(helper),
      std::move(entityManager), std::move(vtepFlexCounterStatus), std::move(vxlanHwStatusDir),
      std::move(orvaVxlanHwHerVtepStatusDir), std::move(vxlanHwCounter));
  // As for the VNI control, the configuration has been applied by now and only later changes are
  // notified.
  control->hasNotificationActiveIs(true);
  return control;
}

}  // namespace Orva::FlexCounter
