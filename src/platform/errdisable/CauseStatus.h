#pragma once
// The interfaces that an error-disable cause has shut down.
#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"

namespace Errdisable {

/// One error-disable cause. An entry of `intfStatus` means the interface is error-disabled; its
/// value is the reason given when the interface was shut down.
class CauseStatus : public Kiv::Entity {
  KIV_TYPE(CauseStatus, Kiv::Entity)

 public:
  explicit CauseStatus(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<CauseStatus const> {
    KIV_COLLECTION_HOOKS(IntfStatus, Lanx::IntfId);
  };
  KIV_VALUE_COLLECTION(258, intfStatus, IntfStatus, Lanx::IntfId, Kiv::String8);
  KIV_REPLICATED();
};

}  // namespace Errdisable
