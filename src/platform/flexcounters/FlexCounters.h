#pragma once
// The flex counter types of the platform: the rows that a counter engine publishes per counter
// index, and the table that holds them.
#include <cstddef>
#include <type_traits>

#include "platform/kiv/Types.h"
#include "platform/kiv/Value.h"
#include "platform/quarn/QuarnMap.h"

namespace FlexCounters {

using FeatureId = U32;
/// A FAP number. It converts to and from its U32, and compares and prints as that number.
class FapId {
 public:
  using ValueType = U32;
  constexpr FapId(U32 value = 0) : value_(value) {}
  constexpr operator U32() const { return value_; }
  constexpr U32 value() const { return value_; }
  /// Stands for every FAP at once.
  static constexpr FapId allFapsId() { return FapId(0xFFFFFFFF); }

  U64 kivHash() const { return Kiv::hashOf(value_); }
  friend Kiv::String8 valueToStrep(FapId id) { return Kiv::valueToStrep(id.value_); }
  friend FapId sequenceToValue(Kiv::TextIter& begin, Kiv::TextIter const& end, FapId*) {
    return FapId(Kiv::sequenceToValue(begin, end, static_cast<U32*>(nullptr)));
  }

 private:
  U32 value_;
};
static_assert(sizeof(FapId) == 4 && std::is_trivially_copyable_v<FapId>);

/// The key of a counter row: the counter index, then a word that is always 0.
class CounterIndex {
 public:
  KIV_VALUE(CounterIndex, (U32, index, 0), (U32, reserved, 0));
  explicit CounterIndex(U32 index) : index_(index) {}
};
static_assert(sizeof(CounterIndex) == 8 && std::is_trivially_copyable_v<CounterIndex>);
static_assert(std::has_unique_object_representations_v<CounterIndex>);

/// One counter: its key, then two counts. The empty row is all zero.
class QuarnFlexCounter {
 public:
  KIV_VALUE(QuarnFlexCounter, (CounterIndex, key, {}), (U64, packets, 0), (U64, bytes, 0));
};
static_assert(sizeof(QuarnFlexCounter) == 24 && std::is_trivially_copyable_v<QuarnFlexCounter>);
static_assert(std::is_standard_layout_v<QuarnFlexCounter>);

/// The counters of one engine, keyed by counter index; collection "counter".
class CounterTable : public Quarn::QuarnMap<CounterIndex, QuarnFlexCounter> {
 public:
  static constexpr char collectionName[] = "counter";
  using QuarnMap::QuarnMap;

  QUARN_ROWS(counter, CounterIndex, QuarnFlexCounter)
};

}  // namespace FlexCounters
