#pragma once
// The tunnel flex-counter feature: an engine class that behaves as the plain engine does, and a
// control state machine that keeps its inputs and starts no engine.
#include "flex/OrvaFlexCounterSm.h"

namespace Orva::FlexCounter {

class TunnelFlexCounterSm : public FlexCounterSm {
  KIV_TYPE(TunnelFlexCounterSm, FlexCounterSm)
 public:
  using FlexCounterSm::FlexCounterSm;
  ~TunnelFlexCounterSm() override;
};

/// Builds a tunnel engine and switches its notifications on.
Kiv::Ptr<TunnelFlexCounterSm> TunnelFlexCounterSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager);

/// Holds the tunnel feature's inputs; it reacts to nothing, writes no agent configuration and
/// mounts no table.
class TunnelFlexCounterControlSm : public Kiv::PtrInterface {
  KIV_TYPE(TunnelFlexCounterControlSm, Kiv::PtrInterface)
 public:
  TunnelFlexCounterControlSm(Kiv::Ptr<Config const> config,
                             Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
                             Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
                             Kiv::Ptr<CounterTableDir> counterTableDir,
                             Kiv::Ptr<CounterTableDir> snapshotTableDir,
                             Kiv::Ptr<Statehub::EntityManager> entityManager);
  ~TunnelFlexCounterControlSm() override;

  Kiv::Ptr<Config const> const& config() const { return config_; }
  Kiv::Ptr<FlexCounterAgent::ConfigDir> const& agentConfigDir() const { return agentConfigDir_; }
  Kiv::Ptr<FlexCounterAgent::StatusDir const> const& agentStatusDir() const {
    return agentStatusDir_;
  }
  Kiv::Ptr<CounterTableDir> const& counterTableDir() const { return counterTableDir_; }
  Kiv::Ptr<CounterTableDir> const& snapshotTableDir() const { return snapshotTableDir_; }
  Kiv::Ptr<Statehub::EntityManager> const& entityManager() const { return entityManager_; }
  bool initialized() const { return initialized_; }
  bool zombie() const { return zombie_; }

  virtual void handleInitialized();
  virtual void initializedIs(bool initialized) { initialized_ = initialized; }
  virtual void kivDoZombieReactors(bool zombie) { zombie_ = zombie; }
  void hasNotificationActiveIs(bool active) { active_ = active; }
  void tunnelFcControlSmInitialized();

 private:
  Kiv::Ptr<Config const> config_;
  Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir_;
  Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir_;
  Kiv::Ptr<CounterTableDir> counterTableDir_;
  Kiv::Ptr<CounterTableDir> snapshotTableDir_;
  Kiv::Ptr<Statehub::EntityManager> entityManager_;
  bool initialized_ = false;
  bool zombie_ = false;
  bool active_ = false;
};

/// Builds the tunnel control machine and switches its notifications on.
Kiv::Ptr<TunnelFlexCounterControlSm> TunnelFlexCounterControlSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<CounterTableDir> counterTableDir, Kiv::Ptr<CounterTableDir> snapshotTableDir,
    Kiv::Ptr<Statehub::EntityManager> entityManager);

}  // namespace Orva::FlexCounter
