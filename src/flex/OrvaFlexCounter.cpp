/*
 * Builds one counter object from its first hardware index and FAP.
 */
#include "flex/OrvaFlexCounter.h"

namespace Orva::FlexCounter {

Kiv::Ptr<CounterInfo> counterInfoFactory(U32 counterIndex, FlexCounters::FapId fapId) {
  return Kiv::make<CounterInfo>(counterIndex, fapId);
}

}  // namespace Orva::FlexCounter
