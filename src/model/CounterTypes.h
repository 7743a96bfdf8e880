#pragma once
// The statistics that the library computes from hardware counter registers. Their values key
// the statistic recipes, choose the record field that the statistic mutators write, and name
// the statistics in the host's static tables.
#include "platform/kiv/Kiv.h"

namespace Orva::Counters {

/// The interface statistics, in the field order of Interface::IntfStatistics.
KIV_ENUM(IntfCounter, (outUcastPkts, 0), (outMulticastPkts, 1), (outBroadcastPkts, 2),
         (inUcastPkts, 3), (inMulticastPkts, 4), (inBroadcastPkts, 5), (outOctets, 6),
         (inOctets, 7), (inDiscards, 8), (inErrors, 9), (outDiscards, 10), (outErrors, 11));

/// The Ethernet statistics, in the field order of Interface::EthStatistics: the frame-size
/// classes run in the same order in both directions, priority flow control comes last.
KIV_ENUM(EthCounter, (singleCollisionFrames, 0), (multipleCollisionFrames, 1), (fcsErrors, 2),
         (alignmentErrors, 3), (deferredTransmissions, 4), (lateCollisions, 5),
         (excessiveCollisions, 6), (internalMacTransmitErrors, 7), (carrierSenseErrors, 8),
         (internalMacReceiveErrors, 9), (frameTooShorts, 10), (frameTooLongs, 11),
         (sqeTestErrors, 12), (symbolErrors, 13), (inUnknownOpcodes, 14), (outPauseFrames, 15),
         (inPauseFrames, 16), (fragments, 17), (jabbers, 18), (in64OctetFrames, 19),
         (in65To127OctetFrames, 20), (in128To255OctetFrames, 21), (in256To511OctetFrames, 22),
         (in512To1023OctetFrames, 23), (in1024To1522OctetFrames, 24), (in1523ToMaxOctetFrames, 25),
         (out64OctetFrames, 26), (out65To127OctetFrames, 27), (out128To255OctetFrames, 28),
         (out256To511OctetFrames, 29), (out512To1023OctetFrames, 30),
         (out1024To1522OctetFrames, 31), (out1523ToMaxOctetFrames, 32), (outPfcFrames, 33),
         (inPfcFrames, 34));

/// The per-queue statistics.
KIV_ENUM(QueueStat, (bytes, 0), (pkts, 1), (bytesDropped, 2), (pktsDropped, 3));

/// The per-interface queue-drop statistics (not the platform's entity of a similar name).
KIV_ENUM(IntfQueueCounter, (inDroppedPkts, 0), (inDroppedBytes, 1));

inline constexpr U32 intfCounterCount = 12;
inline constexpr U32 ethCounterCount = 35;

}  // namespace Orva::Counters
