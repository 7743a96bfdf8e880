#pragma once
// What a drop monitor's status entity adds to its shared-memory event table: the operation
// counters and the walk that prints every row. The internal-drop and flow-trend tables differ
// only in their key, row and collection name.
#include <string>

#include "platform/kiv/String.h"
#include "platform/thrum/Thrum.h"

namespace Orva::Counters {

/// The counters "<collection>Is" (writes and commits), "<collection>Del" (removals) and
/// "<collection>Notify" (rows the table reported changed).
struct EventTableCounters {
  explicit EventTableCounters(std::string const& collection)
      : writes(Thrum::counter(collection + "Is")),
        removals(Thrum::counter(collection + "Del")),
        notifications(Thrum::counter(collection + "Notify")) {}

  Thrum::Counter& writes;
  Thrum::Counter& removals;
  Thrum::Counter& notifications;
};

/// Every row's quarnString(), one per line, in the table's order.
template <class Map>
Kiv::String8 eventTableText(Map const& map) {
  std::string text;
  for (auto const& entry : map) text += entry.row.quarnString() + "\n";
  return Kiv::String8(text);
}

}  // namespace Orva::Counters
