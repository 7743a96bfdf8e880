#pragma once
// Trace facilities with levels 0 to 9. A source file names its facility once,
//   KIV_TRACE_FACILITY("HwReader");
// and writes TRACE(8, "HwReaderSm::handlePeriodPoll copId:" << copId). While the level is off a
// trace costs one flag test and builds no message. Levels are switched on by
// Kiv::traceLevelsIs("HwReader", "0-3,8") or by the environment, KIV_TRACE=HwReader/0-3,Other/8.
#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/kiv/Types.h"

namespace Kiv {

class TraceFacility {
 public:
  explicit TraceFacility(std::string name);
  std::string const& name() const { return name_; }
  bool enabled(int level) const { return (levels_ >> level) & 1U; }
  U32 levels() const { return levels_; }
  void levelsIs(U32 mask) { levels_ = mask; }
  void write(int level, std::string const& message) const;

 private:
  std::string name_;
  U32 levels_ = 0;
};

/// The facility of that name, created on first use with the levels the environment gives.
TraceFacility& traceFacility(std::string_view name);
/// A facility looked up by name at its first use and held from then on, so that each later use
/// costs a load and a test. Constant-initialised: usable from any static initialiser.
class HeldTraceFacility {
 public:
  constexpr explicit HeldTraceFacility(char const* name) : name_(name) {}
  TraceFacility& facility() {
    TraceFacility* const held = held_.load(std::memory_order_acquire);
    return held ? *held : firstUse();
  }

 private:
  [[gnu::noinline]] TraceFacility& firstUse();
  char const* name_;
  std::atomic<TraceFacility*> held_{nullptr};
};

/// `levels` as in the environment: "0-3,8"; "" switches all off; "all" all on.
void traceLevelsIs(std::string_view facility, std::string_view levels);
/// Where trace messages go; the default writes "Facility[level] message" to standard error.
using TraceSink = std::function<void(std::string const& facility, int level, std::string const&)>;
void traceSinkIs(TraceSink sink);

}  // namespace Kiv

#define KIV_TRACE_FACILITY(name)                                     \
  namespace {                                                        \
  constinit ::Kiv::HeldTraceFacility kivTraceFacility_(name);        \
  [[maybe_unused]] inline ::Kiv::TraceFacility& kivTraceFacility() { \
    return kivTraceFacility_.facility();                             \
  }                                                                  \
  }                                                                  \
  static_assert(true)

// A trace to `facility`. The message is built out of line, so that a trace that is off leaves
// the function that holds it as small as it would be without it.
#define KIV_TRACE_TO(facility, level, message)       \
  do {                                               \
    ::Kiv::TraceFacility& kivFacility_ = (facility); \
    if (kivFacility_.enabled(level)) [[unlikely]] {  \
      [&]() __attribute__((cold, noinline)) {        \
        std::ostringstream kivOut_;                  \
        kivOut_ << message;                          \
        kivFacility_.write(level, kivOut_.str());    \
      }                                              \
      ();                                            \
    }                                                \
  } while (false)

#define TRACE(level, message) KIV_TRACE_TO(kivTraceFacility(), level, message)
