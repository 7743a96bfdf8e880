#pragma once
// The platform's VXLAN types: VNIs, the hardware status of each VXLAN tunnel interface (VTI) and
// the command line's counter clear requests.
#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"

namespace Vxlan {

/// A VXLAN network identifier, 0 to 0xFFFFFF.
using Vni = Kiv::Bounded<"Vni", U32, 0, 0xFFFFFF>;

/// A VNI or the one value beyond them that stands for none (or, in a clear request, for all).
class VniOrNone {
 public:
  static constexpr U32 invalidValue = 0x1000000;
  constexpr VniOrNone() = default;
  constexpr VniOrNone(Vni vni) : value_(vni.value()) {}
  /// Values above invalidValue raise the range exception.
  explicit VniOrNone(U32 value);
  static constexpr VniOrNone invalidVni() {
    VniOrNone none;
    none.value_ = invalidValue;
    return none;
  }

  constexpr U32 value() const { return value_; }
  constexpr bool isValid() const { return value_ != invalidValue; }
  /// The VNI; invalidVni() raises "Vni::value < Vni::min or > Vni::max not allowed".
  Vni vni() const { return Vni(value_); }

  auto operator<=>(VniOrNone const&) const = default;
  U64 kivHash() const { return Kiv::hashOf(value_); }
  friend Kiv::String8 valueToStrep(VniOrNone const& v) { return Kiv::valueToStrep(v.value_); }
  friend VniOrNone sequenceToValue(Kiv::TextIter& begin, Kiv::TextIter const& end, VniOrNone*) {
    return VniOrNone(Kiv::sequenceToValue(begin, end, static_cast<U32*>(nullptr)));
  }
  friend std::ostream& operator<<(std::ostream& out, VniOrNone const& v) { return out << v.value_; }

 private:
  U32 value_ = invalidValue;
};

/// The hardware state of one VTI: the remote VTEPs it tunnels to.
class VxlanHwStatus : public Kiv::Entity {
  KIV_TYPE(VxlanHwStatus, Kiv::Entity)

 public:
  explicit VxlanHwStatus(Lanx::IntfId intfId) : intfId_(intfId) {}
  struct NotifieeConst : Kiv::Reactor<VxlanHwStatus const> {
    KIV_COLLECTION_HOOKS(RemoteVtep, Lanx::IpAddr);
  };
  KIV_CONSTANT(258, intfId, Lanx::IntfId);
  /// Each remote VTEP with the number of VNIs the VTI carries to it.
  KIV_VALUE_COLLECTION(259, remoteVtep, RemoteVtep, Lanx::IpAddr, U32);
};

class VxlanHwStatusDir : public Kiv::Entity {
  KIV_TYPE(VxlanHwStatusDir, Kiv::Entity)

 public:
  explicit VxlanHwStatusDir(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<VxlanHwStatusDir const> {
    KIV_COLLECTION_HOOKS(VxlanHwStatus, Lanx::IntfId);
  };
  KIV_KEYED_REFERENCE_COLLECTION(258, vxlanHwStatus, VxlanHwStatus, Lanx::IntfId, VxlanHwStatus,
                                 intfId);
};

/// Counter clear requests of the command line. A VNI request for invalidVni() and a VTEP request
/// for 255.255.255.255 ask for all counters. The value is the time of the request.
class VxlanHwCounter : public Kiv::Entity {
  KIV_TYPE(VxlanHwCounter, Kiv::Entity)

 public:
  explicit VxlanHwCounter(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<VxlanHwCounter const> {
    KIV_COLLECTION_HOOKS(VniClearRequest, VniOrNone);
    KIV_COLLECTION_HOOKS(VtepClearRequest, Lanx::IpAddr);
  };
  KIV_VALUE_COLLECTION(258, vniClearRequest, VniClearRequest, VniOrNone, Kiv::Seconds);
  KIV_VALUE_COLLECTION(259, vtepClearRequest, VtepClearRequest, Lanx::IpAddr, Kiv::Seconds);
};

}  // namespace Vxlan
