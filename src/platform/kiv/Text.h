#pragma once
// Text forms of values (valueToStrep) and the token reader that parses them back
// (sequenceToValue). Strings and names print in single quotes, numbers in decimal, booleans as
// True and False, so that a value type prints as Value('Type', ** {'a': 1, 'b': 'x'}).
#include <charconv>
#include <concepts>
#include <cstdio>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/kiv/Exception.h"
#include "platform/kiv/String.h"
#include "platform/kiv/Types.h"

namespace Kiv {

using TextIter = std::string::const_iterator;

String8 quoted(std::string_view text);
String8 valueToStrep(String8 const& value);
String8 valueToStrep(Name const& value);
String8 valueToStrep(bool value);
String8 valueToStrep(double value);
String8 valueToStrep(float value);
template <std::integral T>
requires(!std::same_as<T, bool>) String8 valueToStrep(T value) {
  return String8(std::to_string(value));
}

/// Skips blanks; true when the text ends there.
bool skipBlanks(TextIter& begin, TextIter const& end);
/// Skips blanks and consumes `literal`, or raises the range exception naming what was expected.
/// When the text ends before the literal is complete, `begin` is left at the end, so that a
/// caller can tell a cut text from a wrong one.
void expectToken(TextIter& begin, TextIter const& end, std::string_view literal);
/// Skips blanks and consumes `literal` when it comes next.
bool acceptToken(TextIter& begin, TextIter const& end, std::string_view literal);

/// Reads one token: a quoted string (single or double quotes, backslash escapes) or a run of
/// characters up to a blank or one of ",:)}]".
String8 readToken(TextIter& begin, TextIter const& end);

String8 sequenceToValue(TextIter& begin, TextIter const& end, String8*);
Name sequenceToValue(TextIter& begin, TextIter const& end, Name*);
bool sequenceToValue(TextIter& begin, TextIter const& end, bool*);
double sequenceToValue(TextIter& begin, TextIter const& end, double*);
float sequenceToValue(TextIter& begin, TextIter const& end, float*);

/// Reads an integer. A number that T cannot hold raises the range exception
/// "number out of range: N": a text names one value, it never wraps into another.
template <std::integral T>
requires(!std::same_as<T, bool>) T sequenceToValue(TextIter& begin, TextIter const& end, T*) {
  String8 const token = readToken(begin, end);
  auto const* const first = token.data();
  auto const* const last = token.data() + token.size();
  // Read wide and signed or unsigned as the text is, so that "-1" for an unsigned T and a number
  // beyond 64 bits both read as numbers that T cannot hold.
  bool const negative = !token.empty() && token[0] == '-';
  long long signedValue = 0;
  unsigned long long unsignedValue = 0;
  std::from_chars_result const result = negative ? std::from_chars(first, last, signedValue)
                                                 : std::from_chars(first, last, unsignedValue);
  if (token.empty() || result.ptr != last ||
      (result.ec != std::errc() && result.ec != std::errc::result_out_of_range))
    throwRangeException("not a number: " + token);
  bool const fits = result.ec == std::errc() &&
                    (negative ? std::in_range<T>(signedValue) : std::in_range<T>(unsignedValue));
  if (!fits) throwRangeException("number out of range: " + token);
  return negative ? static_cast<T>(signedValue) : static_cast<T>(unsignedValue);
}

/// Parses a whole text into a T; text left after the value raises
/// "junk at column N deserializing TEXT".
template <class T>
T fromText(std::string const& text) {
  TextIter begin = text.begin();
  T value = sequenceToValue(begin, text.cend(), static_cast<T*>(nullptr));
  TextIter const valueEnd = begin;
  if (!skipBlanks(begin, text.cend())) {
    begin = valueEnd;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "junk at column %lld deserializing ",
                  static_cast<long long>(begin - text.begin()));
    throwRangeException(buffer + text);
  }
  return value;
}

}  // namespace Kiv
