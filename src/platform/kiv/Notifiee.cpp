#include "platform/kiv/Notifiee.h"

#include <cstdio>
#include <exception>

#include "platform/kiv/Activity.h"
#include "platform/kiv/Entity.h"

namespace Kiv {

// ---- PtrInterface

PtrInterface::~PtrInterface() {
  if (!reactors_) return;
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
    if (--refs_ != 0) return;
  }
  delete this;
}

TypeInfo& PtrInterface::kivTypeInfo() {
  static TypeInfo& info = typeInfoIs("Kiv::PtrInterface", nullptr);
  return info;
}
TypeInfo const& PtrInterface::fwkType() const { return kivTypeInfo(); }

// ---- NotifieeBase

NotifieeBase::~NotifieeBase() { unlink(); }

void NotifieeBase::onNotificationException(AttributeId id) {
  try {
    throw;
  } catch (std::exception const& e) {
    std::fprintf(stderr, "exception in reactor notification for attribute %u: %s\n", id, e.what());
  } catch (...) {
    std::fprintf(stderr, "unknown exception in reactor notification for attribute %u\n", id);
  }
}

void NotifieeBase::notifierBaseIs(PtrInterface const* notifier) {
  if (notifier == notifier_) return;
  bool const wasRegistered = registered_;
  unlink();
  notifier_ = notifier;
  registered_ = wasRegistered;
  if (registered_) link();
}

void NotifieeBase::isRegisteredNotifieeIs(bool registered) {
  if (registered == registered_) return;
  registered_ = registered;
  if (registered) {
    link();
  } else {
    unlink();
    registered_ = false;
  }
}

void NotifieeBase::link() {
  if (!notifier_) return;
  auto& items = notifier_->kivReactorsIs().items;
  if (std::find(items.begin(), items.end(), this) != items.end()) return;
  if (isAttributeLogAdapter()) {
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
  zombie_ = zombie;
  isRegisteredNotifieeIs(!zombie);
}

void NotifieeBase::activityIs(Ptr<Activity> const& activity) { activity_ = activity; }

bool NotifieeBase::kivOnAttribute(AttributeId, size_t) const { return activity_ != nullptr; }

// ---- Entity

Entity::~Entity() = default;

void Entity::parentIs(Entity* parent, AttributeId attribute) {
  if (parent == parent_ && attribute == parentAttribute_) return;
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
