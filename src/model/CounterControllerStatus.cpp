/*
 * Turns a ControllerStatus into text and parses that text back, and makes the status collections.
 * The two directions are not symmetric: an interface id is written as a value, but the table list
 * and processor are written as type and address, which the parser refuses. Only a status whose two
 * pointers are empty can therefore make the round trip.
 */
#include "model/CounterControllerStatus.h"

#include <cstdio>

namespace Orva::Counters {

namespace {

template <class T>
Kiv::String8 pointerText(Kiv::Ptr<T> const& p) {
  if (!p) return Kiv::String8("None");
  char address[32];
  // The 32 bytes hold "@", "0x", 16 hex digits and the terminator (20 in all) for a 64-bit
  // pointer; snprintf would cut anything longer instead of overrunning.
  std::snprintf(address, sizeof address, "@%p", static_cast<void const*>(p.ptr()));
  return Kiv::quoted(std::string(Kiv::typeName<T>()) + address);
}

/// Objects cannot be found from their text, so only the empty pointer reads back.
template <class T>
Kiv::Ptr<T> readPointer(Kiv::TextIter& begin, Kiv::TextIter const& end) {
  Kiv::String8 const token = Kiv::readToken(begin, end);
  // Refusing a printed address keeps a lost reference from passing as an empty pointer.
  if (token != "None")
    Kiv::throwRangeException("cannot convert " + token + " to " + std::string(Kiv::typeName<T>()));
  return nullptr;
}

}  // namespace

Kiv::String8 valueToStrep(ControllerStatus const& status) {
  return Kiv::String8(
      "Value('Orva::Counters::ControllerStatus', ** {'intfId': " + valueToStrep(status.intfId_) +
      ", 'regTableList': " + pointerText(status.regTableList_) +
      ", 'processor': " + pointerText(status.processor_) + "})");
}

ControllerStatus::ControllerStatus(Kiv::TextIter& begin, Kiv::TextIter const& end) {
  Kiv::parseValueText("ControllerStatus", begin, end, [&] {
    Kiv::expectToken(begin, end, "Value");
    Kiv::expectToken(begin, end, "(");
    Kiv::expectToken(begin, end, "'Orva::Counters::ControllerStatus'");
    Kiv::expectToken(begin, end, ",");
    Kiv::expectToken(begin, end, "**");
    Kiv::expectToken(begin, end, "{");
    // Attributes may come in any order. One left out keeps its default, so "{}" gives a default
    // status, and a repeated one takes its last value. From the second on, a comma must come
    // first.
    for (bool first = true;; first = false) {
      if (Kiv::acceptToken(begin, end, "}")) break;
      if (!first) Kiv::expectToken(begin, end, ",");
      Kiv::String8 const name = Kiv::readToken(begin, end);
      Kiv::expectToken(begin, end, ":");
      try {
        if (name == "intfId") {
          intfId_ = sequenceToValue(begin, end, static_cast<Lanx::IntfId*>(nullptr));
        } else if (name == "regTableList") {
          regTableList_ = readPointer<AsicEntryDir>(begin, end);
        } else if (name == "processor") {
          processor_ = readPointer<CounterProcessor>(begin, end);
        } else {
          Kiv::throwRangeException("ControllerStatus has no such attribute: " + name);
        }
      } catch (Kiv::RangeException const& e) {
        // An unknown name already has its own message, so it passes through unwrapped; errors in a
        // known attribute's value gain that attribute's name.
        if (name != "intfId" && name != "regTableList" && name != "processor") throw;
        Kiv::throwRangeException("error deserializing attribute " + name +
                                 " of ControllerStatus: " + e.what());
      }
    }
    Kiv::expectToken(begin, end, ")");
  });
}

// Each call makes a new object, even for a repeated name, and enters it in no
// ControllerTypeStatusDir.
Kiv::Ptr<ControllerTypeStatus> controllerTypeStatusFactory(Kiv::Name name) {
  return Kiv::make<ControllerTypeStatus>(std::move(name));
}

Kiv::Ptr<ControllerTypeStatusDir> controllerTypeStatusDirFactory(Kiv::Name name) {
  return Kiv::make<ControllerTypeStatusDir>(std::move(name));
}

}  // namespace Orva::Counters
