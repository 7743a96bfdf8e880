#pragma once
// Syslog handles. A module creates its handle once, at load time,
//   Kiv::LogHandle const dropEvent("HARDWARE_DROP_COUNTER", Kiv::LogHandle::warning,
//                                  "Internal drop '%s' occurred on %s");
// and raises it with Kiv::log(dropEvent, name, chip). Messages reach the real syslog unless a
// test has set a sink.
#include <functional>
#include <string>

#include "platform/kiv/Types.h"

namespace Kiv {

class LogHandle {
 public:
  enum Severity : int { error = 3, warning = 4, notice = 5, info = 6 };
  LogHandle(std::string name, Severity severity, std::string format);
  std::string const& name() const { return name_; }
  Severity severity() const { return severity_; }
  std::string const& format() const { return format_; }

 private:
  std::string name_;
  Severity severity_;
  std::string format_;
};

/// Formats the handle's message with the arguments (each a text for a %s) and sends it.
void log(LogHandle const& handle, std::string const& first = {}, std::string const& second = {},
         std::string const& third = {});
using LogSink = std::function<void(LogHandle const&, std::string const& message)>;
/// Sets where messages go; an empty sink restores the real syslog.
void logSinkIs(LogSink sink);

}  // namespace Kiv
