#include "platform/ringlog/Ringlog.h"

#include <bit>
#include <sstream>

namespace Ringlog {

Ring::Ring(size_t capacity)
    : records_(std::bit_ceil(capacity < 1 ? size_t{1} : capacity)), mask_(records_.size() - 1) {}

void Ring::dump(std::ostream& out) const {
  for (size_t i = 0; i < size(); ++i) {
    Record const& r = at(i);
    out << r.timeNs << ' ' << (r.label ? r.label : "?") << " a=" << r.a << " b=" << r.b;
    if (r.durationNs) out << " took " << r.durationNs << " ns";
    out << '\n';
  }
}

std::string Ring::text() const {
  std::ostringstream out;
  dump(out);
  return out.str();
}

}  // namespace Ringlog
