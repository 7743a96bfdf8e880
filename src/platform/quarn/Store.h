#pragma once
// The storage of one table: its file (or local memory), header and current region, whatever the
// row type. QuarnMap puts typed rows on top; the byte layout is in Layout.h.
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/kiv/Exception.h"
#include "platform/kiv/String.h"
#include "platform/mem/Shared.h"
#include "platform/quarn/Layout.h"

namespace Quarn {

enum class Access { read, write };

/// Where a table lives. `path` is the file; `rows` is the room the writer makes when it creates
/// the file (the table grows past it as needed).
struct FileSpec {
  Kiv::String8 path;
  Access access = Access::write;
  U64 rows = 0;
};

/// Names the key and row types of a file; a file of another identity is refused.
struct RowIdentity {
  Kiv::String8 name;
  U64 id = 0;
};

/// A file that cannot be mounted: missing, of another row type, truncated, not a table, or (for
/// a writer) already written by another process. Nothing is changed in the file.
class MountRefusedException : public Kiv::Exception {
  using Kiv::Exception::Exception;
};

class Store {
 public:
  /// A table in local memory.
  Store(Geometry geometry, RowIdentity identity);
  /// A table in the file `file.path`; raises MountRefusedException.
  Store(Geometry geometry, RowIdentity identity, FileSpec const& file);
  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  Geometry const& geometry() const { return geometry_; }
  RowIdentity const& identity() const { return identity_; }
  bool writable() const { return writable_; }
  bool mounted() const { return file_ != nullptr; }
  /// The file's path; empty for a local table.
  Kiv::String8 const& path() const;

  /// A reader moves to the current region when the writer has switched it; a no-op for the
  /// writer. Raises Pelto::CorruptionDetectedException when the header's region is damaged.
  void follow() const {
    if (regionMoved()) followSlow();
  }
  /// True when the writer moved the region since the last follow(). The writer gives an old
  /// region's memory back at once, so a reader that meets damage asks this before it reports.
  bool regionMoved() const {
    return !writable_ && (header()->region.load(std::memory_order_acquire) != regionWord_ ||
                          header()->moves.load(std::memory_order_relaxed) != moves_);
  }
  Slot slot(U64 index) const {
    return {heads_ + index * geometry_.headStride(), copies_ + index * geometry_.copyStride()};
  }
  /// Slot 0's head and copies, from which a caller that knows the geometry at compile time finds
  /// the others.
  std::byte* firstHead() const { return heads_; }
  std::byte* firstCopies() const { return copies_; }
  unsigned log2() const { return region_.log2; }
  /// The shift that takes a key's hash to its home slot, and the mask of a slot's index: every
  /// search starts with them, so they are kept ready.
  unsigned shift() const { return shift_; }
  U64 mask() const { return mask_; }
  /// The state word under which the writer publishes a slot of the current region.
  Mark mark(State state) const {
    Mark mark = mark_;
    mark.state = state;
    return mark;
  }
  U64 regionWord() const { return regionWord_; }

  /// Live rows: the writer's own count, or what the writer last published for readers.
  U64 rows() const;

  // The writer's bookkeeping of slots in use.
  void rowAdded(bool reusedDeadSlot);
  void rowRemoved();
  /// Whether the writer found damaged slots at its mount that it has not written since; only
  /// then does a write need to ask whether the slot it overwrites was counted as a row.
  bool damageFound() const { return !damagedAtMount_.empty(); }
  /// Whether slot `index` is one of those. Damage that came after the mount does not count: the
  /// slot was counted by what the writer put there.
  bool damagedAtMount(U64 index) const {
    return std::binary_search(damagedAtMount_.begin(), damagedAtMount_.end(), index);
  }
  /// Whether an overwrite must go the long way: the table is read-only, the writer found damage
  /// at its mount that it has not written since, or rows are staged. The common write tests
  /// this once.
  bool overwriteNeedsCare() const { return care_ != 0; }
  /// The writer has `rows` rows staged for a commit.
  void stagedIs(U64 rows) {
    staged_ = rows;
    careChanged();
  }
  /// Slot `index`, found damaged at the mount, now holds a row again, or a removal.
  void damagedRowRewritten(U64 index, bool live);
  /// True when one more row in an unused slot would fill more than three quarters of the region.
  bool needsRoom() const { return (live_ + dead_ + 1) * 4 > region_.capacity() * 3; }
  /// Moves the live rows to a new region with room for half as many again (twice the size of a
  /// region full of rows), switches readers to it and gives the old region's memory back.
  /// Returns the number of damaged slots that could not be moved.
  U64 rehash();
  /// Empties every slot.
  void clear();

 private:
  void create(U64 rows);
  void adopt(bool writer);
  void scan();
  bool recoverRegion();
  Slot slotIn(Region const& region, U64 index) const;
  bool sealedAt(Region const& region, U64 index, U32& generation) const;
  void initRegion(Region const& region);
  void followSlow() const;
  void mapAtLeast(size_t bytes) const;
  void discardOutside(Region const& keep);
  void point(Region const& region) const;
  std::byte* base() const { return mapped_; }
  void mapped() const;
  FileHeader* header() const { return reinterpret_cast<FileHeader*>(base()); }
  [[noreturn]] void refuse(std::string const& why) const;
  void careChanged() { care_ = !writable_ + damagedAtMount_.size() + staged_; }

  Geometry geometry_;
  RowIdentity identity_;
  bool writable_ = true;
  std::unique_ptr<Mem::Shared> file_;
  std::unique_ptr<Mem::Anonymous> local_;
  // The region in use; a reader updates it from const operations.
  mutable Region region_;
  mutable unsigned shift_ = 64;
  mutable U64 mask_ = 0;
  mutable Mark mark_{State::live, 0};  // of the region's generation, ready for a publish
  mutable U64 regionWord_ = 0;
  mutable U64 moves_ = 0;  // the header's count of moves when the region was last followed
  mutable std::byte* heads_ = nullptr;
  mutable std::byte* copies_ = nullptr;
  mutable std::byte* mapped_ = nullptr;  // the start of the mapping
  U64 live_ = 0;
  U64 dead_ = 0;  // deleted or damaged slots, which probing walks over
  // Of those, the damaged ones the writer found at its mount and has not written since, in
  // order: whether a write replaces a counted row is known by the slot, not by its look now.
  std::vector<U64> damagedAtMount_;
  U64 staged_ = 0;
  U64 care_ = 1;  // nonzero when overwrites go the long way
};

}  // namespace Quarn
