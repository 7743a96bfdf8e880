#pragma once
// The shared-memory table of per-interface queue counters: one row per interface, written by the
// agent that counts the queues and read by any other process.
//
// Row layout, 708 bytes, little-endian, 64-bit words on 4-byte boundaries:
//   0   key: the interface (Lanx::IntfId, one 64-bit word)
//   8   inDroppedPkts          16  inDroppedBytes
//   24  U32 count of the queue entries in use (at most 17)
//   28  17 queue entries of 40 bytes, entry q for queue q:
//       0 reserved (written as zero, kept as stored)  8 bytes  16 pkts  24 bytesDropped
//       32 pktsDropped
// Every total is cumulative and wraps modulo 2^64. Entries from the count upwards are not part
// of the row and read as zero.
#include <cstddef>
#include <cstring>

#include "platform/kiv/Kiv.h"
#include "platform/kivo/PodArray.h"
#include "platform/lanx/IntfId.h"
#include "platform/quarn/QuarnMap.h"

namespace Interface::QueueCounter {

/// The index of a queue entry in a row.
using QueueIndex = Kiv::Bounded<"QueueIndex", U8, 0, 16>;

#pragma pack(push, 4)

/// One queue's totals inside a row.
struct IntfQueueStat {
  U64 reserved;
  U64 bytes;
  U64 pkts;
  U64 bytesDropped;
  U64 pktsDropped;

  bool operator==(IntfQueueStat const& other) const {
    return std::memcmp(this, &other, sizeof *this) == 0;
  }
};

/// An interface's row. The empty row (all zero) is what a lookup gives for an interface without
/// one. The key is kept as its 64-bit word: a Lanx::IntfId member would sit misaligned.
struct IntfQueueCounter {
  static constexpr size_t maxQueues = 17;

  U64 keyWord;
  U64 inDroppedPkts;
  U64 inDroppedBytes;
  Kivo::PodArray<IntfQueueStat, maxQueues> queueStat;

  Lanx::IntfId intfId() const { return Lanx::IntfId::fromValue(keyWord); }
  void intfIdIs(Lanx::IntfId intfId) { keyWord = intfId.value(); }

  bool operator==(IntfQueueCounter const& other) const {
    return keyWord == other.keyWord && inDroppedPkts == other.inDroppedPkts &&
           inDroppedBytes == other.inDroppedBytes && queueStat == other.queueStat;
  }
};

#pragma pack(pop)

static_assert(sizeof(IntfQueueStat) == 40 && alignof(IntfQueueStat) == 4);
static_assert(offsetof(IntfQueueStat, reserved) == 0 && offsetof(IntfQueueStat, bytes) == 8);
static_assert(offsetof(IntfQueueStat, pkts) == 16 && offsetof(IntfQueueStat, bytesDropped) == 24);
static_assert(offsetof(IntfQueueStat, pktsDropped) == 32);
static_assert(sizeof(Lanx::IntfId) == 8);
static_assert(sizeof(IntfQueueCounter) == 708 && alignof(IntfQueueCounter) == 4);
static_assert(offsetof(IntfQueueCounter, keyWord) == 0);
static_assert(offsetof(IntfQueueCounter, inDroppedPkts) == 8);
static_assert(offsetof(IntfQueueCounter, inDroppedBytes) == 16);
static_assert(offsetof(IntfQueueCounter, queueStat) == 24);
static_assert(sizeof(Kivo::PodArray<IntfQueueStat, 17>) == 4 + 17 * 40,
              "the entry count is the array's first word, the entries follow at offset 28");

/// The table, keyed by interface. One process writes it; readers mount it read-only at the same
/// path.
class AllIntfQueueCounters : public Quarn::QuarnMap<Lanx::IntfId, IntfQueueCounter> {
 public:
  /// Where agents mount the table, under the shared-memory root.
  static constexpr char const* defaultPath = "interface/counter/queue/current";

  using QuarnMap::QuarnMap;

  /// intfQueueCounter(intfId) is the guarded lookup: the empty row for an interface without one,
  /// and for a damaged row, which goes to corruptionDetected(). intfQueueCounterRaw(intfId)
  /// raises Pelto::CorruptionDetectedException instead. intfQueueCounterIs(row) inserts or
  /// replaces the row of its interface, published to readers at once.
  QUARN_ROWS(intfQueueCounter, Lanx::IntfId, IntfQueueCounter)
  void intfQueueCounterIs(IntfQueueCounter const& row) { rowIs(row.intfId(), row); }
};

}  // namespace Interface::QueueCounter
