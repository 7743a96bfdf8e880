#pragma once
// The flow-trend monitor. The host feeds each flow's cumulative in- and out-counts every 2
// seconds; the monitor keeps, per flow and catalogue window, a sampled window of out - in and
// flags a sample that lies more than three standard deviations from its window's mean in the
// shared flow-trend table.
#include <memory>

#include "drop/FlowTrendMonitor.h"
#include "drop/RateQueue.h"
#include "platform/kiv/Kiv.h"

namespace Orva::Counters::FlowTrendMonitor {

/// The windows of one flow, by window length.
class FlowTrendQueueDir : public Kiv::PtrInterface {
  KIV_TYPE(FlowTrendQueueDir, Kiv::PtrInterface)

 public:
  explicit FlowTrendQueueDir(FlowTrendKey const& key) : key_(key) {}
  ~FlowTrendQueueDir() override { counterDiffRateQueueDelAll(); }

  FlowTrendKey const& key() const { return key_; }
  Kiv::Ptr<RateQueue> counterDiffRateQueue(U32 seconds) const { return queues_.find(seconds); }
  Kiv::Ptr<RateQueue> counterDiffRateQueueIs(double const& pollingInterval, U32 queueInterval,
                                             U32 size) {
    return queues_.ensure(pollingInterval, queueInterval, size);
  }
  Kiv::Ptr<RateQueue> newCounterDiffRateQueue(double const& pollingInterval, U32 queueInterval,
                                              U32 size) {
    return queues_.create(pollingInterval, queueInterval, size);
  }
  Kiv::Ptr<RateQueue> counterDiffRateQueueDel(U32 seconds) { return queues_.erase(seconds); }
  Kiv::Ptr<RateQueue> counterDiffRateQueueDel(RateQueueSet::Iterator const& at) {
    return queues_.erase(at);
  }
  void counterDiffRateQueueDelAll() { queues_.clear(); }
  void counterDiffRateQueueNotify(U32) const {}
  size_t counterDiffRateQueueSize() const { return queues_.size(); }
  RateQueueSet::Iterator counterDiffRateQueueIter() const { return queues_.begin(); }

 private:
  FlowTrendKey key_;
  RateQueueSet queues_;
};

/// The monitor. The host keeps it and feeds it; a null input stays unset, but a feed needs the
/// configuration and a new flow its catalogue (fatal assertions otherwise).
class FlowTrendMonitorSm : public Kiv::PtrInterface {
  KIV_TYPE(FlowTrendMonitorSm, Kiv::PtrInterface)

 public:
  /// The period the host feeds each flow at, and so the polling interval of every window.
  static constexpr double pollingInterval = 2.0;

  struct NotifieeConst : Kiv::Reactor<FlowTrendMonitorSm const> {
    KIV_COLLECTION_HOOKS(QueueDir, FlowTrendKey);
  };

  FlowTrendMonitorSm(Kiv::Ptr<Config const> const& config,
                     Kiv::Ptr<SharedConfig const> const& sharedConfig,
                     Kiv::Ptr<Status> const& status);
  /// Constructs the monitor and switches its notification on.
  static Kiv::Ptr<FlowTrendMonitorSm> FlowTrendMonitorSmIs(
      Kiv::Ptr<Config const> const& config, Kiv::Ptr<SharedConfig const> const& sharedConfig,
      Kiv::Ptr<Status> const& status);
  /// Stops the reactors and drops every flow; the table's rows stay.
  ~FlowTrendMonitorSm() override;

  Kiv::Ptr<Config const> config() const;
  Kiv::Ptr<SharedConfig const> sharedConfig() const;
  Kiv::Ptr<Status> const& status() const { return status_; }
  /// Re-pointing the shared configuration at another entity runs handleClearTime().
  void configIs(Kiv::Ptr<Config const> const& config);
  void sharedConfigIs(Kiv::Ptr<SharedConfig const> const& sharedConfig);
  void configDel() { configIs(nullptr); }
  void sharedConfigDel() { sharedConfigIs(nullptr); }
  bool initialized() const { return initialized_; }
  void initializedIs(bool initialized) { initialized_ = initialized; }
  /// The samples per window that new flows get: the configuration's queueSize when the monitor
  /// was constructed (or its configuration first set). A later change waits for the next
  /// monitor; a window that cannot keep that many samples at the feed period gets the default.
  U32 windowSize() const { return windowSize_; }

  KIV_REFERENCE_COLLECTION(130, queueDir, QueueDir, FlowTrendKey, FlowTrendQueueDir);
  /// The flow's directory, created (without windows) when absent.
  Kiv::Ptr<FlowTrendQueueDir> queueDirIs(FlowTrendKey const& key);

  void handleInitialized();
  /// A sample of a flow named in the catalogue; another name is traced and ignored.
  void updateQueueWithName(Kiv::String8 counterName, U32 chipId, ChipType chipType,
                           FlowTrendEntry const& entry);
  void updateQueueWithId(U32 counterId, U32 chipId, ChipType chipType, FlowTrendEntry const& entry);
  /// Samples out - in into each window of the flow and flags what departs from the trend; a
  /// window is tested on each sample it keeps once it is full.
  void updateQueue(FlowTrendKey const& key, FlowTrendEntry const& entry);
  /// Creates the flow's windows, one per catalogue window length.
  void initQueue(FlowTrendKey const& key, FlowTrendEntry const& entry);
  /// Records one flagged sample in the flow's row for that window.
  void updateFlowTrendEvent(FlowTrendEventKey const& key, float zScore);
  void handleClearTime();
  /// Traces that a new window size waits for the next monitor.
  void handleQueueSize();

  /// The notification switch of the monitor, passed to every reactor it has or makes later.
  bool hasNotificationActive() const { return notificationActive_; }
  void hasNotificationActiveIs(bool active);
  void kivDoZombieReactors(bool zombie);

  KIV_OPERATION(updateFlowTrendEvent);
  KIV_OPERATION(handleClearTime);

 private:
  struct KivConfig : Kiv::InputReactor<FlowTrendMonitorSm, Config::NotifieeConst> {
    using InputReactor::InputReactor;
    void onQueueSize() override {
      if (live()) sm().handleQueueSize();
    }
  };
  struct KivSharedConfig : Kiv::InputReactor<FlowTrendMonitorSm, SharedConfig::NotifieeConst> {
    using InputReactor::InputReactor;
    void onClearTime() override { sm().handleClearTime(); }
  };

  void testSample(FlowTrendKey const& key, RateQueue const& queue, S64 diff);

  std::unique_ptr<KivConfig> kivConfig_;
  std::unique_ptr<KivSharedConfig> kivSharedConfig_;
  Kiv::Ptr<Status> status_;
  U32 windowSize_ = Config::defaultQueueSize;
  bool initialized_ = false;
  bool notificationActive_ = true;
};

Kiv::Ptr<FlowTrendMonitorSm> flowTrendMonitorSmFactory(
    Kiv::Ptr<Config const> const& config, Kiv::Ptr<SharedConfig const> const& sharedConfig,
    Kiv::Ptr<Status> const& status);

}  // namespace Orva::Counters::FlowTrendMonitor
