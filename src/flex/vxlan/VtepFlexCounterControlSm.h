#pragma once
// The VTEP feature control: builds the VTEP counter engine while the VTEP feature is enabled and
// serves the VTEP clear requests (255.255.255.255 clears every VTEP counter). At start-up with
// the feature off it removes an agent Config left by a previous run, so that its pools go back.
#include "flex/vxlan/VtepFlexCounterSm.h"
#include "flex/vxlan/VxlanFlexCounterControlSm.h"

namespace Orva::FlexCounter {

class VtepFlexCounterControlSm
    : public VxlanFlexCounterControlSm<VtepFlexCounterControlSm, VtepFlexCounterSm> {
  KIV_TYPE(VtepFlexCounterControlSm, Kiv::PtrInterface)

 public:
  static constexpr int initLevel = 1;
  static constexpr int stateLevel = 3;
  static constexpr int statusLevel = 2;
  static constexpr bool clearsConfigOfFeatureOff = true;

  VtepFlexCounterControlSm(
      Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
      Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
      Kiv::Ptr<FeatureConfigDir const> featureConfigDir,
      Kiv::Ptr<FeatureStatusDir> featureStatusDir, Kiv::Ptr<FlexCounterFeatureHelper> helper,
      Kiv::Ptr<Statehub::EntityManager> entityManager,
      Kiv::Ptr<VtepFlexCounterStatus> vtepFlexCounterStatus,
      Kiv::Ptr<Vxlan::VxlanHwStatusDir const> vxlanHwStatusDir,
      Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> orvaVxlanHwHerVtepStatusDir,
      Kiv::Ptr<Vxlan::VxlanHwCounter const> vxlanHwCounter);
  ~VtepFlexCounterControlSm() override;

  Kiv::Ptr<VtepFlexCounterStatus> const& vtepFlexCounterStatus() const { return status_; }
  Kiv::Ptr<Vxlan::VxlanHwStatusDir const> const& vxlanHwStatusDir() const {
    return vxlanHwStatusDir_;
  }
  Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> const& orvaVxlanHwHerVtepStatusDir()
      const {
    return herVtepStatusDir_;
  }
  Kiv::Ptr<VtepFlexCounterSm> const& vtepFlexCounterSm() const { return counterSm(); }
  /// The engine when it was built from these inputs, else a new one in place of the old.
  Kiv::Ptr<VtepFlexCounterSm> vtepFlexCounterSmIs(
      Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
      Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
      Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
      Kiv::Ptr<VtepFlexCounterStatus> vtepFlexCounterStatus,
      Kiv::Ptr<Vxlan::VxlanHwStatusDir const> vxlanHwStatusDir,
      Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> orvaVxlanHwHerVtepStatusDir);
  Kiv::Ptr<VtepFlexCounterSm> vtepFlexCounterSmDel() { return counterSmDel(); }

  /// Clears one VTEP's counter, or every one for 255.255.255.255; a request that is no longer
  /// there clears nothing.
  void handleVtepClearRequest(Lanx::IpAddr vtep);

 private:
  friend class VxlanFlexCounterControlSm<VtepFlexCounterControlSm, VtepFlexCounterSm>;
  Kiv::Ptr<VtepFlexCounterSm> buildCounterSm();
  void clearRequestIs(Lanx::IpAddr vtep) { handleVtepClearRequest(vtep); }
  void clearRequestIs(Vxlan::VniOrNone) {}

  Kiv::Ptr<VtepFlexCounterStatus> status_;
  Kiv::Ptr<Vxlan::VxlanHwStatusDir const> vxlanHwStatusDir_;
  Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> herVtepStatusDir_;
};

Kiv::Ptr<VtepFlexCounterControlSm> VtepFlexCounterControlSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FeatureConfigDir const> featureConfigDir, Kiv::Ptr<FeatureStatusDir> featureStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<VtepFlexCounterStatus> vtepFlexCounterStatus,
    Kiv::Ptr<Vxlan::VxlanHwStatusDir const> vxlanHwStatusDir,
    Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> orvaVxlanHwHerVtepStatusDir,
    Kiv::Ptr<Vxlan::VxlanHwCounter const> vxlanHwCounter);

}  // namespace Orva::FlexCounter
