#pragma once
// The attribute log's byte encoding: little-endian fixed-width numbers, length-prefixed texts,
// enumerations as their 32-bit number, value types attribute by attribute.
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/kiv/Enum.h"
#include "platform/kiv/Exception.h"
#include "platform/kiv/String.h"
#include "platform/kiv/Value.h"

namespace Kiv {

class LogWriter {
 public:
  template <class T>
  requires std::is_arithmetic_v<T>
  void raw(T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof value);
    out_.append(bytes, sizeof bytes);
  }
  void text(std::string_view s) {
    raw(static_cast<U32>(s.size()));
    out_.append(s);
  }
  std::string const& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

/// Reads what a LogWriter wrote; any overrun raises the range exception, never reads past the end.
class LogReader {
 public:
  explicit LogReader(std::string_view bytes) : in_(bytes) {}
  template <class T>
  requires std::is_arithmetic_v<T> T raw() {
    need(sizeof(T));
    T value;
    std::memcpy(&value, in_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string text() {
    U32 const size = raw<U32>();
    need(size);
    std::string s(in_.substr(at_, size));
    at_ += size;
    return s;
  }
  bool atEnd() const { return at_ == in_.size(); }
  size_t remaining() const { return in_.size() - at_; }

 private:
  void need(size_t n) const {
    if (in_.size() - at_ < n) throwRangeException("attribute log record ends early");
  }
  std::string_view in_;
  size_t at_ = 0;
};

/// Enumeration numbers outside their enumeration that the log refused to apply.
U64 rejectedEnumValues();
void rejectedEnumValueInc();

template <class T>
requires std::is_arithmetic_v<T>
void encode(LogWriter& w, T value) { w.raw(value); }
inline void encode(LogWriter& w, String8 const& s) { w.text(s); }
inline void encode(LogWriter& w, Name const& s) { w.text(s); }
template <KivEnum E>
void encode(LogWriter& w, E value) {
  w.raw(static_cast<U32>(value));
}
template <class T>
requires requires(T const& t) {
  t.value();
  typename T::ValueType;
}
void encode(LogWriter& w, T const& bounded) { w.raw(bounded.value()); }
template <KivValue T>
void encode(LogWriter& w, T const& value) {
  std::apply([&](auto const&... f) { (encode(w, value.*(f.member)), ...); }, T::kivFields());
}

template <class T>
requires std::is_arithmetic_v<T> T decode(LogReader& r, T*) { return r.raw<T>(); }
inline String8 decode(LogReader& r, String8*) { return String8(r.text()); }
inline Name decode(LogReader& r, Name*) { return Name(r.text()); }
template <KivEnum E>
E decode(LogReader& r, E*) {
  U32 const number = r.raw<U32>();
  if (!enumContains(kivEnumInfo(static_cast<E*>(nullptr)), number)) {
    rejectedEnumValueInc();
    throwRangeException(std::string(kivEnumInfo(static_cast<E*>(nullptr)).shortName));
  }
  return static_cast<E>(number);
}
template <class T>
requires requires(T const& t) {
  t.value();
  typename T::ValueType;
}
T decode(LogReader& r, T*) { return T(r.raw<typename T::ValueType>()); }
template <KivValue T>
T decode(LogReader& r, T*) {
  T value{};
  std::apply(
      [&](auto const&... f) {
        ((value.*(f.member) =
              decode(r, static_cast<typename std::decay_t<decltype(f)>::Type*>(nullptr))),
         ...);
      },
      T::kivFields());
  return value;
}

template <class T>
concept Encodable = requires(LogWriter& w, LogReader& r, T const& t) {
  encode(w, t);
  decode(r, static_cast<T*>(nullptr));
};

}  // namespace Kiv
