#pragma once
// The attribute log's byte encoding: little-endian fixed-width numbers, a bool as one byte 0 or 1,
// length-prefixed texts, enumerations as their 32-bit number, value types attribute by attribute.
// Writers and readers carry the context of the message they belong to, which references to
// entities need (see AttrLog.h).
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/kiv/Enum.h"
#include "platform/kiv/Exception.h"
#include "platform/kiv/String.h"
#include "platform/kiv/Value.h"

namespace Kiv {

struct EncodeContext;
struct DecodeContext;

template <class T>
concept RawNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

class LogWriter {
 public:
  explicit LogWriter(EncodeContext* context = nullptr) : context_(context) {}
  template <RawNumber T>
  void raw(T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof value);
    out_.append(bytes, sizeof bytes);
  }
  void text(std::string_view s) {
    raw(static_cast<U32>(s.size()));
    out_.append(s);
  }
  void append(std::string_view bytes) { out_.append(bytes); }
  std::string const& bytes() const { return out_; }
  std::string take() { return std::move(out_); }
  EncodeContext* context() const { return context_; }

 private:
  std::string out_;
  EncodeContext* context_;
};

/// Reads what a LogWriter wrote; any overrun raises the range exception, never reads past the end.
class LogReader {
 public:
  explicit LogReader(std::string_view bytes, DecodeContext* context = nullptr)
      : in_(bytes), context_(context) {}
  template <RawNumber T>
  T raw() {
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
  /// A reader of the next text, in the same message.
  LogReader inner() {
    U32 const size = raw<U32>();
    need(size);
    LogReader r(in_.substr(at_, size), context_);
    at_ += size;
    return r;
  }
  bool atEnd() const { return at_ == in_.size(); }
  size_t remaining() const { return in_.size() - at_; }
  /// Refuses a record with bytes left over; called before the record changes anything.
  void finish() const {
    if (!atEnd()) throwRangeException("attribute log record too long");
  }
  DecodeContext* context() const { return context_; }

 private:
  void need(size_t n) const {
    if (in_.size() - at_ < n) throwRangeException("attribute log record ends early");
  }
  std::string_view in_;
  size_t at_ = 0;
  DecodeContext* context_;
};

/// The records of one attribute's state, each framed as a text.
class LogRecords {
 public:
  explicit LogRecords(EncodeContext* context) : body_(context) {}
  template <class Write>
  void add(Write&& write) {
    LogWriter one(body_.context());
    write(one);
    body_.text(one.bytes());
    ++count_;
  }
  U32 count() const { return count_; }
  std::string const& bytes() const { return body_.bytes(); }
  EncodeContext* context() const { return body_.context(); }

 private:
  LogWriter body_;
  U32 count_ = 0;
};

/// Enumeration numbers outside their enumeration that the log refused to apply.
U64 rejectedEnumValues();
void rejectedEnumValueInc();

template <RawNumber T>
void encode(LogWriter& w, T value) {
  w.raw(value);
}
inline void encode(LogWriter& w, bool value) { w.raw(U8{value}); }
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

template <RawNumber T>
T decode(LogReader& r, T*) {
  return r.raw<T>();
}
/// Any byte but 0 and 1 is damage, refused like any other.
inline bool decode(LogReader& r, bool*) {
  U8 const byte = r.raw<U8>();
  if (byte > 1) throwRangeException("attribute log bool is neither 0 nor 1");
  return byte == 1;
}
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
