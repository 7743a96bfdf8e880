#include "platform/orva/OrvaBaseHelper.h"

#include <cstdio>
#include <cstdlib>

namespace Orva {

void OrvaBaseHelper::orvaAssert(char const* text) {
  std::fprintf(stderr, "assertion failed: %s\n", text);
  std::fflush(stderr);
  std::abort();
}

bool OrvaBaseHelper::noopAgent() { return std::getenv("ORVA_NOOP_AGENT") != nullptr; }

}  // namespace Orva
