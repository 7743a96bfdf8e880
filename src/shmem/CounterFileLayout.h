#pragma once
// The bytes of a counter file, shared with readers in other processes, and the per-entry write
// protocol that lets them read without a lock.
//
// A file is a 20-byte header, one spare slot, then one slot per entry; all fields are native
// little-endian and packed. Every slot starts with a write counter `which`, odd while the single
// writer rewrites the slot. Before it turns an entry's `which` odd the writer copies the new record
// into the spare slot, so a reader that finds `which` odd takes the spare copy; a reader whose
// `which` changed across its copy tries again.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/kiv/Types.h"

namespace Orva::Counters::CounterFileLayout {

inline constexpr U32 magic = 0xDEADBEEF;

struct [[gnu::packed]] Header {
  U32 magic;
  U32 version;
  U32 size;
  U32 numberOfEntries;
  U32 snapshotId;
};

/// A slot of a snapshot file: the value captured and the time of the first change after it.
struct [[gnu::packed]] SnapshotSlot {
  U32 which;
  U64 value;
  double timestamp;
};

/// A slot of a current file: the live value, the time of its last change and of its last
/// discontinuity.
struct [[gnu::packed]] CurrentSlot {
  U32 which;
  U64 value;
  double timestamp;
  double lastDiscontinuity;
};

static_assert(sizeof(Header) == 20);
static_assert(offsetof(Header, magic) == 0 && offsetof(Header, version) == 4);
static_assert(offsetof(Header, size) == 8 && offsetof(Header, numberOfEntries) == 12);
static_assert(offsetof(Header, snapshotId) == 16);

static_assert(sizeof(SnapshotSlot) == 20);
static_assert(offsetof(SnapshotSlot, which) == 0 && offsetof(SnapshotSlot, value) == 4);
static_assert(offsetof(SnapshotSlot, timestamp) == 12);

static_assert(sizeof(CurrentSlot) == 28);
static_assert(offsetof(CurrentSlot, which) == 0 && offsetof(CurrentSlot, value) == 4);
static_assert(offsetof(CurrentSlot, timestamp) == 12);
static_assert(offsetof(CurrentSlot, lastDiscontinuity) == 20);

/// Slot 0 is the spare; entry i lives in slot i + 1.
template <class Slot>
constexpr U64 slotOffset(U64 slot) {
  return sizeof(Header) + slot * sizeof(Slot);
}
template <class Slot>
constexpr U64 entryOffset(U64 index) {
  return slotOffset<Slot>(index + 1);
}
template <class Slot>
constexpr U64 fileSize(U64 numberOfEntries) {
  return slotOffset<Slot>(numberOfEntries + 1);
}

static_assert(entryOffset<SnapshotSlot>(0) == 40 && fileSize<SnapshotSlot>(0) == 40);
static_assert(entryOffset<CurrentSlot>(0) == 48 && fileSize<CurrentSlot>(0) == 48);
static_assert(entryOffset<SnapshotSlot>(3) == 40 + 20 * 3 &&
              entryOffset<CurrentSlot>(3) == 48 + 28 * 3);

/// Every word of the file is 4-byte aligned in a page-aligned mapping; a 64-bit field is 8-byte
/// aligned in every other slot only, and elsewhere moves as two 32-bit atomic words.
static_assert(sizeof(Header) % 4 == 0 && sizeof(SnapshotSlot) % 4 == 0 &&
              sizeof(CurrentSlot) % 4 == 0);

/// The record of a slot, `which` excluded, as its 64-bit fields (a time by its bits).
template <class Slot>
struct Record {
  static constexpr size_t fields = (sizeof(Slot) - sizeof(U32)) / sizeof(U64);
  static_assert((sizeof(Slot) - sizeof(U32)) % sizeof(U64) == 0);
  U64 field[fields];
  friend bool operator==(Record const&, Record const&) = default;
};

/// One slot in the mapping. `at` points at the slot's `which` word.
template <class Slot>
class SlotRef {
 public:
  explicit SlotRef(void* at) : at_(static_cast<U32*>(at)) {}

  std::atomic_ref<U32> which() const { return std::atomic_ref<U32>(at_[0]); }

  [[gnu::always_inline]] Record<Slot> load() const {
    if (!fieldsAligned()) return loadHalves();
    Record<Slot> record;
#pragma GCC unroll 4
    for (size_t i = 0; i < Record<Slot>::fields; ++i)
      record.field[i] = wide(i).load(std::memory_order_relaxed);
    return record;
  }
  /// The same, always as halves: the reading protocol chooses between two slots, and a single
  /// path lets the compiler keep the record in registers.
  [[gnu::always_inline]] Record<Slot> loadHalves() const {
    Record<Slot> record;
#pragma GCC unroll 4
    for (size_t i = 0; i < Record<Slot>::fields; ++i) {
      U64 const low = narrow(2 * i).load(std::memory_order_relaxed);
      U64 const high = narrow(2 * i + 1).load(std::memory_order_relaxed);
      record.field[i] = low | high << 32;
    }
    return record;
  }
  [[gnu::always_inline]] void store(Record<Slot> const& record) const {
    if (fieldsAligned()) {
#pragma GCC unroll 4
      for (size_t i = 0; i < Record<Slot>::fields; ++i)
        wide(i).store(record.field[i], std::memory_order_relaxed);
    } else {
#pragma GCC unroll 4
      for (size_t i = 0; i < Record<Slot>::fields; ++i) {
        narrow(2 * i).store(static_cast<U32>(record.field[i]), std::memory_order_relaxed);
        narrow(2 * i + 1).store(static_cast<U32>(record.field[i] >> 32), std::memory_order_relaxed);
      }
    }
  }

 private:
  // The fields of every other slot (and of the spare) lie on 8-byte boundaries; those are moved
  // as whole 64-bit words, the others as two 32-bit halves.
  bool fieldsAligned() const { return (reinterpret_cast<std::uintptr_t>(at_ + 1) & 7) == 0; }
  std::atomic_ref<U64> wide(size_t field) const {
    return std::atomic_ref<U64>(*reinterpret_cast<U64*>(at_ + 1 + 2 * field));
  }
  std::atomic_ref<U32> narrow(size_t word) const { return std::atomic_ref<U32>(at_[1 + word]); }
  U32* at_;
};

/// Reads an entry under the protocol. Loops only while the writer keeps rewriting this entry.
template <class Slot>
[[gnu::always_inline]] inline Record<Slot> readEntry(SlotRef<Slot> spare, SlotRef<Slot> entry) {
  for (;;) {
    U32 const before = entry.which().load(std::memory_order_acquire);
    Record<Slot> const copy = ((before & 1) ? spare : entry).loadHalves();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (entry.which().load(std::memory_order_relaxed) == before) return copy;
  }
}

/// Writes an entry under the protocol; the caller is the file's single writer and has checked
/// that the entry's `which` is even.
template <class Slot>
[[gnu::always_inline]] inline void writeEntry(SlotRef<Slot> spare, SlotRef<Slot> entry,
                                              Record<Slot> const& record, U32 which) {
  // A reader that copies the spare record while it changes must also see the end of the write
  // that last used it, so that its entry's `which` tells it to try again.
  std::atomic_thread_fence(std::memory_order_release);
  spare.store(record);
  std::atomic_thread_fence(std::memory_order_release);
  entry.which().store(which + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  entry.store(record);
  entry.which().store(which + 2, std::memory_order_release);
}

}  // namespace Orva::Counters::CounterFileLayout
