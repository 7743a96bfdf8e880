#pragma once
// The activity loop and its clock.
//
// Kiv::now() reads the system's monotonic clock (the same in every process) unless a test has
// switched the loop to its manual clock; it never reads 0. A timer is a reactor of the loop's
// Clock: timeMinIs(t) arms its next shot (+infinity stops it) and onTime() fires on the loop.
// Deferred work (posted tasks, deferred notifications) runs on the loop before due timers. Each
// task, deferred delivery and timer shot is isolated: what it throws goes to its reactor's
// onNotificationException (a task posted without a reactor is traced), and the loop goes on.
// A timer whose reactor does not hear (notification off, zombie) keeps its time; a shot that
// fell due meanwhile fires once it hears again.
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/kiv/Entity.h"

namespace Kiv {

inline constexpr Seconds endOfTime = std::numeric_limits<Seconds>::infinity();

class ActivityManager;

class Clock : public Entity {
  KIV_TYPE(Clock, Entity)

 public:
  explicit Clock(ActivityManager* manager) : Entity(Name("clock")), manager_(manager) {}
  Seconds now() const;

  /// A timer: onTime() runs on the loop once the clock reaches timeMin().
  class NotifieeConst : public Reactor<Clock const> {
   public:
    ~NotifieeConst() override;
    virtual void onTime() {}
    Seconds timeMin() const { return timeMin_; }
    void timeMinIs(Seconds time);

   protected:
    void kivResumed() override;

   private:
    friend class ActivityManager;
    using Timers = std::multimap<std::pair<Seconds, U64>, NotifieeConst*>;
    Seconds timeMin_ = endOfTime;
    Timers::iterator slot_{};
    Timers::node_type spare_;  // the node of a fired or stopped timer, reused when re-armed
    bool armed_ = false;
    bool held_ = false;  // due while it did not hear: fires once it hears again
  };

 private:
  ActivityManager* manager_;
};

class ActivityManager {
 public:
  ActivityManager();
  ~ActivityManager();

  Ptr<Clock> const& clock() const { return clock_; }
  Seconds now() const;

  /// Switches to the manual clock at `start` (tests); time then moves only through advance().
  void manualClockIs(Seconds start = 1000.0);
  bool manualClock() const { return manual_; }
  /// Manual clock: runs what is due up to now + `delta`, each timer at its own time.
  void advance(Seconds delta);
  /// Runs posted work and due timers once, without waiting; returns whether anything ran.
  bool runPending();
  /// Real loop: runs until `until` (a time of now()), sleeping while nothing is due.
  void runUntil(Seconds until);

  /// Runs `task` on the loop, after the current handler. An exception from it is traced.
  void post(std::function<void()> task);
  size_t postedCount() const { return posted_.size(); }
  Seconds nextTimerTime() const;

 private:
  friend class Clock::NotifieeConst;
  void arm(Clock::NotifieeConst* timer);
  void disarm(Clock::NotifieeConst* timer);
  bool runPosted();
  bool fireDue(Seconds time);

  Ptr<Clock> clock_;
  bool manual_ = false;
  Seconds manualNow_ = 0;
  U64 serial_ = 0;
  std::multimap<std::pair<Seconds, U64>, Clock::NotifieeConst*> timers_;
  // Two lists used in turn, so that steady posting reuses their capacity.
  std::vector<std::function<void()>> posted_;
  std::vector<std::function<void()>> running_;
};

/// The loop of this process.
ActivityManager* activityManager();
inline Seconds now() { return activityManager()->now(); }

/// Work that a reactor deferred and holds while it does not hear. Framework use.
class DeferralBase {
 public:
  explicit DeferralBase(NotifieeBase& reactor);
  virtual ~DeferralBase();
  DeferralBase(DeferralBase const&) = delete;
  DeferralBase& operator=(DeferralBase const&) = delete;

 protected:
  NotifieeBase& reactor() const { return reactor_; }
  /// Called when the reactor hears again.
  virtual void resume() = 0;

 private:
  friend class NotifieeBase;
  NotifieeBase& reactor_;
  DeferralBase* next_ = nullptr;
};

/// Records the keys of a deferral-capable collection hook. With no activity on the reactor the
/// handler runs at once; with one, the delivery is deferred onto the loop, and when it runs it
/// calls `one(key)` if exactly one key is pending, `all()` if two or more are. A delivery due
/// while the reactor's notification is off waits until it is back on; a zombie or orphaned
/// reactor's pending keys are dropped. What the handler throws goes to the reactor's
/// onNotificationException.
template <class K>
class Deferral : public DeferralBase {
 public:
  Deferral(NotifieeBase& reactor, AttributeId id, std::function<void(K const&)> one,
           std::function<void()> all)
      : DeferralBase(reactor), id_(id), one_(std::move(one)), all_(std::move(all)) {}
  ~Deferral() override { *alive_ = false; }

  void note(K const& key) {
    bool known = false;
    for (auto const& k : pending_) known = known || k == key;
    if (!known) pending_.push_back(key);
    if (!reactor().kivOnAttribute(id_, pending_.size())) {
      deliver();
      return;
    }
    schedule();
  }
  size_t pending() const { return pending_.size(); }

 protected:
  void resume() override {
    if (!pending_.empty()) schedule();
  }

 private:
  void schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    activityManager()->post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (auto a = alive.lock(); a && *a) {
        scheduled_ = false;
        deliver();
      }
    });
  }
  void deliver() {
    NotifieeBase& r = reactor();
    if (r.isZombie() || r.kivOrphan()) {
      pending_.clear();
      return;
    }
    if (!r.hasNotificationActive()) return;  // held until notification is back on
    std::vector<K> keys;
    keys.swap(pending_);
    try {
      if (keys.size() == 1) {
        one_(keys.front());
      } else if (keys.size() > 1) {
        all_();
      }
    } catch (...) {
      r.onNotificationException(id_);
    }
  }
  AttributeId id_;
  std::function<void(K const&)> one_;
  std::function<void()> all_;
  std::vector<K> pending_;
  bool scheduled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Kiv
