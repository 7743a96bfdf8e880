#pragma once
// The statistics records of an interface, its rates and the moving averages behind them.
#include <array>
#include <ostream>

#include "platform/kerbo/MaybeU63.h"
#include "platform/kiv/Kiv.h"

namespace Interface {

/// An 802.1p priority, 0 to 7.
using Dot1pIndex = Kiv::Bounded<"Dot1pIndex", U8, 0, 7>;
inline constexpr size_t dot1pCount = 8;

/// The interface statistics, then the time of the reads they reflect.
struct IntfStatistics {
  U64 outUcastPkts = 0;
  U64 outMulticastPkts = 0;
  U64 outBroadcastPkts = 0;
  U64 inUcastPkts = 0;
  U64 inMulticastPkts = 0;
  U64 inBroadcastPkts = 0;
  Kerbo::MaybeU63 outOctets{0};
  U64 inOctets = 0;
  U64 inDiscards = 0;
  U64 inErrors = 0;
  Kerbo::MaybeU63 outDiscards{0};
  U64 outErrors = 0;
  Kiv::Seconds statsUpdateTime = 0.0;

  bool operator==(IntfStatistics const&) const = default;
};

/// The Ethernet statistics, then the per-priority frame counts, egress first.
struct EthStatistics {
  U64 singleCollisionFrames = 0;
  U64 multipleCollisionFrames = 0;
  U64 fcsErrors = 0;
  U64 alignmentErrors = 0;
  U64 deferredTransmissions = 0;
  U64 lateCollisions = 0;
  U64 excessiveCollisions = 0;
  U64 internalMacTransmitErrors = 0;
  U64 carrierSenseErrors = 0;
  U64 internalMacReceiveErrors = 0;
  U64 frameTooShorts = 0;
  U64 frameTooLongs = 0;
  U64 sqeTestErrors = 0;
  U64 symbolErrors = 0;
  U64 inUnknownOpcodes = 0;
  U64 outPauseFrames = 0;
  U64 inPauseFrames = 0;
  U64 fragments = 0;
  U64 jabbers = 0;
  U64 in64OctetFrames = 0;
  U64 in65To127OctetFrames = 0;
  U64 in128To255OctetFrames = 0;
  U64 in256To511OctetFrames = 0;
  U64 in512To1023OctetFrames = 0;
  U64 in1024To1522OctetFrames = 0;
  U64 in1523ToMaxOctetFrames = 0;
  Kerbo::MaybeU63 out64OctetFrames{0};
  Kerbo::MaybeU63 out65To127OctetFrames{0};
  Kerbo::MaybeU63 out128To255OctetFrames{0};
  Kerbo::MaybeU63 out256To511OctetFrames{0};
  Kerbo::MaybeU63 out512To1023OctetFrames{0};
  Kerbo::MaybeU63 out1024To1522OctetFrames{0};
  Kerbo::MaybeU63 out1523ToMaxOctetFrames{0};
  Kerbo::MaybeU63 outPfcFrames{0};
  Kerbo::MaybeU63 inPfcFrames{0};
  std::array<U64, dot1pCount> outPriorityFrames{};
  std::array<U64, dot1pCount> inPriorityFrames{};

  bool operator==(EthStatistics const&) const = default;
};

/// The interval over which rates are averaged, in seconds; 0 leaves the choice to the global
/// configuration.
class LoadInterval {
 public:
  KIV_VALUE(LoadInterval, (U32, seconds, 0));
  static constexpr U32 defaultSeconds = 300;
};

/// An interface's rates: exponential moving averages of its bit and packet rates.
struct IntfRates {
  double inBitsRate = 0.0;
  double inPktsRate = 0.0;
  double outBitsRate = 0.0;
  double outPktsRate = 0.0;
  Kiv::Seconds statsUpdateTime = 0.0;

  bool operator==(IntfRates const&) const = default;
};

/// The rates after one more interval: `delta` holds the counts read since `rates` were last
/// updated and the read happened at `readTime`. Each rate moves towards the interval's rate with
/// the weight 1 − e^(−dt / load interval); the interface's load interval wins over the global
/// one, and the platform default applies when neither is set. The first update only records the
/// time; a read that is not later than the last changes nothing.
IntfRates updateIntfMovingAverages(IntfRates const& rates, IntfStatistics const& delta,
                                   Kiv::Seconds readTime, LoadInterval const& intfLoadInterval,
                                   LoadInterval const& globalLoadInterval);

}  // namespace Interface
