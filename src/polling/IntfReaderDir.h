#pragma once
// The reader directory of a polling state machine.
#include "polling/IntfReader.h"

namespace Orva::Counters {

/// Creates readers through the chip hooks, gives each its snapshot rows, and removes readers
/// once their pending results are processed. Until the host calls agentInitializedIs(true), a
/// new interface keeps a non-empty stored running row (an agent restart continues the running
/// counts); afterwards a new interface starts from zeroed rows.
class IntfReaderDir : public IntfReaderDirBase {
  KIV_TYPE(IntfReaderDir, IntfReaderDirBase)

 public:
  IntfReaderDir(Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots,
                Kiv::Ptr<HwReaderHelper> const& hwReaderHelper,
                Kiv::Ptr<HwReaderSmHelper> const& smHelper)
      : intfRegSnapshots_(intfRegSnapshots), hwReaderHelper_(hwReaderHelper), smHelper_(smHelper) {}

  Kiv::Ptr<IntfRegSnapshots> const& intfRegSnapshots() const { return intfRegSnapshots_; }
  Kiv::Ptr<HwReaderHelper> const& hwReaderHelper() const { return hwReaderHelper_; }
  Kiv::Ptr<HwReaderSmHelper> const& smHelper() const { return smHelper_; }
  bool agentInitialized() const { return agentInitialized_; }
  void agentInitializedIs(bool initialized) { agentInitialized_ = initialized; }

  /// Makes, populates and enters a new, inactive reader; an existing reader is only rebuilt if a
  /// module reset asked for it; an add while the old reader awaits removal is replayed after it.
  /// A port above 135 or a module outside 0 to 63 raises the range exception after the reader
  /// was entered.
  void doAdd(Lanx::IntfId intfId) override;
  /// Marks the reader for removal and removes every marked reader without pending results.
  void doRemove(Lanx::IntfId intfId) override;
  /// The interface's module was reset: its running row restarts from zero while the counts
  /// since the last clear (running − baseline) stay; the readers' earlier values no longer
  /// count, and the hardware readers are rebuilt at the interface's next add. Damaged rows are
  /// both written as zero.
  void hwReset(Lanx::IntfId intfId) override;
  void maybeCleanupReaders() override;

 private:
  void attachSnapshot(IntfReader& reader, U32 port, S32 copId);
  void writeRows(IntfSnapshot const& live, IntfSnapshot const& base);

  Kiv::Ptr<IntfRegSnapshots> intfRegSnapshots_;
  Kiv::Ptr<HwReaderHelper> hwReaderHelper_;
  Kiv::Ptr<HwReaderSmHelper> smHelper_;
  bool agentInitialized_ = false;
};

}  // namespace Orva::Counters
