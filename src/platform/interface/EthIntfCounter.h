#pragma once
// The counter entities of the Ethernet interfaces: per interface a directory of counters by
// name, of which "current" holds the published statistics and rates.
#include "platform/interface/IntfStatistics.h"
#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"

namespace Interface {

class EthIntfCounter : public Kiv::Entity {
  KIV_TYPE(EthIntfCounter, Kiv::Entity)

 public:
  explicit EthIntfCounter(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<EthIntfCounter const> {
    KIV_ATTRIBUTE_HOOK(Statistics);
    KIV_ATTRIBUTE_HOOK(EthStatistics);
    KIV_ATTRIBUTE_HOOK(Rates);
  };
  using Notifiee = NotifieeConst;

  KIV_ATTRIBUTE(258, statistics, Statistics, IntfStatistics, IntfStatistics());
  KIV_ATTRIBUTE(259, ethStatistics, EthStatistics, Interface::EthStatistics, EthStatistics());
  KIV_ATTRIBUTE(260, rates, Rates, IntfRates, IntfRates());
};

/// The counters of one interface, by name; intfCounterIs("current") creates one.
class EthIntfCounterDir : public Kiv::Entity {
  KIV_TYPE(EthIntfCounterDir, Kiv::Entity)

 public:
  explicit EthIntfCounterDir(Kiv::Name name) : Entity(std::move(name)) {}
  ~EthIntfCounterDir() override { intfCounterDelAll(); }
  struct NotifieeConst : Kiv::Reactor<EthIntfCounterDir const> {
    KIV_COLLECTION_HOOKS(IntfCounter, Kiv::Name);
  };
  using Notifiee = NotifieeConst;

  KIV_INSTANTIATING_COLLECTION(258, intfCounter, IntfCounter, Kiv::Name, EthIntfCounter, 0);
};

/// Each Ethernet interface's counter directory.
class AllEthIntfCounterPtrDir : public Kiv::Entity {
  KIV_TYPE(AllEthIntfCounterPtrDir, Kiv::Entity)

 public:
  explicit AllEthIntfCounterPtrDir(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<AllEthIntfCounterPtrDir const> {
    KIV_COLLECTION_HOOKS(IntfCounterDir, Lanx::IntfId);
  };
  using Notifiee = NotifieeConst;

  KIV_REFERENCE_COLLECTION(258, intfCounterDir, IntfCounterDir, Lanx::IntfId, EthIntfCounterDir);
};

}  // namespace Interface
