/*
 * Shares one table per path among its users by counting mounts. mount() looks the type up in
 * TableRegistry, then either counts one more use of the entry or has the type make a table;
 * unmount() erases the entry once its count reaches zero. Entries are keyed by the path as given,
 * not by the file it resolves to.
 */
#include "platform/statehub/EntityManager.h"

#include "platform/kiv/Exception.h"
#include "platform/statehub/TableRegistry.h"

namespace Statehub {

EntityManager::EntityManager(Kiv::String8 root) : root_(Pelto::RootPath::absolute(root)) {}

Kiv::String8 EntityManager::fileOf(Kiv::String8 const& path) const {
  if (!path.empty() && path.front() == '/') return path;
  // With root "/var/q", "a/b" gives "/var/q/a/b"; an empty root leaves the path as it is.
  return root_.empty() || root_.back() == '/' ? root_ + path : root_ + "/" + path;
}

Kiv::Ptr<Quarn::Table> EntityManager::mount(Kiv::String8 const& path, std::string_view typeName,
                                            Quarn::Access access, U64 rows) {
  TableType const* const type = TableRegistry::type(typeName);
  if (!type) Kiv::throwRangeException("no table type named " + std::string(typeName));
  if (auto const at = mounted_.find(path); at != mounted_.end()) {
    Mounted& mounted = at->second;
    if (mounted.typeName != type->name) {
      Kiv::throwNameInUseException(path + " is mounted as " + mounted.typeName + ", not " +
                                   type->name);
    }
    // Comes before the count, so a refused upgrade throws without adding a mount nobody would take
    // back.
    if (access == Quarn::Access::write) mounted.table->writableIs(rows);
    ++mounted.count;
    return mounted.table;
  }
  Kiv::Ptr<Quarn::Table> table = type->make(Quarn::FileSpec{fileOf(path), access, rows});
  // Entered only after make() returns, so a failed mount leaves no entry.
  mounted_.emplace(path, Mounted{table, type->name, 1});
  return table;
}

Kiv::Ptr<Quarn::Table> EntityManager::entity(Kiv::String8 const& path) const {
  auto const at = mounted_.find(path);
  return at == mounted_.end() ? nullptr : at->second.table;
}

void EntityManager::unmount(Kiv::String8 const& path) {
  auto const at = mounted_.find(path);
  if (at != mounted_.end() && --at->second.count == 0) mounted_.erase(at);
}

U32 EntityManager::mountCount(Kiv::String8 const& path) const {
  auto const at = mounted_.find(path);
  return at == mounted_.end() ? 0 : at->second.count;
}

}  // namespace Statehub
