#pragma once
// The system's IPv4 interface status: one entry per interface that has IPv4 configured.
#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"

namespace Ip {

/// IPv4 state of one interface. Only its existence is read by the counter library.
class IpIntfStatus : public Kiv::Entity {
  KIV_TYPE(IpIntfStatus, Kiv::Entity)

 public:
  explicit IpIntfStatus(Lanx::IntfId intfId) : intfId_(intfId) {}
  using NotifieeConst = Kiv::Reactor<IpIntfStatus const>;
  KIV_CONSTANT(258, intfId, Lanx::IntfId);
};

class Status : public Kiv::Entity {
  KIV_TYPE(Status, Kiv::Entity)

 public:
  explicit Status(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<Status const> {
    KIV_COLLECTION_HOOKS(IpIntfStatus, Lanx::IntfId);
  };
  KIV_KEYED_REFERENCE_COLLECTION(258, ipIntfStatus, IpIntfStatus, Lanx::IntfId, IpIntfStatus,
                                 intfId);
  KIV_REPLICATED();
};

}  // namespace Ip
