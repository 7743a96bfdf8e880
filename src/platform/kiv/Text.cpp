/*
 * Turns strings, booleans and floating-point numbers into text and reads them back through a
 * moving iterator. The readers take `begin` by reference and leave it after what they consumed, so
 * that calls can be chained over one text. The bool and number readers first cut a token with
 * readToken() and then judge it whole, which is why 12x is refused rather than read as 12.
 * quoted() and readToken() must change together, since one undoes the escapes of the other.
 */
#include "platform/kiv/Text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace Kiv {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool endsToken(char c) {
  return isBlank(c) || c == ',' || c == ':' || c == ')' || c == '}' || c == ']';
}
}  // namespace

// A quote or backslash gets a backslash in front: it's becomes 'it\'s', which readToken() turns
// back into it's.
String8 quoted(std::string_view text) {
  String8 out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

String8 valueToStrep(String8 const& value) { return quoted(value); }
String8 valueToStrep(Name const& value) { return quoted(value); }
String8 valueToStrep(bool value) { return value ? "True" : "False"; }
String8 valueToStrep(double value) {
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (std::isnan(value)) return "nan";
  char buffer[32];
  // to_chars writes the shortest digits that read back as the same double, and no terminating
  // null, so the length has to come from result.ptr.
  auto const result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return String8(std::string_view(buffer, result.ptr - buffer));
}

bool skipBlanks(TextIter& begin, TextIter const& end) {
  while (begin != end && isBlank(*begin)) ++begin;
  return begin == end;
}

bool acceptToken(TextIter& begin, TextIter const& end, std::string_view literal) {
  TextIter probe = begin;
  skipBlanks(probe, end);
  // Tested first so that the view below stays inside the text. On either failure `begin` has not
  // moved, not even over leading blanks.
  if (static_cast<size_t>(end - probe) < literal.size()) return false;
  if (std::string_view(&*probe, literal.size()) != literal) return false;
  begin = probe + static_cast<std::ptrdiff_t>(literal.size());
  return true;
}

void expectToken(TextIter& begin, TextIter const& end, std::string_view literal) {
  if (acceptToken(begin, end, literal)) return;
  TextIter probe = begin;
  skipBlanks(probe, end);
  std::string_view const rest(probe, end);
  // For the literal Value, a rest of Va or an empty rest counts as cut; a rest of Vx leaves
  // `begin` where it was.
  if (literal.starts_with(rest)) begin = end;
  throwRangeException("expected " + std::string(literal));
}

String8 readToken(TextIter& begin, TextIter const& end) {
  skipBlanks(begin, end);
  String8 token;
  if (begin == end) return token;
  char const quote = *begin;
  if (quote == '\'' || quote == '"') {
    for (++begin; begin != end && *begin != quote; ++begin) {
      // The character after a backslash is taken as it stands, so \n gives the letter n.
      if (*begin == '\\' && begin + 1 != end) ++begin;
      token += *begin;
    }
    // `begin` is at the end here, which parseValueText() takes as the sign of a cut text.
    if (begin == end) throwRangeException("unterminated string");
    ++begin;
    return token;
  }
  while (begin != end && !endsToken(*begin)) token += *begin++;
  return token;
}

// Formatted as a float, 0.1f prints as 0.1; widened to double first it would print as
// 0.10000000149011612.
String8 valueToStrep(float value) {
  if (std::isinf(value) || std::isnan(value)) return valueToStrep(static_cast<double>(value));
  char buffer[32];
  auto const result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return String8(std::string_view(buffer, result.ptr - buffer));
}

float sequenceToValue(TextIter& begin, TextIter const& end, float*) {
  skipBlanks(begin, end);
  TextIter const start = begin;
  double const value = sequenceToValue(begin, end, static_cast<double*>(nullptr));
  // 1e39 is finite as a double but beyond a float, so it is refused before the cast; a written inf
  // passes.
  if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
    throwRangeException("number out of range: " + std::string(start, begin));
  return static_cast<float>(value);
}

String8 sequenceToValue(TextIter& begin, TextIter const& end, String8*) {
  return readToken(begin, end);
}
Name sequenceToValue(TextIter& begin, TextIter const& end, Name*) {
  return Name(readToken(begin, end).str());
}
bool sequenceToValue(TextIter& begin, TextIter const& end, bool*) {
  String8 const token = readToken(begin, end);
  if (token == "True" || token == "true" || token == "1") return true;
  if (token == "False" || token == "false" || token == "0") return false;
  throwRangeException("not a bool: " + token);
}
double sequenceToValue(TextIter& begin, TextIter const& end, double*) {
  String8 const token = readToken(begin, end);
  if (token == "inf") return HUGE_VAL;
  if (token == "-inf") return -HUGE_VAL;
  char* stop = nullptr;
  // strtod does not clear errno, and a stale ERANGE would make the token infinity, which it
  // accepts, look like an overflow.
  errno = 0;
  double const value = std::strtod(token.c_str(), &stop);
  // For an empty token `stop` equals the token's end although nothing was converted, hence the
  // separate test.
  if (token.empty() || stop != token.c_str() + token.size())
    throwRangeException("not a number: " + token);
  // Infinity is a value only when written as one; a literal too large for a double is refused.
  if (errno == ERANGE && std::isinf(value)) throwRangeException("number out of range: " + token);
  return value;
}

}  // namespace Kiv
