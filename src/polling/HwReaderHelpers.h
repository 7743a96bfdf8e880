#pragma once
// What the chip agent completes or fills in for the polling engine: its chip hooks
// (HwReaderSmHelper), the counter layouts of its chips (AsicCounterMap) and the argument bundle
// that every interface reader gets at every poll (IntfReaderArgs).
#include <array>

#include "model/CounterProcessor.h"
#include "model/CounterTypes.h"
#include "platform/countertypes/IntfRegSnapshots.h"
#include "platform/interface/EthIntfCounter.h"
#include "platform/interface/EthPhyIntfConfig.h"
#include "platform/ringlog/Ringlog.h"

namespace Orva::Counters {

class AsicCounterMap;
class IntfReader;

/// The recipe of one Ethernet statistic.
class EthLocalCounterMap : public CounterMap {
  KIV_TYPE(EthLocalCounterMap, CounterMap)

 public:
  explicit EthLocalCounterMap(EthCounter ethCounterType)
      : CounterMap(ethCounterType), ethCounterType_(ethCounterType) {}
  KIV_CONSTANT(260, ethCounterType, EthCounter);
};

/// The recipe of one interface statistic.
class IntfLocalCounterMap : public CounterMap {
  KIV_TYPE(IntfLocalCounterMap, CounterMap)

 public:
  explicit IntfLocalCounterMap(IntfCounter intfCounterType)
      : CounterMap(intfCounterType), intfCounterType_(intfCounterType) {}
  KIV_CONSTANT(260, intfCounterType, IntfCounter);
};

/// The recipe of the frame count of one 802.1p priority in one direction.
class EthPrioLocalCounterMap : public CounterMap {
  KIV_TYPE(EthPrioLocalCounterMap, CounterMap)

 public:
  explicit EthPrioLocalCounterMap(Interface::Dot1pIndex dot1pIndex)
      : CounterMap(dot1pIndex.value()), dot1pIndex_(dot1pIndex) {}
  KIV_CONSTANT(260, dot1pIndex, Interface::Dot1pIndex);
};

/// One counter layout of a chip: the register table each interface reader of the layout polls,
/// and the recipes of its statistics. One map serves many readers.
class AsicCounterMap : public Kiv::Entity {
  KIV_TYPE(AsicCounterMap, Kiv::Entity)

 public:
  AsicCounterMap(U32 mapId, U32 asicType) : mapId_(mapId), asicType_(asicType) {}
  ~AsicCounterMap() override;
  struct NotifieeConst : Kiv::Reactor<AsicCounterMap const> {
    KIV_COLLECTION_HOOKS(EthCounterMap, EthCounter);
    KIV_COLLECTION_HOOKS(IntfCounterMap, IntfCounter);
    KIV_COLLECTION_HOOKS(EthInPrioMap, Interface::Dot1pIndex);
    KIV_COLLECTION_HOOKS(EthOutPrioMap, Interface::Dot1pIndex);
  };

  KIV_CONSTANT(258, mapId, U32);
  /// Kept for the host; the library does not read it.
  KIV_CONSTANT(259, asicType, U32);
  KIV_INSTANTIATING_COLLECTION(260, ethCounterMap, EthCounterMap, EthCounter, EthLocalCounterMap,
                               0);
  KIV_INSTANTIATING_COLLECTION(261, intfCounterMap, IntfCounterMap, IntfCounter,
                               IntfLocalCounterMap, 0);

  Kiv::Ptr<AsicEntryDir> const& intfCounterRegs() const { return intfCounterRegs_; }
  /// The register table of that id: the present one, or a new empty one that replaces it.
  Kiv::Ptr<AsicEntryDir> intfCounterRegsIs(U32 id);
  Kiv::Ptr<AsicEntryDir> intfCounterRegsDel() { return std::move(intfCounterRegs_); }

  /// Ingress and egress per-priority recipes, at most one per priority: nameIs(i) returns the
  /// priority's recipe, creating it when absent.
  KIV_INSTANTIATING_COLLECTION(262, ethInPrioMap, EthInPrioMap, Interface::Dot1pIndex,
                               EthPrioLocalCounterMap, 0);
  KIV_INSTANTIATING_COLLECTION(263, ethOutPrioMap, EthOutPrioMap, Interface::Dot1pIndex,
                               EthPrioLocalCounterMap, 0);

 private:
  Kiv::Ptr<AsicEntryDir> intfCounterRegs_;
};

Kiv::Ptr<AsicCounterMap> asicCounterMapFactory(U32 mapId, U32 asicType);

/// The chip hooks of the polling engine, and the agent's counter layouts. The four interface
/// hooks must be overridden: their bases end the process with "Purely virtual function invoked"
/// unless ORVA_NOOP_AGENT is set (read at every call), when they answer 0 or null.
class HwReaderSmHelper : public Orva::OrvaBaseHelper {
  KIV_TYPE(HwReaderSmHelper, Orva::OrvaBaseHelper)

 public:
  explicit HwReaderSmHelper(Kiv::Name name) : OrvaBaseHelper(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<HwReaderSmHelper const, Orva::OrvaBaseHelper::NotifieeConst> {
    KIV_COLLECTION_HOOKS(AsicCounterMap, U32);
  };
  using Notifiee = NotifieeConst;

  /// The logical port of an interface, 0 to 135: the interface index of its snapshot rows.
  virtual U32 intfIdToPortId(Lanx::IntfId intfId) const;
  /// The module of an interface, 0 to 63; negative when it is on no present module.
  virtual S32 intfIdToCopId(Lanx::IntfId intfId) const;
  virtual Kiv::Ptr<AsicCounterMap> intfIdToCounterMap(Lanx::IntfId intfId);
  /// A new, unpopulated reader for the interface (an IntfStatReader or one derived from it).
  virtual Kiv::Ptr<IntfReader> intfIdToNewCounterDir(Lanx::IntfId intfId);
  /// A start-up hook; the base does nothing.
  virtual void initialize() {}

  /// asicCounterMapIs(map) stores the map under its mapId; a null map is refused.
  KIV_KEYED_REFERENCE_COLLECTION(390, asicCounterMap, AsicCounterMap, U32, AsicCounterMap, mapId);

  Kiv::String8 attributeString(Kiv::AttributeId id) const override;
};

/// The empty base of the argument bundles that the polling engine hands to its readers.
class HwReaderArgs : public Kiv::PtrInterface {
  KIV_TYPE(HwReaderArgs, Kiv::PtrInterface)
};

/// The bundle of the interface-statistics readers.
class IntfReaderArgs : public HwReaderArgs {
  KIV_TYPE(IntfReaderArgs, HwReaderArgs)

 public:
  /// After a hitless restart: a poll's results only refresh the snapshot rows.
  bool discardFirstRead() const { return discardFirstRead_; }
  Kiv::Ptr<Interface::GlobalIntfConfig const> const& globalIntfConfig() const {
    return globalIntfConfig_;
  }
  Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> const& intfConfigDir() const {
    return intfConfigDir_;
  }
  Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> const& intfCounterDir() const {
    return intfCounterDir_;
  }
  Kiv::Ptr<HwReaderSmHelper> const& helper() const { return helper_; }
  Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots() const { return intfRegSnapshots_; }

  virtual void discardFirstReadIs(bool discard) { discardFirstRead_ = discard; }
  virtual void globalIntfConfigIs(Kiv::Ptr<Interface::GlobalIntfConfig const> const& config) {
    globalIntfConfig_ = config;
  }
  virtual void intfConfigDirIs(Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> const& dir) {
    intfConfigDir_ = dir;
  }
  virtual void intfCounterDirIs(Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> const& dir) {
    intfCounterDir_ = dir;
  }
  virtual void helperIs(Kiv::Ptr<HwReaderSmHelper> const& helper) { helper_ = helper; }
  virtual void intfRegSnapshotsIs(Kiv::Ptr<IntfRegSnapshots> const& table) {
    intfRegSnapshots_ = table;
  }

 private:
  bool discardFirstRead_ = false;
  Kiv::Ptr<Interface::GlobalIntfConfig const> globalIntfConfig_;
  Kiv::Ptr<Interface::AllEthPhyIntfConfigDir const> intfConfigDir_;
  Kiv::Ptr<Interface::AllEthIntfCounterPtrDir> intfCounterDir_;
  Kiv::Ptr<HwReaderSmHelper> helper_;
  Kiv::Ptr<IntfRegSnapshots> intfRegSnapshots_;
};

/// The ring trace of the polling engine's hot paths, one per process.
Ringlog::Ring& pollingRing();

}  // namespace Orva::Counters
