#pragma once
// The controller design of queue counters.
//
// QueueControllerSm decides, interface by interface, whether an Ethernet interface's queue
// counters are collected, and publishes a ControllerStatus (register table list and processor,
// both from the chip agent's QueueControllerHelper) for each interface that is. The polling
// engine's reader manager turns the statuses into readers; the chip agent's readers hand every
// poll's register values to the interface's QueueProcessor, which adds the growth to the
// interface's "current" queue counter and to its row in the shared queue-counter table.
#include "intf/QueueCounters.h"
#include "model/CounterControllerStatus.h"
#include "model/CounterProcessor.h"
#include "model/QueueCounterMap.h"
#include "platform/errdisable/CauseStatus.h"
#include "platform/interface/IntfStatus.h"
#include "platform/interface/QueueCounter.h"
#include "platform/interface/QueueCounterTable.h"
#include "platform/kiv/Kiv.h"

namespace Orva::Counters {

/// The chip agent's hooks of the controller design. The chip agent derives from it and overrides
/// all four hooks; the bases are fatal assertions ("Purely virtual function invoked"), whatever
/// ORVA_NOOP_AGENT says.
class QueueControllerHelper : public ControllerHelper {
  KIV_TYPE(QueueControllerHelper, ControllerHelper)

 public:
  /// Keeps both references for the chip agent's overrides.
  QueueControllerHelper(
      Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir,
      Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters);

  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir() const {
    return intfQueueCounterDir_;
  }
  Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters() const {
    return intfQueueCounters_;
  }

  /// The interface's numbers of unicast and multicast queues.
  virtual U8 intfIdToNumUnicastQueues(Lanx::IntfId intfId) const;
  virtual U8 intfIdToNumMulticastQueues(Lanx::IntfId intfId) const;

 private:
  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> intfQueueCounterDir_;
  Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> intfQueueCounters_;
};

/// Turns one poll of an interface's queue registers into queue counters, in the interface's
/// "current" queue counter and in its shared row; both grow by the same sums. A processor serves
/// every interface it is returned for; per interface it keeps only, in memory, the negative parts
/// of sums carried into the next poll. Its `helper` must be set before the queue controller is
/// given it.
class QueueProcessor : public CounterProcessor {
  KIV_TYPE(QueueProcessor, CounterProcessor)

 public:
  QueueProcessor(U32 id, Kiv::Ptr<QueueCounterMap> const& map,
                 Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir,
                 Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters);

  Kiv::Ptr<QueueCounterMap> const& map() const { return map_; }
  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir() const {
    return intfQueueCounterDir_;
  }
  Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters() const {
    return intfQueueCounters_;
  }
  Kiv::Ptr<QueueControllerHelper> const& helper() const { return helper_; }
  bool initialized() const { return initialized_; }

  void handleInitialized() { initializedIs(true); }
  virtual void helperIs(Kiv::Ptr<QueueControllerHelper> const& helper) { helper_ = helper; }
  virtual void initializedIs(bool initialized) { initialized_ = initialized; }

  /// Creates the interface's "current" queue counter and its queues where missing; never resets
  /// or removes anything. The interface must have a queue-counter directory entry.
  void zeroQueueCounters(Lanx::IntfId intfId);

  /// Adds this poll's growth to the interface's "current" queue counter and writes its shared
  /// row back once. Without a queue-counter directory entry it does nothing. A recipe for a queue
  /// that the counter lacks is skipped. A queue id above 16 raises the QueueIndex range
  /// exception: the entity has then been added to up to that queue, and the row is not written.
  void doProcessResults(Lanx::IntfId intfId, Kiv::Ptr<HwReaderDir> const& hwReaderDir,
                        IntfSnapshot const& snapshot) override;
  /// Queue counters are not cleared here: does nothing.
  void doClearCounters(Lanx::IntfId intfId, Kiv::Ptr<HwReaderDir> const& hwReaderDir) override;

 private:
  Interface::QueueCounter::IntfQueueCounter storedRow(Lanx::IntfId intfId) const;

  Kiv::Ptr<QueueCounterMap> map_;
  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> intfQueueCounterDir_;
  Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> intfQueueCounters_;
  Kiv::Ptr<QueueControllerHelper> helper_;
  bool initialized_ = false;
  Kiv::HashMap<Lanx::IntfId, QueueRemainders> remainders_;
};

Kiv::Ptr<QueueProcessor> queueProcessorFactory(
    U32 id, Kiv::Ptr<QueueCounterMap> const& map,
    Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir,
    Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters);

/// Publishes a ControllerStatus for exactly the Ethernet interfaces that have a queue-counter
/// directory entry and an active status, and are not error-disabled; removes it when one of
/// these stops holding. Every reactor is immediate. The helper must answer its hooks before the
/// machine is built, since construction evaluates every interface of the queue-counter
/// directory. The statuses it published stay when it is destroyed.
class QueueControllerSm : public Kiv::PtrInterface {
  KIV_TYPE(QueueControllerSm, Kiv::PtrInterface)

 public:
  static Kiv::Ptr<QueueControllerSm> QueueControllerSmIs(
      Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
      Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
      Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir,
      Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters,
      Kiv::Ptr<QueueControllerHelper> const& helper,
      Kiv::Ptr<ControllerTypeStatus> const& controllerTypeStatus);

  /// All six arguments are required. Watches the statuses already in `intfStatusDir`, then
  /// evaluates every interface of `intfQueueCounterDir`.
  QueueControllerSm(
      Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
      Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
      Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir,
      Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters,
      Kiv::Ptr<QueueControllerHelper> const& helper,
      Kiv::Ptr<ControllerTypeStatus> const& controllerTypeStatus);
  ~QueueControllerSm() override;

  Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> intfStatusDir() const;
  Kiv::Ptr<Errdisable::CauseStatus const> errdisableCauseStatus() const;
  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> intfQueueCounterDir() const;
  Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters() const {
    return intfQueueCounters_;
  }
  Kiv::Ptr<QueueControllerHelper> const& helper() const { return helper_; }
  Kiv::Ptr<ControllerTypeStatus> const& controllerTypeStatus() const {
    return controllerTypeStatus_;
  }
  bool initialized() const { return initialized_; }
  void initializedIs(bool initialized) { initialized_ = initialized; }

  /// Marks the machine initialised and evaluates every interface of the queue-counter directory.
  void handleInitialized();
  /// Evaluates every interface of the queue-counter directory, in its iteration order.
  void handleIntfQueueCounterDir();
  /// Publishes or removes the interface's status. Fatal before handleInitialized.
  void handleIntfQueueCounterDir(Lanx::IntfId intfId);

  /// Input rebinding: the same entity changes nothing, another one re-points the reactor (or
  /// creates it), an empty one drops it. Each Del returns the entity that was watched.
  void intfStatusDirIs(Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& dir);
  Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> intfStatusDirDel();
  void errdisableCauseStatusIs(Kiv::Ptr<Errdisable::CauseStatus const> const& status);
  Kiv::Ptr<Errdisable::CauseStatus const> errdisableCauseStatusDel();
  void intfQueueCounterDirIs(Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& dir);
  Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> intfQueueCounterDirDel();

  /// The status that the interface's status reactor watches, or an empty pointer.
  Kiv::Ptr<Interface::EthPhyIntfStatus const> intfStatus(Lanx::IntfId intfId) const;
  size_t intfStatusSize() const { return intfStatus_.size(); }
  /// Creates the status reactor of the status's interface, or re-points it (which evaluates the
  /// interface). An empty pointer raises the range exception.
  void intfStatusIs(Kiv::Ptr<Interface::EthPhyIntfStatus const> const& status);
  Kiv::Ptr<Interface::EthPhyIntfStatus const> intfStatusDel(Lanx::IntfId intfId);
  void intfStatusDelAll();

  /// Switches the notifications of the machine's reactors, status reactors included.
  virtual void hasNotificationActiveIs(bool active);
  bool hasNotificationActive() const { return notificationActive_; }
  /// Retires (or revives) every reactor of the machine.
  virtual void kivDoZombieReactors(bool zombie);

 private:
  struct KivIntfStatusDir;
  struct KivErrdisableCauseStatus;
  struct KivIntfQueueCounterDir;
  struct KivIntfStatus;

  bool eligible(Lanx::IntfId intfId) const;
  void publish(Lanx::IntfId intfId);
  /// Brings the status reactors in step with the status directory; runs no handler.
  void syncIntfStatus();
  void intfStatusChanged(Lanx::IntfId intfId);
  template <class F>
  void forEachReactor(F&& f);

  std::unique_ptr<KivIntfStatusDir> kivIntfStatusDir_;
  std::unique_ptr<KivErrdisableCauseStatus> kivErrdisableCauseStatus_;
  std::unique_ptr<KivIntfQueueCounterDir> kivIntfQueueCounterDir_;
  Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> intfQueueCounters_;
  Kiv::Ptr<QueueControllerHelper> helper_;
  Kiv::Ptr<ControllerTypeStatus> controllerTypeStatus_;
  Kiv::ReactorMap<Lanx::IntfId, KivIntfStatus> intfStatus_;
  bool initialized_ = false;
  bool notificationActive_ = true;
  bool zombie_ = false;
};

Kiv::Ptr<QueueControllerSm> queueControllerSmFactory(
    Kiv::Ptr<Interface::AllEthPhyIntfStatusDir const> const& intfStatusDir,
    Kiv::Ptr<Errdisable::CauseStatus const> const& errdisableCauseStatus,
    Kiv::Ptr<Interface::AllIntfQueueCounterPtrDir> const& intfQueueCounterDir,
    Kiv::Ptr<Interface::QueueCounter::AllIntfQueueCounters> const& intfQueueCounters,
    Kiv::Ptr<QueueControllerHelper> const& helper,
    Kiv::Ptr<ControllerTypeStatus> const& controllerTypeStatus);

}  // namespace Orva::Counters
