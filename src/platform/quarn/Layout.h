#pragma once
// The byte layout of a table file and the protocol by which one writer and many readers share it.
//
// A file is a header page and a region of 2^n slots (open addressing, linear probing). A slot
// holds a sequence word, its key and two copies of its row; the copy with the sequence's parity
// is the published one. The writer fills the other copy, seals it with a checksum and then
// publishes the next sequence, so a reader copies a row without waiting and a writer that dies
// mid-write leaves the published copy untouched. The sequence word carries a check of itself
// and of the slot's place, and a copy carries its sequence under its checksum, which also covers
// the key while the copy is live: a word, key or copy that does not match is damaged and is
// never read as a state or handed out as data. Growing builds a new region elsewhere in the
// file, switches the header's region word and gives the old region's memory back; a reader that
// meets damage while the region moved under it looks again in the new region instead of
// reporting it. Every copy names the generation of its region, so that a writer that finds the
// region word damaged can tell the current region from the one it replaced.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/kiv/Hash.h"
#include "platform/kiv/Types.h"

namespace Quarn {

inline constexpr size_t pageBytes = 4096;
inline constexpr size_t headerBytes = pageBytes;
inline constexpr unsigned minCapacityLog2 = 3;
inline constexpr unsigned maxCapacityLog2 = 31;

constexpr size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

/// Where the parts of a slot lie, from the sizes of the key and the row.
/// Slot: U64 sequence word, key (padded to 8 bytes), copy 0, copy 1, padding to 32 bytes.
/// Copy: U32 sequence, U32 state word, row (padded to 8 bytes), U64 checksum.
/// A reader's view of a slot is the key followed by the published copy.
struct Geometry {
  U32 keySize;
  U32 rowSize;

  constexpr U32 keySpan() const { return static_cast<U32>(roundUp(keySize, 8)); }
  constexpr U32 rowSpan() const { return static_cast<U32>(roundUp(rowSize, 8)); }
  /// The key's place in the slot.
  static constexpr U32 keyOffset() { return 8; }
  /// The row's place in a copy.
  static constexpr U32 rowOffset() { return 8; }
  constexpr U32 checkOffset() const { return rowOffset() + rowSpan(); }
  constexpr U32 copySize() const { return checkOffset() + 8; }
  constexpr U32 copyOffset(U32 sequence) const {
    return keyOffset() + keySpan() + (sequence & 1) * copySize();
  }
  constexpr U32 slotSize() const {
    return static_cast<U32>(roundUp(keyOffset() + keySpan() + 2 * copySize(), 32));
  }
  constexpr U32 viewSize() const { return keySpan() + copySize(); }
};

/// The state of a copy, in the low byte of its state word; the region's generation fills the
/// rest. Zero is not a state, so zeroed memory reads as damaged.
enum class State : U32 { empty = 1, live = 2, deleted = 3, staged = 4 };

inline constexpr U32 generationMask = 0xFFFFFF;
constexpr U32 stateWord(State state, U32 generation) {
  return static_cast<U32>(state) | (generation & generationMask) << 8;
}
constexpr U32 stateOf(U32 word) { return word & 0xFF; }
constexpr U32 generationOf(U32 word) { return word >> 8; }
constexpr bool isState(U32 word, State state) { return stateOf(word) == static_cast<U32>(state); }
/// Whether generation `a` came after `b`, across wrap-around.
constexpr bool laterGeneration(U32 a, U32 b) {
  U32 const ahead = (a - b) & generationMask;
  return ahead != 0 && ahead <= generationMask / 2;
}

/// What a reader makes of a slot.
enum class Look { empty, live, deleted, damaged };

inline U64 load64(std::byte const* p) {
  U64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline U32 load32(std::byte const* p) {
  U32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(std::byte* p, U32 v) { std::memcpy(p, &v, 4); }
inline void store64(std::byte* p, U64 v) { std::memcpy(p, &v, 8); }

/// A 64-bit check of a run of 64-bit words: the words as digits of a polynomial in an odd
/// multiplier, so that any change to a single word always changes the check. Few
/// instructions, so that a lookup leaves the processor room to overlap the next one's miss.
class Checksum {
 public:
  explicit Checksum(U64 seed) : h_(seed) {}
  void add(U64 word) { h_ = (h_ + word) * 0x9e3779b97f4a7c15ULL; }
  U64 value() const { return h_ ^ (h_ >> 29); }

 private:
  U64 h_;
};

/// Rows of at least this many words are summed in four interleaved lanes, whose
/// multiplications overlap; the lanes then enter the copy's checksum as four words. A change to
/// a single word still always changes the check: it changes its lane, and the lane its word.
inline constexpr U32 laneWords = 16;

/// Adds the `words` words of a row to `sum`; `word(i)` gives the i-th.
template <class Word>
[[gnu::always_inline]] inline void addRow(Checksum& sum, U32 words, Word&& word) {
  if (words < laneWords) {
    for (U32 i = 0; i < words; ++i) sum.add(word(i));
    return;
  }
  Checksum lanes[4] = {Checksum(1), Checksum(2), Checksum(3), Checksum(4)};
  U32 i = 0;
  for (; i + 4 <= words; i += 4)
    for (U32 j = 0; j < 4; ++j) lanes[j].add(word(i + j));
  for (; i < words; ++i) lanes[i % 4].add(word(i));
  for (Checksum const& lane : lanes) sum.add(lane.value());
}

/// The check of `n` bytes (a multiple of 8).
inline U64 checksum(std::byte const* p, size_t n, U64 seed) {
  Checksum sum(seed);
  for (size_t i = 0; i < n; i += 8) sum.add(load64(p + i));
  return sum.value();
}

/// Eight bytes at `p + at` of an object of `size` bytes, zero past its end, read in 32-bit
/// pieces. The writer reads callers' objects and its own fresh stores this way: those were
/// usually stored field by field, and a wider load over several narrower stores cannot be
/// forwarded from them, so it would wait until they reach the cache and stall every write.
/// `aligned` says that `p` is known to be 4-byte aligned, which saves the test.
template <bool aligned = false>
inline U64 freshWord(void const* p, size_t at, size_t size) {
  if (!p || at >= size) return 0;
  auto const* const bytes = static_cast<std::byte const*>(p) + at;
  if (at + 8 <= size && (aligned || reinterpret_cast<uintptr_t>(bytes) % 4 == 0)) {
    U64 const low = __atomic_load_n(reinterpret_cast<U32 const*>(bytes), __ATOMIC_RELAXED);
    U64 const high = __atomic_load_n(reinterpret_cast<U32 const*>(bytes + 4), __ATOMIC_RELAXED);
    return low | high << 32;
  }
  U64 word = 0;
  std::memcpy(&word, bytes, std::min<size_t>(8, size - at));
  return word;
}
static_assert(std::endian::native == std::endian::little, "words are composed little-endian");

/// Asks for the cache line at `p` in the state that a write needs, so that the writes into it
/// need not wait for the line one after the other when they leave the processor's store queue.
/// A read prefetch would bring the line only for reading.
inline void prefetchForWrite(void const* p) {
#if defined(__x86_64__) && !defined(__PRFCHW__)
  // The compiler spells a write prefetch as a read prefetch unless told that the processor
  // knows the instruction; every x86-64 processor does, or takes it as a no-op.
  asm volatile("prefetchw %0" : : "m"(*static_cast<char const*>(p)));
#else
  __builtin_prefetch(p, 1);
#endif
}

/// The hash of a key's padded bytes (`span` is a multiple of 8); its top bits pick the home
/// slot.
inline U64 keyHash(std::byte const* key, size_t span) {
  U64 h = load64(key) * 0x9e3779b97f4a7c15ULL;
  for (size_t i = 8; i < span; i += 8)
    h = (std::rotl(h, 27) ^ load64(key + i)) * 0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 32);
}

/// A copy's checksum also covers its slot's index, so a copy in the wrong place is damaged.
inline U64 copySeed(U64 index) { return (index + 1) * 0xff51afd7ed558ccdULL; }

/// The sequence word of a slot: the sequence in its low half, and in its high half a check of
/// the sequence and the slot's index. The check's part from the sequence is the sequence times
/// an odd number, so any change to the sequence alone changes it; damage to the word, a zeroed
/// word included, fails the check instead of naming the other copy.
constexpr U64 sequenceWord(U32 sequence, U64 index) {
  U64 const mixed = (U64{sequence} << 32 | (index & 0xFFFFFFFF)) * 0x9e3779b97f4a7c15ULL;
  return U64{sequence} | (mixed & 0xFFFFFFFF00000000ULL);
}
constexpr U32 sequenceIn(U64 word) { return static_cast<U32>(word); }
constexpr bool sequenceHolds(U64 word, U64 index) {
  return sequenceIn(word) != 0 && word == sequenceWord(sequenceIn(word), index);
}

inline std::atomic_ref<U64> sequenceOf(std::byte const* slot) {
  return std::atomic_ref<U64>(*reinterpret_cast<U64*>(const_cast<std::byte*>(slot)));
}

inline Look lookOf(U32 stateWord) {
  switch (static_cast<State>(stateOf(stateWord))) {
    case State::empty:
      return Look::empty;
    case State::live:
      return Look::live;
    case State::deleted:
      return Look::deleted;
    default:
      return Look::damaged;
  }
}

/// The checksum of a copy at slot `index`: its words before the checksum and, while the copy
/// is live, the key, whose bytes lie at `key`. `word(at)` gives the copy's word at `at`.
template <class Word>
[[gnu::always_inline]] inline U64 copyCheck(Geometry const& g, std::byte const* key, U32 stateWord,
                                            U64 index, Word&& word) {
  Checksum sum(copySeed(index));
  sum.add(word(0));
  if (isState(stateWord, State::live))
    for (U32 at = 0; at < g.keySpan(); at += 8) sum.add(load64(key + at));
  addRow(sum, g.rowSpan() / 8, [&](U32 i) { return word(g.rowOffset() + 8 * i); });
  return sum.value();
}

/// Whether a copy's checksum holds at slot `index`, with the key at `key`.
[[gnu::always_inline]] inline bool sealed(Geometry const& g, std::byte const* key,
                                          std::byte const* copy, U64 index) {
  U64 const check =
      copyCheck(g, key, load32(copy + 4), index, [copy](U32 at) { return load64(copy + at); });
  return load64(copy + g.checkOffset()) == check;
}

/// Judges a copy published under `sequence`, with the key at `key`.
[[gnu::always_inline]] inline Look judge(Geometry const& g, std::byte const* key,
                                         std::byte const* copy, U32 sequence, U64 index) {
  if (load32(copy) != sequence || !sealed(g, key, copy, index)) return Look::damaged;
  return lookOf(load32(copy + 4));
}

/// A reader's copy of a slot's key and published copy into `view` (Geometry::viewSize bytes).
/// Never waits: when the writer republishes the slot during every attempt, the last copy
/// counts if its checksum holds and it was published under that sequence or a later one of the
/// same parity.
inline Look readSlot(Geometry const& g, std::byte const* slot, U64 index, std::byte* view) {
  constexpr int attempts = 16;
  auto const sequence = sequenceOf(slot);
  std::byte* const copy = view + g.keySpan();
  for (int attempt = 1;; ++attempt) {
    U64 const before = sequence.load(std::memory_order_acquire);
    if (!sequenceHolds(before, index)) return Look::damaged;
    std::memcpy(view, slot + g.keyOffset(), g.keySpan());
    std::memcpy(copy, slot + g.copyOffset(sequenceIn(before)), g.copySize());
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence.load(std::memory_order_relaxed) == before)
      return judge(g, view, copy, sequenceIn(before), index);
    if (attempt == attempts) {
      U32 const stamped = load32(copy);
      U32 const ahead = stamped - sequenceIn(before);
      if (stamped == 0 || ahead % 2 != 0 || ahead > 0x7FFFFFFF || !sealed(g, view, copy, index))
        return Look::damaged;
      return lookOf(load32(copy + 4));
    }
  }
}

/// The writer's view of its own slot. A slot whose sequence word is damaged has no published
/// copy: it reads as damaged, and the next publish gives it a sound word again.
inline U32 ownSequence(std::byte const* slot) {
  return sequenceIn(sequenceOf(slot).load(std::memory_order_relaxed));
}
inline std::byte* publishedCopy(Geometry const& g, std::byte* slot) {
  return slot + g.copyOffset(ownSequence(slot));
}
inline Look ownLook(Geometry const& g, std::byte* slot, U64 index) {
  U64 const word = sequenceOf(slot).load(std::memory_order_relaxed);
  if (!sequenceHolds(word, index)) return Look::damaged;
  return judge(g, slot + g.keyOffset(), slot + g.copyOffset(sequenceIn(word)), sequenceIn(word),
               index);
}

/// The sequence that follows `sequence`; zero is skipped, it marks a slot never written.
constexpr U32 nextSequence(U32 sequence) { return sequence + 1 == 0 ? 2 : sequence + 1; }

/// The copy the next publish of `slot` will expose.
inline std::byte* spareCopy(Geometry const& g, std::byte* slot) {
  return slot + g.copyOffset(nextSequence(ownSequence(slot)));
}

/// Seals the spare copy, whose row (and key, for a live copy) is already in place, and
/// publishes it.
[[gnu::always_inline]] inline void seal(Geometry const& g, std::byte* slot, U64 index, U32 state) {
  U32 const next = nextSequence(ownSequence(slot));
  std::byte* const copy = slot + g.copyOffset(next);
  store32(copy, next);
  store32(copy + 4, state);
  U64 const check = copyCheck(g, slot + g.keyOffset(), state, index,
                              [&](U32 at) { return freshWord<true>(copy, at, g.checkOffset()); });
  store64(copy + g.checkOffset(), check);
  sequenceOf(slot).store(sequenceWord(next, index), std::memory_order_release);
}

/// publish() (below) for a slot whose published sequence the writer holds already,
/// `published`; the key's padded words are `keyWord(at)`. An overwrite has just read the
/// sequence word in its search, and reads it only once.
template <bool alignedRow, class KeyWord>
[[gnu::always_inline]] inline void publishAfter(Geometry const& g, std::byte* slot, U64 index,
                                                U32 published, KeyWord&& keyWord, void const* row,
                                                U32 state, bool writeKey) {
  // Orders the previous publish of this slot before the stores into the copy it retired.
  std::atomic_thread_fence(std::memory_order_release);
  U32 const next = nextSequence(published);
  std::byte* const copy = slot + g.copyOffset(next);
  Checksum sum(copySeed(index));
  U64 const head = U64{next} | U64{state} << 32;
  store64(copy, head);
  sum.add(head);
  if (isState(state, State::live)) {
    for (U32 at = 0; at < g.keySpan(); at += 8) {
      U64 const word = keyWord(at);
      if (writeKey) store64(slot + g.keyOffset() + at, word);
      sum.add(word);
    }
  }
  if (g.rowSpan() / 8 < laneWords) {
    for (U32 at = 0; at < g.rowSpan(); at += 8) {
      U64 const word = freshWord<alignedRow>(row, at, g.rowSize);
      store64(copy + g.rowOffset() + at, word);
      sum.add(word);
    }
  } else {
    // A long row is summed from what was stored, whole words that the loads can take over.
    for (U32 at = 0; at < g.rowSpan(); at += 8)
      store64(copy + g.rowOffset() + at, freshWord<alignedRow>(row, at, g.rowSize));
    addRow(sum, g.rowSpan() / 8,
           [copy](U32 i) { return load64(copy + Geometry::rowOffset() + 8 * i); });
  }
  store64(copy + g.checkOffset(), sum.value());
  sequenceOf(slot).store(sequenceWord(next, index), std::memory_order_release);
}

/// Writes the row into the spare copy, summing it on the way, and publishes it under the state
/// word `state`. A live copy is summed with `key`, which `writeKey` also puts into the slot (the
/// writer does that only while the slot shows no row); otherwise the slot's key is left as it
/// is. A null row is written as zeros; padding is written as zeros, so that the checksum sees
/// only defined bytes. `alignedRow` says that the row is 4-byte aligned.
template <bool alignedRow = false>
[[gnu::always_inline]] inline void publish(Geometry const& g, std::byte* slot, U64 index,
                                           void const* key, void const* row, U32 state,
                                           bool writeKey) {
  publishAfter<alignedRow>(
      g, slot, index, ownSequence(slot), [&](U32 at) { return freshWord(key, at, g.keySize); }, row,
      state, writeKey);
}

/// The region word of the header: page offset (32 bits), log2 of the slot count (6 bits) and a
/// 26-bit check, switched in one store when the table grows.
struct Region {
  U64 offsetPages = 0;
  unsigned log2 = 0;
  /// Not in the word: each copy of the region carries it (see stateWord).
  U32 generation = 0;

  static constexpr U64 bodyMask = (U64{1} << 38) - 1;
  constexpr U64 word() const {
    U64 const body = (offsetPages & 0xFFFFFFFFULL) | (U64{log2} << 32);
    return body | (Kiv::mix64(body ^ 0x7265676e) << 38);
  }
  /// False when the word's check fails or its values are out of range.
  static constexpr bool decode(U64 word, Region& out) {
    U64 const body = word & bodyMask;
    if ((Kiv::mix64(body ^ 0x7265676e) << 38) != (word & ~bodyMask)) return false;
    out.offsetPages = body & 0xFFFFFFFFULL;
    out.log2 = static_cast<unsigned>(body >> 32);
    return out.log2 >= minCapacityLog2 && out.log2 <= maxCapacityLog2 &&
           out.offsetPages * pageBytes >= headerBytes;
  }
  constexpr U64 capacity() const { return U64{1} << log2; }
  constexpr U64 offset() const { return offsetPages * pageBytes; }
  constexpr U64 end(U32 slotSize) const { return offset() + capacity() * slotSize; }
};

/// The first page of a table file.
struct FileHeader {
  static constexpr char magicWord[8] = {'q', 'u', 'a', 'r', 'n', 't', 'b', 1};
  /// 2: the slot's sequence word is checked, and copies carry their region's generation.
  /// 3: the key is kept once per slot, slots fill 32-byte units, and the header counts moves.
  static constexpr U32 version = 3;

  char magic[8];
  U32 layoutVersion;
  U32 slotSize;
  U32 keySize;
  U32 rowSize;
  U64 typeId;
  char typeName[88];
  U64 check;  // of the bytes before it
  alignas(64) std::atomic<U64> region;
  /// How often the region has moved; a reader compares it to tell a move from damage, also
  /// when a region comes back to the place of an earlier one.
  std::atomic<U64> moves;
  alignas(64) std::atomic<U64> rows;  // live rows, for size(); apart from the region word

  static constexpr size_t checkedBytes = 120;
  static constexpr U64 checkSeed = 0x68647220;
  U64 expectedCheck() const {
    return checksum(reinterpret_cast<std::byte const*>(this), checkedBytes, checkSeed);
  }
};
static_assert(std::atomic<U64>::is_always_lock_free &&
              std::atomic_ref<U64>::required_alignment <= 8);
// Regions start on a page and slots fill whole 32-byte units, so every sequence word is aligned.
static_assert(Geometry{1, 1}.slotSize() % 32 == 0 && pageBytes % 32 == 0);
static_assert(Geometry{8, 24}.slotSize() == 96 && Geometry{8, 24}.copyOffset(1) == 56);
static_assert(offsetof(FileHeader, layoutVersion) == 8 && offsetof(FileHeader, typeId) == 24);
static_assert(offsetof(FileHeader, typeName) == 32 && offsetof(FileHeader, check) == 120);
static_assert(offsetof(FileHeader, region) == 128 && offsetof(FileHeader, moves) == 136);
static_assert(offsetof(FileHeader, rows) == 192);
static_assert(sizeof(FileHeader) == 256 && sizeof(FileHeader) <= headerBytes);

}  // namespace Quarn
