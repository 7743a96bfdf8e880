#pragma once
// What the L3-interface flex counters share: the three interface kinds and the feature ids that
// enable them per direction, the per-direction list of supported ids, and the per-direction
// status that publishes the counter object of every counted interface.
#include "flex/OrvaFlexCounter.h"
#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"
#include "platform/ringlog/Ringlog.h"

namespace Orva::FlexCounter {

/// The kind of an L3 interface.
KIV_ENUM(L3IntfCounterFeature, (routedPortCounter, 0), (subInterfaceCounter, 1), (sviCounter, 2));

/// The kind of an interface: a sub-interface, else a VLAN interface, else a routed port.
L3IntfCounterFeature l3IntfCounterFeatureOf(Lanx::IntfId intfId);

/// True for the six feature ids that enable a kind in a direction (1, 2, 4, 5, 6, 7).
bool isL3IntfFeatureId(FlexCounters::FeatureId featureId);
/// True when `featureId` enables a kind in the direction of a Config with `configFeatureId`
/// (1 ingress; every other id egress).
bool isL3IntfFeatureIdOfDirection(FlexCounters::FeatureId featureId,
                                  FlexCounters::FeatureId configFeatureId);

/// The supported feature ids of one direction, each with its platform default (true: the kind
/// counts unless configured otherwise). Filled by the chip agent; it has no reactors, and readers
/// see a change the next time they consult it. An id of another direction is ignored by readers.
class FeatureList : public Kiv::PtrInterface {
  KIV_TYPE(FeatureList, Kiv::PtrInterface)
 public:
  struct NotifieeConst : Kiv::Reactor<FeatureList const> {
    KIV_COLLECTION_HOOKS(FeatureState, FlexCounters::FeatureId);
  };
  FeatureList() = default;
  KIV_VALUE_COLLECTION(130, featureState, FeatureState, FlexCounters::FeatureId, bool);
};

/// The counter object of every counted interface in one direction. The direction's engine is
/// its only writer; an entry exists while the interface holds a counter of the direction.
class L3IntfFlexCounterStatus : public Status {
  KIV_TYPE(L3IntfFlexCounterStatus, Status)
 public:
  struct NotifieeConst : Kiv::Reactor<L3IntfFlexCounterStatus const, Status::NotifieeConst> {
    KIV_COLLECTION_HOOKS(L3IntfCounterInfo, Lanx::IntfId);
  };
  using Notifiee = NotifieeConst;

  explicit L3IntfFlexCounterStatus(Kiv::Name name) : Status(std::move(name)) {}
  KIV_REFERENCE_COLLECTION(258, l3IntfCounterInfo, L3IntfCounterInfo, Lanx::IntfId, CounterInfo);
  KIV_REPLICATED();
};

Kiv::Ptr<L3IntfFlexCounterStatus> l3IntfFlexCounterStatusFactory(Kiv::Name name);

/// The ring trace of the L3-interface counters: every message of the module, with its interface
/// or feature id, and the timings of the walks over all interfaces.
Ringlog::Ring& l3IntfRing();

}  // namespace Orva::FlexCounter

/// The kind that feature id 1, 2, 4, 5, 6 or 7 enables; any other id is a fatal assertion.
Orva::FlexCounter::L3IntfCounterFeature featureIdToL3IntfCounterFeature(
    FlexCounters::FeatureId featureId);
/// The feature id that enables `kind` in the direction of a Config with `configFeatureId`:
/// 1, 4, 6 for ingress (Config feature id 1), 2, 5, 7 for any other.
FlexCounters::FeatureId l3IntfCounterFeatureIdToFeature(
    Orva::FlexCounter::L3IntfCounterFeature kind, FlexCounters::FeatureId configFeatureId);
