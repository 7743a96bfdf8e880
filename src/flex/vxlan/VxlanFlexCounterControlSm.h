#pragma once
// The body that the VNI and the VTEP feature controls share. A control follows its feature's
// configured state: enabled builds the feature's counter engine, disabled (or no entry) drops it,
// and the effective state goes into the feature's FeatureStatus, which the host creates before
// the control. It also turns the command line's clear requests into clears of one counter or of
// all of them. The twins differ in their inputs, their trace levels and the clean-up of a
// feature found off after a restart, all given by the derived class.
#include <memory>

#include "flex/OrvaFlexCounterFeature.h"
#include "flex/OrvaFlexCounterSm.h"
#include "platform/vxlan/Vxlan.h"

namespace Orva::FlexCounter {

template <class Derived, class CounterSm>
class VxlanFlexCounterControlSm : public Kiv::PtrInterface {
 public:
  struct KivFeatureConfigDir
      : Kiv::InputReactor<VxlanFlexCounterControlSm, FeatureConfigDir::NotifieeConst> {
    using KivFeatureConfigDir::InputReactor::InputReactor;
    void onFeature(FlexCounters::FeatureId featureId) override {
      this->sm().handleFeatureConfig(featureId);
    }
  };
  struct KivVxlanHwCounter
      : Kiv::InputReactor<VxlanFlexCounterControlSm, Vxlan::VxlanHwCounter::NotifieeConst> {
    using KivVxlanHwCounter::InputReactor::InputReactor;
    void onVniClearRequest(Vxlan::VniOrNone vni) override { this->sm().clearRequest(vni); }
    void onVtepClearRequest(Lanx::IpAddr vtep) override { this->sm().clearRequest(vtep); }
  };

  ~VxlanFlexCounterControlSm() override;

  Kiv::Ptr<Config const> const& config() const { return config_; }
  Kiv::Ptr<FlexCounterAgent::ConfigDir> const& agentConfigDir() const { return agentConfigDir_; }
  Kiv::Ptr<FlexCounterAgent::StatusDir const> const& agentStatusDir() const {
    return agentStatusDir_;
  }
  Kiv::Ptr<FeatureConfigDir const> featureConfigDir() const;
  Kiv::Ptr<FeatureStatusDir> const& featureStatusDir() const { return featureStatusDir_; }
  Kiv::Ptr<FlexCounterFeatureHelper> const& helper() const { return helper_; }
  Kiv::Ptr<Statehub::EntityManager> const& entityManager() const { return entityManager_; }
  Kiv::Ptr<Vxlan::VxlanHwCounter const> vxlanHwCounter() const;
  ConfigState featureState() const { return featureState_; }
  void featureStateIs(ConfigState state) { featureState_ = state; }
  bool initialized() const { return initialized_; }
  void initializedIs(bool initialized) { initialized_ = initialized; }

  /// Applies the feature's present configuration; run by the derived constructor.
  void handleInitialized();
  /// Follows a change of the configured state of `featureId`, when it is this feature's.
  void handleFeatureConfig(FlexCounters::FeatureId featureId);

  /// The same directory changes nothing, another one is watched from now on, null drops it.
  void featureConfigDirIs(Kiv::Ptr<FeatureConfigDir const> dir);
  void featureConfigDirDel() { featureConfigDirIs(nullptr); }
  void vxlanHwCounterIs(Kiv::Ptr<Vxlan::VxlanHwCounter const> counter);
  void vxlanHwCounterDel() { vxlanHwCounterIs(nullptr); }

  void hasNotificationActiveIs(bool active);
  void kivDoZombieReactors(bool zombie);

 protected:
  VxlanFlexCounterControlSm(Kiv::Ptr<Config const> config,
                            Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
                            Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
                            Kiv::Ptr<FeatureConfigDir const> featureConfigDir,
                            Kiv::Ptr<FeatureStatusDir> featureStatusDir,
                            Kiv::Ptr<FlexCounterFeatureHelper> helper,
                            Kiv::Ptr<Statehub::EntityManager> entityManager,
                            Kiv::Ptr<Vxlan::VxlanHwCounter const> vxlanHwCounter);

  Derived& derived() { return static_cast<Derived&>(*this); }
  Kiv::Ptr<CounterSm> const& counterSm() const { return counterSm_; }
  void counterSmIs(Kiv::Ptr<CounterSm> sm);
  /// Detaches the engine, silences it and gives up this reference to it.
  Kiv::Ptr<CounterSm> counterSmDel();
  /// Whether a clear request for `key` is still there.
  template <class Key>
  bool clearRequestPresent(Key const& key) const;
  /// The engine, when the feature is enabled.
  CounterSm* enabledCounterSm() const { return counterSm_.ptr(); }

 private:
  template <class Key>
  void clearRequest(Key const& key) {
    derived().clearRequestIs(key);
  }
  void refuse(FlexCounters::FeatureId featureId, char const* reason);

  Kiv::Ptr<Config const> config_;
  Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir_;
  Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir_;
  std::unique_ptr<KivFeatureConfigDir> featureConfigDir_;
  Kiv::Ptr<FeatureStatusDir> featureStatusDir_;
  Kiv::Ptr<FlexCounterFeatureHelper> helper_;
  Kiv::Ptr<Statehub::EntityManager> entityManager_;
  std::unique_ptr<KivVxlanHwCounter> vxlanHwCounter_;
  Kiv::Ptr<CounterSm> counterSm_;
  ConfigState featureState_ = disabled;
  bool initialized_ = false;
};

}  // namespace Orva::FlexCounter
