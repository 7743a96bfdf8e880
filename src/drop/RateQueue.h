#pragma once
// The sampled sliding window of the drop monitors. The owner offers one value per polling
// interval; the queue keeps every k-th of them so that `size` kept samples span the window
// (`queueInterval` seconds), evicts the oldest beyond `size`, and keeps running sums so that the
// growth, mean and standard deviation cost nothing to read. Never shared between processes.
#include <array>
#include <vector>

#include "drop/ValueForms.h"
#include "platform/kiv/Kiv.h"

namespace Orva::Counters {

/// The growth of a counter over a window; `null` means not known (the window is not yet full).
class Delta : public NumberValue<Delta, U32, 0xFFFFFFFF> {
 public:
  using NumberValue::NumberValue;
  static constexpr U32 null = 0xFFFFFFFF;
  static constexpr U32 min = 0;
  static constexpr U32 max = 0xFFFFFFFE;
};

class RateQueue : public Kiv::PtrInterface {
  KIV_TYPE(RateQueue, Kiv::PtrInterface)

 public:
  /// A kept sample and the index it was given; indexes only grow.
  struct KivData {
    U32 index;
    S64 value;
  };
  /// The index of the oldest sample and the next index to give out.
  class DataMetadata {
   public:
    KIV_VALUE(DataMetadata, (U32, head, 0), (U32, tail, 0));
  };

  /// Fatal assertions "queueInterval() > pollingInterval()" and
  /// "internalInterval() >= pollingInterval()" when the window cannot be sampled at that rate.
  RateQueue(double const& pollingInterval, U32 queueInterval, U32 size);
  /// Whether a queue with these settings can be built: the window is longer than the polling
  /// interval and its sample spacing is not shorter.
  static bool sampleable(double pollingInterval, U32 queueInterval, U32 size);

  double pollingInterval() const { return pollingInterval_; }
  U32 queueInterval() const { return queueInterval_; }
  U32 size() const { return size_; }
  /// The spacing of kept samples: queueInterval / (size - 1).
  double internalInterval() const { return internalInterval_; }
  /// The time accumulated since the last kept sample.
  double internalCounter() const { return internalCounter_; }
  S64 dataSum() const { return dataSum_; }
  /// The sum of the squares of the samples, each modulo 2^64.
  U64 dataSquaresSum() const { return dataSquaresSum_; }
  bool initialized() const { return initialized_; }
  /// Whether the next value offered is kept.
  bool sampleDue() const;

  /// Derives the spacing and primes the counter so that the next value is kept.
  void handleInitialized();
  /// Offers one value; true when it was kept.
  bool enqueue(S64 const& value);

  bool empty() const { return samples_.count() == 0; }
  bool filled() const;
  /// The number of kept samples.
  U32 dataSize() const { return samples_.count(); }
  /// The oldest and the newest kept sample; fatal assertion "iter" on an empty queue.
  S64 head() const;
  S64 tail() const;
  /// The low 32 bits of tail - head once the window is full, else null.
  Delta delta() const;
  /// The mean of the kept samples in single precision; 0 when empty.
  float average() const;
  /// The population standard deviation, rounded to single precision; 0 when empty. NaN when the
  /// sums have wrapped or rounding makes the variance negative.
  float standardDeviation() const;

  /// Empties the window; the next value is kept.
  void reset();
  /// A one-line dump of the samples; fatal assertion "iter" on an empty queue.
  Kiv::String8 debugString() const;
  /// Writes the settings to standard output.
  void debugDump() const;
  /// A hint that the queue is about to be used: asks the processor to fetch the queue's
  /// settings and, when they are held in the queue itself, its samples. Changes nothing.
  void prefetch() const;

  // The mechanical mutators. None of them keeps the sums in step with the samples; only
  // enqueue() and reset() do.
  void internalIntervalIs(double value) { internalInterval_ = value; }
  void internalCounterIs(double value) { internalCounter_ = value; }
  double internalCounterInc(double const& by) { return internalCounter_ += by; }
  void dataSumIs(S64 value) { dataSum_ = value; }
  S64 dataSumInc(S64 by);
  S64 dataSumDec(S64 by);
  void dataSquaresSumIs(U64 value) { dataSquaresSum_ = value; }
  U64 dataSquaresSumInc(U64 by) { return dataSquaresSum_ += by; }
  U64 dataSquaresSumDec(U64 by) { return dataSquaresSum_ -= by; }
  void initializedIs(bool value) { initialized_ = value; }
  DataMetadata dataMetadata() const;
  void dataMetadataIs(DataMetadata const& metadata);

  /// Walks the samples from oldest to newest; key() is the sample's index.
  class DataIterator {
   public:
    bool atEnd() const { return at_ >= queue_->samples_.count(); }
    U32 key() const { return queue_->samples_.at(at_).index; }
    S64 value() const { return queue_->samples_.at(at_).value; }
    DataIterator& operator++() {
      ++at_;
      return *this;
    }

   private:
    friend class RateQueue;
    DataIterator(RateQueue const* queue, U32 at) : queue_(queue), at_(at) {}
    RateQueue const* queue_;
    U32 at_;
  };
  DataIterator dataIter() const { return DataIterator(this, 0); }
  /// The value of the sample with that index, 0 when absent.
  S64 data(U32 index) const;
  void dataEnq(S64 value);
  /// Removes the oldest sample and returns it; 0 when empty.
  S64 dataDeq();
  /// Sets the sample with that index, or creates it in index order.
  void dataIs(U32 index, S64 value);
  void newData(U32 index, S64 value) { dataIs(index, value); }
  /// Removes the sample with that index and returns it; 0 when absent.
  S64 dataDel(U32 index);
  S64 dataDel(DataIterator const& at);
  void dataDelAll();
  void dataNotify(U32) const {}

  KIV_COMPUTED(130, pollingInterval);
  KIV_COMPUTED(131, queueInterval);
  KIV_COMPUTED(132, size);
  KIV_COMPUTED(133, internalInterval);
  KIV_COMPUTED(134, internalCounter);
  KIV_COMPUTED(136, dataSum);
  KIV_COMPUTED(137, dataSquaresSum);
  KIV_COMPUTED(138, initialized);
  KIV_OPERATION(reset);
  KIV_OPERATION(debugDump);

 private:
  /// Samples in a ring of exactly one more slot than a full window, so that a full window's
  /// append lands beside the head it evicts and never allocates. A window of up to
  /// `inlineCapacity` samples keeps them in the queue itself, which then is one allocation;
  /// the mechanical mutators may grow the ring beyond that onto the heap.
  class Ring {
   public:
    static constexpr U32 inlineCapacity = 12;

    Ring() = default;
    Ring(Ring const&) = delete;
    Ring& operator=(Ring const&) = delete;

    U32 count() const { return count_; }
    KivData& at(U32 i) { return slots_[wrap(first_ + i)]; }
    KivData const& at(U32 i) const { return slots_[wrap(first_ + i)]; }
    bool isInline() const { return slots_ == inline_.data(); }
    void reserve(U32 samples);
    void pushBack(KivData const& sample);
    KivData popFront();
    void insertAt(U32 position, KivData const& sample);
    KivData eraseAt(U32 position);
    void clear() { first_ = count_ = 0; }

   private:
    /// Positions run below 2 * capacity_, so one subtraction wraps them.
    U32 wrap(U32 position) const { return position < capacity_ ? position : position - capacity_; }

    std::array<KivData, inlineCapacity> inline_{};
    KivData* slots_ = inline_.data();
    U32 first_ = 0;
    U32 count_ = 0;
    U32 capacity_ = inlineCapacity;
    std::vector<KivData> heap_;
  };

  void append(S64 value);
  U32 positionOf(U32 index) const;

  // What every tick reads comes first, to share a cache line with the object's header.
  double internalCounter_ = 0.0;
  double internalInterval_ = 0.0;
  double pollingInterval_;
  U32 size_;
  U32 queueInterval_;
  S64 dataSum_ = 0;
  U64 dataSquaresSum_ = 0;
  U32 headIndex_ = 0;
  U32 tailIndex_ = 0;
  bool initialized_ = false;
  Ring samples_;
};

/// The windows of one counter instance, one queue per window length (its `queueInterval`).
/// The monitors' queue directories keep one and name its operations after their collection.
/// The entries are kept in ascending window length and, up to `inlineWindows` of them, in the
/// set itself: a tick reads every window of every instance, and finds their queues without
/// another allocation to fetch.
class RateQueueSet {
  struct Entry {
    U32 queueInterval;
    Kiv::Ptr<RateQueue> queue;
  };

 public:
  /// The most windows a drop catalogue has.
  static constexpr U32 inlineWindows = 5;

  /// Walks the queues in ascending window length. It survives insertions and the removal of
  /// the entry it stands on: it then goes on with the next longer window.
  class Iterator {
   public:
    bool atEnd() const { return at_ >= set_->count_; }
    U32 key() const { return set_->entries()[at_].queueInterval; }
    Kiv::Ptr<RateQueue> const& value() const { return set_->entries()[at_].queue; }
    Iterator& operator++();

   private:
    friend class RateQueueSet;
    Iterator(RateQueueSet const* set, U32 at);
    RateQueueSet const* set_;
    U32 at_;
    U32 key_ = 0;
  };

  RateQueueSet() = default;
  RateQueueSet(RateQueueSet const&) = delete;
  RateQueueSet& operator=(RateQueueSet const&) = delete;

  /// The queue of that window length, or null.
  Kiv::Ptr<RateQueue> find(U32 queueInterval) const;
  /// The queue already kept for `queueInterval`, whatever its settings, else a new one.
  Kiv::Ptr<RateQueue> ensure(double const& pollingInterval, U32 queueInterval, U32 size);
  /// A new queue, replacing any kept for `queueInterval`.
  Kiv::Ptr<RateQueue> create(double const& pollingInterval, U32 queueInterval, U32 size);
  /// The removed queue, or null.
  Kiv::Ptr<RateQueue> erase(U32 queueInterval);
  Kiv::Ptr<RateQueue> erase(Iterator const& at);
  void clear();
  size_t size() const { return count_; }
  Iterator begin() const { return Iterator(this, 0); }
  /// Hints that every queue is about to be used (RateQueue::prefetch()).
  void prefetch() const;

 private:
  Entry* entries() { return heap_.empty() ? inline_.data() : heap_.data(); }
  Entry const* entries() const { return heap_.empty() ? inline_.data() : heap_.data(); }
  /// The position of the first entry whose window is not shorter than `queueInterval`.
  U32 lowerBound(U32 queueInterval) const;
  void insertAt(U32 position, Entry entry);

  std::array<Entry, inlineWindows> inline_{};
  U32 count_ = 0;
  std::vector<Entry> heap_;  // all the entries, once there were more than inlineWindows
};

Kiv::Ptr<RateQueue> rateQueueFactory(double const& pollingInterval, U32 queueInterval, U32 size);

}  // namespace Orva::Counters
