#pragma once
// The host's hook that says which interfaces a counter module hosts.
#include "polling/IntfToCop.h"

namespace Orva::Counters {

class CopToIntfHelper : public Kiv::PtrInterface {
  KIV_TYPE(CopToIntfHelper, Kiv::PtrInterface)

 public:
  /// The interfaces of module `copId`. Must be overridden: the base is fatal.
  virtual IntfList copToIntfs(U32 copId) const;
};

}  // namespace Orva::Counters
