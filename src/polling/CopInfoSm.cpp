#include "polling/CopInfoSm.h"

namespace Orva::Counters {

struct CopInfoSm::KivCopInfoDir : Kiv::InputReactor<CopInfoSm, FapInfoDir::NotifieeConst> {
  using InputReactor::InputReactor;
  void onFapInfo(U32 copId) override { sm().handleCopInfoDir(copId); }
  void onFapInfokivImmediate() override { sm().handleCopInfoDir(); }
};

CopInfoSm::CopInfoSm(Kiv::Ptr<FapInfoDir const> copInfoDir, Kiv::Ptr<CopToIntfHelper const> helper,
                     Kiv::Ptr<IntfToCop> intfToCop)
    : helper_(std::move(helper)), intfToCop_(std::move(intfToCop)) {
  KIV_ASSERT(helper_ && intfToCop_);
  if (copInfoDir) kivCopInfoDir_ = std::make_unique<KivCopInfoDir>(this, std::move(copInfoDir));
  handleCopInfoDir();
}

CopInfoSm::~CopInfoSm() {
  kivDoZombieReactors(true);
  if (kivCopInfoDir_) kivCopInfoDir_->smIs(nullptr);
}

Kiv::Ptr<CopInfoSm> CopInfoSm::CopInfoSmIs(Kiv::Ptr<FapInfoDir const> copInfoDir,
                                           Kiv::Ptr<CopToIntfHelper const> helper,
                                           Kiv::Ptr<IntfToCop> intfToCop) {
  auto sm = Kiv::make<CopInfoSm>(std::move(copInfoDir), std::move(helper), std::move(intfToCop));
  sm->hasNotificationActiveIs(true);
  return sm;
}

Kiv::Ptr<CopInfoSm> copInfoSmFactory(Kiv::Ptr<FapInfoDir const> copInfoDir,
                                     Kiv::Ptr<CopToIntfHelper const> helper,
                                     Kiv::Ptr<IntfToCop> intfToCop) {
  return CopInfoSm::CopInfoSmIs(std::move(copInfoDir), std::move(helper), std::move(intfToCop));
}

Kiv::Ptr<FapInfoDir const> CopInfoSm::copInfoDir() const {
  return kivCopInfoDir_ ? kivCopInfoDir_->input() : nullptr;
}

void CopInfoSm::handleCopInfoDir(U32 copId) {
  // The list is this handler's own copy: the reactors of IntfToCop may change anything.
  IntfList const intfs = helper_->copToIntfs(copId);
  bool const present = copInfoDir() && copInfoDir()->fapInfoHas(copId);
  for (auto it = intfs.intfIter(); !it.atEnd(); ++it) {
    if (present) {
      intfToCop_->copIs(it.value(), copId);
    } else {
      intfToCop_->copDel(it.value());
    }
  }
}

void CopInfoSm::handleCopInfoDir() {
  if (!copInfoDir()) return;
  for (auto it = copInfoDir()->fapInfoIter(); !it.atEnd(); ++it) handleCopInfoDir(it.key());
}

void CopInfoSm::copInfoDirIs(Kiv::Ptr<FapInfoDir const> const& copInfoDir) {
  if (this->copInfoDir() == copInfoDir) return;
  if (!copInfoDir) {
    copInfoDirDel();
    return;
  }
  if (!kivCopInfoDir_) {
    kivCopInfoDir_ = std::make_unique<KivCopInfoDir>(this, copInfoDir);
  } else {
    kivCopInfoDir_->inputIs(copInfoDir);
  }
  kivCopInfoDir_->kivDoZombieReactors(zombie_);
  kivCopInfoDir_->hasNotificationActiveIs(notificationActive_);
  if (!zombie_) handleCopInfoDir();
}

Kiv::Ptr<FapInfoDir const> CopInfoSm::copInfoDirDel() {
  if (!kivCopInfoDir_) return nullptr;
  kivCopInfoDir_->kivDoZombieReactors(true);
  kivCopInfoDir_->smIs(nullptr);
  kivCopInfoDir_->hasNotificationActiveIs(false);
  auto table = kivCopInfoDir_->input();
  kivCopInfoDir_.reset();
  return table;
}

void CopInfoSm::hasNotificationActiveIs(bool active) {
  notificationActive_ = active;
  if (kivCopInfoDir_) kivCopInfoDir_->hasNotificationActiveIs(active);
}

void CopInfoSm::kivDoZombieReactors(bool zombie) {
  if (zombie == zombie_) return;
  if (kivCopInfoDir_) kivCopInfoDir_->kivDoZombieReactors(zombie);
  zombie_ = zombie;
}

}  // namespace Orva::Counters
