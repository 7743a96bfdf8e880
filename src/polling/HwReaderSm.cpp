/*
 * Drives polling from three reactors, which turn changes of the configuration, the module table
 * and the clock into calls on the machine. A timer shot runs one phase and picks the next: a train
 * queues reads at the back end, and once it is complete, later shots look for the results until
 * they are ready. A train that the back end cuts short leaves a bookmark, from which the next shot
 * resumes. The bookmark and each reader's pending flag and last poll time carry state from shot to
 * shot. handleInitialized must come first: the train, the processing and the configuration and
 * module handlers assert it.
 */
#include "polling/HwReaderSm.h"

#include <cmath>
#include <limits>

KIV_TRACE_FACILITY("HwReader");

namespace Orva::Counters {

struct HwReaderSm::KivConfig : Kiv::InputReactor<HwReaderSm, Config::NotifieeConst> {
  using InputReactor::InputReactor;
  void onPeriodPoll() override { sm().handlePeriodPoll(); }
  void onForceEnqueue() override { sm().kiv_handleConfig_forceEnqueue(); }
  void onForceProcess() override { sm().doProcessResults(); }
  // Each step only while the machine is not torn down: an earlier one may have begun it.
  void runHandlers() {
    if (live()) sm().doEnqueueCmds(true);
    if (live()) sm().doProcessResults();
    if (live()) sm().handlePeriodPoll();
  }
};

struct HwReaderSm::KivCopInfoDir : Kiv::InputReactor<HwReaderSm, FapInfoDir::NotifieeConst> {
  using InputReactor::InputReactor;
  void onFapInfo(U32 copId) override { sm().handleCopInfoDir(copId); }
  void onFapInfokivImmediate() override { sm().handleCopInfoDir(); }
  void runHandlers() { onFapInfokivImmediate(); }
};

struct HwReaderSm::KivTimer : Kiv::InputReactor<HwReaderSm, Kiv::Clock::NotifieeConst> {
  using InputReactor::InputReactor;
  void onTime() override { sm().handleTimer(); }
  void runHandlers() { onTime(); }
};

namespace {

/// What a reader's failure is traced with when it raised something other than a std::exception:
/// a host's code may, and it must stop that reader only.
constexpr char const* unknownFailure = "an exception of unknown type";

// The reactor replacement of every input: the same input changes nothing, none drops the
// reactor, another re-points it and runs its handlers (unless the machine is torn down), and a
// first one is only created.
template <class Sm, class R, class Input>
void repoint(Sm* sm, std::unique_ptr<R>& reactor, Kiv::Ptr<Input> const& input) {
  if (reactor && reactor->input() == input) return;
  if (!input) {
    if (reactor) {
      // Marked as a zombie before its machine pointer is cleared, so the reactor is not left
      // unmarked while it has no machine.
      reactor->kivDoZombieReactors(true);
      reactor->smIs(nullptr);
      reactor.reset();
    }
    return;
  }
  if (!reactor) {
    // A new reactor takes over the machine's zombie and notification states. No handler runs here,
    // and handleInitialized counts on that: it creates the timer without causing a shot.
    reactor = std::make_unique<R>(sm, input);
    reactor->kivDoZombieReactors(sm->isZombie());
    reactor->hasNotificationActiveIs(sm->hasNotificationActive());
    return;
  }
  reactor->inputIs(input);
  reactor->kivDoZombieReactors(sm->isZombie());
  if (reactor->live()) reactor->runHandlers();
}

template <class R>
auto dropReactor(std::unique_ptr<R>& reactor) -> std::remove_cvref_t<decltype(reactor->input())> {
  if (!reactor) return nullptr;
  reactor->kivDoZombieReactors(true);
  reactor->smIs(nullptr);
  reactor->hasNotificationActiveIs(false);
  // Copied out before the reset, which destroys the reactor that holds the input.
  auto input = reactor->input();
  reactor.reset();
  return input;
}

}  // namespace

HwReaderSm::HwReaderSm(Kiv::Ptr<Config const> config, Kiv::Ptr<Status> status,
                       Kiv::Ptr<FapInfoDir const> copInfoDir,
                       Kiv::Ptr<HwReaderHelper> hwReaderHelper, Kiv::Ptr<HwReaderSmHelper> smHelper,
                       Kiv::Ptr<IntfRegSnapshots> intfRegSnapshots)
    : status_(std::move(status)),
      hwReaderHelper_(std::move(hwReaderHelper)),
      smHelper_(std::move(smHelper)),
      intfRegSnapshots_(std::move(intfRegSnapshots)) {
  // A null input simply leaves its reactor out. The timer has no reactor yet; handleInitialized
  // creates it.
  if (config) kivConfig_ = std::make_unique<KivConfig>(this, std::move(config));
  if (copInfoDir) kivCopInfoDir_ = std::make_unique<KivCopInfoDir>(this, std::move(copInfoDir));
}

HwReaderSm::~HwReaderSm() {
  // The reactors are detached before the reader directory is released, so the release cannot reach
  // a half-destroyed machine through them. In a destructor the virtual calls run this class's
  // versions, not a subclass's.
  kivDoZombieReactors(true);
  forEachReactor([](auto& reactor) { reactor.smIs(nullptr); });
  intfReaderDirDel();
}

Kiv::Ptr<HwReaderSm> HwReaderSm::HwReaderSmIs(Kiv::Ptr<Config const> config,
                                              Kiv::Ptr<Status> status,
                                              Kiv::Ptr<FapInfoDir const> copInfoDir,
                                              Kiv::Ptr<HwReaderHelper> hwReaderHelper,
                                              Kiv::Ptr<HwReaderSmHelper> smHelper,
                                              Kiv::Ptr<IntfRegSnapshots> intfRegSnapshots) {
  auto sm = Kiv::make<HwReaderSm>(std::move(config), std::move(status), std::move(copInfoDir),
                                  std::move(hwReaderHelper), std::move(smHelper),
                                  std::move(intfRegSnapshots));
  sm->hasNotificationActiveIs(true);
  return sm;
}

Kiv::Ptr<HwReaderSm> hwReaderSmFactory(Kiv::Ptr<Config const> config, Kiv::Ptr<Status> status,
                                       Kiv::Ptr<FapInfoDir const> copInfoDir,
                                       Kiv::Ptr<HwReaderHelper> hwReaderHelper,
                                       Kiv::Ptr<HwReaderSmHelper> smHelper,
                                       Kiv::Ptr<IntfRegSnapshots> intfRegSnapshots) {
  return HwReaderSm::HwReaderSmIs(std::move(config), std::move(status), std::move(copInfoDir),
                                  std::move(hwReaderHelper), std::move(smHelper),
                                  std::move(intfRegSnapshots));
}

Kiv::Ptr<Config const> HwReaderSm::config() const {
  // The machine has no member of its own for the configuration, the module table or the clock.
  // Each lives in its reactor, so dropping the reactor drops the input as well.
  return kivConfig_ ? kivConfig_->input() : nullptr;
}

Kiv::Ptr<FapInfoDir const> HwReaderSm::copInfoDir() const {
  return kivCopInfoDir_ ? kivCopInfoDir_->input() : nullptr;
}

Kiv::Seconds HwReaderSm::timerTimeMin() const {
  return kivTimer_ ? kivTimer_->timeMin() : Kiv::endOfTime;
}

// Without a configuration (the host dropped it) polling is off, as with a period of 0.
Kiv::Seconds HwReaderSm::period() const {
  return kivConfig_ ? kivConfig_->input()->periodPoll() : 0.0;
}

bool HwReaderSm::pollingOff() const {
  Kiv::Seconds const p = period();
  // Written as !(p > 0) because comparisons with NaN are false: p <= 0 would let NaN through. The
  // second test catches +infinity, the one value above the largest finite number.
  return !(p > 0) || p > std::numeric_limits<Kiv::Seconds>::max();
}

template <class R>
void HwReaderSm::forEachReactor(R&& f) {
  // A reactor added to the class must be listed here too, or teardown and notification changes
  // will pass it by.
  if (kivConfig_) f(*kivConfig_);
  if (kivCopInfoDir_) f(*kivCopInfoDir_);
  if (kivTimer_) f(*kivTimer_);
}

void HwReaderSm::handleInitialized() {
  TRACE(0, "void Orva::Counters::HwReaderSm::handleInitialized()");
  // The directory must exist before the module pass below, which switches readers on through it.
  intfReaderDirIs(intfRegSnapshots_, hwReaderHelper_, smHelper_);
  timerIs(Kiv::activityManager()->clock());
  // Stopped until handlePeriodPoll sets the first shot, so the start-up hooks run without a
  // pending one.
  kivTimer_->timeMinIs(Kiv::endOfTime);
  timerActionIs(enqueueAction);
  doPreInit();
  doHwReaderHelperInit();
  // Set after the two start-up hooks and before the next two calls, which both assert it.
  initializedIs(true);
  handlePeriodPoll();
  handleCopInfoDir();
  doPostInit();
}

void HwReaderSm::timerArm(Kiv::Seconds at) {
  // Takes a point in time, not a delay: at time 100.0 with a period of 5.0 the callers pass 105.0.
  // endOfTime stops the timer, and without a timer nothing happens.
  if (kivTimer_) kivTimer_->timeMinIs(at);
}

void HwReaderSm::handlePeriodPoll() {
  KIV_ASSERT(initialized());
  TRACE(8, "HwReaderSm::handlePeriodPoll");
  // Changes the time of the next shot but not its phase: a machine that was waiting for results
  // still looks for them, one period from now.
  timerArm(pollingOff() ? Kiv::endOfTime : Kiv::now() + period());
}

void HwReaderSm::handleTimer() {
  TRACE(8, "HwReaderSm::handleTimer");
  // A shot before start-up has finished is dropped without arming another; handlePeriodPoll sets
  // the first time.
  if (!initialized()) return;
  try {
    runTimerAction();
  } catch (...) {
    // The shot failed outside any one reader: it is tried again a period later, in the same
    // phase, rather than polling stopping for good.
    timerArm(pollingOff() ? Kiv::endOfTime : Kiv::now() + period());
    throw;
  }
}

void HwReaderSm::runTimerAction() {
  Kiv::Seconds next = Kiv::endOfTime;
  switch (timerAction_) {
    case enqueueAction:
      // Nothing was queued, so there are no results to wait for: the phase stays and the next
      // attempt comes a period later.
      if (!doEnqueueCmds(false)) {
        next = pollingOff() ? Kiv::endOfTime : Kiv::now() + period();
      } else if (nextPollIntfId_ == invalidIntfId()) {
        // An empty bookmark after a train means that the walk reached its end, so the next shot
        // looks for results. Otherwise the phase stays, and the next shot resumes at the bookmark.
        timerActionIs(processResultsAction);
        next = Kiv::now() + firstDequeueDelay;
      } else {
        next = Kiv::now() + reEnqueueDelay;
      }
      break;
    case processResultsAction:
      if (!doProcessResults()) {
        next = Kiv::now() + retryDequeueDelay;
      } else {
        timerActionIs(enqueueAction);
        // The period counts from the start of the train, so processing time does not stretch it.
        // With a train started at 100.0 and a period of 5.0, processing that ends at 100.3 gives
        // 105.0. If it ends at 106.0, the next train comes at 106.01 and the missed one is not
        // made up.
        Kiv::Seconds const due = status_->timestampLastPoll() + period();
        Kiv::Seconds const now = Kiv::now();
        next = pollingOff() ? Kiv::endOfTime : now < due ? due : now + retryDequeueDelay;
      }
      break;
    default:
      KIV_ASSERT_TEXT(false, "0");
  }
  timerArm(next);
  TRACE(0, "Set timer " << next - Kiv::now());
}

void HwReaderSm::handleCopInfoDir() {
  KIV_ASSERT(initialized());
  TRACE(8, "HwReaderSm::handleCopInfoDir");
  Kiv::Ptr<FapInfoDir const> const table = copInfoDir();
  if (!table) return;
  for (auto it = table->fapInfoIter(); !it.atEnd(); ++it) handleCopInfoDir(it.key());
}

void HwReaderSm::handleCopInfoDir(U32 copId) {
  KIV_ASSERT(initialized());
  TRACE(8, "HwReaderSm::handleCopInfoDir copId:" << copId);
  // Without a module table (the host dropped it) no module is present.
  if (Kiv::Ptr<FapInfoDir const> const table = copInfoDir(); table && table->fapInfoHas(copId)) {
    if (intfReaderDir_->setModuleActive(copId, true)) {
      TRACE(0, "Module already exists. Setting active");
    } else {
      TRACE(0, "Inserting new module " << copId);
    }
    return;
  }
  TRACE(6, "Removing module " << copId);
  intfReaderDir_->setModuleActive(copId, false);
  // No train was cut short, so there is no bookmark to move. One on a reader of another module
  // stays as well, since the train still has to resume there.
  if (nextPollIntfId_ == invalidIntfId()) return;
  // A bookmark that names no reader any more is moved on as well, from its position.
  Kiv::Ptr<IntfReader> const bookmarked = intfReaderDir_->intfReader(nextPollIntfId_);
  if (!bookmarked || bookmarked->copId() == copId) validateNextPollIntfId();
}

template <class Iterator>
void HwReaderSm::prefetchAhead(Iterator const& at) {
  // The interfaces' objects lie apart from one another: a walk over more of them than the caches
  // hold asks for the next four while it works on this one, a stage of each: the fourth's own
  // members, the third's derived members, the second's arrays and the next one's first readers.
  constexpr size_t stages = 4;
  // Null marks a place past the end of the walk. With two readers left after this one, the first
  // two places are filled and the last two stages are left out.
  IntfReader const* ahead[stages] = {};
  Iterator next = at;
  for (IntfReader const*& reader : ahead) {
    ++next;
    if (next.atEnd()) break;
    reader = next.value().ptr();
  }
  // Over four steps of the walk a reader passes through all the stages, from its own lines
  // outwards.
  if (ahead[3]) IntfReader::prefetchOwnLines(ahead[3]);
  if (ahead[2]) ahead[2]->prefetch(IntfReader::derivedMembers);
  if (ahead[1]) ahead[1]->prefetch(IntfReader::arrays);
  if (ahead[0]) ahead[0]->prefetch(IntfReader::firstReaders);
}

bool HwReaderSm::doEnqueueCmds(bool forceEnqueueAll) {
  TRACE(8, "HwReaderSm::doEnqueueCmds");
  KIV_ASSERT(initialized());
  // This return and the next come before the status and the bookmark are touched: a skipped poll
  // is not counted, and a cut train keeps its place.
  if (Kiv::Ptr<FapInfoDir const> const table = copInfoDir(); !table || table->fapInfoSize() == 0) {
    TRACE(2, "HwReaderSm::doEnqueueCmds - no valid cops - skipped poll");
    pollingRing().record("doEnqueueCmds no valid cops - skipped poll");
    return false;
  }
  auto const& readers = intfReaderDir_->intfReaderCollection();
  bool anyActive = false;
  for (auto it = readers.begin(); !it.atEnd() && !anyActive; ++it) anyActive = it.value()->active();
  if (!anyActive) {
    TRACE(2, "HwReaderSm::doEnqueueCmds - no interfaces to enqueue - skipped poll");
    pollingRing().record("doEnqueueCmds no interfaces to enqueue - skipped poll");
    return false;
  }
  Ringlog::BlockTimer const timer(pollingRing(), "doEnqueueCmds");
  TRACE(7, "HwReaderSm::doEnqueueCmds Beginning enqueue DMA commands");

  auto position = readers.begin();
  // Time and count are set at the start of a train, not at its continuations: a train cut into
  // three parts counts once, and its period runs from the first part.
  if (nextPollIntfId_ == invalidIntfId()) {
    TRACE(5, "Polling train start");
    status_->timestampLastPollIs(Kiv::now());
    status_->pollCountInc(1);
  } else {
    TRACE(5, "Polling start from intf " << nextPollIntfId_);
    // A bookmark whose reader is gone resumes from its position in the walk order.
    position = readers.lowerBound(nextPollIntfId_);
  }
  // Cleared once the position has been taken from it. From here on just a refusal or a back end
  // that is not ready sets it again, which is how the code below and runTimerAction tell a cut
  // train from a complete one.
  nextPollIntfIdIs(invalidIntfId());

  hwReaderHelper_->prepareEnqueue();
  if (!hwReaderHelper_->enqueueReady()) {
    // At the end of the walk nothing is left to resume, so the bookmark stays empty and the train
    // counts as complete.
    if (!position.atEnd()) {
      TRACE(5, "Polling end at intf " << position.key() << ": enqueue not ready");
      nextPollIntfIdIs(position.key());
    }
  } else {
    // Read once, so the readers of this pass share one poll time.
    Kiv::Seconds const now = Kiv::now();
    Kiv::Seconds const halfPeriod = 0.5 * period();
    for (auto it = position; !it.atEnd(); ++it) {
      prefetchAhead(it);
      // Held, since the back end's calls may remove it from the directory.
      Kiv::Ptr<IntfReader> const held = it.value();
      IntfReader& reader = *held;
      if (!reader.active()) {
        TRACE(2, "Module of intf " << reader.intfId() << " is disabled. Skipping poll");
        continue;
      }
      // Leaves out a reader polled less than half a period ago. With a period of 5.0 and a last
      // poll at 100.0, a pass at 102.0 skips it and one at 102.5 takes it.
      if (!forceEnqueueAll && reader.lastPollTime() + halfPeriod > now) continue;
      bool queued = false;
      try {
        queued = enqueueReader(reader, forceEnqueueAll);
      } catch (std::exception const& e) {
        readerFailed(reader, "queueing the reads", e.what());
      } catch (...) {
        readerFailed(reader, "queueing the reads", unknownFailure);
      }
      reader.pendingProcessingIs(queued);
      // Leaves before the poll time is set. Otherwise the continuation, 0.05 s later, would take
      // this reader for freshly polled and skip it.
      if (nextPollIntfId_ != invalidIntfId()) break;
      // A reader that failed gets its poll time too, so an unforced train tries it again after
      // half a period at the earliest.
      reader.lastPollTimeIs(now);
    }
  }
  if (nextPollIntfId_ == invalidIntfId()) {
    TRACE(5,
          "Polling train end. Took " << Kiv::now() - status_->timestampLastPoll() << " seconds.");
  }
  TRACE(7, "HwReaderSm::doEnqueueCmds Post enqueue");
  // Called whether the walk finished, was cut short or did not begin because the back end was not
  // ready.
  hwReaderHelper_->postEnqueue();
  TRACE(7, "HwReaderSm::doEnqueueCmds Enqueue DMA commands complete");
  return true;
}

bool HwReaderSm::doProcessResults() {
  Kiv::Seconds const start = Kiv::now();
  KIV_ASSERT(initialized());
  TRACE(8, "HwReaderSm::doProcessResults");
  if (!hwReaderHelper_->resultsReady()) {
    TRACE(2, "virtual bool Orva::Counters::HwReaderSm::doProcessResults() - still processing cmds");
    pollingRing().record("doProcessResults - still processing cmds");
    return false;
  }
  Ringlog::BlockTimer const timer(pollingRing(), "doProcessResults");
  TRACE(7, "HwReaderSm::doProcessResults dequeue start");
  bool const fetch = !hwReaderHelper_->getResultsIdle();
  for (auto it = intfReaderDir_->intfReaderIter(); !it.atEnd(); ++it) {
    prefetchAhead(it);
    Kiv::Ptr<IntfReader> const held = it.value();
    IntfReader& reader = *held;
    // A reader switched off since the train is passed over with its pending flag still set.
    if (!reader.active() || !reader.pendingProcessing()) continue;
    // One interface's failure stops that interface's processing only; what it published
    // before it failed stays.
    try {
      if (fetch) {
        for (Kiv::Ptr<HwReader> const& hw : reader.hwReaderList())
          hwReaderHelper_->getResults(reader.copId(), hw);
      }
      // Passes the time at which the train polled the reader, not the time of this processing.
      reader.processResults(args_.ptr(), reader.lastPollTime());
    } catch (std::exception const& e) {
      readerFailed(reader, "processing the results", e.what());
    } catch (...) {
      readerFailed(reader, "processing the results", unknownFailure);
    }
    // Cleared after a failure as well, so the same results are not processed a second time.
    reader.pendingProcessingIs(false);
  }
  lastCounterAccessTimeIs(start);
  hwReaderHelper_->resultsCleanup();
  status_->timestampLastFetchIs(Kiv::now());
  status_->fetchCountInc(1);
  intfReaderDir_->maybeCleanupReaders();
  TRACE(7, "HwReaderSm::doProcessResults dequeue end");
  return true;
}

bool HwReaderSm::enqueueReader(IntfReader& reader, bool forceEnqueueAll) {
  bool queued = false;
  IntfReader::HwReaderList const list = reader.hwReaderList();
  // The look-ahead asked for the first readers; the rest are asked for as the walk goes.
  Kiv::Ptr<HwReader> const* const streamEnd = list.size() > IntfReader::prefetchedReaders
                                                  ? list.end() - IntfReader::prefetchedReaders
                                                  : list.begin();
  for (Kiv::Ptr<HwReader> const* at = list.begin(); at != list.end(); ++at) {
    // The bound keeps the look-ahead inside the list: with three entries more than
    // prefetchedReaders, the first three steps ask for one and the others do not.
    if (at < streamEnd) IntfReader::prefetchReader(at[IntfReader::prefetchedReaders].ptr());
    Kiv::Ptr<HwReader> const& hw = *at;
    HwReader& hwReader = *hw;
    // An entry is due when its count reaches 0: from 3 it is passed over at two trains (2, then 1)
    // and queued at the third. A forced train takes it without counting down.
    if (!forceEnqueueAll && hwReader.trainIntervalCountDec(1) != 0) continue;
    bool accepted = false;
    try {
      accepted = hwReaderHelper_->enqmsg(reader.copId(), hw);
    } catch (...) {
      hwReader.trainIntervalCountInc(1);  // due again at the next train, as after a refusal
      throw;
    }
    if (!accepted) {
      hwReader.trainIntervalCountInc(1);
      // The bookmark tells doEnqueueCmds that the train was cut. The return value cannot, since it
      // is true when an earlier entry of this reader was accepted.
      nextPollIntfIdIs(reader.intfId());
      TRACE(5, "Polling end at intf " << reader.intfId());
      break;
    }
    hwReader.intervalCountIs(hwReader.descriptor()->interval());
    queued = true;
  }
  return queued;
}

void HwReaderSm::readerFailed(IntfReader const& reader, char const* doing, char const* what) {
  TRACE(1, "HwReaderSm " << doing << " of intf " << reader.intfId() << " failed: " << what);
  // The ring gets a fixed text; the interface and the cause are in the trace alone.
  pollingRing().record("HwReaderSm reader failed");
}

void HwReaderSm::validateNextPollIntfId() {
  Lanx::IntfId const old = nextPollIntfId_;
  Lanx::IntfId next = invalidIntfId();
  auto const& readers = intfReaderDir_->intfReaderCollection();
  // The search starts at the old position itself and does not wrap round. With readers 1, 2 and 3
  // and the bookmark on 2, whose module is gone, it moves to 3. If 3 is inactive too, the bookmark
  // is cleared rather than set to 1, which the train has already passed.
  for (auto it = readers.lowerBound(old); !it.atEnd(); ++it) {
    if (it.value()->active()) {
      next = it.key();
      break;
    }
  }
  nextPollIntfIdIs(next);
  TRACE(5, "Polling bookmark changed from " << old << " to " << next
                                            << " due to module or intf removal\n");
}

void HwReaderSm::doPreInit() { KIV_ASSERT_TEXT(false, "0"); }
void HwReaderSm::doHwReaderHelperInit() { KIV_ASSERT_TEXT(false, "0"); }
void HwReaderSm::doPostInit() { KIV_ASSERT_TEXT(false, "0"); }

void HwReaderSm::intfReaderDirIs(Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots,
                                 Kiv::Ptr<HwReaderHelper> const& hwReaderHelper,
                                 Kiv::Ptr<HwReaderSmHelper> const& smHelper) {
  // The cast gives null when there is no directory and also when it is of another type than
  // IntfReaderDir; either way a new one is made.
  if (auto const present = Kiv::ptr_cast<IntfReaderDir>(intfReaderDir_);
      present && present->intfRegSnapshots() == intfRegSnapshots &&
      present->hwReaderHelper() == hwReaderHelper && present->smHelper() == smHelper)
    return;
  intfReaderDir_ = Kiv::validPtr(Kiv::Ptr<IntfReaderDirBase>(
      Kiv::make<IntfReaderDir>(intfRegSnapshots, hwReaderHelper, smHelper)));
}

void HwReaderSm::configIs(Kiv::Ptr<Config const> const& config) {
  repoint(this, kivConfig_, config);
}
Kiv::Ptr<Config const> HwReaderSm::configDel() { return dropReactor(kivConfig_); }

void HwReaderSm::copInfoDirIs(Kiv::Ptr<FapInfoDir const> const& copInfoDir) {
  repoint(this, kivCopInfoDir_, copInfoDir);
}
Kiv::Ptr<FapInfoDir const> HwReaderSm::copInfoDirDel() { return dropReactor(kivCopInfoDir_); }

void HwReaderSm::timerIs(Kiv::Ptr<Kiv::Clock const> const& clock) {
  repoint(this, kivTimer_, clock);
}
Kiv::Ptr<Kiv::Clock const> HwReaderSm::timerDel() { return dropReactor(kivTimer_); }

void HwReaderSm::hasNotificationActiveIs(bool active) {
  // Stored as well as passed on, because repoint gives it to a reactor that is created later.
  notificationActive_ = active;
  forEachReactor([active](auto& reactor) { reactor.hasNotificationActiveIs(active); });
}

void HwReaderSm::kivDoZombieReactors(bool zombie) {
  forEachReactor([zombie](auto& reactor) { reactor.kivDoZombieReactors(zombie); });
  // Kept for repoint, which marks new and re-pointed reactors with it and so keeps their handlers
  // from running on a machine that is torn down.
  zombie_ = zombie;
}

}  // namespace Orva::Counters
