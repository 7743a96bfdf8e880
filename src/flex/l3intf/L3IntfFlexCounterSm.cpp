/*
 * Gives an interface one counter per direction, shared by its address families. Changes of an IP
 * status arrive at mirrorFamily, which keeps one reactor per interface and family; the reactor
 * claims in fcInitialize and lets go in handleFcDel. The two families meet only through their
 * hasCounter_ flags: a claim reaches handleL3FcAdd, and a release handleL3FcDel, just when the
 * other family holds none. An interface that gets no counter stays in pending_ until
 * processPendingRequests serves it. Recovery has to run before the first mirror, so that counters
 * left in the status are adopted instead of allocated again.
 */
#include "flex/l3intf/L3IntfFlexCounterSm.h"

#include "flex/l3intf/L3IntfFlexCounterCoreSm.h"

KIV_TRACE_FACILITY("OrvaFlexCounterL3Intf");
#include "flex/l3intf/L3IntfTrace.h"

namespace Orva::FlexCounter {

namespace {
// Anything other than Ipv4Family maps to Ipv4Family, so the two families point at each other; a
// third one would break the check for the last claim.
template <class Family>
using OtherFamily = std::conditional_t<std::is_same_v<Family, Ipv4Family>, Ipv6Family, Ipv4Family>;
}

// ---- per-interface claims

template <class Family>
void L3IntfFlexCounterSm::KivFamilyIntfStatus<Family>::fcInitialize() {
  L3IntfFlexCounterSm& sm = this->sm();
  L3_TRACE_WORDS(5, Family::claimName, intfId_.value(), 0, Family::claimName << " for " << intfId_);
  // Releasing without a claim matters after a restart: recovery may have adopted a counter whose
  // kind is now disabled, and this release is what frees it.
  if (!sm.getCtrEnabled(intfId_)) {
    handleFcDel();
    return;
  }
  // The claim is also held while the interface waits in the queue, so a rescan neither allocates
  // nor queues it a second time.
  if (hasCounter_) {
    L3_TRACE_WORDS(5, Family::claimName, intfId_.value(), 1,
                   Family::claimName << Family::claimedBefore << intfId_ << Family::claimedAfter);
    return;
  }
  hasCounter_ = true;
  if (auto* other = sm.template otherFamilyReactor<OtherFamily<Family>>(intfId_);
      other && other->hasCounter()) {
    L3_TRACE_WORDS(5, Family::claimName, intfId_.value(), 2,
                   Family::claimName << Family::otherClaims << intfId_);
    return;
  }
  sm.handleL3FcAdd(intfId_);
}

template <class Family>
void L3IntfFlexCounterSm::KivFamilyIntfStatus<Family>::handleFcDel() {
  L3IntfFlexCounterSm& sm = this->sm();
  // A restart must find the status as it is: the next engine re-adopts its entries.
  if (sm.skipCleanupOnTermination()) return;
  L3_TRACE_WORDS(5, Family::releaseName, intfId_.value(), 0,
                 Family::releaseName << " for " << intfId_);
  hasCounter_ = false;
  // With both families claiming, the first release stops here and the counter lives on; the second
  // finds the other flag false and goes on to free it.
  if (auto* other = sm.template otherFamilyReactor<OtherFamily<Family>>(intfId_);
      other && other->hasCounter()) {
    L3_TRACE_WORDS(5, Family::releaseName, intfId_.value(), 2,
                   Family::releaseName << Family::otherClaims << intfId_);
    return;
  }
  sm.handleL3FcDel(intfId_);
}

template class L3IntfFlexCounterSm::KivFamilyIntfStatus<Ipv4Family>;
template class L3IntfFlexCounterSm::KivFamilyIntfStatus<Ipv6Family>;

template <>
Kiv::ReactorMap<Lanx::IntfId, L3IntfFlexCounterSm::KivIpIntfStatus>&
L3IntfFlexCounterSm::familyReactors<Ipv4Family>() {
  return ipIntfStatus_;
}
template <>
Kiv::ReactorMap<Lanx::IntfId, L3IntfFlexCounterSm::KivIp6IntfStatus>&
L3IntfFlexCounterSm::familyReactors<Ipv6Family>() {
  return ip6IntfStatus_;
}

// Returns the reactor of the family it is given; the callers pass OtherFamily to reach the
// opposite one.
template <class Family>
L3IntfFlexCounterSm::KivFamilyIntfStatus<Family>* L3IntfFlexCounterSm::otherFamilyReactor(
    Lanx::IntfId intfId) const {
  return const_cast<L3IntfFlexCounterSm*>(this)->familyReactors<Family>().find(intfId);
}

// ---- construction and teardown

L3IntfFlexCounterSm::L3IntfFlexCounterSm(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<L3IntfFlexCounterStatus> l3IntfFlexCounterStatus, Kiv::Ptr<Ip::Status const> ipStatus,
    Kiv::Ptr<Ip6::Status const> ip6Status, L3IntfFlexCounterCoreSm const* l3IntfFlexCounterCoreSm)
    : FlexCounterSm(std::move(config), std::move(agentConfigDir), std::move(agentStatusDir),
                    std::move(helper), std::move(entityManager)),
      status_(Kiv::validPtr(l3IntfFlexCounterStatus)),
      core_(l3IntfFlexCounterCoreSm) {
  KIV_ASSERT(core_);
  if (ipStatus) ipStatus_ = std::make_unique<KivIpStatus>(this, ipStatus);
  if (ip6Status) ip6Status_ = std::make_unique<KivIp6Status>(this, ip6Status);
  // Recovery sits between the two steps for a reason: hasIpStatus reads through the reactors made
  // above, and without them all leftover counters would look stale and be dropped. The mirrors
  // below must follow it, since their claims then find the adopted entries and allocate nothing
  // for them.
  l3FcSmResync();
  if (ipStatus_) mirrorFamily<Ipv4Family>(ipStatus_.get());
  if (ip6Status_) mirrorFamily<Ipv6Family>(ip6Status_.get());
}

L3IntfFlexCounterSm::~L3IntfFlexCounterSm() {
  // Claims are released while the maps, the queue, status_ and core_ are still intact, as
  // handleFcDel uses them; the base class destructor would run too late for that.
  kivDoZombieReactors(true);
  ipStatus_.reset();
  ip6Status_.reset();
  ipIntfStatus_.clear();
  ip6IntfStatus_.clear();
  pending_.clear();
}

void L3IntfFlexCounterSm::kivDoZombieReactors(bool zombie) {
  if (ipStatus_) ipStatus_->kivDoZombieReactors(zombie);
  if (ip6Status_) ip6Status_->kivDoZombieReactors(zombie);
  if (zombie) {
    releaseAllClaims();
  } else {
    ipIntfStatus_.forEach([](Lanx::IntfId, KivIpIntfStatus& r) { r.kivDoZombieReactors(false); });
    ip6IntfStatus_.forEach([](Lanx::IntfId, KivIp6IntfStatus& r) { r.kivDoZombieReactors(false); });
  }
  FlexCounterSm::kivDoZombieReactors(zombie);
}

// Retires every interface reactor, IPv4 first; each gives up its claim on the way.
void L3IntfFlexCounterSm::releaseAllClaims() {
  // The zombie test makes a second call, such as the one from the destructor, do nothing. For an
  // interface with both families, this pass only drops the IPv4 flag and the IPv6 pass frees the
  // counter.
  ipIntfStatus_.forEach([](Lanx::IntfId, KivIpIntfStatus& r) {
    if (r.isZombie()) return;
    r.kivDoZombieReactors(true);
    r.handleFcDel();
  });
  ip6IntfStatus_.forEach([](Lanx::IntfId, KivIp6IntfStatus& r) {
    if (r.isZombie()) return;
    r.kivDoZombieReactors(true);
    r.handleFcDel();
  });
}

void L3IntfFlexCounterSm::hasNotificationActiveIs(bool active) {
  if (ipStatus_) ipStatus_->hasNotificationActiveIs(active);
  if (ip6Status_) ip6Status_->hasNotificationActiveIs(active);
  ipIntfStatus_.forEach(
      [active](Lanx::IntfId, KivIpIntfStatus& r) { r.hasNotificationActiveIs(active); });
  ip6IntfStatus_.forEach(
      [active](Lanx::IntfId, KivIp6IntfStatus& r) { r.hasNotificationActiveIs(active); });
  FlexCounterSm::hasNotificationActiveIs(active);
}

Kiv::Ptr<Ip::Status const> L3IntfFlexCounterSm::ipStatus() const {
  return ipStatus_ ? ipStatus_->input() : nullptr;
}
Kiv::Ptr<Ip6::Status const> L3IntfFlexCounterSm::ip6Status() const {
  return ip6Status_ ? ip6Status_->input() : nullptr;
}

// ---- allocation

bool L3IntfFlexCounterSm::getCtrEnabled(Lanx::IntfId intfId) const {
  return core_->l3FeatureEnabled(l3IntfCounterFeatureOf(intfId));
}

void L3IntfFlexCounterSm::pendingRequestIs(Lanx::IntfId intfId, bool pending) {
  if (pending) {
    pending_.insert(intfId, true);
  } else {
    pending_.erase(intfId);
  }
}

void L3IntfFlexCounterSm::handleL3FcAdd(Lanx::IntfId intfId) {
  // An entry can be there before any claim, when recovery adopted it; keeping it preserves the
  // counter across the restart.
  if (status_->l3IntfCounterInfo(intfId)) {
    L3_TRACE(5, "handleL3FcAdd", " counter already exists for intfId ", intfId, "");
    return;
  }
  Kiv::Ptr<CounterInfo> const counterInfo = allocateCounter(FlexCounters::FapId::allFapsId());
  if (!counterInfo) {
    pendingRequestIs(intfId, true);
    L3_TRACE(5, "handleL3FcAdd", " counter request for ", intfId, " pending");
    return;
  }
  status_->l3IntfCounterInfoIs(intfId, counterInfo);
  L3_TRACE(5, "handleL3FcAdd", " counter request for ", intfId, " fullfilled");
}

void L3IntfFlexCounterSm::handleL3FcDel(Lanx::IntfId intfId) {
  // The local pointer keeps the object for freeCounter after its entry is gone. The entry goes
  // first so that the status does not show a counter already given back.
  if (Kiv::Ptr<CounterInfo> const counterInfo = status_->l3IntfCounterInfo(intfId)) {
    status_->l3IntfCounterInfoDel(intfId);
    freeCounter(counterInfo);
    L3_TRACE(5, "handleL3FcDel", " counter freed for ", intfId, "");
    return;
  }
  // The last claim always leaves the queue, also when the kind was disabled meanwhile:
  // otherwise the queue would later hand it a counter that nothing frees.
  if (pendingRequest(intfId)) {
    pendingRequestDel(intfId);
    L3_TRACE(5, "handleL3FcDel", " removed from pending req for ", intfId, "");
    return;
  }
  if (!getCtrEnabled(intfId))
    L3_TRACE(5, "handleL3FcDel", " counter not enabled for ", intfId, ", so nothing to do.");
}

void L3IntfFlexCounterSm::processPendingRequests() {
  // The engine may call back while this walk allocates (a pool granted at once): the outer walk
  // then starts over instead of walking the queue twice at the same time.
  if (servingPending_) {
    servePendingAgain_ = true;
    return;
  }
  servingPending_ = true;
  do {
    servePendingAgain_ = false;
    L3_TRACE(3, "processPendingRequests", " for ", config()->featureId(), "");
    Ringlog::BlockTimer timer(l3IntfRing(), "processPendingRequests", config()->featureId());
    for (auto it = pending_.begin(); !it.atEnd(); ++it) {
      Lanx::IntfId const intfId = it.key();
      // Neither kind nor claim is checked here, because handleL3FcDel takes an interface off the
      // queue with its last claim.
      Kiv::Ptr<CounterInfo> const counterInfo = allocateCounter(FlexCounters::FapId::allFapsId());
      if (!counterInfo) {
        L3_TRACE(3, "processPendingRequests", " New resource exhausted, counter request for ",
                 intfId, " and more still in pending queue");
        // Leaves only the for loop; a nested call during this walk still makes the outer loop
        // start again, since it may have brought new indexes.
        break;
      }
      status_->l3IntfCounterInfoIs(intfId, counterInfo);
      pendingRequestDel(intfId);
      L3_TRACE(5, "processPendingRequests", " counter request for ", intfId, " fullfilled");
    }
  } while (servePendingAgain_);
  servingPending_ = false;
}

// ---- restart recovery

bool L3IntfFlexCounterSm::hasIpStatus(Lanx::IntfId intfId) const {
  // A family without a status holds no interface.
  Kiv::Ptr<Ip::Status const> const ip = ipStatus();
  Kiv::Ptr<Ip6::Status const> const ip6 = ip6Status();
  // Reads the IP statuses themselves, as the reactor maps are still empty when the constructor
  // runs recovery.
  return (ip && ip->ipIntfStatus(intfId)) || (ip6 && ip6->intf(intfId));
}

void L3IntfFlexCounterSm::l3FcSmResync() {
  if (l3FcSmResynced_) return;
  FlexCounters::FeatureId const featureId = config()->featureId();
  if (status_->l3IntfCounterInfoSize() == 0) {
    L3_TRACE(3, "l3FcSmResync", " fresh start for ", featureId, "");
  } else {
    L3_TRACE(3, "l3FcSmResync", " restart recovery for ", featureId, "");
    Ringlog::BlockTimer timer(l3IntfRing(), "l3FcSmResync", featureId);
    for (auto it = status_->l3IntfCounterInfoIter(); !it.atEnd(); ++it) {
      Lanx::IntfId const intfId = it.key();
      Kiv::Ptr<CounterInfo> const counterInfo = it.value();
      if (!hasIpStatus(intfId)) {
        L3_TRACE(3, "l3FcSmResync", " found counterInfo for stale intf ", intfId, "");
      } else if (restartSyncCounter(counterInfo)) {
        L3_TRACE(5, "l3FcSmResync", " counter info for ", intfId, " synced.");
        continue;
      } else {
        L3_TRACE(3, "l3FcSmResync", " counter request for ", intfId,
                 " pending as resource that was available before restart is no more ");
      }
      // Reached by stale interfaces and by counters that could not be synced. One of the latter
      // still has an IP status, so the mirror after recovery requests a counter for it anew if its
      // kind is enabled.
      status_->l3IntfCounterInfoDel(intfId);
      // Unlike handleL3FcDel, this does not call freeCounter: the engine did not take the counter
      // over, so only the helper, if there is one, is told to drop the index.
      if (helper()) helper()->deleteCounterInfo(counterInfo->counterIndex());
    }
  }
  l3FcSmResyncedIs(true);
}

void L3IntfFlexCounterSm::rescanIntfStatus() {
  TRACE(3, "rescanIntfStatus");
  l3IntfRing().record("rescanIntfStatus", config()->featureId());
  Ringlog::BlockTimer timer(l3IntfRing(), "rescanIntfStatus", config()->featureId());
  // For a kind just disabled, an interface claimed by both families loses its IPv4 flag in the
  // first pass and its counter in the second. For one just enabled, the first pass claims and the
  // second only adds the IPv6 flag.
  ipIntfStatus_.forEach([](Lanx::IntfId, KivIpIntfStatus& r) { r.fcInitialize(); });
  ip6IntfStatus_.forEach([](Lanx::IntfId, KivIp6IntfStatus& r) { r.fcInitialize(); });
}

// ---- mirror of the IP statuses

template <class Family>
void L3IntfFlexCounterSm::familyIntfStatusIs(Kiv::Ptr<typename Family::IntfStatus const> status) {
  Kiv::validPtr(status);
  auto& reactors = familyReactors<Family>();
  if (auto* existing = reactors.find(status->intfId())) {
    existing->inputIs(status);
    return;
  }
  auto& reactor = reactors.ensure(status->intfId(), this, status->intfId(), status);
  reactor.hasNotificationActiveIs(hasNotificationActive());
  reactor.fcInitialize();
}

template <class Family>
void L3IntfFlexCounterSm::familyIntfStatusDel(Lanx::IntfId intfId) {
  auto& reactors = familyReactors<Family>();
  auto* reactor = reactors.find(intfId);
  if (!reactor) return;
  // Erasing alone would leave the counter behind, as the reactor class has no destructor that
  // releases; the release therefore comes first, while the reactor still exists.
  reactor->kivDoZombieReactors(true);
  reactor->handleFcDel();
  reactors.erase(intfId);
}

void L3IntfFlexCounterSm::ipIntfStatusIs(Kiv::Ptr<Ip::IpIntfStatus const> status) {
  familyIntfStatusIs<Ipv4Family>(std::move(status));
}
void L3IntfFlexCounterSm::ip6IntfStatusIs(Kiv::Ptr<Ip6::IntfStatus const> status) {
  familyIntfStatusIs<Ipv6Family>(std::move(status));
}
void L3IntfFlexCounterSm::ipIntfStatusDel(Lanx::IntfId intfId) {
  familyIntfStatusDel<Ipv4Family>(intfId);
}
void L3IntfFlexCounterSm::ip6IntfStatusDel(Lanx::IntfId intfId) {
  familyIntfStatusDel<Ipv6Family>(intfId);
}

template <class Family, class Reactor>
void L3IntfFlexCounterSm::mirrorFamily(Reactor* statusReactor, Lanx::IntfId intfId) {
  if (!statusReactor->live()) return;
  // The entry is looked up in the status as it is now, so one path covers a new, a replaced and a
  // removed entry.
  if (auto entry = Family::entry(*statusReactor->input(), intfId)) {
    familyIntfStatusIs<Family>(entry);
  } else {
    familyIntfStatusDel<Family>(intfId);
  }
}

template <class Family, class Reactor>
void L3IntfFlexCounterSm::mirrorFamily(Reactor* statusReactor) {
  if (!statusReactor->live()) return;
  typename Family::Status const& status = *statusReactor->input();
  for (auto it = Family::iter(status); !it.atEnd(); ++it) familyIntfStatusIs<Family>(it.value());
  // Collected first, since familyIntfStatusDel erases from the map that forEach is walking. Going
  // from interfaces 1 and 2 to 2 and 3, the loop above rebinds 2 and adds 3, and 1 ends up in this
  // list.
  std::vector<Lanx::IntfId> gone;
  familyReactors<Family>().forEach([&](Lanx::IntfId intfId, auto&) {
    if (!Family::entry(status, intfId)) gone.push_back(intfId);
  });
  for (Lanx::IntfId const intfId : gone) familyIntfStatusDel<Family>(intfId);
}

void L3IntfFlexCounterSm::KivIpStatus::onIpIntfStatus(Lanx::IntfId intfId) {
  sm().mirrorFamily<Ipv4Family>(this, intfId);
}
void L3IntfFlexCounterSm::KivIpStatus::onIpIntfStatuskivImmediate() {
  sm().mirrorFamily<Ipv4Family>(this);
}
void L3IntfFlexCounterSm::KivIp6Status::onIntf(Lanx::IntfId intfId) {
  sm().mirrorFamily<Ipv6Family>(this, intfId);
}
void L3IntfFlexCounterSm::KivIp6Status::onIntfkivImmediate() {
  sm().mirrorFamily<Ipv6Family>(this);
}

template <class Family, class Reactor>
void L3IntfFlexCounterSm::familyStatusIs(std::unique_ptr<Reactor>& reactor,
                                         Kiv::Ptr<typename Family::Status const> status) {
  if (!status) {
    reactor.reset();
    return;
  }
  if (!reactor) {
    reactor = std::make_unique<Reactor>(this, status);
    reactor->hasNotificationActiveIs(hasNotificationActive());
    return;
  }
  if (reactor->input() == status) return;
  reactor->inputIs(status);
  // Interfaces missing from the new status would otherwise keep their reactors and claims.
  mirrorFamily<Family>(reactor.get());
}

void L3IntfFlexCounterSm::ipStatusIs(Kiv::Ptr<Ip::Status const> status) {
  familyStatusIs<Ipv4Family>(ipStatus_, std::move(status));
}
void L3IntfFlexCounterSm::ip6StatusIs(Kiv::Ptr<Ip6::Status const> status) {
  familyStatusIs<Ipv6Family>(ip6Status_, std::move(status));
}

Kiv::Ptr<L3IntfFlexCounterSm> L3IntfFlexCounterSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<L3IntfFlexCounterStatus> l3IntfFlexCounterStatus, Kiv::Ptr<Ip::Status const> ipStatus,
    Kiv::Ptr<Ip6::Status const> ip6Status, L3IntfFlexCounterCoreSm const* l3IntfFlexCounterCoreSm) {
  auto sm = Kiv::make<L3IntfFlexCounterSm>(
      std::move(config), std::move(agentConfigDir), std::move(agentStatusDir), std::move(helper),
      std::move(entityManager), std::move(l3IntfFlexCounterStatus), std::move(ipStatus),
      std::move(ip6Status), l3IntfFlexCounterCoreSm);
  // Turned on only after construction, so no notification meets a half-built engine; the
  // constructor has by then mirrored the statuses itself.
  sm->hasNotificationActiveIs(true);
  return sm;
}

}  // namespace Orva::FlexCounter
