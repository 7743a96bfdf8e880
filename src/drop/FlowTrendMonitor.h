#pragma once
// The data side of the flow-trend monitor: the host's samples, the keys of watched flows and of
// the shared-memory event table, its 40-byte row, and the configuration and status entities.
// The row layout and the key hash are read by other processes and are fixed byte for byte.
#include <cstddef>

#include "drop/DropConfig.h"
#include "drop/EventTable.h"
#include "drop/ValueForms.h"
#include "platform/kiv/Kiv.h"
#include "platform/kivquarn/KivQuarnMap.h"

namespace Orva::Counters::FlowTrendMonitor {

class Constants : public ConstantsValue<Constants> {
 public:
  /// Where the host mounts the status entity and with it the event table.
  static constexpr char quarnPrefix[] = "hardware/counter/flowTrendMonitor";
};

/// The cumulative counts of a flow entering and leaving the watched stage.
class FlowTrendEntry {
 public:
  KIV_VALUE(FlowTrendEntry, (U64, inCount, 0), (U64, outCount, 0));
};

/// One watched flow on one chip.
class FlowTrendKey {
 public:
  KIV_VALUE(FlowTrendKey, (U32, chipId, 0), (ChipType, chipType, fap),
            (CounterId, counterId, CounterId()));
  /// The one-at-a-time hash of chipId and counterId; the chip type is not hashed.
  U32 hash() const;
};

/// The key of one row of the event table: a flow and one of its window lengths.
class FlowTrendEventKey {
 public:
  KIV_VALUE(FlowTrendEventKey, (U32, chipId, 0), (ChipType, chipType, fap),
            (CounterId, counterId, CounterId()), (U32, interval, 0));
  /// The one-at-a-time hash of chipId, counterId and interval; the chip type is not hashed.
  U32 hash() const;
};

/// One row, 40 bytes: the times of the first and the latest flagged sample of a flow's window
/// since the row was created, their number and the latest z-score.
class FlowTrendEvent {
 public:
  KIV_VALUE(FlowTrendEvent, (FlowTrendEventKey, key, FlowTrendEventKey()),
            (RowField<Kiv::Seconds>, firstOccurrence, 0.0),
            (RowField<Kiv::Seconds>, lastOccurrence, 0.0), (U32, count, 0),
            (RowField<float>, zScore, 0.0f));
  /// "[ chipId:1, diffCounterId:2, interval:300] = ( count:3 first:100.5 last:120 )"
  Kiv::String8 quarnString() const;

 private:
  friend struct FlowTrendLayout;
};

struct FlowTrendLayout {
  static_assert(sizeof(FlowTrendEventKey) == 16);
  static_assert(std::has_unique_object_representations_v<FlowTrendEventKey>);
  static_assert(sizeof(FlowTrendEvent) == 40);
  static_assert(offsetof(FlowTrendEvent, firstOccurrence_) == 16);
  static_assert(offsetof(FlowTrendEvent, lastOccurrence_) == 24);
  static_assert(offsetof(FlowTrendEvent, count_) == 32);
  static_assert(offsetof(FlowTrendEvent, zScore_) == 36);
};

/// The shared flow-trend table, mounted under the type name of this class.
class FlowTrendTable : public KivQuarn::DirectTable<FlowTrendEventKey, FlowTrendEvent> {
 public:
  using DirectTable::DirectTable;
  static constexpr char collectionName[] = "flowTrend";
};

/// The catalogue whose windows and names the monitor uses, and the samples per window.
class Config : public Kiv::Entity {
  KIV_TYPE(Config, Kiv::Entity)

 public:
  explicit Config(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<Config const> {
    KIV_ATTRIBUTE_HOOK(Info);
    KIV_ATTRIBUTE_HOOK(QueueSize);
  };
  KIV_ATTRIBUTE(258, info, Info, Kiv::Ptr<DropCounterConfig const>, nullptr);
  /// Samples per window, and the fill level at which a window is tested.
  static constexpr U32 defaultQueueSize = 101;
  KIV_ATTRIBUTE(259, queueSize, QueueSize, U32, defaultQueueSize);
  /// The limit of the absolute z-score of a sample.
  static constexpr U8 eventThreshold() { return 3; }
  KIV_REPLICATED();
};

/// Clear requests: a change of `clearTime` to a non-zero time empties the event table.
class SharedConfig : public Kiv::Entity {
  KIV_TYPE(SharedConfig, Kiv::Entity)

 public:
  explicit SharedConfig(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<SharedConfig const> {
    KIV_ATTRIBUTE_HOOK(ClearTime);
  };
  KIV_ATTRIBUTE(258, clearTime, ClearTime, Kiv::Seconds, 0.0);
  KIV_REPLICATED();
};

/// Owns the flow-trend table: rows in a local table until the host mounts it (mountIs), then
/// rows in shared memory, which outlive the process. The monitor is the only writer.
class Status : public Kiv::Entity {
  KIV_TYPE(Status, Kiv::Entity)

 public:
  explicit Status(Kiv::Name name);
  struct NotifieeConst : Kiv::Reactor<Status const> {};
  using Iterator = FlowTrendTable::Iterator;

  /// The entity's name, "/" and "flowTrend".
  Kiv::String8 const& flowTrendPath() const { return flowTrend_.fullPath(); }
  Kiv::String8 const& tablePath() const { return flowTrendPath(); }
  void mountIs(KivQuarn::Mount& mount, KivQuarn::MountInfo const& info) {
    flowTrend_.mountIs(mount, info);
  }
  Kiv::Ptr<FlowTrendTable> const& flowTrendControl() const { return flowTrend_.control(); }
  void flowTrendControlIs(Kiv::Ptr<FlowTrendTable> const& table) { flowTrend_.controlIs(table); }

  /// The row of `key`; the default row when there is none or it is damaged (the damage is
  /// reported to the table).
  FlowTrendEvent flowTrend(FlowTrendEventKey const& key) const {
    return flowTrend_.safeLookup(key);
  }
  Iterator flowTrendIter() const { return flowTrend_.begin(); }
  Iterator flowTrendEnd() const { return flowTrend_.end(); }
  U64 flowTrendSize() const { return flowTrend_.size(); }
  /// Writes the row under its key and counts one "flowTrendIs".
  void flowTrendIs(FlowTrendEvent const& row);
  /// The same write, uncounted.
  void newFlowTrend(FlowTrendEvent const& row) { flowTrend_.safeWrite(row); }
  /// Removes a row and returns it; the default row when there was none.
  FlowTrendEvent flowTrendDel(FlowTrendEventKey const& key);
  FlowTrendEvent flowTrendDel(Iterator const& at);
  void flowTrendDelAll();
  /// Publishes an in-place change made through flowTrendControl()->rowForUpdate().
  void flowTrendCommit(FlowTrendEvent const* row);
  /// The table reports each row that a write, removal or commit changed; counts one
  /// "flowTrendNotify".
  void flowTrendNotify(FlowTrendEventKey const& key);
  /// The table reports that it was switched for another; nothing to do.
  void flowTrendNotifyCollection() {}
  Kiv::String8 debugString() const { return eventTableText(flowTrend_); }

 private:
  KivQuarn::KivQuarnMap<FlowTrendTable> flowTrend_;
  EventTableCounters counters_;
};

Kiv::Ptr<Config> configFactory(Kiv::Name name);
Kiv::Ptr<SharedConfig> sharedConfigFactory(Kiv::Name name);
Kiv::Ptr<Status> statusFactory(Kiv::Name name);

}  // namespace Orva::Counters::FlowTrendMonitor
