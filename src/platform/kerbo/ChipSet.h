#pragma once
// Sets of chip ids. A chip id is 8 bits wide, so a set holds at most 256 chips.
#include <bitset>
#include <initializer_list>
#include <ostream>

#include "platform/kiv/String.h"
#include "platform/kiv/Text.h"
#include "platform/kiv/Types.h"

namespace Kerbo {

/// A set of chip ids, visited in ascending order.
class ChipSet {
 public:
  static constexpr U32 capacity = 256;

  ChipSet() = default;
  ChipSet(std::initializer_list<U8> chips) {
    for (U8 chip : chips) insert(chip);
  }

  void insert(U8 chip) { bits_.set(chip); }
  void erase(U8 chip) { bits_.reset(chip); }
  bool contains(U8 chip) const { return bits_.test(chip); }
  bool empty() const { return bits_.none(); }
  U32 size() const { return static_cast<U32>(bits_.count()); }
  bool operator==(ChipSet const&) const = default;

 private:
  std::bitset<capacity> bits_;
};

/// Walks the chips of a set: `for (ChipSetIter it(set); it; ++it) use(it.key());`.
/// The set must outlive the walk.
class ChipSetIter {
 public:
  explicit ChipSetIter(ChipSet const& set) : set_(&set) { seek(0); }
  explicit operator bool() const { return next_ < ChipSet::capacity; }
  U8 key() const { return static_cast<U8>(next_); }
  ChipSetIter& operator++() {
    seek(next_ + 1);
    return *this;
  }

 private:
  void seek(U32 from) {
    next_ = from;
    while (next_ < ChipSet::capacity && !set_->contains(static_cast<U8>(next_))) ++next_;
  }
  ChipSet const* set_;
  U32 next_ = 0;
};

/// Text form "[0,1,5]"; the empty set is "[]".
std::ostream& operator<<(std::ostream& out, ChipSet const& set);
Kiv::String8 valueToStrep(ChipSet const& set);
/// Reads the text form back; a chip id above 255 or a malformed list raises the range exception.
ChipSet sequenceToValue(Kiv::TextIter& begin, Kiv::TextIter const& end, ChipSet*);

}  // namespace Kerbo
