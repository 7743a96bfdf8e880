/*
 * Keeps a reader directory in step with two inputs: controller statuses decide which interfaces
 * have a reader, and the interface-to-module map decides which readers are active. Reactors on the
 * inputs forward changes to the handlers here, with one further reactor for each controller type
 * status, kept by name. An interface is added when a status names it and removed when no status
 * does any more; when its module leaves the map, its reader is reset and switched off. Statuses
 * must be taken in before the map, since the map handler expects the readers to exist.
 */
#include "polling/IntfReaderManagerSm.h"

#include <vector>

namespace Orva::Counters {

// Forwards changes of the module map. The notification carries just the key; whether the module
// came or went is found by looking it up again in handleIntfToCop. After a change of input,
// rebound walks the whole new map.
struct IntfReaderManagerSm::KivIntfToCop
    : Kiv::InputReactor<IntfReaderManagerSm, IntfToCop::NotifieeConst> {
  using InputReactor::InputReactor;
  void onCop(Lanx::IntfId intf) override { sm().handleIntfToCop(intf); }
  void onCopkivImmediate() override { sm().handleIntfToCop(); }
  void rebound() { onCopkivImmediate(); }
};

struct IntfReaderManagerSm::KivControllerTypeStatusDir
    : Kiv::InputReactor<IntfReaderManagerSm, ControllerTypeStatusDir::NotifieeConst> {
  using InputReactor::InputReactor;
  void onControllerTypeStatus(Kiv::Name name) override {
    if (!input()) return;
    // The same notification serves additions, replacements and removals, so the current content of
    // the directory decides which one it was.
    if (auto const member = input()->controllerTypeStatus(name)) {
      sm().controllerTypeStatusIs(member);
    } else {
      sm().controllerTypeStatusDel(name);
    }
  }
  void onControllerTypeStatuskivImmediate() override {
    if (input()) sm().synchronise();
  }
  void rebound() { onControllerTypeStatuskivImmediate(); }
};

struct IntfReaderManagerSm::KivControllerTypeStatus
    : Kiv::InputReactor<IntfReaderManagerSm, ControllerTypeStatus::NotifieeConst> {
  using InputReactor::InputReactor;
  void onControllerStatus(Lanx::IntfId intf) override { handleControllerStatus(intf); }
  void onControllerStatuskivImmediate() override { handleControllerStatus(); }
  void handleControllerStatus(Lanx::IntfId intf) {
    // A status that is no longer found, or an input that is gone, is handled as a removal.
    if (input() && input()->controllerStatusHas(intf)) {
      sm().handleControllerStatusAdd(intf);
    } else {
      sm().handleControllerStatusRemove(intf);
    }
  }
  void handleControllerStatus() {
    if (!input()) return;
    for (auto it = input()->controllerStatusIter(); !it.atEnd(); ++it)
      handleControllerStatus(it.key());
  }
};

IntfReaderManagerSm::IntfReaderManagerSm(
    Kiv::Ptr<IntfToCop const> intfToCop,
    Kiv::Ptr<ControllerTypeStatusDir const> controllerTypeStatusDir,
    Kiv::Ptr<IntfReaderDirBase> intfReaderDir)
    : intfReaderDir_(std::move(intfReaderDir)) {
  KIV_ASSERT(intfToCop && controllerTypeStatusDir && intfReaderDir_);
  kivIntfToCop_ = std::make_unique<KivIntfToCop>(this, std::move(intfToCop));
  kivControllerTypeStatusDir_ =
      std::make_unique<KivControllerTypeStatusDir>(this, std::move(controllerTypeStatusDir));
  // Statuses come first: this creates the readers that handleIntfToCop asserts for each mapped
  // interface that has a status.
  synchronise();
  handleIntfToCop();
}

IntfReaderManagerSm::~IntfReaderManagerSm() {
  // The reactors point back to this object, so they are silenced and then detached while all
  // members still exist.
  kivDoZombieReactors(true);
  if (kivIntfToCop_) kivIntfToCop_->smIs(nullptr);
  if (kivControllerTypeStatusDir_) kivControllerTypeStatusDir_->smIs(nullptr);
  for (auto it = controllerTypeStatus_.begin(); !it.atEnd(); ++it) it.value()->smIs(nullptr);
}

Kiv::Ptr<IntfReaderManagerSm> IntfReaderManagerSm::IntfReaderManagerSmIs(
    Kiv::Ptr<IntfToCop const> intfToCop,
    Kiv::Ptr<ControllerTypeStatusDir const> controllerTypeStatusDir,
    Kiv::Ptr<IntfReaderDirBase> intfReaderDir) {
  auto sm = Kiv::make<IntfReaderManagerSm>(std::move(intfToCop), std::move(controllerTypeStatusDir),
                                           std::move(intfReaderDir));
  // Notifications are switched on after the constructor has read both inputs in full.
  sm->hasNotificationActiveIs(true);
  return sm;
}

Kiv::Ptr<IntfReaderManagerSm> intfReaderManagerSmFactory(
    Kiv::Ptr<IntfToCop const> intfToCop,
    Kiv::Ptr<ControllerTypeStatusDir const> controllerTypeStatusDir,
    Kiv::Ptr<IntfReaderDirBase> intfReaderDir) {
  return IntfReaderManagerSm::IntfReaderManagerSmIs(
      std::move(intfToCop), std::move(controllerTypeStatusDir), std::move(intfReaderDir));
}

Kiv::Ptr<IntfToCop const> IntfReaderManagerSm::intfToCop() const {
  return kivIntfToCop_ ? kivIntfToCop_->input() : nullptr;
}

Kiv::Ptr<ControllerTypeStatusDir const> IntfReaderManagerSm::controllerTypeStatusDir() const {
  return kivControllerTypeStatusDir_ ? kivControllerTypeStatusDir_->input() : nullptr;
}

bool IntfReaderManagerSm::hasControllerStatusWithIntf(Lanx::IntfId intf) const {
  auto const dir = controllerTypeStatusDir();
  if (!dir) return false;
  for (auto it = dir->controllerTypeStatusIter(); !it.atEnd(); ++it)
    if (it.value()->controllerStatusHas(intf)) return true;
  return false;
}

void IntfReaderManagerSm::handleControllerStatusAdd(Lanx::IntfId intf) {
  intfReaderDir_->doAdd(intf);
  auto const map = intfToCop();
  if (!map || !map->copHas(intf)) return;
  // With IntfReaderDir the add may have been deferred, and the reader found here is then the old
  // one. Switching it on still counts, because the cleanup copies its flag to the replacement.
  if (auto const reader = intfReaderDir_->intfReader(intf)) reader->activeIs(true);
}

void IntfReaderManagerSm::handleControllerStatusRemove(Lanx::IntfId intf) {
  // Several controller types can name the same interface. If two do and one drops it, the reader
  // stays; it goes when the second drops it too.
  if (hasControllerStatusWithIntf(intf)) return;
  intfReaderDir_->doRemove(intf);
}

void IntfReaderManagerSm::handleIntfToCop(Lanx::IntfId intf) {
  // An interface without a status need not have a reader, so this test must come before the
  // assertion below.
  if (!hasControllerStatusWithIntf(intf)) return;
  Kiv::Ptr<IntfReader> const intfReader = intfReaderDir_->intfReader(intf);
  KIV_ASSERT(intfReader);
  auto const map = intfToCop();
  if (map && map->copHas(intf)) {
    intfReader->activeIs(true);
    return;
  }
  // The module went away, and its counters with it. The polling engine may have switched the
  // reader off already; the reset is this manager's alone.
  intfReaderDir_->hwReset(intf);
  intfReader->activeIs(false);
}

void IntfReaderManagerSm::handleIntfToCop() {
  auto const map = intfToCop();
  if (!map) return;
  for (auto it = map->copIter(); !it.atEnd(); ++it) handleIntfToCop(it.key());
}

// Gives a child reactor the manager's present zombie and notification states, so that one added or
// repointed later behaves like those already there.
template <class R>
void IntfReaderManagerSm::adopt(R& reactor) {
  reactor.kivDoZombieReactors(zombie_);
  reactor.hasNotificationActiveIs(notificationActive_);
}

void IntfReaderManagerSm::controllerTypeStatusIs(
    Kiv::Ptr<ControllerTypeStatus const> const& member) {
  // Checked first because the key is read from the member itself.
  if (!member)
    Kiv::throwRangeException(
        "null _controllerTypeStatus parameter to mutator for "
        "Orva::Counters::IntfReaderManagerSm::controllerTypeStatus not allowed\"");
  Kiv::Name const key = member->name();
  if (auto* const found = controllerTypeStatus_.find(key)) {
    KivControllerTypeStatus& reactor = **found;
    // The same object again needs no work. Another object under the same name reuses the reactor,
    // and its statuses are walked at once only if the reactor is live.
    if (reactor.input() == member) return;
    reactor.inputIs(member);
    adopt(reactor);
    if (reactor.live()) reactor.handleControllerStatus();
    return;
  }
  auto reactor = std::make_unique<KivControllerTypeStatus>(this, member);
  // Unlike the branch above, this walk does not depend on the reactor being live: the constructor
  // relies on it to create the readers before notifications are on. The reactor is entered last,
  // so an exception from an add leaves no entry behind.
  reactor->handleControllerStatus();
  adopt(*reactor);
  controllerTypeStatus_.insert(key, std::move(reactor));
}

Kiv::Ptr<ControllerTypeStatus const> IntfReaderManagerSm::controllerTypeStatusDel(
    Kiv::Name const& name) {
  // The reactor is taken out of the map but stays owned by this local until the return, which is
  // why its input can still be read at the end.
  auto removed = controllerTypeStatus_.erase(name);
  if (!removed || !*removed) return nullptr;
  KivControllerTypeStatus& reactor = **removed;
  reactor.kivDoZombieReactors(true);
  reactor.smIs(nullptr);
  return reactor.input();
}

void IntfReaderManagerSm::controllerTypeStatusDelAll() {
  // Starts again from the first entry each time, as no iterator is kept across a removal.
  while (!controllerTypeStatus_.empty())
    controllerTypeStatusDel(controllerTypeStatus_.begin().key());
}

bool IntfReaderManagerSm::controllerTypeStatusHas(Kiv::Name const& name) const {
  return controllerTypeStatus_.contains(name);
}

void IntfReaderManagerSm::synchronise() {
  auto const dir = controllerTypeStatusDir();
  if (!dir) return;
  for (auto it = dir->controllerTypeStatusIter(); !it.atEnd(); ++it)
    controllerTypeStatusIs(it.value());
  // Names are collected first so that the map is not changed while it is being walked. If the map
  // holds 1 and 2 and the directory lists 2 and 3, the loop above adds 3 and leaves an unchanged 2
  // alone, and 1 is deleted here.
  std::vector<Kiv::Name> gone;
  for (auto it = controllerTypeStatus_.begin(); !it.atEnd(); ++it)
    if (!dir->controllerTypeStatusHas(it.key())) gone.push_back(it.key());
  for (Kiv::Name const& name : gone) controllerTypeStatusDel(name);
}

namespace {

// Points an input reactor at a new input: the same input changes nothing, a null one takes the
// reactor down, and otherwise the reactor is created or redirected. The manager's states are
// handed over before rebound, which then reads the new input in full.
template <class Sm, class R, class Input>
void repoint(Sm* sm, std::unique_ptr<R>& reactor, Kiv::Ptr<Input> const& input) {
  if (reactor && reactor->input() == input) return;
  if (!input) {
    if (reactor) {
      reactor->kivDoZombieReactors(true);
      reactor->smIs(nullptr);
      reactor.reset();
    }
    return;
  }
  if (!reactor) {
    reactor = std::make_unique<R>(sm, input);
  } else {
    reactor->inputIs(input);
  }
  reactor->kivDoZombieReactors(sm->isZombie());
  reactor->hasNotificationActiveIs(sm->hasNotificationActive());
  reactor->rebound();
}

// Takes a reactor down and hands back its input. The return type is stripped to a plain value and
// the input is copied out before the reset, because it would otherwise refer into the destroyed
// reactor.
template <class R>
auto drop(std::unique_ptr<R>& reactor) -> std::remove_cvref_t<decltype(reactor->input())> {
  if (!reactor) return nullptr;
  reactor->kivDoZombieReactors(true);
  reactor->smIs(nullptr);
  reactor->hasNotificationActiveIs(false);
  auto input = reactor->input();
  reactor.reset();
  return input;
}

}  // namespace

void IntfReaderManagerSm::intfToCopIs(Kiv::Ptr<IntfToCop const> const& intfToCop) {
  repoint(this, kivIntfToCop_, intfToCop);
}
Kiv::Ptr<IntfToCop const> IntfReaderManagerSm::intfToCopDel() { return drop(kivIntfToCop_); }

void IntfReaderManagerSm::controllerTypeStatusDirIs(
    Kiv::Ptr<ControllerTypeStatusDir const> const& dir) {
  repoint(this, kivControllerTypeStatusDir_, dir);
}
Kiv::Ptr<ControllerTypeStatusDir const> IntfReaderManagerSm::controllerTypeStatusDirDel() {
  return drop(kivControllerTypeStatusDir_);
}

void IntfReaderManagerSm::hasNotificationActiveIs(bool active) {
  // Stored as well as passed on, because reactors created later take their state from it through
  // adopt and repoint.
  notificationActive_ = active;
  if (kivIntfToCop_) kivIntfToCop_->hasNotificationActiveIs(active);
  if (kivControllerTypeStatusDir_) kivControllerTypeStatusDir_->hasNotificationActiveIs(active);
  for (auto it = controllerTypeStatus_.begin(); !it.atEnd(); ++it)
    it.value()->hasNotificationActiveIs(active);
}

void IntfReaderManagerSm::kivDoZombieReactors(bool zombie) {
  if (kivIntfToCop_) kivIntfToCop_->kivDoZombieReactors(zombie);
  if (kivControllerTypeStatusDir_) kivControllerTypeStatusDir_->kivDoZombieReactors(zombie);
  for (auto it = controllerTypeStatus_.begin(); !it.atEnd(); ++it)
    it.value()->kivDoZombieReactors(zombie);
  zombie_ = zombie;
}

}  // namespace Orva::Counters
