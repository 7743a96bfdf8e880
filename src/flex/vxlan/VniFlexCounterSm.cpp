/*
 * Sets up and tears down the VNI counter engine, whose counting is done by the shared
 * VxlanFlexCounterSm body. The constructor attaches the VTI directory, initialises the engine and
 * mirrors the VTIs, in that order. The factory then turns notifications on.
 */
#include "flex/vxlan/VniFlexCounterSm.h"

namespace Orva::FlexCounter {

VniFlexCounterSm::VniFlexCounterSm(Kiv::Ptr<Config const> config,
                                   Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
                                   Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
                                   Kiv::Ptr<FlexCounterFeatureHelper> helper,
                                   Kiv::Ptr<Statehub::EntityManager> entityManager,
                                   Kiv::Ptr<VniFlexCounterStatus> vniFlexCounterStatus,
                                   Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> vniInfo)
    : VxlanFlexCounterSm(std::move(config), std::move(agentConfigDir), std::move(agentStatusDir),
                         std::move(helper), std::move(entityManager),
                         std::move(vniFlexCounterStatus)) {
  // The directory must be attached before the two calls below, and mirrorVtis comes last so that
  // it works on an initialised engine.
  vtiDirReactorIs(vniInfo);
  handleInitialized();
  mirrorVtis();
}

VniFlexCounterSm::~VniFlexCounterSm() { kivDoZombieReactors(true); }

Kiv::Ptr<VniFlexCounterSm> VniFlexCounterSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<VniFlexCounterStatus> vniFlexCounterStatus,
    Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> vniInfo) {
  auto sm = Kiv::make<VniFlexCounterSm>(
      std::move(config), std::move(agentConfigDir), std::move(agentStatusDir), std::move(helper),
      std::move(entityManager), std::move(vniFlexCounterStatus), std::move(vniInfo));
  // Left until the constructor has returned, so the initial mirroring is done by then. An engine
  // made without this factory has to be given this call separately.
  sm->hasNotificationActiveIs(true);
  return sm;
}

}  // namespace Orva::FlexCounter
