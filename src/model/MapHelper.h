#pragma once
// The table loaders: they read the host's static register and statistic tables once at start-up
// and fill the register tables and statistic recipes. A list passed to a loader has no
// terminator; its length is `count`, and a count of 0 or less does nothing.
//
// The record layouts are the host's tables as they lie in memory. In the 32-bit build (4-byte
// pointers) they are 28, 32, 292 and 1464 bytes; elsewhere the descriptor is a native pointer.
// Lists inside a record end at a terminator (−1 for a field, a negative register or statistic
// number); a list that fills all its slots ends at its last slot.
#include <cstddef>

#include "model/CounterProcessor.h"
#include "model/QueueCounterMap.h"

namespace Orva::Counters {

inline constexpr int maxEntryFields = 3;
inline constexpr int maxStatRows = 18;
inline constexpr int maxQueueStatMaps = 5;

/// One register entry: poll it every `interval` polls; `fields` are its counter fields.
struct RegList_ {
  S32 regId;
  S32 entryId;
  U16 interval;
  AsicUtils::AsicBase* descriptor;
  S32 fields[maxEntryFields];
};

/// One register entry per queue of a run of queues: queue q uses entry entryIdBase + q.
struct QueueTableList_ {
  S32 regId;
  S32 entryIdBase;
  U16 interval;
  AsicUtils::AsicBase* descriptor;
  U8 firstQueue;
  U8 numQueues;
  S32 fields[maxEntryFields];
};

/// One term of a statistic; a negative regId ends the terms.
struct StatRow_ {
  S32 regId;
  S32 entryId;
  S32 field;
  S32 oper;
};

/// The recipe of one statistic.
struct StatMap_ {
  S32 statId;
  StatRow_ rows[maxStatRows];
};

/// The per-queue recipes of a run of queues; a negative statId ends the recipes.
struct QueueStatMap_ {
  U8 firstQueue;
  U8 numQueues;
  StatMap_ statMaps[maxQueueStatMaps];
};

constexpr size_t hostPointer = sizeof(void*);
static_assert(offsetof(RegList_, interval) == 8 &&
              offsetof(RegList_, descriptor) == hostPointer + 8);
static_assert(offsetof(RegList_, fields) == 2 * hostPointer + 8);
static_assert(sizeof(RegList_) == (hostPointer == 4 ? 28 : 40));
static_assert(offsetof(QueueTableList_, firstQueue) == 2 * hostPointer + 8);
static_assert(offsetof(QueueTableList_, numQueues) == 2 * hostPointer + 9);
static_assert(offsetof(QueueTableList_, fields) == 2 * hostPointer + 12);
static_assert(sizeof(QueueTableList_) == (hostPointer == 4 ? 32 : 40));
static_assert(sizeof(StatRow_) == 16 && offsetof(StatRow_, oper) == 12);
static_assert(sizeof(StatMap_) == 292 && offsetof(StatMap_, rows) == 4);
static_assert(sizeof(QueueStatMap_) == 1464 && offsetof(QueueStatMap_, statMaps) == 4);

/// One entry per record, put into `dir` (an entry of the same id is replaced), with the counter
/// fields and their masks. A record that lists fields without a descriptor raises the range
/// exception before any entry is touched.
void initializeAsicEntryDir(Kiv::Ptr<AsicEntryDir> const& dir, RegList_ const* list, int count);
/// One entry per record and queue of its run; checked like initializeAsicEntryDir.
void initializePerQueueAsicEntryDir(Kiv::Ptr<AsicEntryDir> const& dir, QueueTableList_ const* list,
                                    int count);
/// Adds `field` to the entry with the mask of the width its descriptor gives.
void addFieldToEntry(Kiv::Ptr<AsicReadEntry> const& entry, U16 field);
/// The rows of one recipe, keyed 0, 1, ... in table order; each row's entry number is raised by
/// `entryOffset` (modulo 256).
void initializeMap(CounterMap* map, StatMap_ const* record, int entryOffset);
/// One recipe per record. A statistic loaded twice is a fatal assertion.
void initializeStatMap(CounterTypeMap* map, StatMap_ const* list, int count);
/// One per-interface queue recipe per record. A statistic loaded twice is a fatal assertion.
void initializeQueueMap(QueueCounterMap* map, StatMap_ const* list, int count);
/// For each queue of each record's run, its recipes, with entry numbers offset by the queue
/// number. A statistic loaded twice for a queue is a fatal assertion; a queue above 17 raises the
/// range exception.
void initializePerQueueMap(QueueCounterMap* map, QueueStatMap_ const* list, int count);

}  // namespace Orva::Counters
