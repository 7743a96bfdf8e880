#pragma once
// The statistic mutators: each writes one statistic, named by its enumerator, into the platform's
// records. A statistic value outside its enumeration is a fatal assertion ("false").
#include "model/CounterTypes.h"
#include "platform/interface/IntfStatistics.h"
#include "platform/interface/QueueCounter.h"
#include "platform/interface/QueueCounterTable.h"

namespace Orva::Counters {

/// Stores `value` in the statistic's field; outOctets and outDiscards keep 63 bits.
void setIntfStatistic(Interface::IntfStatistics& record, IntfCounter statistic, U64 value);
/// Stores `value` in the statistic's field; the transmit frame-size classes and the
/// priority-flow-control counts (out64OctetFrames and later) keep 63 bits.
void setEthIntfStatistic(Interface::EthStatistics& record, EthCounter statistic, U64 value);

/// Adds `value` (0 too) to the entity's queue-drop statistic.
void incIntfQueueCounter(Kiv::Ptr<Interface::IntfQueueCounter> const& counter,
                         IntfQueueCounter statistic, U64 value);
/// Adds `value` (0 too) to a statistic of queue `queue`; a queue the entity does not have is
/// skipped.
void incQueueCounter(Kiv::Ptr<Interface::IntfQueueCounter> const& counter, QueueStat statistic,
                     U8 queue, U64 value);

/// Adds a non-zero `value` to the row's queue-drop statistic, modulo 2^64; true when the row
/// changed. A value of 0 changes nothing and examines no statistic.
bool incQuarnIntfQueueCounter(Interface::QueueCounter::IntfQueueCounter& row,
                              IntfQueueCounter statistic, U64 value);
/// Adds a non-zero `value` to a statistic of one queue's record; as above.
bool incQuarnQueueCounter(Interface::QueueCounter::IntfQueueStat& record, QueueStat statistic,
                          U64 value);

/// Adds `delta` to `total` field by field: plain counters modulo 2^64, the 63-bit ones with
/// their own addition. The time stamp is left alone.
void addIntfStatistics(Interface::IntfStatistics& total, Interface::IntfStatistics const& delta);
/// As above, with both per-priority arrays element by element.
void addEthStatistics(Interface::EthStatistics& total, Interface::EthStatistics const& delta);

}  // namespace Orva::Counters
