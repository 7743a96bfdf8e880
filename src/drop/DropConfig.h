#pragma once
// The drop-counter vocabulary and the per-chip catalogue that the drop monitors read: which
// internal drop counters a kind of chip has, their names, kinds and default thresholds, the
// lengths of the sliding windows they are watched over, and a readable name per chip instance.
#include "drop/ValueForms.h"
#include "platform/kiv/Kiv.h"

namespace Orva::Counters {

KIV_ENUM(ChipType, (fap, 1), (fe, 2), (all, 3));
/// The values are the character codes of A, P and C.
KIV_ENUM(DropType, (Adverse, 65), (PacketProcessor, 80), (Congestion, 67));

/// The id of a drop counter within a catalogue. 0 is the null id and also a real one.
class CounterId : public NumberValue<CounterId, U32, 0> {
 public:
  using NumberValue::NumberValue;
  static constexpr U32 null = 0;
};

/// Window lengths in seconds.
class TimeConstants : public ConstantsValue<TimeConstants> {
 public:
  static constexpr U32 oneMinute = 60;
  static constexpr U32 fiveMinutes = 300;
  static constexpr U32 tenMinutes = 600;
  static constexpr U32 oneHour = 3600;
  static constexpr U32 oneDay = 86400;
  static constexpr U32 oneWeek = 604800;
};

/// One counter of a catalogue. `defaultEventThreshold` is the growth over the first window above
/// which the internal-drop monitor raises a threshold event; 0 means none.
class DropCounterInfo {
 public:
  KIV_VALUE(DropCounterInfo, (CounterId, counterId, CounterId()),
            (Kiv::String8, counterName, Kiv::String8()), (DropType, counterType, Adverse),
            (U32, defaultEventThreshold, 0));
};

}  // namespace Orva::Counters

/// A catalogue collection: a framework hash map whose mutators are virtual, so that a chip
/// catalogue may override them. DROP_CATALOGUE_COLLECTION(queueInfo, QueueInfo, U32, U32) gives
/// queueInfo(k) (the default value when absent), queueInfoHas(k), queueInfoSize(),
/// queueInfoIter(), newQueueInfo(k, v) (creates the entry and returns it), queueInfoDelAll(), and
/// the virtual queueInfoDel(k) and queueInfoDel(iterator&) (the removed value, or the default
/// when absent), queueInfoNotify(k) (no effect) and queueInfoIs(k, v) (replace or create).
#define DROP_CATALOGUE_COLLECTION(name, Name, K, V)                                        \
 private:                                                                                  \
  ::Kiv::HashMap<K, V> name##_;                                                            \
                                                                                           \
 public:                                                                                   \
  using Name##Iterator = ::Kiv::HashMap<K, V>::Iterator;                                   \
  V name(K const& key) const {                                                             \
    V const* found = name##_.find(key);                                                    \
    return found ? *found : V{};                                                           \
  }                                                                                        \
  bool name##Has(K const& key) const { return name##_.contains(key); }                     \
  size_t name##Size() const { return name##_.size(); }                                     \
  Name##Iterator name##Iter() const { return name##_.begin(); }                            \
  V& new##Name(K const& key, V const& value) { return *name##_.insert(key, value).first; } \
  void name##DelAll() { name##_.clear(); }                                                 \
  virtual V name##Del(K const& key) { return name##_.erase(key).value_or(V{}); }           \
  virtual V name##Del(Name##Iterator& at) {                                                \
    if (at.atEnd()) return V{};                                                            \
    K const key = at.key();                                                                \
    return name##Del(key);                                                                 \
  }                                                                                        \
  virtual void name##Notify(K const&) {}                                                   \
  virtual void name##Is(K const& key, V const& value) { name##_.insert(key, value); }

namespace Orva::Counters {

/// The catalogue of one kind of chip. The host derives it, fills it in handleInitialized() and
/// sets it as the `info` of the monitors' configurations; the monitors only read it. The four
/// collections are independent: nothing keeps names, ids and infos consistent with each other.
class DropCounterConfig : public Kiv::PtrInterface {
  KIV_TYPE(DropCounterConfig, Kiv::PtrInterface)

 public:
  DropCounterConfig() = default;

  /// The readable name of one chip instance, for the internal-drop syslog message. The base
  /// raises the missing-implementation exception "Info::getChipName()".
  virtual Kiv::String8 getChipName(ChipType chipType, U32 chipId) const;
  /// Fills the catalogue; the owner calls it. The base raises the missing-implementation
  /// exception "Info::handleInitialized()".
  virtual void handleInitialized();

  DROP_CATALOGUE_COLLECTION(counterInfo, CounterInfo, CounterId, DropCounterInfo)
  /// Window index, from 0, to window length in seconds.
  DROP_CATALOGUE_COLLECTION(queueInfo, QueueInfo, U32, U32)
  DROP_CATALOGUE_COLLECTION(counterNameToId, CounterNameToId, Kiv::String8, CounterId)
  DROP_CATALOGUE_COLLECTION(counterIdToName, CounterIdToName, CounterId, Kiv::String8)

  /// Set by the owner; nothing in the library reads it.
  bool initialized() const { return initialized_; }
  virtual void initializedIs(bool initialized) { initialized_ = initialized; }

  /// The number of windows.
  size_t queueInfos() const { return queueInfoSize(); }

 private:
  bool initialized_ = false;
};

Kiv::Ptr<DropCounterConfig> dropCounterConfigFactory();

/// Three counters, "CounterA" to "CounterC" (ids 0 to 2; only CounterC has a default threshold,
/// 100), over the windows of one minute, ten minutes, one hour, one day and one week. Filled on
/// construction; it names no chips.
class InternalDropTestCounterConfig : public DropCounterConfig {
  KIV_TYPE(InternalDropTestCounterConfig, DropCounterConfig)

 public:
  InternalDropTestCounterConfig();
  void handleInitialized() override;
};

Kiv::Ptr<InternalDropTestCounterConfig> internalDropTestCounterConfigFactory();

/// The same three counters over windows of five minutes, ten minutes and one hour.
class FlowTrendTestDropCounterConfig : public DropCounterConfig {
  KIV_TYPE(FlowTrendTestDropCounterConfig, DropCounterConfig)

 public:
  FlowTrendTestDropCounterConfig();
  void handleInitialized() override;
};

Kiv::Ptr<FlowTrendTestDropCounterConfig> flowTrendTestDropCounterConfigFactory();

}  // namespace Orva::Counters
