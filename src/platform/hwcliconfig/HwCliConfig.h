#pragma once
// Hardware requests of the command line.
#include "platform/kiv/Kiv.h"

namespace Orva {

class HwCliConfig : public Kiv::Entity {
  KIV_TYPE(HwCliConfig, Kiv::Entity)

 public:
  explicit HwCliConfig(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<HwCliConfig const> {
    KIV_COLLECTION_HOOKS(ClearCountersRequest, Kiv::String8);
  };
  /// Counter clear requests, keyed by an interface name or "all"; the value is the time of the
  /// request. The command line removes a request once it is done with it.
  KIV_VALUE_COLLECTION(258, clearCountersRequest, ClearCountersRequest, Kiv::String8, Kiv::Seconds);
  KIV_REPLICATED();
};

}  // namespace Orva
