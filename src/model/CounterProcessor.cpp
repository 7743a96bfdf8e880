/*
 * Computes statistics by walking a recipe's terms, and passes recipe changes up the entity tree.
 * sumCounters compares the readers' current values with one snapshot, while
 * sumCountersFromSnapshot takes both values from snapshot rows and needs the readers only to find
 * the slots. The processor and controller hooks assert in their bases.
 */
#include "model/CounterProcessor.h"

KIV_TRACE_FACILITY("CounterProcessor");

namespace Orva::Counters {

Kiv::Ptr<AsicEntryDir> asicEntryDirFactory(U32 id) { return Kiv::make<AsicEntryDir>(id); }

void recipeChanged(Kiv::Entity const& recipe) {
  // Starts at the parent because CounterMap::kivChanged has already called Entity::kivChanged for
  // the recipe itself. A recipe without a parent advances nothing.
  for (Kiv::Entity* holder = recipe.parent(); holder; holder = holder->parent())
    holder->versionInc();
}

U64 CounterMap::sumCounters(Kiv::Ptr<HwReaderDir const> const& hwReaderDir,
                            IntfSnapshot const& snapshot) const {
  TRACE(8, "CounterMap::sumCounters");
  auto const& readers = hwReaderDir->hwReaderCollection();
  U64 sum = 0;
  for (auto row = counterRegIter(); !row.atEnd(); ++row) {
    AsicReadEntryFieldId const& term = row.value();
    Kiv::Ptr<HwReader> const* reader = readers.find(term.id());
    if (!reader || !(*reader)->counts()) continue;
    AsicFieldInfo const* info =
        (*reader)->descriptor()->counterFieldCollection().find(term.field());
    if (!info) continue;
    // Masking after the subtraction undoes one wrap: with an 8-bit mask, a snapshot of 250 and a
    // value of 4 give (4 − 250) & 255 = 10. A second wrap between the two readings would go
    // unseen.
    U64 const value = (*reader)->getValByField(term.field());
    U64 const delta =
        (value - snapshot[(*reader)->getSnapshotIndexByField(term.field())]) & info->bitMask();
    // The sum may pass below zero between terms, as modulo arithmetic lets a later term bring it
    // back: 3 − 5 + 4 ends at 2.
    sum = term.oper() == add ? sum + delta : sum - delta;
  }
  return sum;
}

U64 CounterMap::sumCountersFromSnapshot(IntfSnapshot const& currSnapshot,
                                        IntfSnapshot const& clearSnapshot,
                                        Kiv::Ptr<HwReaderDir const> const& hwReaderDir) const {
  TRACE(8, "CounterMap::sumCountersFromSnapshot");
  auto const& readers = hwReaderDir->hwReaderCollection();
  U64 sum = 0;
  for (auto row = counterRegIter(); !row.atEnd(); ++row) {
    AsicReadEntryFieldId const& term = row.value();
    Kiv::Ptr<HwReader> const* reader = readers.find(term.id());
    // Only the reader's slot number is used, so counts() is not asked: a reader without a valid
    // response still contributes its stored values.
    if (!reader) continue;
    CounterIndex const slot = (*reader)->getSnapshotIndexByField(term.field());
    sum += currSnapshot[slot] - clearSnapshot[slot];
  }
  return sum;
}

void CounterProcessor::doProcessResults(Lanx::IntfId, Kiv::Ptr<HwReaderDir> const&,
                                        IntfSnapshot const&) {
  KIV_ASSERT_TEXT(false, "doProcessResults must be overriden");
}

void CounterProcessor::doClearCounters(Lanx::IntfId, Kiv::Ptr<HwReaderDir> const&) {
  KIV_ASSERT_TEXT(false, "doProcessResults must be overriden");
}

Kiv::Ptr<AsicEntryDir> ControllerHelper::intfIdToRegTableList(Lanx::IntfId) {
  KIV_ASSERT_TEXT(false, "Purely virtual function invoked");
  return nullptr;
}

Kiv::Ptr<CounterProcessor> ControllerHelper::intfIdToCounterProcessor(Lanx::IntfId) {
  KIV_ASSERT_TEXT(false, "Purely virtual function invoked");
  return nullptr;
}

}  // namespace Orva::Counters
