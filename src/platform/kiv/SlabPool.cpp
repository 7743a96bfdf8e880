#include "platform/kiv/SlabPool.h"

#include <new>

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

}  // namespace

SlabPool::~SlabPool() {
  while (Slab* const slab = newest_) {
    KIV_SLAB_POOL_UNPOISON(slab, slabSize);
    newest_ = slab->previous;
    ::operator delete(slab);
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
  FreeSlot*& head = free_[size / grain];
  if (FreeSlot* slot = head) {
    KIV_SLAB_POOL_UNPOISON(slot, size);
    head = slot->next;
    return slot;
  }
  if (left_ < size) {
    // The rest of the old slab is too small for this object and stays unused.
    auto* const slab = static_cast<Slab*>(::operator new(slabSize));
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
  KIV_SLAB_POOL_UNPOISON(slot, size);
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

}  // namespace Kiv
