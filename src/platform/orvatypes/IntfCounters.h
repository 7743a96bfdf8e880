#pragma once
// One interface's counter set as the chip agents fill it.
#include <cstddef>

#include "platform/kiv/Kiv.h"

namespace OrvaTypes {

/// The counts of one interface. The payload is a plain block of 104 bytes, laid out as the
/// interface counter rows of shared memory hold it.
class IntfCountersBase : public Kiv::PtrInterface {
 public:
  struct Payload {
    U64 inOctets = 0;
    U64 inUcastPkts = 0;
    U64 inMulticastPkts = 0;
    U64 inBroadcastPkts = 0;
    U64 inDiscards = 0;
    U64 inErrors = 0;
    U64 outOctets = 0;
    U64 outUcastPkts = 0;
    U64 outMulticastPkts = 0;
    U64 outBroadcastPkts = 0;
    U64 outDiscards = 0;
    U64 outErrors = 0;
    /// When the chip last refreshed these counts, in seconds of the agent's clock.
    double lastRefreshTime = 0.0;
  };

  Payload const& payload() const { return payload_; }
  Payload& payload() { return payload_; }

 private:
  Payload payload_;
};

static_assert(sizeof(IntfCountersBase::Payload) == 104);
static_assert(offsetof(IntfCountersBase::Payload, outOctets) == 48);
static_assert(offsetof(IntfCountersBase::Payload, lastRefreshTime) == 96);

}  // namespace OrvaTypes
