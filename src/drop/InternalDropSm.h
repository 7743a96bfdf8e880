#pragma once
// The internal-drop monitor. The host hands it the drop counts it reads from the chips; a clock
// timer samples every watched counter instance into one window per catalogue window length,
// and each instance whose count moved gets its row in the shared internal-drop table. A growth
// over the first window above the counter's threshold is a threshold event, and raises the
// syslog message "Internal drop '%s' occurred on %s" at most once a day per instance.
#include <memory>
#include <vector>

#include "drop/InternalDrop.h"
#include "drop/RateQueue.h"
#include "platform/kiv/Kiv.h"

namespace Orva::Counters::InternalDrop {

/// Raised, with the counter name and the chip name, when a threshold event finds the instance's
/// last message more than a day old.
extern Kiv::LogHandle const HARDWARE_DROP_COUNTER;

/// One watched counter instance: the count it started from, the latest count, and its windows.
class InternalDropQueueDir : public Kiv::PtrInterface {
  KIV_TYPE(InternalDropQueueDir, Kiv::PtrInterface)

 public:
  explicit InternalDropQueueDir(InternalDropKey const& key) : key_(key) {}
  ~InternalDropQueueDir() override { rateQueueDelAll(); }

  InternalDropKey const& key() const { return key_; }
  /// The baseline: the count at the last (re)start of watching.
  U64 const& initialCount() const { return initialCount_; }
  void initialCountIs(U64 const& count) { initialCount_ = count; }
  U64 const& currentCount() const { return currentCount_; }
  void currentCountIs(U64 const& count) { currentCount_ = count; }

  /// Window length in seconds to its queue.
  Kiv::Ptr<RateQueue> rateQueue(U32 seconds) const { return rateQueue_.find(seconds); }
  Kiv::Ptr<RateQueue> rateQueueIs(Kiv::Seconds const& pollingInterval, U32 queueInterval,
                                  U32 size) {
    return rateQueue_.ensure(pollingInterval, queueInterval, size);
  }
  Kiv::Ptr<RateQueue> newRateQueue(Kiv::Seconds const& pollingInterval, U32 queueInterval,
                                   U32 size) {
    return rateQueue_.create(pollingInterval, queueInterval, size);
  }
  Kiv::Ptr<RateQueue> rateQueueDel(U32 seconds) { return rateQueue_.erase(seconds); }
  Kiv::Ptr<RateQueue> rateQueueDel(RateQueueSet::Iterator const& at) {
    return rateQueue_.erase(at);
  }
  void rateQueueDelAll() { rateQueue_.clear(); }
  void rateQueueNotify(U32) const {}
  size_t rateQueueSize() const { return rateQueue_.size(); }
  RateQueueSet::Iterator rateQueueIter() const { return rateQueue_.begin(); }

  /// Hints that the directory is about to be used; changes nothing.
  void prefetch() const;
  /// Hints that its windows are about to be used; best once the directory itself has arrived.
  void prefetchWindows() const { rateQueue_.prefetch(); }

 private:
  InternalDropKey key_;
  U64 initialCount_ = 0;
  U64 currentCount_ = 0;
  RateQueueSet rateQueue_;
};

/// The monitor of one chip type. The host keeps it; it holds its four inputs, which must not be
/// null, and starts (handleInitialized) on construction. Fatal assertions name what is missing
/// from the configuration: a catalogue, its window 0, at most five windows, a sample count.
/// It keeps the catalogue of start-up and its windows as they were then: a catalogue changed
/// or replaced later waits for the next monitor.
/// A tick over instances whose counts stand still allocates nothing.
class InternalDropSm : public Kiv::PtrInterface {
  KIV_TYPE(InternalDropSm, Kiv::PtrInterface)

 public:
  struct NotifieeConst : Kiv::Reactor<InternalDropSm const> {
    KIV_COLLECTION_HOOKS(Threshold, CounterId);
    KIV_COLLECTION_HOOKS(QueueDir, InternalDropKey);
  };

  InternalDropSm(Kiv::Ptr<Config const> const& config,
                 Kiv::Ptr<SharedConfig const> const& sharedConfig,
                 Kiv::Ptr<CliConfig const> const& cliConfig, Kiv::Ptr<Status> const& status);
  /// Constructs the monitor and switches its notification on.
  static Kiv::Ptr<InternalDropSm> InternalDropSmIs(Kiv::Ptr<Config const> const& config,
                                                   Kiv::Ptr<SharedConfig const> const& sharedConfig,
                                                   Kiv::Ptr<CliConfig const> const& cliConfig,
                                                   Kiv::Ptr<Status> const& status);
  /// Stops the reactors and drops every instance; the table's rows stay.
  ~InternalDropSm() override;

  Kiv::Ptr<Config const> config() const;
  Kiv::Ptr<SharedConfig const> sharedConfig() const;
  Kiv::Ptr<CliConfig const> cliConfig() const;
  Kiv::Ptr<Status> const& status() const { return status_; }
  Kiv::Ptr<Kiv::Clock const> timer() const;
  /// Each setter creates the input's reactor, re-points it, or drops it for a null input.
  /// Re-pointing the shared configuration runs handleClearTime(), the timer handleTimer().
  void configIs(Kiv::Ptr<Config const> const& config);
  void sharedConfigIs(Kiv::Ptr<SharedConfig const> const& sharedConfig);
  void cliConfigIs(Kiv::Ptr<CliConfig const> const& cliConfig);
  void timerIs(Kiv::Ptr<Kiv::Clock const> const& timer);
  void configDel() { configIs(nullptr); }
  void sharedConfigDel() { sharedConfigIs(nullptr); }
  void cliConfigDel() { cliConfigIs(nullptr); }
  void timerDel() { timerIs(nullptr); }

  /// Ticks run so far, modulo 2^32.
  U32 timerCount() const { return timerCount_; }
  void timerCountIs(U32 count) { timerCount_ = count; }
  U32 timerCountInc(U32 by) { return timerCount_ += by; }
  /// The tick, and the polling interval of every window: window 0 / queueInternalSampleCount.
  Kiv::Seconds const& timerInterval() const { return timerInterval_; }
  void timerIntervalIs(Kiv::Seconds const& interval) { timerInterval_ = interval; }
  bool initialized() const { return initialized_; }
  void initializedIs(bool initialized) { initialized_ = initialized; }
  /// The samples per first window that the windows and the tick were built for: the
  /// configuration's queueInternalSampleCount at start-up, or its default when that value
  /// cannot build the catalogue's windows. A later change waits for the next monitor.
  U32 sampleCount() const { return sampleCount_; }

  /// Event threshold per counter id; 0 or absent means no threshold events.
  KIV_VALUE_COLLECTION(130, threshold, Threshold, CounterId, U32);
  /// The watched instances.
  KIV_REFERENCE_COLLECTION(131, queueDir, QueueDir, InternalDropKey, InternalDropQueueDir);
  /// The instance's directory, created when absent.
  Kiv::Ptr<InternalDropQueueDir> queueDirIs(InternalDropKey const& key);

  // Feeds. A feed records the count; windows and rows change at the next tick. A name the
  // catalogue does not have is a fatal assertion.
  void updateCounterWithName(Kiv::String8 counterName, U32 chipId, U64 const& value);
  void updateCounterWithNameAndLane(Kiv::String8 counterName, U32 chipId, U32 lane,
                                    U64 const& value);
  void counterWithNameAndLaneInc(Kiv::String8 counterName, U32 chipId, U32 lane,
                                 U64 const& increment);
  /// An absolute count; one below the latest count restarts the instance at it.
  void updateCounter(InternalDropKey const& key, U64 const& value);
  /// A growth; the first one of an instance becomes its baseline.
  void counterInc(InternalDropKey const& key, U64 const& increment);
  /// (Re)starts watching the instance at `value`, with empty windows.
  void initCounter(InternalDropKey const& key, U64 const& value);

  void handleInitialized();
  void handleTimer();
  /// Writes the instance's row; a finite `time` also counts a drop event and runs the
  /// threshold test, +infinity only refreshes the count and the growths.
  void updateInternalDropEvent(InternalDropKey const& key, U64 const& value,
                               Kiv::Seconds const& time);
  void handleThreshold(Kiv::String8 counterName);
  void handleClearTime();
  /// Traces that a new sample count waits for the next monitor.
  void handleQueueInternalSampleCount();

  /// The notification switch of the monitor, passed to every reactor it has or makes later.
  bool hasNotificationActive() const { return notificationActive_; }
  void hasNotificationActiveIs(bool active);
  void kivDoZombieReactors(bool zombie);

  KIV_OPERATION(handleTimer);
  KIV_OPERATION(updateInternalDropEvent);
  KIV_OPERATION(handleThreshold);
  KIV_OPERATION(handleClearTime);

 private:
  struct KivConfig : Kiv::InputReactor<InternalDropSm, Config::NotifieeConst> {
    using InputReactor::InputReactor;
    void onQueueInternalSampleCount() override {
      if (live()) sm().handleQueueInternalSampleCount();
    }
  };
  struct KivSharedConfig : Kiv::InputReactor<InternalDropSm, SharedConfig::NotifieeConst> {
    using InputReactor::InputReactor;
    void onClearTime() override { sm().handleClearTime(); }
  };
  struct KivCliConfig : Kiv::InputReactor<InternalDropSm, CliConfig::NotifieeConst> {
    using InputReactor::InputReactor;
    void onSyslogEventThreshold(Kiv::String8 name) override { sm().handleThreshold(name); }
  };
  struct KivTimer : Kiv::InputReactor<InternalDropSm, Kiv::Clock::NotifieeConst> {
    KivTimer(InternalDropSm* sm, Kiv::Ptr<Kiv::Clock const> clock);
    void onTime() override { sm().handleTimer(); }
  };

  DropCounterConfig const& catalogue() const;
  InternalDropKey nameKey(Kiv::String8 const& counterName, U32 chipId, Offset offset) const;
  void tick(InternalDropQueueDir& dir, Kiv::Seconds now);
  /// updateInternalDropEvent() once the instance's directory is found and its row read.
  void writeRow(InternalDropKey const& key, InternalDropQueueDir const& dir, U64 value,
                InternalDropEvent row, Kiv::Seconds time);
  bool thresholdCrossed(InternalDropQueueDir const& dir, InternalDropEvent const& row,
                        Kiv::Seconds time) const;
  void raiseSyslog(InternalDropKey const& key);
  void nullRowDeltas();
  bool sampleCountUsable(U32 count) const;

  /// A catalogue window: its index in the rows and its length in seconds.
  struct Window {
    U32 index;
    U32 seconds;
  };

  std::unique_ptr<KivConfig> kivConfig_;
  std::unique_ptr<KivSharedConfig> kivSharedConfig_;
  std::unique_ptr<KivCliConfig> kivCliConfig_;
  std::unique_ptr<KivTimer> kivTimer_;
  Kiv::Ptr<Status> status_;
  /// The catalogue of start-up, and its windows as they were then.
  Kiv::Ptr<DropCounterConfig const> catalogue_;
  std::vector<Window> windows_;
  U32 window0_ = 0;
  U32 timerCount_ = 0;
  Kiv::Seconds timerInterval_ = 0.0;
  U32 sampleCount_ = 0;
  bool initialized_ = false;
  bool notificationActive_ = true;
};

Kiv::Ptr<InternalDropSm> internalDropSmFactory(Kiv::Ptr<Config const> const& config,
                                               Kiv::Ptr<SharedConfig const> const& sharedConfig,
                                               Kiv::Ptr<CliConfig const> const& cliConfig,
                                               Kiv::Ptr<Status> const& status);

}  // namespace Orva::Counters::InternalDrop
