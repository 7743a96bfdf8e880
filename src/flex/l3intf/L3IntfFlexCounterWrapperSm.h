#pragma once
// The L3-interface counters' face to the chip agent. The host derives from it, overrides
// handleFeatureChange and updateIntfCounter, hands in its inputs through the setters and calls
// doStateMachinesInit once. The wrapper then sets the counter capability flags, mounts the
// sub-interface and SVI counter tables (the routed-port pair comes from the host), creates the
// enable control of each configured direction, keeps one row per counted interface in the
// current and snapshot table of its kind, publishes the counts every pollInterval seconds while
// a direction counts, and copies current rows into the snapshot tables on a clear request.
//
// Destroying the wrapper destroys both directions (and with them their engines) and unmounts
// nothing: the rows stay for readers and for the next run.
#include <memory>
#include <vector>

#include "flex/l3intf/L3IntfFlexCounterCoreSm.h"
#include "platform/bridging/HwCapabilities.h"
#include "platform/hwcliconfig/HwCliConfig.h"
#include "platform/interface/Capability.h"
#include "platform/interface/IntfCounterTable.h"
#include "platform/kerbo/TimerWheel.h"
#include "platform/kivquarn/Mount.h"
#include "platform/orvatypes/IntfCounters.h"

namespace Orva::FlexCounter {

class L3IntfFlexCounterWrapperSm : public Kiv::PtrInterface {
  KIV_TYPE(L3IntfFlexCounterWrapperSm, Kiv::PtrInterface)

 public:
  using CounterDir = Quarn::Interface::AllIntfCounterDir;
  using SnapshotDir = Quarn::Interface::AllIntfCounterSnapshotDir;

  /// A reactor on one direction's status; `ingress` tells which.
  template <bool ingress>
  struct KivL3IntfFlexCounterStatus
      : Kiv::InputReactor<L3IntfFlexCounterWrapperSm, L3IntfFlexCounterStatus::NotifieeConst> {
    using KivL3IntfFlexCounterStatus::InputReactor::InputReactor;
    void onL3IntfCounterInfo(Lanx::IntfId intfId) override;
    void onL3IntfCounterInfokivImmediate() override;
  };
  using KivIngL3IntfFlexCounterStatus = KivL3IntfFlexCounterStatus<true>;
  using KivEgL3IntfFlexCounterStatus = KivL3IntfFlexCounterStatus<false>;

  struct KivCounterTransferClock
      : Kiv::InputReactor<L3IntfFlexCounterWrapperSm, Kerbo::TimerWheel::NotifieeConst> {
    using InputReactor::InputReactor;
    void onTime() override;
  };
  struct KivClearRequestConfig
      : Kiv::InputReactor<L3IntfFlexCounterWrapperSm, HwCliConfig::NotifieeConst> {
    using InputReactor::InputReactor;
    void onClearCountersRequest(Kiv::String8 name) override;
  };

  /// Makes a reactor for each input given; none of them runs a handler, and the clock is idle.
  L3IntfFlexCounterWrapperSm(Kiv::Ptr<L3IntfFlexCounterStatus> ingL3IntfFlexCounterStatus,
                             Kiv::Ptr<L3IntfFlexCounterStatus> egL3IntfFlexCounterStatus,
                             Kiv::Ptr<Kerbo::TimerWheel const> counterTransferClock,
                             Kiv::Ptr<HwCliConfig const> clearRequestConfig);
  ~L3IntfFlexCounterWrapperSm() override;

  /// Host hook: the set of counted kinds of a direction changed.
  virtual void handleFeatureChange();
  /// Host hook: fill `intfCounter` with the interface's counts read from the chip through the
  /// counter objects it holds (either may be null), each count from its own direction's object,
  /// a counter just allocated reading zero; `statsUpdateTime` is the row's new time. Called by
  /// every publication pass, and at once for a row of both directions whose one counter changed.
  /// One that throws leaves the interface's row as it was until the next pass.
  virtual void updateIntfCounter(Kiv::Ptr<OrvaTypes::IntfCountersBase> intfCounter,
                                 Kiv::Ptr<CounterInfo> ingCounterInfo,
                                 Kiv::Ptr<CounterInfo> egCounterInfo, Kiv::Seconds statsUpdateTime);

  // Inputs, set by the host before doStateMachinesInit. Every setter is virtual, so that a host
  // can follow or refine what it hands in; the wrapper itself sets its tables through them.
  virtual void fcFeatureConfigDirIs(Kiv::Ptr<FeatureConfigDir const> dir) {
    fcFeatureConfigDir_ = dir;
  }
  virtual void fcFeatureStatusDirIs(Kiv::Ptr<FeatureStatusDir> dir) { fcFeatureStatusDir_ = dir; }
  virtual void ingFeatureListIs(Kiv::Ptr<FeatureList> list) { ingFeatureList_ = list; }
  virtual void egFeatureListIs(Kiv::Ptr<FeatureList> list) { egFeatureList_ = list; }

  virtual void ingL3IntfFlexCounterConfigDel() { ingConfig_ = nullptr; }
  /// Returns the present Config when it holds these values, else makes a new one.
  virtual Kiv::Ptr<Config> ingL3IntfFlexCounterConfigIs(FlexCounters::FeatureId featureId,
                                                        bool aggregationNeeded,
                                                        U32 numCountersPerObject);
  virtual void ingL3IntfFlexCounterCoreSmDel() { ingCore_ = nullptr; }
  /// The enable control of a direction, built from the given inputs unless it already was.
  virtual Kiv::Ptr<L3IntfFlexCounterCoreSm> ingL3IntfFlexCounterCoreSmIs(
      Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
      Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
      Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
      Kiv::Ptr<L3IntfFlexCounterStatus> status, Kiv::Ptr<Ip::Status const> ipStatus,
      Kiv::Ptr<Ip6::Status const> ip6Status, Kiv::Ptr<FeatureList> featureList,
      Kiv::Ptr<FeatureConfigDir const> fcFeatureConfigDir,
      Kiv::Ptr<FeatureStatusDir> fcFeatureStatusDir, L3IntfFlexCounterWrapperSm* wrapper);
  virtual void ingFeatureHelperIs(Kiv::Ptr<FlexCounterFeatureHelper> helper) {
    ingHelper_ = helper;
  }

  virtual void egL3IntfFlexCounterConfigDel() { egConfig_ = nullptr; }
  virtual Kiv::Ptr<Config> egL3IntfFlexCounterConfigIs(FlexCounters::FeatureId featureId,
                                                       bool aggregationNeeded,
                                                       U32 numCountersPerObject);
  virtual void egL3IntfFlexCounterCoreSmDel() { egCore_ = nullptr; }
  virtual Kiv::Ptr<L3IntfFlexCounterCoreSm> egL3IntfFlexCounterCoreSmIs(
      Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
      Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
      Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
      Kiv::Ptr<L3IntfFlexCounterStatus> status, Kiv::Ptr<Ip::Status const> ipStatus,
      Kiv::Ptr<Ip6::Status const> ip6Status, Kiv::Ptr<FeatureList> featureList,
      Kiv::Ptr<FeatureConfigDir const> fcFeatureConfigDir,
      Kiv::Ptr<FeatureStatusDir> fcFeatureStatusDir, L3IntfFlexCounterWrapperSm* wrapper);
  virtual void egFeatureHelperIs(Kiv::Ptr<FlexCounterFeatureHelper> helper) { egHelper_ = helper; }

  virtual void flexCounterAgentConfigDirIs(Kiv::Ptr<FlexCounterAgent::ConfigDir> dir) {
    agentConfigDir_ = dir;
  }
  virtual void flexCounterAgentStatusDirIs(Kiv::Ptr<FlexCounterAgent::StatusDir const> dir) {
    agentStatusDir_ = dir;
  }
  virtual void ipStatusIs(Kiv::Ptr<Ip::Status const> status) { ipStatus_ = status; }
  virtual void ip6StatusIs(Kiv::Ptr<Ip6::Status const> status) { ip6Status_ = status; }
  virtual void entityManagerIs(Kiv::Ptr<Statehub::EntityManager> manager) {
    entityManager_ = manager;
  }
  virtual void subIntfHwCapabilityIs(Kiv::Ptr<Interface::Hardware::Capability> c) {
    subIntfHwCapability_ = c;
  }
  virtual void bridgingHwCapabilitiesIs(Kiv::Ptr<Bridging::HwCapabilities> c) {
    bridgingHwCapabilities_ = c;
  }
  virtual void subIntfCountersDirIs(Kiv::Ptr<CounterDir> dir) { subIntf_.current = dir; }
  virtual void subIntfCountersSnapshotDirIs(Kiv::Ptr<SnapshotDir> dir) { subIntf_.snapshot = dir; }
  virtual void sviCountersDirIs(Kiv::Ptr<CounterDir> dir) { svi_.current = dir; }
  virtual void sviCountersSnapshotDirIs(Kiv::Ptr<SnapshotDir> dir) { svi_.snapshot = dir; }
  virtual void routedPortCountersDirIs(Kiv::Ptr<CounterDir> dir) { routedPort_.current = dir; }
  virtual void routedPortCountersSnapshotDirIs(Kiv::Ptr<SnapshotDir> dir) {
    routedPort_.snapshot = dir;
  }
  /// The publication period from the next arming on.
  virtual void pollIntervalIs(Kiv::Seconds interval) { pollInterval_ = interval; }

  virtual void kivDoZombieReactors(bool zombie);

  /// Reactor inputs: the same input changes nothing, another one rebinds (the status reactors
  /// then rescan, the clock runs a pass), null drops the reactor.
  virtual void ingL3IntfFlexCounterStatusDel() { ingL3IntfFlexCounterStatusIs(nullptr); }
  virtual void ingL3IntfFlexCounterStatusIs(Kiv::Ptr<L3IntfFlexCounterStatus> status);
  virtual void egL3IntfFlexCounterStatusDel() { egL3IntfFlexCounterStatusIs(nullptr); }
  virtual void egL3IntfFlexCounterStatusIs(Kiv::Ptr<L3IntfFlexCounterStatus> status);
  virtual void counterTransferClockDel() { counterTransferClockIs(nullptr); }
  virtual void counterTransferClockIs(Kiv::Ptr<Kerbo::TimerWheel const> wheel);
  virtual void clearRequestConfigDel() { clearRequestConfigIs(nullptr); }
  virtual void clearRequestConfigIs(Kiv::Ptr<HwCliConfig const> config);

  /// Passes the switch on to the four reactors and both directions.
  virtual void hasNotificationActiveIs(bool active);

  Kiv::Ptr<FeatureConfigDir const> const& fcFeatureConfigDir() const { return fcFeatureConfigDir_; }
  Kiv::Ptr<FeatureStatusDir> const& fcFeatureStatusDir() const { return fcFeatureStatusDir_; }
  Kiv::Ptr<FeatureList> const& ingFeatureList() const { return ingFeatureList_; }
  Kiv::Ptr<FeatureList> const& egFeatureList() const { return egFeatureList_; }
  Kiv::Ptr<FlexCounterFeatureHelper> const& ingFeatureHelper() const { return ingHelper_; }
  Kiv::Ptr<FlexCounterFeatureHelper> const& egFeatureHelper() const { return egHelper_; }
  Kiv::Ptr<FlexCounterAgent::ConfigDir> const& flexCounterAgentConfigDir() const {
    return agentConfigDir_;
  }
  Kiv::Ptr<FlexCounterAgent::StatusDir const> const& flexCounterAgentStatusDir() const {
    return agentStatusDir_;
  }
  Kiv::Ptr<Ip::Status const> const& ipStatus() const { return ipStatus_; }
  Kiv::Ptr<Ip6::Status const> const& ip6Status() const { return ip6Status_; }
  Kiv::Ptr<Statehub::EntityManager> const& entityManager() const { return entityManager_; }
  Kiv::Ptr<Interface::Hardware::Capability> const& subIntfHwCapability() const {
    return subIntfHwCapability_;
  }
  Kiv::Ptr<Bridging::HwCapabilities> const& bridgingHwCapabilities() const {
    return bridgingHwCapabilities_;
  }
  Kiv::Ptr<L3IntfFlexCounterStatus> ingL3IntfFlexCounterStatus() const;
  Kiv::Ptr<L3IntfFlexCounterStatus> egL3IntfFlexCounterStatus() const;
  Kiv::Ptr<Config> const& ingL3IntfFlexCounterConfig() const { return ingConfig_; }
  Kiv::Ptr<Config> const& egL3IntfFlexCounterConfig() const { return egConfig_; }
  Kiv::Ptr<L3IntfFlexCounterCoreSm> const& ingL3IntfFlexCounterCoreSm() const { return ingCore_; }
  Kiv::Ptr<L3IntfFlexCounterCoreSm> const& egL3IntfFlexCounterCoreSm() const { return egCore_; }
  Kiv::Ptr<CounterDir> const& subIntfCountersDir() const { return subIntf_.current; }
  Kiv::Ptr<SnapshotDir> const& subIntfCountersSnapshotDir() const { return subIntf_.snapshot; }
  Kiv::Ptr<CounterDir> const& sviCountersDir() const { return svi_.current; }
  Kiv::Ptr<SnapshotDir> const& sviCountersSnapshotDir() const { return svi_.snapshot; }
  Kiv::Ptr<CounterDir> const& routedPortCountersDir() const { return routedPort_.current; }
  Kiv::Ptr<SnapshotDir> const& routedPortCountersSnapshotDir() const {
    return routedPort_.snapshot;
  }
  Kiv::Seconds pollInterval() const { return pollInterval_; }
  /// The publication clock's deadline; +infinity while idle or without a clock.
  Kiv::Seconds counterTransferClockTimeMin() const;

  /// Start-up: capability flags, table mounts, both directions, the clock.
  void doStateMachinesInit();

  // Row bookkeeping: a counted interface has a row in the tables of its kind while at least
  // one direction holds a counter for it. The keyed forms follow a change of one entry, which
  // only ever is a counter allocated or given back in this run, and a reader must never see an
  // earlier counter's counts or clear subtracted from a new one's: a row that an interface
  // getting a new counter finds starts again from zero, and a row that the other direction
  // keeps is published at once, its snapshot counts lowered to what the interface counts now.
  // The forms without a key, run on a rebinding, keep the rows they find.
  void ingHandleQuarnTable(Lanx::IntfId intfId);
  void egHandleQuarnTable(Lanx::IntfId intfId);
  void ingHandleQuarnTable();
  void egHandleQuarnTable();
  void handleQuarnTable(Lanx::IntfId intfId, Kiv::Ptr<L3IntfFlexCounterStatus> status,
                        Kiv::Ptr<L3IntfFlexCounterStatus> otherStatus);

  // Publication and clearing.
  /// Arms the clock a full period from now while a direction counts.
  void checkAndArmCounterTransferClock();
  /// One publication pass over the counted interfaces of both directions.
  void counterTransferClockHandler();
  void handleClearCountersRequest(Kiv::String8 const& intfName);
  void doTakeSnapshot(Lanx::IntfId intfId, Kiv::Ptr<CounterDir> quarnDir,
                      Kiv::Ptr<SnapshotDir> snapQuarnDir);

 private:
  struct TablePair {
    Kiv::Ptr<CounterDir> current;
    Kiv::Ptr<SnapshotDir> snapshot;
  };
  TablePair const& tablesOf(Lanx::IntfId intfId) const;
  bool counting(Kiv::Ptr<L3IntfFlexCounterCoreSm> const& core,
                Kiv::Ptr<L3IntfFlexCounterStatus> const& status) const;
  Kiv::Seconds wheelTime() const;
  /// One interface's row, from the host's counts; false when it could not be written.
  bool publishIntf(Lanx::IntfId intfId, Kiv::Ptr<CounterInfo> const& ingCounterInfo,
                   Kiv::Ptr<CounterInfo> const& egCounterInfo);
  template <class Table>
  Kiv::Ptr<Table> mountTable(KivQuarn::Mount& mount, KivQuarn::MountInfo& info,
                             Kiv::String8 const& path, char const* collection);
  template <bool ingress>
  void handleQuarnTableAll();
  void keepRows(Lanx::IntfId intfId, Kiv::Ptr<L3IntfFlexCounterStatus> const& status,
                Kiv::Ptr<L3IntfFlexCounterStatus> const& otherStatus, bool counterChanged);
  void republishSharedRow(Lanx::IntfId intfId, TablePair const& tables);
  void republishRowsChangedAtStartUp();
  Kiv::Ptr<Config> configIs(Kiv::Ptr<Config>& config, FlexCounters::FeatureId featureId,
                            bool aggregationNeeded, U32 numCountersPerObject);
  Kiv::Ptr<L3IntfFlexCounterCoreSm> coreSmIs(
      Kiv::Ptr<L3IntfFlexCounterCoreSm>& core, Kiv::Ptr<Config const> config,
      Kiv::Ptr<L3IntfFlexCounterStatus> status, Kiv::Ptr<FlexCounterFeatureHelper> helper,
      Kiv::Ptr<FeatureList> featureList, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
      Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
      Kiv::Ptr<Statehub::EntityManager> entityManager, Kiv::Ptr<Ip::Status const> ipStatus,
      Kiv::Ptr<Ip6::Status const> ip6Status, Kiv::Ptr<FeatureConfigDir const> fcFeatureConfigDir,
      Kiv::Ptr<FeatureStatusDir> fcFeatureStatusDir, L3IntfFlexCounterWrapperSm* wrapper);

  std::unique_ptr<KivIngL3IntfFlexCounterStatus> ingStatus_;
  std::unique_ptr<KivEgL3IntfFlexCounterStatus> egStatus_;
  std::unique_ptr<KivCounterTransferClock> clock_;
  std::unique_ptr<KivClearRequestConfig> clearRequests_;
  Kiv::Ptr<FeatureConfigDir const> fcFeatureConfigDir_;
  Kiv::Ptr<FeatureStatusDir> fcFeatureStatusDir_;
  Kiv::Ptr<FeatureList> ingFeatureList_;
  Kiv::Ptr<FeatureList> egFeatureList_;
  Kiv::Ptr<Config> ingConfig_;
  Kiv::Ptr<L3IntfFlexCounterCoreSm> ingCore_;
  Kiv::Ptr<FlexCounterFeatureHelper> ingHelper_;
  Kiv::Ptr<Config> egConfig_;
  Kiv::Ptr<L3IntfFlexCounterCoreSm> egCore_;
  Kiv::Ptr<FlexCounterFeatureHelper> egHelper_;
  Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir_;
  Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir_;
  Kiv::Ptr<Ip::Status const> ipStatus_;
  Kiv::Ptr<Ip6::Status const> ip6Status_;
  Kiv::Ptr<Statehub::EntityManager> entityManager_;
  Kiv::Ptr<Interface::Hardware::Capability> subIntfHwCapability_;
  Kiv::Ptr<Bridging::HwCapabilities> bridgingHwCapabilities_;
  TablePair subIntf_;
  TablePair svi_;
  TablePair routedPort_;
  Kiv::Seconds pollInterval_ = 2.0;
  // While doStateMachinesInit builds the directions, a direction that is not built yet cannot
  // be read: the shared rows that change meanwhile are published once both are there.
  bool startingUp_ = false;
  std::vector<Lanx::IntfId> rowsChangedAtStartUp_;
};

Kiv::Ptr<L3IntfFlexCounterWrapperSm> L3IntfFlexCounterWrapperSmIs(
    Kiv::Ptr<L3IntfFlexCounterStatus> ingL3IntfFlexCounterStatus,
    Kiv::Ptr<L3IntfFlexCounterStatus> egL3IntfFlexCounterStatus,
    Kiv::Ptr<Kerbo::TimerWheel const> counterTransferClock,
    Kiv::Ptr<HwCliConfig const> clearRequestConfig);

}  // namespace Orva::FlexCounter
