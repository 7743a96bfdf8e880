#pragma once
// Interface identifiers and IP addresses.
//
// An IntfId is one 64-bit word, so that it can key shared-memory rows: the kind in the top byte,
// then the numbers of the name. Names: "Ethernet3/1" (module/port, or a single port "Ethernet5"),
// "Ethernet3/1.200" (a sub-interface of it), "Vlan100". The empty name gives the empty id, 0.
#include <compare>
#include <ostream>
#include <string>

#include "platform/kiv/Codec.h"
#include "platform/kiv/Hash.h"
#include "platform/kiv/Text.h"

namespace Lanx {

class IntfId {
 public:
  enum Kind : U8 { kindNone = 0, kindEthernet = 1, kindSubInterface = 2, kindVlan = 3 };

  constexpr IntfId() = default;
  /// Parses a name; a name of no known kind raises the range exception.
  explicit IntfId(std::string const& name);
  static constexpr IntfId fromValue(U64 value) {
    IntfId id;
    id.value_ = value;
    return id;
  }
  static IntfId ethernet(U32 module, U32 port);
  static IntfId subInterface(IntfId parent, U32 number);
  static IntfId vlan(U32 number);

  constexpr U64 value() const { return value_; }
  Kind kind() const { return static_cast<Kind>(value_ >> 56); }
  bool empty() const { return value_ == 0; }
  /// "Ethernet3/1"; the empty id has the empty name.
  std::string name() const;
  /// "Et3/1", "Et3/1.200", "Vl100".
  std::string shortName() const;

  auto operator<=>(IntfId const&) const = default;
  U64 kivHash() const { return Kiv::hashOf(value_); }

  friend Kiv::String8 valueToStrep(IntfId const& id) { return Kiv::quoted(id.name()); }
  friend IntfId sequenceToValue(Kiv::TextIter& begin, Kiv::TextIter const& end, IntfId*) {
    return IntfId(Kiv::readToken(begin, end));
  }
  friend std::ostream& operator<<(std::ostream& out, IntfId const& id) { return out << id.name(); }

 private:
  U64 value_ = 0;
};

struct EthIntfId {
  static bool isEthIntfId(IntfId id) { return id.kind() == IntfId::kindEthernet; }
};
struct SubIntfId {
  static bool isSubIntfId(IntfId id) { return id.kind() == IntfId::kindSubInterface; }
};
struct VlanIntfId {
  static bool isVlanIntfId(IntfId id) { return id.kind() == IntfId::kindVlan; }
};

/// An IPv4 address in host byte order.
class IpAddr {
 public:
  constexpr IpAddr() = default;
  constexpr explicit IpAddr(U32 address) : value_(address) {}
  /// Parses dotted decimal; anything else raises the range exception.
  explicit IpAddr(std::string const& text);
  constexpr U32 value() const { return value_; }
  std::string text() const;
  auto operator<=>(IpAddr const&) const = default;
  U64 kivHash() const { return Kiv::hashOf(value_); }
  friend Kiv::String8 valueToStrep(IpAddr const& a) { return Kiv::quoted(a.text()); }
  friend IpAddr sequenceToValue(Kiv::TextIter& begin, Kiv::TextIter const& end, IpAddr*) {
    return IpAddr(Kiv::readToken(begin, end));
  }
  friend std::ostream& operator<<(std::ostream& out, IpAddr const& a) { return out << a.text(); }

 private:
  U32 value_ = 0;
};

/// Attribute-log encodings: the 64-bit word and the 32-bit address.
inline void encode(Kiv::LogWriter& w, IntfId id) { w.raw(id.value()); }
inline IntfId decode(Kiv::LogReader& r, IntfId*) { return IntfId::fromValue(r.raw<U64>()); }
inline void encode(Kiv::LogWriter& w, IpAddr a) { w.raw(a.value()); }
inline IpAddr decode(Kiv::LogReader& r, IpAddr*) { return IpAddr(r.raw<U32>()); }

}  // namespace Lanx
