#include "platform/vxlan/Vxlan.h"

namespace Vxlan {

VniOrNone::VniOrNone(U32 value) : value_(value) {
  if (value > invalidValue)
    Kiv::throwRangeException("VniOrNone::value > VniOrNone::max not allowed");
}

}  // namespace Vxlan
