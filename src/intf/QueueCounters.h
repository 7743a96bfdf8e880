#pragma once
// What the two designs of queue counters share: the "current" queue counter of an interface with
// its unicast and multicast queues, and the evaluation of one poll of the queue recipes.
#include "model/CounterMutators.h"
#include "model/CounterProcessor.h"
#include "model/QueueCounterMap.h"
#include "platform/interface/QueueCounter.h"

namespace Orva::Counters {

/// The name of the queue counter that both designs publish into.
inline Kiv::Name const& currentQueueCounterName() {
  static Kiv::Name const name("current");
  return name;
}

/// The "current" queue counter of `dir`, created (without queues) when it has none.
inline Kiv::Ptr<Interface::IntfQueueCounter> currentQueueCounterIs(
    Interface::IntfQueueCounterDir& dir) {
  return dir.intfQueueCounterIs(currentQueueCounterName());
}

/// Makes sure `counter` has unicast queues 0 to nU - 1 and multicast queues nU to nU + nM - 1.
/// Queue ids are 8-bit: with more than 256 queues the multicast ids wrap to 0. Existing queues
/// keep their totals and nothing is removed.
inline void queuesIs(Interface::IntfQueueCounter& counter, U8 numUnicast, U8 numMulticast) {
  for (U32 q = 0; q < numUnicast; ++q)
    counter.queuesIs(static_cast<U8>(q), Interface::pktTypeUnicast);
  U32 const end = U32{numUnicast} + U32{numMulticast};
  for (U32 q = numUnicast; q < end; ++q)
    counter.queuesIs(static_cast<U8>(q % 256), Interface::pktTypeMulticast);
}

/// Evaluates every recipe of `map` (a QueueCounterMap or an AsicQueueCounterMap) once, against
/// the fresh register values in `hwReaderDir` and the snapshot before this poll:
///   onIntf(IntfQueueCounter stat, U64 sum) for each per-interface recipe, then
///   onQueue(U8 queueId, eachSum) for each queue, where eachSum(f) calls f(QueueStat, U64 sum)
///   for each of the queue's recipes.
/// Sums are growths since the snapshot; every sum is handed on, zero included.
template <class Map, class OnIntf, class OnQueue>
void forEachQueueSum(Map const& map, Kiv::Ptr<HwReaderDir const> const& hwReaderDir,
                     IntfSnapshot const& snapshot, OnIntf&& onIntf, OnQueue&& onQueue) {
  for (auto it = map.intfQueueCounterMapIter(); !it.atEnd(); ++it) {
    auto const& recipe = it.value();
    onIntf(recipe->intfQueueCounter(), recipe->sumCounters(hwReaderDir, snapshot));
  }
  for (auto it = map.queuesIter(); !it.atEnd(); ++it) {
    auto const& queue = it.value();
    auto eachSum = [&](auto&& f) {
      for (auto stat = queue->queueStatMapIter(); !stat.atEnd(); ++stat) {
        auto const& recipe = stat.value();
        f(static_cast<QueueStat>(recipe->statKey()), recipe->sumCounters(hwReaderDir, snapshot));
      }
    };
    onQueue(queue->queueId(), eachSum);
  }
}

}  // namespace Orva::Counters
