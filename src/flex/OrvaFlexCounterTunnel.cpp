/*
 * Holds the tunnel feature's destructors, its two factories and two hooks that only trace. Each
 * factory moves its arguments into a new object, switches notifications on once construction is
 * complete and returns the owning pointer. The control machine stores its six inputs and derives
 * nothing from them.
 */
#include "flex/OrvaFlexCounterTunnel.h"

KIV_TRACE_FACILITY("OrvaFlexCounterTunnel");

namespace Orva::FlexCounter {

// This body runs before the base destructor, so the reactors are marked while the engine's base
// part still exists.
TunnelFlexCounterSm::~TunnelFlexCounterSm() { kivDoZombieReactors(true); }

Kiv::Ptr<TunnelFlexCounterSm> TunnelFlexCounterSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager) {
  auto engine = Kiv::make<TunnelFlexCounterSm>(std::move(config), std::move(agentConfigDir),
                                               std::move(agentStatusDir), std::move(helper),
                                               std::move(entityManager));
  engine->hasNotificationActiveIs(true);
  return engine;
}

TunnelFlexCounterControlSm::TunnelFlexCounterControlSm(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<CounterTableDir> counterTableDir, Kiv::Ptr<CounterTableDir> snapshotTableDir,
    Kiv::Ptr<Statehub::EntityManager> entityManager)
    : config_(std::move(config)),
      agentConfigDir_(std::move(agentConfigDir)),
      agentStatusDir_(std::move(agentStatusDir)),
      counterTableDir_(std::move(counterTableDir)),
      snapshotTableDir_(std::move(snapshotTableDir)),
      entityManager_(std::move(entityManager)) {
  // Runs last, when all six members are set.
  tunnelFcControlSmInitialized();
}

// Inside a destructor the virtual call resolves to this class's own version, which sets zombie_;
// an override in a derived class is not reached.
TunnelFlexCounterControlSm::~TunnelFlexCounterControlSm() { kivDoZombieReactors(true); }

Kiv::Ptr<TunnelFlexCounterControlSm> TunnelFlexCounterControlSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<CounterTableDir> counterTableDir, Kiv::Ptr<CounterTableDir> snapshotTableDir,
    Kiv::Ptr<Statehub::EntityManager> entityManager) {
  auto sm = Kiv::make<TunnelFlexCounterControlSm>(
      std::move(config), std::move(agentConfigDir), std::move(agentStatusDir),
      std::move(counterTableDir), std::move(snapshotTableDir), std::move(entityManager));
  // Here the switch is just a stored flag, as this class has no reactor to pass it to.
  sm->hasNotificationActiveIs(true);
  return sm;
}

void TunnelFlexCounterControlSm::tunnelFcControlSmInitialized() {
  TRACE(1, "void Orva::FlexCounter::TunnelFlexCounterControlSm::tunnelFcControlSmInitialized()");
}

// Leaves initialized_ as it is; that flag changes only through initializedIs.
void TunnelFlexCounterControlSm::handleInitialized() {
  TRACE(1, "virtual void Orva::FlexCounter::TunnelFlexCounterControlSm::handleInitialized()");
}

}  // namespace Orva::FlexCounter
