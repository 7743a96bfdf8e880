#pragma once
// The body that the VNI and the VTEP counter engines share: a reference count per key (a VNI, a
// remote VTEP's address), a counter object while the count is at least one, a queue of keys that
// wait for a free counter, and one reactor per VXLAN tunnel interface (VTI) whose collection of
// keys it follows. Each VTI holds at most one reference per key and releases exactly those it
// holds. The twins differ only in their Feature traits: key and input types, trace texts and
// levels, and the order of a few steps.
#include <optional>
#include <vector>

#include "flex/OrvaFlexCounterSm.h"
#include "flex/vxlan/OrvaFlexCounterVxlan.h"

namespace Orva::FlexCounter {

/// The ring trace of the VXLAN counters.
Ringlog::Ring& vxlanRing();

template <class Feature>
class VxlanFlexCounterSm : public FlexCounterSm {
 public:
  using Key = typename Feature::Key;
  using RawKey = typename Feature::RawKey;
  using StatusType = typename Feature::Status;
  using VtiDir = typename Feature::VtiDir;
  using Vti = typename Feature::Vti;

  /// One VTI's reactor. It remembers the keys it holds a reference for, so that a notification
  /// for a key that stays, or a rebinding to another entity, changes counts only by difference.
  class VtiReactor : public Kiv::InputReactor<VxlanFlexCounterSm, typename Vti::NotifieeConst> {
   public:
    using Base = Kiv::InputReactor<VxlanFlexCounterSm, typename Vti::NotifieeConst>;
    VtiReactor(VxlanFlexCounterSm* sm, Kiv::Ptr<Vti const> vti) : Base(sm, std::move(vti)) {
      handleInitialized();
    }
    bool initialized() const { return initialized_; }
    void initializedIs(bool initialized) { initialized_ = initialized; }
    size_t heldSize() const { return held_.size(); }

    /// Takes a reference for every key of the VTI.
    void handleInitialized();
    /// Follows one key: a reference while the VTI holds it, none once it does not.
    void handleKey(RawKey const& rawKey);
    /// Releases every reference the reactor holds.
    void handleDel();
    /// Watches another entity of the same VTI and follows its keys.
    void follow(Kiv::Ptr<Vti const> vti);

   private:
    void take(Key const& key);
    void release(Key const& key);
    Kiv::HashMap<Key, bool> held_;
    bool initialized_ = false;
  };

  /// The reactor on the VTI directory; the feature's hooks call these.
  struct KivVtiDir : Kiv::InputReactor<VxlanFlexCounterSm, typename VtiDir::NotifieeConst> {
    using KivVtiDir::InputReactor::InputReactor;
    void onVti(Lanx::IntfId const& vtiId) { this->sm().mirrorVti(vtiId); }
    void onVtis() { this->sm().mirrorVtis(); }
  };
  using VtiReactorType = typename Feature::template VtiHooks<VtiReactor>;
  using VtiDirReactorType = typename Feature::template VtiDirHooks<KivVtiDir>;

  VxlanFlexCounterSm(Kiv::Ptr<Config const> config,
                     Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
                     Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
                     Kiv::Ptr<FlexCounterFeatureHelper> helper,
                     Kiv::Ptr<Statehub::EntityManager> entityManager, Kiv::Ptr<StatusType> status);
  ~VxlanFlexCounterSm() override;

  Kiv::Ptr<StatusType> const& status() const { return status_; }

  /// One reference more: the first one allocates a counter or queues the key.
  void addReference(Key const& key);
  /// One reference less: the last one frees the counter (or leaves the queue) and serves the
  /// queue. A key without a reference is traced and ignored.
  void removeReference(Key const& key);
  /// Serves the queue in its own order until the first key it cannot serve.
  void processPendingRequests() override;
  void handleInitialized() override;
  /// Resets the baselines of a key that holds a counter in this run; any other key only traces.
  void clearKey(Key const& key);

  U32 pendingCount(Key const& key) const { return countIn(pending_, key); }
  U32 counterCount(Key const& key) const { return countIn(counted_, key); }
  size_t pendingSize() const { return pending_.size(); }
  size_t counterSize() const { return counted_.size(); }
  void pendingIs(Key const& key, U32 count) { countIs(pending_, key, count); }
  U32 pendingDel(Key const& key) { return countDel(pending_, key); }
  void counterIs(Key const& key, U32 count) { countIs(counted_, key, count); }
  U32 counterDel(Key const& key) { return countDel(counted_, key); }
  void pendingDelAll() { pending_.clear(); }
  void counterDelAll() { counted_.clear(); }

  // The VTI reactors.
  VtiReactorType* vti(Lanx::IntfId vtiId) const { return vtis_.find(vtiId); }
  size_t vtiSize() const { return vtis_.size(); }
  /// A new VTI gets its reactor and its references; a known one follows the entity given.
  /// A null entity raises the range exception.
  void vtiIs(Kiv::Ptr<Vti const> vti);
  /// The reactor leaves and releases the VTI's references.
  void vtiDel(Lanx::IntfId vtiId);
  void mirrorVti(Lanx::IntfId vtiId);
  void mirrorVtis();
  /// Rebinding to another directory mirrors it; null drops the reactor and keeps every count.
  void vtiDirIs(Kiv::Ptr<VtiDir const> dir);
  Kiv::Ptr<VtiDir const> vtiDir() const { return vtiDir_ ? vtiDir_->input() : nullptr; }

  void kivDoZombieReactors(bool zombie) override;
  void hasNotificationActiveIs(bool active) override;

 protected:
  /// Binds to the VTI directory without looking at it; mirrorVtis() then takes the VTIs in.
  void vtiDirReactorIs(Kiv::Ptr<VtiDir const> dir) {
    if (!dir) return;
    vtiDir_ = std::make_unique<VtiDirReactorType>(this, dir);
    vtiDir_->hasNotificationActiveIs(hasNotificationActive());
  }

 private:
  static U32 countIn(Kiv::HashMap<Key, U32> const& map, Key const& key) {
    U32 const* count = map.find(key);
    return count ? *count : 0;
  }
  static void countIs(Kiv::HashMap<Key, U32>& map, Key const& key, U32 count) {
    KIV_ASSERT(count != 0);
    map.insert(key, count);
  }
  static U32 countDel(Kiv::HashMap<Key, U32>& map, Key const& key) {
    return map.erase(key).value_or(0);
  }
  void serveOne(Key const& key, Kiv::Ptr<CounterInfo> const& counterInfo);
  void retireVti(VtiReactorType& reactor);

  Kiv::Ptr<StatusType> status_;
  std::unique_ptr<VtiDirReactorType> vtiDir_;
  Kiv::HashMap<Key, U32> pending_;
  Kiv::HashMap<Key, U32> counted_;
  Kiv::ReactorMap<Lanx::IntfId, VtiReactorType> vtis_;
  bool servingPending_ = false;
  bool servePendingAgain_ = false;
};

}  // namespace Orva::FlexCounter
