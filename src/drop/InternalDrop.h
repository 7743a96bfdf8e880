#pragma once
// The data side of the internal-drop monitor: its constants, the key and the row of the
// shared-memory internal-drop table, the configuration it reads and the status entity that
// owns the table. The row layout, the key hash and the key order are read by other processes
// and are fixed byte for byte.
#include <compare>
#include <cstddef>
#include <optional>
#include <tuple>

#include "drop/DropConfig.h"
#include "drop/EventTable.h"
#include "drop/RateQueue.h"
#include "drop/ValueForms.h"
#include "platform/kiv/Kiv.h"
#include "platform/kivquarn/KivQuarnMap.h"

namespace Orva::Counters::InternalDrop {

class Constants : public ConstantsValue<Constants> {
 public:
  /// Where the host mounts the internal-drop table.
  static constexpr char internalDropPrefix[] = "hardware/counter/internalDrop/";
  /// The most windows a catalogue may have, and the number of growths a row holds.
  static constexpr U32 supportedRateQueueCount() { return 5; }
};

/// The lane of a counter instance; `null` when the counter has no lanes.
class Offset : public NumberValue<Offset, U16, 0xFFFF> {
 public:
  using NumberValue::NumberValue;
  static constexpr U16 null = 0xFFFF;
  static constexpr U16 min = 0;
  static constexpr U16 max = 0xFFFE;
};

/// One counter instance: 16 bytes, of which the last two are padding that is kept zero and is
/// no part of the key's equality, order or hash.
class InternalDropKey {
 public:
  InternalDropKey() = default;
  InternalDropKey(U32 chipId, ChipType chipType, CounterId counterId, Offset offset = Offset())
      : chipId_(chipId), chipType_(chipType), counterId_(counterId), offset_(offset) {}

  U32 chipId() const { return chipId_; }
  void chipIdIs(U32 v) { chipId_ = v; }
  ChipType chipType() const { return chipType_; }
  void chipTypeIs(ChipType v) { chipType_ = v; }
  CounterId counterId() const { return counterId_; }
  void counterIdIs(CounterId v) { counterId_ = v; }
  Offset offset() const { return offset_; }
  void offsetIs(Offset v) { offset_ = v; }

  /// The same key with its padding zeroed, as the shared table keeps it.
  InternalDropKey withoutPadding() const {
    InternalDropKey key = *this;
    key.padding_ = 0;
    return key;
  }

  /// The one-at-a-time hash of chipId, chipType, counterId and offset, little-endian.
  U32 hash() const;
  U64 kivHash() const { return hash(); }
  bool operator==(InternalDropKey const& other) const { return fields() == other.fields(); }
  std::strong_ordering operator<=>(InternalDropKey const& other) const {
    return fields() <=> other.fields();
  }

  static constexpr auto kivFields() {
    return std::make_tuple(
        Kiv::Field<InternalDropKey, U32>{"chipId", &InternalDropKey::chipId_},
        Kiv::Field<InternalDropKey, ChipType>{"chipType", &InternalDropKey::chipType_},
        Kiv::Field<InternalDropKey, CounterId>{"counterId", &InternalDropKey::counterId_},
        Kiv::Field<InternalDropKey, Offset>{"offset", &InternalDropKey::offset_});
  }
  friend Kiv::String8 valueToStrep(InternalDropKey const& key) { return Kiv::valueText(key); }
  friend std::ostream& operator<<(std::ostream& out, InternalDropKey const& key) {
    return out << Kiv::valueText(key);
  }
  friend InternalDropKey sequenceToValue(Kiv::TextIter& begin, Kiv::TextIter const& end,
                                         InternalDropKey*) {
    return Kiv::valueParse<InternalDropKey>(begin, end);
  }

 private:
  friend struct InternalDropLayout;
  std::tuple<U32, U32, U32, U16> fields() const {
    return {chipId_, chipType_, counterId_.value(), offset_.value()};
  }

  U32 chipId_ = 0;
  ChipType chipType_ = fap;
  CounterId counterId_;
  Offset offset_;
  U16 padding_ = 0;
};

/// The row of one counter instance, 92 bytes: its latest count, its growth over each window
/// (`null` while a window is not full), and the times and counts of its drop events, threshold
/// events and syslog messages. A time of 0.0 means never.
class InternalDropEvent {
 public:
  KIV_VALUE(InternalDropEvent, (InternalDropKey, key, InternalDropKey()),
            (RowField<U64>, dropCount, 0), (Delta, delta1, Delta()), (Delta, delta2, Delta()),
            (Delta, delta3, Delta()), (Delta, delta4, Delta()), (Delta, delta5, Delta()),
            (RowField<Kiv::Seconds>, initialEventTime, 0.0),
            (RowField<Kiv::Seconds>, lastEventTime, 0.0), (U32, eventCount, 0),
            (RowField<Kiv::Seconds>, initialThresholdEventTime, 0.0),
            (RowField<Kiv::Seconds>, lastThresholdEventTime, 0.0), (U32, thresholdEventCount, 0),
            (RowField<Kiv::Seconds>, lastSyslogTime, 0.0));

  /// The least spacing of two syslog messages of one counter instance.
  static constexpr Kiv::Seconds syslogRateInterval = 86400.0;

  /// The growth over window `index`, 0 to 4: delta1 to delta5. A larger index is a fatal
  /// assertion.
  Delta delta(U32 index) const;
  void deltaIs(U32 index, Delta const& delta);
  /// "[ chipId:0, counterId:2] = value:150 ( 1:40 2:4294967295 ... 5:4294967295 )"
  Kiv::String8 quarnString() const;

 private:
  friend struct InternalDropLayout;
};

struct InternalDropLayout {
  static_assert(sizeof(InternalDropKey) == 16 && alignof(InternalDropKey) == 4);
  static_assert(offsetof(InternalDropKey, chipType_) == 4);
  static_assert(offsetof(InternalDropKey, counterId_) == 8);
  static_assert(offsetof(InternalDropKey, offset_) == 12);
  static_assert(std::has_unique_object_representations_v<InternalDropKey>);
  static_assert(sizeof(InternalDropEvent) == 92 && alignof(InternalDropEvent) == 4);
  static_assert(offsetof(InternalDropEvent, dropCount_) == 16);
  static_assert(offsetof(InternalDropEvent, delta1_) == 24);
  static_assert(offsetof(InternalDropEvent, delta5_) == 40);
  static_assert(offsetof(InternalDropEvent, initialEventTime_) == 44);
  static_assert(offsetof(InternalDropEvent, lastEventTime_) == 52);
  static_assert(offsetof(InternalDropEvent, eventCount_) == 60);
  static_assert(offsetof(InternalDropEvent, initialThresholdEventTime_) == 64);
  static_assert(offsetof(InternalDropEvent, lastThresholdEventTime_) == 72);
  static_assert(offsetof(InternalDropEvent, thresholdEventCount_) == 80);
  static_assert(offsetof(InternalDropEvent, lastSyslogTime_) == 84);
};

/// The shared internal-drop table, mounted under the type name of this class.
///
/// The table finds a row by its key's bytes, and a key that came from another process or through
/// its bytes may carry non-zero padding: every key that enters the table, on its own or in a row,
/// has its padding zeroed first, so that keys equal by == find, replace and remove the same row.
class InternalDropTable : public KivQuarn::DirectTable<InternalDropKey, InternalDropEvent> {
  using Base = KivQuarn::DirectTable<InternalDropKey, InternalDropEvent>;

 public:
  using DirectTable::DirectTable;
  static constexpr char collectionName[] = "internalDrop";

  std::optional<InternalDropEvent> find(InternalDropKey const& key) const {
    return Base::find(key.withoutPadding());
  }
  InternalDropEvent rowRaw(InternalDropKey const& key) const {
    return Base::rowRaw(key.withoutPadding());
  }
  InternalDropEvent row(InternalDropKey const& key) const {
    return Base::row(key.withoutPadding());
  }
  bool contains(InternalDropKey const& key) const { return Base::contains(key.withoutPadding()); }
  void rowIs(InternalDropKey const& key, InternalDropEvent const& row) {
    Base::rowIs(key.withoutPadding(), withoutPadding(row));
  }
  void rowIs(InternalDropEvent const& row) {
    InternalDropEvent const clean = withoutPadding(row);
    Base::rowIs(clean.key(), clean);
  }
  bool rowDel(InternalDropKey const& key) { return Base::rowDel(key.withoutPadding()); }
  InternalDropEvent& rowForUpdate(InternalDropKey const& key) {
    return Base::rowForUpdate(key.withoutPadding());
  }

 private:
  static InternalDropEvent withoutPadding(InternalDropEvent row) {
    row.keyIs(row.key().withoutPadding());
    return row;
  }
};

/// The monitor's configuration: the chip type of the instances it keys, the catalogue, and the
/// samples per window (the monitor ticks this many times per first-window length).
class Config : public Kiv::Entity {
  KIV_TYPE(Config, Kiv::Entity)

 public:
  explicit Config(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<Config const> {
    KIV_ATTRIBUTE_HOOK(ChipType);
    KIV_ATTRIBUTE_HOOK(Info);
    KIV_ATTRIBUTE_HOOK(QueueInternalSampleCount);
  };
  KIV_ATTRIBUTE(258, chipType, ChipType, Orva::Counters::ChipType, fap);
  /// Local to the process that holds the entity; not replicated.
  KIV_ATTRIBUTE(259, info, Info, Kiv::Ptr<DropCounterConfig const>, nullptr);
  static constexpr U32 defaultQueueInternalSampleCount = 10;
  KIV_ATTRIBUTE(260, queueInternalSampleCount, QueueInternalSampleCount, U32,
                defaultQueueInternalSampleCount);
  KIV_REPLICATED();
};

/// Thresholds set on the command line, by counter name.
class CliConfig : public Kiv::Entity {
  KIV_TYPE(CliConfig, Kiv::Entity)

 public:
  explicit CliConfig(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<CliConfig const> {
    KIV_COLLECTION_HOOKS(SyslogEventThreshold, Kiv::String8);
  };
  KIV_VALUE_COLLECTION(258, syslogEventThreshold, SyslogEventThreshold, Kiv::String8, U32);
  KIV_REPLICATED();
};

/// Clear requests: a change of `clearTime` to a non-zero time clears the table.
class SharedConfig : public Kiv::Entity {
  KIV_TYPE(SharedConfig, Kiv::Entity)

 public:
  explicit SharedConfig(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<SharedConfig const> {
    KIV_ATTRIBUTE_HOOK(ClearTime);
    KIV_COLLECTION_HOOKS(ChipIdToName, U32);
  };
  KIV_ATTRIBUTE(258, clearTime, ClearTime, Kiv::Seconds, 0.0);
  KIV_VALUE_COLLECTION(259, chipIdToName, ChipIdToName, U32, Kiv::String8);
  KIV_REPLICATED();
};

/// Owns the internal-drop table: rows in a local table until the host mounts it (mountIs), then
/// rows in shared memory, which outlive the process. The monitor is the only writer.
class Status : public Kiv::Entity {
  KIV_TYPE(Status, Kiv::Entity)

 public:
  explicit Status(Kiv::Name name);
  struct NotifieeConst : Kiv::Reactor<Status const> {};
  using Iterator = InternalDropTable::Iterator;

  /// The entity's name, "/" and "internalDrop".
  Kiv::String8 const& internalDropPath() const { return internalDrop_.fullPath(); }
  Kiv::String8 const& tablePath() const { return internalDropPath(); }
  void mountIs(KivQuarn::Mount& mount, KivQuarn::MountInfo const& info) {
    internalDrop_.mountIs(mount, info);
  }
  Kiv::Ptr<InternalDropTable> const& internalDropControl() const { return internalDrop_.control(); }
  void internalDropControlIs(Kiv::Ptr<InternalDropTable> const& table) {
    internalDrop_.controlIs(table);
  }

  /// The row of `key`; the default row when there is none or it is damaged (the damage is
  /// reported to the table).
  InternalDropEvent internalDrop(InternalDropKey const& key) const {
    return internalDrop_.safeLookup(key);
  }
  Iterator internalDropIter() const { return internalDrop_.begin(); }
  Iterator internalDropEnd() const { return internalDrop_.end(); }
  U64 internalDropSize() const { return internalDrop_.size(); }
  /// Writes the row whole under its key and counts one "internalDropIs".
  InternalDropEvent internalDropIs(InternalDropEvent const& row);
  /// The same write, uncounted.
  InternalDropEvent newInternalDrop(InternalDropEvent const& row);
  /// Removes a row and returns it; the default row when there was none.
  InternalDropEvent internalDropDel(InternalDropKey const& key);
  InternalDropEvent internalDropDel(Iterator const& at);
  void internalDropDelAll();
  /// Publishes an in-place change made through internalDropControl()->rowForUpdate().
  void internalDropCommit(InternalDropEvent const* row);
  /// The table reports each row that a write, removal or commit changed; counts one
  /// "internalDropNotify".
  void internalDropNotify(InternalDropKey const& key);
  /// The table reports that it was switched for another; nothing to do.
  void internalDropNotifyCollection() {}
  /// Every row's quarnString(), one per line.
  Kiv::String8 debugString() const { return eventTableText(internalDrop_); }
  KIV_COMPUTED(260, debugString);

 private:
  KivQuarn::KivQuarnMap<InternalDropTable> internalDrop_;
  EventTableCounters counters_;
};

Kiv::Ptr<Config> configFactory(Kiv::Name name);
Kiv::Ptr<CliConfig> cliConfigFactory(Kiv::Name name);
Kiv::Ptr<SharedConfig> sharedConfigFactory(Kiv::Name name);
Kiv::Ptr<Status> statusFactory(Kiv::Name name);

}  // namespace Orva::Counters::InternalDrop
