#pragma once
// What the bridging hardware can do, as published for the rest of the switch.
#include "platform/kiv/Kiv.h"

namespace Bridging {

class HwCapabilities : public Kiv::Entity {
  KIV_TYPE(HwCapabilities, Kiv::Entity)

 public:
  explicit HwCapabilities(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<HwCapabilities const> {
    KIV_ATTRIBUTE_HOOK(VlanIntfL3CountersSupported);
    KIV_ATTRIBUTE_HOOK(VlanIntfCountersInQuarn);
  };
  /// VLAN interfaces have L3 counters.
  KIV_ATTRIBUTE(258, vlanIntfL3CountersSupported, VlanIntfL3CountersSupported, bool, false);
  /// VLAN interface counters are published in the shared-memory interface counter tables.
  KIV_ATTRIBUTE(259, vlanIntfCountersInQuarn, VlanIntfCountersInQuarn, bool, false);
  KIV_REPLICATED();
};

}  // namespace Bridging
