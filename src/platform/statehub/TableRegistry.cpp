#include "platform/statehub/TableRegistry.h"

#include <map>

namespace Statehub {

namespace {
// Built on first use, so that registrations from other libraries' static objects find it.
std::map<Kiv::String8, TableType, std::less<>>& types() {
  static std::map<Kiv::String8, TableType, std::less<>> registered;
  return registered;
}
}  // namespace

void TableRegistry::typeIs(TableType const& type) {
  // A name is a full type name, so a second registration is the same type seen again, e.g.
  // from a second library that instantiates it.
  types().emplace(type.name, type);
}

TableType const* TableRegistry::type(std::string_view name) {
  auto const at = types().find(name);
  return at == types().end() ? nullptr : &at->second;
}

std::vector<Kiv::String8> TableRegistry::typeNames() {
  std::vector<Kiv::String8> names;
  for (auto const& [name, type] : types()) names.push_back(name);
  return names;
}

}  // namespace Statehub
