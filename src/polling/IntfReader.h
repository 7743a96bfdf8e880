#pragma once
// The reader of one polled interface and the reader directory of a polling state machine.
//
// An IntfReader owns the hardware readers of its interface's register entries, gives each
// counter field a slot in the interface's register-snapshot rows, and carries the polling
// engine's per-interface flags. The directory creates a reader when an interface is added,
// removes it when the interface goes (postponed while it still has results to process), and
// switches the readers of a module on and off.
#include <memory>
#include <vector>

#include "model/HwReaderTypes.h"
#include "platform/countertypes/IntfRegSnapshots.h"
#include "platform/kiv/Prefetch.h"
#include "polling/HwReaderHelpers.h"

namespace Orva::Counters {

class IntfReader : public Kiv::PtrInterface {
  KIV_TYPE(IntfReader, Kiv::PtrInterface)

 public:
  explicit IntfReader(Lanx::IntfId intfId) : intfId_(intfId) {}

  Lanx::IntfId intfId() const { return intfId_; }
  /// The logical port: the interface index of the snapshot rows.
  U32 id() const { return id_; }
  /// The module: the module index of the snapshot rows.
  U32 copId() const { return copId_; }
  /// Only active readers are polled.
  bool active() const { return active_; }
  /// The number of snapshot slots handed out so far: the next free slot.
  CounterIndex maxSnapshotIndex() const { return maxSnapshotIndex_; }
  Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots() const { return intfRegSnapshots_; }
  Kiv::Ptr<HwReaderDir> const& hwReaderDir() const { return hwReaderDir_; }
  /// When the polling engine last finished queueing this interface's reads.
  Kiv::Seconds lastPollTime() const { return lastPollTime_; }
  /// Reads were queued and their results are not processed yet.
  bool pendingProcessing() const { return pendingProcessing_; }
  /// The hardware readers are to be rebuilt at the interface's next add (after a module reset).
  bool needReinitHwReaders() const { return needReinitHwReaders_; }
  /// Advances whenever the set of hardware readers may have changed: populateReaders and
  /// maybeReinitHwReaders advance it, readersChanged() anything else, and so does every reader
  /// added, replaced or removed through hwReaderDir, also by a host's own call. What is compiled
  /// from the readers (a derived reader's plan) is compiled again when it moves; telling costs
  /// a word of the directory, and no walk.
  U64 readersVersion() const { return readersVersion_ + hwReaderEdits(); }
  void readersChanged() { ++readersVersion_; }
  using HwReaderList = HwReaderDir::HwReaderMap::Values;
  /// The hardware readers in AsicReadEntryId order, for the polling walks: the directory's own
  /// array, held, so that readers that a walk's calls add or remove leave the walk as it began.
  HwReaderList hwReaderList() const {
    return hwReaderDir_ ? hwReaderDir_->hwReaderCollection().values() : HwReaderList();
  }
  /// How many of its first readers prefetch() asks for: enough for the walk's stream of readers
  /// to be under way when the walk gets there.
  static constexpr size_t prefetchedReaders = 16;
  /// Asks for the lines of reader `at` of `list`, if there is one (a reader spans two at most).
  static void prefetchReader(HwReaderList const& list, size_t at) {
    if (at < list.size()) prefetchReader(list[at].ptr());
  }
  static void prefetchReader(HwReader const* reader) {
    __builtin_prefetch(reader);
    __builtin_prefetch(reinterpret_cast<char const*>(reader) + 64);
  }

  /// What a walk over many interfaces asks for ahead of its work, an interface at a time and a
  /// stage further for each: the lines of the reader's own members (prefetchOwnLines, which
  /// hold what the first stage reads), then those of the derived classes, then the arrays that
  /// these members point to, then what the arrays point to. Each stage reads only what the
  /// stages before brought in, so that none waits for memory.
  enum PrefetchStage : U8 { derivedMembers, arrays, firstReaders };
  /// Asks for what a poll of the interface reads at `stage`. The base asks for its reader
  /// directory with the arrays; a derived class that keeps its readers at hand adds them.
  virtual void prefetch(PrefetchStage stage) const;
  /// Asks for the lines of the reader's own members.
  static void prefetchOwnLines(IntfReader const* reader) {
    Kiv::prefetchLines(reader, sizeof(IntfReader));
  }

  void idIs(U32 id) { id_ = id; }
  void copIdIs(U32 copId) { copId_ = copId; }
  virtual void activeIs(bool active) { active_ = active; }
  void maxSnapshotIndexIs(CounterIndex index) { maxSnapshotIndex_ = index; }
  void intfRegSnapshotsIs(Kiv::Ptr<IntfRegSnapshots> const& table) { intfRegSnapshots_ = table; }
  void lastPollTimeIs(Kiv::Seconds time) { lastPollTime_ = time; }
  void pendingProcessingIs(bool pending) { pendingProcessing_ = pending; }
  void needReinitHwReadersIs(bool need) { needReinitHwReaders_ = need; }
  /// Creates the hardware-reader directory unless there is one, and returns it.
  Kiv::Ptr<HwReaderDir> const& hwReaderDirIs();
  Kiv::Ptr<HwReaderDir> hwReaderDirDel() {
    // The version takes in the directory's edits, so that it still only moves on.
    readersVersion_ += 1 + hwReaderEdits();
    return std::move(hwReaderDir_);
  }
  static Kiv::Ptr<HwReaderDir> newHwReaderDir() { return hwReaderDirFactory(); }

  /// Builds the interface's hardware readers, as a rule with populateReaders and the register
  /// table that serves the interface. The base is fatal.
  virtual void populateMyReaders(Kiv::Ptr<HwReaderHelper> const& helper, U32 copId);
  /// Turns the interface's fresh register values into published counters; `now` is the time of
  /// the reads. The base is fatal.
  virtual void processResults(HwReaderArgs* hwReaderArgs, Kiv::Seconds const& now);
  /// How the back end addresses one entry for this interface; a negative tableEntry or
  /// arrayIndex (as a signed number) means that the interface has no such entry.
  virtual U32 entryIdentifier(AsicReadEntryId id);
  virtual U32 variant(AsicReadEntryId entryId);
  virtual U32 tableEntry(AsicReadEntryId entryId);
  virtual U32 arrayIndex(AsicReadEntryId entryId);

  /// Adds a hardware reader for each entry of the table that has none yet, handing out as many
  /// consecutive snapshot slots as it has counter fields, in the table's walk order. Entries that
  /// already have one keep it and their slots; their fields must match (fatal otherwise). A table
  /// that needs more slots than an interface has raises the range exception before any reader is
  /// added. The back end is asked for the readers in the table's walk order; what it makes from
  /// the framework's slab pool for them lies in memory by their entries' order, the polling's.
  void populateReaders(Kiv::Ptr<AsicEntryDir const> const& asicEntryDir,
                       Kiv::Ptr<HwReaderHelper> const& helper, U32 copId);
  /// Writes zeroed running and baseline rows for the interface; the flag only picks the trace.
  void zeroSnapshot(bool initializing);
  /// Rebuilds the hardware readers from slot 0 if needReinitHwReaders is set; true when it did.
  /// The snapshot rows are left alone.
  bool maybeReinitHwReaders(Kiv::Ptr<HwReaderHelper> const& helper, S32 copId);

  /// The interface's key of the given kind; raises the range exception for a port above 135 or
  /// a module above 63 (in that order).
  IntfKey snapshotKey(U32 copId, U32 kind) const;

 private:
  Lanx::IntfId intfId_;
  U32 id_ = 0;
  U32 copId_ = 0;
  bool active_ = false;
  bool pendingProcessing_ = false;
  bool needReinitHwReaders_ = false;
  CounterIndex maxSnapshotIndex_;
  Kiv::Seconds lastPollTime_ = 0.0;
  /// The edits of the present directory's readers; none without a directory.
  U64 hwReaderEdits() const {
    return hwReaderDir_ ? hwReaderDir_->hwReaderCollection().edits() : 0;
  }
  U64 readersVersion_ = 0;
  Kiv::Ptr<IntfRegSnapshots> intfRegSnapshots_;
  Kiv::Ptr<HwReaderDir> hwReaderDir_;
};

Kiv::Ptr<IntfReader> intfReaderFactory(Lanx::IntfId intfId);

/// The readers of a polling state machine, walked in the collection's own order, which stays
/// fixed while readers come and go. doAdd, doRemove, hwReset and maybeCleanupReaders are
/// IntfReaderDir's; the bases are fatal.
class IntfReaderDirBase : public Kiv::PtrInterface {
  KIV_TYPE(IntfReaderDirBase, Kiv::PtrInterface)

 public:
  struct NotifieeConst : Kiv::Reactor<IntfReaderDirBase const> {
    KIV_COLLECTION_HOOKS(IntfReader, Lanx::IntfId);
    KIV_COLLECTION_HOOKS(CleanupReader, Lanx::IntfId);
    KIV_COLLECTION_HOOKS(DeferAddIntf, Lanx::IntfId);
  };
  ~IntfReaderDirBase() override;

  /// In arrays, so that the polling walks read consecutive memory from one interface to the
  /// next.
  KIV_FLAT_HASH_KEYED_REFERENCE_COLLECTION(130, intfReader, IntfReader, Lanx::IntfId, IntfReader,
                                           intfId);
  /// Interfaces whose reader is to be removed once it has no pending results.
  KIV_VALUE_COLLECTION(131, cleanupReader, CleanupReader, Lanx::IntfId, bool);
  /// Interfaces whose add waits for their old reader's removal.
  KIV_VALUE_COLLECTION(132, deferAddIntf, DeferAddIntf, Lanx::IntfId, bool);

  /// Switches every reader of module `modId`; true when the module has at least one reader.
  virtual bool setModuleActive(U32 modId, bool active);
  virtual void doAdd(Lanx::IntfId intfId);
  virtual void doRemove(Lanx::IntfId intfId);
  virtual void hwReset(Lanx::IntfId intfId);
  virtual void maybeCleanupReaders();
};

}  // namespace Orva::Counters
