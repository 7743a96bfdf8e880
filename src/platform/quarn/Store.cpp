#include "platform/quarn/Store.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "platform/kiv/Trace.h"
#include "platform/pelto/Pelto.h"

KIV_TRACE_FACILITY("Quarn");

namespace Quarn {

namespace {

unsigned capacityLog2For(U64 rows) {
  // At most three quarters full, so that probes stay short and a table sized for its rows
  // does not double its memory for the last few of them.
  U64 const slots = (std::max<U64>(rows, 1) * 4 + 2) / 3;
  unsigned const log2 = static_cast<unsigned>(std::bit_width(slots - 1));
  return std::clamp(log2, minCapacityLog2, maxCapacityLog2);
}

bool allZero(void const* bytes, size_t n) {
  auto const* p = static_cast<unsigned char const*>(bytes);
  return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

}  // namespace

Store::Store(Geometry geometry, RowIdentity identity)
    : geometry_(geometry), identity_(std::move(identity)) {
  local_ = std::make_unique<Mem::Anonymous>();
  create(0);
}

Store::Store(Geometry geometry, RowIdentity identity, FileSpec const& file)
    : geometry_(geometry), identity_(std::move(identity)), writable_(file.access == Access::write) {
  Kiv::String8 const path = Pelto::RootPath::pathFor(file.path);
  size_t const slash = path.rfind('/');
  Kiv::String8 const directory(slash == std::string::npos ? "." : path.substr(0, slash));
  Kiv::String8 const name(slash == std::string::npos ? path.str() : path.substr(slash + 1));
  if (name.empty()) throw MountRefusedException("no file name in table path " + path);
  try {
    file_ = std::make_unique<Mem::Shared>(directory, name, writable_, writable_);
  } catch (Mem::OwnerExistsException const&) {
    throw MountRefusedException(path + " already has a writer");
  } catch (Mem::SystemException const& e) {
    throw MountRefusedException(std::string("cannot open table: ") + e.what());
  }
  size_t const size = file_->fileSize();
  if (size == 0 && writable_) {
    create(file.rows);
    return;
  }
  if (size < headerBytes) refuse("is truncated");
  file_->attach();
  mapped();
  // A writer that died while creating the file leaves it without its magic word.
  if (writable_ && allZero(header()->magic, sizeof header()->magic))
    create(file.rows);
  else
    adopt(writable_);
}

Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Kiv::String8 const& Store::path() const {
  static Kiv::String8 const none;
  return file_ ? file_->getFilename() : none;
}

void Store::mapped() const {
  mapped_ =
      static_cast<std::byte*>(const_cast<void*>(file_ ? file_->constData() : local_->constData()));
}

void Store::refuse(std::string const& why) const {
  throw MountRefusedException(path() + " " + why);
}

void Store::mapAtLeast(size_t bytes) const {
  if (local_) {
    local_->attach(bytes);
  } else if (file_->memSize() < bytes) {
    if (!writable_ && file_->fileSize() < bytes)
      throw Pelto::CorruptionDetectedException(path() + ": region beyond the end of the file");
    file_->attach(writable_ ? bytes : 0);
  }
  mapped();
}

Slot Store::slotIn(Region const& region, U64 index) const {
  std::byte* const start = base() + region.offset();
  return {start + index * geometry_.headStride(),
          start + geometry_.copiesStart(region.capacity()) + index * geometry_.copyStride()};
}

void Store::point(Region const& region) const {
  region_ = region;
  shift_ = 64 - region.log2;
  mask_ = region.capacity() - 1;
  mark_ = Mark(State::live, region.generation);
  regionWord_ = region.word();
  Slot const first = slotIn(region, 0);
  heads_ = first.head;
  copies_ = first.copies;
  moves_ = header()->moves.load(std::memory_order_acquire);
}

void Store::create(U64 rows) {
  Region const region{headerBytes / pageBytes, capacityLog2For(rows)};
  mapAtLeast(region.end(geometry_));
  std::memset(base(), 0, headerBytes);
  point(region);
  initRegion(region);
  FileHeader* const h = header();
  h->layoutVersion = FileHeader::version;
  h->slotSize = geometry_.slotSize();
  h->keySize = geometry_.keySize;
  h->rowSize = geometry_.rowSize;
  h->typeId = identity_.id;
  std::strncpy(h->typeName, identity_.name.c_str(), sizeof h->typeName - 1);
  h->moves.store(0, std::memory_order_relaxed);
  h->region.store(regionWord_, std::memory_order_release);
  h->rows.store(0, std::memory_order_relaxed);
  // The check covers the magic word, which goes in last: a file without it is unfinished.
  std::byte sealed[FileHeader::checkedBytes];
  std::memcpy(sealed, h, sizeof sealed);
  std::memcpy(sealed, FileHeader::magicWord, sizeof FileHeader::magicWord);
  h->check = checksum(sealed, sizeof sealed, FileHeader::checkSeed);
  std::atomic_thread_fence(std::memory_order_release);
  std::memcpy(h->magic, FileHeader::magicWord, sizeof FileHeader::magicWord);
  live_ = dead_ = 0;
  damagedAtMount_.clear();
  careChanged();
}

void Store::adopt(bool writer) {
  FileHeader const* const h = header();
  if (std::memcmp(h->magic, FileHeader::magicWord, sizeof h->magic) != 0) refuse("is not a table");
  if (h->check != h->expectedCheck()) refuse("has a damaged header");
  if (h->layoutVersion != FileHeader::version) refuse("has another layout version");
  if (h->typeId != identity_.id || h->keySize != geometry_.keySize ||
      h->rowSize != geometry_.rowSize || h->slotSize != geometry_.slotSize()) {
    std::string const theirs(h->typeName, strnlen(h->typeName, sizeof h->typeName));
    refuse("holds rows of " + theirs + ", not " + identity_.name);
  }
  Region region;
  if (Region::decode(h->region.load(std::memory_order_acquire), region)) {
    if (file_->fileSize() < region.end(geometry_)) refuse("is truncated");
    mapAtLeast(region.end(geometry_));
    point(region);
    if (writer) scan();
    return;
  }
  if (!writer || !recoverRegion()) refuse("has a damaged region word");
  scan();
  TRACE(0, path() << ": region word damaged; the region found at page " << region_.offsetPages
                  << " holds " << live_ << " rows, " << damagedAtMount_.size()
                  << " damaged slots lost");
}

bool Store::sealedAt(Region const& region, U64 index, U32& generation) const {
  Slot const s = slotIn(region, index);
  if (ownLook(geometry_, s, index) == Look::damaged) return false;
  generation = generationOf(ownWord(s));
  return true;
}

bool Store::recoverRegion() {
  // A slot's check covers its index, so a page where slots are sealed for indexes
  // counted from that page starts a region, and the largest run whose upper half is mostly
  // sealed is its size. The region that replaced another carries the later generation. Where
  // the copies lie apart, a live slot's lie where the region's size puts them, so each size
  // is tried from the start.
  U64 const size = file_->fileSize();
  mapAtLeast(size);
  std::optional<Region> found;
  for (U64 at = headerBytes; at + geometry_.regionBytes(U64{1} << minCapacityLog2) <= size;
       at += pageBytes) {
    for (unsigned log2 = maxCapacityLog2; log2 >= minCapacityLog2; --log2) {
      Region candidate{at / pageBytes, log2};
      if (candidate.end(geometry_) > size) continue;
      U32 generation = 0;
      bool starts = false;
      for (U64 i = 0; i < (U64{1} << minCapacityLog2) && !starts; ++i)
        starts = sealedAt(candidate, i, generation);
      if (!starts) continue;
      candidate.generation = generation;
      U64 sealedSlots = 0;
      for (U64 i = candidate.capacity() / 2; i < candidate.capacity(); ++i) {
        U32 g = 0;
        sealedSlots += sealedAt(candidate, i, g) && g == generation;
      }
      if (sealedSlots * 4 <= candidate.capacity()) continue;
      if (!found || laterGeneration(generation, found->generation)) found = candidate;
      break;
    }
  }
  if (!found) return false;
  header()->moves.fetch_add(1, std::memory_order_relaxed);
  point(*found);
  header()->region.store(regionWord_, std::memory_order_release);
  return true;
}

void Store::scan() {
  live_ = dead_ = 0;
  damagedAtMount_.clear();
  bool generationKnown = false;
  for (U64 i = 0; i <= mask(); ++i) {
    Slot const s = slot(i);
    Look const look = ownLook(geometry_, s, i);
    switch (look) {
      case Look::live:
        ++live_;
        break;
      case Look::empty:
        break;
      case Look::deleted:
        ++dead_;
        break;
      case Look::damaged:
        ++dead_;
        damagedAtMount_.push_back(i);
        break;
    }
    if (look != Look::damaged && !generationKnown) {
      region_.generation = generationOf(ownWord(s));
      mark_ = Mark(State::live, region_.generation);
      generationKnown = true;
    }
  }
  header()->rows.store(live_, std::memory_order_relaxed);
  careChanged();
}

void Store::initRegion(Region const& region) {
  // Copies apart are left as they are: none is read before a publish has written it.
  std::memset(base() + region.offset(), 0,
              geometry_.apart() ? region.capacity() * geometry_.headStride()
                                : geometry_.regionBytes(region.capacity()));
  for (U64 i = 0; i < region.capacity(); ++i)
    seal(geometry_, slotIn(region, i), i, Mark(State::empty, region.generation));
}

void Store::followSlow() const {
  Region region;
  if (!Region::decode(header()->region.load(std::memory_order_acquire), region)) {
    throw Pelto::CorruptionDetectedException(path() + ": damaged region word");
  }
  mapAtLeast(region.end(geometry_));
  point(region);
}

U64 Store::rows() const {
  return writable_ ? live_ : header()->rows.load(std::memory_order_relaxed);
}

void Store::rowAdded(bool reusedDeadSlot) {
  ++live_;
  if (reusedDeadSlot) --dead_;
  header()->rows.store(live_, std::memory_order_relaxed);
}

void Store::damagedRowRewritten(U64 index, bool live) {
  damagedAtMount_.erase(std::lower_bound(damagedAtMount_.begin(), damagedAtMount_.end(), index));
  careChanged();
  if (live) rowAdded(true);
}

void Store::rowRemoved() {
  --live_;
  ++dead_;
  header()->rows.store(live_, std::memory_order_relaxed);
}

U64 Store::rehash() {
  KIV_ASSERT(writable_);
  Region const old = region_;
  // Room for half as many rows again before the next rebuild: a region full of rows doubles,
  // one full of removals is rebuilt at the size its rows need.
  Region fresh{0, capacityLog2For(live_ + live_ / 2 + 1), (old.generation + 1) & generationMask};
  // The new region goes in front of the old one when it fits there, otherwise after it, so the
  // file stays within a few regions' size however often the table is rebuilt.
  U64 const bytes = geometry_.regionBytes(fresh.capacity());
  fresh.offsetPages = headerBytes + bytes <= old.offset()
                          ? headerBytes / pageBytes
                          : roundUp(old.end(geometry_), pageBytes) / pageBytes;
  mapAtLeast(fresh.end(geometry_));
  initRegion(fresh);
  U64 const toMask = fresh.capacity() - 1;
  U64 damaged = 0;
  U64 moved = 0;
  for (U64 i = 0; i < old.capacity(); ++i) {
    Slot const s = slotIn(old, i);
    Look const look = ownLook(geometry_, s, i);
    if (look == Look::damaged) ++damaged;
    if (look != Look::live) continue;
    U64 j = keyHash(s.key(), geometry_.keySpan()) >> (64 - fresh.log2);
    while (ownLook(geometry_, slotIn(fresh, j), j) != Look::empty) j = (j + 1) & toMask;
    publish(geometry_, slotIn(fresh, j), j, s.key(), publishedCopy(geometry_, s),
            Mark(State::live, fresh.generation), true);
    ++moved;
  }
  // The rows are those moved: a row damaged since the writer wrote it was counted, and is lost.
  live_ = moved;
  header()->rows.store(live_, std::memory_order_relaxed);
  dead_ = 0;
  damagedAtMount_.clear();
  careChanged();
  // A reader that meets the old region's memory given back sees the count move first.
  header()->moves.fetch_add(1, std::memory_order_release);
  point(fresh);
  header()->region.store(regionWord_, std::memory_order_release);
  discardOutside(fresh);
  return damaged;
}

void Store::discardOutside(Region const& keep) {
  size_t const total = file_ ? file_->memSize() : local_->memSize();
  auto const discard = [&](U64 from, U64 to) {
    from = roundUp(from, pageBytes);
    to = to / pageBytes * pageBytes;
    if (to <= from) return;
    if (file_)
      file_->discard(from, to - from);
    else
      local_->discard(from, to - from);
  };
  discard(headerBytes, keep.offset());
  discard(keep.end(geometry_), total);
}

void Store::clear() {
  KIV_ASSERT(writable_);
  for (U64 i = 0; i <= mask(); ++i) {
    Slot const s = slot(i);
    if (ownLook(geometry_, s, i) != Look::empty)
      publish(geometry_, s, i, nullptr, nullptr, mark(State::empty), false);
  }
  live_ = dead_ = 0;
  damagedAtMount_.clear();
  careChanged();
  header()->rows.store(0, std::memory_order_relaxed);
}

}  // namespace Quarn
