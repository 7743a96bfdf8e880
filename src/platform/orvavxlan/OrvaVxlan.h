#pragma once
// The VXLAN agent's published shadows: the VLAN-VNI map of each VTI and the head-end-replication
// VTEPs.
#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"
#include "platform/vxlan/Vxlan.h"

namespace Orva::VXLAN {

/// One VTI's VLAN-VNI map: each VNI it carries, with its VLAN.
class VlanVniMapShadow : public Kiv::Entity {
  KIV_TYPE(VlanVniMapShadow, Kiv::Entity)

 public:
  explicit VlanVniMapShadow(Lanx::IntfId vtiIntfId) : vtiIntfId_(vtiIntfId) {}
  struct NotifieeConst : Kiv::Reactor<VlanVniMapShadow const> {
    KIV_COLLECTION_HOOKS(VniVlanMap, Vxlan::VniOrNone);
  };
  KIV_CONSTANT(258, vtiIntfId, Lanx::IntfId);
  KIV_VALUE_COLLECTION(259, vniVlanMap, VniVlanMap, Vxlan::VniOrNone, U16);
};

class OrvaVniInfo : public Kiv::Entity {
  KIV_TYPE(OrvaVniInfo, Kiv::Entity)

 public:
  explicit OrvaVniInfo(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<OrvaVniInfo const> {
    KIV_COLLECTION_HOOKS(VlanVniMapShadow, Lanx::IntfId);
  };
  KIV_KEYED_REFERENCE_COLLECTION(258, vlanVniMapShadow, VlanVniMapShadow, Lanx::IntfId,
                                 VlanVniMapShadow, vtiIntfId);
};

/// The remote VTEPs that flooded traffic is replicated to, each with the number of VLANs that
/// flood to it.
class OrvaVxlanHwHerVtepStatusDir : public Kiv::Entity {
  KIV_TYPE(OrvaVxlanHwHerVtepStatusDir, Kiv::Entity)

 public:
  explicit OrvaVxlanHwHerVtepStatusDir(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<OrvaVxlanHwHerVtepStatusDir const> {
    KIV_COLLECTION_HOOKS(OrvaVxlanHwHerVtepStatus, Lanx::IpAddr);
  };
  KIV_VALUE_COLLECTION(258, orvaVxlanHwHerVtepStatus, OrvaVxlanHwHerVtepStatus, Lanx::IpAddr, U32);
};

}  // namespace Orva::VXLAN
