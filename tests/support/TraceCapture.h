#pragma once
// Captures trace messages and syslog messages for the life of the object.
#include <string>
#include <vector>

#include "platform/kiv/Log.h"
#include "platform/kiv/Trace.h"

namespace TestSupport {

struct TraceLine {
  std::string facility;
  int level;
  std::string text;
};

class TraceCapture {
 public:
  /// Switches the named facilities fully on and records what they write.
  explicit TraceCapture(std::vector<std::string> facilities = {});
  ~TraceCapture();
  std::vector<TraceLine> const& lines() const { return lines_; }
  /// True when some message contains `text`.
  bool contains(std::string const& text) const;
  size_t count(std::string const& text) const;
  std::vector<std::string> const& syslog() const { return syslog_; }
  void clear() {
    lines_.clear();
    syslog_.clear();
  }

 private:
  std::vector<std::string> facilities_;
  std::vector<TraceLine> lines_;
  std::vector<std::string> syslog_;
};

}  // namespace TestSupport
