#include "platform/tessel/CmdRing.h"

#include <algorithm>
#include <memory>

#include "platform/ringlog/Ringlog.h"

namespace Tessel {

FapId Fapmask::first() const {
  for (U32 w = 0; w < words_.size(); ++w)
    if (words_[w]) return FapId(w * 64 + static_cast<U32>(__builtin_ctzll(words_[w])));
  return FapId();
}

void SchanCmds::grow() { cmds_.reserve(std::max<size_t>(64, 2 * cmds_.capacity())); }

Kiv::Ptr<SchanCmds> schanCmdsFactory() { return Kiv::make<SchanCmds>(); }

// ---- ring memory

TesselCmdRing::TesselCmdRing(Kiv::Ptr<SchanDevice> device, U32 sizeBytes)
    : device_(std::move(Kiv::validPtr(device))),
      sizeBytes_(sizeBytes),
      words_(sizeBytes / 4),
      slotEnds_(std::max<size_t>(1, sizeBytes / 8)),
      wordCount_(static_cast<U32>(words_.size())),
      slotCapacity_(slotEnds_.size()) {}

void TesselCmdRing::oldestSlotsDel(size_t count) {
  KIV_ASSERT(count <= slotCount_);
  if (count == 0) return;
  size_t last = slotHead_ + count - 1;
  if (last >= slotCapacity_) last -= slotCapacity_;
  usedWords_ = takenWords_ - slotEnds_[last];
  slotHead_ = last + 1 == slotCapacity_ ? 0 : last + 1;
  slotCount_ -= count;
  if (slotCount_ == 0) tail_ = 0;
}

// ---- configuration and status

void CmdRingConfig::doCmdBatchEnq(Kiv::Ptr<SchanCmds> const& batch) {
  pending_.push_back(Kiv::validPtr(batch));
}

Kiv::Ptr<SchanCmds> CmdRingConfig::pendingBatchDeq() {
  if (pending_.empty()) return {};
  Kiv::Ptr<SchanCmds> batch = std::move(pending_.front());
  pending_.erase(pending_.begin());
  return batch;
}

void CmdRingStatus::cmdsCompletedEnq(CmdsCompleted const& entry) {
  if (completedCount_ == completedCapacity) cmdsCompletedDeq();
  completed_[(completedHead_ + completedCount_) % completedCapacity] = entry;
  ++completedCount_;
}

CmdsCompleted CmdRingStatus::cmdsCompletedDeq() {
  if (completedCount_ == 0) return {};
  CmdsCompleted const oldest = completed_[completedHead_];
  completedHead_ = (completedHead_ + 1) % completedCapacity;
  --completedCount_;
  return oldest;
}

// ---- the state machine

U32 CmdRingSm::answerWords(SchanCmdBase const& cmd) {
  // A write reads nothing back but its acknowledgement, one word that its slot holds too.
  return std::max<U32>(cmd.dwc_read(), 1);
}

struct CmdRingSm::KivConfig : Kiv::InputReactor<CmdRingSm, CmdRingConfig::NotifieeConst> {
  using InputReactor::InputReactor;
  void onEnqVersion() override { sm().handleEnqVersion(); }
  void onProcessedVersion() override { sm().handleProcessedVersion(); }
};

struct CmdRingSm::KivTimer : Kiv::InputReactor<CmdRingSm, Kiv::Clock::NotifieeConst> {
  using InputReactor::InputReactor;
  void onTime() override { sm().handleTimer(); }
};

CmdRingSm::CmdRingSm(Kiv::Ptr<CmdRingConfig> config, Kiv::Ptr<CmdRingStatus> status,
                     Kiv::Ptr<TesselCmdRing> ring)
    : config_(std::move(Kiv::validPtr(config))),
      status_(std::move(Kiv::validPtr(status))),
      ring_(std::move(Kiv::validPtr(ring))),
      kivConfig_(std::make_unique<KivConfig>(this, config_)),
      kivTimer_(std::make_unique<KivTimer>(this, Kiv::activityManager()->clock())) {
  inRing_.reserve(ring_->sizeBytes() / 8 + 1);
  batches_.reserve(8);
}

CmdRingSm::~CmdRingSm() = default;

void CmdRingSm::handleEnqVersion() {
  // Every batch submitted since the last advance carries the new version.
  U64 const version = config_->enqVersion();
  bool any = false;
  while (Kiv::Ptr<SchanCmds> cmds = config_->pendingBatchDeq()) {
    batches_.push_back({cmds, 0, cmds->cmdCount(), cmds->cmdCount(), version});
    any = true;
  }
  if (!any) batches_.push_back({nullptr, 0, 0, 0, version});  // an empty version completes too
  pack();
  timerArm();
}

void CmdRingSm::pack() {
  std::exception_ptr failed;
  packBatches(failed);
  if (!failed) return;
  timerArm();
  std::rethrow_exception(failed);
}

void CmdRingSm::packBatches(std::exception_ptr& failed) {
  Kiv::Seconds const due = Kiv::now() + ring_->device()->schanLatency();
  TesselCmdRing& ring = *ring_;
  for (size_t b = 0; b < batches_.size(); ++b) {
    Batch& batch = batches_[b];
    if (batch.packed == batch.total) continue;
    // A submitted batch stays unchanged until it is given back: its commands are where they
    // were when it came in.
    KIV_ASSERT_TEXT(batch.cmds->cmdCount() == batch.total, "a submitted batch was changed");
    std::span<Kiv::Ptr<SchanCmd> const> const cmds = batch.cmds->cmds();
    U64 const serial = firstBatch_ + b;
    size_t const total = batch.total;
    U64 const version = batch.version;
    while (batch.packed < total) {
      SchanCmd& cmd = *cmds[batch.packed];
      SchanCmd::PlainRead const& plain = cmd.plainRead();
      if (packsPlain(plain)) {
        // A run pays for its setting up from its second command on: a lone plain read goes to
        // the ring directly.
        if (batch.packed + 1 < total && packsPlain(cmds[batch.packed + 1]->plainRead())) {
          size_t const packed = packPlainReads(cmds, batch.packed, serial, version, due);
          if (packed != batch.packed) {
            batch.packed = packed;
            continue;
          }
        }
        // Also where a run took none, at the end of the ring's memory or of its list of slots, or
        // with the ring full: the ring itself wraps the slot to the start or refuses it.
        U32* const words = ring.slotNew(2 + plain.answerWords);
        if (!words) return;  // the rest waits for memory to be given back
        words[0] = plain.header;
        words[1] = plain.address;
        inRing_.emplace_back(&cmd, words, serial, version, due, 2u, U32{plain.answerWords},
                             plain.fapId);
      } else {
        // Any other command is packed through its operations. It writes its words aside and
        // takes its slot only then, so that one that fails takes no room: it is dropped from its
        // batch, as if answered, and the others go in.
        U32 written = 0;
        U32 answered = 0;
        U8 fapId = 0;
        try {
          written = cmd.dwc_write();
          answered = answerWords(cmd);
          fapId = cmd.fapmask().first().value();
          writtenAside_.assign(written + answered, 0);
          cmd.fillCmdIntoBuf(reinterpret_cast<Kiv::BytePtr>(writtenAside_.data()));
        } catch (...) {
          if (!failed) failed = std::current_exception();
          --batch.unanswered;
          ++batch.packed;
          continue;
        }
        U32* const words = ring.slotNew(written + answered);
        if (!words) return;
        std::copy_n(writtenAside_.data(), written, words);
        inRing_.emplace_back(&cmd, words, serial, version, due, written, answered, fapId);
      }
      ++batch.packed;
    }
  }
}

size_t CmdRingSm::packPlainReads(std::span<Kiv::Ptr<SchanCmd> const> cmds, size_t from, U64 serial,
                                 U64 version, Kiv::Seconds due) {
  // Nothing in a run of plain reads calls out of the ring: its positions and the end of the
  // entries stay in locals until the run ends, and no wrap is looked for inside it.
  TesselCmdRing::SlotRun run(*ring_);
  size_t const room = std::min(cmds.size() - from, run.slotsLeft());
  size_t const first = inRing_.size();
  inRing_.resize(first + room);
  InRing* entry = inRing_.data() + first;
  Kiv::Ptr<SchanCmd> const* next = cmds.data() + from;
  for (Kiv::Ptr<SchanCmd> const* const end = next + room; next != end; ++next) {
    SchanCmd& cmd = **next;
    SchanCmd::PlainRead const& plain = cmd.plainRead();
    // packsPlain spelled out as its negation: so the compiler keeps the loop's values in
    // registers, where the call's form makes it spill them.
    if (!plain.offered || !plain.answerWords) break;
    U32 const slotWords = 2u + plain.answerWords;
    if (!run.fits(slotWords)) break;
    U32* const words = run.slotNew(slotWords);
    words[0] = plain.header;
    words[1] = plain.address;
    std::construct_at(entry++, &cmd, words, serial, version, due, 2u, U32{plain.answerWords},
                      plain.fapId);
  }
  size_t const packed = static_cast<size_t>(next - cmds.data());
  inRing_.resize(first + (packed - from));
  return packed;
}

void CmdRingSm::timerArm() {
  Kiv::Seconds next = Kiv::endOfTime;
  if (answeredUpTo_ < inRing_.size()) next = inRing_[answeredUpTo_].due;
  bool const emptyDone = !batches_.empty() && batches_.front().done();
  if (emptyDone) next = std::min(next, Kiv::now());
  kivTimer_->timeMinIs(next);
}

void CmdRingSm::handleTimer() {
  try {
    answerDue();
  } catch (...) {
    // A command that fails on its answer is answered all the same: the others of the shot
    // follow on the next one, and its batch completes.
    reportCompleted();
    timerArm();
    throw;
  }
  reportCompleted();
  timerArm();
}

void CmdRingSm::answerDue() {
  constexpr size_t commandsAhead = 8;
  Kiv::Seconds const now = Kiv::now();
  SchanDevice& device = *ring_->device();
  // The answers of one shot are logged as arriving together.
  Ringlog::SharedStamp const arrived;
  // The end is read anew for each entry, since an answer may have more commands packed; it is
  // compared as an address, which takes no division by the entry's size.
  while (inRing_.data() + answeredUpTo_ < std::to_address(inRing_.end()) &&
         inRing_[answeredUpTo_].due <= now) {
    // Counted as answered before the command hears its answer: a command that throws is not
    // answered twice, and its batch still completes.
    InRing const& entry = inRing_[answeredUpTo_++];
    // The commands lie beyond the caches at hundreds of interfaces: the one a few entries on is
    // asked for while this one is answered.
    if (InRing const* const ahead = &entry + commandsAhead; ahead < std::to_address(inRing_.end()))
      __builtin_prefetch(ahead->cmd);
    U32* const answer = entry.words + entry.written;
    // A device writes every word of an answer, but one that writes none must not leave what an
    // earlier command left in the slot for an answer: a header of 0 answers no command.
    answer[0] = 0;
    device.schanExchange(entry.fapId, entry.words, entry.written, answer, entry.answered);
    --batches_[static_cast<U32>(entry.batch - static_cast<U32>(firstBatch_))].unanswered;
    entry.cmd->readRespFromBuf(reinterpret_cast<Kiv::BytePtr>(answer));
  }
}

void CmdRingSm::reportCompleted() {
  // Versions complete in order: a batch is done once packed whole and answered whole, and a
  // version once all its batches are.
  while (!batches_.empty() && batches_.front().done()) {
    Batch const done = std::move(batches_.front());
    batches_.erase(batches_.begin());
    ++firstBatch_;
    completingCmds_ += done.total;
    if (!batches_.empty() && batches_.front().version == done.version) continue;
    status_->cmdsCompletedEnq({done.version, static_cast<U32>(completingCmds_)});
    completingCmds_ = 0;
    status_->completedVersionIs(std::max(status_->completedVersion(), done.version));
  }
}

void CmdRingSm::handleProcessedVersion() {
  U64 const processed = config_->processedVersion();
  size_t const head = inRingHead_;
  // Entries are in the order of their versions, which a client only advances: the answered
  // entries of processed versions are found by halving, not by a walk over each of them.
  InRing const* const entries = inRing_.data();
  InRing const* const kept =
      std::partition_point(entries + head, entries + answeredUpTo_,
                           [processed](InRing const& entry) { return entry.version <= processed; });
  inRingHead_ = static_cast<size_t>(kept - entries);
  bool const released = inRingHead_ > head;
  ring_->oldestSlotsDel(inRingHead_ - head);
  compact();
  U64 dequeued = std::min(processed, status_->completedVersion());
  if (inRingHead_ < inRing_.size()) dequeued = std::min(dequeued, inRing_[inRingHead_].version - 1);
  status_->dequeuedVersionIs(std::max(status_->dequeuedVersion(), dequeued));
  if (released) {
    pack();
    timerArm();
  }
}

void CmdRingSm::compact() {
  // Drops the given-back entries from the front of the list; its storage is kept.
  if (inRingHead_ == 0 || inRingHead_ < inRing_.size() / 2) return;
  inRing_.erase(inRing_.begin(), inRing_.begin() + static_cast<std::ptrdiff_t>(inRingHead_));
  answeredUpTo_ -= inRingHead_;
  inRingHead_ = 0;
}

Kiv::Ptr<CmdRingSm> cmdRingSmFactory(Kiv::Ptr<CmdRingConfig> const& config,
                                     Kiv::Ptr<CmdRingStatus> const& status,
                                     Kiv::Ptr<TesselCmdRing> const& ring) {
  return Kiv::make<CmdRingSm>(config, status, ring);
}

}  // namespace Tessel
