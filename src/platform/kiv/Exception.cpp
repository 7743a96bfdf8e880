#include "platform/kiv/Exception.h"

#include <cstdio>
#include <cstdlib>

namespace Kiv {

void throwRangeException(std::string const& text) { throw RangeException(text); }
void throwNameInUseException(std::string const& text) { throw NameInUseException(text); }
void throwNoImplementationException(std::string const& text) {
  throw NoImplementationException(text);
}
void throwOperationNotSupportedException(std::string const& text) {
  throw OperationNotSupportedException(text);
}
void throwArrayFullException(std::string const& text) { throw ArrayFullException(text); }

void assertionFailed(char const* text, char const* file, int line) {
  std::fprintf(stderr, "assertion failed: %s (%s:%d)\n", text, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace Kiv
