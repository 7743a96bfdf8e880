/*
 * Runs the process's activity loop: posted tasks, and timers ordered by deadline, on the monotonic
 * or a manual clock. Timers enter and leave the manager's map as their deadlines are set, and a
 * round runs a batch of posted tasks before it fires the due timers one at a time. A timer that
 * falls due while its reactor does not hear is held and re-armed on resumption.
 */
#include "platform/kiv/Activity.h"

#include <time.h>

#include <cmath>
#include <exception>
#include <thread>

#include "platform/kiv/Trace.h"

KIV_TRACE_FACILITY("KivActivity");

namespace Kiv {

namespace {
Seconds monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  Seconds const t = static_cast<Seconds>(ts.tv_sec) + static_cast<Seconds>(ts.tv_nsec) * 1e-9;
  return t > 0 ? t : 1e-9;  // 0 means never
}
}  // namespace

Seconds Clock::now() const { return manager_->now(); }

Clock::NotifieeConst::~NotifieeConst() {
  if (armed_) activityManager()->disarm(this);
}

void Clock::NotifieeConst::timeMinIs(Seconds time) {
  ActivityManager* manager = activityManager();
  if (armed_) manager->disarm(this);
  // A new deadline replaces a held shot; infinity and NaN leave the timer stopped.
  held_ = false;
  timeMin_ = time;
  if (!std::isnan(time) && time < endOfTime) manager->arm(this);
}

void Clock::NotifieeConst::kivResumed() {
  NotifieeBase::kivResumed();
  // The kept time has already passed, so the shot is due on the next round.
  if (held_) timeMinIs(timeMin_);
}

DeferralBase::DeferralBase(NotifieeBase& reactor) : reactor_(reactor), next_(reactor.deferrals_) {
  reactor.deferrals_ = this;
}

DeferralBase::~DeferralBase() {
  for (DeferralBase** at = &reactor_.deferrals_; *at; at = &(*at)->next_) {
    if (*at == this) {
      *at = next_;
      return;
    }
  }
}

ActivityManager::ActivityManager() : clock_(make<Clock>(this)) {}
ActivityManager::~ActivityManager() {
  // A timer may outlive the manager; the cleared flag keeps its destructor from calling disarm().
  for (auto& [when, timer] : timers_) timer->armed_ = false;
}

Seconds ActivityManager::now() const { return manual_ ? manualNow_ : monotonicNow(); }

void ActivityManager::manualClockIs(Seconds start) {
  manual_ = true;
  manualNow_ = start > 0 ? start : 1e-9;
}

// The serial breaks ties, so timers with equal deadlines fire in the order they were armed.
void ActivityManager::arm(Clock::NotifieeConst* timer) {
  // A timer re-armed on every shot keeps its node, so steady polling allocates nothing here.
  auto key = std::make_pair(timer->timeMin_, ++serial_);
  if (timer->spare_) {
    timer->spare_.key() = key;
    timer->slot_ = timers_.insert(std::move(timer->spare_));
  } else {
    timer->slot_ = timers_.emplace(key, timer);
  }
  timer->armed_ = true;
}

void ActivityManager::disarm(Clock::NotifieeConst* timer) {
  timer->spare_ = timers_.extract(timer->slot_);
  timer->armed_ = false;
}

void ActivityManager::post(std::function<void()> task) { posted_.push_back(std::move(task)); }

Seconds ActivityManager::nextTimerTime() const {
  return timers_.empty() ? endOfTime : timers_.begin()->first.first;
}

bool ActivityManager::runPosted() {
  if (posted_.empty() || !running_.empty()) return false;  // not from inside a posted task
  // Work posted while running waits for the next round, so that a loop cannot starve timers.
  running_.swap(posted_);
  for (auto& task : running_) {
    try {
      task();
    } catch (std::exception const& e) {
      TRACE(0, "posted task threw: " << e.what());
    } catch (...) {
      TRACE(0, "posted task threw an unknown exception");
    }
  }
  running_.clear();
  return true;
}

bool ActivityManager::fireDue(Seconds time) {
  if (timers_.empty() || timers_.begin()->first.first > time) return false;
  Clock::NotifieeConst* timer = timers_.begin()->second;
  // Taken off the map before the handler runs, so onTime() may set the next deadline.
  disarm(timer);
  if (!timer->kivHears() || !timer->isRegisteredNotifiee() || !timer->notifierBase()) {
    timer->held_ = true;  // keeps its time until it hears again
    return true;
  }
  timer->timeMin_ = endOfTime;
  try {
    timer->onTime();
  } catch (...) {
    timer->onNotificationException(0);
  }
  return true;
}

bool ActivityManager::runPending() {
  bool ran = runPosted();
  // The clock is read afresh for each timer, and tasks posted by a handler run before the next
  // one.
  while (fireDue(now())) {
    ran = true;
    runPosted();
  }
  return ran;
}

void ActivityManager::advance(Seconds delta) {
  Seconds const until = manualNow_ + delta;
  runPosted();
  while (!timers_.empty() && nextTimerTime() <= until) {
    // A handler sees its own deadline as now(): from 1000 with delta 5, a timer at 1002 runs at
    // 1002 and can re-arm for 1004 within this call. The maximum keeps an overdue timer from
    // turning the clock back.
    manualNow_ = std::max(manualNow_, nextTimerTime());
    fireDue(manualNow_);
    while (runPosted()) {
    }
  }
  manualNow_ = until;
  while (runPosted()) {
  }
}

void ActivityManager::runUntil(Seconds until) {
  while (now() < until) {
    runPending();
    if (!posted_.empty()) continue;
    Seconds const wake = std::min(until, nextTimerTime());
    Seconds const wait = wake - now();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, 0.05)));
  }
  // Runs what falls due at the end time itself, and gives one round even when that time is already
  // past.
  runPending();
}

ActivityManager* activityManager() {
  static ActivityManager manager;
  return &manager;
}

}  // namespace Kiv
