#pragma once
// The byte layout of a table file and the protocol by which one writer and many readers share it.
//
// A file is a header page and a region of 2^n slots (open addressing, linear probing). A slot
// holds its word, its key and two copies of its row, in one piece or, for rows of about half a
// page or more, with the copies apart (see Geometry); the copy with the parity of the word's
// sequence is the published one. The writer fills the other copy and then publishes it with one
// store of the word, so a reader copies a row without waiting and a writer that dies mid-write
// leaves the published copy untouched. The word carries everything else a copy needs: its
// state, its sequence, the generation of its region and a check of all of these, the slot's
// index, the key while the copy is live and the copy's row. A word, key or copy that does not
// match the check is damaged and is never read as a state or handed out as data. Growing builds
// a new region elsewhere in the file, switches the header's region word and gives the old
// region's memory back; a reader that meets damage while the region moved under it looks again
// in the new region instead of reporting it. Every word names the generation of its region, so
// that a writer that finds the region word damaged can tell the current region from the one it
// replaced.
//
// Why one word: an overwrite waits on its slot's cache miss and little else, so the layout is
// as small as two copies allow. A 24-byte row under an 8-byte key takes one 64-byte slot, one
// cache line, where a header and a 64-bit checksum in each copy would take 96 bytes over two
// lines, and half again as much memory for the address translation to cover. A reader also
// learns the published copy's state from the word it reads first, not from a second load that
// depends on it. The price is a 32-bit check in place of 64 bits: a change to any single 32-bit
// half of a word of the key or the row, to the state, sequence or generation, or to the check
// is always detected, as is a zeroed word (zero is no state); wider damage passes with odds of
// about one in four billion instead of one in 2^64. The sequence is 12 bits: only its parity
// names the copy, and its other bits let a reader tell that the writer republished the slot
// during its copy; a copy is only ever handed out once it matches the check of the word that
// published it. A copy changed in place (rowForUpdate) is staged in the writer's memory only.
//
// Why copies apart for long rows: a region is at most three quarters full and often little
// more than a third, and every slot's word is sealed when the region is made. Were the copies
// next to the words, every page of the region would be backed. Kept apart, an empty slot's
// copies are never touched (a copy that holds no row is not checked), so its pages stay holes.
#include <algorithm>
#include <array>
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

/// Where the parts of a slot lie, from the sizes of the key and the row. A slot is its head, a
/// U64 word and the key (padded to 8 bytes), and its two copies of the row (each padded to 8
/// bytes, copy 0 first).
///
/// In line, the copies follow the head and the slot is one piece: one of up to 64 bytes fills
/// 32 or 64, so that it never straddles two cache lines, and a longer one fills 32-byte units.
/// Apart, when two copies fill whole pages with at most a quarter of them to spare, the region
/// holds the heads first, densely, and then each slot's copies in pages of their own. Probes
/// read only heads, and nothing reads or writes the copies of a slot that never held a row, so
/// the pages of an empty slot are never backed by memory. A reader's view of a slot is the key
/// followed by the published copy.
struct Geometry {
  U32 keySize;
  U32 rowSize;

  constexpr U32 keySpan() const { return static_cast<U32>(roundUp(keySize, 8)); }
  constexpr U32 rowSpan() const { return static_cast<U32>(roundUp(rowSize, 8)); }
  /// The check's place in the head: the high half of the word.
  static constexpr U32 checkOffset() { return 4; }
  /// The key's place in the head.
  static constexpr U32 keyOffset() { return 8; }
  constexpr U32 headSpan() const { return keyOffset() + keySpan(); }
  constexpr U32 copiesSpan() const { return 2 * rowSpan(); }
  /// Whether the copies lie apart from the heads: whether two copies fill whole pages with at
  /// most a quarter of them to spare.
  constexpr bool apart() const {
    U64 const pages = roundUp(copiesSpan(), pageBytes);
    return (pages - copiesSpan()) * 4 <= pages;
  }
  /// The bytes from one slot's head to the next's. Apart, a head fills 16, 32 or 64 bytes or
  /// whole cache lines, so that none straddles two lines.
  constexpr U32 headStride() const {
    if (!apart()) return inLineSize();
    U32 const used = headSpan();
    return used <= 16 ? 16 : used <= 32 ? 32 : static_cast<U32>(roundUp(used, 64));
  }
  /// The bytes from one slot's copies to the next's.
  constexpr U32 copyStride() const {
    return apart() ? static_cast<U32>(roundUp(copiesSpan(), pageBytes)) : inLineSize();
  }
  /// Where slot 0's copies lie in a region of `capacity` slots: in line, after its head;
  /// apart, on the first page after the heads.
  constexpr U64 copiesStart(U64 capacity) const {
    return apart() ? roundUp(capacity * headStride(), pageBytes) : headSpan();
  }
  constexpr U64 regionBytes(U64 capacity) const {
    return apart() ? copiesStart(capacity) + capacity * copyStride() : capacity * inLineSize();
  }
  /// The place of the copy of `sequence` among its slot's copies.
  constexpr U32 copyOffset(U32 sequence) const { return (sequence & 1) * rowSpan(); }
  /// The bytes that one slot takes, as the file header records them.
  constexpr U32 slotSize() const { return apart() ? headStride() + copyStride() : inLineSize(); }
  constexpr U32 viewSize() const { return keySpan() + rowSpan(); }

 private:
  constexpr U32 inLineSize() const {
    U32 const used = headSpan() + copiesSpan();
    return used <= 32 ? 32 : used <= 64 ? 64 : static_cast<U32>(roundUp(used, 32));
  }
};

/// A slot of a mapped region: its word and key at `head`, its copies from `copies` on.
struct Slot {
  std::byte* head;
  std::byte* copies;

  std::byte* key() const { return head + Geometry::keyOffset(); }
  std::byte* copy(Geometry const& g, U32 sequence) const { return copies + g.copyOffset(sequence); }
};

/// The state of the published copy. Zero is not a state, so a zeroed word reads as damaged.
enum class State : U32 { empty = 1, live = 2, deleted = 3 };

/// A slot's word: in its low half the stamp, which is the state (bits 0-3), the sequence (bits
/// 4-15) and the region's generation (bits 16-31); in its high half the check.
inline constexpr U32 sequenceMask = 0xFFF;
inline constexpr U32 generationMask = 0xFFFF;
/// What a publish stamps on a slot besides the sequence: the copy's state and its region's
/// generation, the latter kept as its bits of the stamp.
struct Mark {
  State state;
  U32 generationBits;

  constexpr Mark(State state, U32 generation)
      : state(state), generationBits((generation & generationMask) << 16) {}
  /// The stamp without its sequence.
  constexpr U32 word() const { return static_cast<U32>(state) | generationBits; }
};
/// A stamp without its sequence.
constexpr U32 stateWord(State state, U32 generation) { return Mark(state, generation).word(); }
constexpr U32 stateOf(U64 word) { return word & 0xF; }
constexpr U32 sequenceIn(U64 word) { return (word >> 4) & sequenceMask; }
constexpr U32 generationOf(U64 word) { return (word >> 16) & generationMask; }
constexpr U32 stampOf(U64 word) { return static_cast<U32>(word); }
constexpr U32 checkIn(U64 word) { return static_cast<U32>(word >> 32); }
constexpr bool isState(U64 word, State state) { return stateOf(word) == static_cast<U32>(state); }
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

/// A 64-bit check of a run of 64-bit words, for the file header: the words as digits of a
/// polynomial in an odd multiplier, so that any change to a single word always changes it.
class Checksum {
 public:
  explicit Checksum(U64 seed) : h_(seed) {}
  void add(U64 word) { h_ = (h_ + word) * 0x9e3779b97f4a7c15ULL; }
  U64 value() const { return h_ ^ (h_ >> 29); }

 private:
  U64 h_;
};

/// The check of `n` bytes (a multiple of 8).
inline U64 checksum(std::byte const* p, size_t n, U64 seed) {
  Checksum sum(seed);
  for (size_t i = 0; i < n; i += 8) sum.add(load64(p + i));
  return sum.value();
}

/// The 32-bit check of a slot's word, of a run of 64-bit words. The words' low halves and
/// their high halves are the digits of two polynomials modulo 2^32, in odd multipliers, and
/// the check is their sum, mixed by a bijection: a change to a single half changes one
/// polynomial and not the other, so it always changes the check. The two run side by side, so
/// the check takes no longer to wait for than one of them.
class SlotCheck {
 public:
  /// The check of a slot: the seed is a bijection of the index, so a copy in the wrong place
  /// always fails it.
  static SlotCheck of(U64 index) {
    return SlotCheck(static_cast<U32>(index) * 0x9e3779b1u + 0x7f4a7c15u);
  }
  explicit SlotCheck(U32 seed) : low_(seed), high_(0x85ebca6bu) {}
  void add(U64 word) { add(static_cast<U32>(word), static_cast<U32>(word >> 32)); }
  /// add() of the word whose halves are `low` and `high`.
  void add(U32 low, U32 high) {
    low_ = (low_ + low) * 0x9e3779b1u;
    high_ = (high_ + high) * 0xc2b2ae35u;
  }
  U32 value() const {
    U32 x = low_ + high_;
    x ^= x >> 16;
    x *= 0x7feb352du;
    return x ^ (x >> 15);
  }

 private:
  U32 low_;
  U32 high_;
};

/// Rows of at least this many words are summed in four interleaved lanes, whose
/// multiplications overlap; the lanes' checks then enter the slot's check as the halves of two
/// words. A change to a single half still always changes the check: it changes its lane's, and
/// that one half.
inline constexpr U32 laneWords = 16;

/// Adds the `words` words of a row to `sum`; `word(i)` gives the i-th.
template <class Word>
[[gnu::always_inline]] inline void addRow(SlotCheck& sum, U32 words, Word&& word) {
  if (words < laneWords) {
    for (U32 i = 0; i < words; ++i) sum.add(word(i));
    return;
  }
  SlotCheck lanes[4] = {SlotCheck(1), SlotCheck(2), SlotCheck(3), SlotCheck(4)};
  U32 i = 0;
  for (; i + 4 <= words; i += 4)
    for (U32 j = 0; j < 4; ++j) lanes[j].add(word(i + j));
  for (; i < words; ++i) lanes[i % 4].add(word(i));
  sum.add(lanes[0].value() | U64{lanes[1].value()} << 32);
  sum.add(lanes[2].value() | U64{lanes[3].value()} << 32);
}

/// Eight bytes at `p + at` of an object of `size` bytes, zero past its end, read in 32-bit
/// pieces and given as those, the low one first. The writer reads callers' objects and its own
/// fresh stores this way: those were usually stored field by field, and a wider load over several
/// narrower stores cannot be forwarded from them, so it would wait until they reach the cache and
/// stall every write. `aligned` says that `p` is known to be 4-byte aligned, which saves the test.
template <bool aligned = false>
inline std::array<U32, 2> freshHalves(void const* p, size_t at, size_t size) {
  if (!p || at >= size) return {0, 0};
  auto const* const bytes = static_cast<std::byte const*>(p) + at;
  if (at + 8 <= size && (aligned || reinterpret_cast<uintptr_t>(bytes) % 4 == 0))
    return {__atomic_load_n(reinterpret_cast<U32 const*>(bytes), __ATOMIC_RELAXED),
            __atomic_load_n(reinterpret_cast<U32 const*>(bytes + 4), __ATOMIC_RELAXED)};
  std::array<U32, 2> halves{};
  std::memcpy(halves.data(), bytes, std::min<size_t>(8, size - at));
  return halves;
}
/// The same eight bytes as one word.
template <bool aligned = false>
inline U64 freshWord(void const* p, size_t at, size_t size) {
  auto const [low, high] = freshHalves<aligned>(p, at, size);
  return low | U64{high} << 32;
}
static_assert(std::endian::native == std::endian::little, "words are composed little-endian");

/// The hash of a key's padded bytes (`span` is a multiple of 8); its top bits pick the home
/// slot.
inline U64 keyHash(std::byte const* key, size_t span) {
  U64 h = load64(key) * 0x9e3779b97f4a7c15ULL;
  for (size_t i = 8; i < span; i += 8)
    h = (std::rotl(h, 27) ^ load64(key + i)) * 0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 32);
}

inline std::atomic_ref<U64> wordOf(std::byte const* slot) {
  return std::atomic_ref<U64>(*reinterpret_cast<U64*>(const_cast<std::byte*>(slot)));
}

inline Look lookOf(U64 word) {
  switch (static_cast<State>(stateOf(word))) {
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

/// The check of a copy at slot `index` published under `stamp`: the key while the copy is
/// live, whose bytes lie at `key`, the row, whose word at `at` is `word(at)`, and the stamp. A
/// copy that is not live holds no row, and its check covers neither: so nothing reads or
/// writes the copies of a slot that holds no row. The stamp goes last: a writer learns the
/// sequence only from the slot's word, which may have to come from memory, and the key and the
/// row can be summed while it waits.
template <class Word>
[[gnu::always_inline]] inline U32 copyCheck(Geometry const& g, std::byte const* key, U32 stamp,
                                            U64 index, Word&& word) {
  SlotCheck sum = SlotCheck::of(index);
  if (isState(stamp, State::live)) {
    for (U32 at = 0; at < g.keySpan(); at += 8) sum.add(load64(key + at));
    addRow(sum, g.rowSpan() / 8, [&](U32 i) { return word(8 * i); });
  }
  sum.add(stamp);
  return sum.value();
}

/// Judges the copy at `copy` that `word` publishes at slot `index`, with the key at `key`; only
/// a live copy is read.
[[gnu::always_inline]] inline Look judge(Geometry const& g, std::byte const* key,
                                         std::byte const* copy, U64 word, U64 index) {
  Look const look = lookOf(word);
  if (look == Look::damaged ||
      checkIn(word) !=
          copyCheck(g, key, stampOf(word), index, [copy](U32 at) { return load64(copy + at); }))
    return Look::damaged;
  return look;
}

/// A reader's copy of a slot's key and published copy into `view` (Geometry::viewSize bytes),
/// which holds anything unless the slot is live. Never waits: when the writer republishes the
/// slot during every attempt, the last copy counts if it matches the word read before it or,
/// were it republished since, the word read after it.
inline Look readSlot(Geometry const& g, Slot slot, U64 index, std::byte* view) {
  constexpr int attempts = 16;
  auto const word = wordOf(slot.head);
  std::byte* const copy = view + g.keySpan();
  for (int attempt = 1;; ++attempt) {
    U64 const before = word.load(std::memory_order_acquire);
    // A word without a row is judged by itself.
    if (lookOf(before) != Look::live) return judge(g, nullptr, nullptr, before, index);
    std::memcpy(view, slot.key(), g.keySpan());
    std::memcpy(copy, slot.copy(g, sequenceIn(before)), g.rowSpan());
    std::atomic_thread_fence(std::memory_order_acquire);
    U64 const after = word.load(std::memory_order_relaxed);
    if (after == before) return judge(g, view, copy, before, index);
    if (attempt == attempts) {
      Look const look = judge(g, view, copy, before, index);
      if (look != Look::damaged || ((sequenceIn(after) ^ sequenceIn(before)) & 1) != 0) return look;
      return judge(g, view, copy, after, index);
    }
  }
}

/// The writer's view of its own slot. A slot whose word is damaged has no published copy: it
/// reads as damaged, and the next publish gives it a sound word again.
inline U64 ownWord(Slot slot) { return wordOf(slot.head).load(std::memory_order_relaxed); }
inline std::byte* publishedCopy(Geometry const& g, Slot slot) {
  return slot.copy(g, sequenceIn(ownWord(slot)));
}
inline Look ownLook(Geometry const& g, Slot slot, U64 index) {
  U64 const word = ownWord(slot);
  return judge(g, slot.key(), slot.copy(g, sequenceIn(word)), word, index);
}

/// The sequence that follows `sequence`.
constexpr U32 nextSequence(U32 sequence) { return (sequence + 1) & sequenceMask; }

/// The copy the next publish of `slot` will expose.
inline std::byte* spareCopy(Geometry const& g, Slot slot) {
  return slot.copy(g, nextSequence(sequenceIn(ownWord(slot))));
}

/// The word that publishes the copy of sequence `sequence` under the state word `state`, whose
/// check is `check`.
constexpr U64 publishingWord(U32 state, U32 sequence, U32 check) {
  return state | sequence << 4 | U64{check} << 32;
}

/// The stamp of the publish that follows the word `published` under `mark`: that of the next
/// sequence, whose copy is the spare one. The state takes the low four bits, so the sequence
/// steps on by itself; it wraps into the generation's bits, which are masked off.
constexpr U32 nextStamp(U64 published, Mark mark) {
  return ((stampOf(published) + (1u << 4)) & (sequenceMask << 4)) | mark.word();
}
static_assert(nextStamp(publishingWord(stateWord(State::live, 7), 0xFFF, 1),
                        Mark(State::live, 7)) ==
              stampOf(publishingWord(stateWord(State::live, 7), 0, 0)));

/// Publishes the spare copy, whose row (and key, for a live copy) is already in place, under
/// `mark`.
[[gnu::always_inline]] inline void seal(Geometry const& g, Slot slot, U64 index, Mark mark) {
  U32 const stamp = nextStamp(ownWord(slot), mark);
  std::byte* const copy = slot.copy(g, sequenceIn(stamp));
  U32 const check = copyCheck(g, slot.key(), stamp, index,
                              [&](U32 at) { return freshWord<true>(copy, at, g.rowSpan()); });
  wordOf(slot.head).store(stamp | U64{check} << 32, std::memory_order_release);
}

/// publish() (below) for a slot whose word the writer holds already, `published`; the key's
/// padded words are `keyWord(at)`. An overwrite has just read the word in its search, and
/// reads it only once. The loops over a short key and row are unrolled: once this is inlined
/// their counts are known, and on a path this short the counting would show.
template <bool alignedRow, class KeyWord>
[[gnu::always_inline]] inline void publishAfter(Geometry const& g, Slot slot, U64 index,
                                                U64 published, KeyWord&& keyWord, void const* row,
                                                Mark mark, bool writeKey) {
  // Orders the previous publish of this slot before the stores into the copy it retired.
  std::atomic_thread_fence(std::memory_order_release);
  U32 const stamp = nextStamp(published, mark);
  std::byte* const copy = slot.copy(g, sequenceIn(stamp));
  SlotCheck sum = SlotCheck::of(index);
  if (mark.state == State::live) {
    // Bounds held in locals: the compiler unrolls a loop as asked only then.
    U32 const keySpan = g.keySpan();
    U32 const rowSpan = g.rowSpan();
#pragma GCC unroll 4
    for (U32 at = 0; at < keySpan; at += 8) {
      U64 const word = keyWord(at);
      if (writeKey) store64(slot.key() + at, word);
      sum.add(word);
    }
    if (rowSpan / 8 < laneWords) {
      // Stored in the halves it was read in, which the check takes as they are.
#pragma GCC unroll 16
      for (U32 at = 0; at < rowSpan; at += 8) {
        auto const [low, high] = freshHalves<alignedRow>(row, at, g.rowSize);
        store32(copy + at, low);
        store32(copy + at + 4, high);
        sum.add(low, high);
      }
    } else {
      // A long row is summed from what was stored, whole words that the loads can take over.
      for (U32 at = 0; at < g.rowSpan(); at += 8)
        store64(copy + at, freshWord<alignedRow>(row, at, g.rowSize));
      addRow(sum, g.rowSpan() / 8, [copy](U32 i) { return load64(copy + 8 * i); });
    }
  }
  sum.add(stamp);
  wordOf(slot.head).store(stamp | U64{sum.value()} << 32, std::memory_order_release);
}

/// Writes the row into the spare copy, summing it on the way, and publishes it under `mark`. A live
/// copy is summed with `key`, which `writeKey` also puts into the slot (the writer does that only
/// while the slot shows no row); otherwise the slot's key is left as it is and no row is written
/// (`row` may then be null). Padding is written as zeros, so that the check sees only defined
/// bytes. `alignedRow` says that the row is 4-byte aligned.
template <bool alignedRow = false>
[[gnu::always_inline]] inline void publish(Geometry const& g, Slot slot, U64 index, void const* key,
                                           void const* row, Mark mark, bool writeKey) {
  publishAfter<alignedRow>(
      g, slot, index, ownWord(slot), [&](U32 at) { return freshWord(key, at, g.keySize); }, row,
      mark, writeKey);
}

/// The region word of the header: page offset (32 bits), log2 of the slot count (6 bits) and a
/// 26-bit check, switched in one store when the table grows.
struct Region {
  U64 offsetPages = 0;
  unsigned log2 = 0;
  /// Not in the word: each slot's word carries it (see stateWord).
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
  constexpr U64 end(Geometry const& g) const { return offset() + g.regionBytes(capacity()); }
};

/// The first page of a table file.
struct FileHeader {
  static constexpr char magicWord[8] = {'q', 'u', 'a', 'r', 'n', 't', 'b', 1};
  /// 2: the slot's sequence word is checked, and copies carry their region's generation.
  /// 3: the key is kept once per slot, slots fill 32-byte units, and the header counts moves.
  /// 4: the state, sequence and generation are in the slot's word with one check of all the
  /// published copy, and a slot of up to 64 bytes keeps to one cache line.
  /// 5: a slot whose copies fill whole pages keeps them apart from its word and key, and a copy
  /// that holds no row is neither written nor checked.
  static constexpr U32 version = 5;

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
// Regions start on a page, slots in line fill whole 32-byte units and heads apart 16-byte
// units, so every word is aligned.
static_assert(Geometry{1, 1}.slotSize() == 32 && pageBytes % 64 == 0);
static_assert(Geometry{8, 16}.slotSize() == 64 && Geometry{8, 16}.copiesStart(8) == 16);
static_assert(Geometry{8, 24}.slotSize() == 64 && Geometry{8, 24}.copyOffset(1) == 24);
static_assert(Geometry{8, 32}.slotSize() == 96 && !Geometry{8, 32}.apart());
static_assert(!Geometry{8, 1500}.apart() && Geometry{8, 1500}.slotSize() == 3040);
// The register snapshot: 1,640-byte rows, two to a page.
static_assert(Geometry{8, 1640}.apart() && Geometry{8, 1640}.headStride() == 16);
static_assert(Geometry{8, 1640}.copyStride() == pageBytes &&
              Geometry{8, 1640}.copiesStart(32768) == 32768 * 16);
static_assert(Geometry{8, 1640}.regionBytes(8) == pageBytes + 8 * pageBytes);
static_assert(publishingWord(stateWord(State::live, 0xABCD), 0x123, 0x89ABCDEF) ==
              0x89ABCDEF'ABCD'1232ULL);
static_assert(offsetof(FileHeader, layoutVersion) == 8 && offsetof(FileHeader, typeId) == 24);
static_assert(offsetof(FileHeader, typeName) == 32 && offsetof(FileHeader, check) == 120);
static_assert(offsetof(FileHeader, region) == 128 && offsetof(FileHeader, moves) == 136);
static_assert(offsetof(FileHeader, rows) == 192);
static_assert(sizeof(FileHeader) == 256 && sizeof(FileHeader) <= headerBytes);

}  // namespace Quarn
