/*
 * Keeps a notifier's list of reactors in step with their state and lets a notification walk
 * survive what its hooks do. The setters of NotifieeBase note whether the reactor was listed and
 * hearing, change one field and leave the rest to relink(), which edits the list and resumes
 * deferrals. A walk works on a copy of the list and joins a global chain, through which a
 * destroyed reactor is struck from the walks in progress.
 */
#include "platform/kiv/Notifiee.h"

#include <cstdio>
#include <exception>

#include "platform/kiv/Activity.h"
#include "platform/kiv/Entity.h"

namespace Kiv {

// ---- PtrInterface

PtrInterface::~PtrInterface() {
  if (!reactors_) return;
  // notifierBaseIs() erases the reactor from this very list, so the loop runs over a copy.
  for (NotifieeBase* reactor : std::vector<NotifieeBase*>(reactors_->items))
    reactor->notifierBaseIs(nullptr);
  delete reactors_;
}

ReactorList& PtrInterface::kivReactorsIs() const {
  if (!reactors_) reactors_ = new ReactorList;
  return *reactors_;
}

void PtrInterface::zeroReferencesIs(bool) {
  if (reactors_ && !reactors_->items.empty()) {
    // A reactor may take a new reference while it hears the news.
    newRef();
    notify<NotifieeBase>(*this, zeroReferencesAttribute,
                         [](NotifieeBase& r) { r.onZeroReferences(); });
    // Lowered directly, not through deleteRef(), so this drop cannot lead back here. A count left
    // over means that a hook took a reference, and the object lives on.
    if (--refs_ != 0) return;
  }
  kivDelete();
}

TypeInfo& PtrInterface::kivTypeInfo() {
  static TypeInfo& info = typeInfoIs("Kiv::PtrInterface", nullptr);
  return info;
}
TypeInfo const& PtrInterface::fwkType() const { return kivTypeInfo(); }

// ---- NotificationWalk

namespace {
NotificationWalk* innermostWalk = nullptr;
}

NotificationWalk::NotificationWalk(PtrInterface const& notifier)
    : notifier_(notifier),
      held_(notifier.refCount() > 0 && !notifier.kivDying()),
      outer_(innermostWalk) {
  // Only a notifier that already has owners is held by a reference: without any, giving it back
  // would bring the count to zero when the walk ends. Such walks are counted instead.
  if (held_) {
    notifier.newRef();
  } else {
    ++notifier.unownedWalks_;
  }
  auto const& items = notifier.kivReactors()->items;
  count_ = items.size();
  if (count_ <= small_.size()) {
    std::copy(items.begin(), items.end(), small_.begin());
    reactors_ = small_.data();
  } else {
    large_ = items;
    reactors_ = large_.data();
  }
  innermostWalk = this;
}

NotificationWalk::~NotificationWalk() {
  innermostWalk = outer_;
  if (held_) {
    notifier_.deleteRef();  // may delete the notifier: a hook let go of it
  } else {
    --notifier_.unownedWalks_;
  }
}

void NotificationWalk::forget(NotifieeBase const* reactor) {
  // Entries are nulled, not removed, so the index of a running loop stays valid. Outer walks are
  // searched too, since a nested notification may destroy a reactor they have yet to reach.
  for (NotificationWalk* walk = innermostWalk; walk; walk = walk->outer_)
    for (size_t i = 0; i < walk->count_; ++i)
      if (walk->reactors_[i] == reactor) walk->reactors_[i] = nullptr;
}

// ---- NotifieeBase

NotifieeBase::~NotifieeBase() {
  unlink();
  if (innermostWalk) NotificationWalk::forget(this);
}

void NotifieeBase::onNotificationException(AttributeId id) {
  try {
    // Rethrows the exception being handled to learn its type, so the call must come from within a
    // catch block.
    throw;
  } catch (std::exception const& e) {
    std::fprintf(stderr, "exception in reactor notification for attribute %u: %s\n", id, e.what());
  } catch (...) {
    std::fprintf(stderr, "unknown exception in reactor notification for attribute %u\n", id);
  }
}

void NotifieeBase::notifierBaseIs(PtrInterface const* notifier) {
  if (notifier == notifier_) return;
  bool const wasLinked = linked();
  unlink();
  notifier_ = notifier;
  // The old list has been left already, so false makes link() run for the new notifier. A reactor
  // that heard its old notifier does not resume deferrals on a mere rebind.
  relink(false, wasLinked && kivHears());
}

void NotifieeBase::isRegisteredNotifieeIs(bool registered) {
  if (registered == registered_) return;
  bool const wasLinked = linked();
  registered_ = registered;
  relink(wasLinked, wasLinked && kivHears());
}

void NotifieeBase::hasNotificationActiveIs(bool active) {
  if (active == active_) return;
  bool const wasHearing = linked() && kivHears();
  active_ = active;
  // Switching off keeps the reactor's place in the list; walks skip it through kivHears().
  relink(linked(), wasHearing);
}

void NotifieeBase::kivOrphanIs(bool orphan) {
  if (orphan == orphan_) return;
  bool const wasHearing = linked() && kivHears();
  orphan_ = orphan;
  relink(linked(), wasHearing);
}

void NotifieeBase::relink(bool wasLinked, bool wasHearing) {
  if (linked() && !wasLinked) link();
  if (!linked() && wasLinked) unlink();
  if (!wasHearing && linked() && kivHears()) kivResumed();
}

void NotifieeBase::link() {
  if (!notifier_) return;
  auto& items = notifier_->kivReactorsIs().items;
  if (std::find(items.begin(), items.end(), this) != items.end()) return;
  if (isAttributeLogAdapter()) {
    // Adapters stay together at the front, where forEachLogAdapter() stops at the first other
    // reactor: adding adapter B to [A, r] gives [A, B, r].
    auto at = items.begin();
    while (at != items.end() && (*at)->isAttributeLogAdapter()) ++at;
    items.insert(at, this);
  } else {
    items.push_back(this);
  }
}

void NotifieeBase::unlink() {
  if (!notifier_ || !notifier_->kivReactors()) return;
  auto& items = notifier_->kivReactors()->items;
  items.erase(std::remove(items.begin(), items.end(), this), items.end());
}

void NotifieeBase::kivDoZombieReactors(bool zombie) {
  if (zombie == zombie_) return;
  bool const wasLinked = linked();
  bool const wasHearing = wasLinked && kivHears();
  zombie_ = zombie;
  relink(wasLinked, wasHearing);
}

void NotifieeBase::kivResumed() {
  for (DeferralBase* deferral = deferrals_; deferral; deferral = deferral->next_)
    deferral->resume();
}

void NotifieeBase::activityIs(Ptr<Activity> const& activity) { activity_ = activity; }

bool NotifieeBase::kivOnAttribute(AttributeId, size_t) const { return activity_ != nullptr; }

// ---- Entity

Entity::~Entity() = default;

void Entity::parentIs(Entity* parent, AttributeId attribute) {
  if (parent == parent_ && attribute == parentAttribute_) return;
  // Both fields are set before the notification, so onParent() sees the new parent.
  parent_ = parent;
  parentAttribute_ = attribute;
  notify<NotifieeBase>(*this, 1, [](NotifieeBase& r) { r.onParent(); });
}

String8 Entity::attributeString(AttributeId id) const {
  AttributeInfo const* info = fwkType().attribute(id);
  return info ? String8(info->name) : String8("unknown");
}

TypeInfo& Entity::kivTypeInfo() {
  static TypeInfo& info = typeInfoIs("Kiv::Entity", &PtrInterface::kivTypeInfo());
  return info;
}

}  // namespace Kiv
