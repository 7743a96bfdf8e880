#pragma once
// What the two designs of queue counters share: the "current" queue counter of an interface with
// its unicast and multicast queues, and the evaluation of one poll of the queue recipes.
#include <array>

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

/// The negative parts of one interface's queue sums, in memory. A recipe that subtracts (packets
/// minus dropped) sums below zero when its subtracted register was read fresh and its added one
/// was not; the statistic then grows by 0 and the negative part is taken off its next sums, so
/// that no queue total ever goes backwards.
class QueueRemainders {
 public:
  /// max(0, sum + the carried remainder); the remainder becomes the negative part, or 0.
  U64 intfSum(IntfQueueCounter stat, U64 sum) {
    return stat < intf_.size() ? carried(sum, intf_[stat]) : sum;
  }
  U64 queueSum(U8 queueId, QueueStat stat, U64 sum) {
    return queueId < queue_.size() && stat < queue_[queueId].size()
               ? carried(sum, queue_[queueId][stat])
               : sum;
  }

 private:
  static U64 carried(U64 sum, S64& remainder) {
    S64 const total = static_cast<S64>(sum) + remainder;
    remainder = total < 0 ? total : 0;
    return total < 0 ? 0 : static_cast<U64>(total);
  }
  std::array<S64, 2> intf_{};
  std::array<std::array<S64, 4>, PerQueueCounterMap::maxQueueId + 1> queue_{};
};

/// Evaluates every recipe of `map` (a QueueCounterMap or an AsicQueueCounterMap) once, against
/// the fresh register values in `hwReaderDir` and the snapshot before this poll:
///   onIntf(IntfQueueCounter stat, U64 sum) for each per-interface recipe, then
///   onQueue(U8 queueId, eachSum) for each queue, where eachSum(f) calls f(QueueStat, U64 sum)
///   for each of the queue's recipes.
/// Sums are growths since the snapshot, with the interface's carried remainders taken off;
/// every sum is handed on, zero included.
template <class Map, class OnIntf, class OnQueue>
void forEachQueueSum(Map const& map, Kiv::Ptr<HwReaderDir const> const& hwReaderDir,
                     IntfSnapshot const& snapshot, QueueRemainders& remainders, OnIntf&& onIntf,
                     OnQueue&& onQueue) {
  for (auto it = map.intfQueueCounterMapIter(); !it.atEnd(); ++it) {
    auto const& recipe = it.value();
    IntfQueueCounter const stat = recipe->intfQueueCounter();
    onIntf(stat, remainders.intfSum(stat, recipe->sumCounters(hwReaderDir, snapshot)));
  }
  for (auto it = map.queuesIter(); !it.atEnd(); ++it) {
    auto const& queue = it.value();
    U8 const queueId = queue->queueId();
    auto eachSum = [&](auto&& f) {
      for (auto stat = queue->queueStatMapIter(); !stat.atEnd(); ++stat) {
        auto const& recipe = stat.value();
        auto const queueStat = static_cast<QueueStat>(recipe->statKey());
        f(queueStat,
          remainders.queueSum(queueId, queueStat, recipe->sumCounters(hwReaderDir, snapshot)));
      }
    };
    onQueue(queueId, eachSum);
  }
}

}  // namespace Orva::Counters
