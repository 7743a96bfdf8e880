#pragma once
// The enable control of one L3 counter direction. It turns the configured states of the
// direction's three feature ids into one flag per interface kind, publishes each supported id's
// effective state, and keeps the direction's engine alive exactly while some kind counts.
//
// Owned by the wrapper, which it calls back (publication clock, the host's feature hook) through
// a plain pointer; the wrapper must outlive it. The feature list has no reactors: a change to it
// is seen at the next configuration change.
#include <memory>

#include "flex/OrvaFlexCounterFeature.h"
#include "flex/l3intf/L3IntfFlexCounterSm.h"

namespace Orva::FlexCounter {

class L3IntfFlexCounterWrapperSm;

class L3IntfFlexCounterCoreSm : public Kiv::PtrInterface {
  KIV_TYPE(L3IntfFlexCounterCoreSm, Kiv::PtrInterface)

 public:
  struct KivFcFeatureConfigDir
      : Kiv::InputReactor<L3IntfFlexCounterCoreSm, FeatureConfigDir::NotifieeConst> {
    using InputReactor::InputReactor;
    void onFeature(FlexCounters::FeatureId featureId) override;
    void onFeaturekivImmediate() override;
  };

  L3IntfFlexCounterCoreSm(Kiv::Ptr<Config const> config,
                          Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
                          Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
                          Kiv::Ptr<FlexCounterFeatureHelper> helper,
                          Kiv::Ptr<Statehub::EntityManager> entityManager,
                          Kiv::Ptr<L3IntfFlexCounterStatus> l3IntfFlexCounterStatus,
                          Kiv::Ptr<Ip::Status const> ipStatus,
                          Kiv::Ptr<Ip6::Status const> ip6Status, Kiv::Ptr<FeatureList> featureList,
                          Kiv::Ptr<FeatureConfigDir const> fcFeatureConfigDir,
                          Kiv::Ptr<FeatureStatusDir> fcFeatureStatusDir,
                          L3IntfFlexCounterWrapperSm* l3IntfFlexCounterWrapperSm);
  ~L3IntfFlexCounterCoreSm() override;

  Kiv::Ptr<Config const> const& config() const { return config_; }
  Kiv::Ptr<FlexCounterAgent::ConfigDir> const& agentConfigDir() const { return agentConfigDir_; }
  Kiv::Ptr<FlexCounterAgent::StatusDir const> const& agentStatusDir() const {
    return agentStatusDir_;
  }
  Kiv::Ptr<FlexCounterFeatureHelper> const& helper() const { return helper_; }
  Kiv::Ptr<Statehub::EntityManager> const& entityManager() const { return entityManager_; }
  Kiv::Ptr<L3IntfFlexCounterStatus> const& l3IntfFlexCounterStatus() const { return status_; }
  Kiv::Ptr<Ip::Status const> const& ipStatus() const { return ipStatus_; }
  Kiv::Ptr<Ip6::Status const> const& ip6Status() const { return ip6Status_; }
  Kiv::Ptr<FeatureList> const& featureList() const { return featureList_; }
  Kiv::Ptr<FeatureConfigDir const> fcFeatureConfigDir() const;
  Kiv::Ptr<FeatureStatusDir> const& fcFeatureStatusDir() const { return fcFeatureStatusDir_; }
  L3IntfFlexCounterWrapperSm* l3IntfFlexCounterWrapperSm() const { return wrapper_; }
  Kiv::Ptr<L3IntfFlexCounterSm> const& l3IntfFlexCounterSm() const { return engine_; }
  bool counterEnabled() const { return counterEnabled_; }
  void counterEnabledIs(bool enabled) { counterEnabled_ = enabled; }
  bool initialized() const { return initialized_; }
  void initializedIs(bool initialized) { initialized_ = initialized; }

  /// Counting enabled for an interface kind; false for a kind without an entry.
  bool l3FeatureEnabled(L3IntfCounterFeature kind) const;
  void l3FeatureEnabledIs(L3IntfCounterFeature kind, bool enabled);
  void l3FeatureEnabledDel(L3IntfCounterFeature kind) { enabled_.erase(kind); }
  void l3FeatureEnabledNotify(L3IntfCounterFeature) {}
  /// Whether the feature list holds the id that enables the kind in this direction.
  bool ctrSupported(L3IntfCounterFeature l3FeatureId) const;

  /// Returns the engine when it was built from the same arguments, else builds a new one in
  /// place of the old.
  Kiv::Ptr<L3IntfFlexCounterSm> l3IntfFlexCounterSmIs(
      Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
      Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
      Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
      Kiv::Ptr<L3IntfFlexCounterStatus> l3IntfFlexCounterStatus,
      Kiv::Ptr<Ip::Status const> ipStatus, Kiv::Ptr<Ip6::Status const> ip6Status,
      L3IntfFlexCounterCoreSm const* l3IntfFlexCounterCoreSm);
  /// Drops the engine and returns it; its last reference tears it down.
  Kiv::Ptr<L3IntfFlexCounterSm> l3IntfFlexCounterSmDel();

  /// Rebinding to another directory rescans it; null drops the reactor.
  void fcFeatureConfigDirIs(Kiv::Ptr<FeatureConfigDir const> dir);
  void fcFeatureConfigDirDel() { fcFeatureConfigDirIs(nullptr); }

  bool l3FcCoreSmInitialized();
  /// Applies one configured state when the id belongs to this direction's list; false when not.
  bool handleRelevantFeatureId(FlexCounters::FeatureId featureId, ConfigState configState);
  void handleFcFeatureConfig(FlexCounters::FeatureId featureId);
  void handleFcFeatureConfig();
  /// Recomputes the direction's state from the kind flags and follows it.
  void handleCounterEnabled();

  /// The notification switch of the core, passed to its reactor and its engine, also to those
  /// it makes later.
  bool hasNotificationActive() const { return notificationActive_; }
  void hasNotificationActiveIs(bool active);
  void kivDoZombieReactors(bool zombie);

 private:
  /// The list's ids that belong to this direction; others are traced and skipped.
  template <class F>
  void forEachListedFeature(F&& f) const;
  bool listHolds(FlexCounters::FeatureId featureId) const;
  void createEngine();

  Kiv::Ptr<Config const> config_;
  Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir_;
  Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir_;
  Kiv::Ptr<FlexCounterFeatureHelper> helper_;
  Kiv::Ptr<Statehub::EntityManager> entityManager_;
  Kiv::Ptr<L3IntfFlexCounterStatus> status_;
  Kiv::Ptr<Ip::Status const> ipStatus_;
  Kiv::Ptr<Ip6::Status const> ip6Status_;
  Kiv::Ptr<FeatureList> featureList_;
  std::unique_ptr<KivFcFeatureConfigDir> fcFeatureConfigDir_;
  Kiv::Ptr<FeatureStatusDir> fcFeatureStatusDir_;
  L3IntfFlexCounterWrapperSm* wrapper_;
  Kiv::Ptr<L3IntfFlexCounterSm> engine_;
  Kiv::HashMap<L3IntfCounterFeature, bool> enabled_;
  bool counterEnabled_ = false;
  bool initialized_ = false;
  bool notificationActive_ = true;
};

Kiv::Ptr<L3IntfFlexCounterCoreSm> L3IntfFlexCounterCoreSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<L3IntfFlexCounterStatus> l3IntfFlexCounterStatus, Kiv::Ptr<Ip::Status const> ipStatus,
    Kiv::Ptr<Ip6::Status const> ip6Status, Kiv::Ptr<FeatureList> featureList,
    Kiv::Ptr<FeatureConfigDir const> fcFeatureConfigDir,
    Kiv::Ptr<FeatureStatusDir> fcFeatureStatusDir,
    L3IntfFlexCounterWrapperSm* l3IntfFlexCounterWrapperSm);

}  // namespace Orva::FlexCounter
