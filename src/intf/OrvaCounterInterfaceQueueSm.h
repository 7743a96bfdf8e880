#pragma once
// The reader design of queue counters: the interface state machine with per-queue counters.
//
// CounterInterfaceQueueSm is CounterInterfaceSm plus the per-interface queue-counter
// directories. It makes sure that every Ethernet interface on a known module that has such a
// directory has a "current" queue counter with one queue per unicast and per multicast queue,
// and hands the readers an argument bundle that carries the directories. The chip agent's
// HwReaderQueueSmHelper makes an IntfQueueStatReader per interface; on every poll it adds the
// interface's queue statistics to the "current" queue counter, then publishes the interface
// statistics as every interface reader does.
#include <memory>

#include "intf/OrvaCounterInterfaceSm.h"
#include "intf/QueueCounters.h"
#include "model/QueueCounterMap.h"
#include "platform/interface/QueueCounter.h"
#include "polling/HwReaderHelpers.h"
#include "polling/IntfStatReader.h"

namespace Orva::Counters {

/// The argument bundle of the queue statistics readers.
class IntfQueueReaderArgs : public IntfReaderArgs {
  KIV_TYPE(IntfQueueReaderArgs, IntfReaderArgs)

 public:
  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir() const {
    return intfQueueCounterDir_;
  }
  virtual void intfQueueCounterDirIs(Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& dir) {
    intfQueueCounterDir_ = dir;
  }

 private:
  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> intfQueueCounterDir_;
};

/// The chip hooks of the reader design with queue counters. The chip agent overrides the two
/// queue counts; unset ORVA_NOOP_AGENT, the bases abort with "Purely virtual function invoked",
/// set, they answer 0.
class HwReaderQueueSmHelper : public HwReaderSmHelper {
  KIV_TYPE(HwReaderQueueSmHelper, HwReaderSmHelper)

 public:
  static constexpr Kiv::AttributeId intfIdToNumUnicastQueuesId = 514;
  static constexpr Kiv::AttributeId intfIdToNumMulticastQueuesId = 515;

  explicit HwReaderQueueSmHelper(Kiv::Name name) : HwReaderSmHelper(std::move(name)) {}
  using NotifieeConst = HwReaderSmHelper::NotifieeConst;
  using Notifiee = HwReaderSmHelper::NotifieeConst;

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;
  virtual U8 intfIdToNumUnicastQueues(Lanx::IntfId intfId) const;
  virtual U8 intfIdToNumMulticastQueues(Lanx::IntfId intfId) const;
};

/// The counter map of one chip counter layout with queue counters: the interface recipes plus
/// the queue recipes, which the host fills itself. Recipes count only for register entries that
/// the map's intfCounterRegs polls.
class AsicQueueCounterMap : public AsicCounterMap {
  KIV_TYPE(AsicQueueCounterMap, AsicCounterMap)

 public:
  AsicQueueCounterMap(U32 mapId, U32 asicType, U8 numUnicastQueues, U8 numMulticastQueues)
      : AsicCounterMap(mapId, asicType),
        numUnicastQueues_(numUnicastQueues),
        numMulticastQueues_(numMulticastQueues) {}
  ~AsicQueueCounterMap() override {
    intfQueueCounterMapDelAll();
    queuesDelAll();
  }
  struct NotifieeConst : Kiv::Reactor<AsicQueueCounterMap const, AsicCounterMap::NotifieeConst> {
    KIV_COLLECTION_HOOKS(IntfQueueCounterMap, IntfQueueCounter);
    KIV_COLLECTION_HOOKS(Queues, U8);
  };

  /// Stored for the host: the reader design takes the counts from HwReaderQueueSmHelper.
  U8 numUnicastQueues() const { return numUnicastQueues_; }
  U8 numMulticastQueues() const { return numMulticastQueues_; }

  KIV_INSTANTIATING_COLLECTION(270, intfQueueCounterMap, IntfQueueCounterMap, IntfQueueCounter,
                               IntfQueueCounterMap, 0);
  KIV_INSTANTIATING_COLLECTION(271, queues, Queues, U8, PerQueueCounterMap, 0);

 private:
  U8 numUnicastQueues_;
  U8 numMulticastQueues_;
};

/// The interface reader of the reader design with queue counters. Its counter map must be an
/// AsicQueueCounterMap and the state machine's bundle an IntfQueueReaderArgs.
class IntfQueueStatReader : public IntfStatReader {
  KIV_TYPE(IntfQueueStatReader, IntfStatReader)

 public:
  IntfQueueStatReader(Lanx::IntfId intfId, Kiv::Ptr<AsicCounterMap> const& counterMap)
      : IntfStatReader(intfId, counterMap) {}

  /// The queue statistics first, then the interface and Ethernet statistics.
  void publishResults(HwReaderArgs* args, Kiv::Seconds const& now,
                      IntfSnapshot const& snapshot) override;
  /// Adds this poll's queue statistics to the interface's "current" queue counter, when the
  /// interface has a configuration entry and that counter exists; creates nothing.
  void processIntfQueueResults(HwReaderArgs* args, IntfSnapshot const& snapshot);
  /// Evaluates the queue recipes and adds the sums; recipes of queues the counter lacks are
  /// skipped. A sum below zero adds nothing and is carried into the next poll.
  void incrementIntfQueueCounters(Kiv::Ptr<Interface::IntfQueueCounter> const& counter,
                                  IntfSnapshot const& snapshot);

 private:
  QueueRemainders queueRemainders_;
};

class CounterInterfaceQueueSm : public CounterInterfaceSm {
  KIV_TYPE(CounterInterfaceQueueSm, CounterInterfaceSm)

 public:
  static Kiv::Ptr<CounterInterfaceQueueSm> CounterInterfaceQueueSmIs(
      Kiv::Ptr<Config const> const& config, Kiv::Ptr<Status> const& status,
      Kiv::Ptr<FapInfoDir const> const& copInfoDir, Kiv::Ptr<HwReaderHelper> const& hwReaderHelper,
      Kiv::Ptr<HwReaderSmHelper> const& smHelper,
      Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots,
      Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> const& intfConfigDir,
      Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
      Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> const& intfCounterDir,
      Kiv::Ptr<Interface::GlobalIntfConfig const> const& globalIntfConfig,
      Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
      Agent::StartupMode startupMode, Kiv::Ptr<Agent::StartupModeConfig> const& startupModeConfig,
      Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir);

  /// The arguments of CounterInterfaceSm, then the queue-counter directories (may be empty).
  /// `smHelper` must be a HwReaderQueueSmHelper.
  CounterInterfaceQueueSm(
      Kiv::Ptr<Config const> const& config, Kiv::Ptr<Status> const& status,
      Kiv::Ptr<FapInfoDir const> const& copInfoDir, Kiv::Ptr<HwReaderHelper> const& hwReaderHelper,
      Kiv::Ptr<HwReaderSmHelper> const& smHelper,
      Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots,
      Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> const& intfConfigDir,
      Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
      Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> const& intfCounterDir,
      Kiv::Ptr<Interface::GlobalIntfConfig const> const& globalIntfConfig,
      Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
      Agent::StartupMode startupMode, Kiv::Ptr<Agent::StartupModeConfig> const& startupModeConfig,
      Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir);
  /// The queue counters stay in their directories.
  ~CounterInterfaceQueueSm() override;

  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> intfQueueCounterDir() const;
  Kiv::Ptr<IntfQueueReaderArgs> const& intfQueueReaderArgs() const { return intfQueueReaderArgs_; }

  void doHwReaderArgsInit(bool discardFirstRead) override;
  /// Ensures the queue counters of every interface then in the directory.
  void doSecondaryPostInit() override;

  /// Ensures the interface's "current" queue counter and its queues; never removes anything.
  /// Without a queue-counter directory it does nothing. Fatal before handleInitialized.
  void handleIntfQueueCounterDir(Lanx::IntfId intfId);
  void handleIntfQueueCounterDir();

  virtual Kiv::Ptr<IntfQueueReaderArgs> intfQueueReaderArgsIs();
  virtual Kiv::Ptr<IntfQueueReaderArgs> intfQueueReaderArgsDel();
  /// The same directory changes nothing, an empty one drops the reactor, another one rebinds it
  /// (and ensures the counters of every interface in it) or creates it.
  virtual void intfQueueCounterDirIs(Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& dir);
  virtual Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> intfQueueCounterDirDel();

  void hasNotificationActiveIs(bool active) override;
  void kivDoZombieReactors(bool zombie) override;

 protected:
  Kiv::Ptr<IntfQueueReaderArgs> newIntfQueueReaderArgs() const;

 private:
  struct KivIntfQueueCounterDir;

  HwReaderQueueSmHelper const& queueHelper() const;

  std::unique_ptr<KivIntfQueueCounterDir> kivIntfQueueCounterDir_;
  Kiv::Ptr<IntfQueueReaderArgs> intfQueueReaderArgs_;
  bool notificationActive_ = true;
  bool zombie_ = false;
};

}  // namespace Orva::Counters
