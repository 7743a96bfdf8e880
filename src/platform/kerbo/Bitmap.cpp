/*
 * Keeps a fixed-size bitmap in 64-bit words and finds clear bits in it. Setting or clearing a bit
 * updates the word, the count of set bits and a summary of full words, in that order. The search
 * for the lowest clear bit uses the summary to jump over full words, while the search for the
 * highest reads the words themselves.
 */
#include "platform/kerbo/Bitmap.h"

#include <bit>

#include "platform/kiv/Exception.h"

namespace Kerbo {

namespace {
constexpr U64 allOnes = ~U64{0};

/// The bits of a word that lie within [from, to], both given as bit numbers of the whole map.
U64 windowOf(size_t word, U32 from, U32 to) {
  // The word must overlap [from, to], which keeps both shifts below 64. For word 1 and the range
  // 70 to 100, the mask keeps bits 6 to 36.
  U64 const first = U64{word} * 64;
  U64 mask = allOnes;
  if (from > first) mask &= allOnes << (from - first);
  if (to < first + 63) mask &= allOnes >> (63 - (to - first));
  return mask;
}
}  // namespace

Bitmap::Bitmap(U64 id, U32 size, HBitmap::BitState initial)
    : id_(id), size_(size), words_((size_t{size} + 63) / 64), full_((words_.size() + 63) / 64) {
  if (initial == HBitmap::allClear) return;
  for (U32 bit = 0; bit < size_; ++bit) setBit(bit);
}

bool Bitmap::isBitSet(U32 bit) const {
  KIV_ASSERT(bit < size_);
  return (words_[bit / 64] >> (bit % 64)) & 1;
}

void Bitmap::setBit(U32 bit) {
  KIV_ASSERT(bit < size_);
  U64& word = words_[bit / 64];
  U64 const mask = U64{1} << (bit % 64);
  // A repeated set must leave the count alone.
  if (word & mask) return;
  word |= mask;
  ++setCount_;
  markWord(bit / 64);
}

void Bitmap::clearBit(U32 bit) {
  KIV_ASSERT(bit < size_);
  U64& word = words_[bit / 64];
  U64 const mask = U64{1} << (bit % 64);
  if (!(word & mask)) return;
  word &= ~mask;
  --setCount_;
  markWord(bit / 64);
}

void Bitmap::markWord(size_t word) {
  // The last word counts as full when every bit below size() is set.
  U64 const valid =
      (word + 1 == words_.size() && size_ % 64) ? (U64{1} << (size_ % 64)) - 1 : allOnes;
  U64 const mask = U64{1} << (word % 64);
  if ((words_[word] & valid) == valid) {
    full_[word / 64] |= mask;
  } else {
    full_[word / 64] &= ~mask;
  }
}

U32 Bitmap::findClearBitInRange(U32 from, U32 to, HBitmap::IndexPreference preference) const {
  // Without this, size_ - 1 would wrap below.
  if (size_ == 0) return HBitmap::none;
  if (to >= size_) to = size_ - 1;
  if (from > to) return HBitmap::none;
  return preference == HBitmap::highest ? highestClear(from, to) : lowestClear(from, to);
}

U32 Bitmap::lowestClear(U32 from, U32 to) const {
  size_t const last = to / 64;
  for (size_t word = from / 64; word <= last;) {
    // Whole runs of full words are skipped through the summary.
    U64 const notFull = ~full_[word / 64] & (allOnes << (word % 64));
    if (!notFull) {
      word = (word / 64 + 1) * 64;
      continue;
    }
    word = (word / 64) * 64 + std::countr_zero(notFull);
    // Summary bits past the last word stay clear, so the jump can land beyond the range.
    if (word > last) break;
    U64 const free = ~words_[word] & windowOf(word, from, to);
    if (free) return static_cast<U32>(word * 64 + std::countr_zero(free));
    ++word;
  }
  return HBitmap::none;
}

U32 Bitmap::highestClear(U32 from, U32 to) const {
  // The decrement happens in the test, so word 0 is still visited before the loop ends.
  for (size_t word = to / 64 + 1; word-- > from / 64;) {
    U64 const free = ~words_[word] & windowOf(word, from, to);
    if (free) return static_cast<U32>(word * 64 + 63 - std::countl_zero(free));
  }
  return HBitmap::none;
}

}  // namespace Kerbo
