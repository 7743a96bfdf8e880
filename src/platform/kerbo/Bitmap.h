#pragma once
// Bitmaps of fixed size: index pools that hand out their lowest free position.
#include <vector>

#include "platform/kiv/Ptr.h"
#include "platform/kiv/Types.h"

namespace Kerbo {

struct HBitmap {
  /// The state every bit takes when the bitmap is built.
  enum BitState : U32 { allSet = 0, allClear = 1 };
  /// Which clear bit a search prefers when several qualify.
  enum IndexPreference : U32 { lowest = 0, highest = 1 };
  static constexpr U32 none = 0xFFFFFFFF;
};

/// A fixed number of bits with a summary word per 64 words, so that the search for a clear bit
/// skips full stretches. Positions at or above size() are refused by a fatal assertion.
class Bitmap : public Kiv::PtrInterface {
 public:
  Bitmap(U64 id, U32 size, HBitmap::BitState initial);

  U64 id() const { return id_; }
  U32 size() const { return size_; }
  U32 setCount() const { return setCount_; }

  bool isBitSet(U32 bit) const;
  void setBit(U32 bit);
  void clearBit(U32 bit);

  /// A clear bit in [from, to] (both inclusive, `to` clamped to the last bit), the lowest or
  /// the highest as `preference` asks; HBitmap::none when there is none.
  U32 findClearBitInRange(U32 from, U32 to, HBitmap::IndexPreference preference) const;

 private:
  U32 lowestClear(U32 from, U32 to) const;
  U32 highestClear(U32 from, U32 to) const;
  void markWord(size_t word);

  U64 id_;
  U32 size_;
  U32 setCount_ = 0;
  std::vector<U64> words_;
  // Bit w of full_[w / 64] is set when words_[w] has every one of its bits set.
  std::vector<U64> full_;
};

}  // namespace Kerbo
