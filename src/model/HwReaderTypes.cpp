/*
 * Gives register entries, readers and the batch helper their default behaviour. Most helper hooks
 * abort in the base unless the agent runs as a no-op, when they do nothing or return false or 0;
 * initialize and getResults merely trace, and hwReaderFactory builds a plain reader.
 */
#include "model/HwReaderTypes.h"

KIV_TRACE_FACILITY("HwReaderTypes");

namespace Orva::Counters {

namespace {

// The unimplemented batch hooks: an abort, or nothing when the agent runs as a no-op.
void purelyVirtual() {
  if (!OrvaBaseHelper::noopAgent()) OrvaBaseHelper::orvaAssert("Purely virtual function invoked");
}

}  // namespace

bool AsicReadEntry::sameCounterFields(AsicReadEntry const& other) const {
  // Keys are unique, so equal sizes plus a match for each of our fields prove the sets equal.
  // Without this test, fields {1, 2} would match {1, 2, 3}.
  if (counterFieldSize() != other.counterFieldSize()) return false;
  for (auto it = counterFieldIter(); !it.atEnd(); ++it) {
    AsicFieldInfo const* theirs = other.counterFieldCollection().find(it.key());
    if (!theirs || !(*theirs == it.value())) return false;
  }
  return true;
}

Kiv::Ptr<AsicReadEntry> asicReadEntryFactory(AsicReadEntryId id, U16 interval) {
  return Kiv::make<AsicReadEntry>(id, interval);
}

U64 HwReader::getValByField(U32) const { return 0; }

// Asserts even for a no-op agent, unlike the helper hooks. sumCounters indexes the snapshot with
// the result, so a reader used there must override this.
CounterIndex HwReader::getSnapshotIndexByField(U32) const {
  KIV_ASSERT_TEXT(false, "Purely virtual function invoked");
  return CounterIndex();
}

Kiv::Ptr<HwReaderDir> hwReaderDirFactory() { return Kiv::make<HwReaderDir>(); }

void HwReaderHelper::prepareEnqueue() { purelyVirtual(); }

bool HwReaderHelper::enqmsg(U32, Kiv::Ptr<HwReader> const&) {
  purelyVirtual();
  return false;
}

void HwReaderHelper::postEnqueue() { purelyVirtual(); }

bool HwReaderHelper::resultsReady() {
  purelyVirtual();
  return false;
}

void HwReaderHelper::resultsCleanup() { purelyVirtual(); }

void HwReaderHelper::initialize() { TRACE(8, "HwReaderHelper::initialize"); }

void HwReaderHelper::getResults(U32, Kiv::Ptr<HwReader> const&) {
  TRACE(8, "HwReaderHelper::getResults");
}

// The base keeps the descriptor and ignores the numbers and the snapshot index. A helper whose
// readers take part in the sums has to return a reader type with its own slots.
Kiv::Ptr<HwReader> HwReaderHelper::hwReaderFactory(Kiv::Ptr<AsicReadEntry const> const& descriptor,
                                                   U32, U32, U32, U32, U32, CounterIndex) {
  return Kiv::make<HwReader>(descriptor);
}

U32 HwReaderHelper::intfIdToPortId(Lanx::IntfId) {
  if (!noopAgent()) orvaAssert("Purely virtual function invoked\n");
  return 0;
}

Kiv::String8 HwReaderHelper::attributeString(Kiv::AttributeId id) const {
  static char const* const names[] = {
      "enqueueReady",   "prepareEnqueue", "enqmsg",     "postEnqueue",     "resultsReady",
      "resultsCleanup", "initialize",     "getResults", "hwReaderFactory", "intfIdToPortId"};
  // Ids 386 to 395 map to the names by position, so 388 gives "enqmsg"; a new name must keep the
  // order of the ids. The lower bound is tested first, and other ids go to the base class.
  if (id >= 386 && id < 386 + std::size(names)) return Kiv::String8(names[id - 386]);
  return OrvaBaseHelper::attributeString(id);
}

}  // namespace Orva::Counters
