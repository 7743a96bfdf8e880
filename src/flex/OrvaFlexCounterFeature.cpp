/*
 * Provides plain factories for the configuration directory, the status directory and one feature's
 * status, each passing its arguments straight to the constructor through Kiv::make.
 */
#include "flex/OrvaFlexCounterFeature.h"

namespace Orva::FlexCounter {

Kiv::Ptr<FeatureConfigDir> featureConfigDirFactory(Kiv::Name name) {
  return Kiv::make<FeatureConfigDir>(std::move(name));
}

Kiv::Ptr<FeatureStatus> featureStatusFactory(FlexCounters::FeatureId featureId, bool defaultState) {
  return Kiv::make<FeatureStatus>(featureId, defaultState);
}

Kiv::Ptr<FeatureStatusDir> featureStatusDirFactory(Kiv::Name name) {
  return Kiv::make<FeatureStatusDir>(std::move(name));
}

}  // namespace Orva::FlexCounter
