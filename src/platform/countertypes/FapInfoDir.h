#pragma once
// The table of present counter modules (FAPs), one member per module, keyed by the module id.
#include "platform/kiv/Kiv.h"

namespace Orva::Counters {

/// What is known of one present module. A present module's value is never the default one, so
/// that module 0 can be told from an empty value.
class FapInfo {
 public:
  KIV_VALUE(FapInfo, (U32, fapId, 0), (bool, present, false));
  static FapInfo presentModule(U32 fapId) { return FapInfo(fapId, true); }
};

class FapInfoDir : public Kiv::Entity {
  KIV_TYPE(FapInfoDir, Kiv::Entity)

 public:
  explicit FapInfoDir(Kiv::Name name = Kiv::Name("fapInfoDir")) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<FapInfoDir const> {
    KIV_COLLECTION_HOOKS(FapInfo, U32);
  };
  using Notifiee = NotifieeConst;

  KIV_VALUE_COLLECTION(258, fapInfo, FapInfo, U32, FapInfo);
  KIV_REPLICATED();

  /// Enters module `fapId` as present.
  void fapIs(U32 fapId) { fapInfoIs(fapId, FapInfo::presentModule(fapId)); }
};

}  // namespace Orva::Counters
