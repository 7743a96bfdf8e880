/*
 * Registers the per-interface queue counter table as a statehub table type.
 */
#include "platform/interface/QueueCounterTable.h"

#include "platform/statehub/TableRegistry.h"

STATEHUB_TABLE_TYPE(Interface::QueueCounter::AllIntfQueueCounters);
