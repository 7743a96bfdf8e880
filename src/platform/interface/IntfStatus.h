#pragma once
// The operational status of the Ethernet interfaces.
#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"

namespace Interface {

/// The status of one Ethernet interface; `active` while the interface is up and in use.
class EthPhyIntfStatus : public Kiv::Entity {
  KIV_TYPE(EthPhyIntfStatus, Kiv::Entity)

 public:
  explicit EthPhyIntfStatus(Lanx::IntfId intfId)
      : Entity(Kiv::Name(intfId.name())), intfId_(intfId) {}
  struct NotifieeConst : Kiv::Reactor<EthPhyIntfStatus const> {
    KIV_ATTRIBUTE_HOOK(Active);
  };
  KIV_CONSTANT(258, intfId, Lanx::IntfId);
  KIV_ATTRIBUTE(259, active, Active, bool, false);
};

/// Every Ethernet interface's status, keyed by the status's own interface.
class AllEthPhyIntfStatusDir : public Kiv::Entity {
  KIV_TYPE(AllEthPhyIntfStatusDir, Kiv::Entity)

 public:
  explicit AllEthPhyIntfStatusDir(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<AllEthPhyIntfStatusDir const> {
    KIV_COLLECTION_HOOKS(IntfStatus, Lanx::IntfId);
  };
  using Notifiee = NotifieeConst;
  KIV_KEYED_REFERENCE_COLLECTION(258, intfStatus, IntfStatus, Lanx::IntfId, EthPhyIntfStatus,
                                 intfId);
};

}  // namespace Interface
