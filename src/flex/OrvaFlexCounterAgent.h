#pragma once
// The pool protocol between the feature engines and the pool agent. An engine owns its feature's
// Config in the ConfigDir and adds pool requests to it; the agent answers in the feature's
// Status with pool responses and with one flag per FAP whose counter table it has mounted.
// Every entity here replicates through the attribute log, so either side may run elsewhere.
#include <ostream>

#include "platform/flexcounters/FlexCounters.h"
#include "platform/kiv/Kiv.h"

namespace Orva::FlexCounterAgent {

/// One request for one pool of counter indexes; the pool's size is the agent helper's choice.
/// A lookup of an absent request yields the default {0, 0}.
class PoolRequest {
 public:
  KIV_VALUE(PoolRequest, (U32, requestId, 0), (FlexCounters::FapId, fapId, 0));
  /// Reads the text form; raises Kiv::RangeException.
  PoolRequest(Kiv::String8::IteratorConst& begin, Kiv::String8::IteratorConst const& end)
      : PoolRequest(Kiv::valueParse<PoolRequest>(begin, end)) {}
};

/// The pool-agent configuration of one feature; a member of ConfigDir under its featureId.
class Config : public Kiv::Entity {
  KIV_TYPE(Config, Kiv::Entity)
 public:
  struct NotifieeConst : Kiv::Reactor<Config const> {
    KIV_COLLECTION_HOOKS(PoolRequest, U32);
  };
  using Notifiee = NotifieeConst;

  Config(FlexCounters::FeatureId featureId, bool aggregate)
      : featureId_(featureId), aggregate_(aggregate) {}

  KIV_CONSTANT(258, featureId, FlexCounters::FeatureId);
  KIV_CONSTANT(259, aggregate, bool);
  KIV_VALUE_COLLECTION(260, poolRequest, PoolRequest, U32, PoolRequest);
  /// Stores the request under its own requestId.
  void poolRequestIs(PoolRequest const& request) { poolRequestIs(request.requestId(), request); }
  KIV_REPLICATED(FlexCounters::FeatureId, bool);
};

class ConfigDir : public Kiv::Entity {
  KIV_TYPE(ConfigDir, Kiv::Entity)
 public:
  struct NotifieeConst : Kiv::Reactor<ConfigDir const> {
    KIV_COLLECTION_HOOKS(Config, FlexCounters::FeatureId);
  };
  using Notifiee = NotifieeConst;

  explicit ConfigDir(Kiv::Name name) : Entity(std::move(name)) {}
  ~ConfigDir() override { configDelAll(); }

  KIV_INSTANTIATING_COLLECTION(258, config, Config, FlexCounters::FeatureId, Config, 0);
  KIV_REPLICATED();
};

/// One granted pool: the indexes startIndex to startIndex + size - 1. Never changes.
class PoolResponse : public Kiv::Entity {
  KIV_TYPE(PoolResponse, Kiv::Entity)
 public:
  using NotifieeConst = Kiv::Reactor<PoolResponse const>;
  using Notifiee = NotifieeConst;

  PoolResponse(U32 requestId, U32 startIndex, U32 size)
      : requestId_(requestId), startIndex_(startIndex), size_(size) {}

  KIV_CONSTANT(258, requestId, U32);
  KIV_CONSTANT(259, startIndex, U32);
  KIV_CONSTANT(260, size, U32);
  KIV_REPLICATED(U32, U32, U32);
};

/// The agent's answer for one feature; a member of StatusDir under its featureId.
class Status : public Kiv::Entity {
  KIV_TYPE(Status, Kiv::Entity)
 public:
  struct NotifieeConst : Kiv::Reactor<Status const> {
    KIV_ATTRIBUTE_HOOK(LastIndex);
    KIV_COLLECTION_HOOKS(PoolResponse, U32);
    KIV_COLLECTION_HOOKS(QuarnTableCreated, FlexCounters::FapId);
  };
  using Notifiee = NotifieeConst;

  explicit Status(FlexCounters::FeatureId featureId) : featureId_(featureId) {}

  KIV_CONSTANT(258, featureId, FlexCounters::FeatureId);
  /// Free for chip-specific pool helpers; nothing in the library reads or writes it.
  KIV_ATTRIBUTE(259, lastIndex, LastIndex, U32, 0);
  /// The granted pools, each under its response's requestId; a null response is refused.
  KIV_KEYED_REFERENCE_COLLECTION(260, poolResponse, PoolResponse, U32, PoolResponse, requestId);
  /// True while the agent has the feature's counter table of that FAP mounted; absent is false.
  KIV_VALUE_COLLECTION(261, quarnTableCreated, QuarnTableCreated, FlexCounters::FapId, bool);
  KIV_REPLICATED(FlexCounters::FeatureId);
};

class StatusDir : public Kiv::Entity {
  KIV_TYPE(StatusDir, Kiv::Entity)
 public:
  struct NotifieeConst : Kiv::Reactor<StatusDir const> {
    KIV_COLLECTION_HOOKS(Status, FlexCounters::FeatureId);
  };
  using Notifiee = NotifieeConst;

  explicit StatusDir(Kiv::Name name) : Entity(std::move(name)) {}
  ~StatusDir() override { statusDelAll(); }

  KIV_INSTANTIATING_COLLECTION(258, status, Status, FlexCounters::FeatureId, Status, 0);
  KIV_REPLICATED();
};

/// Offered to chip-specific pool helpers as they stand; the library does not use them.
class CounterPool : public Kiv::PtrInterface {
  KIV_TYPE(CounterPool, Kiv::PtrInterface)
 public:
  CounterPool(U8 poolId, U16 poolSize) : poolId_(poolId), poolSize_(poolSize) {}
  U8 poolId() const { return poolId_; }
  U16 poolSize() const { return poolSize_; }
  FlexCounters::FeatureId featureId() const { return featureId_; }
  void featureIdIs(FlexCounters::FeatureId featureId) { featureId_ = featureId; }

 private:
  U8 poolId_;
  U16 poolSize_;
  FlexCounters::FeatureId featureId_ = 0;
};

class PoolResponseCollection : public Kiv::Entity {
  KIV_TYPE(PoolResponseCollection, Kiv::Entity)
 public:
  struct NotifieeConst : Kiv::Reactor<PoolResponseCollection const> {
    KIV_COLLECTION_HOOKS(Response, U32);
  };
  using Notifiee = NotifieeConst;

  explicit PoolResponseCollection(FlexCounters::FeatureId featureId) : featureId_(featureId) {}
  ~PoolResponseCollection() override { responseDelAll(); }

  KIV_CONSTANT(258, featureId, FlexCounters::FeatureId);
  KIV_INSTANTIATING_COLLECTION(259, response, Response, U32, PoolResponse, 0);
  KIV_REPLICATED(FlexCounters::FeatureId);
};

class PoolResponseCollectionDir : public Kiv::Entity {
  KIV_TYPE(PoolResponseCollectionDir, Kiv::Entity)
 public:
  struct NotifieeConst : Kiv::Reactor<PoolResponseCollectionDir const> {
    KIV_COLLECTION_HOOKS(PoolResponseCollection, FlexCounters::FeatureId);
  };
  using Notifiee = NotifieeConst;

  explicit PoolResponseCollectionDir(Kiv::Name name) : Entity(std::move(name)) {}
  ~PoolResponseCollectionDir() override { poolResponseCollectionDelAll(); }

  KIV_INSTANTIATING_COLLECTION(258, poolResponseCollection, PoolResponseCollection,
                               FlexCounters::FeatureId, PoolResponseCollection, 0);
  KIV_REPLICATED();
};

Kiv::Ptr<Config> configFactory(FlexCounters::FeatureId featureId, bool aggregate);
Kiv::Ptr<ConfigDir> configDirFactory(Kiv::Name name);
Kiv::Ptr<PoolResponse> poolResponseFactory(U32 requestId, U32 startIndex, U32 size);
Kiv::Ptr<Status> statusFactory(FlexCounters::FeatureId featureId);
Kiv::Ptr<StatusDir> statusDirFactory(Kiv::Name name);
Kiv::Ptr<PoolResponseCollection> poolResponseCollectionFactory(FlexCounters::FeatureId featureId);
Kiv::Ptr<PoolResponseCollectionDir> poolResponseCollectionDirFactory(Kiv::Name name);

}  // namespace Orva::FlexCounterAgent
