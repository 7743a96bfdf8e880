#include "platform/kiv/SlabPool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define KIV_SLAB_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_SLAB_POOL_ASAN 1
#endif
#endif

#if defined(KIV_SLAB_POOL_ASAN)
#include <sanitizer/asan_interface.h>
// A free slot, and the unused end of a slab, stay poisoned: the sanitizer build still catches a
// read through a pointer to an object that went.
#define KIV_SLAB_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KIV_SLAB_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KIV_SLAB_POOL_POISON(p, n) ((void)(p), (void)(n))
#define KIV_SLAB_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace Kiv {

namespace {

constexpr size_t rounded(size_t bytes, size_t grain) { return (bytes + grain - 1) / grain * grain; }

thread_local SlabPool::Placement* currentPlacement = nullptr;

/// A slab on a boundary of its size, so that the system can back it with one large page where
/// it offers them: a walk over the objects of many slabs then costs few address translations.
void* mapSlab(size_t size) {
  // Mapped twice as large, then trimmed to the aligned part.
  size_t const mapped = 2 * size;
  void* const at =
      mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  auto const begin = reinterpret_cast<uintptr_t>(at);
  uintptr_t const aligned = (begin + size - 1) & ~(uintptr_t{size} - 1);
  if (aligned > begin) munmap(at, aligned - begin);
  if (uintptr_t const tail = begin + mapped - (aligned + size); tail > 0)
    munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* const slab = reinterpret_cast<void*>(aligned);
  // Only a hint: without large pages the slab is mapped a page at a time, as it is touched.
  madvise(slab, size, MADV_HUGEPAGE);
  return slab;
}

}  // namespace

SlabPool::~SlabPool() {
  while (Slab* const slab = newest_) {
    KIV_SLAB_POOL_UNPOISON(slab, slabSize);
    newest_ = slab->previous;
    munmap(slab, slabSize);
  }
}

SlabPool& SlabPool::shared() {
  static SlabPool* const pool =
      new SlabPool;  // never destroyed: objects may outlive static teardown
  return *pool;
}

void* SlabPool::allocate(size_t bytes) {
  size_t const size = rounded(bytes == 0 ? 1 : bytes, grain);
  if (size > largest) return ::operator new(bytes);
  std::lock_guard<std::mutex> const lock(mutex_);
  liveBytes_ += size;
  if (Placement* const placement = currentPlacement;
      placement && placement->placing_ && &placement->pool_ == this)
    if (void* const placed = placement->take(size)) {
      KIV_SLAB_POOL_UNPOISON(placed, size);
      return placed;
    }
  FreeSlot*& head = free_[size / grain];
  if (FreeSlot* slot = head) {
    KIV_SLAB_POOL_UNPOISON(slot, size);
    head = slot->next;
    return slot;
  }
  void* const slot = carve(size);
  KIV_SLAB_POOL_UNPOISON(slot, size);
  return slot;
}

void* SlabPool::carve(size_t size) {
  if (left_ < size) {
    // The rest of the old slab is too small for this object and stays unused.
    auto* const slab = static_cast<Slab*>(mapSlab(slabSize));
    slab->previous = newest_;
    newest_ = slab;
    bump_ = reinterpret_cast<char*>(slab) + sizeof(Slab);
    left_ = slabSize - sizeof(Slab);
    slabBytes_ += slabSize;
    KIV_SLAB_POOL_POISON(bump_, left_);
  }
  void* const slot = bump_;
  bump_ += size;
  left_ -= size;
  return slot;
}

void SlabPool::release(void* p, size_t bytes) {
  if (!p) return;
  size_t const size = rounded(bytes == 0 ? 1 : bytes, grain);
  if (size > largest) {
    ::operator delete(p);
    return;
  }
  std::lock_guard<std::mutex> const lock(mutex_);
  liveBytes_ -= size;
  FreeSlot*& head = free_[size / grain];
  auto* const slot = static_cast<FreeSlot*>(p);
  slot->next = head;
  head = slot;
  KIV_SLAB_POOL_POISON(slot, size);
}

SlabPool::Placement::Placement(std::vector<size_t> places, SlabPool& pool)
    : pool_(pool), places_(std::move(places)), outer_(currentPlacement) {
  currentPlacement = this;
}

SlabPool::Placement::~Placement() {
  currentPlacement = outer_;
  std::lock_guard<std::mutex> const lock(pool_.mutex_);
  for (Run const& run : runs_) {
    FreeSlot*& head = pool_.free_[run.size / grain];
    for (size_t i = run.slots.size(); i-- > 0;) {
      if (run.taken[i]) continue;
      auto* const slot = static_cast<FreeSlot*>(run.slots[i]);
      KIV_SLAB_POOL_UNPOISON(slot, run.size);
      slot->next = head;
      head = slot;
      KIV_SLAB_POOL_POISON(slot, run.size);
    }
  }
}

void SlabPool::Placement::placeIs(size_t group, size_t index) {
  placing_ = group < places_.size() && index < places_[group];
  group_ = group;
  index_ = index;
}

void* SlabPool::Placement::take(size_t size) {
  auto run = std::find_if(runs_.begin(), runs_.end(),
                          [&](Run const& r) { return r.group == group_ && r.size == size; });
  if (run == runs_.end()) {
    // The room for every place of the group at once: first the slots of objects that went,
    // which earlier placements of this size left, then new room.
    size_t const count = places_[group_];
    Run fresh{group_, size, {}, std::vector<bool>(count, false)};
    fresh.slots.reserve(count);
    FreeSlot*& head = pool_.free_[size / grain];
    while (fresh.slots.size() < count && head) {
      FreeSlot* const slot = head;
      KIV_SLAB_POOL_UNPOISON(slot, sizeof(FreeSlot));
      head = slot->next;
      KIV_SLAB_POOL_POISON(slot, sizeof(FreeSlot));
      fresh.slots.push_back(slot);
    }
    while (fresh.slots.size() < count) fresh.slots.push_back(pool_.carve(size));
    std::sort(fresh.slots.begin(), fresh.slots.end(), std::less<void*>());
    runs_.push_back(std::move(fresh));
    run = runs_.end() - 1;
  }
  if (run->taken[index_]) return nullptr;
  run->taken[index_] = true;
  return run->slots[index_];
}

}  // namespace Kiv
