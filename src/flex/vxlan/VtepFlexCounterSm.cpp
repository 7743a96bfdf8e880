/*
 * Feeds the VTEP counter engine from two inputs: the VTI directory, handled by the shared body,
 * and a second set of VTEP addresses, handled here. For the second set, herHeld_ records which
 * addresses hold a reference, and a reference is added or removed only when that record and the
 * set disagree. Construction attaches both inputs before walking them; destruction returns the
 * held references before the reactors are shut down.
 */
#include "flex/vxlan/VtepFlexCounterSm.h"

KIV_TRACE_FACILITY("OrvaFlexCounterVxlan");

namespace Orva::FlexCounter {

VtepFlexCounterSm::VtepFlexCounterSm(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<VtepFlexCounterStatus> vtepFlexCounterStatus,
    Kiv::Ptr<Vxlan::VxlanHwStatusDir const> vxlanHwStatusDir,
    Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> herVtepStatusDir)
    : VxlanFlexCounterSm(std::move(config), std::move(agentConfigDir), std::move(agentStatusDir),
                         std::move(helper), std::move(entityManager),
                         std::move(vtepFlexCounterStatus)) {
  vtiDirReactorIs(vxlanHwStatusDir);
  herVtepStatusDir_ =
      std::make_unique<KivOrvaVxlanHwHerVtepStatusDir>(this, Kiv::validPtr(herVtepStatusDir));
  handleInitialized();
  // Takes references for the addresses already in the set; the factory turns notifications on only
  // after this walk.
  handleHwHerVtep();
  mirrorVtis();
}

VtepFlexCounterSm::~VtepFlexCounterSm() {
  // Must come first: it releases references through the engine, which is still whole at this
  // point.
  cleanupHwHerVtep();
  kivDoZombieReactors(true);
  // Cuts the reactor's link back to this engine, which is about to be gone.
  if (herVtepStatusDir_) herVtepStatusDir_->smIs(nullptr);
}

Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const>
VtepFlexCounterSm::orvaVxlanHwHerVtepStatusDir() const {
  return herVtepStatusDir_ ? herVtepStatusDir_->input() : nullptr;
}

void VtepFlexCounterSm::orvaVxlanHwHerVtepStatusDirIs(
    Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> dir) {
  // A new reactor takes over the engine's current notification state, so it stays quiet if the
  // engine has not been activated yet.
  if (Kiv::reactorInputIs(herVtepStatusDir_, this, std::move(dir)))
    herVtepStatusDir_->hasNotificationActiveIs(hasNotificationActive());
}

void VtepFlexCounterSm::handleHwHerVtep(Lanx::IpAddr vtep) {
  TRACE(1, "handleHwHerVtep"
               << " vtep: " << vtep);
  Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> const set =
      orvaVxlanHwHerVtepStatusDir();
  // The set itself is consulted, so one handler serves additions, removals and repeats. Without a
  // set every address counts as absent, and a held one is released.
  bool const present = set && set->orvaVxlanHwHerVtepStatusHas(vtep);
  bool const held = herHeld_.contains(vtep);
  // The set holds at most one reference per address, whatever it notifies.
  if (present && !held) {
    // Marked before the reference is taken, so a nested call for the same address would find it
    // held. An address reported present three times gains one reference, and one report of its
    // absence returns it.
    herHeld_.insert(vtep, true);
    addVtepFlexCounter(vtep);
  } else if (!present && held) {
    herHeld_.erase(vtep);
    removeVtepFlexCounter(vtep);
  }
}

void VtepFlexCounterSm::handleHwHerVtep() {
  TRACE(1, "handleHwHerVtep");
  Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> const set =
      orvaVxlanHwHerVtepStatusDir();
  if (!set) return;
  // Visits only addresses now in the set; a held address that has left it is released by its own
  // notification or by cleanupHwHerVtep.
  for (auto it = set->orvaVxlanHwHerVtepStatusIter(); !it.atEnd(); ++it) handleHwHerVtep(it.key());
}

void VtepFlexCounterSm::cleanupHwHerVtep() {
  TRACE(1, "cleanupHwHerVtep"
               << " this: " << static_cast<void const*>(this));
  // With the skip set, herHeld_ and its references are left untouched here.
  if (skipCleanupOnTermination()) return;
  // The addresses are copied out and herHeld_ emptied before any release, so no removal runs while
  // the map is being iterated, and a second cleanup finds nothing to release twice.
  std::vector<Lanx::IpAddr> held;
  for (auto it = herHeld_.begin(); !it.atEnd(); ++it) held.push_back(it.key());
  herHeld_.clear();
  for (Lanx::IpAddr const vtep : held) removeVtepFlexCounter(vtep);
}

void VtepFlexCounterSm::kivDoZombieReactors(bool zombie) {
  // This reactor belongs to the derived class, so it is handled here before the call goes on to
  // the shared body.
  if (herVtepStatusDir_) herVtepStatusDir_->kivDoZombieReactors(zombie);
  VxlanFlexCounterSm::kivDoZombieReactors(zombie);
}

void VtepFlexCounterSm::hasNotificationActiveIs(bool active) {
  if (herVtepStatusDir_) herVtepStatusDir_->hasNotificationActiveIs(active);
  VxlanFlexCounterSm::hasNotificationActiveIs(active);
}

Kiv::Ptr<VtepFlexCounterSm> VtepFlexCounterSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<VtepFlexCounterStatus> vtepFlexCounterStatus,
    Kiv::Ptr<Vxlan::VxlanHwStatusDir const> vxlanHwStatusDir,
    Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> orvaVxlanHwHerVtepStatusDir) {
  auto sm = Kiv::make<VtepFlexCounterSm>(
      std::move(config), std::move(agentConfigDir), std::move(agentStatusDir), std::move(helper),
      std::move(entityManager), std::move(vtepFlexCounterStatus), std::move(vxlanHwStatusDir),
      std::move(orvaVxlanHwHerVtepStatusDir));
  sm->hasNotificationActiveIs(true);
  return sm;
}

}  // namespace Orva::FlexCounter
