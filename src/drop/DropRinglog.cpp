/*
 * Keeps one trace ring per process, constructed on the first call.
 */
#include "drop/DropRinglog.h"

namespace Orva::Counters {

Ringlog::Ring& dropRinglog() {
  static Ringlog::Ring ring;
  return ring;
}

}  // namespace Orva::Counters
