/*
 * Keeps one process-wide registry of trace facilities and the sink their messages go to. A
 * facility is created at its first lookup, taking its level mask from the environment at that
 * moment; later calls to traceLevelsIs() replace that mask. The registry erases no facility, and
 * HeldTraceFacility relies on this when it keeps a bare pointer.
 */
#include "platform/kiv/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace Kiv {

namespace {
struct Registry {
  std::map<std::string, std::unique_ptr<TraceFacility>, std::less<>> facilities;
  TraceSink sink;
};
// Built at the first call, so that a lookup made from another file's static initialiser finds it
// ready.
Registry& registry() {
  static Registry r;
  return r;
}

// Bit n of the mask stands for level n: "0-3,8" gives 0xf | 0x100 = 0x10f. A part of another
// shape, or a falling range such as 3-1, adds nothing.
U32 parseLevels(std::string_view text) {
  if (text == "all") return 0x3ff;
  U32 mask = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t const comma = std::min(text.find(',', at), text.size());
    std::string_view const part = text.substr(at, comma - at);
    if (part.size() == 1 && part[0] >= '0' && part[0] <= '9') {
      mask |= 1U << (part[0] - '0');
    } else if (part.size() == 3 && part[1] == '-' && part[0] <= part[2]) {
      for (char c = part[0]; c >= '0' && c <= part[2] && c <= '9'; ++c) mask |= 1U << (c - '0');
    }
    at = comma + 1;
  }
  return mask;
}

/// Levels for `name` from KIV_TRACE=Facility/0-3,Other/8 (a bare level list after a facility
/// belongs to it).
U32 environmentLevels(std::string_view name) {
  char const* env = std::getenv("KIV_TRACE");
  if (!env) return 0;
  std::string_view setting(env);
  U32 mask = 0;
  std::string current;
  size_t at = 0;
  while (at <= setting.size()) {
    size_t const comma = std::min(setting.find(',', at), setting.size());
    std::string_view part = setting.substr(at, comma - at);
    if (size_t const slash = part.find('/'); slash != std::string_view::npos) {
      current = std::string(part.substr(0, slash));
      part = part.substr(slash + 1);
    }
    // With A/0-3,5,B/8 the part 5 has no slash and stays with A, whose mask becomes 0x2f. Levels
    // given to * count for whatever name is asked.
    if (current == name || current == "*") mask |= parseLevels(part);
    at = comma + 1;
  }
  return mask;
}
}  // namespace

TraceFacility::TraceFacility(std::string name) : name_(std::move(name)) {
  levels_ = environmentLevels(name_);
}

void TraceFacility::write(int level, std::string const& message) const {
  // The level is not tested here; callers ask enabled() first. An empty sink means standard error.
  if (auto const& sink = registry().sink) {
    sink(name_, level, message);
    return;
  }
  std::fprintf(stderr, "%s[%d] %s\n", name_.c_str(), level, message.c_str());
}

TraceFacility& HeldTraceFacility::firstUse() {
  TraceFacility& found = traceFacility(name_);
  // Pairs with the acquire load in facility(): a thread that sees the pointer also sees the
  // finished facility behind it.
  held_.store(&found, std::memory_order_release);
  return found;
}

TraceFacility& traceFacility(std::string_view name) {
  auto& facilities = registry().facilities;
  auto it = facilities.find(name);
  if (it == facilities.end())
    it = facilities.emplace(std::string(name), std::make_unique<TraceFacility>(std::string(name)))
             .first;
  return *it->second;
}

void traceLevelsIs(std::string_view facility, std::string_view levels) {
  traceFacility(facility).levelsIs(parseLevels(levels));
}

void traceSinkIs(TraceSink sink) { registry().sink = std::move(sink); }

}  // namespace Kiv
