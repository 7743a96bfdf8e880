#include "drop/InternalDropSm.h"

#include <exception>

#include "drop/DropRinglog.h"
#include "drop/MonitorInputs.h"
#include "platform/kiv/Prefetch.h"

KIV_TRACE_FACILITY("InternalDrop");

namespace Orva::Counters::InternalDrop {

Kiv::LogHandle const HARDWARE_DROP_COUNTER(
    "HARDWARE_DROP_COUNTER", Kiv::LogHandle::error, "Internal drop '%s' occurred on %s",
    "The named hardware error counter has incremented by more than the allowed threshold in the "
    "allowed time. This is likely an indication that packet forwarding is being negatively "
    "impacted.",
    Kiv::ContactSupport, 0.0, 1.0, 0);

namespace {

/// Every trace of a monitor begins "InternalDropSm[<config name>]::".
struct Prefix {
  Kiv::Ptr<Config const> config;
};
std::ostream& operator<<(std::ostream& out, Prefix const& p) {
  return out << "InternalDropSm[" << (p.config ? p.config->name() : Kiv::Name()) << "]::";
}

/// " key( <chip>,<counter> ) value:<value>" after an operation's name and " - ".
struct KeyValue {
  InternalDropKey const& key;
  U64 value;
};
std::ostream& operator<<(std::ostream& out, KeyValue const& k) {
  return out << " key( " << k.key.chipId() << "," << k.key.counterId() << " ) value:" << k.value;
}

}  // namespace

InternalDropSm::KivTimer::KivTimer(InternalDropSm* sm, Kiv::Ptr<Kiv::Clock const> clock)
    : InputReactor(sm, std::move(clock)) {
  // A time already past: the first tick runs at the loop's next turn.
  timeMinIs(0.0);
}

InternalDropSm::InternalDropSm(Kiv::Ptr<Config const> const& config,
                               Kiv::Ptr<SharedConfig const> const& sharedConfig,
                               Kiv::Ptr<CliConfig const> const& cliConfig,
                               Kiv::Ptr<Status> const& status)
    : kivConfig_(std::make_unique<KivConfig>(this, Kiv::validPtr(config))),
      kivSharedConfig_(std::make_unique<KivSharedConfig>(this, Kiv::validPtr(sharedConfig))),
      kivCliConfig_(std::make_unique<KivCliConfig>(this, Kiv::validPtr(cliConfig))),
      status_(Kiv::validPtr(status)) {
  handleInitialized();
}

Kiv::Ptr<InternalDropSm> InternalDropSm::InternalDropSmIs(
    Kiv::Ptr<Config const> const& config, Kiv::Ptr<SharedConfig const> const& sharedConfig,
    Kiv::Ptr<CliConfig const> const& cliConfig, Kiv::Ptr<Status> const& status) {
  auto sm = Kiv::make<InternalDropSm>(config, sharedConfig, cliConfig, status);
  sm->hasNotificationActiveIs(true);
  return sm;
}

Kiv::Ptr<InternalDropSm> internalDropSmFactory(Kiv::Ptr<Config const> const& config,
                                               Kiv::Ptr<SharedConfig const> const& sharedConfig,
                                               Kiv::Ptr<CliConfig const> const& cliConfig,
                                               Kiv::Ptr<Status> const& status) {
  return InternalDropSm::InternalDropSmIs(config, sharedConfig, cliConfig, status);
}

InternalDropSm::~InternalDropSm() {
  kivDoZombieReactors(true);
  if (kivConfig_) kivConfig_->smIs(nullptr);
  if (kivSharedConfig_) kivSharedConfig_->smIs(nullptr);
  if (kivCliConfig_) kivCliConfig_->smIs(nullptr);
  if (kivTimer_) kivTimer_->smIs(nullptr);
  queueDirDelAll();
}

// ---- inputs

Kiv::Ptr<Config const> InternalDropSm::config() const {
  return kivConfig_ ? kivConfig_->input() : nullptr;
}
Kiv::Ptr<SharedConfig const> InternalDropSm::sharedConfig() const {
  return kivSharedConfig_ ? kivSharedConfig_->input() : nullptr;
}
Kiv::Ptr<CliConfig const> InternalDropSm::cliConfig() const {
  return kivCliConfig_ ? kivCliConfig_->input() : nullptr;
}
Kiv::Ptr<Kiv::Clock const> InternalDropSm::timer() const {
  return kivTimer_ ? kivTimer_->input() : nullptr;
}

void InternalDropSm::configIs(Kiv::Ptr<Config const> const& config) {
  repointInput(kivConfig_, this, config);
}

void InternalDropSm::sharedConfigIs(Kiv::Ptr<SharedConfig const> const& sharedConfig) {
  bool const repointed =
      kivSharedConfig_ && sharedConfig && kivSharedConfig_->input() != sharedConfig;
  repointInput(kivSharedConfig_, this, sharedConfig);
  if (repointed) handleClearTime();
}

void InternalDropSm::cliConfigIs(Kiv::Ptr<CliConfig const> const& cliConfig) {
  repointInput(kivCliConfig_, this, cliConfig);
}

void InternalDropSm::timerIs(Kiv::Ptr<Kiv::Clock const> const& timer) {
  bool const repointed = kivTimer_ && timer && kivTimer_->input() != timer;
  repointInput(kivTimer_, this, timer);
  if (repointed) handleTimer();
}

void InternalDropSm::hasNotificationActiveIs(bool active) {
  notificationActive_ = active;
  for (Kiv::NotifieeBase* r : std::initializer_list<Kiv::NotifieeBase*>{
           kivConfig_.get(), kivSharedConfig_.get(), kivCliConfig_.get(), kivTimer_.get()})
    if (r) r->hasNotificationActiveIs(active);
}

void InternalDropSm::kivDoZombieReactors(bool zombie) {
  for (Kiv::NotifieeBase* r : std::initializer_list<Kiv::NotifieeBase*>{
           kivConfig_.get(), kivSharedConfig_.get(), kivCliConfig_.get(), kivTimer_.get()})
    if (r) r->kivDoZombieReactors(zombie);
}

void InternalDropQueueDir::prefetch() const { Kiv::prefetchLines(this, sizeof *this); }

Kiv::Ptr<InternalDropQueueDir> InternalDropSm::queueDirIs(InternalDropKey const& key) {
  if (auto dir = queueDir(key)) return dir;
  auto dir = Kiv::make<InternalDropQueueDir>(key);
  queueDirIs(key, dir);
  return dir;
}

DropCounterConfig const& InternalDropSm::catalogue() const { return *catalogue_; }

// ---- start-up

void InternalDropSm::handleInitialized() {
  TRACE(8, Prefix{config()} << "handleInitialized");
  KIV_ASSERT(config()->info());
  KIV_ASSERT(config()->info()->queueInfos() <= Constants::supportedRateQueueCount());
  KIV_ASSERT(config()->info()->queueInfoHas(0));
  catalogue_ = config()->info();
  // The instances' windows and the rows' growths follow the windows of start-up, whatever the
  // catalogue says later.
  windows_.clear();
  for (auto w = catalogue().queueInfoIter(); !w.atEnd(); ++w)
    windows_.push_back({w.key(), w.value()});
  window0_ = catalogue().queueInfo(0);
  // Written by another process: a count that cannot build the windows gives way to the default.
  sampleCount_ = config()->queueInternalSampleCount();
  if (!sampleCountUsable(sampleCount_)) {
    TRACE(3, Prefix{config()} << "handleInitialized queueInternalSampleCount " << sampleCount_
                              << " cannot sample the catalogue's windows, using "
                              << Config::defaultQueueInternalSampleCount);
    sampleCount_ = Config::defaultQueueInternalSampleCount;
  }
  for (auto it = catalogue().counterInfoIter(); !it.atEnd(); ++it)
    thresholdIs(it.key(), it.value().defaultEventThreshold());
  for (auto it = cliConfig()->syslogEventThresholdIter(); !it.atEnd(); ++it) {
    if (!catalogue().counterNameToIdHas(it.key())) {
      TRACE(3, Prefix{config()} << "handleInitialized ignoring the threshold of unknown counter "
                                << it.key());
      continue;
    }
    // Used as it is: a 0 here disables threshold events for the counter.
    thresholdIs(catalogue().counterNameToId(it.key()), it.value());
  }
  nullRowDeltas();
  // Computed once, in double precision, as the windows compute their sample spacing.
  timerInterval_ = static_cast<double>(window0_) / static_cast<double>(sampleCount_);
  timerCount_ = 0;
  timerIs(Kiv::activityManager()->clock());
}

/// Whether every catalogue window can keep `count` + 1 samples at the tick that `count` gives.
bool InternalDropSm::sampleCountUsable(U32 count) const {
  if (count == 0 || count == UINT32_MAX) return false;
  double const tick = static_cast<double>(window0_) / static_cast<double>(count);
  for (Window const& w : windows_)
    if (!RateQueue::sampleable(tick, w.seconds, count + 1)) return false;
  return true;
}

void InternalDropSm::handleQueueInternalSampleCount() {
  TRACE(3, Prefix{config()} << "handleQueueInternalSampleCount "
                            << config()->queueInternalSampleCount()
                            << " takes effect when the monitor is next constructed; the windows "
                               "keep "
                            << sampleCount_);
}

/// Rows kept from an earlier run keep their counts, event history and syslog throttle; their
/// growths are unknown until the new windows fill.
void InternalDropSm::nullRowDeltas() {
  InternalDropTable& table = *status_->internalDropControl();
  try {
    for (auto it = status_->internalDropIter(); it != status_->internalDropEnd(); ++it) {
      InternalDropEvent row = it->row;
      for (Window const& w : windows_) row.deltaIs(w.index, Delta());
      status_->internalDropIs(row);
    }
  } catch (Pelto::CorruptionDetectedException const& e) {
    table.corruptionDetected(e.what());
  }
}

// ---- feeds

InternalDropKey InternalDropSm::nameKey(Kiv::String8 const& counterName, U32 chipId,
                                        Offset offset) const {
  KIV_ASSERT_TEXT(catalogue().counterNameToIdHas(counterName), "iter.isMemberOf( counterName )");
  return InternalDropKey(chipId, config()->chipType(), catalogue().counterNameToId(counterName),
                         offset);
}

void InternalDropSm::updateCounterWithName(Kiv::String8 counterName, U32 chipId, U64 const& value) {
  TRACE(8, Prefix{config()} << "updateCounterWithName - " << counterName << " chipId:" << chipId
                            << " value:" << value);
  updateCounter(nameKey(counterName, chipId, Offset()), value);
}

void InternalDropSm::updateCounterWithNameAndLane(Kiv::String8 counterName, U32 chipId, U32 lane,
                                                  U64 const& value) {
  TRACE(8, Prefix{config()} << "updateCounterWithNameAndLane - " << counterName
                            << " chipId:" << chipId << " offset:" << lane << " value:" << value);
  updateCounter(nameKey(counterName, chipId, static_cast<U16>(lane)), value);
}

void InternalDropSm::counterWithNameAndLaneInc(Kiv::String8 counterName, U32 chipId, U32 lane,
                                               U64 const& increment) {
  TRACE(8, Prefix{config()} << "counterWithNameAndLaneInc - " << counterName << " chipId:" << chipId
                            << " offset:" << lane << " value:" << increment);
  counterInc(nameKey(counterName, chipId, static_cast<U16>(lane)), increment);
}

void InternalDropSm::updateCounter(InternalDropKey const& key, U64 const& value) {
  TRACE(8, Prefix{config()} << "updateCounter - " << (KeyValue{key, value}));
  Ringlog::BlockTimer block(dropRinglog(), "updateCounter", key.chipId(), value);
  InternalDropQueueDir* const dir = queueDir(key).ptr();
  if (dir && value >= dir->currentCount()) {
    dir->currentCountIs(value);
  } else {
    // New, or the count went backwards: the hardware counter was reset.
    initCounter(key, value);
  }
}

void InternalDropSm::counterInc(InternalDropKey const& key, U64 const& increment) {
  TRACE(8, Prefix{config()} << "counterInc - " << (KeyValue{key, increment}));
  Ringlog::BlockTimer block(dropRinglog(), "counterInc", key.chipId(), increment);
  if (InternalDropQueueDir* const dir = queueDir(key).ptr()) {
    dir->currentCountIs(dir->currentCount() + increment);
  } else {
    initCounter(key, increment);
  }
}

void InternalDropSm::initCounter(InternalDropKey const& key, U64 const& value) {
  TRACE(8, Prefix{config()} << "initCounter - " << (KeyValue{key, value}));
  Ringlog::BlockTimer block(dropRinglog(), "initCounter", key.chipId(), value);
  auto const dir = queueDirIs(key);
  dir->initialCountIs(value);
  dir->currentCountIs(value);
  dir->rateQueueDelAll();
  U32 const size = sampleCount_ + 1;
  for (Window const& w : windows_) dir->rateQueueIs(timerInterval_, w.seconds, size);
}

// ---- the tick

void InternalDropSm::handleTimer() {
  TRACE(8, Prefix{config()} << "handleTimer");
  Ringlog::BlockTimer block(dropRinglog(), "handleTimer", queueDirSize());
  Kiv::Seconds const now = Kiv::now();
  // Over many instances none is in cache when its turn comes, so the walk asks for them ahead:
  // the directory two instances ahead, and the windows of the next one, whose directory has
  // arrived by then. The misses then overlap with the work instead of following each other.
  auto it = queueDirIter();
  auto next = it;
  if (!next.atEnd()) ++next;
  auto afterNext = next;
  if (!afterNext.atEnd()) ++afterNext;
  if (!next.atEnd()) next.value()->prefetch();
  for (; !it.atEnd(); ++it) {
    if (!afterNext.atEnd()) {
      afterNext.value()->prefetch();
      ++afterNext;
    }
    if (!next.atEnd()) {
      next.value()->prefetchWindows();
      ++next;
    }
    // A row that cannot be written costs only that instance this tick's update: the other
    // instances and the timer go on.
    try {
      tick(*it.value(), now);
    } catch (std::exception const& e) {
      TRACE(3, Prefix{config()} << "handleTimer key:" << it.key() << " failed: " << e.what());
    }
  }
  ++timerCount_;
  // Counted from the end of the tick; a monitor without its timer ticks only when called.
  if (kivTimer_) kivTimer_->timeMinIs(Kiv::now() + timerInterval_);
}

void InternalDropSm::tick(InternalDropQueueDir& dir, Kiv::Seconds now) {
  S64 const count = static_cast<S64>(dir.currentCount());
  bool moved = false, filledNow = false;
  for (auto q = dir.rateQueueIter(); !q.atEnd(); ++q) {
    RateQueue& queue = *q.value();
    // A value the queue does not keep leaves its head alone; only a kept one can move it.
    if (!queue.sampleDue()) {
      queue.enqueue(count);
      continue;
    }
    bool const wasFilled = queue.filled();
    S64 const oldHead = queue.empty() ? 0 : queue.head();
    queue.enqueue(count);
    if (queue.filled() && queue.head() != oldHead) moved = true;
    if (queue.filled() && !wasFilled) filledNow = true;
  }
  InternalDropEvent const row = status_->internalDrop(dir.key());
  if (row.dropCount() != dir.currentCount() && dir.initialCount() != dir.currentCount()) {
    writeRow(dir.key(), dir, dir.currentCount(), row, now);
  } else if (moved || (filledNow && row != InternalDropEvent())) {
    // A window that slid, or that has just filled under a row kept from before (a restart nulls
    // its growths, and a count that stands still would never slide the window to restore them).
    writeRow(dir.key(), dir, dir.currentCount(), row, Kiv::endOfTime);
  }
}

// ---- the row

void InternalDropSm::updateInternalDropEvent(InternalDropKey const& key, U64 const& value,
                                             Kiv::Seconds const& time) {
  InternalDropQueueDir const* const dir = queueDir(key).ptr();
  KIV_ASSERT(dir);
  writeRow(key, *dir, value, status_->internalDrop(key), time);
}

void InternalDropSm::writeRow(InternalDropKey const& key, InternalDropQueueDir const& dir,
                              U64 value, InternalDropEvent row, Kiv::Seconds time) {
  TRACE(8, Prefix{config()} << "updateInternalDropEvent key:( chip:" << key.chipId()
                            << " counter:" << key.counterId() << " offset:" << key.offset()
                            << " ) value:" << value << " time:" << time);
  Ringlog::BlockTimer block(dropRinglog(), "updateInternalDropEvent", key.chipId(), value);
  if (row == InternalDropEvent()) row.keyIs(key);
  row.dropCountIs(value);
  for (Window const& w : windows_) {
    Kiv::Ptr<RateQueue> const queue = dir.rateQueue(w.seconds);
    KIV_ASSERT(queue);
    if (queue->filled())
      row.deltaIs(w.index, static_cast<U32>(value - static_cast<U64>(queue->head())));
  }
  if (time != Kiv::endOfTime) {
    if (row.initialEventTime() == 0.0) row.initialEventTimeIs(time);
    row.eventCountIs(row.eventCount() + 1);
    row.lastEventTimeIs(time);
    if (thresholdCrossed(dir, row, time)) {
      if (row.initialThresholdEventTime() == 0.0) row.initialThresholdEventTimeIs(time);
      row.lastThresholdEventTimeIs(time);
      row.thresholdEventCountIs(row.thresholdEventCount() + 1);
      if (row.lastSyslogTime() == 0.0 ||
          time > row.lastSyslogTime() + InternalDropEvent::syslogRateInterval) {
        raiseSyslog(key);
        row.lastSyslogTimeIs(time);
      }
    }
  }
  TRACE(7, Prefix{config()} << "updateInternalDropEvent event:" << row);
  status_->internalDropIs(row);
}

/// The growth over window 0 passed the counter's threshold, and the last threshold event is
/// more than one window-0 length ago.
bool InternalDropSm::thresholdCrossed(InternalDropQueueDir const& dir, InternalDropEvent const& row,
                                      Kiv::Seconds time) const {
  Kiv::Ptr<RateQueue> const queue = dir.rateQueue(window0_);
  Delta const growth = queue ? queue->delta() : Delta();
  U32 const limit = threshold(dir.key().counterId());
  return growth != Delta::null && limit != 0 && growth.value() > limit &&
         time - row.lastThresholdEventTime() > static_cast<double>(window0_);
}

void InternalDropSm::raiseSyslog(InternalDropKey const& key) {
  Kiv::String8 chip;
  try {
    chip = catalogue().getChipName(key.chipType(), key.chipId());
  } catch (std::exception const& e) {
    // The message is still due: name the chip by what the key knows of it.
    chip = stringValue(key.chipType()) + " " + std::to_string(key.chipId());
    TRACE(3, Prefix{config()} << "updateInternalDropEvent getChipName failed: " << e.what());
  }
  Kiv::log(HARDWARE_DROP_COUNTER, catalogue().counterIdToName(key.counterId()), chip);
}

// ---- command line

void InternalDropSm::handleThreshold(Kiv::String8 counterName) {
  TRACE(8, Prefix{config()} << "handleThreshold - counterName:" << counterName);
  if (!catalogue().counterNameToIdHas(counterName)) {
    TRACE(3, Prefix{config()} << "handleThreshold ignoring unknown counter " << counterName);
    return;
  }
  CounterId const id = catalogue().counterNameToId(counterName);
  U32 const set = cliConfig()->syslogEventThreshold(counterName);
  // Removing the entry, or setting it to 0, restores the catalogue's default.
  thresholdIs(id, set != 0 ? set : catalogue().counterInfo(id).defaultEventThreshold());
}

void InternalDropSm::handleClearTime() {
  TRACE(8, Prefix{config()} << "handleClearTime");
  if (sharedConfig()->clearTime() == 0.0) return;
  status_->internalDropDelAll();
  queueDirDelAll();
}

}  // namespace Orva::Counters::InternalDrop
