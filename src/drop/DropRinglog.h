#pragma once
// The ring-buffer trace of the drop monitors: their ticks, event updates, counter operations and
// queue creations each leave a record of their run time here.
#include "platform/ringlog/Ringlog.h"

namespace Orva::Counters {

Ringlog::Ring& dropRinglog();

}  // namespace Orva::Counters
