/*
 * Translates between the three interface kinds and the six feature ids. The direction check
 * composes both mappings: an id goes to its kind and back to an id, and belongs to the direction
 * if it returns unchanged. Id 3 has no kind, so an id from outside must pass isL3IntfFeatureId
 * before it is mapped to one.
 */
#include "flex/l3intf/OrvaFlexCounterL3Intf.h"

namespace Orva::FlexCounter {

namespace {
constexpr FlexCounters::FeatureId ingressConfigFeatureId = 1;
}

L3IntfCounterFeature l3IntfCounterFeatureOf(Lanx::IntfId intfId) {
  if (Lanx::SubIntfId::isSubIntfId(intfId)) return subInterfaceCounter;
  if (Lanx::VlanIntfId::isVlanIntfId(intfId)) return sviCounter;
  return routedPortCounter;
}

bool isL3IntfFeatureId(FlexCounters::FeatureId featureId) {
  return featureId == 1 || featureId == 2 || (featureId >= 4 && featureId <= 7);
}

bool isL3IntfFeatureIdOfDirection(FlexCounters::FeatureId featureId,
                                  FlexCounters::FeatureId configFeatureId) {
  // The id test comes first because the mapping to a kind asserts on any other id. Feature id 5
  // with Config id 1 gives subInterfaceCounter and then 4, so false; with Config id 2 it comes
  // back as 5, so true.
  return isL3IntfFeatureId(featureId) &&
         l3IntfCounterFeatureIdToFeature(featureIdToL3IntfCounterFeature(featureId),
                                         configFeatureId) == featureId;
}

Ringlog::Ring& l3IntfRing() {
  // Constructed on the first call and shared by all callers from then on.
  static Ringlog::Ring ring;
  return ring;
}

Kiv::Ptr<L3IntfFlexCounterStatus> l3IntfFlexCounterStatusFactory(Kiv::Name name) {
  return Kiv::make<L3IntfFlexCounterStatus>(std::move(name));
}

}  // namespace Orva::FlexCounter

using Orva::FlexCounter::L3IntfCounterFeature;

L3IntfCounterFeature featureIdToL3IntfCounterFeature(FlexCounters::FeatureId featureId) {
  KIV_ASSERT(Orva::FlexCounter::isL3IntfFeatureId(featureId));
  switch (featureId) {
    case 1:
    case 2:
      return Orva::FlexCounter::routedPortCounter;
    case 4:
    case 5:
      return Orva::FlexCounter::subInterfaceCounter;
    default:
      return Orva::FlexCounter::sviCounter;
  }
}

FlexCounters::FeatureId l3IntfCounterFeatureIdToFeature(L3IntfCounterFeature kind,
                                                        FlexCounters::FeatureId configFeatureId) {
  bool const ingress = configFeatureId == Orva::FlexCounter::ingressConfigFeatureId;
  switch (kind) {
    case Orva::FlexCounter::subInterfaceCounter:
      return ingress ? 4 : 5;
    case Orva::FlexCounter::sviCounter:
      return ingress ? 6 : 7;
    default:
      return ingress ? 1 : 2;
  }
}
