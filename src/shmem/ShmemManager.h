#pragma once
// The host's counters of one chip in shared memory: a current file and the snapshot files
// "clear", "recent" and "agent", read by other processes without a lock.
#include "platform/kiv/Kiv.h"
#include "shmem/ShmemFile.h"

namespace Orva::Counters {

/// A counter read against a snapshot: its growth since the snapshot (or its raw value), whether
/// the snapshot is ahead of it, and the times of the first change after the snapshot, of the last
/// change and of the last discontinuity.
class Counter {
 public:
  KIV_VALUE(Counter, (U64, value, 0), (bool, overflow, false), (Kiv::Seconds, first, 0.0),
            (Kiv::Seconds, last, 0.0), (Kiv::Seconds, lastDiscontinuity, 0.0));
  static constexpr U64 maxValue() { return ~U64{0}; }
};

/// The four counter files of chip `fapId`, all with `numberOfEntries` entries and opened with
/// `mode` (modeReadWrite continues the counters stored by a previous run).
///
/// Updates write `lastUpdate` as their time, never the clock; the host sets it before a batch.
/// An index at or beyond `numberOfEntries`, a snapshot name the manager has no file for and an
/// update on a read-only manager raise the range exception and change nothing. Only one process
/// at a time may hold a writing manager of a prefix and chip.
class ShmemManager : public Kiv::PtrInterface {
  KIV_TYPE(ShmemManager, Kiv::PtrInterface)
 public:
  struct NotifieeConst : Kiv::Reactor<ShmemManager const> {
    KIV_ATTRIBUTE_HOOK(Current);
    KIV_ATTRIBUTE_HOOK(LastUpdate);
    KIV_ATTRIBUTE_HOOK(SelectedSnapshot);
    KIV_ATTRIBUTE_HOOK(Initialized);
    KIV_COLLECTION_HOOKS(Snapshot, Kiv::String8);
  };

  ShmemManager(Kiv::String8 prefix, U32 fapId, U32 numberOfEntries, ShmemFileMode mode);
  ~ShmemManager() override;

  KIV_CONSTANT(130, prefix, Kiv::String8);
  KIV_CONSTANT(131, fapId, U32);
  KIV_CONSTANT(132, numberOfEntries, U32);
  KIV_CONSTANT(133, mode, ShmemFileMode);
  KIV_ATTRIBUTE(134, current, Current, Kiv::Ptr<ShmemFile>, nullptr);
  KIV_KEYED_REFERENCE_COLLECTION_OF(135, snapshot, Snapshot, Kiv::String8, ShmemFile, name,
                                    ::Kiv::QueueMap);
  KIV_ATTRIBUTE(136, lastUpdate, LastUpdate, Kiv::Seconds, 0.0);
  /// A snapshot name the host may keep here; nothing in this class reads it.
  KIV_ATTRIBUTE(137, selectedSnapshot, SelectedSnapshot, Kiv::String8, Kiv::String8());
  KIV_ATTRIBUTE(138, initialized, Initialized, bool, false);

  /// Adds `value` (modulo 2^64) and records the first change after each snapshot; with
  /// `discontinuity` also records the time of a discontinuity.
  void doIncrement(U32 index, U64 const& value, bool discontinuity);
  /// Sets the value and clears the discontinuity time.
  void doSet(U32 index, U64 const& value);
  /// Keeps the lowest (`min`) or highest value seen; an entry never set takes any value.
  void doWatermark(U32 index, U64 const& value, bool min);
  /// Zeroes the current entry.
  void doClear(U32 index);
  /// Zeroes all four files.
  void doReset();
  /// Captures the current value into a snapshot.
  void doSnapshotValue(Kiv::String8 snapshotName, U32 index);
  /// The counter against a snapshot; the empty name gives the raw current value.
  Counter counter(Kiv::String8 snapshotName, U32 index) const;

  KIV_OPERATION(doIncrement);
  KIV_OPERATION(doSet);
  KIV_OPERATION(doWatermark);
  KIV_OPERATION(doClear);
  KIV_OPERATION(doReset);
  KIV_OPERATION(doSnapshotValue);
  KIV_OPERATION(counter);

 private:
  void handleInitialized();
  void doCleanup();
  ShmemFile& currentFile() const { return *current(); }
  ShmemFile& snapshotFile(Kiv::String8 const& snapshotName) const;
  void checkWritable() const;
  void checkUpdate(U32 index) const {
    if (mode_ == modeReadOnly || index >= numberOfEntries_) updateRefused(index);
  }
  [[noreturn, gnu::cold]] void updateRefused(U32 index) const;

  Kiv::TraceFacility* trace_;
};

Kiv::Ptr<ShmemManager> shmemManagerFactory(Kiv::String8 const& prefix, U32 fapId,
                                           U32 numberOfEntries, ShmemFileMode mode);

/// The counter-file managers of all chips, keyed by chip.
class ShmemManagerDir : public Kiv::PtrInterface {
  KIV_TYPE(ShmemManagerDir, Kiv::PtrInterface)
 public:
  struct NotifieeConst : Kiv::Reactor<ShmemManagerDir const> {
    KIV_COLLECTION_HOOKS(Manager, U32);
  };

  ShmemManagerDir() = default;
  ~ShmemManagerDir() override { managerDelAll(); }

  KIV_KEYED_REFERENCE_COLLECTION(130, manager, Manager, U32, ShmemManager, fapId);

  /// The manager of chip `fapId`, created (and its files opened) when there is none. A request
  /// that differs from the existing manager's prefix, entry count or mode raises the name-in-use
  /// exception and leaves the manager as it was.
  Kiv::Ptr<ShmemManager> managerIs(Kiv::String8 const& prefix, U32 fapId, U32 numberOfEntries,
                                   ShmemFileMode mode);
  Kiv::Ptr<ShmemManager> newManager(Kiv::String8 const& prefix, U32 fapId, U32 numberOfEntries,
                                    ShmemFileMode mode);
};

Kiv::Ptr<ShmemManagerDir> shmemManagerDirFactory();

}  // namespace Orva::Counters
