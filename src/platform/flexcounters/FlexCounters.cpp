/*
 * Registers the flex counter table type with the state hub's registry.
 */
#include "platform/flexcounters/FlexCounters.h"

#include "platform/statehub/TableRegistry.h"

STATEHUB_TABLE_TYPE(FlexCounters::CounterTable);
