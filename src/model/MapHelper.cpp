/*
 * Turns the host's static tables into register entries and statistic recipes. The register loaders
 * check the whole list first, then make each entry, put it in the directory, give it its
 * descriptor and add its fields, whose masks come from that descriptor. The statistic loaders
 * share initializeMap, which copies one record's rows into one CounterMap; they differ in the map
 * that receives the recipe and in the entry offset, which is the queue number for per-queue
 * recipes and 0 otherwise.
 */
#include "model/MapHelper.h"

#include <string>

KIV_TRACE_FACILITY("CounterInterfaceSm");

namespace Orva::Counters {

namespace {

/// The fields of a record up to its terminator, or all of its slots.
template <class F>
void forEachField(S32 const (&fields)[maxEntryFields], F&& f) {
  for (int i = 0; i < maxEntryFields && fields[i] != -1; ++i) f(fields[i]);
}

// A first slot of −1 ends the list at once, so it alone decides whether there are fields.
bool listsFields(S32 const (&fields)[maxEntryFields]) { return fields[0] != -1; }

// Runs over the whole list before the caller makes its first entry, so a refused list leaves the
// directory as it was. A record without fields may have a null descriptor, since no width is then
// read from it.
template <class Record>
void requireDescriptors(Record const* list, int count, char const* kind) {
  for (int i = 0; i < count; ++i) {
    if (listsFields(list[i].fields) && !list[i].descriptor)
      Kiv::throwRangeException(std::string(kind) + " record " + std::to_string(i) +
                               " lists counter fields but has no descriptor");
  }
}

// A shift by 64 would be undefined, hence the separate case. Width 10 gives 0x3FF; width 0, for a
// field the descriptor lacks, gives 0.
U64 maskOfWidth(U32 width) { return width >= 64 ? ~U64{0} : (U64{1} << width) - 1; }

// Both numbers keep only their low 8 bits, so the sum of a base and an offset wraps here.
AsicReadEntryId entryId(S32 regId, S32 entry) {
  return AsicReadEntryId(static_cast<U8>(regId), static_cast<U8>(entry));
}

// The descriptor must be set before addFieldToEntry reads it; the entry joins the directory before
// it has descriptor or fields.
Kiv::Ptr<AsicReadEntry> newEntry(Kiv::Ptr<AsicEntryDir> const& dir, AsicReadEntryId id,
                                 U16 interval, AsicUtils::AsicBase* descriptor) {
  Kiv::Ptr<AsicReadEntry> entry = asicReadEntryFactory(id, interval);
  dir->entryIs(entry);
  entry->descriptorIs(descriptor);
  return entry;
}

}  // namespace

void addFieldToEntry(Kiv::Ptr<AsicReadEntry> const& entry, U16 field) {
  U32 const width = entry->descriptor()->fieldWidth(field) & 0xFF;
  entry->counterFieldIs(AsicFieldInfo(static_cast<U8>(field), maskOfWidth(width)));
}

void initializeAsicEntryDir(Kiv::Ptr<AsicEntryDir> const& dir, RegList_ const* list, int count) {
  requireDescriptors(list, count, "RegList_");
  for (int i = 0; i < count; ++i) {
    RegList_ const& record = list[i];
    TRACE(0, "Initialize " << i << " regId " << static_cast<U32>(record.regId) << " "
                           << static_cast<U32>(record.entryId) << " ");
    auto const entry =
        newEntry(dir, entryId(record.regId, record.entryId), record.interval, record.descriptor);
    TRACE(0, "Entry " << static_cast<void const*>(entry.ptr()));
    forEachField(record.fields, [&](S32 field) {
      TRACE(0, "Field " << field);
      addFieldToEntry(entry, static_cast<U16>(field));
    });
  }
}

void initializePerQueueAsicEntryDir(Kiv::Ptr<AsicEntryDir> const& dir, QueueTableList_ const* list,
                                    int count) {
  requireDescriptors(list, count, "QueueTableList_");
  for (int i = 0; i < count; ++i) {
    QueueTableList_ const& record = list[i];
    // An int, so that a run past 255 does not wrap. With firstQueue 8, numQueues 4 and entryIdBase
    // 16 the entries are 24 to 27; numQueues 0 makes none.
    int const end = int{record.firstQueue} + record.numQueues;
    for (int q = record.firstQueue; q < end; ++q) {
      TRACE(0, "Queue " << q);
      TRACE(0,
            "Id " << static_cast<U32>(record.regId) << " " << static_cast<U32>(record.entryIdBase));
      auto const entry = newEntry(dir, entryId(record.regId, record.entryIdBase + q),
                                  record.interval, record.descriptor);
      forEachField(record.fields, [&](S32 field) {
        TRACE(0, "Inserting field " << field);
        addFieldToEntry(entry, static_cast<U16>(field));
      });
    }
  }
}

// A row for entry 250 with offset 10 gives 260, which entryId cuts to entry 4.
void initializeMap(CounterMap* map, StatMap_ const* record, int entryOffset) {
  for (int r = 0; r < maxStatRows && record->rows[r].regId >= 0; ++r) {
    StatRow_ const& row = record->rows[r];
    // The operation is taken over as it is: the sums subtract for any non-zero value.
    map->counterRegIs(
        static_cast<U32>(r),
        AsicReadEntryFieldId(entryId(row.regId, row.entryId + (entryOffset & 0xFF)),
                             static_cast<U8>(row.field), static_cast<StatOperation>(row.oper)));
  }
}

void initializeStatMap(CounterTypeMap* map, StatMap_ const* list, int count) {
  for (int i = 0; i < count; ++i) {
    StatMap_ const* stat = &list[i];
    // Checked before mapIs adds the recipe, so that rows of a repeated statistic cannot mix with
    // those already loaded.
    KIV_ASSERT_TEXT(!map->mapHas(static_cast<U32>(stat->statId)),
                    "!map->mapIteratorConst().isMemberOf( stat->statId )");
    initializeMap(map->mapIs(static_cast<U32>(stat->statId)).ptr(), stat, 0);
  }
}

void initializeQueueMap(QueueCounterMap* map, StatMap_ const* list, int count) {
  for (int i = 0; i < count; ++i) {
    auto const statId = static_cast<IntfQueueCounter>(list[i].statId);
    KIV_ASSERT_TEXT(!map->intfQueueCounterMapHas(statId),
                    "!map->intfQueueCounterMapIteratorConst().isMemberOf( statId )");
    initializeMap(map->intfQueueCounterMapIs(statId).ptr(), &list[i], 0);
  }
}

void initializePerQueueMap(QueueCounterMap* map, QueueStatMap_ const* list, int count) {
  for (int i = 0; i < count; ++i) {
    QueueStatMap_ const& record = list[i];
    int const end = int{record.firstQueue} + record.numQueues;
    // A run of 3 queues from 16 fills queues 16 and 17 before 18 raises the exception, and those
    // two stay loaded.
    for (int q = record.firstQueue; q < end; ++q) {
      // A queue number that does not fit the map is refused before it could wrap to a valid one.
      PerQueueCounterMap::requireQueueId(q);
      auto const queueCounterMap = map->queuesIs(static_cast<U8>(q));
      for (int s = 0; s < maxQueueStatMaps && record.statMaps[s].statId >= 0; ++s) {
        StatMap_ const* stat = &record.statMaps[s];
        KIV_ASSERT_TEXT(!queueCounterMap->queueStatMapHas(static_cast<U32>(stat->statId)),
                        "!queueCounterMap->queueStatMapIteratorConst().isMemberOf( stat->statId )");
        // With the queue number as offset one record serves the whole run: a row for entry 32
        // becomes entry 37 for queue 5.
        initializeMap(queueCounterMap->queueStatMapIs(static_cast<U32>(stat->statId)).ptr(), stat,
                      q);
      }
    }
  }
}

}  // namespace Orva::Counters
