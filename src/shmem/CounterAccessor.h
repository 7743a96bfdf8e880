#pragma once
// Reading and adjusting the per-chip counter files that other agents keep for the ingress VOQ,
// egress queue, ingress ACL and next-hop features.
#include <functional>
#include <optional>

#include "platform/kerbo/ChipSet.h"
#include "platform/kiv/Kiv.h"
#include "shmem/FeatureStatus.h"

namespace Orva::Counters {

/// The host's access to the feature counter files, over the feature statuses of `featureDir`.
///
/// A chip's pair of files is mapped on first use and again after its feature's `version` has
/// changed. `counter` is the count since the last clear (current minus snapshot, per word modulo
/// 2^64), `rawCounter` the current words as stored; `counterIs` stores the given count relative
/// to the snapshot, and {0, 0} clears by copying the current words into the snapshot. A read of
/// what cannot be reached (feature disabled or without files, files missing, index without an
/// entry) gives {0, 0} and a write changes nothing; both are traced to "CounterAccessor".
/// Only the words that belong to an entry (`countersPerEntry`, at most two) are ever written.
/// The mask forms serve each chip on its own: a chip whose access fails is traced and skipped.
///
/// A suffix format other than literal text, "%%", at most one integer conversion for the chip id
/// (flags and a width of up to two digits) and, after it, at most one "%s" is refused: the
/// feature then counts as having no files.
class CounterAccessor : public Kiv::PtrInterface {
  KIV_TYPE(CounterAccessor, Kiv::PtrInterface)
 public:
  using FeatureType = Feature::FeatureType;
  struct NotifieeConst : Kiv::Reactor<CounterAccessor const> {
    KIV_COLLECTION_HOOKS(Shmem, Kiv::String8);
    KIV_ATTRIBUTE_HOOK(Initialized);
  };

  /// `featureDir` must not be null (the range exception "null ValidPtr").
  explicit CounterAccessor(Kiv::Ptr<Feature::FeatureDir const> const& featureDir);
  ~CounterAccessor() override { shmemDelAll(); }

  KIV_CONSTANT(130, featureDir, Kiv::Ptr<Feature::FeatureDir const>);
  KIV_REFERENCE_COLLECTION(131, shmem, Shmem, Kiv::String8, CounterShmem);
  /// The feature `version` under which a file pair was last mapped, any feature, any chip.
  KIV_ATTRIBUTE(132, version, Version, U32, 0);
  /// Set once a file pair has been mapped.
  KIV_ATTRIBUTE(133, initialized, Initialized, bool, false);

  /// Re-reads whether the process runs in simulation (SIMULATION_VMID set).
  void handleInitialized();
  /// The chip's file suffix; empty when the feature has no status or its format is refused.
  Kiv::String8 shmemKey(FeatureType featureType, U32 chipId) const;
  /// Makes sure that the chip's file pair is mapped under the feature's current version.
  bool tryAttachShmem(FeatureType featureType, U32 chipId);

  CounterEntry counter(FeatureType featureType, U32 counterIndex, U32 chipId);
  CounterEntry rawCounter(FeatureType featureType, U32 counterIndex, U32 chipId);
  void counterIs(FeatureType featureType, U32 counterIndex, U32 chipId, CounterEntry const& entry);
  CounterEntry counterWithMask(FeatureType featureType, U32 counterIndex,
                               Kerbo::ChipSet const& chipMask);
  CounterEntry rawCounterWithMask(FeatureType featureType, U32 counterIndex,
                                  Kerbo::ChipSet const& chipMask);
  void counterWithMaskIs(FeatureType featureType, U32 counterIndex, Kerbo::ChipSet const& chipMask,
                         CounterEntry const& entry);
  /// Simulation only (fatal otherwise): creates the missing file pairs of chips 0 to
  /// maxChips - 1, each file 0x80000 bytes of zeros. A chip whose current file exists is left.
  void createShmem(FeatureType featureType, U32 maxChips);

  /// The record of `key`, created when absent. A key recorded for another feature type or chip
  /// raises the name-in-use exception.
  Kiv::Ptr<CounterShmem> shmemIs(Kiv::String8 const& key, FeatureType featureType, U32 chipId);
  Kiv::Ptr<CounterShmem> newShmem(Kiv::String8 const& key, FeatureType featureType, U32 chipId);

  KIV_OPERATION(counter);
  KIV_OPERATION(rawCounter);
  KIV_OPERATION(counterIs);
  KIV_OPERATION(counterWithMask);
  KIV_OPERATION(rawCounterWithMask);
  KIV_OPERATION(counterWithMaskIs);
  KIV_OPERATION(createShmem);
  KIV_OPERATION(tryAttachShmem);
  KIV_OPERATION(shmemKey);
  KIV_OPERATION(handleInitialized);

 private:
  struct Entry;
  /// The chip's mapped pair and where its entry of `counterIndex` lies, or nothing (traced).
  std::optional<Entry> entryOf(FeatureType featureType, U32 counterIndex, U32 chipId);
  Kiv::Ptr<CounterShmem> attachedShmem(FeatureType featureType, U32 chipId);
  void readCounterInternal(FeatureType featureType, U32 counterIndex, U32 chipId, CounterEntry& out,
                           bool subtractSnapshot);
  void writeCounterInternal(FeatureType featureType, U32 counterIndex, U32 chipId,
                            CounterEntry const& entry, bool addSnapshot);
  void eachChipOnItsOwn(U32 chipId, std::function<void()> const& access);
  void readCounterWithMask(FeatureType featureType, U32 counterIndex,
                           Kerbo::ChipSet const& chipMask, CounterEntry& out,
                           bool subtractSnapshot);
};

Kiv::Ptr<CounterAccessor> counterAccessorFactory(
    Kiv::Ptr<Feature::FeatureDir const> const& featureDir);

}  // namespace Orva::Counters
