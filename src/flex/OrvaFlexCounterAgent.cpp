/*
 * Creates the entities of the pool protocol: each function hands its arguments to Kiv::make and
 * returns the new object. None of them enters the object in a directory or collection, so that
 * step is left to the caller.
 */
#include "flex/OrvaFlexCounterAgent.h"

namespace Orva::FlexCounterAgent {

Kiv::Ptr<Config> configFactory(FlexCounters::FeatureId featureId, bool aggregate) {
  return Kiv::make<Config>(featureId, aggregate);
}

Kiv::Ptr<ConfigDir> configDirFactory(Kiv::Name name) {
  return Kiv::make<ConfigDir>(std::move(name));
}

// The range is taken as given: neither a zero size nor an overlap is checked here.
Kiv::Ptr<PoolResponse> poolResponseFactory(U32 requestId, U32 startIndex, U32 size) {
  return Kiv::make<PoolResponse>(requestId, startIndex, size);
}

Kiv::Ptr<Status> statusFactory(FlexCounters::FeatureId featureId) {
  return Kiv::make<Status>(featureId);
}

Kiv::Ptr<StatusDir> statusDirFactory(Kiv::Name name) {
  return Kiv::make<StatusDir>(std::move(name));
}

Kiv::Ptr<PoolResponseCollection> poolResponseCollectionFactory(FlexCounters::FeatureId featureId) {
  return Kiv::make<PoolResponseCollection>(featureId);
}

Kiv::Ptr<PoolResponseCollectionDir> poolResponseCollectionDirFactory(Kiv::Name name) {
  return Kiv::make<PoolResponseCollectionDir>(std::move(name));
}

}  // namespace Orva::FlexCounterAgent
