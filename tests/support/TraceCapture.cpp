/*
 * Switches trace facilities on and routes trace and log messages into this object's vectors, where
 * tests search them. The sinks hold `this`, so the destructor has to detach them before the
 * vectors go.
 */
#include "support/TraceCapture.h"

namespace TestSupport {

TraceCapture::TraceCapture(std::vector<std::string> facilities)
    : facilities_(std::move(facilities)) {
  for (auto const& f : facilities_) Kiv::traceLevelsIs(f, "all");
  Kiv::traceSinkIs([this](std::string const& facility, int level, std::string const& text) {
    lines_.push_back({facility, level, text});
  });
  Kiv::logSinkIs(
      [this](Kiv::LogHandle const&, std::string const& message) { syslog_.push_back(message); });
}

TraceCapture::~TraceCapture() {
  // Levels go back to the empty setting, not to whatever was set before the capture.
  for (auto const& f : facilities_) Kiv::traceLevelsIs(f, "");
  Kiv::traceSinkIs(nullptr);
  Kiv::logSinkIs(nullptr);
}

bool TraceCapture::contains(std::string const& text) const { return count(text) > 0; }

size_t TraceCapture::count(std::string const& text) const {
  size_t n = 0;
  // Counts matching messages, not occurrences: a message holding the text twice adds one.
  for (auto const& line : lines_) n += line.text.find(text) != std::string::npos;
  return n;
}

}  // namespace TestSupport
