#pragma once
// The example's chip and the wire to it.
//
// The chip lives in the supervising process, so that it outlives the agent. The agent and the
// reader reach it through a socket: S-channel exchanges for the polled registers, direct reads
// of the counters a host reads without the ring (drop, event and flex counters), and the chip's
// true totals, which only the checks ask for.
#include <random>
#include <vector>

#include "platform/lanx/IntfId.h"
#include "sim/SimChip.h"

namespace Demo {

/// One counter module with four front-panel ports of four queues each.
constexpr U32 module = 1;
constexpr U8 schanHeaderVersion = 3;
constexpr U32 portCount = 4;
constexpr U32 queueCount = 4;
/// The catalogue's internal drop counters and the chip's event counters.
constexpr U32 dropCounterCount = 3;
constexpr U32 chipEventCount = 2;
/// Flex-counted objects: two routed ports, two VNIs, one remote VTEP.
constexpr U32 routedPortCount = 2;
constexpr U32 vniCount = 2;
constexpr U32 vtepCount = 1;

/// The chip's registers, by index. The first four are polled through the S-channel ring; the
/// others the host reads directly.
enum Reg : U32 {
  rxPkts,      // received unicast packets, 16 bits: wraps every few seconds of traffic
  octets,      // a table entry: received octets, then sent octets
  txPkts,      // sent unicast packets, 16 bits
  queueStats,  // instance port * queueCount + queue: sent packets, sent octets
  internalDrops,
  chipEvents,  // clear on read
  flexL3,      // instance routedPort * 2 + direction (0 in, 1 out): packets, octets
  flexVni,
  flexVtep,
};
std::vector<Sim::SimRegister> chipRegisters();

/// Front-panel port p (from 0) is "Ethernet1/<p+1>".
Lanx::IntfId portIntf(U32 port);

enum class LinkOp : U32 { exchange, hardware, total, readAndClear, pollDone };

struct LinkRequest {
  LinkOp op;
  U32 reg;
  U32 instance;
  U32 field;
  U32 cmdWords;
  U32 respWords;
  U32 cmd[Tessel::schan_xmsg_u::maxWords];
};
struct LinkAnswer {
  U64 value;
  U32 resp[Tessel::schan_xmsg_u::maxWords];
};
static_assert(sizeof(LinkRequest) == 24 + 4 * Tessel::schan_xmsg_u::maxWords);
static_assert(sizeof(LinkAnswer) == 8 + 4 * Tessel::schan_xmsg_u::maxWords);

/// The agent's or the reader's end of the socket. Every call waits for its answer.
class ChipLink : public Kiv::PtrInterface {
 public:
  explicit ChipLink(int fd) : fd_(fd) {}
  void exchange(U32 const* cmd, U32 cmdWords, U32* resp, U32 respWords);
  U64 hardware(Reg reg, U32 instance, U32 field) {
    return ask(LinkOp::hardware, reg, instance, field);
  }
  U64 total(Reg reg, U32 instance, U32 field) { return ask(LinkOp::total, reg, instance, field); }
  /// The counts since the last read; the chip starts the counter again.
  U64 readAndClear(Reg reg, U32 instance, U32 field) {
    return ask(LinkOp::readAndClear, reg, instance, field);
  }
  /// Tells the supervisor that a poll has just been processed. It answers when it lets the
  /// agent go on, or never: this is where it kills the agent. Its answer may ask the agent to
  /// finish.
  void pollDone() { finished_ = finished_ || ask(LinkOp::pollDone, 0, 0, 0) != 0; }
  bool finished() const { return finished_; }

 private:
  U64 ask(LinkOp op, U32 reg, U32 instance, U32 field);
  LinkAnswer call(LinkRequest const& request);
  int fd_;
  bool finished_ = false;
};

/// The S-channel device that the agent's command ring talks to: the chip, over the link.
class RemoteChip : public Tessel::SchanDevice {
 public:
  explicit RemoteChip(Kiv::Ptr<ChipLink> link) : link_(std::move(link)) {}
  void schanExchange(U32 fapId, U32 const* cmd, U32 cmdWords, U32* resp, U32 respWords) override;
  Kiv::Seconds schanLatency() const override { return 0.002; }

 private:
  Kiv::Ptr<ChipLink> link_;
};

/// The supervisor's end: the chip, its traffic, and the answers.
class ChipServer {
 public:
  ChipServer();
  /// One twentieth of a second of traffic on every port, queue and counted object.
  void traffic(std::mt19937_64& random);
  /// Answers `request`; a pollDone is left to the caller.
  LinkAnswer answer(LinkRequest const& request);

 private:
  void countAll(Reg reg, U32 instance, std::vector<U64> const& events);
  Kiv::Ptr<Sim::SimChip> chip_;
  std::vector<U64> eventsRead_;
  U32 stepsSinceBurst_ = 0;
};

/// Sends an answer on `fd`; false when the peer is gone.
bool sendAnswer(int fd, LinkAnswer const& answer);

}  // namespace Demo
