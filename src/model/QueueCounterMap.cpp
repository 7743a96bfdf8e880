/*
 * Refuses queue numbers outside 0 to 17 and makes empty recipe maps.
 */
#include "model/QueueCounterMap.h"

namespace Orva::Counters {

// Takes an int, so that 256 is refused instead of arriving as 0.
void PerQueueCounterMap::requireQueueId(int queueId) {
  if (queueId < 0 || queueId > maxQueueId)
    Kiv::throwRangeException(
        "PerQueueCounterMap::queueId < 0 or > Expr @QueueController:19 not allowed");
}

Kiv::Ptr<QueueCounterMap> queueCounterMapFactory() { return Kiv::make<QueueCounterMap>(); }

}  // namespace Orva::Counters
