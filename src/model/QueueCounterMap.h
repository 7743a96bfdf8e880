#pragma once
// The statistic recipes of queue counters for one counter layout: one recipe per per-interface
// queue statistic, and per queue one recipe per per-queue statistic. Filled by the table
// loaders at start-up; a change of a recipe advances the version of the map that holds it.
#include "model/CounterProcessor.h"
#include "model/CounterTypes.h"

namespace Orva::Counters {

/// The recipe of one per-interface queue statistic, which is also its statKey.
class IntfQueueCounterMap : public CounterMap {
  KIV_TYPE(IntfQueueCounterMap, CounterMap)

 public:
  explicit IntfQueueCounterMap(IntfQueueCounter intfQueueCounter)
      : CounterMap(intfQueueCounter), intfQueueCounter_(intfQueueCounter) {}
  KIV_CONSTANT(260, intfQueueCounter, IntfQueueCounter);
};

/// The recipes of one queue (0 to 17), one plain CounterMap per QueueStat value.
class PerQueueCounterMap : public Kiv::Entity {
  KIV_TYPE(PerQueueCounterMap, Kiv::Entity)

 public:
  static constexpr U8 maxQueueId = 17;
  /// A queue above 17 is refused with the range exception.
  explicit PerQueueCounterMap(U8 queueId) : queueId_(queueId) { requireQueueId(queueId); }
  static void requireQueueId(int queueId);
  ~PerQueueCounterMap() override { queueStatMapDelAll(); }
  struct NotifieeConst : Kiv::Reactor<PerQueueCounterMap const> {
    KIV_COLLECTION_HOOKS(QueueStatMap, U32);
  };

  KIV_CONSTANT(258, queueId, U8);
  KIV_INSTANTIATING_COLLECTION(259, queueStatMap, QueueStatMap, U32, CounterMap, 0);
  void kivChanged() override {
    Entity::kivChanged();
    recipeChanged(*this);
  }
};

class QueueCounterMap : public Kiv::Entity {
  KIV_TYPE(QueueCounterMap, Kiv::Entity)

 public:
  QueueCounterMap() = default;
  ~QueueCounterMap() override {
    intfQueueCounterMapDelAll();
    queuesDelAll();
  }
  struct NotifieeConst : Kiv::Reactor<QueueCounterMap const> {
    KIV_COLLECTION_HOOKS(IntfQueueCounterMap, IntfQueueCounter);
    KIV_COLLECTION_HOOKS(Queues, U8);
  };

  KIV_INSTANTIATING_COLLECTION(258, intfQueueCounterMap, IntfQueueCounterMap, IntfQueueCounter,
                               IntfQueueCounterMap, 0);
  KIV_INSTANTIATING_COLLECTION(259, queues, Queues, U8, PerQueueCounterMap, 0);
};

Kiv::Ptr<QueueCounterMap> queueCounterMapFactory();

}  // namespace Orva::Counters
