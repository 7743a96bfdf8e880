/*
 * Counts references to VNIs or VTEPs and keeps one hardware counter for each key that has any.
 * Reactors, one per VTI, compare what their VTI lists with what they hold and call addReference or
 * removeReference for the difference. A first reference allocates a counter and publishes it in
 * the status; if none is free, the key waits in a queue with its count until
 * processPendingRequests serves it. The last removal frees the counter and serves the queue again.
 * The feature class F supplies key types, status access, traces and a few switches of order.
 */
#include "flex/vxlan/VxlanFlexCounterSm.h"

#include <sstream>

#include "flex/vxlan/VniFlexCounterSm.h"
#include "flex/vxlan/VtepFlexCounterSm.h"

KIV_TRACE_FACILITY("OrvaFlexCounterVxlan");

namespace Orva::FlexCounter {

// One ring for both engines and both controls, created at the first call, so it does not depend on
// the order in which static objects of different files are initialized.
Ringlog::Ring& vxlanRing() {
  static Ringlog::Ring ring;
  return ring;
}

// ---- the shared body

template <class F>
VxlanFlexCounterSm<F>::VxlanFlexCounterSm(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<StatusType> status)
    : FlexCounterSm(std::move(config), std::move(agentConfigDir), std::move(agentStatusDir),
                    std::move(helper), std::move(entityManager)),
      status_(Kiv::validPtr(status)) {}

template <class F>
VxlanFlexCounterSm<F>::~VxlanFlexCounterSm() {
  // The derived engine has released every reference already; what is left are the shells.
  vtis_.forEach([](Lanx::IntfId, VtiReactorType& r) { r.smIs(nullptr); });
  vtis_.clear();
  if (vtiDir_) vtiDir_->smIs(nullptr);
  vtiDir_.reset();
}

template <class F>
void VxlanFlexCounterSm<F>::handleInitialized() {
  F::traceInitialized(this);
  fcSmInitialized();
}

// A key is either counted or queued, and the two checks keep it so. With a free counter, two calls
// give the counts 1 and 2 and one allocation; with none, the queue holds 1 and then 2.
template <class F>
void VxlanFlexCounterSm<F>::addReference(Key const& key) {
  F::traceAdd(key);
  if (U32 const n = counterCount(key)) {
    F::traceAddCounted(key, n);
    counterIs(key, n + 1);
    return;
  }
  if (U32 const n = pendingCount(key)) {
    F::traceAddPending(key, n);
    pendingIs(key, n + 1);
    return;
  }
  Kiv::Ptr<CounterInfo> const counterInfo = allocateCounter(FlexCounters::FapId::allFapsId());
  // No counter is free: the reference is kept in the queue, and serveOne turns it into a counted
  // one later.
  if (!counterInfo) {
    F::traceQueued(key);
    pendingIs(key, 1);
    return;
  }
  F::traceAllocated(key);
  if constexpr (F::statusBeforeCount) {
    F::entryIs(*status_, key, counterInfo);
    counterIs(key, 1);
  } else {
    counterIs(key, 1);
    F::entryIs(*status_, key, counterInfo);
  }
}

template <class F>
void VxlanFlexCounterSm<F>::removeReference(Key const& key) {
  F::traceRemove(key);
  // A waiting key owns no counter, so nothing is freed: 2 becomes 1, and the last removal takes
  // the key out of the queue.
  if (U32 const n = pendingCount(key)) {
    if (n > 1) {
      pendingIs(key, n - 1);
    } else {
      pendingDel(key);
    }
    return;
  }
  U32 const n = counterCount(key);
  // A removal without a reference stops here; going on would work on a counter that this key does
  // not have.
  if (n == 0) {
    F::traceNoReference(key);
    return;
  }
  F::traceRemoveCounted(n);
  if (n > 1) {
    counterIs(key, n - 1);
    return;
  }
  // From here the last reference is gone. The entry is read before it is deleted, because it names
  // the counter to free.
  counterDel(key);
  Kiv::Ptr<CounterInfo> const counterInfo = F::entry(*status_, key);
  // Each counted key must have an entry, as addReference and serveOne set both.
  KIV_ASSERT(counterInfo);
  freeCounter(counterInfo);
  F::entryDel(*status_, key);
  // The counter just freed may be what a waiting key needs.
  processPendingRequests();
}

template <class F>
void VxlanFlexCounterSm<F>::processPendingRequests() {
  // The engine may call back while this walk allocates (a pool granted at once): the outer walk
  // then starts over instead of walking the queue twice at the same time.
  if (servingPending_) {
    // A nested call leaves only this mark. Suppose the outer walk then runs out of counters and
    // breaks off: the mark makes it start again, and the keys still queued get another try.
    servePendingAgain_ = true;
    return;
  }
  servingPending_ = true;
  do {
    servePendingAgain_ = false;
    F::traceServe();
    for (auto it = pending_.begin(); !it.atEnd(); ++it) {
      Key const key = it.key();
      Kiv::Ptr<CounterInfo> const counterInfo = allocateCounter(FlexCounters::FapId::allFapsId());
      if (!counterInfo) {
        F::traceServeFailed();
        // Without a free counter the remaining keys would fail as well; they stay queued with
        // their counts.
        break;
      }
      serveOne(key, counterInfo);
    }
  } while (servePendingAgain_);
  servingPending_ = false;
}

// Moves the whole waiting count over: a key queued with 3 references starts with a count of 3 on
// its new counter, so it takes three removals to free it.
template <class F>
void VxlanFlexCounterSm<F>::serveOne(Key const& key, Kiv::Ptr<CounterInfo> const& counterInfo) {
  U32 const n = pendingCount(key);
  if constexpr (F::statusBeforeCount) {
    F::traceServed(key, n);
    KIV_ASSERT_TEXT(n > 0, F::pendingCountCheck);
    pendingDel(key);
    counterIs(key, n);
    F::entryIs(*status_, key, counterInfo);
  } else {
    KIV_ASSERT_TEXT(n > 0, F::pendingCountCheck);
    F::traceServed(key, n);
    counterIs(key, n);
    F::entryIs(*status_, key, counterInfo);
    pendingDel(key);
  }
}

template <class F>
void VxlanFlexCounterSm<F>::clearKey(Key const& key) {
  F::traceClear(key);
  // Only a counter of this run: an entry left by an earlier run may name an index that another
  // key holds now.
  if (counted_.contains(key)) {
    if (Kiv::Ptr<CounterInfo> const counterInfo = F::entry(*status_, key)) {
      clearCounter(counterInfo->fapId(), counterInfo->counterIndex());
      return;
    }
  }
  // Reached also for a key that is still queued, as it has no counter to clear.
  F::traceNoEntry(key);
}

// ---- VTI reactors

template <class F>
void VxlanFlexCounterSm<F>::VtiReactor::handleInitialized() {
  F::traceVtiInitialized();
  // Takes up the keys that the VTI lists already; later changes come one by one through handleKey.
  for (auto it = F::keyIter(*this->input()); !it.atEnd(); ++it) handleKey(it.key());
  initialized_ = true;
}

// Works from the present state, not from the kind of event. Listed but not held takes a reference,
// held but not listed releases it, and the other two cases do nothing, so a repeated notification
// cannot count twice.
template <class F>
void VxlanFlexCounterSm<F>::VtiReactor::handleKey(RawKey const& rawKey) {
  F::traceHandleKey(rawKey);
  std::optional<Key> const key = F::keyOf(rawKey);
  if (!key) {
    F::traceNotAKey(rawKey);
    return;
  }
  bool const present = F::vtiHolds(*this->input(), rawKey);
  bool const held = held_.contains(*key);
  if (present && !held) take(*key);
  if (!present && held) release(*key);
}

template <class F>
void VxlanFlexCounterSm<F>::VtiReactor::take(Key const& key) {
  // The key is marked as held before the engine is called, so a nested handleKey for it would not
  // take a second reference; release unmarks first for the same reason.
  held_.insert(key, true);
  this->sm().addReference(key);
}

template <class F>
void VxlanFlexCounterSm<F>::VtiReactor::release(Key const& key) {
  held_.erase(key);
  this->sm().removeReference(key);
}

template <class F>
void VxlanFlexCounterSm<F>::VtiReactor::handleDel() {
  F::traceHandleDel(*this->input());
  // The references and entries are then kept on purpose, as far as the feature allows it.
  if (F::keepOnTermination && this->sm().skipCleanupOnTermination()) return;
  // release erases from held_, so the keys are copied before the walk that changes it.
  std::vector<Key> keys;
  for (auto it = held_.begin(); !it.atEnd(); ++it) keys.push_back(it.key());
  for (Key const& key : keys) release(key);
}

// Moves the reactor to another object of the same VTI. New keys are taken before missing ones are
// released, and a key listed by both objects is not touched, so its counter stays.
template <class F>
void VxlanFlexCounterSm<F>::VtiReactor::follow(Kiv::Ptr<Vti const> vti) {
  this->inputIs(std::move(vti));
  for (auto it = F::keyIter(*this->input()); !it.atEnd(); ++it) handleKey(it.key());
  std::vector<Key> gone;
  for (auto it = held_.begin(); !it.atEnd(); ++it)
    if (!F::vtiHolds(*this->input(), RawKey(it.key()))) gone.push_back(it.key());
  for (Key const& key : gone) release(key);
}

// Used both for deleting a VTI and for retiring them all. handleDel still needs the reactor's
// input, for its trace.
template <class F>
void VxlanFlexCounterSm<F>::retireVti(VtiReactorType& reactor) {
  reactor.kivDoZombieReactors(true);
  reactor.handleDel();
}

template <class F>
void VxlanFlexCounterSm<F>::vtiIs(Kiv::Ptr<Vti const> vti) {
  Kiv::validPtr(vti);
  Lanx::IntfId const vtiId = F::vtiId(*vti);
  if (VtiReactorType* existing = vtis_.find(vtiId)) {
    // The same object again changes nothing; another object under the same id is compared key by
    // key.
    if (existing->input() != vti) existing->follow(vti);
    return;
  }
  // A VTI added later starts with the engine's present notification setting.
  vtis_.ensure(vtiId, this, vti).hasNotificationActiveIs(hasNotificationActive());
}

template <class F>
void VxlanFlexCounterSm<F>::vtiDel(Lanx::IntfId vtiId) {
  VtiReactorType* reactor = vtis_.find(vtiId);
  if (!reactor) return;
  // Must come before the erase: the reactor's held_ is the only record of which references this
  // VTI has.
  retireVti(*reactor);
  vtis_.erase(vtiId);
}

// Brings one VTI in line with the directory: present means followed, absent means dropped.
template <class F>
void VxlanFlexCounterSm<F>::mirrorVti(Lanx::IntfId vtiId) {
  if (!vtiDir_) return;
  if (Kiv::Ptr<Vti const> const vti = F::vtiOf(*vtiDir_->input(), vtiId)) {
    vtiIs(vti);
  } else {
    vtiDel(vtiId);
  }
}

template <class F>
void VxlanFlexCounterSm<F>::mirrorVtis() {
  if (!vtiDir_) return;
  VtiDir const& dir = *vtiDir_->input();
  // Present VTIs are added before absent ones go. If a key moves from a leaving VTI to a new one,
  // its count can run 1, 2, 1; the other way round it would reach 0, and the counter would be
  // freed.
  for (auto it = F::vtiIter(dir); !it.atEnd(); ++it) vtiIs(it.value());
  // vtiDel erases from vtis_, so the ids are collected first and deleted after the walk.
  std::vector<Lanx::IntfId> gone;
  vtis_.forEach([&](Lanx::IntfId vtiId, VtiReactorType&) {
    if (!F::vtiOf(dir, vtiId)) gone.push_back(vtiId);
  });
  for (Lanx::IntfId const vtiId : gone) vtiDel(vtiId);
}

template <class F>
void VxlanFlexCounterSm<F>::vtiDirIs(Kiv::Ptr<VtiDir const> dir) {
  if (!dir) {
    vtiDir_.reset();
  } else if (!vtiDir_) {
    vtiDirReactorIs(dir);
  } else if (vtiDir_->input() != dir) {
    vtiDir_->inputIs(dir);
    // The new directory may list other VTIs, or other objects for the same ids, so everything is
    // compared again.
    mirrorVtis();
  }
}

template <class F>
void VxlanFlexCounterSm<F>::kivDoZombieReactors(bool zombie) {
  if (vtiDir_) vtiDir_->kivDoZombieReactors(zombie);
  vtis_.forEach([this, zombie](Lanx::IntfId, VtiReactorType& r) {
    // Reactors that are zombies already are skipped, so each one gives its references back once.
    // They stay in vtis_, so the walk is not disturbed.
    if (zombie && !r.isZombie()) {
      retireVti(r);
    } else if (!zombie) {
      r.kivDoZombieReactors(false);
    }
  });
  FlexCounterSm::kivDoZombieReactors(zombie);
}

template <class F>
void VxlanFlexCounterSm<F>::hasNotificationActiveIs(bool active) {
  if (vtiDir_) vtiDir_->hasNotificationActiveIs(active);
  vtis_.forEach([active](Lanx::IntfId, VtiReactorType& r) { r.hasNotificationActiveIs(active); });
  FlexCounterSm::hasNotificationActiveIs(active);
}

// The bodies above are visible in this file only; these lines create the code for the two
// features.
template class VxlanFlexCounterSm<VniFeature>;
template class VxlanFlexCounterSm<VtepFeature>;

// ---- VNI traces

namespace {
// Writes the type's name followed by the VTI's id in quotes and brackets.
template <class Vti, class F>
std::string vtiText(Vti const& vti) {
  std::ostringstream out;
  out << Kiv::typeName<Vti>() << "('" << F::vtiId(vti) << "')";
  return out.str();
}
}  // namespace

void VniFeature::traceInitialized(void const*) { TRACE(5, "handleInitialized"); }
void VniFeature::traceVtiInitialized() {
  TRACE(5, "void Orva::FlexCounter::VniFlexCounterSm::KivVlanVniMapShadow::handleInitialized()");
}
void VniFeature::traceHandleKey(RawKey) { TRACE(5, "handleVni"); }
// Called for a raw key that keyOf rejects; handleKey returns right after it, so such a key never
// reaches a count.
void VniFeature::traceNotAKey(RawKey key) {
  TRACE(1, "handleVni"
               << " key " << key << " is no VNI, ignored");
  vxlanRing().record("handleVni key is no VNI, ignored", key.value());
}
void VniFeature::traceHandleDel(Vti const& vti) {
  TRACE(5, "handleDel"
               << " Vti: " << (vtiText<Vti, VniFeature>(vti)));
}
void VniFeature::traceAdd(Key key) {
  TRACE(5, "addVniFlexCounter"
               << " fcVni: " << key);
}
// The trace text contains the key, while the ring takes a fixed text and the key's value beside
// it. The double blank marks the place of the key.
void VniFeature::traceQueued(Key key) {
  TRACE(7, "Adding: " << key << " to pendingVni ");
  vxlanRing().record("Adding:  to pendingVni ", key.value());
}
void VniFeature::traceRemove(Key key) {
  TRACE(5, "removeVniFlexCounter"
               << " fcVni: " << key);
}
void VniFeature::traceNoReference(Key key) {
  TRACE(1, "removeVniFlexCounter"
               << " fcVni: " << key << " holds no reference, ignored");
  vxlanRing().record("removeVniFlexCounter holds no reference", key.value());
}
void VniFeature::traceServe() { TRACE(5, "processPendingRequests"); }
void VniFeature::traceServeFailed() {
  TRACE(7, "No free VNI counters to allocate");
  vxlanRing().record("No free VNI counters to allocate");
}
// The count is passed by serveOne for both features, but the VNI trace leaves it out.
void VniFeature::traceServed(Key key, U32) {
  TRACE(7, "pending Vni: " << key << " getting  allocated");
  vxlanRing().record("pending Vni:  getting  allocated", key.value());
}
void VniFeature::traceClear(Key key) {
  TRACE(1, "clearVniCounter"
               << " vni: " << key);
}
void VniFeature::traceNoEntry(Key key) { TRACE(9, "no vni: " << key << " to clear"); }

// ---- VTEP traces

void VtepFeature::traceInitialized(void const* sm) {
  TRACE(1, "virtual void Orva::FlexCounter::VtepFlexCounterSm::handleInitialized()"
               << " this: " << sm);
}
void VtepFeature::traceVtiInitialized() {
  TRACE(1, "void Orva::FlexCounter::VtepFlexCounterSm::KivVxlanHwStatus::handleInitialized()");
}
void VtepFeature::traceHandleKey(RawKey key) {
  TRACE(1, "handleVtep"
               << " vtep: " << key);
}
void VtepFeature::traceHandleDel(Vti const& vti) {
  TRACE(1, "handleDel"
               << " Vti: " << (vtiText<Vti, VtepFeature>(vti)));
}
void VtepFeature::traceAdd(Key key) {
  TRACE(1, "addVtepFlexCounter"
               << " vtep: " << key);
}
// Shows the count before the new reference: with 2 in the trace, addReference goes on to store 3.
void VtepFeature::traceAddCounted(Key key, U32 count) {
  TRACE(3, "Vtep: " << key << " exists, count: " << count);
}
// Also the count before the increase, here of a key in the queue.
void VtepFeature::traceAddPending(Key key, U32 count) {
  TRACE(3, "Vtep: " << key << " already pending, count: " << count);
}
void VtepFeature::traceAllocated(Key key) { TRACE(3, "Vtep: " << key << " added!"); }
void VtepFeature::traceQueued(Key key) {
  TRACE(3, "Adding: " << key << " to pendingVtep ");
  vxlanRing().record("Adding:  to pendingVtep ", key.value());
}
void VtepFeature::traceRemove(Key key) {
  TRACE(1, "removeVtepFlexCounter"
               << " vtep: " << key);
}
// The count before the removal, so 1 means that the counter is about to be freed.
void VtepFeature::traceRemoveCounted(U32 count) { TRACE(3, "vtepCount: " << count); }
void VtepFeature::traceNoReference(Key key) {
  TRACE(1, "removeVtepFlexCounter"
               << " vtep: " << key << " holds no reference, ignored");
  vxlanRing().record("removeVtepFlexCounter holds no reference", key.value());
}
void VtepFeature::traceServe() { TRACE(1, "processPendingRequests"); }
void VtepFeature::traceServeFailed() {
  TRACE(3, "No free VTEP counters to allocate");
  vxlanRing().record("No free VTEP counters to allocate");
}
// Unlike the VNI trace, this one reports the waiting count, which becomes the counter's count.
void VtepFeature::traceServed(Key key, U32 count) {
  TRACE(3, "pending Vtep: " << key << " getting allocated, count: " << count);
  vxlanRing().record("pending Vtep:  getting allocated, count: ", key.value(), count);
}
void VtepFeature::traceClear(Key key) {
  TRACE(1, "clearVtepCounter"
               << " vtep: " << key);
}
// Goes into the ring as well, whereas the VNI counterpart only traces.
void VtepFeature::traceNoEntry(Key key) {
  TRACE(9, "no vtep: " << key << " to clear");
  vxlanRing().record("no vtep:  to clear", key.value());
}

}  // namespace Orva::FlexCounter
