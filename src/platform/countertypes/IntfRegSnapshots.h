#pragma once
// The register-snapshot table: per interface, up to 203 64-bit running register counts (kind 0)
// and the baseline saved at the last clear (kind 1), in a shared-memory table that outlives the
// agent. One process writes it; others may read it.
//
//   Orva::Counters::IntfRegSnapshots table(Quarn::FileSpec{
//       "counters/intfRegSnapshots", Quarn::Access::write, IntfRegSnapshots::rowsFor(ports)});
//   table.intfSnapshotIs(row);              // under the row's own key
//   IntfSnapshot row = table.intfSnapshot(key);   // empty when absent or damaged
#include <algorithm>
#include <compare>
#include <cstddef>
#include <ostream>

#include "platform/countertypes/Indexes.h"
#include "platform/kiv/Exception.h"
#include "platform/kivo/PodArray.h"
#include "platform/quarn/QuarnMap.h"

namespace Orva::Counters {

/// The key of a snapshot row. The spare bytes are always 0, so that the key has no padding.
class IntfKey {
 public:
  static constexpr U32 runningKind = 0;
  static constexpr U32 baselineKind = 1;

  constexpr IntfKey() = default;
  constexpr IntfKey(CopIndex copIndex, IntfIndex intfIndex, U32 snapshotKind)
      : copIndex_(copIndex), intfIndex_(intfIndex), snapshotKind_(snapshotKind) {}

  constexpr CopIndex copIndex() const { return copIndex_; }
  constexpr IntfIndex intfIndex() const { return intfIndex_; }
  constexpr U32 snapshotKind() const { return snapshotKind_; }
  /// The same interface's key of another kind.
  constexpr IntfKey withKind(U32 kind) const { return IntfKey(copIndex_, intfIndex_, kind); }

  constexpr bool operator==(IntfKey const&) const = default;
  constexpr auto operator<=>(IntfKey const&) const = default;
  U64 kivHash() const {
    return Kiv::hashCombine(Kiv::hashOf(U32{copIndex_} << 8 | intfIndex_), snapshotKind_);
  }
  friend std::ostream& operator<<(std::ostream& out, IntfKey const& k) {
    return out << "cop " << k.copIndex_ << " intf " << k.intfIndex_ << " kind " << k.snapshotKind_;
  }

 private:
  CopIndex copIndex_;
  IntfIndex intfIndex_;
  U16 spare_ = 0;
  U32 snapshotKind_ = 0;
};

static_assert(sizeof(IntfKey) == 8);
static_assert(std::has_unique_object_representations_v<IntfKey>);

/// One snapshot row: its key and the values in use, indexed by CounterIndex.
class IntfSnapshot {
 public:
  using Values = Kivo::PodArray<U64, snapshotCapacity>;

  IntfSnapshot() = default;
  explicit IntfSnapshot(IntfKey key) : key_(key) {}
  /// A row of `count` zero values.
  IntfSnapshot(IntfKey key, size_t count) : key_(key) { value_.resize(count); }

  IntfKey const& key() const { return key_; }
  void keyIs(IntfKey key) { key_ = key; }
  Values const& value() const { return value_; }
  Values& value() { return value_; }
  size_t size() const { return value_.size(); }
  /// The value of `index`; 0 beyond the values in use.
  U64 operator[](CounterIndex index) const {
    return index.value() < value_.size() ? value_[index.value()] : 0;
  }

  bool operator==(IntfSnapshot const& other) const {
    return key_ == other.key_ && value_ == other.value_;
  }
  /// Value by value modulo 2^64, over the values either row uses; both rows must belong to the
  /// same interface. The result keeps this row's key.
  IntfSnapshot operator-(IntfSnapshot const& other) const {
    KIV_ASSERT(key_.copIndex() == other.key_.copIndex() &&
               key_.intfIndex() == other.key_.intfIndex());
    IntfSnapshot result(key_, std::max(size(), other.size()));
    for (size_t i = 0; i < result.size(); ++i)
      result.value_[i] = (i < size() ? value_[i] : 0) - (i < other.size() ? other.value_[i] : 0);
    return result;
  }

 private:
  IntfKey key_;
  Values value_;
};

static_assert(sizeof(IntfSnapshot) == 8 + 8 + 8 * snapshotCapacity);

class IntfRegSnapshots : public Quarn::QuarnMap<IntfKey, IntfSnapshot> {
 public:
  /// A table in local memory.
  IntfRegSnapshots() = default;
  /// The table in a shared file; raises Quarn::MountRefusedException.
  explicit IntfRegSnapshots(Quarn::FileSpec const& file) : QuarnMap(file) {}

  /// The rows of `interfaces` interfaces, a running row and a baseline each: the size to create
  /// the file with, so that it is made once at the size it needs instead of grown to it.
  static constexpr U64 rowsFor(U64 interfaces) { return 2 * interfaces; }

  /// intfSnapshot(key) is the guarded lookup: a damaged row goes to the corruption hook and
  /// yields the empty row. intfSnapshotRaw(key) raises Pelto::CorruptionDetectedException.
  QUARN_ROWS(intfSnapshot, IntfKey, IntfSnapshot)
  /// Drops every row.
  void intfSnapshotDelAll() { rowDelAll(); }
};

}  // namespace Orva::Counters
