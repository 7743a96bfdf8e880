/*
 * Turns a handle and up to three texts into one message and delivers it to the installed sink, or
 * to syslog when none is set. The rate limit is checked first, so a suppressed message is never
 * formatted.
 */
#include "platform/kiv/Log.h"

#include <syslog.h>

#include <cstdio>

#include "platform/kiv/Activity.h"

namespace Kiv {

namespace {
// The static is constructed at first use, so code running at load time can already log or set a
// sink.
LogSink& sink() {
  static LogSink s;
  return s;
}

/// Replaces each %s of `format` with the next argument; %% gives a percent sign. No other
/// conversion is interpreted, so no argument can change what is formatted.
std::string formatMessage(std::string const& format, std::string const* args, size_t count) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // A '%' that ends the format or precedes another character is copied as it stands; a %s beyond
    // the last argument becomes empty text.
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        out += next < count ? args[next] : std::string();
        ++next;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}
}  // namespace

LogHandle::LogHandle(std::string name, LogSeverity severity, std::string format,
                     std::string explanation, RecommendedAction action, double minInterval,
                     double burst, U32 count)
    : name_(std::move(name)),
      severity_(severity),
      format_(std::move(format)),
      explanation_(std::move(explanation)),
      action_(action),
      minInterval_(minInterval),
      burst_(burst),
      count_(count) {}

void log(LogHandle const& handle, std::string const& first, std::string const& second,
         std::string const& third) {
  // A suppressed message leaves lastSent_ alone: with an interval of 10, calls at 0, 6 and 12 send
  // the first and the third.
  if (handle.minInterval_ > 0) {
    double const t = now();
    if (t - handle.lastSent_ < handle.minInterval_) return;
    handle.lastSent_ = t;
  }
  std::string const args[] = {first, second, third};
  std::string const message = formatMessage(handle.format(), args, 3);
  if (sink()) {
    sink()(handle, message);
    return;
  }
  ::syslog(handle.severity(), "%%%s: %s", handle.name().c_str(), message.c_str());
}

void logSinkIs(LogSink s) { sink() = std::move(s); }

}  // namespace Kiv
