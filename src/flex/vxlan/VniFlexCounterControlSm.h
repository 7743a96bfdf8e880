#pragma once
// The VNI feature control: builds the VNI counter engine while the VNI feature is enabled and
// serves the VNI clear requests (invalidVni() clears every VNI counter).
#include "flex/vxlan/VniFlexCounterSm.h"
#include "flex/vxlan/VxlanFlexCounterControlSm.h"

namespace Orva::FlexCounter {

class VniFlexCounterControlSm
    : public VxlanFlexCounterControlSm<VniFlexCounterControlSm, VniFlexCounterSm> {
  KIV_TYPE(VniFlexCounterControlSm, Kiv::PtrInterface)

 public:
  static constexpr int initLevel = 5;
  static constexpr int stateLevel = 6;
  static constexpr int statusLevel = 7;
  /// An agent Config left by a run whose feature is now off stays until the feature returns.
  static constexpr bool clearsConfigOfFeatureOff = false;

  VniFlexCounterControlSm(Kiv::Ptr<Config const> config,
                          Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
                          Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
                          Kiv::Ptr<FeatureConfigDir const> featureConfigDir,
                          Kiv::Ptr<FeatureStatusDir> featureStatusDir,
                          Kiv::Ptr<FlexCounterFeatureHelper> helper,
                          Kiv::Ptr<Statehub::EntityManager> entityManager,
                          Kiv::Ptr<VniFlexCounterStatus> vniFlexCounterStatus,
                          Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> vniInfo,
                          Kiv::Ptr<Vxlan::VxlanHwCounter const> vxlanHwCounter);
  ~VniFlexCounterControlSm() override;

  Kiv::Ptr<VniFlexCounterStatus> const& vniFlexCounterStatus() const { return status_; }
  Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> const& vniInfo() const { return vniInfo_; }
  Kiv::Ptr<VniFlexCounterSm> const& vniFlexCounterSm() const { return counterSm(); }
  /// The engine when it was built from these inputs, else a new one in place of the old.
  Kiv::Ptr<VniFlexCounterSm> vniFlexCounterSmIs(
      Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
      Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
      Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
      Kiv::Ptr<VniFlexCounterStatus> vniFlexCounterStatus,
      Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> vniInfo);
  Kiv::Ptr<VniFlexCounterSm> vniFlexCounterSmDel() { return counterSmDel(); }

  /// Clears one VNI's counter, or every one for invalidVni(); a request that is no longer
  /// there clears nothing.
  void handleVniClearRequest(Vxlan::VniOrNone vni);

 private:
  friend class VxlanFlexCounterControlSm<VniFlexCounterControlSm, VniFlexCounterSm>;
  Kiv::Ptr<VniFlexCounterSm> buildCounterSm();
  void clearRequestIs(Vxlan::VniOrNone vni) { handleVniClearRequest(vni); }
  void clearRequestIs(Lanx::IpAddr) {}

  Kiv::Ptr<VniFlexCounterStatus> status_;
  Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> vniInfo_;
};

Kiv::Ptr<VniFlexCounterControlSm> VniFlexCounterControlSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FeatureConfigDir const> featureConfigDir, Kiv::Ptr<FeatureStatusDir> featureStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<VniFlexCounterStatus> vniFlexCounterStatus,
    Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> vniInfo,
    Kiv::Ptr<Vxlan::VxlanHwCounter const> vxlanHwCounter);

}  // namespace Orva::FlexCounter
