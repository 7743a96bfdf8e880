#pragma once
// Storage for the many small objects that a machine makes by the thousand and walks in the order
// it made them. Objects are carved one after the other from large slabs, so that objects made one
// after the other lie side by side whatever their sizes, and each costs its own size and nothing
// more; the slot of an object that goes is reused by the next object of the same size. Slabs are
// kept for the life of the process. Objects must need an alignment of 8 bytes at most; objects
// larger than SlabPool::largest bytes come from the general heap. The pool is shared by the threads
// of the process.
//
// A class takes its storage from the pool by deriving from Kiv::SlabAllocated; so do the classes
// derived from it, each with its own size:
//
//   class OwnSingleReader final : public TesselDmaSingleReader, public Kiv::SlabAllocated { ... };
#include <cstddef>
#include <mutex>
#include <new>

namespace Kiv {

class SlabPool {
 public:
  static constexpr size_t largest = 512;

  SlabPool() = default;
  SlabPool(SlabPool const&) = delete;
  SlabPool& operator=(SlabPool const&) = delete;
  /// Gives the slabs back; every object of the pool must be gone.
  ~SlabPool();

  /// The one pool of the process; it is never destroyed, so objects may outlive static teardown.
  static SlabPool& shared();

  void* allocate(size_t bytes);
  /// `bytes` is the size that `p` was allocated with.
  void release(void* p, size_t bytes);

  /// Bytes carved from slabs for live objects, and bytes of the slabs themselves.
  size_t liveBytes() const { return liveBytes_; }
  size_t slabBytes() const { return slabBytes_; }

 private:
  static constexpr size_t grain = 8;
  static constexpr size_t slabSize = size_t{1} << 16;
  struct FreeSlot {
    FreeSlot* next;
  };
  struct Slab {
    Slab* previous;
  };
  std::mutex mutex_;
  Slab* newest_ = nullptr;  // each slab starts with the one made before it
  FreeSlot* free_[largest / grain + 1] = {};
  char* bump_ = nullptr;  // the unused end of the newest slab
  size_t left_ = 0;
  size_t liveBytes_ = 0;
  size_t slabBytes_ = 0;
};

/// Gives a class and its derived classes their storage from SlabPool::shared().
struct SlabAllocated {
  static void* operator new(size_t bytes) { return SlabPool::shared().allocate(bytes); }
  /// A class aligned beyond the slots does not compile.
  static void* operator new(size_t, std::align_val_t) = delete;
  static void operator delete(void* p, size_t bytes) { SlabPool::shared().release(p, bytes); }
};

}  // namespace Kiv
