#pragma once
// The S-channel command ring.
//
// A client submits a batch of commands to the configuration (doCmdBatchEnq) and then advances
// the configuration's enqueue version; that version names the batch. The ring state machine
// packs each command into the ring's bounded memory, sends it to the device and, once the
// device's answer is in place, hands the answer to the command (readRespFromBuf; a command that
// reads nothing back, a write, gets its one acknowledgement word). When every
// command of a batch is answered, the status's completedVersion reaches the batch's version.
// The client then sets the processed version; the ring gives the batch's memory back and the
// status's dequeuedVersion follows. Commands that do not fit wait until memory is given back.
//
// Everything runs on the activity loop; answers arrive on a timer of the loop clock, never
// inside the call that submitted the command.
#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "platform/tessel/Schan.h"

namespace Tessel {

/// The ring's memory: FIFO slots of command and answer words in a buffer of fixed size.
class TesselCmdRing : public Kiv::PtrInterface {
 public:
  /// A ring of `sizeBytes` bytes in front of `device`; slots take whole words.
  TesselCmdRing(Kiv::Ptr<SchanDevice> device, U32 sizeBytes);

  U32 sizeBytes() const { return sizeBytes_; }
  /// The bytes free now.
  U32 nfreebytes() const { return sizeBytes() - usedWords_ * 4; }
  Kiv::Ptr<SchanDevice> const& device() const { return device_; }

  /// A slot of `words` contiguous words behind the newest one; null when it does not fit.
  U32* slotNew(U32 words) {
    U32 const size = wordCount_;
    if (words == 0 || slotCount_ == slotCapacity_) return nullptr;
    U32 offset = tail_;
    U32 taken = words;
    if (offset + words > size) {  // the slot does not fit before the end: wrap to the start
      taken += size - offset;
      offset = 0;
    }
    if (usedWords_ + taken > size) return nullptr;
    // Both indexes stay below their bound by a subtraction, not a division: this runs once for
    // every command.
    size_t slot = slotHead_ + slotCount_;
    if (slot >= slotCapacity_) slot -= slotCapacity_;
    takenWords_ += taken;
    slotEnds_[slot] = takenWords_;
    ++slotCount_;
    usedWords_ += taken;
    tail_ = offset + words;
    if (tail_ == size) tail_ = 0;
    return words_.data() + offset;
  }
  class SlotRun;

  /// Gives the oldest slot back.
  void oldestSlotDel() { oldestSlotsDel(1); }
  /// Gives the `count` oldest slots back; there must be as many. Takes the same time for any
  /// count.
  void oldestSlotsDel(size_t count);

 private:
  Kiv::Ptr<SchanDevice> device_;
  U32 sizeBytes_;
  std::vector<U32> words_;
  // Where each slot ends in the count of words ever taken, the words skipped to wrap to the start
  // included; circular, oldest at slotHead_. The words still used after a slot are the count
  // now less its end. The count wraps at 2^32, far above any ring's size.
  std::vector<U32> slotEnds_;
  // The sizes of both, kept apart: a slot is taken for every command.
  U32 wordCount_;
  size_t slotCapacity_;
  size_t slotHead_ = 0;
  size_t slotCount_ = 0;
  U32 takenWords_ = 0;
  U32 tail_ = 0;  // where the next slot starts
  U32 usedWords_ = 0;
};

/// Slots taken one after another from a copy of the ring's positions, which goes back to the ring
/// once, when the run is destroyed: the stores a caller makes into its slots then cannot alias the
/// positions. A run ends where the ring's words or its list of slots reach their end, or where the
/// ring is full; the slot that wraps to the start is taken from the ring itself. While a run
/// lives the ring is used through it alone.
class TesselCmdRing::SlotRun {
 public:
  explicit SlotRun(TesselCmdRing& ring)
      : ring_(ring), taken_(ring.takenWords_), firstTaken_(ring.takenWords_) {
    U32 const size = ring.wordCount_;
    U32 const tail = ring.tail_;
    at_ = ring.words_.data() + tail;
    wordsLeft_ = std::min(size - tail, size - ring.usedWords_);
    size_t const slot = ring.slotHead_ + ring.slotCount_;
    size_t const first = slot >= ring.slotCapacity_ ? slot - ring.slotCapacity_ : slot;
    slotEnd_ = firstSlotEnd_ = ring.slotEnds_.data() + first;
    slotsLeft_ = std::min(ring.slotCapacity_ - ring.slotCount_, ring.slotCapacity_ - first);
  }
  SlotRun(SlotRun const&) = delete;
  SlotRun& operator=(SlotRun const&) = delete;
  /// Gives the ring its positions back.
  ~SlotRun() {
    TesselCmdRing& ring = ring_;
    ring.takenWords_ = taken_;
    ring.usedWords_ += taken_ - firstTaken_;
    ring.slotCount_ += static_cast<size_t>(slotEnd_ - firstSlotEnd_);
    U32 const tail = static_cast<U32>(at_ - ring.words_.data());
    ring.tail_ = tail == ring.wordCount_ ? 0 : tail;
  }

  /// The slots the run can take at most.
  size_t slotsLeft() const { return slotsLeft_; }
  /// Whether a slot of `words` words fits before the run's end.
  bool fits(U32 words) const { return words <= wordsLeft_; }
  /// A slot of `words` words, at least one, behind the newest one. It must fit, and the run must
  /// have taken fewer than slotsLeft() slots.
  U32* slotNew(U32 words) {
    U32* const slot = at_;
    at_ += words;
    wordsLeft_ -= words;
    taken_ += words;
    *slotEnd_++ = taken_;
    return slot;
  }

 private:
  TesselCmdRing& ring_;
  U32* at_;       // where the next slot starts
  U32* slotEnd_;  // in slotEnds_, for the next slot
  U32* firstSlotEnd_;
  size_t slotsLeft_;
  U32 wordsLeft_;  // to the ring's end, or to where its used words begin
  U32 taken_;
  U32 firstTaken_;
};

class CmdRingConfig : public Kiv::Entity {
  KIV_TYPE(CmdRingConfig, Kiv::Entity)

 public:
  explicit CmdRingConfig(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<CmdRingConfig const> {
    KIV_ATTRIBUTE_HOOK(EnqVersion);
    KIV_ATTRIBUTE_HOOK(ProcessedVersion);
  };
  using Notifiee = NotifieeConst;

  /// The version of the newest submitted batch.
  KIV_ATTRIBUTE(258, enqVersion, EnqVersion, U64, 0);
  /// The client is done with every batch up to this version.
  KIV_ATTRIBUTE(259, processedVersion, ProcessedVersion, U64, 0);

  /// Submits a batch; it gets the version of the next advance of enqVersion. The batch must
  /// stay unchanged until the status's dequeuedVersion reaches that version.
  void doCmdBatchEnq(Kiv::Ptr<SchanCmds> const& batch);
  void enqVersionInc(U64 amount) { enqVersionIs(enqVersion() + amount); }

  /// Batches submitted and not yet taken by the ring.
  size_t pendingBatchCount() const { return pending_.size(); }
  Kiv::Ptr<SchanCmds> pendingBatchDeq();

 private:
  std::vector<Kiv::Ptr<SchanCmds>> pending_;
};

/// One completed batch.
struct CmdsCompleted {
  U64 version = 0;
  U32 cmds = 0;
};

class CmdRingStatus : public Kiv::Entity {
  KIV_TYPE(CmdRingStatus, Kiv::Entity)

 public:
  explicit CmdRingStatus(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<CmdRingStatus const> {
    KIV_ATTRIBUTE_HOOK(CompletedVersion);
    KIV_ATTRIBUTE_HOOK(DequeuedVersion);
  };
  using Notifiee = NotifieeConst;

  /// Reaches a batch's version once each of its commands has been answered.
  KIV_ATTRIBUTE(258, completedVersion, CompletedVersion, U64, 0);
  /// Reaches a batch's version once the ring no longer uses its commands.
  KIV_ATTRIBUTE(259, dequeuedVersion, DequeuedVersion, U64, 0);

  /// The completed batches not yet taken, oldest first. The queue keeps the newest
  /// `completedCapacity` entries; older ones are dropped when nobody takes them.
  static constexpr size_t completedCapacity = 64;
  bool cmdsCompletedEmpty() const { return completedCount_ == 0; }
  size_t cmdsCompletedSize() const { return completedCount_; }
  void cmdsCompletedEnq(CmdsCompleted const& entry);
  /// Removes and returns the oldest entry; an empty entry when there is none.
  CmdsCompleted cmdsCompletedDeq();

 private:
  std::array<CmdsCompleted, completedCapacity> completed_{};
  size_t completedHead_ = 0;
  size_t completedCount_ = 0;
};

/// Runs a command ring for the batches of one configuration and reports in one status.
class CmdRingSm : public Kiv::PtrInterface {
 public:
  CmdRingSm(Kiv::Ptr<CmdRingConfig> config, Kiv::Ptr<CmdRingStatus> status,
            Kiv::Ptr<TesselCmdRing> ring);
  ~CmdRingSm() override;

  Kiv::Ptr<TesselCmdRing> const& cmdRing() const { return ring_; }
  Kiv::Ptr<CmdRingConfig> const& config() const { return config_; }
  Kiv::Ptr<CmdRingStatus> const& status() const { return status_; }
  /// Commands packed and not yet given back.
  size_t cmdsInRing() const { return inRing_.size() - inRingHead_; }

  void handleEnqVersion();
  void handleProcessedVersion();
  void handleTimer();

 private:
  /// A packed command. Its batch holds it until the command is answered; after that only its
  /// slot is left to give back. An entry is made in its place in the list: one built aside from
  /// its narrow fields and copied in whole is read back before those stores can be forwarded.
  struct InRing {
    // Left unset: a run of plain reads makes room for its entries at once and fills them in place.
    InRing() {}
    InRing(SchanCmdBase* cmd, U32* words, U64 batch, U64 version, Kiv::Seconds due, U32 written,
           U32 answered, U8 fapId)
        : cmd(cmd),
          version(version),
          due(due),
          words(words),
          batch(static_cast<U32>(batch)),
          written(written),
          answered(answered),
          fapId(fapId) {}
    SchanCmdBase* cmd;
    U64 version;
    Kiv::Seconds due;
    U32* words;
    // The serial of its batch in its low bits, which tell apart far more batches than are ever
    // in the ring: the entry takes 48 bytes, not 56.
    U32 batch;
    U32 written;   // its dwc_write()
    U32 answered;  // answerWords() of it
    U8 fapId;      // the first module of its mask
  };
  static_assert(sizeof(void*) != 8 || sizeof(InRing) == 48);
  struct Batch {
    Kiv::Ptr<SchanCmds> cmds;  // held until every command is answered
    size_t packed;
    size_t total;
    size_t unanswered;
    U64 version;
    bool done() const { return packed == total && unanswered == 0; }
  };
  struct KivConfig;
  struct KivTimer;

  /// The words of a command's answer in its slot: its dwc_read(), and at least the one word of
  /// a write's acknowledgement.
  static U32 answerWords(SchanCmdBase const& cmd);
  /// Whether a command is packed from its plain-read form.
  static bool packsPlain(SchanCmd::PlainRead const& plain) {
    return plain.offered && plain.answerWords;
  }
  /// Packs what fits of the batches. A command that fails while it is packed is dropped from its
  /// batch, which the others complete; the first failure is raised once the rest are packed, with
  /// the timer armed for what went in.
  void pack();
  void packBatches(std::exception_ptr& failed);
  /// Packs the plain reads of `cmds` from `from` on while they fit before the ring's ends;
  /// returns where it stopped.
  size_t packPlainReads(std::span<Kiv::Ptr<SchanCmd> const> cmds, size_t from, U64 serial,
                        U64 version, Kiv::Seconds due);
  void answerDue();
  void reportCompleted();
  void timerArm();
  void compact();

  Kiv::Ptr<CmdRingConfig> config_;
  Kiv::Ptr<CmdRingStatus> status_;
  Kiv::Ptr<TesselCmdRing> ring_;
  std::unique_ptr<KivConfig> kivConfig_;
  std::unique_ptr<KivTimer> kivTimer_;
  std::vector<Batch> batches_;     // oldest first; a batch leaves once completed
  U64 firstBatch_ = 0;             // the serial of batches_.front()
  std::vector<InRing> inRing_;     // oldest first from inRingHead_
  std::vector<U32> writtenAside_;  // a command's words, before it takes its slot
  size_t inRingHead_ = 0;
  size_t answeredUpTo_ = 0;
  size_t completingCmds_ = 0;
};

Kiv::Ptr<CmdRingSm> cmdRingSmFactory(Kiv::Ptr<CmdRingConfig> const& config,
                                     Kiv::Ptr<CmdRingStatus> const& status,
                                     Kiv::Ptr<TesselCmdRing> const& ring);

}  // namespace Tessel
