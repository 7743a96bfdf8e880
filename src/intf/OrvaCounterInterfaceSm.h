#pragma once
// The polling state machine of a forwarding agent's Ethernet interfaces.
//
// CounterInterfaceSm extends the polling engine with the interface inputs: it applies the
// agent's start-up mode to the stored register snapshots and to start-up completion, builds the
// argument bundle every interface reader gets, keeps exactly the eligible interfaces in the
// reader directory, and clears counters on request. An Ethernet interface is eligible while it
// is on a present counter module, has a counter-pointer entry and an active status, and is not
// error-disabled.
//
// The host derives from it (or from CounterInterfaceQueueSm), supplies doHwReaderHelperInit,
// and calls handleInitialized once, right after construction and before any input changes.
#include <memory>

#include "platform/agent/StartupMode.h"
#include "platform/errdisable/CauseStatus.h"
#include "platform/interface/IntfStatus.h"
#include "platform/kiv/Kiv.h"
#include "polling/HwReaderSm.h"
#include "polling/IntfStatReader.h"

namespace Orva::Counters {

class CounterInterfaceSm : public HwReaderSm {
  KIV_TYPE(CounterInterfaceSm, HwReaderSm)

 public:
  /// Builds a plain machine with its notifications on. It lacks doHwReaderHelperInit and so
  /// cannot be started: hosts build their own subclass.
  static Kiv::Ptr<CounterInterfaceSm> CounterInterfaceSmIs(
      Kiv::Ptr<Config const> const& config, Kiv::Ptr<Status> const& status,
      Kiv::Ptr<FapInfoDir const> const& copInfoDir, Kiv::Ptr<HwReaderHelper> const& hwReaderHelper,
      Kiv::Ptr<HwReaderSmHelper> const& smHelper,
      Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots,
      Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> const& intfConfigDir,
      Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
      Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> const& intfCounterDir,
      Kiv::Ptr<Interface::GlobalIntfConfig const> const& globalIntfConfig,
      Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
      Agent::StartupMode startupMode, Kiv::Ptr<Agent::StartupModeConfig> const& startupModeConfig);

  /// `copInfoDir`, `intfCounterDir`, `errdisableCauseStatus` and `startupModeConfig` are
  /// required; the configuration and status directories may be empty (without a status
  /// directory no interface is ever eligible).
  CounterInterfaceSm(Kiv::Ptr<Config const> const& config, Kiv::Ptr<Status> const& status,
                     Kiv::Ptr<FapInfoDir const> const& copInfoDir,
                     Kiv::Ptr<HwReaderHelper> const& hwReaderHelper,
                     Kiv::Ptr<HwReaderSmHelper> const& smHelper,
                     Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots,
                     Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> const& intfConfigDir,
                     Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
                     Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> const& intfCounterDir,
                     Kiv::Ptr<Interface::GlobalIntfConfig const> const& globalIntfConfig,
                     Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
                     Agent::StartupMode startupMode,
                     Kiv::Ptr<Agent::StartupModeConfig> const& startupModeConfig);
  /// Tears the reactors down; readers, stored snapshots and counters stay as they are.
  ~CounterInterfaceSm() override;

  Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> intfConfigDir() const;
  Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> intfStatusDir() const;
  Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> intfCounterDir() const;
  Kiv::Ptr<Interface::GlobalIntfConfig const> const& globalIntfConfig() const {
    return globalIntfConfig_;
  }
  Kiv::Ptr<Errdisable::CauseStatus const> errdisableCauseStatus() const;
  Agent::StartupMode startupMode() const { return startupMode_; }
  Kiv::Ptr<Agent::StartupModeConfig> const& startupModeConfig() const { return startupModeConfig_; }
  Kiv::Ptr<IntfReaderArgs> const& intfReaderArgs() const { return intfReaderArgs_; }

  /// Clears the counters of the named interface, or of every interface for "all" (exact case).
  /// A name that names no interface, or one without a reader, changes nothing. Only after
  /// handleInitialized.
  void clearCounters(Kiv::String8 intfName);

  /// Decides whether the interface has an active reader. Fatal before handleInitialized.
  void handleIntfCounterDir(Lanx::IntfId intfId);
  /// Decides it for every interface of the counter-pointer directory.
  void handleIntfCounterDir();

  /// Processes a result set; after a hitless reload the first one only refreshes the snapshots,
  /// and then every counter is cleared and start-up is reported complete. False while the back
  /// end has no results.
  bool doProcessResults() override;
  void doPreInit() override;
  void doPostInit() override;

  void hasNotificationActiveIs(bool active) override;
  void kivDoZombieReactors(bool zombie) override;

  /// Builds (once) and installs the reader arguments with the start-up mode's discard flag.
  virtual void doHwReaderArgsInit(bool discardFirstRead);
  virtual void doSecondaryPostInit();

  /// The status that the interface's status reactor watches, or an empty pointer.
  Kiv::Ptr<Interface::EthPhyIntfStatus const> intfStatus(Lanx::IntfId intfId) const;
  size_t intfStatusSize() const;
  /// Creates the status reactor of the status's interface, or rebinds it, and evaluates the
  /// interface with the new status. An empty pointer raises the range exception.
  virtual void intfStatusIs(Kiv::Ptr<Interface::EthPhyIntfStatus const> const& status);
  /// Drops the interface's status reactor, without evaluating it; returns the watched status.
  virtual Kiv::Ptr<Interface::EthPhyIntfStatus const> intfStatusDel(Lanx::IntfId intfId);
  void intfStatusDelAll();
  void intfStatusNotify(Lanx::IntfId) {}

  /// The reader arguments, built with newIntfReaderArgs when there are none.
  virtual Kiv::Ptr<IntfReaderArgs> intfReaderArgsIs();
  virtual Kiv::Ptr<IntfReaderArgs> intfReaderArgsDel();

  /// Input rebinding: the same entity changes nothing, another one rebinds the reactor (with the
  /// reactor's rebinding behaviour) or creates it, an empty one drops it. Each Del returns the
  /// entity that was watched.
  virtual void intfConfigDirIs(Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> const& dir);
  virtual Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> intfConfigDirDel();
  virtual void intfStatusDirIs(Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& dir);
  virtual Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> intfStatusDirDel();
  virtual void intfCounterDirIs(Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> const& dir);
  virtual Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> intfCounterDirDel();
  virtual void errdisableCauseStatusIs(Kiv::Ptr<Errdisable::CauseStatus const> const& status);
  virtual Kiv::Ptr<Errdisable::CauseStatus const> errdisableCauseStatusDel();

 protected:
  Kiv::Ptr<IntfReaderArgs> newIntfReaderArgs() const;
  /// The installed reader arguments, whatever bundle the subclass built.
  IntfReaderArgs* readerArgs() const;

 private:
  struct KivIntfConfigDir;
  struct KivIntfStatusDir;
  struct KivIntfCounterDir;
  struct KivErrdisableCauseStatus;
  struct KivIntfStatus;

  bool eligible(Lanx::IntfId intfId, bool& onlyModuleMissing) const;
  void intfStatusEntryChanged(Lanx::IntfId intfId);
  /// Brings the status reactors in step with the status directory.
  void syncIntfStatus();
  void handleActive(KivIntfStatus const& reactor);
  void clearCounters(IntfReader& reader);
  template <class R>
  void adopt(R& reactor) const;
  template <class F>
  void forEachReactor(F&& f);

  std::unique_ptr<KivIntfConfigDir> kivIntfConfigDir_;
  std::unique_ptr<KivIntfStatusDir> kivIntfStatusDir_;
  std::unique_ptr<KivIntfCounterDir> kivIntfCounterDir_;
  Kiv::Ptr<Interface::GlobalIntfConfig const> globalIntfConfig_;
  std::unique_ptr<KivErrdisableCauseStatus> kivErrdisableCauseStatus_;
  Agent::StartupMode startupMode_;
  Kiv::Ptr<Agent::StartupModeConfig> startupModeConfig_;
  std::unique_ptr<Kiv::ReactorMap<Lanx::IntfId, KivIntfStatus>> intfStatus_;
  Kiv::Ptr<IntfReaderArgs> intfReaderArgs_;
  bool notificationActive_ = true;
  bool zombie_ = false;
};

}  // namespace Orva::Counters
