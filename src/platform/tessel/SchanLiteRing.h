#pragma once
// The S-channel lite ring: reads without command objects.
//
// prepare() opens the ring for reads; enqmsg() takes one read and returns where its answer will
// stand, or null once the reads taken since prepare() would exceed the ring's size; post() sends
// the reads taken to the device, whose answers arrive later on the loop; ready() tells whether
// every posted read has its answer. A read refused for lack of room is taken after the next
// prepare(). Every answer stays where enqmsg() said, untouched by later reads, until reclaim()
// gives all answers back; their pointers are void from then on. An answer not yet in place has
// a header of 0.
#include <memory>
#include <vector>

#include "platform/tessel/Schan.h"

namespace Tessel {

class SchanLiteRing : public Kiv::PtrInterface {
 public:
  /// A ring that carries up to `ringWords` command and answer words per post, in front of
  /// `device`.
  SchanLiteRing(Kiv::Ptr<SchanDevice> device, U32 ringWords);
  ~SchanLiteRing() override;

  U32 ringWords() const { return ringWords_; }
  bool prepared() const { return prepared_; }

  void prepare();
  /// Takes a read of `dwcWrite` command words from `msg` whose answer has `dwcRead` words, for
  /// module `copId`. `hver`, the module's header version, is not needed here: the device
  /// knows the layout of its own modules.
  schan_msg_readresp_s const* enqmsg(schan_xmsg_u const* msg, U32 dwcWrite, U32 dwcRead, U32 copId,
                                     U32 hver);
  void post();
  bool ready() const { return answered_ == posted_; }
  void reclaim();

  void handleTimer();

 private:
  struct Read {
    schan_xmsg_u cmd;
    U32 cmdWords;
    U32* answer;
    U32 answerWords;
    U32 copId;
    Kiv::Seconds due;
  };
  struct KivTimer;
  U32* answerSpaceNew(U32 words);

  Kiv::Ptr<SchanDevice> device_;
  U32 ringWords_;
  U32 takenWords_ = 0;
  bool prepared_ = false;
  std::vector<Read> reads_;  // answered, then posted, then taken since prepare()
  size_t answered_ = 0;
  size_t posted_ = 0;
  // Answers live in blocks that are kept from train to train, so that pointers stay put.
  static constexpr U32 blockWords = 4096;
  std::vector<std::unique_ptr<U32[]>> blocks_;
  size_t block_ = 0;
  U32 blockUsed_ = 0;
  std::unique_ptr<KivTimer> kivTimer_;
};

}  // namespace Tessel
