/*
 * Builds the descriptor entities on the heap, each factory passing its arguments straight to the
 * matching constructor and moving the strings along. A factory enters its result in no directory,
 * block or index and updates no count, so that stays with the caller.
 */
#include "model/CounterDescriptor.h"

namespace Orva::Counters {

// Both bit bounds are inclusive: 8 and 15 give a widthInBits of 8. The caller keeps lowestBit at
// or below highestBit, since the width is computed unsigned.
Kiv::Ptr<CounterFieldDescriptor> counterFieldDescriptorFactory(Kiv::Name name, U32 index,
                                                               Kiv::String8 fieldName,
                                                               Kiv::String8 displayDescription,
                                                               U32 lowestBit, U32 highestBit) {
  return Kiv::make<CounterFieldDescriptor>(std::move(name), index, std::move(fieldName),
                                           std::move(displayDescription), lowestBit, highestBit);
}

// `width` counts bits, and widthInWords rounds it up: 33 gives (33 + 31) >> 5 = 2 words.
Kiv::Ptr<CounterDescriptor> counterDescriptorFactory(Kiv::Name name, U32 index,
                                                     Kiv::String8 counterName, U32 width, U32 block,
                                                     U32 address, CounterFetchType fetchType,
                                                     CounterDisplayType displayType,
                                                     Kiv::String8 displayDescription) {
  return Kiv::make<CounterDescriptor>(std::move(name), index, std::move(counterName), width, block,
                                      address, fetchType, displayType,
                                      std::move(displayDescription));
}

Kiv::Ptr<CounterBlockDescriptorPtrDir> counterBlockDescriptorPtrDirFactory(Kiv::Name name) {
  return Kiv::make<CounterBlockDescriptorPtrDir>(std::move(name));
}

Kiv::Ptr<CounterDescriptorDir> counterDescriptorDirFactory(Kiv::Name name) {
  return Kiv::make<CounterDescriptorDir>(std::move(name));
}

}  // namespace Orva::Counters
