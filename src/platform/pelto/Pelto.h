#pragma once
// Where shared tables live, and the exceptions that the shared-memory layer raises.
#include <string>
#include <string_view>

#include "platform/kiv/Exception.h"
#include "platform/kiv/String.h"

namespace Pelto {

/// The folder that holds every shared file: $PELTO_ROOT when set and not empty, otherwise a
/// folder on the system tmpfs. Read at each call, so a test may point it elsewhere; a relative
/// root is taken from the working folder, so that every user of a path finds the same file.
class RootPath {
 public:
  static Kiv::String8 root();
  /// `path` from the working folder, unchanged when it is absolute.
  static Kiv::String8 absolute(std::string_view path);
  /// The path of `prefix` under the root: pathFor("flex/counter") is "<root>/flex/counter".
  /// An absolute prefix is returned unchanged.
  static Kiv::String8 pathFor(std::string_view prefix);
};

/// A shared row or header whose check does not match its contents. The data is not returned.
class CorruptionDetectedException : public Kiv::Exception {
  using Kiv::Exception::Exception;
};

/// A broken precondition that the caller can recover from, unlike a fatal KIV_ASSERT.
class AssertException : public Kiv::Exception {
  using Kiv::Exception::Exception;
};

/// Raises AssertException with `text` unless `condition` holds.
inline void peltoAssert(bool condition, std::string const& text) {
  if (!condition) throw AssertException(text);
}

}  // namespace Pelto
