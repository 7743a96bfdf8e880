#pragma once
// Row types and file helpers shared by the table tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/quarn/QuarnMap.h"

namespace QuarnTest {

/// A row that proves it is whole: `check` is derived from the other two words.
struct Sample {
  U64 key;
  U64 version;
  U64 check;

  static Sample of(U64 key, U64 version) {
    return {key, version, key * 0x9e3779b97f4a7c15ULL ^ version};
  }
  bool whole() const { return check == (key * 0x9e3779b97f4a7c15ULL ^ version); }
  bool operator==(Sample const&) const = default;
};

using SampleTable = Quarn::QuarnMap<U64, Sample>;

/// A Sample padded to the length of a register snapshot. Its two copies fill most of a page,
/// so its slots keep them apart from their words and keys.
struct PageSample {
  Sample sample;
  U64 fill[202];

  static PageSample of(U64 key, U64 version) {
    PageSample row{Sample::of(key, version), {}};
    for (U64 i = 0; i < std::size(row.fill); ++i) row.fill[i] = row.sample.check + i;
    return row;
  }
  bool whole() const {
    for (U64 i = 0; i < std::size(fill); ++i)
      if (fill[i] != sample.check + i) return false;
    return sample.whole();
  }
  bool operator==(PageSample const&) const = default;
};

using PageTable = Quarn::QuarnMap<U64, PageSample>;

/// The Sample that a row of either kind starts with.
inline Sample const& sampleOf(Sample const& row) { return row; }
inline Sample const& sampleOf(PageSample const& row) { return row.sample; }

/// Runs `check.template operator()<Row>()` for rows whose slots are one piece (Sample) and for
/// rows whose slots keep their copies apart (PageSample), each under a trace naming the layout.
template <class Check>
void forBothLayouts(Check&& check) {
  {
    SCOPED_TRACE("slots in one piece");
    check.template operator()<Sample>();
  }
  {
    SCOPED_TRACE("slots with their copies apart");
    check.template operator()<PageSample>();
  }
}

/// The same key with a row of another shape: its files must not mount as SampleTable.
struct Other {
  U64 a;
  U32 b;
  U32 c;
};
using OtherTable = Quarn::QuarnMap<U64, Other>;

inline std::vector<char> readFile(std::string const& path) {
  std::vector<char> bytes;
  int const fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  bytes.resize(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
  if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    bytes.clear();
  ::close(fd);
  return bytes;
}

inline void writeFile(std::string const& path, std::vector<char> const& bytes, size_t at = 0,
                      size_t length = std::string::npos) {
  int const fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return;
  if (length == std::string::npos) length = bytes.size() - at;
  (void)!::pwrite(fd, bytes.data() + at, length, static_cast<off_t>(at));
  ::close(fd);
}

/// Every offset in the file where the eight bytes of `word` appear.
inline std::vector<size_t> offsetsOf(std::vector<char> const& bytes, U64 word) {
  std::vector<size_t> found;
  for (size_t at = 0; at + 8 <= bytes.size(); at += 8)
    if (std::memcmp(bytes.data() + at, &word, 8) == 0) found.push_back(at);
  return found;
}

/// The layouts of SampleTable's and PageTable's slots.
inline constexpr Quarn::Geometry sampleGeometry{sizeof(U64), sizeof(Sample)};
inline constexpr Quarn::Geometry pageGeometry{sizeof(U64), sizeof(PageSample)};
static_assert(!sampleGeometry.apart() && pageGeometry.apart());

/// The region that the file's header names.
inline Quarn::Region regionOf(std::vector<char> const& bytes) {
  Quarn::Region region;
  U64 word = 0;
  std::memcpy(&word, bytes.data() + offsetof(Quarn::FileHeader, region), 8);
  if (!Quarn::Region::decode(word, region)) return {};
  return region;
}

/// Where the slot of the row for `key` (eight bytes) lies in a file of tables of geometry `g`:
/// its head and its copies; the head's offset is 0 when no slot holds the key.
struct SlotAt {
  size_t slot = 0;
  size_t published = 0;
  size_t spare = 0;
  U32 sequence = 0;
};
inline SlotAt slotOf(std::vector<char> const& bytes, U64 key,
                     Quarn::Geometry const& g = sampleGeometry) {
  Quarn::Region const region = regionOf(bytes);
  for (U64 i = 0; i < region.capacity(); ++i) {
    size_t const slot = region.offset() + i * g.headStride();
    size_t const copies = region.offset() + g.copiesStart(region.capacity()) + i * g.copyStride();
    U64 word = 0;
    std::memcpy(&word, bytes.data() + slot, 8);
    U32 const sequence = Quarn::sequenceIn(word);
    U64 shown = 0;
    std::memcpy(&shown, bytes.data() + slot + g.keyOffset(), 8);
    if (shown == key)
      return {slot, copies + g.copyOffset(sequence),
              copies + g.copyOffset(Quarn::nextSequence(sequence)), sequence};
  }
  return {};
}

/// Rewrites the header's layout version, sealing the header again as a writer of that version
/// would have.
inline void layoutVersionIs(std::vector<char>& bytes, U32 version) {
  std::memcpy(bytes.data() + offsetof(Quarn::FileHeader, layoutVersion), &version, 4);
  U64 const check = Quarn::checksum(reinterpret_cast<std::byte const*>(bytes.data()),
                                    Quarn::FileHeader::checkedBytes, Quarn::FileHeader::checkSeed);
  std::memcpy(bytes.data() + offsetof(Quarn::FileHeader, check), &check, 8);
}

}  // namespace QuarnTest
