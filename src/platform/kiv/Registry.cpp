/*
 * Keeps one TypeInfo per full type name in a process-wide map and answers lookups by name over it.
 * Registration fills the map through typeInfoIs(), then attributeIs() and operationIs() on the
 * entry it returns. The generic calls at the end go from an object's fwkType() to an entry found
 * by name, then through the function stored in it. Enums have a second map of their own, and each
 * also gets a plain entry among the types.
 */
#include "platform/kiv/Registry.h"

#include <algorithm>
#include <map>
#include <memory>

#include "platform/kiv/Codec.h"
#include "platform/kiv/Exception.h"

namespace Kiv {

namespace {
// Built on the first call, so a registration that runs during static initialization finds the map
// ready whatever the order of the source files. Entries are held by pointer and never erased here,
// so a TypeInfo& stays good as the map grows.
std::map<std::string, std::unique_ptr<TypeInfo>, std::less<>>& types() {
  static std::map<std::string, std::unique_ptr<TypeInfo>, std::less<>> registry;
  return registry;
}
U64 rejectedEnums = 0;
}  // namespace

U64 rejectedEnumValues() { return rejectedEnums; }
void rejectedEnumValueInc() { ++rejectedEnums; }

// `base` counts only when the entry is created; a later call with the same name returns the
// existing entry with its first base.
TypeInfo& typeInfoIs(std::string_view fullName, TypeInfo const* base) {
  auto& registry = types();
  auto it = registry.find(fullName);
  if (it == registry.end())
    it =
        registry
            .emplace(std::string(fullName), std::make_unique<TypeInfo>(std::string(fullName), base))
            .first;
  return *it->second;
}

TypeInfo const* typeInfo(std::string_view fullName) {
  auto& registry = types();
  auto it = registry.find(fullName);
  return it == registry.end() ? nullptr : it->second.get();
}

std::vector<std::string> typeNames() {
  std::vector<std::string> names;
  for (auto const& [name, info] : types()) names.push_back(name);
  return names;
}

// An entry with a known id is replaced in place and keeps its position in constructorOrder_. New
// constants registered with ids 7 then 3 are stored as 3, 7 but stay 7, 3 for the constructor.
// Adding an entry can move the others, so pointers from attribute() or attributes() don't outlast
// it.
void TypeInfo::attributeIs(AttributeInfo info) {
  auto it = std::find_if(attributes_.begin(), attributes_.end(),
                         [&](AttributeInfo const& a) { return a.id == info.id; });
  if (it != attributes_.end()) {
    *it = std::move(info);
    return;
  }
  if (info.kind == AttributeKind::constant) constructorOrder_.push_back(info.id);
  attributes_.push_back(std::move(info));
  std::sort(attributes_.begin(), attributes_.end(),
            [](AttributeInfo const& a, AttributeInfo const& b) { return a.id < b.id; });
}

void TypeInfo::operationIs(OperationInfo info) { operations_.push_back(std::move(info)); }

// The nearest type wins: an id that a derived type registers again hides the base's entry here,
// while attributes() lists both.
AttributeInfo const* TypeInfo::attribute(AttributeId id) const {
  for (TypeInfo const* t = this; t; t = t->base_)
    for (auto const& a : t->attributes_)
      if (a.id == id) return &a;
  return nullptr;
}

AttributeInfo const* TypeInfo::attribute(std::string_view name) const {
  for (TypeInfo const* t = this; t; t = t->base_)
    for (auto const& a : t->attributes_)
      if (a.name == name) return &a;
  return nullptr;
}

OperationInfo const* TypeInfo::operation(std::string_view name) const {
  for (TypeInfo const* t = this; t; t = t->base_)
    for (auto const& o : t->operations_)
      if (o.name == name) return &o;
  return nullptr;
}

std::vector<AttributeInfo const*> TypeInfo::attributes() const {
  std::vector<AttributeInfo const*> all =
      base_ ? base_->attributes() : std::vector<AttributeInfo const*>{};
  for (auto const& a : attributes_) all.push_back(&a);
  return all;
}

std::vector<AttributeInfo const*> TypeInfo::constructorAttributes() const {
  std::vector<AttributeInfo const*> all =
      base_ ? base_->constructorAttributes() : std::vector<AttributeInfo const*>{};
  // Never null: each id in constructorOrder_ also has an entry in this type's attributes_, where
  // the search starts.
  for (AttributeId id : constructorOrder_) all.push_back(attribute(id));
  return all;
}

String8 attributeText(PtrInterface const& object, std::string_view name) {
  AttributeInfo const* info = object.fwkType().attribute(name);
  if (!info || !info->read)
    throwOperationNotSupportedException("no attribute " + std::string(name) + " in " +
                                        object.fwkType().name());
  return info->read(object);
}

void attributeTextIs(PtrInterface& object, std::string_view name, String8 const& text) {
  AttributeInfo const* info = object.fwkType().attribute(name);
  if (!info || !info->write)
    throwOperationNotSupportedException("attribute " + std::string(name) + " of " +
                                        object.fwkType().name() + " is not settable");
  info->write(object, text);
}

String8 invoke(PtrInterface& object, std::string_view name, std::vector<String8> const& args) {
  OperationInfo const* info = object.fwkType().operation(name);
  if (!info)
    throwOperationNotSupportedException("no operation " + std::string(name) + " in " +
                                        object.fwkType().name());
  return info->invoke(object, args);
}

}  // namespace Kiv

#include "platform/kiv/Enum.h"

namespace Kiv {

namespace {
std::map<std::string, EnumInfo const*, std::less<>>& enums() {
  static std::map<std::string, EnumInfo const*, std::less<>> registry;
  return registry;
}
}  // namespace

// Stores the address and not a copy, so `info` must live as long as lookups can happen.
// Registering a name again makes enumInfo() answer the newer one.
void registerEnum(EnumInfo const& info) {
  enums()[std::string(info.fullName)] = &info;
  typeInfoIs(info.fullName, nullptr);
}

EnumInfo const* enumInfo(std::string_view fullName) {
  auto it = enums().find(fullName);
  return it == enums().end() ? nullptr : it->second;
}

}  // namespace Kiv
