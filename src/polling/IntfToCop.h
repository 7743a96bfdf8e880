#pragma once
// The interface-to-module map of the controller design: for every interface of a present module
// the module's id. Its reactors hear each change at once, interface by interface.
#include <ostream>

#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"

namespace Orva::Counters {

/// A set of interfaces keyed by short name. Equal when both hold the same interfaces, whatever
/// the order of adding; its text form is "None", and it cannot be parsed.
class IntfList {
 public:
  void newIntf(Lanx::IntfId id) { intf_.insert(Kiv::String8(id.shortName()), id); }
  void intfDelAll() { intf_.clear(); }
  Lanx::IntfId intf(Kiv::String8 const& shortName) const {
    Lanx::IntfId const* found = intf_.find(shortName);
    return found ? *found : Lanx::IntfId();
  }
  size_t intfSize() const { return intf_.size(); }
  auto intfIter() const { return intf_.begin(); }

  IntfList() = default;
  IntfList(IntfList const& other) { *this = other; }
  IntfList& operator=(IntfList const& other);
  bool operator==(IntfList const& other) const;

  friend Kiv::String8 valueToStrep(IntfList const&) { return Kiv::String8("None"); }
  friend std::ostream& operator<<(std::ostream& out, IntfList const&) { return out << "None"; }
  /// A list has no text form to read back: reading one is a fault.
  friend IntfList sequenceToValue(Kiv::TextIter&, Kiv::TextIter const&, IntfList*) {
    KIV_ASSERT_TEXT(false, "This should not be used and doesn't work");
    return IntfList();
  }

 private:
  Kiv::HashMap<Kiv::String8, Lanx::IntfId> intf_;
};

class IntfToCop : public Kiv::PtrInterface {
  KIV_TYPE(IntfToCop, Kiv::PtrInterface)

 public:
  struct NotifieeConst : Kiv::Reactor<IntfToCop const> {
    KIV_COLLECTION_HOOKS(Cop, Lanx::IntfId);
  };
  using Notifiee = NotifieeConst;

  /// copIs notifies onCop(intf) when the entry is new or its module changes; copDel after a
  /// removal that happened (an absent interface gives 0 and no notification).
  KIV_VALUE_COLLECTION(130, cop, Cop, Lanx::IntfId, U32);
};

Kiv::Ptr<IntfToCop> intfToCopFactory();

}  // namespace Orva::Counters
