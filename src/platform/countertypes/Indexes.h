#pragma once
// The bounded indexes of the register-snapshot table. Each is made from the low 8 bits of a
// number and refuses a value above its bound with the framework's range exception, e.g.
// "CounterIndex::value < CounterIndex::min or > CounterIndex::max not allowed".
#include "platform/kiv/Bounded.h"
#include "platform/kiv/Types.h"

namespace Orva::Counters {

/// A counter module (one forwarding-chip instance with its own counters).
using CopIndex = Kiv::Bounded<"CopIndex", U8, 0, 63>;
/// A logical port of a module.
using IntfIndex = Kiv::Bounded<"IntfIndex", U8, 0, 135>;
/// A slot of an interface's register snapshot.
using CounterIndex = Kiv::Bounded<"CounterIndex", U8, 0, 202>;

/// The number of values a snapshot row holds.
inline constexpr U32 snapshotCapacity = CounterIndex::max + 1;

}  // namespace Orva::Counters
