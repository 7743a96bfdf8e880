#include "platform/ringlog/Ringlog.h"

#include <bit>
#include <sstream>

namespace Ringlog {

namespace {
/// The pair of clocks read when the library was loaded; a later pair gives the stamp's rate.
struct Origin {
  U64 stamp = Ringlog::stamp();
  U64 ns = nowNs();
};
Origin const origin;
}  // namespace

U64 SharedStamp::held_ = 0;

double nsPerStamp() {
  U64 s = stamp(), ns = nowNs();
  if (ns - origin.ns < 1'000'000) {  // too short a base to be accurate: wait a millisecond
    while (nowNs() - ns < 1'000'000) {
    }
    s = stamp();
    ns = nowNs();
  }
  return s > origin.stamp ? double(ns - origin.ns) / double(s - origin.stamp) : 1.0;
}

U64 stampToNs(U64 at) {
  double const rate = nsPerStamp();
  return origin.ns + static_cast<U64>(static_cast<double>(at - origin.stamp) * rate);
}

namespace {
size_t roundedCapacity(size_t capacity) {
  return std::bit_ceil(capacity < 1 ? size_t{1} : capacity);
}
}  // namespace

Ring::Ring(size_t capacity)
    : owned_(std::make_unique<Record[]>(roundedCapacity(capacity))),
      records_(owned_.get()),
      mask_(roundedCapacity(capacity) - 1) {}

void Ring::dump(std::ostream& out) const {
  double const rate = nsPerStamp();
  for (size_t i = 0; i < size(); ++i) {
    Record const& r = at(i);
    U64 const timeNs =
        origin.ns + static_cast<U64>(static_cast<double>(r.stamp - origin.stamp) * rate);
    out << timeNs << ' ' << (r.label ? r.label : "?") << " a=" << r.a << " b=" << r.b;
    if (r.durationStamps)
      out << " took " << static_cast<U64>(static_cast<double>(r.durationStamps) * rate) << " ns";
    out << '\n';
  }
}

std::string Ring::text() const {
  std::ostringstream out;
  dump(out);
  return out.str();
}

}  // namespace Ringlog
