#pragma once
// The shared-memory interface counter tables of L3 interfaces (sub-interfaces, SVIs, routed
// ports): a "current" table with the latest counts of each interface and a "snapshot" table with
// the row as it stood at the last clear. A reader's counts since the clear are current minus
// snapshot. One process writes each table; any number of processes read it.
#include <cstddef>

#include "platform/lanx/IntfId.h"
#include "platform/orvatypes/IntfCounters.h"
#include "platform/quarn/QuarnMap.h"

namespace Quarn::Interface {

/// One interface's row, 152 bytes. The empty row (key 0, all counts 0) stands for no row.
struct IntfCounter {
  Lanx::IntfId intfId;
  OrvaTypes::IntfCountersBase::Payload counters;
  /// Rates derived by readers; the flex-counter writers leave them 0.
  double inBitsRate = 0.0;
  double inPktsRate = 0.0;
  double outBitsRate = 0.0;
  double outPktsRate = 0.0;
  /// When the row was last written, in seconds of the writer's timer wheel.
  double updateTime = 0.0;

  Lanx::IntfId const& key() const { return intfId; }
  bool operator==(IntfCounter const& other) const;
  /// True for the empty row.
  bool operator!() const { return *this == IntfCounter{}; }
};

static_assert(sizeof(IntfCounter) == 152);
static_assert(offsetof(IntfCounter, counters) == 8);
static_assert(offsetof(IntfCounter, counters) +
                  offsetof(OrvaTypes::IntfCountersBase::Payload, lastRefreshTime) ==
              104);
static_assert(offsetof(IntfCounter, inBitsRate) == 112);
static_assert(offsetof(IntfCounter, updateTime) == 144);

/// The current rows, collection "counter". Rows change in place through counterForUpdate() and
/// reach readers at counterCommit().
class AllIntfCounterDir : public QuarnMap<Lanx::IntfId, IntfCounter> {
 public:
  static constexpr char const* collectionName = "counter";
  using QuarnMap::QuarnMap;
  QUARN_ROWS(counter, Lanx::IntfId, IntfCounter)
  /// The row of `intfId` to change in place; raises Kiv::RangeException when it has none.
  IntfCounter& counterForUpdate(Lanx::IntfId intfId) { return rowForUpdate(intfId); }
  /// Publishes `row`, changed in place, and every other row changed since the last commit.
  void counterCommit(IntfCounter const&) { commit(); }
};

/// The rows as they stood at the last clear, collection "counterSnapshot".
class AllIntfCounterSnapshotDir : public QuarnMap<Lanx::IntfId, IntfCounter> {
 public:
  static constexpr char const* collectionName = "counterSnapshot";
  using QuarnMap::QuarnMap;
  QUARN_ROWS(counterSnapshot, Lanx::IntfId, IntfCounter)
};

}  // namespace Quarn::Interface
