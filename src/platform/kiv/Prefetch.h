#pragma once
// Asking the processor for memory ahead of its use, for walks over objects that lie beyond the
// caches. A prefetch reads nothing and never faults, so it may name memory that has gone since.
#include <cstddef>
#include <cstdint>

namespace Kiv {

inline constexpr size_t cacheLineBytes = 64;

/// Asks for every cache line of the `bytes` bytes at `begin`.
inline void prefetchLines(void const* begin, size_t bytes) {
  auto const first = reinterpret_cast<uintptr_t>(begin) & ~(uintptr_t{cacheLineBytes} - 1);
  auto const end = reinterpret_cast<uintptr_t>(begin) + bytes;
  for (uintptr_t at = first; at < end; at += cacheLineBytes)
    __builtin_prefetch(reinterpret_cast<void const*>(at));
}

/// Asks for the cache line at `p` in the state that a write needs, so that the writes into it
/// need not wait for the line one after the other when they leave the processor's store queue.
/// A read prefetch would bring the line only for reading.
inline void prefetchForWrite(void const* p) {
#if defined(__x86_64__) && !defined(__PRFCHW__)
  // The compiler spells a write prefetch as a read prefetch unless told that the processor
  // knows the instruction; every x86-64 processor does, or takes it as a no-op.
  asm volatile("prefetchw %0" : : "m"(*static_cast<char const*>(p)));
#else
  __builtin_prefetch(p, 1);
#endif
}

}  // namespace Kiv
