#pragma once
// A fixed ring of small records in memory, for seeing what happened just before a problem.
// A record is a label and a few words, kept as they are: nothing is formatted, allocated or
// locked until the ring is dumped. The oldest records are overwritten. One thread.
#include <array>
#include <bit>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "platform/kiv/Types.h"

namespace Ringlog {

/// Nanoseconds of the monotonic clock.
inline U64 nowNs() {
  return static_cast<U64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}

/// A timestamp cheap enough for a record per register read: the processor's time-stamp counter
/// where there is one (a few cycles, against tens of nanoseconds for a clock read), converted
/// to nanoseconds only when the ring is dumped.
inline U64 stamp() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_ia32_rdtsc();
#else
  return nowNs();
#endif
}
/// While one lives, plain records take the stamp read when it was made, instead of a clock read
/// each: for the records of a batch of work done at one moment. Rings are written from one
/// thread; scopes nest.
class SharedStamp {
 public:
  SharedStamp() : outer_(held_) { held_ = stamp(); }
  SharedStamp(SharedStamp const&) = delete;
  SharedStamp& operator=(SharedStamp const&) = delete;
  ~SharedStamp() { held_ = outer_; }

  /// The stamp of the innermost scope, or 0 outside any.
  static U64 held() { return held_; }

 private:
  static U64 held_;
  U64 outer_;
};

/// The stamp of a plain record made now.
inline U64 recordStamp() {
  U64 const held = SharedStamp::held();
  return held ? held : stamp();
}

/// Nanoseconds of the monotonic clock at a stamp, and nanoseconds per stamp unit.
U64 stampToNs(U64 stamp);
double nsPerStamp();

struct Record {
  /// A string with static storage: the record keeps the pointer, not the text.
  char const* label;
  U64 stamp;
  U64 durationStamps;  // of a timed block; 0 for a plain record
  U64 a;
  U64 b;
};

class Ring {
 public:
  /// Room for `capacity` records, rounded up to a power of two.
  explicit Ring(size_t capacity = 4096);
  /// A ring over `records`, which must outlive it. Constant-initialised: a ring of static
  /// storage is in place before any code runs, so that a record made per register read tests no
  /// first use.
  template <size_t N>
  requires(std::has_single_bit(N)) constexpr explicit Ring(std::array<Record, N>& records)
      : records_(records.data()), mask_(N - 1) {}
  Ring(Ring const&) = delete;
  Ring& operator=(Ring const&) = delete;

  void record(char const* label, U64 a = 0, U64 b = 0) { put(label, recordStamp(), 0, a, b); }
  void put(char const* label, U64 at, U64 duration, U64 a, U64 b) {
    records_[written_++ & mask_] = Record{label, at, duration, a, b};
  }

  size_t capacity() const { return mask_ + 1; }
  /// Records held now, at most capacity().
  size_t size() const { return written_ < capacity() ? written_ : capacity(); }
  U64 written() const { return written_; }
  /// The i-th oldest record held.
  Record const& at(size_t i) const { return records_[(written_ - size() + i) & mask_]; }
  void clear() { written_ = 0; }

  /// One line per record, oldest first: "<time ns> <label> a=<a> b=<b>[ took <ns> ns]".
  void dump(std::ostream& out) const;
  std::string text() const;

 private:
  std::unique_ptr<Record[]> owned_;  // the records of a ring that keeps its own
  Record* records_;
  U64 mask_;
  U64 written_ = 0;
};

/// Records the time a block took, when the block ends:
///   { Ringlog::BlockTimer timer(ring, "poll", port); ... }
class BlockTimer {
 public:
  BlockTimer(Ring& ring, char const* label, U64 a = 0, U64 b = 0)
      : ring_(ring), label_(label), a_(a), b_(b), start_(stamp()) {}
  BlockTimer(BlockTimer const&) = delete;
  BlockTimer& operator=(BlockTimer const&) = delete;
  ~BlockTimer() { ring_.put(label_, start_, stamp() - start_, a_, b_); }

 private:
  Ring& ring_;
  char const* label_;
  U64 a_;
  U64 b_;
  U64 start_;
};

}  // namespace Ringlog
