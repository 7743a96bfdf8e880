#pragma once
// The framework's exceptions and its fatal assertions.
#include <stdexcept>
#include <string>

namespace Kiv {

/// Base of every exception the framework raises; what() is the message.
class Exception : public std::runtime_error {
 public:
  explicit Exception(std::string const& message) : std::runtime_error(message) {}
};

/// A value outside its range, a malformed text, an empty pointer where one is required.
class RangeException : public Exception {
  using Exception::Exception;
};
/// A member re-created with different constructor arguments, or a name taken by another type.
class NameInUseException : public Exception {
  using Exception::Exception;
};
/// A hook that the host must implement and did not.
class NoImplementationException : public Exception {
  using Exception::Exception;
};
/// A generic write to an attribute that is not settable, or an unknown operation.
class OperationNotSupportedException : public Exception {
  using Exception::Exception;
};
/// An insertion into a fixed-size array that is already full.
class ArrayFullException : public Exception {
  using Exception::Exception;
};

[[noreturn]] void throwRangeException(std::string const& text);
[[noreturn]] void throwNameInUseException(std::string const& text);
[[noreturn]] void throwNoImplementationException(std::string const& text);
[[noreturn]] void throwOperationNotSupportedException(std::string const& text);
[[noreturn]] void throwArrayFullException(std::string const& text);

/// Reports a failed assertion on standard error and aborts the process.
[[noreturn]] void assertionFailed(char const* text, char const* file, int line);

}  // namespace Kiv

/// Fatal assertion, on in every build; the report names the failed expression.
/// KIV_ASSERT(initialized()) reports "initialized()".
#define KIV_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::Kiv::assertionFailed(#expr, __FILE__, __LINE__))

/// Fatal assertion that reports `text` in place of the expression:
/// KIV_ASSERT_TEXT(false, "Purely virtual function invoked").
#define KIV_ASSERT_TEXT(expr, text) \
  ((expr) ? static_cast<void>(0) : ::Kiv::assertionFailed(text, __FILE__, __LINE__))
