#pragma once
// Feature enable state: what configuration asks of each flex-counter feature, and the effective
// state that the feature control state machines publish back.
#include "platform/flexcounters/FlexCounters.h"
#include "platform/kiv/Kiv.h"

namespace Orva::FlexCounter {

KIV_ENUM(ConfigState, (disabled, 0), (enabled, 1), (platformDefault, 2));

/// The configured state of each feature, written outside the library; an absent feature reads
/// as disabled.
class FeatureConfigDir : public Kiv::Entity {
  KIV_TYPE(FeatureConfigDir, Kiv::Entity)
 public:
  struct NotifieeConst : Kiv::Reactor<FeatureConfigDir const> {
    KIV_COLLECTION_HOOKS(Feature, FlexCounters::FeatureId);
  };
  using Notifiee = NotifieeConst;

  explicit FeatureConfigDir(Kiv::Name name) : Entity(std::move(name)) {}

  KIV_VALUE_COLLECTION(258, feature, Feature, FlexCounters::FeatureId, ConfigState);
  KIV_REPLICATED();
};

Kiv::Ptr<FeatureConfigDir> featureConfigDirFactory(Kiv::Name name);

/// The effective enable state of one feature, a member of FeatureStatusDir under its featureId.
class FeatureStatus : public Kiv::Entity {
  KIV_TYPE(FeatureStatus, Kiv::Entity)
 public:
  struct NotifieeConst : Kiv::Reactor<FeatureStatus const> {
    KIV_ATTRIBUTE_HOOK(State);
  };
  using Notifiee = NotifieeConst;

  FeatureStatus(FlexCounters::FeatureId featureId, bool defaultState)
      : featureId_(featureId), defaultState_(defaultState), state_(defaultState) {}

  KIV_CONSTANT(258, featureId, FlexCounters::FeatureId);
  KIV_CONSTANT(259, defaultState, bool);
  KIV_ATTRIBUTE(260, state, State, bool, false);
  KIV_REPLICATED(FlexCounters::FeatureId, bool);
};

Kiv::Ptr<FeatureStatus> featureStatusFactory(FlexCounters::FeatureId featureId, bool defaultState);

/// The effective states, one member per feature; statusIs(featureId, defaultState) creates a
/// member or returns the existing one, and refuses another defaultState.
class FeatureStatusDir : public Kiv::Entity {
  KIV_TYPE(FeatureStatusDir, Kiv::Entity)
 public:
  struct NotifieeConst : Kiv::Reactor<FeatureStatusDir const> {
    KIV_COLLECTION_HOOKS(Status, FlexCounters::FeatureId);
  };
  using Notifiee = NotifieeConst;

  explicit FeatureStatusDir(Kiv::Name name) : Entity(std::move(name)) {}
  ~FeatureStatusDir() override { statusDelAll(); }

  KIV_INSTANTIATING_COLLECTION(258, status, Status, FlexCounters::FeatureId, FeatureStatus, 0);
  KIV_REPLICATED();
};

Kiv::Ptr<FeatureStatusDir> featureStatusDirFactory(Kiv::Name name);

}  // namespace Orva::FlexCounter
