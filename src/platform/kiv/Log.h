#pragma once
// Syslog handles. A module creates its handle once, at load time,
//   Kiv::LogHandle const dropEvent("HARDWARE_DROP_COUNTER", 3, "Internal drop '%s' occurred on %s",
//                                  "explanation...", Kiv::ContactSupport, 0.0, 1.0, 0);
// and raises it with Kiv::log(dropEvent, name, chip). Messages reach the real syslog unless a
// test has set a sink.
#include <functional>
#include <string>

#include "platform/kiv/Types.h"

namespace Kiv {

/// Syslog severities (3 error, 4 warning, 5 notice, 6 info).
using LogSeverity = int;

enum RecommendedAction : U32 { NoActionRequired = 0, ContactSupport = 1 };

class LogHandle {
 public:
  static constexpr LogSeverity error = 3, warning = 4, notice = 5, info = 6;
  /// `minInterval` seconds must pass between two messages of the handle (0: no limit); `burst`
  /// and `count` are kept for the platform's syslog interface.
  LogHandle(std::string name, LogSeverity severity, std::string format,
            std::string explanation = {}, RecommendedAction action = NoActionRequired,
            double minInterval = 0.0, double burst = 1.0, U32 count = 0);
  std::string const& name() const { return name_; }
  LogSeverity severity() const { return severity_; }
  std::string const& format() const { return format_; }
  std::string const& explanation() const { return explanation_; }
  RecommendedAction recommendedAction() const { return action_; }
  double minInterval() const { return minInterval_; }
  double burst() const { return burst_; }
  U32 count() const { return count_; }

 private:
  friend void log(LogHandle const&, std::string const&, std::string const&, std::string const&);
  std::string name_;
  LogSeverity severity_;
  std::string format_;
  std::string explanation_;
  RecommendedAction action_;
  double minInterval_;
  double burst_;
  U32 count_;
  mutable double lastSent_ = -1e300;
};

/// Formats the handle's message with the arguments (each a text for a %s; no other conversion
/// is interpreted) and sends it, subject to the handle's rate limit.
void log(LogHandle const& handle, std::string const& first = {}, std::string const& second = {},
         std::string const& third = {});
using LogSink = std::function<void(LogHandle const&, std::string const& message)>;
/// Sets where messages go; an empty sink restores the real syslog.
void logSinkIs(LogSink sink);

}  // namespace Kiv
