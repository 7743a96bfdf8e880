#pragma once
// Statistic recipes over register fields, and the arithmetic that turns fresh register values
// into statistic increments.
//
// A statistic is a recipe (CounterMap) of signed terms, each a counter field of a register entry.
// sumCounters() adds up, per term, the field's masked delta against the interface's register
// snapshot, so that a narrower hardware field that wrapped still gives its true increase.
// AsicEntryDir is the register table of one controller type or counter layout; CounterProcessor
// and ControllerHelper are the hooks of the controller design.
#include "model/HwReaderTypes.h"
#include "platform/countertypes/IntfRegSnapshots.h"

namespace Orva::Counters {

/// The sign of a term.
KIV_ENUM(StatOperation, (add, 0), (subtract, 1));

/// One term of a statistic: a counter field of a register entry and its sign.
class AsicReadEntryFieldId {
 public:
  KIV_VALUE(AsicReadEntryFieldId, (AsicReadEntryId, id, AsicReadEntryId()), (U8, field, 0),
            (StatOperation, oper, add));
};

/// The register table of one controller type or counter layout. Its walk follows the hash of
/// AsicReadEntryId, the same from run to run for the same entries (snapshot slots are handed
/// out in this order).
class AsicEntryDir : public Kiv::PtrInterface {
  KIV_TYPE(AsicEntryDir, Kiv::PtrInterface)

 public:
  explicit AsicEntryDir(U32 id) : id_(id) {}
  ~AsicEntryDir() override { entryDelAll(); }
  struct NotifieeConst : Kiv::Reactor<AsicEntryDir const> {
    KIV_COLLECTION_HOOKS(Entry, AsicReadEntryId);
  };

  KIV_CONSTANT(130, id, U32);
  /// entryIs(entry) inserts under the entry's own id or replaces; a null entry is refused.
  KIV_KEYED_REFERENCE_COLLECTION(131, entry, Entry, AsicReadEntryId, AsicReadEntry, id);
};

Kiv::Ptr<AsicEntryDir> asicEntryDirFactory(U32 id);

/// Advances the version of every entity that holds `recipe`, up to the outermost layout: a
/// reader that compiled a layout's recipes sees any change to them by the layout's version.
void recipeChanged(Kiv::Entity const& recipe);

/// The recipe of one statistic: its terms, keyed by row number. A change of its terms advances
/// the version of the layout that holds it as well.
class CounterMap : public Kiv::Entity {
  KIV_TYPE(CounterMap, Kiv::Entity)

 public:
  explicit CounterMap(U32 statKey) : statKey_(statKey) {}
  struct NotifieeConst : Kiv::Reactor<CounterMap const> {
    KIV_COLLECTION_HOOKS(CounterReg, U32);
  };

  /// The statistic: a value of one of the statistic enumerations.
  KIV_CONSTANT(258, statKey, U32);
  KIV_VALUE_COLLECTION(259, counterReg, CounterReg, U32, AsicReadEntryFieldId);
  void kivChanged() override {
    Entity::kivChanged();
    recipeChanged(*this);
  }

  /// The statistic's increment since `snapshot`: per term, (value − snapshot) masked with the
  /// field's width, added or subtracted modulo 2^64. A term whose entry has no reader, whose
  /// reader has no valid response, or whose field the entry does not list, adds nothing. A
  /// result above 2^63 is a negative sum. Allocates nothing.
  U64 sumCounters(Kiv::Ptr<HwReaderDir const> const& hwReaderDir,
                  IntfSnapshot const& snapshot) const;
  /// The statistic's raw count between two snapshot rows (the running one and the baseline of
  /// the last clear): every term added, unmasked.
  U64 sumCountersFromSnapshot(IntfSnapshot const& currSnapshot, IntfSnapshot const& clearSnapshot,
                              Kiv::Ptr<HwReaderDir const> const& hwReaderDir) const;
};

/// The recipes of one chip type, keyed by statistic; mapIs(statKey) finds or creates one.
class CounterTypeMap : public Kiv::Entity {
  KIV_TYPE(CounterTypeMap, Kiv::Entity)

 public:
  explicit CounterTypeMap(U32 asicType) : asicType_(asicType) {}
  ~CounterTypeMap() override { mapDelAll(); }
  struct NotifieeConst : Kiv::Reactor<CounterTypeMap const> {
    KIV_COLLECTION_HOOKS(Map, U32);
  };

  KIV_CONSTANT(258, asicType, U32);
  KIV_INSTANTIATING_COLLECTION(259, map, Map, U32, CounterMap, 0);
};

/// What the chip agent does with one interface's fresh register values (controller design).
/// Both hooks must be overridden; the bases are fatal.
class CounterProcessor : public Kiv::PtrInterface {
  KIV_TYPE(CounterProcessor, Kiv::PtrInterface)

 public:
  explicit CounterProcessor(U32 id) : id_(id) {}
  KIV_CONSTANT(130, id, U32);

  virtual void doProcessResults(Lanx::IntfId intfId, Kiv::Ptr<HwReaderDir> const& hwReaderDir,
                                IntfSnapshot const& snapshot);
  virtual void doClearCounters(Lanx::IntfId intfId, Kiv::Ptr<HwReaderDir> const& hwReaderDir);
};

/// The chip agent's choice of register table and processor per interface (controller design).
/// The hooks must be overridden; the bases are fatal. The two collections store the agent's
/// tables and processors and may be filled through a const helper.
class ControllerHelper : public Kiv::PtrInterface {
  KIV_TYPE(ControllerHelper, Kiv::PtrInterface)

 public:
  struct NotifieeConst : Kiv::Reactor<ControllerHelper const> {
    KIV_COLLECTION_HOOKS(RegTableList, U32);
    KIV_COLLECTION_HOOKS(Processor, U32);
  };
  ~ControllerHelper() override {
    regTableListDelAll();
    processorDelAll();
  }

  virtual Kiv::Ptr<AsicEntryDir> intfIdToRegTableList(Lanx::IntfId intfId);
  virtual Kiv::Ptr<CounterProcessor> intfIdToCounterProcessor(Lanx::IntfId intfId);

  KIV_KEYED_REFERENCE_COLLECTION(130, regTableList, RegTableList, U32, AsicEntryDir, id);
  KIV_KEYED_REFERENCE_COLLECTION(131, processor, Processor, U32, CounterProcessor, id);
  void regTableListIs(Kiv::Ptr<AsicEntryDir> const& table) const {
    const_cast<ControllerHelper*>(this)->regTableListIs(table);
  }
  void processorIs(Kiv::Ptr<CounterProcessor> const& processor) const {
    const_cast<ControllerHelper*>(this)->processorIs(processor);
  }
};

}  // namespace Orva::Counters
