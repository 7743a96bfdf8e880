#pragma once
// The controller-status table of the controller design. A controller state machine publishes,
// per interface it wants polled, which register table list and which processor serve it; the
// reader manager of the polling engine turns the published interfaces into readers.
#include <ostream>

#include "model/CounterProcessor.h"

namespace Orva::Counters {

/// Which register table list and processor serve one interface. Two statuses are equal when
/// they name the same interface and the same two objects (not objects of equal contents).
class ControllerStatus {
 public:
  ControllerStatus() = default;
  explicit ControllerStatus(Lanx::IntfId intfId) : intfId_(intfId) {}
  ControllerStatus(Lanx::IntfId intfId, Kiv::Ptr<AsicEntryDir> regTableList,
                   Kiv::Ptr<CounterProcessor> processor)
      : intfId_(intfId), regTableList_(std::move(regTableList)), processor_(std::move(processor)) {}
  /// Parses the text form; moves `begin` past it.
  ControllerStatus(Kiv::TextIter& begin, Kiv::TextIter const& end);

  Lanx::IntfId intfId() const { return intfId_; }
  Kiv::Ptr<AsicEntryDir> const& regTableList() const { return regTableList_; }
  Kiv::Ptr<CounterProcessor> const& processor() const { return processor_; }
  void regTableListIs(Kiv::Ptr<AsicEntryDir> const& table) { regTableList_ = table; }
  void processorIs(Kiv::Ptr<CounterProcessor> const& processor) { processor_ = processor; }

  bool operator==(ControllerStatus const& other) const {
    return intfId_ == other.intfId_ && regTableList_ == other.regTableList_ &&
           processor_ == other.processor_;
  }

  /// Value('Orva::Counters::ControllerStatus', ** {'intfId': ..., 'regTableList': ...,
  /// 'processor': ...}); a pointer prints as None when empty, else as its type and address.
  friend Kiv::String8 valueToStrep(ControllerStatus const& status);
  friend ControllerStatus sequenceToValue(Kiv::TextIter& begin, Kiv::TextIter const& end,
                                          ControllerStatus*) {
    return ControllerStatus(begin, end);
  }
  friend std::ostream& operator<<(std::ostream& out, ControllerStatus const& status) {
    return out << valueToStrep(status);
  }

 private:
  Lanx::IntfId intfId_;
  Kiv::Ptr<AsicEntryDir> regTableList_;
  Kiv::Ptr<CounterProcessor> processor_;
};

/// The statuses of one controller type, keyed by interface. Reactors hear a change only when an
/// entry is new, changed or removed, after the change.
class ControllerTypeStatus : public Kiv::Entity {
  KIV_TYPE(ControllerTypeStatus, Kiv::Entity)

 public:
  explicit ControllerTypeStatus(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<ControllerTypeStatus const, Kiv::Entity::NotifieeConst> {
    KIV_COLLECTION_HOOKS(ControllerStatus, Lanx::IntfId);
  };
  using Notifiee = NotifieeConst;

  KIV_VALUE_COLLECTION(258, controllerStatus, ControllerStatus, Lanx::IntfId, ControllerStatus);
  void controllerStatusIs(ControllerStatus const& status) {
    controllerStatusIs(status.intfId(), status);
  }
  void newControllerStatus(ControllerStatus const& status) {
    newControllerStatus(status.intfId(), status);
  }
};

Kiv::Ptr<ControllerTypeStatus> controllerTypeStatusFactory(Kiv::Name name);

/// The controller types, by name. Holds references to types made elsewhere.
class ControllerTypeStatusDir : public Kiv::Entity {
  KIV_TYPE(ControllerTypeStatusDir, Kiv::Entity)

 public:
  explicit ControllerTypeStatusDir(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<ControllerTypeStatusDir const, Kiv::Entity::NotifieeConst> {
    KIV_COLLECTION_HOOKS(ControllerTypeStatus, Kiv::Name);
  };
  using Notifiee = NotifieeConst;

  KIV_KEYED_REFERENCE_COLLECTION(258, controllerTypeStatus, ControllerTypeStatus, Kiv::Name,
                                 ControllerTypeStatus, name);
};

Kiv::Ptr<ControllerTypeStatusDir> controllerTypeStatusDirFactory(Kiv::Name name);

}  // namespace Orva::Counters
