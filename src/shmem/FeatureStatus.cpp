/*
 * Turns a counter index into a byte offset within a feature's files, and builds the status,
 * directory and file-pair objects.
 */
#include "shmem/FeatureStatus.h"

namespace Orva::Counters::Feature {

U32 FeatureStatus::counterOffset(U32 counterIndex) const {
  // Must precede the unsigned subtraction below, which would wrap for a smaller index.
  if (counterIndex < counterIndexBase()) return noEntry;
  // An offset that does not fit would wrap onto another entry, in 32 bits as in 64.
  U64 offset = 0;
  // With base 100 and two counters per entry, index 103 gives 3 * (2 * 8) = 48.
  if (__builtin_mul_overflow(U64{counterIndex - counterIndexBase()},
                             U64{countersPerEntry()} * counterWidthInBytes(), &offset))
    return noEntry;
  return offset < noEntry ? static_cast<U32>(offset) : noEntry;
}

Kiv::Ptr<FeatureStatus> featureStatusFactory(Kiv::Name const& name, FeatureType featureType) {
  return Kiv::make<FeatureStatus>(name, featureType);
}

Kiv::Ptr<FeatureDir> featureDirFactory(Kiv::Name const& name) {
  return Kiv::make<FeatureDir>(name);
}

}  // namespace Orva::Counters::Feature

namespace Orva::Counters {

Kiv::Ptr<CounterShmem> counterShmemFactory(Kiv::String8 const& name,
                                           Feature::FeatureType featureType, U32 chipId) {
  // The new record holds no mapping: mapped() stays false until both file addresses are set.
  return Kiv::make<CounterShmem>(name, featureType, chipId);
}

}  // namespace Orva::Counters
