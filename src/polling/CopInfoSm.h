#pragma once
// Keeps IntfToCop in step with the module table: when a module is present, each of its
// interfaces (as the host's CopToIntfHelper lists them) is entered with the module's id; when it
// is gone, each of them is deleted.
#include <memory>

#include "platform/countertypes/FapInfoDir.h"
#include "polling/OrvaCopToIntfHelper.h"

namespace Orva::Counters {

class CopInfoSm : public Kiv::PtrInterface {
  KIV_TYPE(CopInfoSm, Kiv::PtrInterface)

 public:
  /// Runs the full pass over the modules present now. `helper` and `intfToCop` are required.
  CopInfoSm(Kiv::Ptr<FapInfoDir const> copInfoDir, Kiv::Ptr<CopToIntfHelper const> helper,
            Kiv::Ptr<IntfToCop> intfToCop);
  ~CopInfoSm() override;
  static Kiv::Ptr<CopInfoSm> CopInfoSmIs(Kiv::Ptr<FapInfoDir const> copInfoDir,
                                         Kiv::Ptr<CopToIntfHelper const> helper,
                                         Kiv::Ptr<IntfToCop> intfToCop);

  Kiv::Ptr<FapInfoDir const> copInfoDir() const;
  Kiv::Ptr<CopToIntfHelper const> const& helper() const { return helper_; }
  Kiv::Ptr<IntfToCop> const& intfToCop() const { return intfToCop_; }
  bool initialized() const { return initialized_; }
  void initializedIs(bool initialized) { initialized_ = initialized; }

  /// Brings the interfaces of one module up to date with its presence in the table.
  void handleCopInfoDir(U32 copId);
  /// The full pass over the present modules; interfaces of modules removed earlier stay.
  void handleCopInfoDir();

  /// Another table re-points the reactor and runs the full pass over it; null drops it.
  void copInfoDirIs(Kiv::Ptr<FapInfoDir const> const& copInfoDir);
  Kiv::Ptr<FapInfoDir const> copInfoDirDel();

  bool hasNotificationActive() const { return notificationActive_; }
  virtual void hasNotificationActiveIs(bool active);
  bool isZombie() const { return zombie_; }
  virtual void kivDoZombieReactors(bool zombie);

 private:
  struct KivCopInfoDir;

  Kiv::Ptr<CopToIntfHelper const> helper_;
  Kiv::Ptr<IntfToCop> intfToCop_;
  bool initialized_ = false;
  bool notificationActive_ = true;
  bool zombie_ = false;
  std::unique_ptr<KivCopInfoDir> kivCopInfoDir_;
};

Kiv::Ptr<CopInfoSm> copInfoSmFactory(Kiv::Ptr<FapInfoDir const> copInfoDir,
                                     Kiv::Ptr<CopToIntfHelper const> helper,
                                     Kiv::Ptr<IntfToCop> intfToCop);

}  // namespace Orva::Counters
