/*
 * Builds the status objects that publish the VNI and VTEP counters; each call makes a separate
 * object under the given name.
 */
#include "flex/vxlan/OrvaFlexCounterVxlan.h"

namespace Orva::FlexCounter {

Kiv::Ptr<VniFlexCounterStatus> vniFlexCounterStatusFactory(Kiv::Name name) {
  return Kiv::make<VniFlexCounterStatus>(std::move(name));
}

Kiv::Ptr<VtepFlexCounterStatus> vtepFlexCounterStatusFactory(Kiv::Name name) {
  return Kiv::make<VtepFlexCounterStatus>(std::move(name));
}

}  // namespace Orva::FlexCounter
