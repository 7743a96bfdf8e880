#pragma once
// The refusal of a create-or-return mutator whose arguments differ from the existing object's.
#include <string_view>

#include "platform/kiv/Kiv.h"

namespace Orva::Counters {

/// Raises the name-in-use exception naming constructor attribute `attribute` when `requested`
/// differs from `existing`.
template <class T>
void checkSameConstructorValue(std::string_view attribute, T const& requested, T const& existing) {
  if (requested == existing) return;
  Kiv::throwNameInUseException(
      "Reinstantiating the pointer interface where constructor parameter attribute _" +
      std::string(attribute) + " has a different value of " + Kiv::textOf(requested) +
      " than the current value of " + Kiv::textOf(existing) + " not allowed");
}

}  // namespace Orva::Counters
