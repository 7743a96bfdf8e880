/*
 * Asserts for whatever module id it gets; the base knows no interfaces.
 */
#include "polling/OrvaCopToIntfHelper.h"

namespace Orva::Counters {

IntfList CopToIntfHelper::copToIntfs(U32) const {
  KIV_ASSERT_TEXT(false, "Purely virtual function invoked");
  return IntfList();
}

}  // namespace Orva::Counters
