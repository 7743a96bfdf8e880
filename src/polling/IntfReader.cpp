/*
 * Builds the hardware readers of one interface and gives them consecutive slots in its snapshot
 * rows. populateReaders walks a register table twice, first to count slots and check that they
 * fit, then to make the readers; maybeReinitHwReaders empties the directory and populates again
 * from slot 0. Port, module and snapshot table must be set before zeroSnapshot, which writes rows
 * under a key built from them. Population and real addressing come from a derived class.
 */
#include "polling/IntfReader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kiv/SlabPool.h"

KIV_TRACE_FACILITY("IntfReader");

namespace Orva::Counters {

namespace {

[[noreturn]] void purelyVirtual() {
  KIV_ASSERT_TEXT(false, "Purely virtual function invoked");
  std::abort();
}

}  // namespace

Kiv::Ptr<HwReaderDir> const& IntfReader::hwReaderDirIs() {
  if (!hwReaderDir_) hwReaderDir_ = Kiv::validPtr(newHwReaderDir());
  return hwReaderDir_;
}

void IntfReader::prefetch(PrefetchStage stage) const {
  if (stage == arrays && hwReaderDir_) Kiv::prefetchLines(hwReaderDir_.ptr(), sizeof(HwReaderDir));
}

void IntfReader::populateMyReaders(Kiv::Ptr<HwReaderHelper> const&, U32) { purelyVirtual(); }

void IntfReader::processResults(HwReaderArgs*, Kiv::Seconds const&) {
  KIV_ASSERT_TEXT(false, "false");
}

// Zero is a valid position, so a class that keeps these four answers gets a reader for each table
// entry. To leave an entry out, tableEntry or arrayIndex must return a value that is negative when
// read as signed.
U32 IntfReader::entryIdentifier(AsicReadEntryId) { return 0; }
U32 IntfReader::variant(AsicReadEntryId) { return 0; }
U32 IntfReader::tableEntry(AsicReadEntryId) { return 0; }
U32 IntfReader::arrayIndex(AsicReadEntryId) { return 0; }

IntfKey IntfReader::snapshotKey(U32 copId, U32 kind) const {
  // A named object, because the order in which constructor arguments are evaluated is unspecified:
  // this way a bad port is reported before a bad module.
  IntfIndex const intfIndex(id_);
  return IntfKey(CopIndex(copId), intfIndex, kind);
}

void IntfReader::populateReaders(Kiv::Ptr<AsicEntryDir const> const& asicEntryDir,
                                 Kiv::Ptr<HwReaderHelper> const& helper, U32 copId) {
  TRACE(8, "HwReaderDir::populateReaders( " << id_ << " )");
  HwReaderDir& readers = *hwReaderDirIs();
  ++readersVersion_;
  struct Placement {
    U32 variant;
    U32 tableEntry;
    U32 arrayIndex;
  };
  auto place = [&](AsicReadEntry const& entry) {
    return Placement{variant(entry.id()), tableEntry(entry.id()), arrayIndex(entry.id())};
  };
  // The unsigned answers are read as signed: 0xFFFFFFFF becomes -1 and means no entry, while 0 is
  // a real position.
  auto exists = [](Placement const& p) {
    return static_cast<S32>(p.tableEntry) >= 0 && static_cast<S32>(p.arrayIndex) >= 0;
  };

  // The slots are counted before any reader is made, so that a table that does not fit the
  // interface's row changes nothing.
  U32 needed = 0;
  // The entries to make readers for, in the order the polling walks them. Readers of one-field
  // entries are as a rule of another class than those of several fields; each kind is placed
  // apart, so that neither keeps room for the other.
  auto const kind = [](AsicReadEntry const& entry) {
    return entry.counterFieldSize() == 1 ? 0 : 1;
  };
  std::vector<AsicReadEntryId> walked[2];
  // Example from an empty directory: entries 7 (one field), 3 (one field) and 5 (two fields) need
  // 4 slots, and the sorted lists become 3, 7 and 5. The second walk still follows the table, so 7
  // gets slot 0, 3 gets slot 1, 5 gets slots 2 and 3, and the next free slot is 4.
  for (auto it = asicEntryDir->entryIter(); !it.atEnd(); ++it) {
    AsicReadEntry const& entry = *it.value();
    if (exists(place(entry)) && !readers.hwReaderHas(entry.id())) {
      needed += entry.counterFieldSize();
      walked[kind(entry)].push_back(entry.id());
    }
  }
  U32 const available = CounterIndex::max;
  if (maxSnapshotIndex_.value() + needed > available)
    Kiv::throwRangeException("the register table of " + intfId_.name() + " needs " +
                             std::to_string(maxSnapshotIndex_.value() + needed) +
                             " snapshot slots; an interface has " + std::to_string(available));

  // The readers are made in the table's order, and each is placed in memory by its entry's rank
  // in the walk, so that a walk reads them side by side.
  for (auto& ids : walked) std::sort(ids.begin(), ids.end());
  Kiv::SlabPool::Placement placement({walked[0].size(), walked[1].size()});
  auto const placeFor = [&](AsicReadEntry const& entry) {
    std::vector<AsicReadEntryId> const& ids = walked[kind(entry)];
    auto const at = std::lower_bound(ids.begin(), ids.end(), entry.id());
    // An entry that the first walk did not count has no rank; clearing the placement keeps its
    // reader out of a place meant for another.
    if (at == ids.end() || *at != entry.id()) return placement.placeDel();
    placement.placeIs(kind(entry), static_cast<size_t>(at - ids.begin()));
  };
  // The directory lives as long as the interface: it is sized for its readers exactly.
  readers.hwReaderReserve(readers.hwReaderSize() + walked[0].size() + walked[1].size());
  U32 next = maxSnapshotIndex_.value();
  for (auto it = asicEntryDir->entryIter(); !it.atEnd(); ++it) {
    Kiv::Ptr<AsicReadEntry const> const entry = it.value();
    Placement const p = place(*entry);
    TRACE(8, "Populating " << entry->id() << " tableEntry " << static_cast<S32>(p.tableEntry));
    if (!exists(p)) continue;
    if (Kiv::Ptr<HwReader> const present = readers.hwReader(entry->id())) {
      KIV_ASSERT_TEXT(present->descriptor()->sameCounterFields(*entry),
                      "hwReader->descriptor()->counterFieldColl() == asicEntry->counterFieldColl() "
                      "&& \"Non-matching fields passed to populateReaders.\"");
      present->refCountInc(1);
      continue;
    }
    placeFor(*entry);
    {
      Kiv::Ptr<HwReader> made =
          helper->hwReaderFactory(entry, copId, entryIdentifier(entry->id()), p.variant,
                                  p.tableEntry, p.arrayIndex, CounterIndex(next));
      // What the directory's reactors make belongs to no entry.
      placement.placeDel();
      readers.hwReaderIs(made);
    }
    // The directory is asked again because its reactors may have removed the reader. There is then
    // no count to set, yet its slots stay used.
    if (Kiv::Ptr<HwReader> const made = readers.hwReader(entry->id())) made->refCountIs(1);
    next += entry->counterFieldSize();
  }
  maxSnapshotIndexIs(CounterIndex(next));
}

void IntfReader::zeroSnapshot(bool initializing) {
  if (initializing) {
    TRACE(6,
          "void Orva::Counters::IntfReader::zeroSnapshot(bool) initializing quarn register "
          "snapshot array because "
              << intfId_ << " added while warm");
  } else {
    TRACE(6,
          "void Orva::Counters::IntfReader::zeroSnapshot(bool) initializing register snapshot "
          "array "
              << intfId_);
  }
  // The key is built before either row is written, so a port or module out of range leaves the
  // table as it was.
  IntfKey const running = snapshotKey(copId_, IntfKey::runningKind);
  intfRegSnapshots_->intfSnapshotIs(IntfSnapshot(running, snapshotCapacity));
  intfRegSnapshots_->intfSnapshotIs(
      IntfSnapshot(running.withKind(IntfKey::baselineKind), snapshotCapacity));
}

bool IntfReader::maybeReinitHwReaders(Kiv::Ptr<HwReaderHelper> const& helper, S32 copId) {
  TRACE(8,
        "bool Orva::Counters::IntfReader::maybeReinitHwReaders(const "
        "Kiv::Ptr<Orva::Counters::HwReaderHelper>&, S32) "
            << intfId_);
  if (!needReinitHwReaders_) return false;
  // The order matters. The old readers go first, or populateReaders would find them present and
  // merely count references; the slot index returns to 0 before populating, or the new readers
  // would start behind the old slots. The flag is cleared last, so an exception while populating
  // leaves the rebuild due at the next call.
  hwReaderDirIs()->hwReaderDelAll();
  ++readersVersion_;
  maxSnapshotIndexIs(CounterIndex(0));
  populateMyReaders(helper, static_cast<U32>(copId));
  needReinitHwReadersIs(false);
  return true;
}

Kiv::Ptr<IntfReader> intfReaderFactory(Lanx::IntfId intfId) {
  return Kiv::make<IntfReader>(intfId);
}

IntfReaderDirBase::~IntfReaderDirBase() = default;

bool IntfReaderDirBase::setModuleActive(U32 modId, bool active) {
  bool found = false;
  // The walk goes on after a match because a module can carry several interfaces.
  for (auto it = intfReaderIter(); !it.atEnd(); ++it) {
    if (it.value()->copId() != modId) continue;
    it.value()->activeIs(active);
    found = true;
  }
  return found;
}

void IntfReaderDirBase::doAdd(Lanx::IntfId) { purelyVirtual(); }
void IntfReaderDirBase::doRemove(Lanx::IntfId) { purelyVirtual(); }
void IntfReaderDirBase::hwReset(Lanx::IntfId) { purelyVirtual(); }
void IntfReaderDirBase::maybeCleanupReaders() { purelyVirtual(); }

}  // namespace Orva::Counters
