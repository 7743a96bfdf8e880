#include "platform/tessel/SchanLiteRing.h"

#include <algorithm>
#include <cstring>

namespace Tessel {

struct SchanLiteRing::KivTimer : Kiv::InputReactor<SchanLiteRing, Kiv::Clock::NotifieeConst> {
  using InputReactor::InputReactor;
  void onTime() override { sm().handleTimer(); }
};

SchanLiteRing::SchanLiteRing(Kiv::Ptr<SchanDevice> device, U32 ringWords)
    : device_(std::move(Kiv::validPtr(device))),
      ringWords_(ringWords),
      kivTimer_(std::make_unique<KivTimer>(this, Kiv::activityManager()->clock())) {}

SchanLiteRing::~SchanLiteRing() = default;

void SchanLiteRing::prepare() {
  prepared_ = true;
  takenWords_ = 0;
}

U32* SchanLiteRing::answerSpaceNew(U32 words) {
  if (words > blockWords) return nullptr;
  if (block_ < blocks_.size() && blockUsed_ + words > blockWords) {
    ++block_;
    blockUsed_ = 0;
  }
  if (block_ == blocks_.size()) blocks_.push_back(std::make_unique<U32[]>(blockWords));
  U32* space = blocks_[block_].get() + blockUsed_;
  blockUsed_ += words;
  std::memset(space, 0, words * sizeof(U32));
  return space;
}

schan_msg_readresp_s const* SchanLiteRing::enqmsg(schan_xmsg_u const* msg, U32 dwcWrite,
                                                  U32 dwcRead, U32 copId, U32 /*hver*/) {
  if (!prepared_ || !msg || dwcWrite > schan_xmsg_u::maxWords || dwcRead == 0 ||
      dwcRead > schan_xmsg_u::maxWords || takenWords_ + dwcWrite + dwcRead > ringWords_)
    return nullptr;
  // Answers are handed out as whole response records, so that a reader may look at every
  // word of one whatever the entry's size.
  U32* answer = answerSpaceNew(schan_xmsg_u::maxWords);
  if (!answer) return nullptr;
  takenWords_ += dwcWrite + dwcRead;
  Read& read = reads_.emplace_back();
  std::memcpy(read.cmd.dwords, msg->dwords, dwcWrite * sizeof(U32));
  read.cmdWords = dwcWrite;
  read.answer = answer;
  read.answerWords = dwcRead;
  read.copId = copId;
  read.due = Kiv::endOfTime;
  return reinterpret_cast<schan_msg_readresp_s const*>(answer);
}

void SchanLiteRing::post() {
  prepared_ = false;
  Kiv::Seconds const due = Kiv::now() + device_->schanLatency();
  for (size_t i = posted_; i < reads_.size(); ++i) reads_[i].due = due;
  bool const sent = posted_ < reads_.size();
  posted_ = reads_.size();
  if (sent && kivTimer_->timeMin() > due) kivTimer_->timeMinIs(due);
}

void SchanLiteRing::handleTimer() {
  Kiv::Seconds const now = Kiv::now();
  for (; answered_ < posted_ && reads_[answered_].due <= now; ++answered_) {
    Read& read = reads_[answered_];
    device_->schanExchange(read.copId, read.cmd.dwords, read.cmdWords, read.answer,
                           read.answerWords);
  }
  kivTimer_->timeMinIs(answered_ < posted_ ? reads_[answered_].due : Kiv::endOfTime);
}

void SchanLiteRing::reclaim() {
  // Reads still in flight are dropped with their answers.
  reads_.clear();
  answered_ = posted_ = 0;
  block_ = 0;
  blockUsed_ = 0;
  kivTimer_->timeMinIs(Kiv::endOfTime);
}

}  // namespace Tessel
