#pragma once
// A counter file: one fixed-size array of 64-bit counters with their times, mapped from a file
// that readers in other processes map too. The bytes and the read protocol are in
// CounterFileLayout.h.
#include <bit>
#include <memory>

#include "platform/kiv/Kiv.h"
#include "platform/mem/Shared.h"
#include "shmem/CounterFileLayout.h"

namespace Orva::Counters {

/// What opening a counter file does.
KIV_ENUM(ShmemFileMode, (modeNewReadWrite, 0), (modeReadWrite, 1), (modeReadOnly, 2));

/// An entry of a snapshot file: the value captured and the time of the first change after it.
class CounterInternal {
 public:
  KIV_VALUE(CounterInternal, (U64, value, 0), (Kiv::Seconds, timestamp, 0.0));
};

/// An entry of a current file: the live value, the time of its last change and of its last
/// discontinuity (0.0 if none).
class CurrentCounterInternal {
 public:
  KIV_VALUE(CurrentCounterInternal, (U64, value, 0), (Kiv::Seconds, timestamp, 0.0),
            (Kiv::Seconds, lastDiscontinuity, 0.0));
};

/// One counter file, mapped for the life of the object; the file itself stays on disk.
///
/// Construction opens it as `mode` says: modeNewReadWrite zeroes its entries, modeReadWrite keeps
/// the entries of the previous run (completing an entry whose write was cut short), modeReadOnly
/// writes nothing. The file is `prefix`'s directory under the root path, named "<fapId>-<name>".
/// Only one process may have a file open for writing (a second one raises
/// Mem::OwnerExistsException). A file that cannot be mapped is fatal ("shmemPtr_"): a read-only
/// open needs a file of at least the size of its entries.
///
/// Entry access costs a few memory accesses, no system call, no allocation. An index at or
/// beyond `numberOfEntries` and a write to a read-only file raise the range exception and change
/// nothing.
class ShmemFile : public Kiv::PtrInterface {
  KIV_TYPE(ShmemFile, Kiv::PtrInterface)
 public:
  struct NotifieeConst : Kiv::Reactor<ShmemFile const> {};

  ShmemFile(Kiv::String8 prefix, Kiv::String8 name, U32 fapId, U32 numberOfEntries,
            ShmemFileMode mode, bool current);
  ~ShmemFile() override;

  KIV_CONSTANT(130, prefix, Kiv::String8);
  KIV_CONSTANT(131, name, Kiv::String8);
  KIV_CONSTANT(132, fapId, U32);
  KIV_CONSTANT(133, numberOfEntries, U32);
  KIV_CONSTANT(134, mode, ShmemFileMode);
  /// True for a current file, false for a snapshot file.
  KIV_CONSTANT(135, current, bool);

  Kiv::String8 const& filename() const { return filename_; }
  Kiv::String8 const& filepath() const { return filepath_; }
  U32 sizeInBytes() const { return sizeInBytes_; }
  Mem::Shared const* shmem() const { return shmem_.get(); }
  void const* shmemPtr() const { return shmemPtr_; }
  bool initialized() const { return initialized_; }
  KIV_COMPUTED(136, filename);
  KIV_COMPUTED(137, filepath);
  KIV_COMPUTED(138, sizeInBytes);
  KIV_COMPUTED(139, initialized);

  /// Writes the five header words; touches no other byte.
  void doInitHeader();
  /// Zeroes every entry and writes the header. Each entry is zeroed as any write is, so that a
  /// reader in another process sees its record whole; the write counters go on counting.
  void doReset();

  /// Entry `index` of a snapshot file.
  CounterInternal counter(U32 index) const;
  void counterIs(U32 index, CounterInternal const& record);
  /// Entry `index` of a current file.
  CurrentCounterInternal currentCounter(U32 index) const;
  void currentCounterIs(U32 index, CurrentCounterInternal const& record);

  /// Writes the header as the file holds it to standard output.
  void dump() const;

  KIV_OPERATION(doInitHeader);
  KIV_OPERATION(doReset);
  KIV_OPERATION(counter);
  KIV_OPERATION(counterIs);
  KIV_OPERATION(currentCounter);
  KIV_OPERATION(currentCounterIs);
  KIV_OPERATION(dump);

 private:
  void handleInitialized();
  void doCleanup();
  void doAttach();
  void doCompleteInterruptedWrites();
  void filenameIs(Kiv::String8 const& filename) { filename_ = filename; }
  void filepathIs(Kiv::String8 const& filepath) { filepath_ = filepath; }
  void sizeInBytesIs(U32 size) { sizeInBytes_ = size; }
  void shmemIs(std::unique_ptr<Mem::Shared> shmem) { shmem_ = std::move(shmem); }
  void shmemPtrIs(void* at) { shmemPtr_ = at; }
  void initializedIs(bool initialized) { initialized_ = initialized; }

  template <class Slot>
  CounterFileLayout::SlotRef<Slot> spare() const {
    return CounterFileLayout::SlotRef<Slot>(static_cast<char*>(shmemPtr_) +
                                            CounterFileLayout::slotOffset<Slot>(0));
  }
  template <class Slot>
  CounterFileLayout::SlotRef<Slot> entry(U32 index) const {
    return CounterFileLayout::SlotRef<Slot>(static_cast<char*>(shmemPtr_) +
                                            CounterFileLayout::entryOffset<Slot>(index));
  }
  /// Whether an entry operation of this kind may run; writes need a writable mapping.
  bool entryAllowed(U32 index, bool currentKind, bool write) const {
    return initialized_ && current_ == currentKind && index < numberOfEntries_ &&
           !(write && mode_ == modeReadOnly);
  }
  /// Fails an entry operation that entryAllowed refused, with the assertion or exception due.
  [[noreturn, gnu::cold]] void entryRefused(U32 index, bool currentKind, bool write) const;
  template <class Slot>
  CounterFileLayout::Record<Slot> readRecord(U32 index, bool currentKind) const;
  template <class Slot>
  void writeRecord(U32 index, CounterFileLayout::Record<Slot> const& record);
  [[gnu::cold]] void traceEntry(char const* operation, char const* label, U32 index, U64 value,
                                Kiv::Seconds timestamp) const;
  void checkWritable(char const* operation) const;

  Kiv::String8 filename_;
  Kiv::String8 filepath_;
  U32 sizeInBytes_ = 0;
  std::unique_ptr<Mem::Shared> shmem_;
  void* shmemPtr_ = nullptr;
  bool initialized_ = false;
  Kiv::TraceFacility* trace_;
};

template <class Slot>
[[gnu::always_inline]] inline CounterFileLayout::Record<Slot> ShmemFile::readRecord(
    U32 index, bool currentKind) const {
  if (!entryAllowed(index, currentKind, false)) entryRefused(index, currentKind, false);
  // The writer's own entries cannot change under it; every other process follows the protocol.
  auto const record = mode_ == modeReadOnly
                          ? CounterFileLayout::readEntry(spare<Slot>(), entry<Slot>(index))
                          : entry<Slot>(index).load();
  if (trace_->enabled(7))
    traceEntry("counterGet", " value:", index, record.field[0],
               std::bit_cast<Kiv::Seconds>(record.field[1]));
  return record;
}

template <class Slot>
[[gnu::always_inline]] inline void ShmemFile::writeRecord(
    U32 index, CounterFileLayout::Record<Slot> const& record) {
  constexpr bool currentKind = std::is_same_v<Slot, CounterFileLayout::CurrentSlot>;
  if (!entryAllowed(index, currentKind, true)) entryRefused(index, currentKind, true);
  auto const at = entry<Slot>(index);
  U32 const which = at.which().load(std::memory_order_relaxed);
  // Odd means a second writer, or a write cut short that opening did not complete.
  KIV_ASSERT_TEXT((which & 1) == 0, "( ptr->which & 0x1 ) == 0");
  CounterFileLayout::writeEntry(spare<Slot>(), at, record, which);
  if (trace_->enabled(7))
    traceEntry("counterSet", "- value:", index, record.field[0],
               std::bit_cast<Kiv::Seconds>(record.field[1]));
}

[[gnu::always_inline]] inline CounterInternal ShmemFile::counter(U32 index) const {
  auto const r = readRecord<CounterFileLayout::SnapshotSlot>(index, false);
  return CounterInternal(r.field[0], std::bit_cast<Kiv::Seconds>(r.field[1]));
}

[[gnu::always_inline]] inline CurrentCounterInternal ShmemFile::currentCounter(U32 index) const {
  auto const r = readRecord<CounterFileLayout::CurrentSlot>(index, true);
  return CurrentCounterInternal(r.field[0], std::bit_cast<Kiv::Seconds>(r.field[1]),
                                std::bit_cast<Kiv::Seconds>(r.field[2]));
}

[[gnu::always_inline]] inline void ShmemFile::counterIs(U32 index, CounterInternal const& record) {
  writeRecord<CounterFileLayout::SnapshotSlot>(
      index, {{record.value(), std::bit_cast<U64>(record.timestamp())}});
}

[[gnu::always_inline]] inline void ShmemFile::currentCounterIs(
    U32 index, CurrentCounterInternal const& record) {
  writeRecord<CounterFileLayout::CurrentSlot>(
      index, {{record.value(), std::bit_cast<U64>(record.timestamp()),
               std::bit_cast<U64>(record.lastDiscontinuity())}});
}

Kiv::Ptr<ShmemFile> shmemFileFactory(Kiv::String8 const& prefix, Kiv::String8 const& name,
                                     U32 fapId, U32 numberOfEntries, ShmemFileMode mode,
                                     bool current);

}  // namespace Orva::Counters
