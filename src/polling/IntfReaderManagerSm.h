#pragma once
// The reader manager of the controller design: it turns published controller statuses into
// readers of the polling engine. An interface has a reader while some controller type lists it;
// the reader is on while IntfToCop knows the interface's module. When the module goes, the
// interface's snapshot is reset (its hardware counters restart) and the reader is switched off.
#include <memory>

#include "model/CounterControllerStatus.h"
#include "polling/IntfReader.h"
#include "polling/IntfToCop.h"

namespace Orva::Counters {

class IntfReaderManagerSm : public Kiv::PtrInterface {
  KIV_TYPE(IntfReaderManagerSm, Kiv::PtrInterface)

 public:
  /// All three inputs are required. Synchronises at once: every listed interface gets a reader,
  /// switched on exactly when IntfToCop holds it.
  IntfReaderManagerSm(Kiv::Ptr<IntfToCop const> intfToCop,
                      Kiv::Ptr<ControllerTypeStatusDir const> controllerTypeStatusDir,
                      Kiv::Ptr<IntfReaderDirBase> intfReaderDir);
  ~IntfReaderManagerSm() override;
  static Kiv::Ptr<IntfReaderManagerSm> IntfReaderManagerSmIs(
      Kiv::Ptr<IntfToCop const> intfToCop,
      Kiv::Ptr<ControllerTypeStatusDir const> controllerTypeStatusDir,
      Kiv::Ptr<IntfReaderDirBase> intfReaderDir);

  Kiv::Ptr<IntfToCop const> intfToCop() const;
  Kiv::Ptr<ControllerTypeStatusDir const> controllerTypeStatusDir() const;
  Kiv::Ptr<IntfReaderDirBase> const& intfReaderDir() const { return intfReaderDir_; }
  bool initialized() const { return initialized_; }
  void initializedIs(bool initialized) { initialized_ = initialized; }

  void handleControllerStatusAdd(Lanx::IntfId intf);
  void handleControllerStatusRemove(Lanx::IntfId intf);
  bool hasControllerStatusWithIntf(Lanx::IntfId intf) const;
  void handleIntfToCop(Lanx::IntfId intf);
  void handleIntfToCop();

  /// One reactor per controller type, keyed by the type's name. A new reactor adds the type's
  /// interfaces; a null type is refused with the range exception.
  void controllerTypeStatusIs(Kiv::Ptr<ControllerTypeStatus const> const& member);
  /// Drops the type's reactor; the readers it made stay as they are.
  Kiv::Ptr<ControllerTypeStatus const> controllerTypeStatusDel(Kiv::Name const& name);
  void controllerTypeStatusDelAll();
  bool controllerTypeStatusHas(Kiv::Name const& name) const;
  size_t controllerTypeStatusSize() const { return controllerTypeStatus_.size(); }

  void intfToCopIs(Kiv::Ptr<IntfToCop const> const& intfToCop);
  Kiv::Ptr<IntfToCop const> intfToCopDel();
  void controllerTypeStatusDirIs(Kiv::Ptr<ControllerTypeStatusDir const> const& dir);
  Kiv::Ptr<ControllerTypeStatusDir const> controllerTypeStatusDirDel();

  bool hasNotificationActive() const { return notificationActive_; }
  virtual void hasNotificationActiveIs(bool active);
  bool isZombie() const { return zombie_; }
  virtual void kivDoZombieReactors(bool zombie);

 private:
  struct KivIntfToCop;
  struct KivControllerTypeStatusDir;
  struct KivControllerTypeStatus;

  /// Every type of the directory gets its reactor; reactors of types it no longer holds go.
  void synchronise();
  template <class R>
  void adopt(R& reactor);

  std::unique_ptr<KivIntfToCop> kivIntfToCop_;
  std::unique_ptr<KivControllerTypeStatusDir> kivControllerTypeStatusDir_;
  Kiv::HashMap<Kiv::Name, std::unique_ptr<KivControllerTypeStatus>> controllerTypeStatus_;
  Kiv::Ptr<IntfReaderDirBase> intfReaderDir_;
  bool initialized_ = false;
  bool notificationActive_ = true;
  bool zombie_ = false;
};

Kiv::Ptr<IntfReaderManagerSm> intfReaderManagerSmFactory(
    Kiv::Ptr<IntfToCop const> intfToCop,
    Kiv::Ptr<ControllerTypeStatusDir const> controllerTypeStatusDir,
    Kiv::Ptr<IntfReaderDirBase> intfReaderDir);

}  // namespace Orva::Counters
