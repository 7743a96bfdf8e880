/*
 * Keeps per-queue counters beside the interface counters on two paths that meet in the
 * queue-counter directories. On the setup path, directory notifications and the post-init hook
 * lead to the per-interface handler, which ensures a "current" counter and sizes its queues from
 * the helper's counts. On the polling path, a reader finds that counter through the argument
 * bundle and adds the sums of its snapshot, creating nothing itself. The directory is held only as
 * the input of its reactor, so without a reactor there is no directory and both paths do nothing
 * for queues.
 */
#include "intf/OrvaCounterInterfaceQueueSm.h"

#include "intf/QueueCounters.h"
#include "model/CounterMutators.h"

KIV_TRACE_FACILITY("OrvaCounterInterfaceQueueSm");

namespace Orva::Counters {

// ---- HwReaderQueueSmHelper

Kiv::String8 HwReaderQueueSmHelper::attributeString(Kiv::AttributeId id) const {
  switch (id) {
    case intfIdToNumUnicastQueuesId:
      return "intfIdToNumUnicastQueues";
    case intfIdToNumMulticastQueuesId:
      return "intfIdToNumMulticastQueues";
    default:
      return HwReaderSmHelper::attributeString(id);
  }
}

// A no-op agent's zero goes on to handleIntfQueueCounterDir as the interface's queue count.
U8 HwReaderQueueSmHelper::intfIdToNumUnicastQueues(Lanx::IntfId) const {
  if (!noopAgent()) orvaAssert("Purely virtual function invoked");
  return 0;
}

U8 HwReaderQueueSmHelper::intfIdToNumMulticastQueues(Lanx::IntfId) const {
  if (!noopAgent()) orvaAssert("Purely virtual function invoked");
  return 0;
}

// ---- IntfQueueStatReader

void IntfQueueStatReader::publishResults(HwReaderArgs* args, Kiv::Seconds const& now,
                                         IntfSnapshot const& snapshot) {
  TRACE(8,
        "virtual void Orva::Counters::IntfQueueStatReader::publishResults("
        "Orva::Counters::HwReaderArgs*, const Seconds&, const Orva::Counters::IntfSnapshot&)");
  // When the queue step finds no counter it returns early, and the interface statistics are still
  // published from the same snapshot.
  processIntfQueueResults(args, snapshot);
  IntfStatReader::processIntfResults(args, now, snapshot);
}

void IntfQueueStatReader::processIntfQueueResults(HwReaderArgs* args,
                                                  IntfSnapshot const& snapshot) {
  TRACE(8,
        "void Orva::Counters::IntfQueueStatReader::processIntfQueueResults("
        "Orva::Counters::HwReaderArgs*, const Orva::Counters::IntfSnapshot&)");
  Kiv::Ptr<Interface::IntfQueueCounter> counter;
  // The cast gives null both for null arguments and for a bundle of another type, so either case
  // ends at the missing-counter trace below.
  auto const* queueArgs = dynamic_cast<IntfQueueReaderArgs const*>(args);
  if (queueArgs && queueArgs->intfConfigDir() &&
      queueArgs->intfConfigDir()->intfConfigHas(intfId()) && queueArgs->intfQueueCounterDir()) {
    if (auto const dir = queueArgs->intfQueueCounterDir()->intfQueueCounterDir(intfId()))
      counter = dir->intfQueueCounter(currentQueueCounterName());
  }
  // One exit serves a wrong bundle, an interface without configuration, a missing directory and a
  // missing counter. The recipes are not evaluated then, so queueRemainders_ stays as the previous
  // poll left it.
  if (!counter) {
    TRACE(1, "Queue counter doesn't exist");
    return;
  }
  incrementIntfQueueCounters(counter, snapshot);
}

void IntfQueueStatReader::incrementIntfQueueCounters(
    Kiv::Ptr<Interface::IntfQueueCounter> const& counter, IntfSnapshot const& snapshot) {
  TRACE(8,
        "void Orva::Counters::IntfQueueStatReader::incrementIntfQueueCounters(const "
        "Kiv::Ptr<Interface::IntfQueueCounter>&, const Orva::Counters::IntfSnapshot&) const");
  auto const* map = dynamic_cast<AsicQueueCounterMap const*>(counterMap().ptr());
  if (!map) return;
  // The first callback takes sums for the interface's counter as a whole, the second those of one
  // queue. queueRemainders_ is a member because what one poll carries over must still be there at
  // the next.
  forEachQueueSum(
      *map, hwReaderDir(), snapshot, queueRemainders_,
      [&](IntfQueueCounter stat, U64 sum) { incIntfQueueCounter(counter, stat, sum); },
      [&](U8 queueId, auto const& eachSum) {
        // Tested before eachSum, so incQueueCounter is not reached for a queue the counter lacks.
        // With queues 0 to 7 present, a recipe for queue 9 ends here.
        if (!counter->queuesHas(queueId)) return;
        eachSum([&](QueueStat stat, U64 sum) { incQueueCounter(counter, stat, queueId, sum); });
      });
}

// ---- CounterInterfaceQueueSm

struct CounterInterfaceQueueSm::KivIntfQueueCounterDir
    : Kiv::InputReactor<CounterInterfaceQueueSm,
                        Interface::AllIntfQueueCounterPtrDir::NotifieeConst> {
  using InputReactor::InputReactor;
  // A change to one interface is only noted with the deferral, while a change to the whole
  // directory calls the handler directly.
  void onIntfQueueCounterDir(Lanx::IntfId intfId) override { deferral.note(intfId); }
  void onIntfQueueCounterDir() override { sm().handleIntfQueueCounterDir(); }
  Kiv::Deferral<Lanx::IntfId> deferral =
      deferralTo<Lanx::IntfId>(&CounterInterfaceQueueSm::handleIntfQueueCounterDir,
                               &CounterInterfaceQueueSm::handleIntfQueueCounterDir);
};

Kiv::Ptr<CounterInterfaceQueueSm> CounterInterfaceQueueSm::CounterInterfaceQueueSmIs(
    Kiv::Ptr<Config const> const& config, Kiv::Ptr<Status> const& status,
    Kiv::Ptr<FapInfoDir const> const& copInfoDir, Kiv::Ptr<HwReaderHelper> const& hwReaderHelper,
    Kiv::Ptr<HwReaderSmHelper> const& smHelper, Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots,
    Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> const& intfConfigDir,
    Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
    Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> const& intfCounterDir,
    Kiv::Ptr<Interface::GlobalIntfConfig const> const& globalIntfConfig,
    Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
    Agent::StartupMode startupMode, Kiv::Ptr<Agent::StartupModeConfig> const& startupModeConfig,
    Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir) {
  auto sm = Kiv::make<CounterInterfaceQueueSm>(
      config, status, copInfoDir, hwReaderHelper, smHelper, intfRegSnapshots, intfConfigDir,
      intfStatusDir, intfCounterDir, globalIntfConfig, errdisableCauseStatus, startupMode,
      startupModeConfig, intfQueueCounterDir);
  // Activation waits until construction is complete, so the virtual call reaches the finished
  // object.
  sm->hasNotificationActiveIs(true);
  return sm;
}

CounterInterfaceQueueSm::CounterInterfaceQueueSm(
    Kiv::Ptr<Config const> const& config, Kiv::Ptr<Status> const& status,
    Kiv::Ptr<FapInfoDir const> const& copInfoDir, Kiv::Ptr<HwReaderHelper> const& hwReaderHelper,
    Kiv::Ptr<HwReaderSmHelper> const& smHelper, Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots,
    Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> const& intfConfigDir,
    Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
    Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> const& intfCounterDir,
    Kiv::Ptr<Interface::GlobalIntfConfig const> const& globalIntfConfig,
    Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
    Agent::StartupMode startupMode, Kiv::Ptr<Agent::StartupModeConfig> const& startupModeConfig,
    Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir)
    : CounterInterfaceSm(config, status, copInfoDir, hwReaderHelper, smHelper, intfRegSnapshots,
                         intfConfigDir, intfStatusDir, intfCounterDir, globalIntfConfig,
                         errdisableCauseStatus, startupMode, startupModeConfig) {
  // A null directory leaves the reactor pointer null, which is why the methods below test it
  // before use.
  if (intfQueueCounterDir)
    kivIntfQueueCounterDir_ = std::make_unique<KivIntfQueueCounterDir>(this, intfQueueCounterDir);
}

CounterInterfaceQueueSm::~CounterInterfaceQueueSm() {
  // Inside a destructor this call resolves to this class's own override, which covers the base's
  // reactors and then the directory reactor.
  kivDoZombieReactors(true);
  // Cuts the reactor's link to the state machine before the reactor itself is destroyed.
  if (kivIntfQueueCounterDir_) kivIntfQueueCounterDir_->smIs(nullptr);
  intfQueueReaderArgs_ = nullptr;
  kivIntfQueueCounterDir_.reset();
}

void CounterInterfaceQueueSm::hasNotificationActiveIs(bool active) {
  CounterInterfaceSm::hasNotificationActiveIs(active);
  // Remembered for a reactor that intfQueueCounterDirIs may create later; zombie_ is kept for the
  // same reason.
  notificationActive_ = active;
  if (kivIntfQueueCounterDir_) kivIntfQueueCounterDir_->hasNotificationActiveIs(active);
}

void CounterInterfaceQueueSm::kivDoZombieReactors(bool zombie) {
  CounterInterfaceSm::kivDoZombieReactors(zombie);
  zombie_ = zombie;
  if (kivIntfQueueCounterDir_) kivIntfQueueCounterDir_->kivDoZombieReactors(zombie);
}

Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> CounterInterfaceQueueSm::intfQueueCounterDir()
    const {
  if (!kivIntfQueueCounterDir_) return nullptr;
  // The reactor watches its input as const. Casting that away is legitimate because the
  // constructor and intfQueueCounterDirIs both accept only a mutable directory.
  return Kiv::ptr_const_cast<Interface::AllIntfQueueCounterPtrDir>(
      kivIntfQueueCounterDir_->input());
}

void CounterInterfaceQueueSm::intfQueueCounterDirIs(
    Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& dir) {
  if (!dir) {
    intfQueueCounterDirDel();
    return;
  }
  if (kivIntfQueueCounterDir_ && kivIntfQueueCounterDir_->input() == dir) return;
  if (!kivIntfQueueCounterDir_) {
    kivIntfQueueCounterDir_ = std::make_unique<KivIntfQueueCounterDir>(this, dir);
    kivIntfQueueCounterDir_->hasNotificationActiveIs(notificationActive_);
    // A reactor created late must catch up with the state the others already received.
    if (zombie_) kivIntfQueueCounterDir_->kivDoZombieReactors(true);
    return;
  }
  kivIntfQueueCounterDir_->inputIs(dir);
  // Interfaces already present in the new directory need their counters ensured, hence the full
  // walk, which is left out while the reactor is not live.
  if (kivIntfQueueCounterDir_->live()) handleIntfQueueCounterDir();
}

Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> CounterInterfaceQueueSm::intfQueueCounterDirDel() {
  // Must be read before the reset, since the reactor holds the pointer. Without a reactor the
  // result is null.
  auto dir = intfQueueCounterDir();
  kivIntfQueueCounterDir_.reset();
  return dir;
}

HwReaderQueueSmHelper const& CounterInterfaceQueueSm::queueHelper() const {
  auto const* helper = dynamic_cast<HwReaderQueueSmHelper const*>(smHelper().ptr());
  // A helper of the wrong type is fatal here, when the first queue counts are needed, and not at
  // construction.
  KIV_ASSERT(helper);
  return *helper;
}

void CounterInterfaceQueueSm::doHwReaderArgsInit(bool discardFirstRead) {
  TRACE(0, "virtual void Orva::Counters::CounterInterfaceQueueSm::doHwReaderArgsInit(bool)");
  auto const args = intfQueueReaderArgsIs();
  // Set on every call, because the bundle may be one that was built earlier.
  args->discardFirstReadIs(discardFirstRead);
  // Hands the base class the queue bundle, the type that processIntfQueueResults casts its
  // arguments back to.
  argsIs(args);
}

Kiv::Ptr<IntfQueueReaderArgs> CounterInterfaceQueueSm::newIntfQueueReaderArgs() const {
  auto args = Kiv::make<IntfQueueReaderArgs>();
  args->intfQueueCounterDirIs(intfQueueCounterDir());
  args->intfCounterDirIs(intfCounterDir());
  args->helperIs(smHelper());
  args->intfRegSnapshotsIs(intfRegSnapshots());
  args->intfConfigDirIs(intfConfigDir());
  args->globalIntfConfigIs(globalIntfConfig());
  return args;
}

Kiv::Ptr<IntfQueueReaderArgs> CounterInterfaceQueueSm::intfQueueReaderArgsIs() {
  // Built at the first call and then reused. After intfQueueReaderArgsDel the next call builds a
  // new bundle from the directories of that moment.
  if (!intfQueueReaderArgs_) intfQueueReaderArgs_ = newIntfQueueReaderArgs();
  return Kiv::validPtr(intfQueueReaderArgs_);
}

Kiv::Ptr<IntfQueueReaderArgs> CounterInterfaceQueueSm::intfQueueReaderArgsDel() {
  return std::exchange(intfQueueReaderArgs_, nullptr);
}

void CounterInterfaceQueueSm::doSecondaryPostInit() {
  TRACE(0, "virtual void Orva::Counters::CounterInterfaceQueueSm::doSecondaryPostInit()");
  handleIntfQueueCounterDir();
}

void CounterInterfaceQueueSm::handleIntfQueueCounterDir(Lanx::IntfId intfId) {
  TRACE(8,
        "void Orva::Counters::CounterInterfaceQueueSm::handleIntfQueueCounterDir("
        "Lanx::IntfId)"
            << " intfId: " << intfId);
  // Comes before the early returns, so a call made too soon is fatal even for an interface that
  // would be skipped.
  KIV_ASSERT(initialized());
  auto const dirs = intfQueueCounterDir();
  if (!Lanx::EthIntfId::isEthIntfId(intfId) || !dirs) return;
  auto const dir = dirs->intfQueueCounterDir(intfId);
  // A negative id marks an interface the platform does not know: -1 is traced and skipped, 0 goes
  // on.
  if (smHelper()->intfIdToCopId(intfId) < 0) {
    TRACE(2, "Interface " << intfId << " not recognized in platform interface collection");
    return;
  }
  // An id without a directory entry stops here, so no counter is created for it.
  if (!dir) return;
  auto const counter = currentQueueCounterIs(*dir);
  U8 const numUnicast = queueHelper().intfIdToNumUnicastQueues(intfId);
  U8 const numMulticast = queueHelper().intfIdToNumMulticastQueues(intfId);
  // Widening to U32 makes the trace print numbers, as a U8 could be streamed as a character.
  TRACE(8, "Initializing " << intfId << " queue counter numUnicastQueues: " << U32{numUnicast}
                           << " numMulticastQueues: " << U32{numMulticast});
  // With 8 unicast and 4 multicast queues the counter is to have 12 queues.
  queuesIs(*counter, numUnicast, numMulticast);
}

void CounterInterfaceQueueSm::handleIntfQueueCounterDir() {
  TRACE(8, "void Orva::Counters::CounterInterfaceQueueSm::handleIntfQueueCounterDir()");
  auto const dirs = intfQueueCounterDir();
  if (!dirs) return;
  // Keys that are not Ethernet or not known are filtered by the per-interface overload. The
  // initialization assertion sits there too, so a missing or empty directory never reaches it.
  for (auto it = dirs->intfQueueCounterDirIter(); !it.atEnd(); ++it)
    handleIntfQueueCounterDir(it.key());
}

}  // namespace Orva::Counters
