#pragma once
// Reactors: objects that hear the changes of one notifier.
//
// A reactor binds to a notifier (notifierIs) and is registered (isRegisteredNotifieeIs) from its
// construction on, so it hears every change made after it exists; creating it runs no handler.
// A notification walks the reactors registered when it starts, in registration order (attribute
// log adapters first). An exception thrown by a hook goes to that reactor's
// onNotificationException with the attribute's identifier, and the walk goes on.
#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/kiv/Exception.h"
#include "platform/kiv/Ptr.h"
#include "platform/kiv/String.h"
#include "platform/kiv/Types.h"

namespace Kiv {

class Entity;
class LogWriter;

/// Where a reactor's deferred notifications run. Reactors without one deliver immediately.
class Activity : public PtrInterface {
 public:
  explicit Activity(Name name = Name()) : name_(std::move(name)) {}
  Name const& name() const { return name_; }

 private:
  Name name_;
};

struct ReactorList {
  std::vector<NotifieeBase*> items;
  bool contains(NotifieeBase const* r) const {
    return std::find(items.begin(), items.end(), r) != items.end();
  }
};

class DeferralBase;

class NotifieeBase {
 public:
  NotifieeBase() = default;
  NotifieeBase(NotifieeBase const&) = delete;
  NotifieeBase& operator=(NotifieeBase const&) = delete;
  virtual ~NotifieeBase();

  /// Entity hooks that every reactor has.
  virtual void onParent() {}
  virtual void onVersion() {}
  virtual void onZeroReferences() {}
  /// Called inside the catch block of a hook that threw. The default reports the exception on
  /// standard error.
  virtual void onNotificationException(AttributeId id);

  PtrInterface const* notifierBase() const { return notifier_; }
  /// Rebinds the reactor; a registered reactor leaves the old list and enters the new one.
  void notifierBaseIs(PtrInterface const* notifier);

  /// A reactor is registered from its construction on; unregistered, it stays out of its
  /// notifier's list, also across a rebind or a revival.
  bool isRegisteredNotifiee() const { return registered_; }
  void isRegisteredNotifieeIs(bool registered);

  /// The notification switch: a reactor with notification off hears nothing, deferred
  /// deliveries included; what was deferred meanwhile is delivered once it is back on.
  bool hasNotificationActive() const { return active_; }
  void hasNotificationActiveIs(bool active);

  /// Teardown: a zombie reactor is out of its notifier's list and its hooks are no longer
  /// called; reviving it registers it again if it was registered before.
  bool isZombie() const { return zombie_; }
  virtual void kivDoZombieReactors(bool zombie);

  /// A reactor whose owner has gone (a machine's reactor without its machine) hears nothing.
  bool kivOrphan() const { return orphan_; }
  void kivOrphanIs(bool orphan);
  /// True while hooks are called: notification on, neither zombie nor orphan.
  bool kivHears() const { return active_ && !zombie_ && !orphan_; }

  /// Deferral onto the loop: only a reactor that has an activity defers.
  Ptr<Activity> const& activity() const { return activity_; }
  void activityIs(Ptr<Activity> const& activity);
  /// The framework's deferral check for a collection hook with `pending` keys recorded: true when
  /// the delivery is deferred onto the reactor's activity.
  bool kivOnAttribute(AttributeId id, size_t pending) const;

  virtual bool isAttributeLogAdapter() const { return false; }

 protected:
  /// Called when the reactor starts hearing again (notification back on, revived, registered,
  /// given back its owner): it resumes what was held meanwhile.
  virtual void kivResumed();

 private:
  friend class DeferralBase;
  bool linked() const { return notifier_ && registered_ && !zombie_; }
  void relink(bool wasLinked, bool wasHearing);
  void link();
  void unlink();

  PtrInterface const* notifier_ = nullptr;
  Ptr<Activity> activity_;
  DeferralBase* deferrals_ = nullptr;
  bool registered_ = true;
  bool active_ = true;
  bool zombie_ = false;
  bool orphan_ = false;
};

/// A reactor that feeds the attribute log: it hears every change first, as bytes.
class LogAdapterBase : public NotifieeBase {
 public:
  using Write = std::function<void(LogWriter&)>;
  bool isAttributeLogAdapter() const override { return true; }
  /// `write` encodes the change in the attribute's own encoding (see Codec.h) into a writer that
  /// carries the adapter's message context.
  virtual void kivLogRecord(AttributeId id, Write const& write) = 0;
  /// An instantiating collection took `child` under the logged key `key`; `op` says how (see
  /// LogOp in Collection.h).
  virtual void kivLogChild(AttributeId id, std::string const& key, U8 op, Entity& child) = 0;
};

/// One notification walk: it holds its notifier and the reactors registered when it starts. A
/// hook may unregister, rebind, delete or let go of anything, itself included: a reactor
/// destroyed during the walk is dropped from it, one created during it is not in it, and the
/// notifier lives until the walk ends.
class NotificationWalk {
 public:
  explicit NotificationWalk(PtrInterface const& notifier);
  ~NotificationWalk();
  NotificationWalk(NotificationWalk const&) = delete;
  NotificationWalk& operator=(NotificationWalk const&) = delete;

  size_t size() const { return count_; }
  /// The reactor at `i`, or null once it has been destroyed.
  NotifieeBase* operator[](size_t i) const { return reactors_[i]; }
  /// A destroyed reactor leaves every walk in progress.
  static void forget(NotifieeBase const* reactor);

 private:
  PtrInterface const& notifier_;
  bool held_;
  size_t count_ = 0;
  NotifieeBase** reactors_ = nullptr;
  std::array<NotifieeBase*, 8> small_{};
  std::vector<NotifieeBase*> large_;
  NotificationWalk* outer_;
};

/// Calls `deliver` on each attribute-log adapter of `notifier`, isolating each one's exceptions
/// like a reactor's.
template <class Deliver>
void forEachLogAdapter(PtrInterface const& notifier, AttributeId id, Deliver&& deliver);

/// Hands a change to the attribute-log adapters of `notifier`, if it has any. `write` encodes
/// the change; it runs only when an adapter listens.
template <class Write>
void logChange(PtrInterface const& notifier, AttributeId id, Write&& write) {
  forEachLogAdapter(notifier, id, [&](LogAdapterBase& adapter) {
    adapter.kivLogRecord(id, LogAdapterBase::Write(std::ref(write)));
  });
}

/// The reactor base of a type: `struct NotifieeConst : Kiv::Reactor<IntfToCop const> {...}`.
/// A derived type's reactor base names its own type and derives from the base type's:
/// `struct NotifieeConst : Kiv::Reactor<VniStatus const, Status::NotifieeConst> {...}`.
template <class T, class Base = NotifieeBase>
class Reactor : public Base {
 public:
  using Notifier = T;
  Reactor() = default;
  explicit Reactor(T* notifier) { notifierIs(notifier); }

  T* notifier() const { return static_cast<T*>(const_cast<PtrInterface*>(this->notifierBase())); }
  /// Binds the reactor (a registered one enters the notifier's list); a notifier of another
  /// type counts as none.
  void notifierIs(PtrInterface const* notifier) {
    this->notifierBaseIs(dynamic_cast<T const*>(notifier));
  }
  template <class U>
  void notifierIs(Ptr<U> const& notifier) {
    notifierIs(static_cast<PtrInterface const*>(notifier.ptr()));
  }
  /// The watched entity's name, empty without one.
  Name name() const {
    if constexpr (requires(T * t) { t->name(); }) {
      if (auto* n = notifier()) return Name(n->name());
    }
    return Name();
  }
};

/// Calls `hook` on every reactor of type R of `notifier` that hears, isolating each reactor's
/// exceptions. Used by the generated mutators.
template <class R, class Hook>
void notify(PtrInterface const& notifier, AttributeId id, Hook&& hook) {
  ReactorList const* list = notifier.kivReactors();
  if (!list || list->items.empty()) return;
  NotificationWalk const walk(notifier);
  for (size_t i = 0; i < walk.size(); ++i) {
    NotifieeBase* reactor = walk[i];
    if (!reactor || !reactor->kivHears()) continue;
    R* typed = dynamic_cast<R*>(reactor);
    if (!typed) continue;
    try {
      hook(*typed);
    } catch (...) {
      reactor->onNotificationException(id);
    }
  }
}

template <class Deliver>
void forEachLogAdapter(PtrInterface const& notifier, AttributeId id, Deliver&& deliver) {
  ReactorList const* list = notifier.kivReactors();
  if (!list || list->items.empty() || !list->items.front()->isAttributeLogAdapter()) return;
  NotificationWalk const walk(notifier);
  for (size_t i = 0; i < walk.size(); ++i) {
    NotifieeBase* reactor = walk[i];
    if (!reactor) continue;
    if (!reactor->isAttributeLogAdapter()) break;
    try {
      deliver(*static_cast<LogAdapterBase*>(reactor));
    } catch (...) {
      reactor->onNotificationException(id);
    }
  }
}

}  // namespace Kiv
