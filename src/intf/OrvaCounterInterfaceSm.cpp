/*
 * Decides which Ethernet interfaces have an active counter reader and repeats that decision as
 * inputs change. Reactors on directories and on single interface statuses turn notifications into
 * calls of handleIntfCounterDir, which asks eligible and then activates or removes the reader.
 * That method asserts an initialised machine, so start-up comes first: doPreInit applies the
 * start-up mode and installs the reader arguments, and doPostInit makes the first full pass.
 * Result processing and clearing use the same installed arguments, whose discard flag holds back
 * start-up completion after a hitless reload. Reactors created later take over the machine's
 * notification and zombie flags.
 */
#include "intf/OrvaCounterInterfaceSm.h"

#include <vector>

KIV_TRACE_FACILITY("OrvaCounterInterfaceSm");

namespace Orva::Counters {

// ---- reactors

struct CounterInterfaceSm::KivIntfConfigDir
    : Kiv::InputReactor<CounterInterfaceSm, Interface::AllEthPhyIntfConfigDir::NotifieeConst> {
  using InputReactor::InputReactor;
};

// Keeps the per-interface status reactors matched to the directory: a keyed change touches one of
// them, the immediate callback reconciles the whole set.
struct CounterInterfaceSm::KivIntfStatusDir
    : Kiv::InputReactor<CounterInterfaceSm, Interface::AllEthPhyIntfStatusDir::NotifieeConst> {
  using InputReactor::InputReactor;
  void onIntfStatus(Lanx::IntfId intfId) override { sm().intfStatusEntryChanged(intfId); }
  void onIntfStatuskivImmediate() override { sm().syncIntfStatus(); }
};

struct CounterInterfaceSm::KivIntfCounterDir
    : Kiv::InputReactor<CounterInterfaceSm, Interface::AllEthIntfCounterPtrDir::NotifieeConst> {
  using InputReactor::InputReactor;
  void onIntfCounterDir(Lanx::IntfId intfId) override { deferral.note(intfId); }
  // Needs an initialised machine, because the evaluation asserts it; only handleActive returns
  // quietly before start-up.
  void onIntfCounterDir() override { sm().handleIntfCounterDir(); }
  // Gets both overloads of handleIntfCounterDir, so noted interfaces go through the same
  // evaluation as direct calls.
  Kiv::Deferral<Lanx::IntfId> deferral = deferralTo<Lanx::IntfId>(
      &CounterInterfaceSm::handleIntfCounterDir, &CounterInterfaceSm::handleIntfCounterDir);
};

// The keyless callback walks the counter-pointer directory, not this table, so interfaces whose
// error-disable entry has just vanished are evaluated too.
struct CounterInterfaceSm::KivErrdisableCauseStatus
    : Kiv::InputReactor<CounterInterfaceSm, Errdisable::CauseStatus::NotifieeConst> {
  using InputReactor::InputReactor;
  void onIntfStatus(Lanx::IntfId intfId) override { deferral.note(intfId); }
  // Several interfaces changed at once: each of them may have been disabled or re-enabled.
  void onIntfStatus() override { sm().handleIntfCounterDir(); }
  Kiv::Deferral<Lanx::IntfId> deferral = deferralTo<Lanx::IntfId>(
      &CounterInterfaceSm::handleIntfCounterDir, &CounterInterfaceSm::handleIntfCounterDir);
};

struct CounterInterfaceSm::KivIntfStatus
    : Kiv::InputReactor<CounterInterfaceSm, Interface::EthPhyIntfStatus::NotifieeConst> {
  using InputReactor::InputReactor;
  // An emptied input yields the default id instead of a null dereference.
  Lanx::IntfId intfId() const { return input() ? input()->intfId() : Lanx::IntfId(); }
  void onActive() override { sm().handleActive(*this); }
};

// ---- construction

Kiv::Ptr<CounterInterfaceSm> CounterInterfaceSm::CounterInterfaceSmIs(
    Kiv::Ptr<Config const> const& config, Kiv::Ptr<Status> const& status,
    Kiv::Ptr<FapInfoDir const> const& copInfoDir, Kiv::Ptr<HwReaderHelper> const& hwReaderHelper,
    Kiv::Ptr<HwReaderSmHelper> const& smHelper, Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots,
    Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> const& intfConfigDir,
    Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
    Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> const& intfCounterDir,
    Kiv::Ptr<Interface::GlobalIntfConfig const> const& globalIntfConfig,
    Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
    Agent::StartupMode startupMode, Kiv::Ptr<Agent::StartupModeConfig> const& startupModeConfig) {
  auto sm = Kiv::make<CounterInterfaceSm>(config, status, copInfoDir, hwReaderHelper, smHelper,
                                          intfRegSnapshots, intfConfigDir, intfStatusDir,
                                          intfCounterDir, globalIntfConfig, errdisableCauseStatus,
                                          startupMode, startupModeConfig);
  // Done after construction, so the flag reaches the base class and each reactor that the
  // constructor made.
  sm->hasNotificationActiveIs(true);
  return sm;
}

CounterInterfaceSm::CounterInterfaceSm(
    Kiv::Ptr<Config const> const& config, Kiv::Ptr<Status> const& status,
    Kiv::Ptr<FapInfoDir const> const& copInfoDir, Kiv::Ptr<HwReaderHelper> const& hwReaderHelper,
    Kiv::Ptr<HwReaderSmHelper> const& smHelper, Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots,
    Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> const& intfConfigDir,
    Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
    Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> const& intfCounterDir,
    Kiv::Ptr<Interface::GlobalIntfConfig const> const& globalIntfConfig,
    Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
    Agent::StartupMode startupMode, Kiv::Ptr<Agent::StartupModeConfig> const& startupModeConfig)
    : HwReaderSm(config, status, copInfoDir, hwReaderHelper, smHelper, intfRegSnapshots),
      globalIntfConfig_(globalIntfConfig),
      startupMode_(startupMode),
      startupModeConfig_(startupModeConfig),
      intfStatus_(std::make_unique<Kiv::ReactorMap<Lanx::IntfId, KivIntfStatus>>()) {
  // A reactor exists only for a non-empty input. The accessors rely on this and return an empty
  // pointer when the reactor is absent.
  if (intfConfigDir) kivIntfConfigDir_ = std::make_unique<KivIntfConfigDir>(this, intfConfigDir);
  if (intfStatusDir) kivIntfStatusDir_ = std::make_unique<KivIntfStatusDir>(this, intfStatusDir);
  if (intfCounterDir)
    kivIntfCounterDir_ = std::make_unique<KivIntfCounterDir>(this, intfCounterDir);
  if (errdisableCauseStatus)
    kivErrdisableCauseStatus_ =
        std::make_unique<KivErrdisableCauseStatus>(this, errdisableCauseStatus);
  // The status reactors' first evaluations return at once: the machine is not initialised yet.
  syncIntfStatus();
}

CounterInterfaceSm::~CounterInterfaceSm() {
  // Inside a destructor this call resolves to this class's override, even for a derived object.
  // All reactors are silenced first and then lose their pointer to the machine, before any member
  // is destroyed.
  kivDoZombieReactors(true);
  forEachReactor([](auto& reactor) { reactor.smIs(nullptr); });
  intfReaderArgs_ = nullptr;
  intfStatus_->clear();
}

// Gives a reactor created after construction the machine's current state. Without it, a reactor
// made while notifications are off would keep its own default.
template <class R>
void CounterInterfaceSm::adopt(R& reactor) const {
  reactor.hasNotificationActiveIs(notificationActive_);
  if (zombie_) reactor.kivDoZombieReactors(true);
}

// The one list of this machine's reactors. A new reactor member has to be added here, or it misses
// the notification and zombie flags and is not detached in the destructor.
template <class F>
void CounterInterfaceSm::forEachReactor(F&& f) {
  if (kivIntfConfigDir_) f(*kivIntfConfigDir_);
  if (kivIntfStatusDir_) f(*kivIntfStatusDir_);
  if (kivIntfCounterDir_) f(*kivIntfCounterDir_);
  if (kivErrdisableCauseStatus_) f(*kivErrdisableCauseStatus_);
  intfStatus_->forEach([&](Lanx::IntfId const&, KivIntfStatus& reactor) { f(reactor); });
}

void CounterInterfaceSm::hasNotificationActiveIs(bool active) {
  // Stored before it is forwarded, so adopt hands the new value to a reactor created from here on.
  notificationActive_ = active;
  HwReaderSm::hasNotificationActiveIs(active);
  forEachReactor([active](auto& reactor) { reactor.hasNotificationActiveIs(active); });
}

void CounterInterfaceSm::kivDoZombieReactors(bool zombie) {
  zombie_ = zombie;
  HwReaderSm::kivDoZombieReactors(zombie);
  forEachReactor([zombie](auto& reactor) { reactor.kivDoZombieReactors(zombie); });
}

// ---- inputs

Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> CounterInterfaceSm::intfConfigDir() const {
  return kivIntfConfigDir_ ? kivIntfConfigDir_->input() : nullptr;
}

Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> CounterInterfaceSm::intfStatusDir() const {
  return kivIntfStatusDir_ ? kivIntfStatusDir_->input() : nullptr;
}

Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> CounterInterfaceSm::intfCounterDir() const {
  if (!kivIntfCounterDir_) return nullptr;
  // The reactor watches the directory as const, while the reader arguments take it as mutable. The
  // cast restores the access with which the pointer was handed in.
  return Kiv::ptr_const_cast<Interface::AllEthIntfCounterPtrDir>(kivIntfCounterDir_->input());
}

Kiv::Ptr<Errdisable::CauseStatus const> CounterInterfaceSm::errdisableCauseStatus() const {
  return kivErrdisableCauseStatus_ ? kivErrdisableCauseStatus_->input() : nullptr;
}

void CounterInterfaceSm::intfConfigDirIs(
    Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> const& dir) {
  // No evaluation follows, since eligible does not read the configuration directory.
  if (Kiv::reactorInputIs(kivIntfConfigDir_, this, dir)) adopt(*kivIntfConfigDir_);
}

Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> CounterInterfaceSm::intfConfigDirDel() {
  // Copied out before the reset, which destroys the reactor holding this reference.
  auto dir = intfConfigDir();
  kivIntfConfigDir_.reset();
  return dir;
}

void CounterInterfaceSm::intfStatusDirIs(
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
    adopt(*kivIntfStatusDir_);
  }
  // The sync moves the status reactors over to the entities of the new directory and drops those
  // it does not list.
  if (kivIntfStatusDir_->live()) syncIntfStatus();
}

Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> CounterInterfaceSm::intfStatusDirDel() {
  auto dir = intfStatusDir();
  // Only the directory reactor goes. The per-interface status reactors stay, and intfStatus keeps
  // answering from them.
  kivIntfStatusDir_.reset();
  return dir;
}

void CounterInterfaceSm::intfCounterDirIs(Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> const& dir) {
  if (!dir) {
    intfCounterDirDel();
    return;
  }
  if (kivIntfCounterDir_ && kivIntfCounterDir_->input() == dir) return;
  if (!kivIntfCounterDir_) {
    kivIntfCounterDir_ = std::make_unique<KivIntfCounterDir>(this, dir);
    adopt(*kivIntfCounterDir_);
    return;
  }
  kivIntfCounterDir_->inputIs(dir);
  // The full evaluation asserts initialized(), so rebinding a live reactor has to wait until
  // start-up is done.
  if (kivIntfCounterDir_->live()) handleIntfCounterDir();
}

Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> CounterInterfaceSm::intfCounterDirDel() {
  auto dir = intfCounterDir();
  kivIntfCounterDir_.reset();
  return dir;
}

void CounterInterfaceSm::errdisableCauseStatusIs(
    Kiv::Ptr<Errdisable::CauseStatus const> const& status) {
  if (Kiv::reactorInputIs(kivErrdisableCauseStatus_, this, status))
    adopt(*kivErrdisableCauseStatus_);
}

Kiv::Ptr<Errdisable::CauseStatus const> CounterInterfaceSm::errdisableCauseStatusDel() {
  auto status = errdisableCauseStatus();
  kivErrdisableCauseStatus_.reset();
  return status;
}

// ---- status reactors

Kiv::Ptr<Interface::EthPhyIntfStatus const> CounterInterfaceSm::intfStatus(
    Lanx::IntfId intfId) const {
  auto const* reactor = intfStatus_->find(intfId);
  return reactor ? reactor->input() : nullptr;
}

size_t CounterInterfaceSm::intfStatusSize() const { return intfStatus_->size(); }

void CounterInterfaceSm::intfStatusIs(Kiv::Ptr<Interface::EthPhyIntfStatus const> const& status) {
  if (!status)
    Kiv::throwRangeException(
        "null _intfStatus parameter to mutator for Orva::Counters::CounterInterfaceSm::intfStatus "
        "not allowed\"");
  // The key comes from the status itself, which is why the null check has to stand before it.
  Lanx::IntfId const intfId = status->intfId();
  KivIntfStatus* reactor = intfStatus_->find(intfId);
  // The same entity ends here without an evaluation, so syncIntfStatus can be repeated and only
  // changed interfaces cost work.
  if (reactor && reactor->input() == status) return;
  if (reactor) {
    reactor->inputIs(status);
  } else {
    reactor = &intfStatus_->ensure(intfId, this, status);
    adopt(*reactor);
  }
  // The reactor is in place, so the evaluation sees the new status.
  if (reactor->live()) handleActive(*reactor);
}

Kiv::Ptr<Interface::EthPhyIntfStatus const> CounterInterfaceSm::intfStatusDel(Lanx::IntfId intfId) {
  auto* reactor = intfStatus_->find(intfId);
  if (!reactor) return nullptr;
  // Saved first, because the erase below destroys the reactor that holds it. The reactor is
  // silenced and detached before it leaves the map.
  auto status = reactor->input();
  reactor->kivDoZombieReactors(true);
  reactor->smIs(nullptr);
  intfStatus_->erase(intfId);
  return status;
}

void CounterInterfaceSm::intfStatusDelAll() {
  // The keys are gathered first, since intfStatusDel erases from the map that forEach is walking.
  std::vector<Lanx::IntfId> all;
  intfStatus_->forEach([&](Lanx::IntfId const& intfId, KivIntfStatus&) { all.push_back(intfId); });
  for (auto const& intfId : all) intfStatusDel(intfId);
}

void CounterInterfaceSm::intfStatusEntryChanged(Lanx::IntfId intfId) {
  auto const dir = intfStatusDir();
  if (!dir) return;
  // The notification does not say whether the entry came or went; the lookup does. A missing entry
  // means it was removed.
  if (auto const status = dir->intfStatus(intfId)) {
    intfStatusIs(status);
  } else {
    intfStatusDel(intfId);
  }
}

void CounterInterfaceSm::syncIntfStatus() {
  auto const dir = intfStatusDir();
  if (!dir) return;
  // Works in two passes: the first creates or rebinds, the second drops what the directory no
  // longer has. With reactors for interfaces 1 and 2 and a directory holding 2 and 3, the first
  // pass checks 2 and creates 3, and the second removes 1.
  for (auto it = dir->intfStatusIter(); !it.atEnd(); ++it) intfStatusIs(it.value());
  std::vector<Lanx::IntfId> gone;
  intfStatus_->forEach([&](Lanx::IntfId const& intfId, KivIntfStatus&) {
    if (!dir->intfStatusHas(intfId)) gone.push_back(intfId);
  });
  for (auto const& intfId : gone) intfStatusDel(intfId);
}

void CounterInterfaceSm::handleActive(KivIntfStatus const& reactor) {
  TRACE(8, "void Orva::Counters::CounterInterfaceSm::KivIntfStatus::handleActive()"
               << " intfId( " << reactor.intfId() << " )");
  // Statuses may be bound before start-up. Interfaces with a counter-pointer entry are caught up
  // by the full pass in doPostInit.
  if (!initialized()) return;
  handleIntfCounterDir(reactor.intfId());
}

// ---- start-up

void CounterInterfaceSm::doPreInit() {
  TRACE(0, "virtual void Orva::Counters::CounterInterfaceSm::doPreInit()");
  bool discardFirstRead = false;
  switch (startupMode_) {
    case Agent::hitlessReload:
      // The hardware kept counting: the first result set only refreshes the snapshots, and
      // start-up completes once it has been processed.
      discardFirstRead = true;
      break;
    case Agent::discardState:
      TRACE(0, "Delete quarn state");
      // Removed before the arguments are built and the helper is initialised. Unlike a hitless
      // reload, this mode waits for no result set, so completion is reported at once.
      intfRegSnapshots()->intfSnapshotDelAll();
      startupModeConfig_->startupCompleteIs(true);
      break;
    // The other modes keep the stored snapshots and complete immediately.
    default:
      startupModeConfig_->startupCompleteIs(true);
      break;
  }
  // The discard flag has to be in the installed arguments before the first results arrive, because
  // doProcessResults reads it from there.
  doHwReaderArgsInit(discardFirstRead);
  smHelper()->initialize();
}

void CounterInterfaceSm::doHwReaderArgsInit(bool discardFirstRead) {
  TRACE(0, "virtual void Orva::Counters::CounterInterfaceSm::doHwReaderArgsInit(bool)");
  // Goes through the virtual intfReaderArgsIs, so a bundle supplied by a subclass is the one that
  // gets flagged and installed.
  auto const args = intfReaderArgsIs();
  args->discardFirstReadIs(discardFirstRead);
  argsIs(args);
}

// Gathers the context that the readers share. An input that is not bound is passed on as an empty
// pointer.
Kiv::Ptr<IntfReaderArgs> CounterInterfaceSm::newIntfReaderArgs() const {
  auto args = Kiv::make<IntfReaderArgs>();
  args->globalIntfConfigIs(globalIntfConfig_);
  args->intfRegSnapshotsIs(intfRegSnapshots());
  args->intfConfigDirIs(intfConfigDir());
  args->helperIs(smHelper());
  args->intfCounterDirIs(intfCounterDir());
  return args;
}

Kiv::Ptr<IntfReaderArgs> CounterInterfaceSm::intfReaderArgsIs() {
  // Built once and reused, so settings made on the bundle last across calls until
  // intfReaderArgsDel empties the cache.
  if (!intfReaderArgs_) intfReaderArgs_ = newIntfReaderArgs();
  return Kiv::validPtr(intfReaderArgs_);
}

Kiv::Ptr<IntfReaderArgs> CounterInterfaceSm::intfReaderArgsDel() {
  return std::exchange(intfReaderArgs_, nullptr);
}

IntfReaderArgs* CounterInterfaceSm::readerArgs() const {
  // Asks the engine for what is installed rather than using the cached intfReaderArgs_. A bundle
  // of another type gives null, which doProcessResults checks for.
  return dynamic_cast<IntfReaderArgs*>(args().ptr());
}

void CounterInterfaceSm::doPostInit() {
  TRACE(0, "virtual void Orva::Counters::CounterInterfaceSm::doPostInit()");
  // The first evaluation of the interfaces. The machine has to count as initialised by now, since
  // the call asserts it.
  handleIntfCounterDir();
  doSecondaryPostInit();
}

// A hook for subclasses that runs after the first evaluation; here it only traces.
void CounterInterfaceSm::doSecondaryPostInit() {
  TRACE(0, "virtual void Orva::Counters::CounterInterfaceSm::doSecondaryPostInit()");
}

// ---- eligibility

bool CounterInterfaceSm::eligible(Lanx::IntfId intfId, bool& onlyModuleMissing) const {
  auto const status = intfStatus(intfId);
  S32 const copId = smHelper()->intfIdToCopId(intfId);
  // The sign is tested before the cast: -1 would become 4294967295 and be looked up as a module
  // id.
  bool const onModule = copId >= 0 && copInfoDir()->fapInfoHas(static_cast<U32>(copId));
  auto const counterDir = intfCounterDir();
  auto const errdisabled = errdisableCauseStatus();
  // An absent error-disable table counts as nothing being disabled, whereas an absent counter
  // directory or status rules the interface out.
  bool const wanted = counterDir && counterDir->intfCounterDirHas(intfId) && status &&
                      status->active() && !(errdisabled && errdisabled->intfStatusHas(intfId));
  // Lets the caller tell two refusals apart. With an entry, an active status and copId -1 this is
  // true, and the reader is left alone; if the status is inactive as well it is false, and the
  // reader is removed.
  onlyModuleMissing = wanted && !onModule;
  return wanted && onModule;
}

void CounterInterfaceSm::handleIntfCounterDir(Lanx::IntfId intfId) {
  KIV_ASSERT(initialized());
  TRACE(8, "void Orva::Counters::CounterInterfaceSm::handleIntfCounterDir(Lanx::IntfId)"
               << " intfId( " << intfId << " )");
  if (!Lanx::EthIntfId::isEthIntfId(intfId)) return;
  TRACE(8, "Helper: " << smHelper()->name());
  bool onlyModuleMissing = false;
  if (eligible(intfId, onlyModuleMissing)) {
    // Runs on each positive evaluation, so doAdd has to accept an interface that already has a
    // reader. It comes first because the next line dereferences the lookup.
    intfReaderDir()->doAdd(intfId);
    intfReaderDir()->intfReader(intfId)->activeIs(true);
    return;
  }
  // The engine (de)activates the readers of a module itself.
  if (onlyModuleMissing) return;
  intfReaderDir()->doRemove(intfId);
  // The poll position may still name the interface just removed, so it is validated after the
  // removal.
  if (intfId == nextPollIntfId()) validateNextPollIntfId();
}

void CounterInterfaceSm::handleIntfCounterDir() {
  KIV_ASSERT(initialized());
  TRACE(8, "void Orva::Counters::CounterInterfaceSm::handleIntfCounterDir()");
  auto const dir = intfCounterDir();
  if (!dir) return;
  // The evaluation changes the reader directory, not the one walked here, so the iterator is not
  // disturbed.
  for (auto it = dir->intfCounterDirIter(); !it.atEnd(); ++it) handleIntfCounterDir(it.key());
}

// ---- clearing and hitless reload

void CounterInterfaceSm::clearCounters(Kiv::String8 intfName) {
  TRACE(8, "void Orva::Counters::CounterInterfaceSm::clearCounters(Kiv::String)"
               << " intfName: " << intfName);
  auto const dir = intfReaderDir();
  // Tested before the name is parsed as an interface; the match is exact.
  if (intfName == "all") {
    for (auto it = dir->intfReaderIter(); !it.atEnd(); ++it) clearCounters(*it.value());
    return;
  }
  Lanx::IntfId intfId;
  try {
    intfId = Lanx::IntfId(intfName);
  } catch (Kiv::RangeException const&) {
    return;  // names no interface
  }
  if (auto const reader = dir->intfReader(intfId)) clearCounters(*reader);
}

void CounterInterfaceSm::clearCounters(IntfReader& reader) {
  // Clearing needs the IntfStatReader interface. A reader of another type in the directory is a
  // programming error, hence the assertion.
  auto* statReader = dynamic_cast<IntfStatReader*>(&reader);
  KIV_ASSERT(statReader);
  statReader->clearCounters(args().ptr());
}

bool CounterInterfaceSm::doProcessResults() {
  TRACE(8, "virtual bool Orva::Counters::CounterInterfaceSm::doProcessResults()");
  // Leaving here keeps the discard flag set, so a poll without results does not use up the one
  // discarded set.
  if (!HwReaderSm::doProcessResults()) return false;
  auto* const args = readerArgs();
  if (!args || !args->discardFirstRead()) return true;
  // The first result set after a hitless reload refreshed the snapshots without publishing.
  TRACE(0, "Clearing output counters to 0 after hitless reload");
  // Reset so that this branch runs for one result set only. Completion is reported last, when the
  // counters have already been cleared.
  args->discardFirstReadIs(false);
  clearCounters("all");
  startupModeConfig_->startupCompleteIs(true);
  return true;
}

}  // namespace Orva::Counters
