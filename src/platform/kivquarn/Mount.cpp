#include "platform/kivquarn/Mount.h"

#include <algorithm>

#include "platform/kiv/Exception.h"
#include "platform/statehub/TableRegistry.h"

namespace KivQuarn {

void MountInfo::collectionInfoIs(CollectionInfo const& info) {
  newCollectionInfo(info.name(), info.size());
}

CollectionInfo& MountInfo::newCollectionInfo(Kiv::String8 const& name, U64 size) {
  auto const at = std::find_if(collections_.begin(), collections_.end(),
                               [&](CollectionInfo const& c) { return c.name() == name; });
  if (at != collections_.end()) {
    at->sizeIs(size);
    return *at;
  }
  return collections_.emplace_back(name, size);
}

CollectionInfo const* MountInfo::collectionInfo(std::string_view name) const {
  auto const at = std::find_if(collections_.begin(), collections_.end(),
                               [&](CollectionInfo const& c) { return c.name() == name; });
  return at == collections_.end() ? nullptr : &*at;
}

Mount::Mount(Kiv::Ptr<Statehub::EntityManager> entityManager)
    : entityManager_(Kiv::validPtr(entityManager)) {}

Kiv::Ptr<Quarn::Table> Mount::doMount(Kiv::String8 const& path, std::string_view typeName,
                                      MountInfo const& info) {
  Pelto::peltoAssert(initialized_, "mount of " + path + " before handleInitialized()");
  Quarn::Access access;
  switch (info.mode()) {
    case MountInfo::modeWrite:
      access = Quarn::Access::write;
      break;
    case MountInfo::modeRead:
      access = Quarn::Access::read;
      break;
    default:
      Kiv::throwRangeException("unknown mount mode " + std::to_string(info.mode()));
  }
  U64 rows = 0;
  Statehub::TableType const* const type = Statehub::TableRegistry::type(typeName);
  CollectionInfo const* sizing = type ? info.collectionInfo(type->collection) : nullptr;
  if (!sizing && info.collectionInfos().size() == 1) sizing = &info.collectionInfos().front();
  if (sizing) rows = sizing->size();
  return entityManager_->mount(path, typeName, access, rows);
}

Kiv::Ptr<Quarn::Table> Mount::getEntity(Kiv::String8 const& path) const {
  return entityManager_->entity(path);
}

void Mount::doUnmount(Kiv::String8 const& path) { entityManager_->unmount(path); }

}  // namespace KivQuarn
