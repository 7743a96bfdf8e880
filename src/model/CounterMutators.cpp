/*
 * Writes single statistics into records and adds whole records together. For interface and
 * Ethernet records, a table of member pointers turns the enumerator into a field, and storing and
 * adding share that table. Queue statistics are chosen by switches instead: the Inc functions for
 * entities go through the entity's own methods, while the Quarn ones add to a plain record and
 * report whether it changed. No state is kept between calls.
 */
#include "model/CounterMutators.h"

#include <array>
#include <variant>

namespace Orva::Counters {

namespace {

using Interface::EthStatistics;
using Interface::IntfStatistics;

// Every statistic field of a record, in the order of its enumeration.
template <class Record>
using FieldOf = std::variant<U64 Record::*, Kerbo::MaybeU63 Record::*>;

// The position is the IntfCounter value, so outOctets (6) has to be the seventh entry; two swapped
// entries would still compile and write each other's field. An entry too many does not compile,
// but one too few does, and leaves a null member pointer at the end.
constexpr std::array<FieldOf<IntfStatistics>, intfCounterCount> intfFields{
    &IntfStatistics::outUcastPkts,     &IntfStatistics::outMulticastPkts,
    &IntfStatistics::outBroadcastPkts, &IntfStatistics::inUcastPkts,
    &IntfStatistics::inMulticastPkts,  &IntfStatistics::inBroadcastPkts,
    &IntfStatistics::outOctets,        &IntfStatistics::inOctets,
    &IntfStatistics::inDiscards,       &IntfStatistics::inErrors,
    &IntfStatistics::outDiscards,      &IntfStatistics::outErrors};

// Indexed by EthCounter under the same rule: out64OctetFrames has the value 26 and is the 27th
// entry. The per-priority arrays cannot stand here, because an entry points to a single counter;
// addEthStatistics handles them itself.
constexpr std::array<FieldOf<EthStatistics>, ethCounterCount> ethFields{
    &EthStatistics::singleCollisionFrames,
    &EthStatistics::multipleCollisionFrames,
    &EthStatistics::fcsErrors,
    &EthStatistics::alignmentErrors,
    &EthStatistics::deferredTransmissions,
    &EthStatistics::lateCollisions,
    &EthStatistics::excessiveCollisions,
    &EthStatistics::internalMacTransmitErrors,
    &EthStatistics::carrierSenseErrors,
    &EthStatistics::internalMacReceiveErrors,
    &EthStatistics::frameTooShorts,
    &EthStatistics::frameTooLongs,
    &EthStatistics::sqeTestErrors,
    &EthStatistics::symbolErrors,
    &EthStatistics::inUnknownOpcodes,
    &EthStatistics::outPauseFrames,
    &EthStatistics::inPauseFrames,
    &EthStatistics::fragments,
    &EthStatistics::jabbers,
    &EthStatistics::in64OctetFrames,
    &EthStatistics::in65To127OctetFrames,
    &EthStatistics::in128To255OctetFrames,
    &EthStatistics::in256To511OctetFrames,
    &EthStatistics::in512To1023OctetFrames,
    &EthStatistics::in1024To1522OctetFrames,
    &EthStatistics::in1523ToMaxOctetFrames,
    &EthStatistics::out64OctetFrames,
    &EthStatistics::out65To127OctetFrames,
    &EthStatistics::out128To255OctetFrames,
    &EthStatistics::out256To511OctetFrames,
    &EthStatistics::out512To1023OctetFrames,
    &EthStatistics::out1024To1522OctetFrames,
    &EthStatistics::out1523ToMaxOctetFrames,
    &EthStatistics::outPfcFrames,
    &EthStatistics::inPfcFrames};

// N comes from the table passed in, so the range check follows the table's length without a second
// constant.
template <class Record, size_t N>
void store(Record& record, std::array<FieldOf<Record>, N> const& fields, U32 statistic, U64 value) {
  // Must come before the lookup, because operator[] of std::array is not required to check its
  // index.
  KIV_ASSERT_TEXT(statistic < N, "false");
  // The lambda is instantiated for both pointer types, so a 63-bit field takes the value through
  // its own assignment from U64.
  std::visit([&](auto field) { record.*field = value; }, fields[statistic]);
}

template <class Record, size_t N>
void addAll(Record& total, Record const& delta, std::array<FieldOf<Record>, N> const& fields) {
  // Written as a sum and an assignment so that one lambda serves both field types; the 63-bit type
  // then needs only its own + and =.
  for (auto const& f : fields)
    std::visit([&](auto field) { total.*field = total.*field + delta.*field; }, f);
}

}  // namespace

void setIntfStatistic(IntfStatistics& record, IntfCounter statistic, U64 value) {
  store(record, intfFields, statistic, value);
}

void setEthIntfStatistic(EthStatistics& record, EthCounter statistic, U64 value) {
  store(record, ethFields, statistic, value);
}

// Both enumerators return from the switch, so the assertion at the end is reached only by a value
// outside the enumeration.
void incIntfQueueCounter(Kiv::Ptr<Interface::IntfQueueCounter> const& counter,
                         IntfQueueCounter statistic, U64 value) {
  switch (statistic) {
    case inDroppedPkts:
      return counter->inDroppedPktsInc(value);
    case inDroppedBytes:
      return counter->inDroppedBytesInc(value);
  }
  KIV_ASSERT_TEXT(false, "false");
}

void incQueueCounter(Kiv::Ptr<Interface::IntfQueueCounter> const& counter, QueueStat statistic,
                     U8 queue, U64 value) {
  // Checked before the queue is looked up, so a bad statistic (4 or more) is caught even when the
  // queue does not exist. It also covers the switch below, which has no assertion after it.
  KIV_ASSERT_TEXT(statistic <= pktsDropped, "false");
  Kiv::Ptr<Interface::IntfQueueStatistics> const stats = counter->queues(queue);
  if (!stats) return;
  switch (statistic) {
    case bytes:
      return stats->bytesInc(value);
    case pkts:
      return stats->pktsInc(value);
    case bytesDropped:
      return stats->bytesDroppedInc(value);
    case pktsDropped:
      return stats->pktsDroppedInc(value);
  }
}

bool incQuarnIntfQueueCounter(Interface::QueueCounter::IntfQueueCounter& row,
                              IntfQueueCounter statistic, U64 value) {
  // Past this test, true is exact even on wraparound, since a non-zero addend cannot bring a
  // 64-bit field back to its old value: 2^64 − 1 plus 2 gives 1.
  if (value == 0) return false;
  switch (statistic) {
    case inDroppedPkts:
      row.inDroppedPkts += value;
      return true;
    case inDroppedBytes:
      row.inDroppedBytes += value;
      return true;
  }
  KIV_ASSERT_TEXT(false, "false");
  return false;
}

// The caller has already picked the queue by passing its record, so unlike incQueueCounter there
// is no queue number to look up or skip.
bool incQuarnQueueCounter(Interface::QueueCounter::IntfQueueStat& record, QueueStat statistic,
                          U64 value) {
  if (value == 0) return false;
  switch (statistic) {
    case bytes:
      record.bytes += value;
      return true;
    case pkts:
      record.pkts += value;
      return true;
    case bytesDropped:
      record.bytesDropped += value;
      return true;
    case pktsDropped:
      record.pktsDropped += value;
      return true;
  }
  KIV_ASSERT_TEXT(false, "false");
  return false;
}

// Only fields listed in intfFields are summed, which is why the time stamp keeps the value it has
// in `total`.
void addIntfStatistics(IntfStatistics& total, IntfStatistics const& delta) {
  addAll(total, delta, intfFields);
}

void addEthStatistics(EthStatistics& total, EthStatistics const& delta) {
  addAll(total, delta, ethFields);
  // The table covers the single counters only; without this loop the per-priority counts of
  // `delta` would be lost.
  for (size_t i = 0; i < Interface::dot1pCount; ++i) {
    total.outPriorityFrames[i] += delta.outPriorityFrames[i];
    total.inPriorityFrames[i] += delta.inPriorityFrames[i];
  }
}

}  // namespace Orva::Counters
