#pragma once
// Entities: named, replicated objects with a parent and a change counter.
#include "platform/kiv/Notifiee.h"
#include "platform/kiv/Registry.h"
#include "platform/kiv/Text.h"
#include "platform/kiv/TypeName.h"

namespace Kiv {

class Entity : public PtrInterface {
 public:
  explicit Entity(Name name = Name()) : name_(std::move(name)) {}
  ~Entity() override;

  Name const& name() const { return name_; }
  Entity* parent() const { return parent_; }
  AttributeId parentAttribute() const { return parentAttribute_; }
  /// Set by instantiating collections; tells the reactors (onParent).
  void parentIs(Entity* parent, AttributeId attribute);
  /// The framework's change counter, advanced by every mutation.
  U64 version() const { return version_; }
  void versionInc() { ++version_; }
  void kivChanged() override { ++version_; }

  /// The attribute's name, or "unknown".
  virtual String8 attributeString(AttributeId id) const;

  static TypeInfo& kivTypeInfo();
  TypeInfo const& fwkType() const override { return kivTypeInfo(); }

  using NotifieeConst = Reactor<Entity const>;
  using Notifiee = Reactor<Entity>;

 private:
  Name name_;
  Entity* parent_ = nullptr;
  AttributeId parentAttribute_ = 0;
  U64 version_ = 0;
};

/// The framework's text form of a key when it names a child: a string as it is, anything else
/// in its text form.
inline String8 keyName(String8 const& key) { return key; }
inline String8 keyName(Name const& key) { return String8(key.str()); }
template <class K>
String8 keyName(K const& key) {
  return valueToStrep(key);
}

}  // namespace Kiv

/// Opens a modelled type's declaration: its registry entry and type query.
///   class IntfToCop : public Kiv::PtrInterface { KIV_TYPE(IntfToCop, Kiv::PtrInterface) ... };
#define KIV_TYPE(Self, Base)                                                \
 public:                                                                    \
  using KivSelf = Self;                                                     \
  using KivBase = Base;                                                     \
  static ::Kiv::TypeInfo& kivTypeInfo() {                                   \
    static ::Kiv::TypeInfo& info =                                          \
        ::Kiv::typeInfoIs(::Kiv::typeName<Self>(), &Base::kivTypeInfo());   \
    return info;                                                            \
  }                                                                         \
  ::Kiv::TypeInfo const& fwkType() const override { return kivTypeInfo(); } \
                                                                            \
 private:                                                                   \
  static inline bool const kivTypeRegistered_ = (kivTypeInfo(), true);      \
                                                                            \
 public:
