#include "platform/tessel/CmdRing.h"

#include <algorithm>

namespace Tessel {

FapId Fapmask::first() const {
  for (U32 w = 0; w < words_.size(); ++w)
    if (words_[w]) return FapId(w * 64 + static_cast<U32>(__builtin_ctzll(words_[w])));
  return FapId();
}

Kiv::Ptr<SchanCmds> schanCmdsFactory() { return Kiv::make<SchanCmds>(); }

// ---- ring memory

TesselCmdRing::TesselCmdRing(Kiv::Ptr<SchanDevice> device, U32 sizeBytes)
    : device_(std::move(Kiv::validPtr(device))),
      sizeBytes_(sizeBytes),
      words_(sizeBytes / 4),
      slots_(std::max<size_t>(1, sizeBytes / 8)) {}

U32* TesselCmdRing::slotNew(U32 words) {
  U32 const size = static_cast<U32>(words_.size());
  if (words == 0 || slotCount_ == slots_.size()) return nullptr;
  U32 offset = tail_;
  U32 taken = words;
  if (offset + words > size) {  // the slot does not fit before the end: wrap to the start
    taken += size - offset;
    offset = 0;
  }
  if (usedWords_ + taken > size) return nullptr;
  slots_[(slotHead_ + slotCount_) % slots_.size()] = {offset, taken};
  ++slotCount_;
  usedWords_ += taken;
  tail_ = (offset + words) % size;
  return words_.data() + offset;
}

void TesselCmdRing::oldestSlotDel() {
  KIV_ASSERT(slotCount_ > 0);
  usedWords_ -= slots_[slotHead_].words;
  slotHead_ = (slotHead_ + 1) % slots_.size();
  --slotCount_;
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
  Kiv::Seconds const due = Kiv::now() + ring_->device()->schanLatency();
  for (Batch& batch : batches_) {
    for (; batch.cmds && batch.packed < batch.cmds->cmdCount(); ++batch.packed) {
      Kiv::Ptr<SchanCmd> const& cmd = batch.cmds->cmd(batch.packed);
      U32* words = ring_->slotNew(cmd->dwc_write() + answerWords(*cmd));
      if (!words) return;  // the rest waits for memory to be given back
      cmd->fillCmdIntoBuf(reinterpret_cast<Kiv::BytePtr>(words));
      inRing_.push_back({cmd, words, batch.version, due, false});
    }
    batch.cmds = nullptr;
  }
}

void CmdRingSm::timerArm() {
  Kiv::Seconds next = Kiv::endOfTime;
  if (answeredUpTo_ < inRing_.size()) next = inRing_[answeredUpTo_].due;
  bool const emptyDone =
      !batches_.empty() && !batches_.front().cmds && batches_.front().unanswered == 0;
  if (emptyDone) next = std::min(next, Kiv::now());
  kivTimer_->timeMinIs(next);
}

void CmdRingSm::handleTimer() {
  answerDue();
  reportCompleted();
  timerArm();
}

void CmdRingSm::answerDue() {
  Kiv::Seconds const now = Kiv::now();
  SchanDevice& device = *ring_->device();
  for (; answeredUpTo_ < inRing_.size() && inRing_[answeredUpTo_].due <= now; ++answeredUpTo_) {
    InRing& entry = inRing_[answeredUpTo_];
    U32 const written = entry.cmd->dwc_write();
    U32 const answered = answerWords(*entry.cmd);
    U32* const answer = entry.words + written;
    // What an earlier command left in the slot is no answer: a device that writes nothing
    // leaves zeros.
    std::fill(answer, answer + answered, U32{0});
    device.schanExchange(entry.cmd->fapmask().first().value(), entry.words, written, answer,
                         answered);
    entry.cmd->readRespFromBuf(reinterpret_cast<Kiv::BytePtr>(answer));
    entry.answered = true;
    for (Batch& batch : batches_) {
      if (batch.version == entry.version && batch.unanswered > 0) {
        --batch.unanswered;
        break;
      }
    }
  }
}

void CmdRingSm::reportCompleted() {
  // Versions complete in order: a batch is done once packed whole and answered whole, and a
  // version once all its batches are.
  while (!batches_.empty() && !batches_.front().cmds && batches_.front().unanswered == 0) {
    Batch const done = batches_.front();
    batches_.erase(batches_.begin());
    completingCmds_ += done.total;
    if (!batches_.empty() && batches_.front().version == done.version) continue;
    status_->cmdsCompletedEnq({done.version, static_cast<U32>(completingCmds_)});
    completingCmds_ = 0;
    status_->completedVersionIs(std::max(status_->completedVersion(), done.version));
  }
}

void CmdRingSm::handleProcessedVersion() {
  U64 const processed = config_->processedVersion();
  bool released = false;
  while (inRingHead_ < answeredUpTo_ && inRing_[inRingHead_].version <= processed) {
    inRing_[inRingHead_].cmd = nullptr;
    ring_->oldestSlotDel();
    ++inRingHead_;
    released = true;
  }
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
