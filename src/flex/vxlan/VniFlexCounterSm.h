#pragma once
// The VNI counter engine: every VNI mapped on at least one VTI holds one flex counter, published
// in the VNI status. A VNI's reference count is the number of VTIs whose VLAN-VNI map holds it.
// The engine allocates afresh after a restart and overwrites the status entries of the VNIs it
// counts again; its teardown releases every VNI, whatever skipCleanupOnTermination says.
#include "flex/vxlan/VxlanFlexCounterSm.h"
#include "platform/orvavxlan/OrvaVxlan.h"

namespace Orva::FlexCounter {

class VniFlexCounterSm;

/// What makes the VNI engine of the shared body.
struct VniFeature {
  using Key = Vxlan::Vni;
  using RawKey = Vxlan::VniOrNone;
  using Status = VniFlexCounterStatus;
  using VtiDir = Orva::VXLAN::OrvaVniInfo;
  using Vti = Orva::VXLAN::VlanVniMapShadow;
  /// The count is set before the status entry when a VNI gets its counter.
  static constexpr bool statusBeforeCount = false;
  /// A VTI's removal releases its VNIs also when the engine is kept for a restart.
  /// What a served queue entry must hold, as its assertion reports it.
  static constexpr char const* pendingCountCheck = "pendingVniCount > 0";
  static constexpr bool keepOnTermination = false;

  static Kiv::Ptr<CounterInfo> entry(Status const& s, Key key) { return s.vniCounterInfo(key); }
  static void entryIs(Status& s, Key key, Kiv::Ptr<CounterInfo> const& c) {
    s.vniCounterInfoIs(key, c);
  }
  static void entryDel(Status& s, Key key) { s.vniCounterInfoDel(key); }
  static Kiv::Ptr<Vti> vtiOf(VtiDir const& dir, Lanx::IntfId id) {
    return dir.vlanVniMapShadow(id);
  }
  static auto vtiIter(VtiDir const& dir) { return dir.vlanVniMapShadowIter(); }
  static Lanx::IntfId vtiId(Vti const& vti) { return vti.vtiIntfId(); }
  static bool vtiHolds(Vti const& vti, RawKey key) { return vti.vniVlanMapHas(key); }
  static auto keyIter(Vti const& vti) { return vti.vniVlanMapIter(); }
  /// The VNI of a map key; none for the no-VNI value.
  static std::optional<Key> keyOf(RawKey raw) {
    return raw.isValid() ? std::optional<Key>(raw.vni()) : std::nullopt;
  }

  template <class Body>
  struct VtiHooks : Body {
    using Body::Body;
    void onVniVlanMap(Vxlan::VniOrNone key) override { this->handleKey(key); }
  };
  template <class Body>
  struct VtiDirHooks : Body {
    using Body::Body;
    void onVlanVniMapShadow(Lanx::IntfId vtiId) override { this->onVti(vtiId); }
    void onVlanVniMapShadowkivImmediate() override { this->onVtis(); }
  };

  static void traceInitialized(void const* sm);
  static void traceVtiInitialized();
  static void traceHandleKey(RawKey key);
  static void traceNotAKey(RawKey key);
  static void traceHandleDel(Vti const& vti);
  static void traceAdd(Key key);
  static void traceAddCounted(Key, U32) {}
  static void traceAddPending(Key, U32) {}
  static void traceAllocated(Key) {}
  static void traceQueued(Key key);
  static void traceRemove(Key key);
  static void traceRemoveCounted(U32) {}
  static void traceNoReference(Key key);
  static void traceServe();
  static void traceServeFailed();
  static void traceServed(Key key, U32 count);
  static void traceClear(Key key);
  static void traceNoEntry(Key key);
};

class VniFlexCounterSm : public VxlanFlexCounterSm<VniFeature> {
  KIV_TYPE(VniFlexCounterSm, FlexCounterSm)

 public:
  using KivVniInfo = VtiDirReactorType;
  using KivVlanVniMapShadow = VtiReactorType;

  VniFlexCounterSm(Kiv::Ptr<Config const> config,
                   Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
                   Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
                   Kiv::Ptr<FlexCounterFeatureHelper> helper,
                   Kiv::Ptr<Statehub::EntityManager> entityManager,
                   Kiv::Ptr<VniFlexCounterStatus> vniFlexCounterStatus,
                   Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> vniInfo);
  ~VniFlexCounterSm() override;

  Kiv::Ptr<VniFlexCounterStatus> const& vniFlexCounterStatus() const { return status(); }
  Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> vniInfo() const { return vtiDir(); }
  void vniInfoIs(Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> vniInfo) { vtiDirIs(vniInfo); }
  void vniInfoDel() { vtiDirIs(nullptr); }

  void addVniFlexCounter(Vxlan::Vni vni) { addReference(vni); }
  void removeVniFlexCounter(Vxlan::Vni vni) { removeReference(vni); }
  void clearVniCounter(Vxlan::Vni vni) { clearKey(vni); }

  U32 pendingVni(Vxlan::Vni vni) const { return pendingCount(vni); }
  U32 vniFlexCounter(Vxlan::Vni vni) const { return counterCount(vni); }
  void pendingVniIs(Vxlan::Vni vni, U32 count) { pendingIs(vni, count); }
  U32 pendingVniDel(Vxlan::Vni vni) { return pendingDel(vni); }
  void pendingVniNotify(Vxlan::Vni) {}
  void pendingVniDelAll() { pendingDelAll(); }
  void vniFlexCounterIs(Vxlan::Vni vni, U32 count) { counterIs(vni, count); }
  U32 vniFlexCounterDel(Vxlan::Vni vni) { return counterDel(vni); }
  void vniFlexCounterNotify(Vxlan::Vni) {}
  void vniFlexCounterDelAll() { counterDelAll(); }
  KivVlanVniMapShadow* vlanVniMapShadow(Lanx::IntfId vtiId) const { return vti(vtiId); }
  void vlanVniMapShadowIs(Kiv::Ptr<Orva::VXLAN::VlanVniMapShadow const> shadow) { vtiIs(shadow); }
  void vlanVniMapShadowDel(Lanx::IntfId vtiId) { vtiDel(vtiId); }
  void vlanVniMapShadowNotify(Lanx::IntfId) {}

  KIV_OPERATION(processPendingRequests);
  KIV_OPERATION(handleInitialized);
  KIV_OPERATION(addVniFlexCounter);
  KIV_OPERATION(removeVniFlexCounter);
  KIV_OPERATION(clearVniCounter);
};

Kiv::Ptr<VniFlexCounterSm> VniFlexCounterSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<VniFlexCounterStatus> vniFlexCounterStatus,
    Kiv::Ptr<Orva::VXLAN::OrvaVniInfo const> vniInfo);

}  // namespace Orva::FlexCounter
