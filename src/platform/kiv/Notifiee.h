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

  bool isRegisteredNotifiee() const { return registered_; }
  void isRegisteredNotifieeIs(bool registered);

  /// The notification switch: a reactor with notification off hears nothing.
  bool hasNotificationActive() const { return active_; }
  void hasNotificationActiveIs(bool active) { active_ = active; }

  /// Teardown: a zombie reactor unregisters and its hooks are no longer called; reviving it
  /// registers it again.
  bool isZombie() const { return zombie_; }
  virtual void kivDoZombieReactors(bool zombie);

  /// Deferral onto the loop: only a reactor that has an activity defers.
  Ptr<Activity> const& activity() const { return activity_; }
  void activityIs(Ptr<Activity> const& activity);
  /// The framework's deferral check for a collection hook with `pending` keys recorded: true when
  /// the delivery is deferred onto the reactor's activity.
  bool kivOnAttribute(AttributeId id, size_t pending) const;

  virtual bool isAttributeLogAdapter() const { return false; }

 private:
  void link();
  void unlink();

  PtrInterface const* notifier_ = nullptr;
  Ptr<Activity> activity_;
  bool registered_ = false;
  bool active_ = true;
  bool zombie_ = false;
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
  /// Binds and registers; a notifier of another type counts as none.
  void notifierIs(PtrInterface const* notifier) {
    auto* typed = dynamic_cast<T const*>(notifier);
    this->notifierBaseIs(typed);
    if (typed && !this->isZombie()) this->isRegisteredNotifieeIs(true);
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

/// Calls `hook` on every registered, active reactor of type R of `notifier`, isolating each
/// reactor's exceptions. Used by the generated mutators.
template <class R, class Hook>
void notify(PtrInterface const& notifier, AttributeId id, Hook&& hook) {
  ReactorList const* list = notifier.kivReactors();
  if (!list || list->items.empty()) return;
  // The walk goes over the reactors registered when it starts.
  std::array<NotifieeBase*, 8> small;
  std::vector<NotifieeBase*> large;
  NotifieeBase** begin = small.data();
  size_t const count = list->items.size();
  if (count <= small.size()) {
    std::copy(list->items.begin(), list->items.end(), small.begin());
  } else {
    large = list->items;
    begin = large.data();
  }
  for (size_t i = 0; i < count; ++i) {
    NotifieeBase* reactor = begin[i];
    if (i > 0) {
      ReactorList const* now = notifier.kivReactors();
      if (!now || !now->contains(reactor)) continue;  // gone during the walk
    }
    if (!reactor->hasNotificationActive() || reactor->isZombie()) continue;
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
  std::vector<NotifieeBase*> adapters;
  for (NotifieeBase* reactor : list->items) {
    if (!reactor->isAttributeLogAdapter()) break;
    adapters.push_back(reactor);
  }
  for (NotifieeBase* reactor : adapters) {
    ReactorList const* now = notifier.kivReactors();
    if (!now || !now->contains(reactor)) continue;  // gone during the walk
    try {
      deliver(*static_cast<LogAdapterBase*>(reactor));
    } catch (...) {
      reactor->onNotificationException(id);
    }
  }
}

}  // namespace Kiv
