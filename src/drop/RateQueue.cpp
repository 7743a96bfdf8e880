/*
 * Keeps evenly spaced samples of a counter over a time window and derives growth, average and
 * deviation from them. The caller offers a value at each polling interval; the queue counts those
 * calls as elapsed time, keeps a value once a full spacing has passed and evicts the oldest beyond
 * its size. Samples sit in a ring ordered by rising index, inline while small and on the heap once
 * larger. A set holds the queues sorted by window length, and its iterator finds its place again
 * by that length when entries change during a walk.
 */
#include "drop/RateQueue.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iostream>
#include <sstream>

#include "platform/kiv/Prefetch.h"

KIV_TRACE_FACILITY("RateQueue");

namespace Orva::Counters {

namespace {

// The spacing and the polling interval are doubles that the counter approaches by repeated
// addition; a sample is due once the counter is within this fraction of the spacing, so that
// rounding in the sum never costs a window an extra polling interval.
constexpr double spacingTolerance = 1e-9;

// Goes through U64 because signed overflow is undefined while unsigned wraps. A sum that wrapped
// comes back right once evictions bring it into range.
constexpr S64 wrappingAdd(S64 a, S64 b) {
  return static_cast<S64>(static_cast<U64>(a) + static_cast<U64>(b));
}
// The unsigned product has the right low 64 bits for negative input too: -3 gives 9.
constexpr U64 square(S64 v) { return static_cast<U64>(v) * static_cast<U64>(v); }

/// Every trace of a queue begins "RateQueue::[<window>]".
struct Prefix {
  U32 queueInterval;
};
std::ostream& operator<<(std::ostream& out, Prefix const& p) {
  return out << "RateQueue::[" << p.queueInterval << "]";
}

}  // namespace

RateQueue::RateQueue(double const& pollingInterval, U32 queueInterval, U32 size)
    : pollingInterval_(pollingInterval), size_(size), queueInterval_(queueInterval) {
  // A window keeps `size` samples and holds one more for the moment before the eviction.
  samples_.reserve(size_ < 4096 ? size_ + 1 : 4096);
  handleInitialized();
}

namespace {

/// In double precision, like the monitors' tick, so that a window whose spacing equals the tick
/// keeps a sample at every tick.
double spacingOf(U32 queueInterval, U32 size) {
  return static_cast<double>(queueInterval) / static_cast<double>(size - 1);
}

}  // namespace

// Tests the same two conditions that handleInitialized() asserts, so a caller can check a
// configuration before building a queue. With polling 5 and window 60, size 13 gives spacing 5 and
// passes; size 14 gives about 4.6 and fails.
bool RateQueue::sampleable(double pollingInterval, U32 queueInterval, U32 size) {
  return static_cast<double>(queueInterval) > pollingInterval &&
         spacingOf(queueInterval, size) >= pollingInterval;
}

void RateQueue::handleInitialized() {
  TRACE(8, Prefix{queueInterval_} << "handleInitialized");
  KIV_ASSERT(queueInterval() > pollingInterval());
  internalInterval_ = spacingOf(queueInterval_, size_);
  KIV_ASSERT(internalInterval() >= pollingInterval());
  // Starting with a full spacing makes the very first enqueue() keep its value.
  internalCounter_ = internalInterval_;
  initialized_ = true;
}

bool RateQueue::sampleDue() const {
  return internalCounter_ >= internalInterval_ * (1.0 - spacingTolerance);
}

// Returns whether the value was kept. With window 60, size 5 and polling 5 the spacing is 60 / 4 =
// 15: call 1 is kept and leaves the counter at 5, calls 2 and 3 raise it to 10 and 15, and call 4
// is kept. Time is known only from these calls, so one is needed per polling interval.
bool RateQueue::enqueue(S64 const& value) {
  TRACE(8, Prefix{queueInterval_} << "enqueue - " << value);
  KIV_ASSERT(initialized());
  if (!sampleDue()) {
    internalCounter_ += pollingInterval_;
    return false;
  }
  append(value);
  if (samples_.count() > size_) {
    // The evicted value must leave both sums, or average() and standardDeviation() would still
    // count it.
    S64 const oldest = dataDeq();
    dataSum_ = wrappingAdd(dataSum_, -oldest);
    dataSquaresSum_ -= square(oldest);
  }
  dataSum_ = wrappingAdd(dataSum_, value);
  dataSquaresSum_ += square(value);
  // The excess over the spacing is dropped, not carried.
  internalCounter_ = pollingInterval_;
  TRACE(6, Prefix{queueInterval_} << "enqueue (new) " << debugString());
  return true;
}

bool RateQueue::filled() const {
  TRACE(8, "RateQueue::filled number of elements : " << samples_.count());
  return samples_.count() == size_;
}

S64 RateQueue::head() const {
  KIV_ASSERT_TEXT(!empty(), "iter");
  return samples_.at(0).value;
}

S64 RateQueue::tail() const {
  KIV_ASSERT_TEXT(!empty(), "iter");
  return samples_.at(samples_.count() - 1).value;
}

Delta RateQueue::delta() const {
  Delta growth;
  // Only a full window spans its whole length, so until then the growth keeps its default value.
  // Unsigned subtraction holds across a 64-bit wrap: head -2 and tail 3 give 5.
  if (filled()) growth = static_cast<U32>(static_cast<U64>(tail()) - static_cast<U64>(head()));
  TRACE(8, Prefix{queueInterval_} << "delta - " << growth << " - len:" << samples_.count());
  return growth;
}

float RateQueue::average() const {
  if (empty()) return 0.0f;
  return static_cast<float>(dataSum_) / static_cast<float>(samples_.count());
}

float RateQueue::standardDeviation() const {
  if (empty()) return 0.0f;
  double const meanOfSquares =
      static_cast<double>(dataSquaresSum_) / static_cast<double>(samples_.count());
  double const mean = average();
  return static_cast<float>(std::sqrt(meanOfSquares - mean * mean));
}

void RateQueue::reset() {
  TRACE(8, Prefix{queueInterval_} << "reset");
  dataDelAll();
  dataSum_ = 0;
  dataSquaresSum_ = 0;
  // As at start-up, the next enqueue() is kept at once.
  internalCounter_ = internalInterval_;
}

Kiv::String8 RateQueue::debugString() const {
  std::ostringstream out;
  out << " [";
  for (auto it = dataIter(); !it.atEnd(); ++it) out << it.value() << ",";
  out << "] counter:" << internalCounter_ << " head:" << head() << " tail:" << tail()
      << " delta:" << delta() << "\n";
  return Kiv::String8(out.str());
}

void RateQueue::debugDump() const {
  std::cout << " polling:" << pollingInterval_ << " queue:" << queueInterval_
            << " internal:" << internalInterval_ << " elements:" << samples_.count()
            << " size:" << size_ << std::endl;
}

S64 RateQueue::dataSumInc(S64 by) { return dataSum_ = wrappingAdd(dataSum_, by); }
S64 RateQueue::dataSumDec(S64 by) {
  // Subtracts in U64 rather than adding -by, since negating the smallest S64 would overflow.
  return dataSum_ = static_cast<S64>(static_cast<U64>(dataSum_) - static_cast<U64>(by));
}

RateQueue::DataMetadata RateQueue::dataMetadata() const {
  // The oldest sample's own index is used because dataIs() and dataDel() can change the front
  // without updating headIndex_.
  return DataMetadata(empty() ? headIndex_ : samples_.at(0).index, tailIndex_);
}

void RateQueue::dataMetadataIs(DataMetadata const& metadata) {
  headIndex_ = metadata.head();
  tailIndex_ = metadata.tail();
}

void RateQueue::append(S64 value) {
  U32 index = tailIndex_;
  // dataMetadataIs() may set the tail index below existing samples; taking the maximum keeps
  // indexes rising, which positionOf() relies on. With tail index 3 and a newest sample at 7, the
  // new one gets 8.
  if (!empty()) index = std::max(index, samples_.at(samples_.count() - 1).index + 1);
  samples_.pushBack({index, value});
  tailIndex_ = index + 1;
}

// First position whose index is not below the given one, or the count if there is none. Indexes
// may have gaps, so position and index differ.
U32 RateQueue::positionOf(U32 index) const {
  U32 at = 0;
  while (at < samples_.count() && samples_.at(at).index < index) ++at;
  return at;
}

// An absent index reads as 0, the same as a stored zero.
S64 RateQueue::data(U32 index) const {
  U32 const at = positionOf(index);
  return at < samples_.count() && samples_.at(at).index == index ? samples_.at(at).value : 0;
}

// Bypasses the spacing, the size limit and the running sums, which enqueue() looks after itself.
void RateQueue::dataEnq(S64 value) { append(value); }

S64 RateQueue::dataDeq() {
  if (empty()) return 0;
  KivData const oldest = samples_.popFront();
  headIndex_ = empty() ? tailIndex_ : samples_.at(0).index;
  return oldest.value;
}

void RateQueue::dataIs(U32 index, S64 value) {
  U32 const at = positionOf(index);
  if (at < samples_.count() && samples_.at(at).index == index) {
    samples_.at(at).value = value;
    return;
  }
  samples_.insertAt(at, {index, value});
  tailIndex_ = std::max(tailIndex_, index + 1);
}

S64 RateQueue::dataDel(U32 index) {
  U32 const at = positionOf(index);
  if (at == samples_.count() || samples_.at(at).index != index) return 0;
  return samples_.eraseAt(at).value;
}

S64 RateQueue::dataDel(DataIterator const& at) { return at.atEnd() ? 0 : dataDel(at.key()); }

void RateQueue::dataDelAll() {
  // The tail index is kept, so numbering continues after a reset instead of restarting.
  headIndex_ = tailIndex_;
  samples_.clear();
}

void RateQueue::prefetch() const {
  Kiv::prefetchLines(this, samples_.isInline() ? sizeof *this : 2 * Kiv::cacheLineBytes);
}

void RateQueue::Ring::reserve(U32 samples) {
  samples = std::max<U32>({samples, count_, 1});
  bool const toHeap = samples > inlineCapacity || !isInline();
  std::array<KivData, inlineCapacity> kept;
  std::vector<KivData> grown(toHeap ? samples : 0);
  KivData* const target = toHeap ? grown.data() : kept.data();
  // Copying through at() unrolls a wrapped ring into oldest-first order, so it must finish before
  // slots_, capacity_ and first_ change. The inline case goes through a temporary array because
  // source and target overlap.
  for (U32 i = 0; i < count_; ++i) target[i] = at(i);
  if (toHeap) {
    heap_.swap(grown);
    slots_ = heap_.data();
  } else {
    std::copy_n(kept.begin(), count_, inline_.begin());
  }
  capacity_ = samples;
  first_ = 0;
}

void RateQueue::Ring::pushBack(KivData const& sample) {
  if (count_ == capacity_) reserve(2 * count_);
  at(count_++) = sample;
}

RateQueue::KivData RateQueue::Ring::popFront() {
  KivData const oldest = at(0);
  first_ = wrap(first_ + 1);
  --count_;
  return oldest;
}

void RateQueue::Ring::insertAt(U32 position, KivData const& sample) {
  pushBack(sample);
  // The new sample is swapped back from the end to its place, keeping the others in order.
  for (U32 i = count_ - 1; i > position; --i) std::swap(at(i), at(i - 1));
}

RateQueue::KivData RateQueue::Ring::eraseAt(U32 position) {
  KivData const removed = at(position);
  for (U32 i = position; i + 1 < count_; ++i) at(i) = at(i + 1);
  --count_;
  return removed;
}

RateQueueSet::Iterator::Iterator(RateQueueSet const* set, U32 at) : set_(set), at_(at) {
  if (!atEnd()) key_ = key();
}

RateQueueSet::Iterator& RateQueueSet::Iterator::operator++() {
  // Entries added or removed before it have moved its entry, or the entry is gone; either way
  // the walk goes on with the first window longer than the one it stood on.
  if (atEnd() || key() != key_) at_ = set_->lowerBound(key_);
  // Steps on only if the remembered window still exists. In {10, 60, 300}, erasing 60 while
  // standing on it already leaves the walk at 300, and another step would skip it.
  if (!atEnd() && key() == key_) ++at_;
  if (!atEnd()) key_ = key();
  return *this;
}

U32 RateQueueSet::lowerBound(U32 queueInterval) const {
  U32 at = 0;
  while (at < count_ && entries()[at].queueInterval < queueInterval) ++at;
  return at;
}

Kiv::Ptr<RateQueue> RateQueueSet::find(U32 queueInterval) const {
  U32 const at = lowerBound(queueInterval);
  return at < count_ && entries()[at].queueInterval == queueInterval ? entries()[at].queue
                                                                     : Kiv::Ptr<RateQueue>();
}

Kiv::Ptr<RateQueue> RateQueueSet::ensure(double const& pollingInterval, U32 queueInterval,
                                         U32 size) {
  // An existing queue is returned as it is, even if its polling interval or size differs from the
  // arguments.
  if (Kiv::Ptr<RateQueue> found = find(queueInterval)) return found;
  return create(pollingInterval, queueInterval, size);
}

Kiv::Ptr<RateQueue> RateQueueSet::create(double const& pollingInterval, U32 queueInterval,
                                         U32 size) {
  Kiv::Ptr<RateQueue> queue = rateQueueFactory(pollingInterval, queueInterval, size);
  U32 const at = lowerBound(queueInterval);
  if (at < count_ && entries()[at].queueInterval == queueInterval) {
    // Replaces the queue of that length, so its samples are not carried over.
    entries()[at].queue = queue;
  } else {
    insertAt(at, Entry{queueInterval, queue});
  }
  return queue;
}

void RateQueueSet::insertAt(U32 position, Entry entry) {
  // A non-empty heap_ marks the heap as the storage in use. The inline entries move there together
  // when one more window would not fit.
  if (heap_.empty() && count_ == inlineWindows) {
    heap_.reserve(2 * inlineWindows);
    for (Entry& e : inline_) heap_.push_back(std::move(e));
  }
  if (heap_.empty()) {
    for (U32 i = count_; i > position; --i) inline_[i] = std::move(inline_[i - 1]);
    inline_[position] = std::move(entry);
  } else {
    heap_.insert(heap_.begin() + position, std::move(entry));
  }
  ++count_;
}

Kiv::Ptr<RateQueue> RateQueueSet::erase(U32 queueInterval) {
  U32 const at = lowerBound(queueInterval);
  if (at == count_ || entries()[at].queueInterval != queueInterval) return Kiv::Ptr<RateQueue>();
  Entry* const e = entries();
  Kiv::Ptr<RateQueue> removed = std::move(e[at].queue);
  for (U32 i = at; i + 1 < count_; ++i) e[i] = std::move(e[i + 1]);
  // Clears the vacated last slot, so no stale entry stays behind in the inline array. When heap_
  // drains to empty, inserts use the inline array again.
  e[--count_] = Entry{};
  if (!heap_.empty()) heap_.pop_back();
  return removed;
}

Kiv::Ptr<RateQueue> RateQueueSet::erase(Iterator const& at) {
  return at.atEnd() ? Kiv::Ptr<RateQueue>() : erase(at.key());
}

void RateQueueSet::clear() {
  for (Entry& e : inline_) e = Entry{};
  heap_.clear();
  count_ = 0;
}

void RateQueueSet::prefetch() const {
  Entry const* const e = entries();
  for (U32 i = 0; i < count_; ++i) e[i].queue->prefetch();
}

Kiv::Ptr<RateQueue> rateQueueFactory(double const& pollingInterval, U32 queueInterval, U32 size) {
  return Kiv::make<RateQueue>(pollingInterval, queueInterval, size);
}

}  // namespace Orva::Counters
