#pragma once
// The table types that can be mounted by name. Each type registers itself when its library
// loads, with STATEHUB_TABLE_TYPE in one of its .cpp files.
#include <string_view>
#include <vector>

#include "platform/kiv/Ptr.h"
#include "platform/kiv/String.h"
#include "platform/kiv/TypeName.h"
#include "platform/quarn/Table.h"

namespace Statehub {

struct TableType {
  /// The table class's full name, "FlexCounters::CounterTable".
  Kiv::String8 name;
  /// The collection whose size in a mount description sizes the table; may be empty.
  Kiv::String8 collection;
  Kiv::Ptr<Quarn::Table> (*make)(Quarn::FileSpec const& file);
  /// Whether a mounted table is of this type.
  bool (*holds)(Quarn::Table const& table);
};

class TableRegistry {
 public:
  /// Adds a type; a type already registered is ignored.
  static void typeIs(TableType const& type);
  /// The type of that name, or null.
  static TableType const* type(std::string_view name);
  static std::vector<Kiv::String8> typeNames();
};

template <class T>
TableType tableTypeOf() {
  Kiv::String8 collection;
  if constexpr (requires { T::collectionName; }) collection = Kiv::String8(T::collectionName);
  return TableType{
      Kiv::String8(Kiv::typeName<T>()), collection,
      [](Quarn::FileSpec const& file) -> Kiv::Ptr<Quarn::Table> { return Kiv::make<T>(file); },
      [](Quarn::Table const& table) { return dynamic_cast<T const*>(&table) != nullptr; }};
}

template <class T>
struct TableRegistration {
  TableRegistration() { TableRegistry::typeIs(tableTypeOf<T>()); }
};

}  // namespace Statehub

#define STATEHUB_CONCAT_I(a, b) a##b
#define STATEHUB_CONCAT(a, b) STATEHUB_CONCAT_I(a, b)
/// Registers a table type at load time, at namespace scope in a .cpp file:
///   STATEHUB_TABLE_TYPE(FlexCounters::CounterTable);
/// expands to
///   static ::Statehub::TableRegistration<FlexCounters::CounterTable> const statehubType7{};
#define STATEHUB_TABLE_TYPE(Type) \
  static ::Statehub::TableRegistration<Type> const STATEHUB_CONCAT(statehubType, __COUNTER__) {}
