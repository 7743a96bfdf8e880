/*
 * Adds, removes and resets the readers of interfaces while polling results may still be
 * outstanding. A removal first marks the interface and then runs the cleanup, which skips readers
 * with pending results, so maybeCleanupReaders has to be called again once those are processed. An
 * add that meets such a mark is noted and replayed by the cleanup. A module reset rewrites the
 * snapshot rows at once but leaves the rebuilding of hardware readers to the next doAdd.
 */
#include "polling/IntfReaderDir.h"

KIV_TRACE_FACILITY("HwReaderHelpers");

namespace Orva::Counters {

void IntfReaderDir::doAdd(Lanx::IntfId intfId) {
  S32 const copId = smHelper_->intfIdToCopId(intfId);
  U32 const port = smHelper_->intfIdToPortId(intfId);
  TRACE(6, "virtual void Orva::Counters::IntfReaderDir::doAdd(Lanx::IntfId) Adding interface "
               << intfId << " (logical id " << port << ") to module copId " << copId);
  // This test comes before the lookup below: the old reader is still entered while it awaits
  // removal, and would otherwise pass for the present one and then be deleted by the cleanup.
  if (cleanupReader(intfId)) {
    deferAddIntfIs(intfId, true);
    return;
  }
  if (Kiv::Ptr<IntfReader> const present = intfReader(intfId)) {
    TRACE(6, "virtual void Orva::Counters::IntfReaderDir::doAdd(Lanx::IntfId) entry "
                 << intfId << " already added to intfReaderDir collection");
    present->maybeReinitHwReaders(hwReaderHelper_, copId);
    return;
  }
  Kiv::Ptr<IntfReader> const reader = smHelper_->intfIdToNewCounterDir(intfId);
  reader->idIs(port);
  reader->copIdIs(static_cast<U32>(copId));
  reader->intfRegSnapshotsIs(intfRegSnapshots_);
  reader->hwReaderDirIs();
  reader->populateMyReaders(hwReaderHelper_, static_cast<U32>(copId));
  intfReaderIs(reader);
  attachSnapshot(*reader, port, copId);
  // Every entry has its reader now: this pass only checks the fields and counts references.
  reader->populateMyReaders(hwReaderHelper_, static_cast<U32>(copId));
}

void IntfReaderDir::attachSnapshot(IntfReader& reader, U32 port, S32 copId) {
  if (agentInitialized_) {
    reader.zeroSnapshot(true);
    return;
  }
  IntfIndex const intfIndex(port);
  IntfKey const running(CopIndex(static_cast<U32>(copId)), intfIndex, IntfKey::runningKind);
  // A row equal to a default-built snapshot counts as not stored. Any other row is kept as it
  // stands, and so is its baseline, so the counts go on from there.
  if (intfRegSnapshots_->intfSnapshot(running) == IntfSnapshot()) {
    reader.zeroSnapshot(false);
    return;
  }
  TRACE(6,
        "virtual void Orva::Counters::IntfReaderDir::doAdd(Lanx::IntfId) attaching to "
        "existing register snapshot array");
}

void IntfReaderDir::doRemove(Lanx::IntfId intfId) {
  S32 const copId = smHelper_->intfIdToCopId(intfId);
  U32 const port = smHelper_->intfIdToPortId(intfId);
  TRACE(6, "virtual void Orva::Counters::IntfReaderDir::doRemove(Lanx::IntfId) Removing interface "
               << intfId << " (logical id " << port << ") to module copId " << copId);
  // The latest request wins: an add still waiting for the old reader's removal is dropped, or the
  // cleanup would bring the interface back.
  deferAddIntfDel(intfId);
  cleanupReaderIs(intfId, true);
  maybeCleanupReaders();
}

void IntfReaderDir::maybeCleanupReaders() {
  TRACE(8, "virtual void Orva::Counters::IntfReaderDir::maybeCleanupReaders()");
  for (auto it = cleanupReaderIter(); !it.atEnd(); ++it) {
    Lanx::IntfId const intfId = it.key();
    TRACE(6, "Checking if we can remove stale readers from " << intfId);
    Kiv::Ptr<IntfReader> const reader = intfReader(intfId);
    if (!reader) {
      cleanupReaderDel(intfId);
      continue;
    }
    if (reader->pendingProcessing()) continue;
    intfReaderDel(intfId);
    // The mark must be gone before doAdd runs, which would otherwise defer the add once more.
    cleanupReaderDel(intfId);
    if (!deferAddIntf(intfId)) continue;
    // The local pointer keeps the old reader alive after its removal from the collection. Its flag
    // is carried over because a new reader starts inactive.
    bool const wasActive = reader->active();
    doAdd(intfId);
    deferAddIntfDel(intfId);
    if (Kiv::Ptr<IntfReader> const fresh = intfReader(intfId)) fresh->activeIs(wasActive);
  }
}

void IntfReaderDir::hwReset(Lanx::IntfId intfId) {
  Kiv::Ptr<IntfReader> const reader = intfReader(intfId);
  if (!reader) return;
  TRACE(8, "virtual void Orva::Counters::IntfReaderDir::hwReset(Lanx::IntfId) intfId: "
               << intfId << " copId: " << reader->copId());
  IntfKey const runningKey = reader->snapshotKey(reader->copId(), IntfKey::runningKind);
  IntfKey const baselineKey = runningKey.withKind(IntfKey::baselineKind);
  IntfSnapshot live(runningKey);
  IntfSnapshot base(baselineKey);
  try {
    if (auto const row = intfRegSnapshots_->find(runningKey)) live.value() = row->value();
    if (auto const row = intfRegSnapshots_->find(baselineKey)) base.value() = row->value();
    // The baseline must be computed while live still holds the old counts. With running 100 and
    // baseline 30, the count since the last clear is 70; the baseline becomes 30 - 100 = -70 and
    // running 0, so the difference is still 70. A second reset in a row subtracts zero and changes
    // nothing.
    base = base - live;
    live = IntfSnapshot(runningKey, live.size());
  } catch (Pelto::CorruptionDetectedException const& e) {
    intfRegSnapshots_->corruptionDetected(e.what());
    live = IntfSnapshot(runningKey, snapshotCapacity);
    base = IntfSnapshot(baselineKey, snapshotCapacity);
  }
  writeRows(live, base);
  // The hardware counters restart from zero: what the readers hold is from before the reset,
  // and so are the results of a train still awaited, which must not be processed once the
  // module is back.
  for (auto it = reader->hwReaderDirIs()->hwReaderIter(); !it.atEnd(); ++it)
    it.value()->countersReset();
  reader->pendingProcessingIs(false);
  reader->needReinitHwReadersIs(true);
}

void IntfReaderDir::writeRows(IntfSnapshot const& live, IntfSnapshot const& base) {
  intfRegSnapshots_->intfSnapshotIs(live);
  intfRegSnapshots_->intfSnapshotIs(base);
}

}  // namespace Orva::Counters
