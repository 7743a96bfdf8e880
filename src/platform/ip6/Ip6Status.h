#pragma once
// The system's IPv6 interface status: one entry per interface that has IPv6 configured.
#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"

namespace Ip6 {

/// IPv6 state of one interface. Only its existence is read by the counter library.
class IntfStatus : public Kiv::Entity {
  KIV_TYPE(IntfStatus, Kiv::Entity)

 public:
  explicit IntfStatus(Lanx::IntfId intfId) : intfId_(intfId) {}
  using NotifieeConst = Kiv::Reactor<IntfStatus const>;
  KIV_CONSTANT(258, intfId, Lanx::IntfId);
};

class Status : public Kiv::Entity {
  KIV_TYPE(Status, Kiv::Entity)

 public:
  explicit Status(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<Status const> {
    KIV_COLLECTION_HOOKS(Intf, Lanx::IntfId);
  };
  KIV_KEYED_REFERENCE_COLLECTION(258, intf, Intf, Lanx::IntfId, IntfStatus, intfId);
  KIV_REPLICATED();
};

}  // namespace Ip6
