#pragma once
// What a drop monitor's status entity adds to its shared-memory event table: the operation
// counters and the walk that prints every row. The internal-drop and flow-trend tables differ
// only in their key, row and collection name.
#include <string>

#include "platform/kiv/Registry.h"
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

/// Names a status entity's event table and its control in the type registry, so that
/// attributeString() and the generic interface know them; the table reads as its rows'
/// quarnString(), the control as the table's path.
template <class Status>
bool registerEventTable(Kiv::AttributeId tableId, char const* table, Kiv::AttributeId controlId,
                        char const* control) {
  Kiv::AttributeInfo rows;
  rows.id = tableId;
  rows.name = table;
  rows.kind = Kiv::AttributeKind::collection;
  rows.read = [](Kiv::PtrInterface const& o) {
    return static_cast<Status const&>(o).debugString();
  };
  Status::kivTypeInfo().attributeIs(std::move(rows));
  Kiv::AttributeInfo path;
  path.id = controlId;
  path.name = control;
  path.kind = Kiv::AttributeKind::computed;
  path.read = [](Kiv::PtrInterface const& o) { return static_cast<Status const&>(o).tablePath(); };
  Status::kivTypeInfo().attributeIs(std::move(path));
  return true;
}

/// Every row's quarnString(), one per line, in the table's order.
template <class Map>
Kiv::String8 eventTableText(Map const& map) {
  std::string text;
  for (auto const& entry : map) text += entry.row.quarnString() + "\n";
  return Kiv::String8(text);
}

}  // namespace Orva::Counters
