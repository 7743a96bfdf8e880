/*
 * Copies and compares interface lists entry by entry through their short-name keys, and creates
 * the interface-to-module map.
 */
#include "polling/IntfToCop.h"

namespace Orva::Counters {

IntfList& IntfList::operator=(IntfList const& other) {
  // Assigning a list to itself would otherwise clear the entries it is about to copy.
  if (this == &other) return *this;
  intf_.clear();
  for (auto it = other.intf_.begin(); !it.atEnd(); ++it) intf_.insert(it.key(), it.value());
  return *this;
}

bool IntfList::operator==(IntfList const& other) const {
  // With equal sizes and unique keys, looking up one side's entries suffices.
  if (intf_.size() != other.intf_.size()) return false;
  for (auto it = intf_.begin(); !it.atEnd(); ++it) {
    Lanx::IntfId const* theirs = other.intf_.find(it.key());
    if (!theirs || *theirs != it.value()) return false;
  }
  return true;
}

Kiv::Ptr<IntfToCop> intfToCopFactory() { return Kiv::make<IntfToCop>(); }

}  // namespace Orva::Counters
