#pragma once
// Mounting tables by path and type name, as an agent describes them. Tables stay mounted in the
// entity manager after the Mount that mounted them is gone.
#include <string_view>
#include <vector>

#include "platform/kiv/Ptr.h"
#include "platform/kiv/String.h"
#include "platform/statehub/EntityManager.h"

namespace KivQuarn {

/// The size a mount gives one collection of a table, in rows.
class CollectionInfo {
 public:
  CollectionInfo(Kiv::String8 name, U64 size) : name_(std::move(name)), size_(size) {}
  Kiv::String8 const& name() const { return name_; }
  U64 size() const { return size_; }
  void sizeIs(U64 size) { size_ = size; }

 private:
  Kiv::String8 name_;
  U64 size_;
};

/// How to mount: a mode word and the sizes of collections.
class MountInfo {
 public:
  enum Mode : U32 {
    /// The caller writes the table, creating it with its collection's size if needed.
    modeWrite = 0,
    /// The caller reads a table that another process created.
    modeRead = 2,
  };

  explicit MountInfo(U32 mode = modeWrite) : mode_(mode) {}
  U32 mode() const { return mode_; }
  void modeIs(U32 mode) { mode_ = mode; }

  /// Adds an entry; one of the same name is replaced, entries of other names are kept.
  void collectionInfoIs(CollectionInfo const& info);
  /// Adds or replaces the entry of `name` and returns it; good until the next change.
  CollectionInfo& newCollectionInfo(Kiv::String8 const& name, U64 size);
  CollectionInfo const* collectionInfo(std::string_view name) const;
  std::vector<CollectionInfo> const& collectionInfos() const { return collections_; }

 private:
  U32 mode_;
  std::vector<CollectionInfo> collections_;
};

class Mount : public Kiv::PtrInterface {
 public:
  explicit Mount(Kiv::Ptr<Statehub::EntityManager> entityManager);

  /// Makes the Mount ready; doMount() before it raises Pelto::AssertException.
  void handleInitialized() { initialized_ = true; }
  bool initialized() const { return initialized_; }
  Kiv::Ptr<Statehub::EntityManager> const& entityManager() const { return entityManager_; }

  /// Mounts a table of the registered type `typeName` at `path` (under the entity manager's
  /// root). In write mode the table is created if needed, sized by the collection entry of the
  /// type's collection (or by the only entry); in read mode the table must exist. Raises
  /// Kiv::RangeException for an unknown mode or type, Quarn::MountRefusedException from the file.
  Kiv::Ptr<Quarn::Table> doMount(Kiv::String8 const& path, std::string_view typeName,
                                 MountInfo const& info);
  /// The table mounted at `path`, or null.
  Kiv::Ptr<Quarn::Table> getEntity(Kiv::String8 const& path) const;
  /// The table at `path` as a T; null when none is mounted there or it is of another type.
  template <class T>
  Kiv::Ptr<T> getEntity(Kiv::String8 const& path) const {
    return Kiv::ptr_cast<T>(getEntity(path));
  }
  /// Takes back one mount of `path`; harmless for a path that is not mounted.
  void doUnmount(Kiv::String8 const& path);

 private:
  Kiv::Ptr<Statehub::EntityManager> entityManager_;
  bool initialized_ = false;
};

}  // namespace KivQuarn
