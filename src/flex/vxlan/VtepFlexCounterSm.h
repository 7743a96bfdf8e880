/*
 * Binds the shared counting body to remote VTEP addresses and adds a second source of references
 * beside the VTIs. VtepFeature is a bundle of constants and static functions, so the body reaches
 * the status, the VTI directory and the traces through calls settled at compile time.
 * Notifications carry just an address; the handler then looks up whether the source still holds it
 * and turns a difference into one added or one removed reference. Both sources feed the same
 * count, so each has to remember what it holds and give that back exactly once.
 */
#pragma once
// The VTEP counter engine: every remote VTEP address that a VTI's hardware status lists, or that
// the head-end-replication set holds, has one flex counter, published in the VTEP status. An
// address's count is the number of VTIs that list it, plus one while the set holds it. With
// skipCleanupOnTermination set, its teardown releases nothing and the status keeps every entry.
#include "flex/vxlan/VxlanFlexCounterSm.h"
#include "platform/orvavxlan/OrvaVxlan.h"

namespace Orva::FlexCounter {

/// What makes the VTEP engine of the shared body.
struct VtepFeature {
  using Key = Lanx::IpAddr;
  using RawKey = Lanx::IpAddr;
  using Status = VtepFlexCounterStatus;
  using VtiDir = Vxlan::VxlanHwStatusDir;
  using Vti = Vxlan::VxlanHwStatus;
  // For a counter obtained at once, addReference publishes the status entry before it sets the
  // count. In serveOne the same constant selects another order: the key leaves the queue, then the
  // count is set, then the entry is published.
  static constexpr bool statusBeforeCount = true;
  /// What a served queue entry must hold, as its assertion reports it.
  static constexpr char const* pendingCountCheck = "pendingVtepCount > 0";
  // Lets VtiReactor::handleDel honour skipCleanupOnTermination; with false here the references
  // would be released whatever that setting says.
  static constexpr bool keepOnTermination = true;

  // The next three functions are the body's whole access to the published entries: read, set and
  // delete by address.
  static Kiv::Ptr<CounterInfo> entry(Status const& s, Key key) { return s.vtepCounterInfo(key); }
  static void entryIs(Status& s, Key key, Kiv::Ptr<CounterInfo> const& c) {
    s.vtepCounterInfoIs(key, c);
  }
  static void entryDel(Status& s, Key key) { s.vtepCounterInfoDel(key); }
  static Kiv::Ptr<Vti> vtiOf(VtiDir const& dir, Lanx::IntfId id) { return dir.vxlanHwStatus(id); }
  static auto vtiIter(VtiDir const& dir) { return dir.vxlanHwStatusIter(); }
  static Lanx::IntfId vtiId(Vti const& vti) { return vti.intfId(); }
  // Asks the VTI's present status, which is how handleKey tells an added address from a removed
  // one.
  static bool vtiHolds(Vti const& vti, RawKey key) { return vti.remoteVtepHas(key); }
  static auto keyIter(Vti const& vti) { return vti.remoteVtepIter(); }
  // Every address is a valid key, so the result is never empty and the body's "not a key" branch
  // is not taken for VTEPs. That is why traceNotAKey has an empty body.
  static std::optional<Key> keyOf(RawKey raw) { return raw; }

  // Gives the body's VTI reactor the callback name that VxlanHwStatus uses. Body is a dependent
  // base, hence the this-> in the calls.
  template <class Body>
  struct VtiHooks : Body {
    using Body::Body;
    // The callback does not say whether the address came or went; handleKey finds out.
    void onRemoteVtep(Lanx::IpAddr vtep) override { this->handleKey(vtep); }
  };
  template <class Body>
  struct VtiDirHooks : Body {
    using Body::Body;
    void onVxlanHwStatus(Lanx::IntfId vtiId) override { this->onVti(vtiId); }
    void onVxlanHwStatuskivImmediate() override { this->onVtis(); }
  };

  static void traceInitialized(void const* sm);
  static void traceVtiInitialized();
  static void traceHandleKey(RawKey key);
  static void traceNotAKey(RawKey) {}
  static void traceHandleDel(Vti const& vti);
  static void traceAdd(Key key);
  static void traceAddCounted(Key key, U32 count);
  static void traceAddPending(Key key, U32 count);
  static void traceAllocated(Key key);
  static void traceQueued(Key key);
  static void traceRemove(Key key);
  static void traceRemoveCounted(U32 count);
  static void traceNoReference(Key key);
  static void traceServe();
  static void traceServeFailed();
  static void traceServed(Key key, U32 count);
  static void traceClear(Key key);
  static void traceNoEntry(Key key);
};

// One count per address serves both sources. If two VTIs list an address and the
// head-end-replication set holds it, the count is 3, and the counter is freed only after three
// removals.
class VtepFlexCounterSm : public VxlanFlexCounterSm<VtepFeature> {
  KIV_TYPE(VtepFlexCounterSm, FlexCounterSm)

 public:
  using KivVxlanHwStatusDir = VtiDirReactorType;
  using KivVxlanHwStatus = VtiReactorType;
  // Passes each address notified by the head-end-replication set to the engine, which keeps the
  // record of held addresses itself in herHeld_.
  struct KivOrvaVxlanHwHerVtepStatusDir
      : Kiv::InputReactor<VtepFlexCounterSm,
                          Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir::NotifieeConst> {
    using InputReactor::InputReactor;
    void onOrvaVxlanHwHerVtepStatus(Lanx::IpAddr vtep) override { sm().handleHwHerVtep(vtep); }
  };

  VtepFlexCounterSm(Kiv::Ptr<Config const> config,
                    Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
                    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
                    Kiv::Ptr<FlexCounterFeatureHelper> helper,
                    Kiv::Ptr<Statehub::EntityManager> entityManager,
                    Kiv::Ptr<VtepFlexCounterStatus> vtepFlexCounterStatus,
                    Kiv::Ptr<Vxlan::VxlanHwStatusDir const> vxlanHwStatusDir,
                    Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> herVtepStatusDir);
  // The shared body's destructor merely detaches reactors, so the references must be released
  // before it runs.
  ~VtepFlexCounterSm() override;

  Kiv::Ptr<VtepFlexCounterStatus> const& vtepFlexCounterStatus() const { return status(); }
  Kiv::Ptr<Vxlan::VxlanHwStatusDir const> vxlanHwStatusDir() const { return vtiDir(); }
  // The same directory changes nothing. Another one is mirrored at once: its VTIs are followed,
  // and those it lacks are dropped together with their references.
  void vxlanHwStatusDirIs(Kiv::Ptr<Vxlan::VxlanHwStatusDir const> dir) { vtiDirIs(dir); }
  // Drops the directory reactor alone; the VTI reactors stay with the references they hold.
  void vxlanHwStatusDirDel() { vtiDirIs(nullptr); }
  Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> orvaVxlanHwHerVtepStatusDir() const;
  /// Another set is watched from now on; no count changes.
  void orvaVxlanHwHerVtepStatusDirIs(Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> dir);
  void orvaVxlanHwHerVtepStatusDirDel() { orvaVxlanHwHerVtepStatusDirIs(nullptr); }

  // Adds one reference, whoever the caller is; nothing here remembers the source, so each call
  // needs one matching removeVtepFlexCounter.
  void addVtepFlexCounter(Lanx::IpAddr vtep) { addReference(vtep); }
  void removeVtepFlexCounter(Lanx::IpAddr vtep) { removeReference(vtep); }
  void clearVtepCounter(Lanx::IpAddr vtep) { clearKey(vtep); }
  /// Follows the head-end-replication set for one address: one reference while the set holds it.
  void handleHwHerVtep(Lanx::IpAddr vtep);
  void handleHwHerVtep();
  /// Releases the head-end-replication references, unless skipCleanupOnTermination is set.
  void cleanupHwHerVtep();

  // References of an address that still waits for a free counter. Outside a hand-over in serveOne,
  // an address has either this count or the one below, not both.
  U32 pendingVtep(Lanx::IpAddr vtep) const { return pendingCount(vtep); }
  U32 vtepFlexCounter(Lanx::IpAddr vtep) const { return counterCount(vtep); }
  // Plain access to the queue's number. Adding and removing references goes through
  // addVtepFlexCounter and removeVtepFlexCounter, which keep count, counter and status entry in
  // step.
  void pendingVtepIs(Lanx::IpAddr vtep, U32 count) { pendingIs(vtep, count); }
  U32 pendingVtepDel(Lanx::IpAddr vtep) { return pendingDel(vtep); }
  void pendingVtepNotify(Lanx::IpAddr) {}
  void pendingVtepDelAll() { pendingDelAll(); }
  void vtepFlexCounterIs(Lanx::IpAddr vtep, U32 count) { counterIs(vtep, count); }
  U32 vtepFlexCounterDel(Lanx::IpAddr vtep) { return counterDel(vtep); }
  void vtepFlexCounterNotify(Lanx::IpAddr) {}
  void vtepFlexCounterDelAll() { counterDelAll(); }
  KivVxlanHwStatus* vxlanHwStatus(Lanx::IntfId vtiId) const { return vti(vtiId); }
  // The status must not be null, because the VTI's id is read from it.
  void vxlanHwStatusIs(Kiv::Ptr<Vxlan::VxlanHwStatus const> status) { vtiIs(status); }
  // An id that is not followed is ignored.
  void vxlanHwStatusDel(Lanx::IntfId vtiId) { vtiDel(vtiId); }
  void vxlanHwStatusNotify(Lanx::IntfId) {}

  // The shared body covers the VTI directory and the VTIs; the head-end-replication reactor
  // belongs to this class, hence the two overrides.
  void kivDoZombieReactors(bool zombie) override;
  void hasNotificationActiveIs(bool active) override;

  KIV_OPERATION(processPendingRequests);
  KIV_OPERATION(handleInitialized);
  KIV_OPERATION(cleanupHwHerVtep);
  KIV_OPERATION(addVtepFlexCounter);
  KIV_OPERATION(removeVtepFlexCounter);
  KIV_OPERATION(clearVtepCounter);

 private:
  // handleHwHerVtep is overloaded, so the cast is needed to pick the overload that takes one
  // address.
  static inline bool const kivOperationHandleHwHerVtep_ =
      Kiv::registerOperation<VtepFlexCounterSm,
                             static_cast<void (VtepFlexCounterSm::*)(Lanx::IpAddr)>(
                                 &VtepFlexCounterSm::handleHwHerVtep)>("handleHwHerVtep");

  std::unique_ptr<KivOrvaVxlanHwHerVtepStatusDir> herVtepStatusDir_;
  /// The addresses the head-end-replication set holds a reference for.
  Kiv::HashMap<Lanx::IpAddr, bool> herHeld_;
};

// The VTEP control drops its previous engine before it calls this, since two engines would share
// the feature's agent Config.
Kiv::Ptr<VtepFlexCounterSm> VtepFlexCounterSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<VtepFlexCounterStatus> vtepFlexCounterStatus,
    Kiv::Ptr<Vxlan::VxlanHwStatusDir const> vxlanHwStatusDir,
    Kiv::Ptr<Orva::VXLAN::OrvaVxlanHwHerVtepStatusDir const> orvaVxlanHwHerVtepStatusDir);

}  // namespace Orva::FlexCounter
