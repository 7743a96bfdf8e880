#pragma once
// The tables this process has mounted, by path under a root folder. Several users of a path in
// one process share one table; it stays mounted until each of them has unmounted it.
#include <map>
#include <string_view>

#include "platform/kiv/Ptr.h"
#include "platform/kiv/String.h"
#include "platform/pelto/Pelto.h"
#include "platform/quarn/Table.h"

namespace Statehub {

class EntityManager : public Kiv::PtrInterface {
 public:
  /// Tables under `root`, by default the Pelto root as it is now; a relative root is taken from
  /// the working folder, as the Pelto root is.
  explicit EntityManager(Kiv::String8 root = Pelto::RootPath::root());

  Kiv::String8 const& root() const { return root_; }
  /// The file of `path`.
  Kiv::String8 fileOf(Kiv::String8 const& path) const;

  /// Mounts a table of the registered type `typeName` at `path`, or counts one more mount of the
  /// table already there. A writer's mount of a table held read-only makes it the writer.
  /// Raises Kiv::RangeException for an unknown type, Kiv::NameInUseException when the path is
  /// mounted with another type, and Quarn::MountRefusedException from the file.
  Kiv::Ptr<Quarn::Table> mount(Kiv::String8 const& path, std::string_view typeName,
                               Quarn::Access access, U64 rows = 0);
  /// The table at `path`, or null.
  Kiv::Ptr<Quarn::Table> entity(Kiv::String8 const& path) const;
  template <class T>
  Kiv::Ptr<T> entity(Kiv::String8 const& path) const {
    return Kiv::ptr_cast<T>(entity(path));
  }
  /// Takes back one mount of `path`; the last one detaches the table. A path that is not
  /// mounted is ignored.
  void unmount(Kiv::String8 const& path);
  U32 mountCount(Kiv::String8 const& path) const;

 private:
  struct Mounted {
    Kiv::Ptr<Quarn::Table> table;
    Kiv::String8 typeName;
    U32 count = 0;
  };
  Kiv::String8 root_;
  std::map<Kiv::String8, Mounted> mounted_;
};

}  // namespace Statehub
