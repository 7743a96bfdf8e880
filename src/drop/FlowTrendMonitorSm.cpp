/*
 * Watches the difference between each flow's outgoing and incoming counts and records outliers in
 * the status entity's event table. A sample arrives by counter name or id, becomes a FlowTrendKey
 * and reaches updateQueue(), which creates the flow's windows on its first sample and offers the
 * difference to each of them. A full window that keeps the sample has it tested, and a large
 * z-score updates the row for that flow and window. Reactors on the two configuration entities
 * handle clear requests and queue size changes.
 */
#include "drop/FlowTrendMonitorSm.h"

#include <cmath>
#include <exception>

#include "drop/DropRinglog.h"
#include "drop/MonitorInputs.h"

KIV_TRACE_FACILITY("FlowTrendMonitor");

namespace Orva::Counters::FlowTrendMonitor {

namespace {

/// " - key( <chip>,<counter> ) value( <in>, <out> )" after an operation's name.
struct KeyEntry {
  // Both members are references, so a KeyEntry must not outlive the values it was built from; the
  // traces use it within one expression.
  FlowTrendKey const& key;
  FlowTrendEntry const& entry;
};
std::ostream& operator<<(std::ostream& out, KeyEntry const& k) {
  return out << " - key( " << k.key.chipId() << "," << k.key.counterId() << " ) value( "
             << k.entry.inCount() << ", " << k.entry.outCount() << " )";
}

}  // namespace

FlowTrendMonitorSm::FlowTrendMonitorSm(Kiv::Ptr<Config const> const& config,
                                       Kiv::Ptr<SharedConfig const> const& sharedConfig,
                                       Kiv::Ptr<Status> const& status)
    : status_(status) {
  // The size is copied, not read afresh for each flow, so a later change of queueSize does not
  // give new flows a different length from the existing ones.
  if (config) windowSize_ = config->queueSize();
  repointInput(kivConfig_, this, config);
  repointInput(kivSharedConfig_, this, sharedConfig);
  handleInitialized();
}

Kiv::Ptr<FlowTrendMonitorSm> FlowTrendMonitorSm::FlowTrendMonitorSmIs(
    Kiv::Ptr<Config const> const& config, Kiv::Ptr<SharedConfig const> const& sharedConfig,
    Kiv::Ptr<Status> const& status) {
  auto sm = Kiv::make<FlowTrendMonitorSm>(config, sharedConfig, status);
  // Activation is passed on to the input reactors, so it comes after the constructor has attached
  // them.
  sm->hasNotificationActiveIs(true);
  return sm;
}

Kiv::Ptr<FlowTrendMonitorSm> flowTrendMonitorSmFactory(
    Kiv::Ptr<Config const> const& config, Kiv::Ptr<SharedConfig const> const& sharedConfig,
    Kiv::Ptr<Status> const& status) {
  return FlowTrendMonitorSm::FlowTrendMonitorSmIs(config, sharedConfig, status);
}

FlowTrendMonitorSm::~FlowTrendMonitorSm() {
  // The reactors are retired and their pointers back to this monitor cleared before the queues go,
  // so a reactor that lives longer has no monitor left to call.
  kivDoZombieReactors(true);
  if (kivConfig_) kivConfig_->smIs(nullptr);
  if (kivSharedConfig_) kivSharedConfig_->smIs(nullptr);
  queueDirDelAll();
}

Kiv::Ptr<Config const> FlowTrendMonitorSm::config() const {
  return kivConfig_ ? kivConfig_->input() : nullptr;
}

Kiv::Ptr<SharedConfig const> FlowTrendMonitorSm::sharedConfig() const {
  return kivSharedConfig_ ? kivSharedConfig_->input() : nullptr;
}

void FlowTrendMonitorSm::configIs(Kiv::Ptr<Config const> const& config) {
  // A monitor constructed without its configuration takes the window size of the first one.
  if (config && !kivConfig_ && queueDirSize() == 0) windowSize_ = config->queueSize();
  repointInput(kivConfig_, this, config);
}

void FlowTrendMonitorSm::sharedConfigIs(Kiv::Ptr<SharedConfig const> const& sharedConfig) {
  // This must be worked out before repointInput(), which makes the reactor watch the new entity. A
  // first attachment gives false, so a clear time already set there does not empty the table
  // through this path; replacing one entity with another does run the clear check.
  bool const repointed =
      kivSharedConfig_ && sharedConfig && kivSharedConfig_->input() != sharedConfig;
  repointInput(kivSharedConfig_, this, sharedConfig);
  if (repointed) handleClearTime();
}

void FlowTrendMonitorSm::hasNotificationActiveIs(bool active) {
  notificationActive_ = active;
  if (kivConfig_) kivConfig_->hasNotificationActiveIs(active);
  if (kivSharedConfig_) kivSharedConfig_->hasNotificationActiveIs(active);
}

void FlowTrendMonitorSm::kivDoZombieReactors(bool zombie) {
  if (kivConfig_) kivConfig_->kivDoZombieReactors(zombie);
  if (kivSharedConfig_) kivSharedConfig_->kivDoZombieReactors(zombie);
}

Kiv::Ptr<FlowTrendQueueDir> FlowTrendMonitorSm::queueDirIs(FlowTrendKey const& key) {
  // An existing directory is returned with its windows and samples untouched. A new one has no
  // windows until initQueue() adds them.
  if (auto dir = queueDir(key)) return dir;
  auto dir = Kiv::make<FlowTrendQueueDir>(key);
  queueDirIs(key, dir);
  return dir;
}

void FlowTrendMonitorSm::handleInitialized() { TRACE(8, "FlowTrendMonitorSm::handleInitialized"); }

void FlowTrendMonitorSm::updateQueueWithName(Kiv::String8 counterName, U32 chipId,
                                             ChipType chipType, FlowTrendEntry const& entry) {
  KIV_ASSERT(config());
  KIV_ASSERT(config()->info());
  DropCounterConfig const& catalogue = *config()->info();
  if (!catalogue.counterNameToIdHas(counterName)) {
    // Counter id 0 is a real counter: joining its windows would skew them.
    TRACE(3, "FlowTrendMonitorSm::updateQueueWithName ignoring unknown counter " << counterName);
    return;
  }
  updateQueue(FlowTrendKey(chipId, chipType, catalogue.counterNameToId(counterName)), entry);
}

void FlowTrendMonitorSm::updateQueueWithId(U32 counterId, U32 chipId, ChipType chipType,
                                           FlowTrendEntry const& entry) {
  // The id goes into the key as given; the catalogue is consulted only when the flow's windows are
  // created.
  updateQueue(FlowTrendKey(chipId, chipType, counterId), entry);
}

// The counts are subtracted unsigned and then read as signed, so an entry with 100 in and 97 out
// gives -3.
void FlowTrendMonitorSm::updateQueue(FlowTrendKey const& key, FlowTrendEntry const& entry) {
  TRACE(8, "FlowTrendMonitorSm::updateQueue" << (KeyEntry{key, entry}));
  KIV_ASSERT(config());
  // More in than out reads as a negative difference.
  S64 const diff = static_cast<S64>(entry.outCount() - entry.inCount());
  Kiv::Ptr<FlowTrendQueueDir> dir = queueDir(key);
  // The first sample of a flow creates its windows and then goes through the loop below like any
  // later one.
  if (!dir) {
    initQueue(key, entry);
    dir = queueDir(key);
  }
  for (auto q = dir->counterDiffRateQueueIter(); !q.atEnd(); ++q) {
    RateQueue& queue = *q.value();
    // A sample the window did not keep is not tested, and neither is one in a window still filling
    // up, where the mean and deviation would rest on too few samples.
    if (!queue.enqueue(diff) || !queue.filled()) continue;
    // A flagged sample whose row cannot be written costs only that row: the flow's other
    // windows still take the sample, or their spacing would slip.
    try {
      // The difference is already in the window here, so an exception from the test does not lose
      // the sample.
      testSample(key, queue, diff);
    } catch (std::exception const& e) {
      TRACE(3, "FlowTrendMonitorSm::updateQueue queueInterval: " << queue.queueInterval()
                                                                 << " failed: " << e.what());
    }
  }
}

/// The z-score of the sample just kept, against a mean and deviation that include it.
void FlowTrendMonitorSm::testSample(FlowTrendKey const& key, RateQueue const& queue, S64 diff) {
  float const average = queue.average();
  float const deviation = queue.standardDeviation();
  // With an average of 10 and a deviation of 5, a difference of 30 scores 4 and is flagged, while
  // -5 scores -3 and is not, since the limit of 3 must be exceeded. If the deviation is 0 and the
  // difference equals the average, the result is NaN, which compares false, so a steady flow
  // writes no row.
  float const zScore = (static_cast<float>(diff) - average) / deviation;
  TRACE(8, "FlowTrendMonitorSm::updateQueue queueInterval: "
               << queue.queueInterval() << " average : " << average << " sd : " << deviation
               << " zscore : " << std::fabs(zScore));
  if (std::fabs(zScore) > static_cast<float>(Config::eventThreshold()))
    updateFlowTrendEvent(
        FlowTrendEventKey(key.chipId(), key.chipType(), key.counterId(), queue.queueInterval()),
        zScore);
}

// `entry` is only traced here; updateQueue() enqueues the sample afterwards.
void FlowTrendMonitorSm::initQueue(FlowTrendKey const& key, FlowTrendEntry const& entry) {
  TRACE(8, "FlowTrendMonitorSm::initQueue" << (KeyEntry{key, entry}));
  Ringlog::BlockTimer block(dropRinglog(), "initQueue", key.chipId(), key.counterId().value());
  KIV_ASSERT(config()->info());
  // The directory is created before any window is checked. A flow whose windows are all skipped
  // therefore still has one, and later samples find it empty and do not run this setup again.
  auto const dir = queueDirIs(key);
  for (auto w = config()->info()->queueInfoIter(); !w.atEnd(); ++w) {
    U32 size = windowSize_;
    // The configured size is tried first, then the default of 101. The fallback applies to this
    // window alone, because `size` is set again from windowSize_ for the next one.
    if (!RateQueue::sampleable(pollingInterval, w.value(), size)) {
      TRACE(3, "FlowTrendMonitorSm::initQueue window " << w.value() << " cannot keep " << size
                                                       << " samples, using "
                                                       << Config::defaultQueueSize);
      size = Config::defaultQueueSize;
    }
    if (!RateQueue::sampleable(pollingInterval, w.value(), size)) {
      TRACE(3, "FlowTrendMonitorSm::initQueue skipping window " << w.value());
      continue;
    }
    dir->counterDiffRateQueueIs(pollingInterval, w.value(), size);
  }
}

void FlowTrendMonitorSm::handleQueueSize() {
  TRACE(3, "FlowTrendMonitorSm::handleQueueSize " << config()->queueSize()
                                                  << " takes effect when the monitor is next "
                                                     "constructed; new flows keep "
                                                  << windowSize_);
}

void FlowTrendMonitorSm::updateFlowTrendEvent(FlowTrendEventKey const& key, float zScore) {
  TRACE(8, "FlowTrendMonitorSm::updateFlowTrendEvent key ( "
               << key.chipId() << ", " << key.counterId() << ", " << key.interval() << " )");
  Ringlog::BlockTimer block(dropRinglog(), "updateFlowTrendEvent", key.chipId(), key.interval());
  // The lookup gives the default row both for a missing and for a damaged row, so either case
  // starts a new count.
  FlowTrendEvent row = status_->flowTrend(key);
  // The default row carries a default key. The real key has to be put in, because flowTrendIs()
  // stores a row under the key it holds.
  if (row == FlowTrendEvent()) row = FlowTrendEvent(key, 0.0, 0.0, 0, 0.0f);
  Kiv::Seconds const now = Kiv::now();
  row.lastOccurrenceIs(now);
  // Zero marks a first time not yet set. Flagged samples at 100.5 and then 120 leave first 100.5,
  // last 120 and count 2.
  if (row.firstOccurrence() == 0.0) row.firstOccurrenceIs(now);
  row.countIs(row.count() + 1);
  // The score keeps its sign, so a reader can tell a drop below the average from a rise above it.
  row.zScoreIs(zScore);
  status_->flowTrendIs(row);
}

void FlowTrendMonitorSm::handleClearTime() {
  TRACE(8, "FlowTrendMonitorSm::handleClearTime");
  // Zero means no request, so setting the time back to zero, or switching to a shared
  // configuration that was never cleared, keeps the rows.
  if (sharedConfig()->clearTime() == 0.0) return;
  // The windows stay: the statistics go on and the next flagged sample starts a new row.
  status_->flowTrendDelAll();
}

}  // namespace Orva::Counters::FlowTrendMonitor
