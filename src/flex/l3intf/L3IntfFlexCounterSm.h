#pragma once
// The flex-counter engine of one direction (ingress or egress) of the L3-interface counters.
//
// Every interface with an IPv4 or an IPv6 status whose kind is enabled in the direction gets one
// counter object, shared by both address families, published in the direction's status. An
// interface for which no index is free waits in a pending queue until the engine gets a new pool
// or finishes delayed frees. The counter is freed when the last family lets go of it, when its
// kind is disabled, or when the engine is destroyed (unless skipCleanupOnTermination is set, in
// which case the status keeps its entries and the next engine re-adopts them by index).
//
// The enable control that creates the engine must outlive it: the engine reads its kind flags
// through a plain pointer, also during its own destruction.
#include "flex/OrvaFlexCounterSm.h"
#include "flex/l3intf/OrvaFlexCounterL3Intf.h"
#include "platform/ip/IpStatus.h"
#include "platform/ip6/Ip6Status.h"

namespace Orva::FlexCounter {

class L3IntfFlexCounterCoreSm;

/// The two address families, which differ only in their platform types and trace texts.
struct Ipv4Family {
  using Status = Ip::Status;
  using IntfStatus = Ip::IpIntfStatus;
  static constexpr char const* claimName = "ipFcInitialize";
  static constexpr char const* releaseName = "handleIpFcDel";
  static constexpr char const* claimedBefore = "";
  static constexpr char const* claimedAfter = " has counters";
  static constexpr char const* otherClaims = " skip as v6 intf exists for ";
  static Kiv::Ptr<IntfStatus> entry(Status const& status, Lanx::IntfId intfId) {
    return status.ipIntfStatus(intfId);
  }
  static auto iter(Status const& status) { return status.ipIntfStatusIter(); }
};

struct Ipv6Family {
  using Status = Ip6::Status;
  using IntfStatus = Ip6::IntfStatus;
  static constexpr char const* claimName = "ip6FcInitialize";
  static constexpr char const* releaseName = "handleIp6FcDel";
  static constexpr char const* claimedBefore = " nothing to do for ";
  static constexpr char const* claimedAfter = "";
  static constexpr char const* otherClaims = " skip as v4 intf exists for ";
  static Kiv::Ptr<IntfStatus> entry(Status const& status, Lanx::IntfId intfId) {
    return status.intf(intfId);
  }
  static auto iter(Status const& status) { return status.intfIter(); }
};

class L3IntfFlexCounterSm : public FlexCounterSm {
  KIV_TYPE(L3IntfFlexCounterSm, FlexCounterSm)

 public:
  /// One address family's reactor on one interface's IP status. `hasCounter` means that the
  /// family claims the interface's counter.
  template <class Family>
  class KivFamilyIntfStatus
      : public Kiv::InputReactor<L3IntfFlexCounterSm, typename Family::IntfStatus::NotifieeConst> {
   public:
    KivFamilyIntfStatus(L3IntfFlexCounterSm* sm, Lanx::IntfId intfId,
                        Kiv::Ptr<typename Family::IntfStatus const> status)
        : KivFamilyIntfStatus::InputReactor(sm, std::move(status)), intfId_(intfId) {}
    Lanx::IntfId intfId() const { return intfId_; }
    bool hasCounter() const { return hasCounter_; }
    void hasCounterIs(bool hasCounter) { hasCounter_ = hasCounter; }
    /// Claims the counter when the kind is enabled, or releases it when not.
    void fcInitialize();
    /// Gives up this family's claim; the last claim frees the counter.
    void handleFcDel();

   private:
    Lanx::IntfId intfId_;
    bool hasCounter_ = false;
  };
  using KivIpIntfStatus = KivFamilyIntfStatus<Ipv4Family>;
  using KivIp6IntfStatus = KivFamilyIntfStatus<Ipv6Family>;

  struct KivIpStatus : Kiv::InputReactor<L3IntfFlexCounterSm, Ip::Status::NotifieeConst> {
    using InputReactor::InputReactor;
    void onIpIntfStatus(Lanx::IntfId intfId) override;
    void onIpIntfStatuskivImmediate() override;
  };
  struct KivIp6Status : Kiv::InputReactor<L3IntfFlexCounterSm, Ip6::Status::NotifieeConst> {
    using InputReactor::InputReactor;
    void onIntf(Lanx::IntfId intfId) override;
    void onIntfkivImmediate() override;
  };

  L3IntfFlexCounterSm(Kiv::Ptr<Config const> config,
                      Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
                      Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
                      Kiv::Ptr<FlexCounterFeatureHelper> helper,
                      Kiv::Ptr<Statehub::EntityManager> entityManager,
                      Kiv::Ptr<L3IntfFlexCounterStatus> l3IntfFlexCounterStatus,
                      Kiv::Ptr<Ip::Status const> ipStatus, Kiv::Ptr<Ip6::Status const> ip6Status,
                      L3IntfFlexCounterCoreSm const* l3IntfFlexCounterCoreSm);
  ~L3IntfFlexCounterSm() override;

  Kiv::Ptr<L3IntfFlexCounterStatus> const& l3IntfFlexCounterStatus() const { return status_; }
  L3IntfFlexCounterCoreSm const* l3IntfFlexCounterCoreSm() const { return core_; }
  Kiv::Ptr<Ip::Status const> ipStatus() const;
  Kiv::Ptr<Ip6::Status const> ip6Status() const;
  bool l3FcSmResynced() const { return l3FcSmResynced_; }
  void l3FcSmResyncedIs(bool resynced) { l3FcSmResynced_ = resynced; }

  /// Whether the interface's kind counts in this direction.
  bool getCtrEnabled(Lanx::IntfId intfId) const;
  /// Re-examines every interface after the enabled kinds changed.
  void rescanIntfStatus();
  /// Serves the pending queue in its own order until the first interface it cannot serve.
  void processPendingRequests() override;
  void handleL3FcAdd(Lanx::IntfId intfId);
  void handleL3FcDel(Lanx::IntfId intfId);
  /// Restart recovery: re-adopts or drops the counters left in the status. Runs once.
  void l3FcSmResync();

  // Interfaces waiting for a free counter index.
  bool pendingRequest(Lanx::IntfId intfId) const { return pending_.contains(intfId); }
  size_t pendingRequestSize() const { return pending_.size(); }
  void pendingRequestIs(Lanx::IntfId intfId, bool pending);
  void pendingRequestDel(Lanx::IntfId intfId) { pending_.erase(intfId); }
  void pendingRequestNotify(Lanx::IntfId) {}

  // The per-interface reactors, one per entry of each family's status.
  KivIpIntfStatus* ipIntfStatus(Lanx::IntfId intfId) const { return ipIntfStatus_.find(intfId); }
  KivIp6IntfStatus* ip6IntfStatus(Lanx::IntfId intfId) const { return ip6IntfStatus_.find(intfId); }
  /// Creates the interface's reactor, which claims; a reactor that exists is rebound to
  /// `status` without claiming again. A null status raises the range exception.
  void ipIntfStatusIs(Kiv::Ptr<Ip::IpIntfStatus const> status);
  void ip6IntfStatusIs(Kiv::Ptr<Ip6::IntfStatus const> status);
  /// Retires the interface's reactor, which releases its claim.
  void ipIntfStatusDel(Lanx::IntfId intfId);
  void ip6IntfStatusDel(Lanx::IntfId intfId);
  void ipIntfStatusNotify(Lanx::IntfId) {}
  void ip6IntfStatusNotify(Lanx::IntfId) {}

  /// Rebinding to another status mirrors it; null drops the reactor and keeps every counter.
  void ipStatusIs(Kiv::Ptr<Ip::Status const> status);
  void ip6StatusIs(Kiv::Ptr<Ip6::Status const> status);
  void ipStatusDel() { ipStatusIs(nullptr); }
  void ip6StatusDel() { ip6StatusIs(nullptr); }

  void kivDoZombieReactors(bool zombie) override;
  void hasNotificationActiveIs(bool active) override;

 private:
  template <class Family>
  friend class KivFamilyIntfStatus;

  template <class Family>
  Kiv::ReactorMap<Lanx::IntfId, KivFamilyIntfStatus<Family>>& familyReactors();
  /// The reactor of `Family` for the interface, or null.
  template <class Family>
  KivFamilyIntfStatus<Family>* otherFamilyReactor(Lanx::IntfId intfId) const;
  template <class Family>
  void familyIntfStatusIs(Kiv::Ptr<typename Family::IntfStatus const> status);
  template <class Family>
  void familyIntfStatusDel(Lanx::IntfId intfId);
  template <class Family, class Reactor>
  void mirrorFamily(Reactor* statusReactor, Lanx::IntfId intfId);
  template <class Family, class Reactor>
  void mirrorFamily(Reactor* statusReactor);
  template <class Family, class Reactor>
  void familyStatusIs(std::unique_ptr<Reactor>& reactor,
                      Kiv::Ptr<typename Family::Status const> status);
  bool hasIpStatus(Lanx::IntfId intfId) const;
  void releaseAllClaims();

  Kiv::Ptr<L3IntfFlexCounterStatus> status_;
  std::unique_ptr<KivIpStatus> ipStatus_;
  std::unique_ptr<KivIp6Status> ip6Status_;
  L3IntfFlexCounterCoreSm const* core_;
  Kiv::HashMap<Lanx::IntfId, bool> pending_;
  bool l3FcSmResynced_ = false;
  bool servingPending_ = false;
  bool servePendingAgain_ = false;
  Kiv::ReactorMap<Lanx::IntfId, KivIpIntfStatus> ipIntfStatus_;
  Kiv::ReactorMap<Lanx::IntfId, KivIp6IntfStatus> ip6IntfStatus_;
};

Kiv::Ptr<L3IntfFlexCounterSm> L3IntfFlexCounterSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<L3IntfFlexCounterStatus> l3IntfFlexCounterStatus, Kiv::Ptr<Ip::Status const> ipStatus,
    Kiv::Ptr<Ip6::Status const> ip6Status, L3IntfFlexCounterCoreSm const* l3IntfFlexCounterCoreSm);

}  // namespace Orva::FlexCounter
