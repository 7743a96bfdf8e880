#pragma once
// What the interface hardware can do, as published for the rest of the switch.
#include "platform/kiv/Kiv.h"

namespace Interface::Hardware {

class Capability : public Kiv::Entity {
  KIV_TYPE(Capability, Kiv::Entity)

 public:
  explicit Capability(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<Capability const> {
    KIV_ATTRIBUTE_HOOK(SubintfUMCountersSupported);
    KIV_ATTRIBUTE_HOOK(SubintfL3CountersSupported);
    KIV_ATTRIBUTE_HOOK(L3IntfCounterTableSize);
  };
  /// Sub-interfaces count unicast and multicast packets separately.
  KIV_ATTRIBUTE(258, subintfUMCountersSupported, SubintfUMCountersSupported, bool, false);
  /// Sub-interfaces have L3 counters.
  KIV_ATTRIBUTE(259, subintfL3CountersSupported, SubintfL3CountersSupported, bool, false);
  /// Rows to make room for in each shared-memory table of L3 interface counters.
  KIV_ATTRIBUTE(260, l3IntfCounterTableSize, L3IntfCounterTableSize, U32, 1024);
  KIV_REPLICATED();
};

}  // namespace Interface::Hardware
