#pragma once
// The S-channel as the rings carry it: message layouts, module ids and masks, the command
// objects that a command ring packs and answers, and the device at the far end of a ring.
#include <array>
#include <concepts>
#include <cstddef>
#include <span>
#include <vector>

#include "platform/kiv/Kiv.h"

namespace Tessel {

/// A read command: header and address word.
struct schan_msg_readcmd_s {
  U32 header;
  U32 address;
};
static_assert(sizeof(schan_msg_readcmd_s) == 8);
static_assert(offsetof(schan_msg_readcmd_s, address) == 4);

/// A read response: header and up to 21 data words.
struct schan_msg_readresp_s {
  static constexpr U32 dataWords = 21;
  U32 header;
  U32 data[dataWords];
};
static_assert(sizeof(schan_msg_readresp_s) == 88);
static_assert(offsetof(schan_msg_readresp_s, data) == 4);

/// Any S-channel message, as a ring's lite interface takes it.
union schan_xmsg_u {
  static constexpr U32 maxWords = 22;
  U32 dwords[maxWords];
  schan_msg_readcmd_s readcmd;
  schan_msg_readresp_s readresp;
};
static_assert(sizeof(schan_xmsg_u) == 88);

/// A forwarding-chip module on the S-channel: 0 to 127, and 128 for none.
class FapId {
 public:
  static constexpr U8 min = 0;
  static constexpr U8 null = 128;
  constexpr FapId() = default;
  /// Takes the low 8 bits of `value`; above 128 raises the range exception
  /// "FapId::value < FapId::min or > FapId::null not allowed".
  template <std::integral N>
  FapId(N value) : value_(static_cast<U8>(value)) {
    if (value_ > null)
      Kiv::throwRangeException("FapId::value < FapId::min or > FapId::null not allowed");
  }
  constexpr U8 value() const { return value_; }
  constexpr bool isNull() const { return value_ == null; }
  auto operator<=>(FapId const&) const = default;

 private:
  U8 value_ = null;
};

/// The modules a command goes to.
class Fapmask {
 public:
  constexpr Fapmask() = default;
  /// Module `id` alone. Its words are computed, not set in a stored array: a mask is built per
  /// queued command, and its words are read back at once.
  explicit constexpr Fapmask(FapId id) : words_{wordOf(id, 0), wordOf(id, 1), wordOf(id, 2)} {}

  void fapIdIs(FapId id, bool member) {
    U64 const bit = U64{1} << (id.value() % 64);
    auto& word = words_[id.value() / 64];
    word = member ? (word | bit) : (word & ~bit);
  }
  bool fapId(FapId id) const { return (words_[id.value() / 64] >> (id.value() % 64)) & 1U; }
  bool empty() const { return words_ == decltype(words_){}; }
  /// True when `id` is the mask's one module.
  bool only(FapId id) const {
    U64 const bit = U64{1} << (id.value() % 64);
    U32 const at = id.value() / 64;
    for (U32 w = 0; w < words_.size(); ++w)
      if (words_[w] != (w == at ? bit : 0)) return false;
    return true;
  }
  /// The lowest module in the mask; null when it is empty.
  FapId first() const;
  bool operator==(Fapmask const& other) const {
    // Word by word: the defaulted comparison of the array calls memcmp, which a check per queued
    // command notices.
    return words_[0] == other.words_[0] && words_[1] == other.words_[1] &&
           words_[2] == other.words_[2];
  }

 private:
  static constexpr U64 wordOf(FapId id, U32 word) {
    return id.value() / 64 == word ? U64{1} << (id.value() % 64) : 0;
  }
  std::array<U64, 3> words_{};  // bits 0 to 128
};

class SchanCmdBase : public Kiv::PtrInterface {
 public:
  /// Words the ring writes for the command.
  virtual U32 dwc_write() const = 0;
  /// Words the ring reads back as its answer.
  virtual U32 dwc_read() const = 0;
  virtual Fapmask fapmask() const = 0;
  /// Packs the command's dwc_write() words at `buf`.
  virtual void fillCmdIntoBuf(Kiv::BytePtr buf) const = 0;
  /// Takes the dwc_read() answer words at `buf`; they are valid during the call only.
  virtual void readRespFromBuf(Kiv::BytePtr buf) const = 0;
  virtual void hverIs(U32 hver) = 0;
};

/// A command with the header version of its module.
class SchanCmd : public SchanCmdBase {
 public:
  U32 hver() const { return hver_; }
  void hverIs(U32 hver) override { hver_ = hver; }

  /// A read of two command words, header and address, as the ring may pack it without asking
  /// dwc_write, dwc_read, fapmask and fillCmdIntoBuf: the ring does so only while `offered` and
  /// `answerWords` are set. Only a command of a class that nothing derives from, whose four
  /// operations give exactly what it keeps here, offers it; every other command, a host's
  /// included, is asked as always.
  struct PlainRead {
    U32 header = 0;          // word 0
    U32 address = 0;         // word 1
    U16 answerWords = 0;     // dwc_read(); 0 while not known
    U8 fapId = FapId::null;  // the first module of fapmask()
    bool offered = false;
  };
  PlainRead const& plainRead() const { return plainRead_; }

 protected:
  /// Kept up to date by the class that offers it, also from its const operations.
  PlainRead& plainReadForm() const { return plainRead_; }

 private:
  U32 hver_ = 0;
  mutable PlainRead plainRead_;
};

/// A batch of commands, submitted to a command ring as one.
class SchanCmds : public Kiv::PtrInterface {
 public:
  size_t cmdCount() const { return cmds_.size(); }
  Kiv::Ptr<SchanCmd> const& cmd(size_t index) const { return cmds_.at(index); }
  /// The commands in their order; valid until the batch changes.
  std::span<Kiv::Ptr<SchanCmd> const> cmds() const { return cmds_; }
  /// Appends behind the earlier commands. A command of a derived class is held as it is: no
  /// counted pointer of the base class is made and dropped for the call.
  template <std::derived_from<SchanCmd> T>
  [[gnu::always_inline]] void cmdAppend(Kiv::Ptr<T> const& cmd) {
    if (cmds_.size() == cmds_.capacity()) [[unlikely]]
      grow();
    // Told that there is room, the compiler leaves the vector's own growth out of the append.
    if (cmds_.size() == cmds_.capacity()) __builtin_unreachable();
    cmds_.emplace_back(static_cast<SchanCmd*>(cmd.ptr()));
  }
  /// Empties the batch; its storage is kept for the next use.
  void cmdDelAll() { cmds_.clear(); }

 private:
  /// Doubles the room, out of line: an append into room calls nothing.
  void grow();

  std::vector<Kiv::Ptr<SchanCmd>> cmds_;
};

Kiv::Ptr<SchanCmds> schanCmdsFactory();

/// The chip behind a ring. The ring hands it each command when the command's answer is due.
class SchanDevice : public Kiv::PtrInterface {
 public:
  /// Answers the `cmdWords` command words sent to module `fapId` by writing `respWords` words
  /// at `resp`.
  virtual void schanExchange(U32 fapId, U32 const* cmd, U32 cmdWords, U32* resp, U32 respWords) = 0;
  /// How long after a command is sent its answer is in place.
  virtual Kiv::Seconds schanLatency() const { return 0; }
};

}  // namespace Tessel
