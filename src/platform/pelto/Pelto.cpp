#include "platform/pelto/Pelto.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Pelto {

namespace {
constexpr char defaultRoot[] = "/dev/shm/counters";
}

Kiv::String8 RootPath::root() {
  char const* const fromEnvironment = std::getenv("PELTO_ROOT");
  if (fromEnvironment && *fromEnvironment) return absolute(fromEnvironment);
  return Kiv::String8(defaultRoot);
}

Kiv::String8 RootPath::absolute(std::string_view path) {
  if (path.empty() || path.front() == '/') return Kiv::String8(path);
  std::error_code error;
  std::filesystem::path const cwd = std::filesystem::current_path(error);
  if (error) return Kiv::String8(path);
  return Kiv::String8((cwd / path).string());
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
