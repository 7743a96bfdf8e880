#pragma once
// The name of one counter table, (feature, FAP), and the pool agent's directory of the counter
// tables it has mounted.
#include <ostream>

#include "platform/flexcounters/FlexCounters.h"
#include "platform/kiv/Kiv.h"

namespace Orva::FlexCounter {

/// Names the counter table (and the snapshot table beside it) of a feature and a FAP; the
/// all-FAP id names the one table of an aggregated feature. Ordered by featureId as a signed
/// number, then fapId; hashed with the one-at-a-time hash over both words, little-endian.
class CounterTableKey {
 public:
  CounterTableKey() = default;
  CounterTableKey(FlexCounters::FeatureId featureId, FlexCounters::FapId fapId)
      : featureId_(featureId), fapId_(fapId) {}
  /// Reads the text form; raises Kiv::RangeException.
  CounterTableKey(Kiv::String8::IteratorConst& begin, Kiv::String8::IteratorConst const& end);

  FlexCounters::FeatureId featureId() const { return featureId_; }
  FlexCounters::FapId fapId() const { return fapId_; }

  bool operator==(CounterTableKey const&) const = default;
  bool operator<(CounterTableKey const& other) const;
  bool operator<=(CounterTableKey const& other) const { return !(other < *this); }
  bool operator>(CounterTableKey const& other) const { return !(*this <= other); }
  bool operator>=(CounterTableKey const& other) const { return !(*this < other); }

  U32 hash() const;
  /// The hash maps place keys by their top bits, so the 32-bit hash fills both halves.
  U64 kivHash() const { return U64{hash()} << 32 | hash(); }

  static constexpr auto kivFields() {
    return std::make_tuple(
        Kiv::Field<CounterTableKey, FlexCounters::FeatureId>{"featureId",
                                                             &CounterTableKey::featureId_},
        Kiv::Field<CounterTableKey, FlexCounters::FapId>{"fapId", &CounterTableKey::fapId_});
  }

 private:
  FlexCounters::FeatureId featureId_ = 0;
  FlexCounters::FapId fapId_ = 0;
};

Kiv::String8 valueToStrep(CounterTableKey const& key);
std::ostream& operator<<(std::ostream& out, CounterTableKey const& key);
CounterTableKey sequenceToValue(Kiv::TextIter& begin, Kiv::TextIter const& end, CounterTableKey*);

/// The counter tables that the pool agent has mounted, process-local; removing an entry drops
/// the reference, not the shared table.
class CounterTableDir : public Kiv::Entity {
  KIV_TYPE(CounterTableDir, Kiv::Entity)
 public:
  struct NotifieeConst : Kiv::Reactor<CounterTableDir const> {
    KIV_COLLECTION_HOOKS(CounterTable, CounterTableKey);
  };
  using Notifiee = NotifieeConst;

  explicit CounterTableDir(Kiv::Name name) : Entity(std::move(name)) {}

  KIV_REFERENCE_COLLECTION(258, counterTable, CounterTable, CounterTableKey,
                           FlexCounters::CounterTable);
};

Kiv::Ptr<CounterTableDir> counterTableDirFactory(Kiv::Name name);

/// "flexCounter/counterTable/<feature>/<fap>": the pool agent's table, which engines read.
Kiv::String8 counterTablePath(FlexCounters::FeatureId featureId, FlexCounters::FapId fapId);
/// "flexCounter/snapshotCounterTable/<feature>/<fap>": an engine's baselines.
Kiv::String8 snapshotTablePath(FlexCounters::FeatureId featureId, FlexCounters::FapId fapId);
/// The table type name both are mounted with.
inline constexpr char counterTableTypeName[] = "FlexCounters::CounterTable";

}  // namespace Orva::FlexCounter
