/*
 * Publishes a controller status for each eligible Ethernet interface, naming its register tables
 * and its queue processor, and adds polled results to the queue counters. QueueControllerSm hears
 * changes through its reactors, evaluates the interface concerned, and either withdraws the status
 * or prepares the queues and publishes. QueueProcessor then adds every sum both to the live
 * counter entity and to a stored row, so the two advance together. The controller makes its first
 * evaluation inside its constructor, so its inputs, helper and output table must be in place by
 * then.
 */
#include "intf/QueueController.h"

#include "intf/QueueCounters.h"
#include "model/CounterMutators.h"
#include "platform/pelto/Pelto.h"

KIV_TRACE_FACILITY("QueueController");

namespace Orva::Counters {

using Interface::QueueCounter::IntfQueueStat;
using QueueRow = Interface::QueueCounter::IntfQueueCounter;

// ---- QueueControllerHelper

QueueControllerHelper::QueueControllerHelper(
    Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir,
    Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters)
    : intfQueueCounterDir_(intfQueueCounterDir), intfQueueCounters_(intfQueueCounters) {}

// A helper subclass has to supply the count. Reaching this body ends in a failed assertion rather
// than an invented number of queues.
U8 QueueControllerHelper::intfIdToNumUnicastQueues(Lanx::IntfId) const {
  Kiv::assertionFailed("Purely virtual function invoked", __FILE__, __LINE__);
}

// zeroQueueCounters asks for both counts, so a subclass that overrides only the unicast one still
// fails here.
U8 QueueControllerHelper::intfIdToNumMulticastQueues(Lanx::IntfId) const {
  Kiv::assertionFailed("Purely virtual function invoked", __FILE__, __LINE__);
}

// ---- QueueProcessor

QueueProcessor::QueueProcessor(
    U32 id, Kiv::Ptr<QueueCounterMap> const& map,
    Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir,
    Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters)
    : CounterProcessor(id),
      map_(map),
      intfQueueCounterDir_(intfQueueCounterDir),
      intfQueueCounters_(intfQueueCounters) {
  // Marks the processor initialised at once. The helper is not a constructor argument, so it has
  // to be set separately before zeroQueueCounters, which asserts it.
  handleInitialized();
}

Kiv::Ptr<QueueProcessor> queueProcessorFactory(
    U32 id, Kiv::Ptr<QueueCounterMap> const& map,
    Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir,
    Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters) {
  return Kiv::make<QueueProcessor>(id, map, intfQueueCounterDir, intfQueueCounters);
}

void QueueProcessor::zeroQueueCounters(Lanx::IntfId intfId) {
  TRACE(8, "void Orva::Counters::QueueProcessor::zeroQueueCounters(Lanx::IntfId)");
  auto const dir = intfQueueCounterDir_->intfQueueCounterDir(intfId);
  // Holds for calls from publish, because eligible has already found a non-empty entry for the
  // interface.
  KIV_ASSERT(dir);
  KIV_ASSERT(helper_);
  auto const counter = currentQueueCounterIs(*dir);
  U8 const numUnicast = helper_->intfIdToNumUnicastQueues(intfId);
  U8 const numMulticast = helper_->intfIdToNumMulticastQueues(intfId);
  // The counts are widened because a U8 may be streamed as a character.
  TRACE(8, "Initializing " << intfId << " queue counter numUnicastQueues: " << U32{numUnicast}
                           << " numMulticastQueues: " << U32{numMulticast});
  queuesIs(*counter, numUnicast, numMulticast);
}

// Returns a copy of the stored row, ready for adding. A row with exactly maxQueues entries is
// accepted, one more raises the exception.
QueueRow QueueProcessor::storedRow(Lanx::IntfId intfId) const {
  // A damaged row is reported to the table and read as the empty row: it starts afresh.
  QueueRow row = intfQueueCounters_->intfQueueCounter(intfId);
  // A count past the array would make the row's walks read beyond it.
  if (row.queueStat.size() > QueueRow::maxQueues) Kiv::throwArrayFullException("PodArray is full");
  // An empty row gets its id here because intfQueueCounterIs takes no separate key: the id inside
  // the row is what names the interface when it is written back. It also starts with one queue
  // entry.
  if (row == QueueRow{}) {
    row.intfIdIs(intfId);
    row.queueStat.resize(1);
  }
  return row;
}

void QueueProcessor::doProcessResults(Lanx::IntfId intfId, Kiv::Ptr<HwReaderDir> const& hwReaderDir,
                                      IntfSnapshot const& snapshot) {
  TRACE(8,
        "virtual void Orva::Counters::QueueProcessor::doProcessResults(Lanx::IntfId, const "
        "Kiv::Ptr<Orva::Counters::HwReaderDir>&, const Orva::Counters::IntfSnapshot&) "
            << intfId);
  auto const dir = intfQueueCounterDir_->intfQueueCounterDir(intfId);
  // Not an assertion as in zeroQueueCounters: results may arrive for an interface without a queue
  // counter entry, and they are skipped before the stored row or the remainders are touched.
  if (!dir) {
    TRACE(2, "Interface " << intfId << " has no queue counter dir entry");
    return;
  }
  auto const counter = currentQueueCounterIs(*dir);
  QueueRow row = storedRow(intfId);
  // Each sum goes to the live entity and to the local row copy in the same step, which keeps the
  // two equal in what they have gained.
  auto const addIntfSum = [&](IntfQueueCounter stat, U64 sum) {
    incIntfQueueCounter(counter, stat, sum);
    incQuarnIntfQueueCounter(row, stat, sum);
  };
  auto const addQueueSums = [&](U8 queueId, auto const& eachSum) {
    // The entity and the row grow alike, so a queue that has nowhere to go in the entity is
    // left out of the row as well.
    if (!counter->queuesHas(queueId)) return;
    size_t const index = Interface::QueueCounter::QueueIndex(queueId).value();
    auto& entries = row.queueStat;
    // Works on a copy, since the row may not have this entry yet; a missing one starts from the
    // default value.
    IntfQueueStat entry = index < entries.size() ? entries[index] : IntfQueueStat{};
    eachSum([&](QueueStat stat, U64 sum) {
      incQueueCounter(counter, stat, queueId, sum);
      incQuarnQueueCounter(entry, stat, sum);
    });
    // Grown only as far as needed. With one entry and index 3, the row grows to four, the new
    // entry goes to position 3, and positions 1 and 2 hold default values.
    if (entries.size() <= index) entries.resize(index + 1);
    entries[index] = entry;
  };
  // Kept per interface between result sets and passed by reference, so what one summation leaves
  // behind is there for the next. The first result set starts with an empty record.
  QueueRemainders* remainders = remainders_.find(intfId);
  if (!remainders) remainders = remainders_.insert(intfId, QueueRemainders()).first;
  forEachQueueSum(*map_, hwReaderDir, snapshot, *remainders, addIntfSum, addQueueSums);
  // Written back once, after all sums, so the stored table sees one update per result set instead
  // of one per counter.
  intfQueueCounters_->intfQueueCounterIs(row);
}

// A clear request changes nothing here: the queue counters, the stored row and the remainders stay
// as they are.
void QueueProcessor::doClearCounters(Lanx::IntfId, Kiv::Ptr<HwReaderDir> const&) {}

// ---- QueueControllerSm reactors

struct QueueControllerSm::KivIntfStatusDir
    : Kiv::InputReactor<QueueControllerSm, Interface::AllEthPhyIntfStatusDir::NotifieeConst> {
  using InputReactor::InputReactor;
  void onIntfStatus(Lanx::IntfId intfId) override { sm().intfStatusChanged(intfId); }
  void onIntfStatuskivImmediate() override { sm().syncIntfStatus(); }
};

struct QueueControllerSm::KivErrdisableCauseStatus
    : Kiv::InputReactor<QueueControllerSm, Errdisable::CauseStatus::NotifieeConst> {
  using InputReactor::InputReactor;
  // Evaluates within the notification, without a deferral, so the controller status is published
  // or withdrawn right away.
  void onIntfStatus(Lanx::IntfId intfId) override { sm().handleIntfQueueCounterDir(intfId); }
};

struct QueueControllerSm::KivIntfQueueCounterDir
    : Kiv::InputReactor<QueueControllerSm, Interface::AllIntfQueueCounterPtrDir::NotifieeConst> {
  using InputReactor::InputReactor;
  void onIntfQueueCounterDir(Lanx::IntfId intfId) override {
    sm().handleIntfQueueCounterDir(intfId);
  }
  void onIntfQueueCounterDirkivImmediate() override { sm().handleIntfQueueCounterDir(); }
};

struct QueueControllerSm::KivIntfStatus
    : Kiv::InputReactor<QueueControllerSm, Interface::EthPhyIntfStatus::NotifieeConst> {
  using InputReactor::InputReactor;
  // Gives the default id when the input has been emptied.
  Lanx::IntfId intfId() const { return input() ? input()->intfId() : Lanx::IntfId(); }
  void onActive() override { sm().handleIntfQueueCounterDir(intfId()); }
};

// ---- QueueControllerSm

Kiv::Ptr<QueueControllerSm> QueueControllerSm::QueueControllerSmIs(
    Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
    Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
    Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir,
    Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters,
    Kiv::Ptr<QueueControllerHelper> const& helper,
    Kiv::Ptr<ControllerTypeStatus> const& controllerTypeStatus) {
  // The constructor ends with the first evaluation, so eligible interfaces are already published
  // when the caller receives the machine.
  auto sm = Kiv::make<QueueControllerSm>(intfStatusDir, errdisableCauseStatus, intfQueueCounterDir,
                                         intfQueueCounters, helper, controllerTypeStatus);
  sm->hasNotificationActiveIs(true);
  return sm;
}

Kiv::Ptr<QueueControllerSm> queueControllerSmFactory(
    Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
    Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
    Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir,
    Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters,
    Kiv::Ptr<QueueControllerHelper> const& helper,
    Kiv::Ptr<ControllerTypeStatus> const& controllerTypeStatus) {
  return QueueControllerSm::QueueControllerSmIs(intfStatusDir, errdisableCauseStatus,
                                                intfQueueCounterDir, intfQueueCounters, helper,
                                                controllerTypeStatus);
}

// The helper and the output table are set in the initialiser list because the evaluation at the
// end of the body uses both.
QueueControllerSm::QueueControllerSm(
    Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
    Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
    Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir,
    Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters,
    Kiv::Ptr<QueueControllerHelper> const& helper,
    Kiv::Ptr<ControllerTypeStatus> const& controllerTypeStatus)
    : intfQueueCounters_(intfQueueCounters),
      helper_(helper),
      controllerTypeStatus_(controllerTypeStatus) {
  if (intfStatusDir) kivIntfStatusDir_ = std::make_unique<KivIntfStatusDir>(this, intfStatusDir);
  if (errdisableCauseStatus)
    kivErrdisableCauseStatus_ =
        std::make_unique<KivErrdisableCauseStatus>(this, errdisableCauseStatus);
  if (intfQueueCounterDir)
    kivIntfQueueCounterDir_ = std::make_unique<KivIntfQueueCounterDir>(this, intfQueueCounterDir);
  // The statuses that exist already get their reactors too, so that a later change of their
  // `active` flag is heard.
  syncIntfStatus();
  // Has to stay last. The evaluation reads its inputs through the reactors made above; run
  // earlier, it would find them missing and publish nothing.
  handleInitialized();
}

QueueControllerSm::~QueueControllerSm() {
  // Silences the reactors and then cuts their link to the machine, while all of them still exist.
  // Controller statuses already published are left in the table.
  kivDoZombieReactors(true);
  forEachReactor([](auto& reactor) { reactor.smIs(nullptr); });
}

// Each machine-wide change to the reactors goes through here, so a new reactor member has to be
// listed too. Inputs that are not bound are skipped.
template <class F>
void QueueControllerSm::forEachReactor(F&& f) {
  if (kivIntfStatusDir_) f(*kivIntfStatusDir_);
  if (kivErrdisableCauseStatus_) f(*kivErrdisableCauseStatus_);
  if (kivIntfQueueCounterDir_) f(*kivIntfQueueCounterDir_);
  intfStatus_.forEach([&](Lanx::IntfId const&, KivIntfStatus& reactor) { f(reactor); });
}

void QueueControllerSm::hasNotificationActiveIs(bool active) {
  // A repeated value is not forwarded, so code that creates a reactor later has to hand it the
  // stored flag itself.
  if (notificationActive_ == active) return;
  notificationActive_ = active;
  forEachReactor([active](auto& reactor) { reactor.hasNotificationActiveIs(active); });
}

void QueueControllerSm::kivDoZombieReactors(bool zombie) {
  if (zombie_ == zombie) return;
  // Stored as well as forwarded, because reactors created later are given it by the code that
  // creates them.
  zombie_ = zombie;
  forEachReactor([zombie](auto& reactor) { reactor.kivDoZombieReactors(zombie); });
}

Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> QueueControllerSm::intfStatusDir() const {
  return kivIntfStatusDir_ ? kivIntfStatusDir_->input() : nullptr;
}

Kiv::Ptr<Errdisable::CauseStatus const> QueueControllerSm::errdisableCauseStatus() const {
  return kivErrdisableCauseStatus_ ? kivErrdisableCauseStatus_->input() : nullptr;
}

Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> QueueControllerSm::intfQueueCounterDir() const {
  if (!kivIntfQueueCounterDir_) return nullptr;
  // Takes off the const that the reactor adds; the directory was handed in as mutable, and the
  // processor's counter update needs it that way.
  return Kiv::ptr_const_cast<Interface::AllIntfQueueCounterPtrDir>(
      kivIntfQueueCounterDir_->input());
}

void QueueControllerSm::handleInitialized() {
  TRACE(8, "void Orva::Counters::QueueControllerSm::handleInitialized()");
  // Set before the evaluation, which asserts it for each interface.
  initializedIs(true);
  handleIntfQueueCounterDir();
}

void QueueControllerSm::handleIntfQueueCounterDir() {
  TRACE(8, "void Orva::Counters::QueueControllerSm::handleIntfQueueCounterDir()");
  auto const dir = intfQueueCounterDir();
  if (!dir) return;
  // Visits only interfaces that have a key in the directory. When an entry goes away, the keyed
  // notification is what leads to the withdrawal.
  for (auto it = dir->intfQueueCounterDirIter(); !it.atEnd(); ++it)
    handleIntfQueueCounterDir(it.key());
}

void QueueControllerSm::handleIntfQueueCounterDir(Lanx::IntfId intfId) {
  TRACE(8, "void Orva::Counters::QueueControllerSm::handleIntfQueueCounterDir(Lanx::IntfId)"
               << " intfId: " << intfId);
  KIV_ASSERT(initialized());
  // Other kinds of interface are ignored, so for them a status is neither published nor withdrawn.
  if (!Lanx::EthIntfId::isEthIntfId(intfId)) return;
  if (!eligible(intfId)) {
    // Reached on each negative evaluation, also for an interface that was never published, so the
    // deletion has to tolerate an absent entry.
    controllerTypeStatus_->controllerStatusDel(intfId);
    return;
  }
  // There is no check for an existing status: each positive evaluation prepares the queues and
  // publishes again.
  publish(intfId);
}

bool QueueControllerSm::eligible(Lanx::IntfId intfId) const {
  auto const queueDir = intfQueueCounterDir();
  // Asks for the entry itself and not just its key, because zeroQueueCounters asserts that it is
  // not empty.
  if (!queueDir || !queueDir->intfQueueCounterDir(intfId)) return false;
  auto const statusDir = intfStatusDir();
  // Read from the directory and not from the reactors in intfStatus_, so the answer is current
  // even while those are still to be updated, as in intfStatusChanged.
  auto const status = statusDir ? statusDir->intfStatus(intfId) : nullptr;
  if (!status || !status->active()) return false;
  auto const errdisabled = errdisableCauseStatus();
  // Without an error-disable table nothing counts as disabled. An interface with a queue entry and
  // an active status is still refused while the table lists it.
  return !errdisabled || !errdisabled->intfStatusHas(intfId);
}

void QueueControllerSm::publish(Lanx::IntfId intfId) {
  // The helper has to return a QueueProcessor for every eligible interface; the assertion stops on
  // a failed cast or an empty result.
  auto const processor = Kiv::ptr_cast<QueueProcessor>(helper_->intfIdToCounterProcessor(intfId));
  KIV_ASSERT(processor);
  // The reader that the status brings finds the counter and its queues in place.
  processor->zeroQueueCounters(intfId);
  auto const regTableList = helper_->intfIdToRegTableList(intfId);
  // Published last, since the status carries both the table list and the processor.
  controllerTypeStatus_->controllerStatusIs(ControllerStatus(intfId, regTableList, processor));
}

void QueueControllerSm::intfStatusChanged(Lanx::IntfId intfId) {
  // Evaluated before the reactor is touched. If the entry is gone, eligible finds no status and
  // the controller status is withdrawn, after which the reactor is dropped.
  handleIntfQueueCounterDir(intfId);
  auto const dir = intfStatusDir();
  if (!dir) return;
  if (auto const status = dir->intfStatus(intfId)) {
    intfStatusIs(status);
  } else {
    intfStatusDel(intfId);
  }
}

void QueueControllerSm::syncIntfStatus() {
  auto const dir = intfStatusDir();
  if (!dir) return;
  // New and changed entries come first, then the leftovers. If reactors exist for 4 and 5 and the
  // directory holds only 5, then 5 is kept or rebound and 4 is collected and dropped. Collecting
  // first avoids erasing from the map during its own walk.
  for (auto it = dir->intfStatusIter(); !it.atEnd(); ++it) intfStatusIs(it.value());
  std::vector<Lanx::IntfId> gone;
  intfStatus_.forEach([&](Lanx::IntfId const& intfId, KivIntfStatus&) {
    if (!dir->intfStatusHas(intfId)) gone.push_back(intfId);
  });
  for (auto const& intfId : gone) intfStatusDel(intfId);
}

Kiv::Ptr<Interface::EthPhyIntfStatus const> QueueControllerSm::intfStatus(
    Lanx::IntfId intfId) const {
  auto const* reactor = intfStatus_.find(intfId);
  return reactor ? reactor->input() : nullptr;
}

void QueueControllerSm::intfStatusIs(Kiv::Ptr<Interface::EthPhyIntfStatus const> const& status) {
  if (!status)
    Kiv::throwRangeException(
        "null _intfStatus parameter to mutator for Orva::Counters::QueueControllerSm::intfStatus "
        "not allowed\"");
  Lanx::IntfId const intfId = status->intfId();
  if (auto* reactor = intfStatus_.find(intfId)) {
    // The entity already watched needs neither a rebinding nor an evaluation.
    if (reactor->input() == status) return;
    reactor->inputIs(status);
    // Another status entity for the interface: it is evaluated as if its flag had changed.
    if (reactor->live() && initialized()) handleIntfQueueCounterDir(intfId);
    return;
  }
  // A newly created reactor causes no evaluation here, unlike a rebound one; for a changed
  // directory entry, intfStatusChanged has evaluated the interface beforehand.
  auto& reactor = intfStatus_.ensure(intfId, this, status);
  reactor.hasNotificationActiveIs(notificationActive_);
  if (zombie_) reactor.kivDoZombieReactors(true);
}

Kiv::Ptr<Interface::EthPhyIntfStatus const> QueueControllerSm::intfStatusDel(Lanx::IntfId intfId) {
  auto* reactor = intfStatus_.find(intfId);
  if (!reactor) return nullptr;
  // Held in a local so that it outlives the reactor, which the erase destroys. The reactor is
  // silenced and detached before that.
  auto status = reactor->input();
  reactor->kivDoZombieReactors(true);
  reactor->smIs(nullptr);
  reactor->hasNotificationActiveIs(false);
  intfStatus_.erase(intfId);
  return status;
}

void QueueControllerSm::intfStatusDelAll() {
  // A separate key list is needed because each deletion changes the map.
  std::vector<Lanx::IntfId> all;
  intfStatus_.forEach([&](Lanx::IntfId const& intfId, KivIntfStatus&) { all.push_back(intfId); });
  for (auto const& intfId : all) intfStatusDel(intfId);
}

// ---- input rebinding

void QueueControllerSm::intfStatusDirIs(
    Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& dir) {
  if (!dir) {
    intfStatusDirDel();
    return;
  }
  if (kivIntfStatusDir_ && kivIntfStatusDir_->input() == dir) return;
  if (kivIntfStatusDir_) {
    kivIntfStatusDir_->inputIs(dir);
  } else {
    kivIntfStatusDir_ = std::make_unique<KivIntfStatusDir>(this, dir);
    kivIntfStatusDir_->hasNotificationActiveIs(notificationActive_);
    if (zombie_) kivIntfStatusDir_->kivDoZombieReactors(true);
  }
  // For an interface present in both directories with different status entities, the sync rebinds
  // the reactor, and that evaluates the interface once the machine is initialised.
  if (kivIntfStatusDir_->live()) syncIntfStatus();
}

Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> QueueControllerSm::intfStatusDirDel() {
  if (!kivIntfStatusDir_) return nullptr;
  // Taken before the reset, which destroys the reactor holding it.
  auto dir = kivIntfStatusDir_->input();
  kivIntfStatusDir_.reset();
  return dir;
}

void QueueControllerSm::errdisableCauseStatusIs(
    Kiv::Ptr<Errdisable::CauseStatus const> const& status) {
  if (!status) {
    errdisableCauseStatusDel();
    return;
  }
  if (kivErrdisableCauseStatus_) {
    // Passed on without comparing it with the current input, unlike the two directory setters, and
    // with no evaluation in this method.
    kivErrdisableCauseStatus_->inputIs(status);
    return;
  }
  kivErrdisableCauseStatus_ = std::make_unique<KivErrdisableCauseStatus>(this, status);
  kivErrdisableCauseStatus_->hasNotificationActiveIs(notificationActive_);
  if (zombie_) kivErrdisableCauseStatus_->kivDoZombieReactors(true);
}

Kiv::Ptr<Errdisable::CauseStatus const> QueueControllerSm::errdisableCauseStatusDel() {
  if (!kivErrdisableCauseStatus_) return nullptr;
  auto status = kivErrdisableCauseStatus_->input();
  kivErrdisableCauseStatus_.reset();
  return status;
}

void QueueControllerSm::intfQueueCounterDirIs(
    Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& dir) {
  if (!dir) {
    intfQueueCounterDirDel();
    return;
  }
  // Returning early for the same directory avoids preparing and publishing every eligible
  // interface again.
  if (kivIntfQueueCounterDir_ && kivIntfQueueCounterDir_->input() == dir) return;
  if (kivIntfQueueCounterDir_) {
    kivIntfQueueCounterDir_->inputIs(dir);
    // The rebound directory may hold other entries for the same interfaces, so its keys are
    // evaluated against the new contents.
    if (kivIntfQueueCounterDir_->live()) handleIntfQueueCounterDir();
    return;
  }
  kivIntfQueueCounterDir_ = std::make_unique<KivIntfQueueCounterDir>(this, dir);
  kivIntfQueueCounterDir_->hasNotificationActiveIs(notificationActive_);
  if (zombie_) kivIntfQueueCounterDir_->kivDoZombieReactors(true);
}

Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> QueueControllerSm::intfQueueCounterDirDel() {
  // The accessor returns an empty pointer when no directory is bound, so deleting twice is
  // harmless and gives an empty result the second time.
  auto dir = intfQueueCounterDir();
  kivIntfQueueCounterDir_.reset();
  return dir;
}

}  // namespace Orva::Counters
