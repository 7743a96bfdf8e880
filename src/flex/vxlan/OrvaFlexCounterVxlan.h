#pragma once
// The published counter object of every VXLAN VNI and remote VTEP that holds a flex counter.
// Each feature's engine is the only writer of its status; other processes read it.
#include "flex/OrvaFlexCounter.h"
#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"
#include "platform/vxlan/Vxlan.h"

namespace Orva::FlexCounter {

class VniFlexCounterStatus : public Status {
  KIV_TYPE(VniFlexCounterStatus, Status)
 public:
  struct NotifieeConst : Kiv::Reactor<VniFlexCounterStatus const, Status::NotifieeConst> {
    KIV_COLLECTION_HOOKS(VniCounterInfo, Vxlan::Vni);
  };
  using Notifiee = NotifieeConst;

  explicit VniFlexCounterStatus(Kiv::Name name) : Status(std::move(name)) {}
  KIV_REFERENCE_COLLECTION(258, vniCounterInfo, VniCounterInfo, Vxlan::Vni, CounterInfo);
  KIV_REPLICATED();
};

class VtepFlexCounterStatus : public Status {
  KIV_TYPE(VtepFlexCounterStatus, Status)
 public:
  struct NotifieeConst : Kiv::Reactor<VtepFlexCounterStatus const, Status::NotifieeConst> {
    KIV_COLLECTION_HOOKS(VtepCounterInfo, Lanx::IpAddr);
  };
  using Notifiee = NotifieeConst;

  explicit VtepFlexCounterStatus(Kiv::Name name) : Status(std::move(name)) {}
  KIV_REFERENCE_COLLECTION(258, vtepCounterInfo, VtepCounterInfo, Lanx::IpAddr, CounterInfo);
  KIV_REPLICATED();
};

Kiv::Ptr<VniFlexCounterStatus> vniFlexCounterStatusFactory(Kiv::Name name);
Kiv::Ptr<VtepFlexCounterStatus> vtepFlexCounterStatusFactory(Kiv::Name name);

}  // namespace Orva::FlexCounter
