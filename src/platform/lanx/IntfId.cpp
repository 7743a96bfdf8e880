#include "platform/lanx/IntfId.h"

#include <charconv>
#include <cstdio>

#include "platform/kiv/Exception.h"

namespace Lanx {

namespace {
// Layout of an IntfId: kind 63-56, module 55-48, port 47-32, sub-interface number 31-0 (for a
// VLAN interface, its number).
constexpr U64 make(IntfId::Kind kind, U64 module, U64 port, U64 low) {
  return (U64{kind} << 56) | (module << 48) | (port << 32) | low;
}

bool number(std::string_view text, U32& out, U32 limit) {
  if (text.empty() || text.size() > 10) return false;
  U64 value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > limit) return false;
  out = static_cast<U32>(value);
  return true;
}

[[noreturn]] void refuse(std::string const& name) {
  Kiv::throwRangeException("not an interface name: " + name);
}
}  // namespace

IntfId IntfId::ethernet(U32 module, U32 port) {
  if (module > 0xFF || port > 0xFFFF) Kiv::throwRangeException("Ethernet number out of range");
  return fromValue(make(IntfId::kindEthernet, module, port, 0));
}

IntfId IntfId::subInterface(IntfId parent, U32 number) {
  if (parent.kind() != IntfId::kindEthernet || number == 0)
    Kiv::throwRangeException("not a sub-interface");
  return fromValue((parent.value_ & ~(U64{0xFF} << 56)) | (U64{IntfId::kindSubInterface} << 56) |
                   number);
}

IntfId IntfId::vlan(U32 number) {
  if (number == 0 || number > 4094) Kiv::throwRangeException("VLAN number out of range");
  return fromValue(make(IntfId::kindVlan, 0, 0, number));
}

IntfId::IntfId(std::string const& name) {
  std::string_view n(name);
  if (n.empty()) return;
  if (n.starts_with("Vlan")) {
    U32 vid = 0;
    if (!number(n.substr(4), vid, 4094) || vid == 0) refuse(name);
    *this = vlan(vid);
    return;
  }
  if (!n.starts_with("Ethernet")) refuse(name);
  n.remove_prefix(8);
  U32 sub = 0;
  if (auto dot = n.find('.'); dot != std::string_view::npos) {
    if (!number(n.substr(dot + 1), sub, 0xFFFFFFFF) || sub == 0) refuse(name);
    n = n.substr(0, dot);
  }
  U32 module = 0, port = 0;
  if (auto slash = n.find('/'); slash != std::string_view::npos) {
    if (!number(n.substr(0, slash), module, 0xFF) || !number(n.substr(slash + 1), port, 0xFFFF))
      refuse(name);
  } else if (!number(n, port, 0xFFFF)) {
    refuse(name);
  }
  *this = ethernet(module, port);
  if (sub) *this = subInterface(*this, sub);
}

std::string IntfId::name() const {
  U32 const module = (value_ >> 48) & 0xFF, port = (value_ >> 32) & 0xFFFF,
            low = value_ & 0xFFFFFFFF;
  std::string const eth =
      "Ethernet" + (module ? std::to_string(module) + "/" : std::string()) + std::to_string(port);
  switch (kind()) {
    case kindNone:
      return value_ ? "IntfId(" + std::to_string(value_) + ")" : std::string();
    case kindEthernet:
      return eth;
    case kindSubInterface:
      return eth + "." + std::to_string(low);
    case kindVlan:
      return "Vlan" + std::to_string(low);
  }
  return "IntfId(" + std::to_string(value_) + ")";
}

std::string IntfId::shortName() const {
  std::string const full = name();
  if (full.starts_with("Ethernet")) return "Et" + full.substr(8);
  if (full.starts_with("Vlan")) return "Vl" + full.substr(4);
  return full;
}

IpAddr::IpAddr(std::string const& text) {
  U32 parts[4];
  std::string_view rest(text);
  for (int i = 0; i < 4; ++i) {
    size_t const dot = i < 3 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos || !number(rest.substr(0, dot), parts[i], 255))
      Kiv::throwRangeException("not an IPv4 address: " + text);
    rest = i < 3 ? rest.substr(dot + 1) : std::string_view();
  }
  value_ = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
}

std::string IpAddr::text() const {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", value_ >> 24, (value_ >> 16) & 0xFF,
                (value_ >> 8) & 0xFF, value_ & 0xFF);
  return buffer;
}

}  // namespace Lanx
