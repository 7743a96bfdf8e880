#pragma once
// The named base of the chip helpers: an entity with reactors and the abort that unimplemented
// hooks call.
#include "platform/kiv/Kiv.h"

namespace Orva {

class OrvaBaseHelper : public Kiv::Entity {
  KIV_TYPE(OrvaBaseHelper, Kiv::Entity)

 public:
  explicit OrvaBaseHelper(Kiv::Name name) : Entity(std::move(name)) {}
  using NotifieeConst = Kiv::Reactor<OrvaBaseHelper const>;
  using Notifiee = Kiv::Reactor<OrvaBaseHelper>;

  /// Writes `text` to standard error and ends the process.
  [[noreturn]] static void orvaAssert(char const* text);
  /// True when ORVA_NOOP_AGENT is set: unimplemented hooks then do nothing and return zero.
  static bool noopAgent();
};

}  // namespace Orva
