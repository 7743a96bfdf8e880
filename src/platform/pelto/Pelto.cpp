#include "platform/pelto/Pelto.h"

#include <cstdlib>

namespace Pelto {

namespace {
constexpr char defaultRoot[] = "/dev/shm/counters";
}

Kiv::String8 RootPath::root() {
  char const* const fromEnvironment = std::getenv("PELTO_ROOT");
  if (fromEnvironment && *fromEnvironment) return Kiv::String8(fromEnvironment);
  return Kiv::String8(defaultRoot);
}

Kiv::String8 RootPath::pathFor(std::string_view prefix) {
  if (!prefix.empty() && prefix.front() == '/') return Kiv::String8(prefix);
  Kiv::String8 path = root();
  if (!prefix.empty()) {
    if (path.empty() || path.back() != '/') path += '/';
    path += prefix;
  }
  return path;
}

}  // namespace Pelto
