#pragma once
// The settings of one flex-counter feature, the counter objects it hands out, and the base of the
// status entities that publish them.
#include "platform/flexcounters/FlexCounters.h"
#include "platform/kiv/Kiv.h"

namespace Orva::FlexCounter {

/// The number that stands for no counter index: what a full pool answers.
KIV_ENUM(FlexCounterIndex, (nullIndex, 4294967295));

/// The fixed settings of one feature engine; the host builds it before the engine and the
/// engine holds it as Ptr<Config const>.
class Config : public Kiv::PtrInterface {
  KIV_TYPE(Config, Kiv::PtrInterface)
 public:
  struct NotifieeConst : Kiv::Reactor<Config const> {
    KIV_ATTRIBUTE_HOOK(PoolMgmtNeeded);
  };
  using Notifiee = NotifieeConst;

  Config(FlexCounters::FeatureId featureId, bool aggregationNeeded, U32 numCountersPerObject)
      : featureId_(featureId),
        aggregationNeeded_(aggregationNeeded),
        numCountersPerObject_(numCountersPerObject) {}

  /// The feature whose counters the engine manages.
  KIV_CONSTANT(130, featureId, FlexCounters::FeatureId);
  /// True: one set of pools and one table pair for all FAPs together; false: tables per FAP.
  KIV_CONSTANT(131, aggregationNeeded, bool);
  /// Consecutive hardware counters that one counter object occupies.
  KIV_CONSTANT(132, numCountersPerObject, U32);
  /// For an aggregated feature, ask for a first pool as soon as the engine starts.
  KIV_ATTRIBUTE(133, poolMgmtNeeded, PoolMgmtNeeded, bool, true);
};

/// One allocated counter object: its first hardware counter index and the FAP of its pool.
/// Shared by reference between the engine's caller and the status entities that publish it.
class CounterInfo : public Kiv::Entity {
  KIV_TYPE(CounterInfo, Kiv::Entity)
 public:
  using NotifieeConst = Kiv::Reactor<CounterInfo const>;
  using Notifiee = NotifieeConst;

  CounterInfo(U32 counterIndex, FlexCounters::FapId fapId)
      : counterIndex_(counterIndex), fapId_(fapId) {}

  KIV_CONSTANT(258, counterIndex, U32);
  KIV_CONSTANT(259, fapId, FlexCounters::FapId);
  KIV_REPLICATED(U32, FlexCounters::FapId);
};

/// The only way the library makes a CounterInfo.
Kiv::Ptr<CounterInfo> counterInfoFactory(U32 counterIndex, FlexCounters::FapId fapId);

/// Base of the per-feature status entities that publish counter objects to other processes.
/// It has no attributes; a derived status notifies only reactors of its own reactor type.
class Status : public Kiv::Entity {
  KIV_TYPE(Status, Kiv::Entity)
 public:
  using NotifieeConst = Kiv::Reactor<Status const>;
  using Notifiee = Kiv::Reactor<Status>;

 protected:
  explicit Status(Kiv::Name name) : Entity(std::move(name)) {}
};

}  // namespace Orva::FlexCounter
