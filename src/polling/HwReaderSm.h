#pragma once
// The polling state machine. On its timer it alternates between two phases: the enqueue phase
// runs a polling train (one pass over the interface readers in which the back end queues the
// reads that are due), and the processing phase waits for the back end's results and has each
// reader turn them into counters. Between trains it waits out the poll period. It also follows
// the table of present modules and switches their readers on and off.
//
// A subclass (the interface counter state machines) overrides doPreInit, doPostInit and
// doProcessResults and adds the interfaces; the host's subclass overrides doHwReaderHelperInit.
// The host constructs the machine and calls handleInitialized once; after that only
// notifications and the timer drive it, on the activity loop.
#include <memory>

#include "platform/countertypes/Config.h"
#include "platform/countertypes/FapInfoDir.h"
#include "polling/IntfReaderDir.h"

namespace Orva::Counters {

KIV_ENUM(TimerAction, (enqueueAction, 0), (processResultsAction, 1));

/// The interface id of the empty name: the value of an empty polling bookmark.
inline Lanx::IntfId invalidIntfId() { return Lanx::IntfId(); }

class HwReaderSm : public Kiv::PtrInterface {
  KIV_TYPE(HwReaderSm, Kiv::PtrInterface)

 public:
  /// From the end of a completed train to the first look at the results.
  static constexpr Kiv::Seconds firstDequeueDelay = 0.04;
  /// Between looks at results that are not ready; also the delay of the next train when its
  /// time has already passed.
  static constexpr Kiv::Seconds retryDequeueDelay = 0.01;
  /// From a train that the back end cut short to its continuation.
  static constexpr Kiv::Seconds reEnqueueDelay = 0.05;

  /// All six inputs are required. The reactors on `config` and `copInfoDir` hear changes from
  /// now on; no handler runs.
  HwReaderSm(Kiv::Ptr<Config const> config, Kiv::Ptr<Status> status,
             Kiv::Ptr<FapInfoDir const> copInfoDir, Kiv::Ptr<HwReaderHelper> hwReaderHelper,
             Kiv::Ptr<HwReaderSmHelper> smHelper, Kiv::Ptr<IntfRegSnapshots> intfRegSnapshots);
  ~HwReaderSm() override;
  /// A new machine with its notification on.
  static Kiv::Ptr<HwReaderSm> HwReaderSmIs(Kiv::Ptr<Config const> config, Kiv::Ptr<Status> status,
                                           Kiv::Ptr<FapInfoDir const> copInfoDir,
                                           Kiv::Ptr<HwReaderHelper> hwReaderHelper,
                                           Kiv::Ptr<HwReaderSmHelper> smHelper,
                                           Kiv::Ptr<IntfRegSnapshots> intfRegSnapshots);

  Kiv::Ptr<Config const> config() const;
  Kiv::Ptr<Status> const& status() const { return status_; }
  Kiv::Ptr<FapInfoDir const> copInfoDir() const;
  Kiv::Ptr<HwReaderHelper> const& hwReaderHelper() const { return hwReaderHelper_; }
  Kiv::Ptr<HwReaderSmHelper> const& smHelper() const { return smHelper_; }
  Kiv::Ptr<HwReaderArgs> const& args() const { return args_; }
  Kiv::Ptr<IntfReaderDirBase> const& intfReaderDir() const { return intfReaderDir_; }
  Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots() const { return intfRegSnapshots_; }
  /// The polling bookmark: where a train that was cut short resumes; invalidIntfId() between
  /// trains.
  Lanx::IntfId nextPollIntfId() const { return nextPollIntfId_; }
  /// When the last processing that found the results ready started.
  Kiv::Seconds lastCounterAccessTime() const { return lastCounterAccessTime_; }
  TimerAction timerAction() const { return timerAction_; }
  /// The time of the next timer shot; +infinity when the timer is stopped or absent.
  Kiv::Seconds timerTimeMin() const;
  bool initialized() const { return initialized_; }
  /// True when the configured period stops polling: 0, negative, NaN or +infinity.
  bool pollingOff() const;

  /// Start-up, once: reader directory, stopped timer, doPreInit, doHwReaderHelperInit, the
  /// first poll period, module activation, doPostInit.
  void handleInitialized();
  /// Arms the next shot one period from now, or stops the timer while polling is off.
  void handlePeriodPoll();
  void handleCopInfoDir();
  /// Switches the readers of a module on when it is present, off when it is gone (and moves the
  /// bookmark off them).
  virtual void handleCopInfoDir(U32 copId);
  void handleTimer();

  /// A polling train, or the continuation of a cut one. False when it did nothing (no module,
  /// no active reader); true otherwise, whether it completed (bookmark empty), was cut short or
  /// found the back end not ready. A forced train reads every entry of every active reader. A
  /// reader whose reads raise, whatever the exception, is traced as below and the train goes on.
  bool doEnqueueCmds(bool forceEnqueueAll);
  /// False while the back end's results are not ready (nothing changes); true after every active
  /// reader with pending results processed them. A reader whose processing raises is traced at
  /// level 1 with its interface and the exception's text (or that its type is unknown), and the
  /// others go on.
  virtual bool doProcessResults();
  /// Moves the bookmark to the first active reader from its position on, or clears it.
  void validateNextPollIntfId();

  /// Start-up hooks that a concrete machine overrides; the bases are fatal.
  virtual void doPreInit();
  virtual void doHwReaderHelperInit();
  virtual void doPostInit();

  virtual void argsIs(Kiv::Ptr<HwReaderArgs> const& args) { args_ = args; }
  /// Keeps the present directory if it was made from the same three objects, else makes one.
  virtual void intfReaderDirIs(Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots,
                               Kiv::Ptr<HwReaderHelper> const& hwReaderHelper,
                               Kiv::Ptr<HwReaderSmHelper> const& smHelper);
  virtual Kiv::Ptr<IntfReaderDirBase> intfReaderDirDel() { return std::move(intfReaderDir_); }
  virtual void nextPollIntfIdIs(Lanx::IntfId intfId) { nextPollIntfId_ = intfId; }
  virtual void lastCounterAccessTimeIs(Kiv::Seconds time) { lastCounterAccessTime_ = time; }
  virtual void timerActionIs(TimerAction action) { timerAction_ = action; }
  virtual void initializedIs(bool initialized) { initialized_ = initialized; }

  /// Re-pointing an input runs its handlers at once, unless the machine is torn down (config: a
  /// forced train, a processing and the period; module table: the full module pass; timer: a
  /// shot). Null drops the reactor; without a configuration polling is off, and without a
  /// module table no module is present.
  virtual void configIs(Kiv::Ptr<Config const> const& config);
  virtual Kiv::Ptr<Config const> configDel();
  virtual void copInfoDirIs(Kiv::Ptr<FapInfoDir const> const& copInfoDir);
  virtual Kiv::Ptr<FapInfoDir const> copInfoDirDel();
  virtual void timerIs(Kiv::Ptr<Kiv::Clock const> const& clock);
  virtual Kiv::Ptr<Kiv::Clock const> timerDel();

  bool hasNotificationActive() const { return notificationActive_; }
  virtual void hasNotificationActiveIs(bool active);
  bool isZombie() const { return zombie_; }
  virtual void kivDoZombieReactors(bool zombie);

 private:
  struct KivConfig;
  struct KivCopInfoDir;
  struct KivTimer;

  void kiv_handleConfig_forceEnqueue() { doEnqueueCmds(true); }
  void runTimerAction();
  /// Queues the due reads of one reader; true when at least one was queued. A refusal sets the
  /// bookmark to the reader.
  bool enqueueReader(IntfReader& reader, bool forceEnqueueAll);
  /// Asks for the memory of the readers after `at` in the walk; changes nothing.
  template <class Iterator>
  static void prefetchAhead(Iterator const& at);
  /// Traces a reader whose reads or results raised; the others go on.
  void readerFailed(IntfReader const& reader, char const* doing, char const* what);
  /// Arms the timer `delay` from now, or stops it.
  void timerArm(Kiv::Seconds at);
  Kiv::Seconds period() const;
  template <class R>
  void forEachReactor(R&& f);

  Kiv::Ptr<Status> status_;
  Kiv::Ptr<HwReaderHelper> hwReaderHelper_;
  Kiv::Ptr<HwReaderSmHelper> smHelper_;
  Kiv::Ptr<HwReaderArgs> args_;
  Kiv::Ptr<IntfReaderDirBase> intfReaderDir_;
  Kiv::Ptr<IntfRegSnapshots> intfRegSnapshots_;
  Lanx::IntfId nextPollIntfId_ = invalidIntfId();
  Kiv::Seconds lastCounterAccessTime_ = 0.0;
  TimerAction timerAction_ = enqueueAction;
  bool initialized_ = false;
  bool notificationActive_ = true;
  bool zombie_ = false;
  std::unique_ptr<KivConfig> kivConfig_;
  std::unique_ptr<KivCopInfoDir> kivCopInfoDir_;
  std::unique_ptr<KivTimer> kivTimer_;
};

Kiv::Ptr<HwReaderSm> hwReaderSmFactory(Kiv::Ptr<Config const> config, Kiv::Ptr<Status> status,
                                       Kiv::Ptr<FapInfoDir const> copInfoDir,
                                       Kiv::Ptr<HwReaderHelper> hwReaderHelper,
                                       Kiv::Ptr<HwReaderSmHelper> smHelper,
                                       Kiv::Ptr<IntfRegSnapshots> intfRegSnapshots);

}  // namespace Orva::Counters
