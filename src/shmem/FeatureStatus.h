#pragma once
// The per-feature counter files that other agents keep per chip: one status per feature says
// whether its files are in use, where they lie, how they are named and laid out and which version
// of them is current. The agents that own the files write these entities; this library only
// reads them.
#include <memory>

#include "platform/kiv/Kiv.h"
#include "platform/mem/Shared.h"

namespace Orva::Counters::Feature {

KIV_ENUM(FeatureType, (ingressVoq, 0), (egressQueue, 1), (ingressAcl, 2), (nexthop, 3));

/// Whether a feature's counter files are in use.
class OrvaFeatureStatus : public Kiv::Entity {
  KIV_TYPE(OrvaFeatureStatus, Kiv::Entity)
 public:
  struct NotifieeConst : Kiv::Reactor<OrvaFeatureStatus const> {
    KIV_ATTRIBUTE_HOOK(FeatureEnabled);
  };
  struct Notifiee : Kiv::Reactor<OrvaFeatureStatus, NotifieeConst> {};

  OrvaFeatureStatus(Kiv::Name name, FeatureType featureType)
      : Entity(std::move(name)), featureType_(FeatureTypeInstance(featureType)) {}

  KIV_CONSTANT(258, featureType, FeatureType);
  KIV_ATTRIBUTE(259, featureEnabled, FeatureEnabled, bool, false);
  KIV_REPLICATED(FeatureType);
};

/// Where a feature's counter files lie and how their entries are laid out.
///
/// Per chip there is a pair of files, current and snapshot, in the directory that the root path
/// gives for `shmemPrefix`, named `currentShmemPrefix` resp. `snapshotShmemPrefix` followed by the
/// chip's suffix: `shmemSuffixFormatStr` applied to the chip id and then to `featureSourceType`.
/// An empty format means that the feature has no files. The entry of counter index i lies at
/// `counterOffset(i)` in both files; the writer changes `version` when it replaces the files.
class FeatureStatus : public OrvaFeatureStatus {
  KIV_TYPE(FeatureStatus, OrvaFeatureStatus)
 public:
  struct NotifieeConst : Kiv::Reactor<FeatureStatus const, OrvaFeatureStatus::NotifieeConst> {
    KIV_ATTRIBUTE_HOOK(ShmemPrefix);
    KIV_ATTRIBUTE_HOOK(ShmemSuffixFormatStr);
    KIV_ATTRIBUTE_HOOK(CurrentShmemPrefix);
    KIV_ATTRIBUTE_HOOK(SnapshotShmemPrefix);
    KIV_ATTRIBUTE_HOOK(CountersPerEntry);
    KIV_ATTRIBUTE_HOOK(CounterIndexBase);
    KIV_ATTRIBUTE_HOOK(FeatureSourceType);
    // A change of the attribute `version` is heard through the entity hook onVersion().
  };
  struct Notifiee : Kiv::Reactor<FeatureStatus, NotifieeConst> {};

  /// The offset of a counter index that has no entry.
  static constexpr U32 noEntry = 0xFFFFFFFF;

  FeatureStatus(Kiv::Name name, FeatureType featureType)
      : OrvaFeatureStatus(std::move(name), featureType) {}

  KIV_ATTRIBUTE(260, shmemPrefix, ShmemPrefix, Kiv::String8, Kiv::String8());
  KIV_ATTRIBUTE(261, shmemSuffixFormatStr, ShmemSuffixFormatStr, Kiv::String8, Kiv::String8());
  KIV_ATTRIBUTE(262, currentShmemPrefix, CurrentShmemPrefix, Kiv::String8, Kiv::String8());
  KIV_ATTRIBUTE(263, snapshotShmemPrefix, SnapshotShmemPrefix, Kiv::String8, Kiv::String8());
  KIV_ATTRIBUTE(264, countersPerEntry, CountersPerEntry, U32, 0);
  /// Bytes per counter word.
  U32 counterWidthInBytes() const { return 8; }
  KIV_COMPUTED(265, counterWidthInBytes);
  KIV_ATTRIBUTE(266, counterIndexBase, CounterIndexBase, U32, 0);
  KIV_ATTRIBUTE(267, version, Version, U32, 0);
  KIV_ATTRIBUTE(268, featureSourceType, FeatureSourceType, Kiv::String8, Kiv::String8());

  /// The byte offset of the entry of `counterIndex` in the feature's files; noEntry for an index
  /// below `counterIndexBase` or an offset that does not fit 32 bits.
  U32 counterOffset(U32 counterIndex) const;
  KIV_OPERATION(counterOffset);
  KIV_REPLICATED(FeatureType);
};

Kiv::Ptr<FeatureStatus> featureStatusFactory(Kiv::Name const& name, FeatureType featureType);

/// The feature statuses, by feature type. A status created here is named after its type
/// ('ingressVoq') and has the directory as its parent.
class FeatureDir : public Kiv::Entity {
  KIV_TYPE(FeatureDir, Kiv::Entity)
 public:
  struct NotifieeConst : Kiv::Reactor<FeatureDir const> {
    KIV_COLLECTION_HOOKS(Status, FeatureType);
  };
  struct Notifiee : Kiv::Reactor<FeatureDir, NotifieeConst> {};

  explicit FeatureDir(Kiv::Name name) : Entity(std::move(name)) {}
  ~FeatureDir() override { statusDelAll(); }

  KIV_INSTANTIATING_COLLECTION(269, status, Status, FeatureType, FeatureStatus, 0);
  KIV_REPLICATED();
};

Kiv::Ptr<FeatureDir> featureDirFactory(Kiv::Name const& name);

}  // namespace Orva::Counters::Feature

namespace Orva::Counters {

/// The first two counter words of an entry of a feature's counter files.
class CounterEntry {
 public:
  KIV_VALUE(CounterEntry, (U64, packets, 0), (U64, bytes, 0));
};

/// One chip's pair of counter files of one feature, as the counter accessor keeps it: the
/// handles and addresses of both files while they are mapped, and the feature version they were
/// mapped under. The handles and mappings are released with the object.
class CounterShmem : public Kiv::PtrInterface {
  KIV_TYPE(CounterShmem, Kiv::PtrInterface)
 public:
  CounterShmem(Kiv::String8 name, Feature::FeatureType featureType, U32 chipId)
      : name_(std::move(name)), featureType_(featureType), chipId_(chipId) {}

  /// The chip's file suffix; the key of the accessor's collection.
  KIV_CONSTANT(130, name, Kiv::String8);
  KIV_CONSTANT(131, featureType, Feature::FeatureType);
  KIV_CONSTANT(132, chipId, U32);

  Mem::Shared* currentMem() const { return currentMem_.get(); }
  void* currentMemPtr() const { return currentMemPtr_; }
  Mem::Shared* snapshotMem() const { return snapshotMem_.get(); }
  void* snapshotMemPtr() const { return snapshotMemPtr_; }
  /// The size of each file of the pair when it was mapped.
  U32 fileSize() const { return fileSize_; }
  /// The feature's `version` when the pair was mapped.
  U32 mappedVersion() const { return mappedVersion_; }
  KIV_COMPUTED(133, currentMemPtr);
  KIV_COMPUTED(134, snapshotMemPtr);
  KIV_COMPUTED(135, fileSize);
  KIV_COMPUTED(136, mappedVersion);

  void currentMemIs(std::unique_ptr<Mem::Shared> handle) { currentMem_ = std::move(handle); }
  void currentMemPtrIs(void* at) { currentMemPtr_ = at; }
  void snapshotMemIs(std::unique_ptr<Mem::Shared> handle) { snapshotMem_ = std::move(handle); }
  void snapshotMemPtrIs(void* at) { snapshotMemPtr_ = at; }
  void fileSizeIs(U32 size) { fileSize_ = size; }
  void mappedVersionIs(U32 version) { mappedVersion_ = version; }

  bool mapped() const { return currentMemPtr_ && snapshotMemPtr_; }

 private:
  std::unique_ptr<Mem::Shared> currentMem_;
  void* currentMemPtr_ = nullptr;
  std::unique_ptr<Mem::Shared> snapshotMem_;
  void* snapshotMemPtr_ = nullptr;
  U32 fileSize_ = 0;
  U32 mappedVersion_ = 0;
};

Kiv::Ptr<CounterShmem> counterShmemFactory(Kiv::String8 const& name,
                                           Feature::FeatureType featureType, U32 chipId);

}  // namespace Orva::Counters
