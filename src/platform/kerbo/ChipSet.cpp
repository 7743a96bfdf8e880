/*
 * Turns chip sets into a bracketed, ascending list and back, with the string form built on the
 * stream operator.
 */
#include "platform/kerbo/ChipSet.h"

#include <sstream>

namespace Kerbo {

std::ostream& operator<<(std::ostream& out, ChipSet const& set) {
  out << '[';
  char const* separator = "";
  // As U8 the id would print as a character.
  for (ChipSetIter it(set); it; ++it) out << separator << U32{it.key()}, separator = ",";
  return out << ']';
}

Kiv::String8 valueToStrep(ChipSet const& set) {
  std::ostringstream out;
  out << set;
  return Kiv::String8(out.str());
}

ChipSet sequenceToValue(Kiv::TextIter& begin, Kiv::TextIter const& end, ChipSet*) {
  ChipSet set;
  Kiv::expectToken(begin, end, "[");
  for (bool first = true; !Kiv::acceptToken(begin, end, "]"); first = false) {
    if (!first) Kiv::expectToken(begin, end, ",");
    U32 const chip = Kiv::sequenceToValue(begin, end, static_cast<U32*>(nullptr));
    // Checked before the narrowing, or 256 would enter the set as chip 0. Repeated ids collapse
    // into one.
    if (chip >= ChipSet::capacity)
      Kiv::throwRangeException("chip id out of range: " + std::to_string(chip));
    set.insert(static_cast<U8>(chip));
  }
  return set;
}

}  // namespace Kerbo
