/*
 * Stores the load interval at two levels, one per Ethernet interface and one global, in entities
 * whose reactors have a hook for its change. The directory files each interface's entity under the
 * id that the entity itself carries. updateIntfMovingAverages takes both intervals and uses the
 * interface's when it is nonzero, otherwise the global one.
 */
#pragma once
// The configuration of the Ethernet interfaces, and the global interface configuration.
#include "platform/interface/IntfStatistics.h"
#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"

namespace Interface {

class EthPhyIntfConfig : public Kiv::Entity {
  KIV_TYPE(EthPhyIntfConfig, Kiv::Entity)

 public:
  // The entity name and the directory key both derive from this one id, so they agree.
  explicit EthPhyIntfConfig(Lanx::IntfId intfId)
      : Entity(Kiv::Name(intfId.name())), intfId_(intfId) {}
  struct NotifieeConst : Kiv::Reactor<EthPhyIntfConfig const> {
    KIV_ATTRIBUTE_HOOK(LoadInterval);
  };
  using Notifiee = NotifieeConst;

  KIV_CONSTANT(258, intfId, Lanx::IntfId);
  // Starts at 0 seconds, so the global interval applies until a nonzero one is set here.
  KIV_ATTRIBUTE(259, loadInterval, LoadInterval, Interface::LoadInterval,
                Interface::LoadInterval());
};

/// Every Ethernet interface's configuration, keyed by its interface.
class AllEthPhyIntfConfigDir : public Kiv::Entity {
  KIV_TYPE(AllEthPhyIntfConfigDir, Kiv::Entity)

 public:
  explicit AllEthPhyIntfConfigDir(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<AllEthPhyIntfConfigDir const> {
    KIV_COLLECTION_HOOKS(IntfConfig, Lanx::IntfId);
  };
  using Notifiee = NotifieeConst;

  KIV_KEYED_REFERENCE_COLLECTION(258, intfConfig, IntfConfig, Lanx::IntfId, EthPhyIntfConfig,
                                 intfId);
};

class GlobalIntfConfig : public Kiv::Entity {
  KIV_TYPE(GlobalIntfConfig, Kiv::Entity)

 public:
  explicit GlobalIntfConfig(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<GlobalIntfConfig const> {
    KIV_ATTRIBUTE_HOOK(LoadInterval);
  };
  using Notifiee = NotifieeConst;

  // Starts at 300 seconds; at 0 the averaging falls back to the same 300.
  KIV_ATTRIBUTE(258, loadInterval, LoadInterval, Interface::LoadInterval,
                Interface::LoadInterval(Interface::LoadInterval::defaultSeconds));
};

}  // namespace Interface
