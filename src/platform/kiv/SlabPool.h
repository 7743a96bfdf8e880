#pragma once
// Storage for the many small objects that a machine makes by the thousand and walks in the order
// it made them. Objects are carved one after the other from large slabs, so that objects made one
// after the other lie side by side whatever their sizes, and each costs its own size and nothing
// more; the slot of an object that goes is reused by the next object of the same size. Slabs are
// kept for the life of the process. A slab is one large page (2 MiB, on its boundary) where the
// system backs an application's memory with them when asked: the objects of a walk over more of
// them than the caches hold then share few address translations, whatever the walk's order.
// Objects must need an alignment of 8 bytes at most; objects
// larger than SlabPool::largest bytes come from the general heap. The pool is shared by the threads
// of the process.
//
// A class takes its storage from the pool by deriving from Kiv::SlabAllocated; so do the classes
// derived from it, each with its own size:
//
//   class OwnSingleReader final : public TesselDmaSingleReader, public Kiv::SlabAllocated { ... };
//
// Objects that are walked in another order than the one they are made in are placed instead: a
// SlabPool::Placement numbers their places, and each object then lies by its place's number.
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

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

  /// While a placement lives, the objects that its thread takes from the pool for a place go to
  /// room reserved for the place's group and the object's size, one slot per place, in ascending
  /// addresses by the place's number: objects of a size made for the places in any order lie in
  /// the order of their places, side by side where the room is new. At most one object of each
  /// size goes to a place; any further one, and every object made while no place is set, is
  /// allocated as always. Placed objects are the pool's like any other (released as always,
  /// whatever becomes of the placement), and the room that no object took goes back to the pool
  /// when the placement ends; the room of placed objects that went serves later placements.
  /// Placements of a thread nest: the newest one places.
  class Placement {
   public:
    /// `places[g]` is the number of places of group `g`.
    explicit Placement(std::vector<size_t> places, SlabPool& pool = SlabPool::shared());
    Placement(Placement const&) = delete;
    Placement& operator=(Placement const&) = delete;
    ~Placement();

    /// The objects made next belong to place `index` of `group`; an index out of the group's
    /// range places nothing.
    void placeIs(size_t group, size_t index);
    /// The objects made next are allocated as always.
    void placeDel() { placing_ = false; }

   private:
    friend class SlabPool;
    struct Run {
      size_t group;
      size_t size;
      std::vector<void*> slots;  // ascending addresses, by place number
      std::vector<bool> taken;
    };
    /// A slot of the current place for an object of `size` bytes; null when there is none. The
    /// pool's lock is held.
    void* take(size_t size);

    SlabPool& pool_;
    std::vector<size_t> places_;
    std::vector<Run> runs_;
    Placement* outer_;
    size_t group_ = 0;
    size_t index_ = 0;
    bool placing_ = false;
  };

 private:
  static constexpr size_t grain = 8;
  static constexpr size_t slabSize = size_t{1} << 21;
  struct FreeSlot {
    FreeSlot* next;
  };
  struct Slab {
    Slab* previous;
  };
  std::mutex mutex_;
  Slab* newest_ = nullptr;  // each slab starts with the one made before it
  /// A slot of `size` bytes, rounded, from the unused end of the newest slab or a new one. The
  /// lock is held.
  void* carve(size_t size);

  FreeSlot* free_[largest / grain + 1] = {};
  char* bump_ = nullptr;  // the unused end of the newest slab
  size_t left_ = 0;
  size_t liveBytes_ = 0;
  size_t slabBytes_ = 0;
};

/// Gives a class and its derived classes their storage from SlabPool::shared().
struct SlabAllocated {
  static void* operator new(size_t bytes) { return SlabPool::shared().allocate(bytes); }
  static void operator delete(void* p, size_t bytes) { SlabPool::shared().release(p, bytes); }
  /// A class aligned beyond the slots, such as a host's class derived from one of the pool's,
  /// is made on the heap.
  static void* operator new(size_t bytes, std::align_val_t align) {
    return ::operator new(bytes, align);
  }
  static void operator delete(void* p, size_t bytes, std::align_val_t align) {
    ::operator delete(p, bytes, align);
  }
};

}  // namespace Kiv
