#pragma once
// The interface reader that turns each poll of an Ethernet interface's counter registers into
// statistics: it adds the increments of the interface and Ethernet statistics to the
// interface's "current" counter entity, updates its rates, and advances the interface's running
// snapshot row so that each slot keeps a 64-bit running count of its register field.
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/interface/EthIntfCounter.h"
#include "platform/kiv/SlabPool.h"
#include "polling/IntfReader.h"

namespace Orva::Counters {

/// The reader and the classes derived from it take their storage from the framework's slab
/// pool: the polling walks visit thousands of them, and on the pool's large pages they cost
/// few address translations.
class IntfStatReader : public IntfReader, public Kiv::SlabAllocated {
  KIV_TYPE(IntfStatReader, IntfReader)

 public:
  /// `counterMap` is never null; it holds the register table and the recipes of the interface's
  /// counter layout.
  IntfStatReader(Lanx::IntfId intfId, Kiv::Ptr<AsicCounterMap> counterMap);
  struct NotifieeConst : Kiv::Reactor<IntfStatReader const> {
    KIV_COLLECTION_HOOKS(EthCounterRemainder, EthCounter);
  };

  Kiv::Ptr<AsicCounterMap> const& counterMap() const { return counterMap_; }
  /// Per Ethernet statistic summed so far, the negative part of its last sum (0 when the sum was
  /// not negative), taken off later positive sums.
  KIV_FLAT_VALUE_COLLECTION(130, ethCounterRemainder, EthCounterRemainder, EthCounter, S64);

  void populateMyReaders(Kiv::Ptr<HwReaderHelper> const& helper, U32 copId) override;
  /// Also asks for its own members, the plan's first lines and the first readers.
  void prefetch(PrefetchStage stage) const override;
  /// One poll: publishes the increments against the running row as it was (unless the poll only
  /// refreshes the row), then folds the fresh values into the row and writes it back. A module
  /// gone (negative module number) changes nothing. A damaged row is reported, rebuilt under
  /// the interface's own key, and nothing is published for that poll.
  void processResults(HwReaderArgs* args, Kiv::Seconds const& now) override;
  /// Publishes one poll's increments against `snapshot`; derived readers add their own counters
  /// and must call processIntfResults.
  virtual void publishResults(HwReaderArgs* args, Kiv::Seconds const& now,
                              IntfSnapshot const& snapshot);
  /// Adds the increments to "current" (Ethernet statistics, then rates, then interface
  /// statistics). Without a counter directory, "current" entity or interface configuration the
  /// poll's increments are dropped.
  void processIntfResults(HwReaderArgs* args, Kiv::Seconds const& readTime,
                          IntfSnapshot const& snapshot);
  /// This poll's increments. A statistic whose sum comes out negative (a subtracted register
  /// ahead of a stale one) publishes 0 and carries the negative part into its next sum.
  Interface::IntfStatistics getIntfCounter(IntfSnapshot const& snapshot);
  Interface::EthStatistics getEthCounter(IntfSnapshot const& snapshot);
  /// Saves the running row as the clear baseline; the published statistics stay.
  void clearCounters(HwReaderArgs* args);
  /// The compiled layout that this interface polls with, once its plan is built (null before):
  /// interfaces whose registers and recipes compile alike poll with the same one.
  void const* compiledLayout() const { return plan_.content.get(); }

 private:
  using PrioRemainders = std::array<S64, Interface::dot1pCount>;

  /// The counter map's recipes compiled against this interface's own readers, so that a poll
  /// walks flat arrays: every counter field with its reader, slot and mask (a reader's fields
  /// side by side), and each recipe's terms as positions among them. A term whose entry has no
  /// reader, or whose field the entry does not list, is left out, as the sums leave it out.
  /// Rebuilt whenever the readers or the counter map's recipes change: a rebuild takes a new
  /// content and leaves the old one to the interfaces that still poll with it.
  // A plan's entries cost memory per field: they are kept small, and interfaces whose plans
  // compile alike share one content. An interface has few distinct field masks and reader
  // layouts, so a field names its mask, and a reader its layout, by position.
  struct PlannedField {
    U8 mask;  // in PlanContent::masks
    CounterIndex slot;
    U8 field;
    friend bool operator==(PlannedField const&, PlannedField const&) = default;
  };
  static_assert(sizeof(PlannedField) == 3);
  /// Where a reader's HwReader::FieldInPlace lies within the reader, in bytes from its start:
  /// its value and validity are then read there without a call. Readers of one class share it.
  struct InPlace {
    U16 valueAt;
    U16 validAt;
    friend bool operator==(InPlace const&, InPlace const&) = default;
    U64 value(HwReader const& reader) const {
      U64 v;
      std::memcpy(&v, reinterpret_cast<U8 const*>(&reader) + valueAt, sizeof v);
      return v;
    }
    bool validResponse(HwReader const& reader) const {
      return *(reinterpret_cast<U8 const*>(&reader) + validAt) != 0;
    }
  };
  /// A reader's fields run from its begin to the next reader's; the reader is the one at the
  /// same position in Plan::list, and a last entry closes the list.
  struct PlannedReader {
    U16 begin;
    U8 inPlace;  // 1 + its position in PlanContent::inPlaces when it offers one for its one field
    U8 mask;     // that field's mask, as in PlannedField, so that gather() need not look it up
    friend bool operator==(PlannedReader const&, PlannedReader const&) = default;
  };
  static_assert(sizeof(PlannedReader) == 4);
  /// A term of a recipe: the field's position, and its slot, so that a sum need not look it up.
  struct PlannedTerm {
    U16 field;
    CounterIndex slot;
    friend bool operator==(PlannedTerm const&, PlannedTerm const&) = default;
  };
  /// A recipe's terms: the ones it adds, then from `subtracted` the ones it subtracts (the order
  /// of a modular sum's terms does not change it).
  struct PlannedSum {
    U16 statistic;
    U16 begin;
    U16 subtracted;
    U16 end;
    friend bool operator==(PlannedSum const&, PlannedSum const&) = default;
  };
  /// What a plan compiles to apart from the readers themselves. It names readers by position
  /// only, so interfaces of one layout share it; it is never changed once it is shared.
  struct PlanContent {
    std::vector<PlannedReader> readers;
    std::vector<PlannedField> fields;
    std::vector<InPlace> inPlaces;
    std::vector<U64> masks;
    /// The row size that holds every field's slot.
    U32 rowSize = 0;
    std::vector<PlannedTerm> terms;
    std::vector<PlannedSum> intf;
    std::vector<PlannedSum> eth;
    std::vector<PlannedSum> inPrio;
    std::vector<PlannedSum> outPrio;
    friend bool operator==(PlanContent const&, PlanContent const&) = default;
    size_t hash() const;
  };
  struct Plan {
    U64 readersVersion = ~U64{0};
    U64 mapVersion = ~U64{0};
    /// The readers as the plan was built; it holds them while they are planned.
    HwReaderList list;
    std::shared_ptr<PlanContent const> content;
  };
  /// The content equal to `built` that other interfaces poll with, or `built` itself from now
  /// on. Safe from any thread.
  static std::shared_ptr<PlanContent const> shared(PlanContent built);

  Plan const& plan();
  void buildPlan();
  /// Takes the fresh values of every field, reader by reader, into values_, each with the mask
  /// it counts with: 0 when its reader's values do not count in this poll.
  void gather();
  /// A field's fresh value and the mask that its increment is taken with.
  struct Fresh {
    U64 value;
    U64 mask;
  };
  /// Holds the fresh values of a poll for the sums and the snapshot while it lives: gathers
  /// them unless they are held already. An interface holds them only then, in a buffer that the
  /// interfaces of one thread pass on from one to the next, so that they take no memory per
  /// interface and the next interface finds them in the cache.
  class Gathering {
   public:
    explicit Gathering(IntfStatReader& reader);
    ~Gathering();
    Gathering(Gathering const&) = delete;
    Gathering& operator=(Gathering const&) = delete;

   private:
    static thread_local std::vector<std::vector<Fresh>> spareValues;
    IntfStatReader* holder_;  // null when an outer Gathering holds the values
  };
  /// True while a Gathering holds the values.
  bool gathered_ = false;
  /// Of the gathered poll: some reader with a valid response waits for its first value, some
  /// reader has no valid response.
  bool seeding_ = false;
  bool silent_ = false;
  std::vector<Fresh> values_;  // by field, while gathered
  /// The statistic's increment against `snapshot`, as CounterMap::sumCounters computes it.
  U64 sum(PlanContent const& content, PlannedSum const& planned,
          IntfSnapshot const& snapshot) const;
  /// Folds the fresh values into `row`; readers without a valid response are left out, and a
  /// refresh-only poll marks them so that their first valid value only seeds the slots.
  void advanceSnapshot(IntfSnapshot& row, IntfRegSnapshots& table, bool refreshOnly);
  /// Grows `values` to hold the slots of the readers that count in this poll.
  void growForCounted(IntfSnapshot::Values& values) const;
  /// advanceSnapshot() for the readers that do not count in this poll: those without a valid
  /// response, and those whose first valid value seeds their slots and the baseline.
  void advanceUncounted(IntfSnapshot& row, IntfRegSnapshots& table, bool refreshOnly);
  static U64 carried(U64 sum, S64& remainder);

  Kiv::Ptr<AsicCounterMap> counterMap_;
  /// Where the last poll found the host's objects that it publishes to: the entries of the
  /// interface's configuration and counters in their collections, and the objects. Only asked
  /// for ahead of the next poll, never read through: any of them may be gone by then.
  std::array<void const*, 5> hostObjects_{};
  Interface::EthIntfCounter const* currentObject_ = nullptr;
  Plan plan_;
  std::array<S64, intfCounterCount> intfCounterRemainder_{};
  PrioRemainders inPrioRemainder_{};
  PrioRemainders outPrioRemainder_{};
};

Kiv::Ptr<IntfStatReader> intfStatReaderFactory(Lanx::IntfId intfId,
                                               Kiv::Ptr<AsicCounterMap> counterMap);

}  // namespace Orva::Counters
