/*
 * Plays a small chip in a supervisor process and lets an agent read it over a socket. The agent's
 * end packs each question or command into a fixed-size request and blocks until one fixed-size
 * answer is back. The supervisor's end owns the simulated chip, adds made-up traffic to its
 * counters step by step, and answers from those same counters. Both ends must agree on the message
 * layouts, and each request needs its answer before the next goes out.
 */
#include "Chip.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace Demo {

// Each field is a bit offset and a width, and must fit the register's words: the two 48-bit octet
// fields take 96 bits, hence 3 words. The 16-bit packet fields are narrow enough to wrap often: at
// 200 to 1000 received packets a step, within 66 to 328 steps.
std::vector<Sim::SimRegister> chipRegisters() {
  U32 const ports = portCount;
  return {
      {"rxPkts", false, 0x21, 0x1000, 4, ports, 1, {{0, 16}}},
      {"octets", true, 0x35, 0x8000, 4, ports, 3, {{0, 48}, {48, 48}}},
      {"txPkts", false, 0x22, 0x2000, 4, ports, 1, {{0, 16}}},
      {"queueStats", true, 0x36, 0xA000, 2, ports * queueCount, 2, {{0, 32}, {32, 32}}},
      {"internalDrops", false, 0x23, 0x3000, 1, dropCounterCount, 2, {{0, 48}}},
      {"chipEvents", false, 0x24, 0x4000, 1, chipEventCount, 1, {{0, 32}}},
      {"flexL3", true, 0x37, 0xC000, 4, routedPortCount * 2, 4, {{0, 64}, {64, 64}}},
      {"flexVni", true, 0x38, 0xD000, 4, vniCount, 4, {{0, 64}, {64, 64}}},
      {"flexVtep", true, 0x39, 0xE000, 4, vtepCount, 4, {{0, 64}, {64, 64}}},
  };
}

Lanx::IntfId portIntf(U32 port) { return Lanx::IntfId::ethernet(module, port + 1); }

// ---- the agent's end

U64 ChipLink::ask(LinkOp op, U32 reg, U32 instance, U32 field) {
  LinkRequest request{};
  request.op = op;
  request.reg = reg;
  request.instance = instance;
  request.field = field;
  return call(request).value;
}

void ChipLink::exchange(U32 const* cmd, U32 cmdWords, U32* resp, U32 respWords) {
  LinkRequest request{};
  request.op = LinkOp::exchange;
  // Both lengths are capped at maxWords, so neither copy below runs past a full message.
  request.cmdWords = std::min<U32>(cmdWords, Tessel::schan_xmsg_u::maxWords);
  request.respWords = std::min<U32>(respWords, Tessel::schan_xmsg_u::maxWords);
  std::memcpy(request.cmd, cmd, request.cmdWords * sizeof(U32));
  LinkAnswer const answer = call(request);
  std::memcpy(resp, answer.resp, request.respWords * sizeof(U32));
}

// MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE, so the process ends
// with status 3. A short transfer counts as a loss too.
LinkAnswer ChipLink::call(LinkRequest const& request) {
  // Without its chip an agent has nothing to do: a lost supervisor ends the process.
  if (send(fd_, &request, sizeof request, MSG_NOSIGNAL) != sizeof request) _exit(3);
  LinkAnswer answer;
  if (recv(fd_, &answer, sizeof answer, 0) != sizeof answer) _exit(3);
  return answer;
}

void RemoteChip::schanExchange(U32 fapId, U32 const* cmd, U32 cmdWords, U32* resp, U32 respWords) {
  KIV_ASSERT(fapId == module);
  link_->exchange(cmd, cmdWords, resp, respWords);
}

// ---- the supervisor's end

ChipServer::ChipServer()
    : chip_(Kiv::make<Sim::SimChip>(chipRegisters())), eventsRead_(chipEventCount, 0) {
  chip_->moduleIs(module, schanHeaderVersion);
}

void ChipServer::countAll(Reg reg, U32 instance, std::vector<U64> const& events) {
  for (U32 field = 0; field < events.size(); ++field)
    chip_->count(module, reg, instance, field, events[field]);
}

void ChipServer::traffic(std::mt19937_64& random) {
  // Inclusive at both ends: upTo(3) gives 0 to 3, and upTo(0) is 0.
  auto const upTo = [&](U64 most) { return random() % (most + 1); };
  for (U32 port = 0; port < portCount; ++port) {
    U64 const received = 200 + upTo(800);
    U64 sent = 0;
    U64 sentOctets = 0;
    for (U32 queue = 0; queue < queueCount; ++queue) {
      U64 const pkts = upTo(300 >> queue);
      U64 const bytes = pkts * (64 + upTo(1400));
      // Queues are numbered through all ports, queueCount to a port. The sums kept here make a
      // port's sent counters equal the total of its queues.
      countAll(queueStats, port * queueCount + queue, {pkts, bytes});
      sent += pkts;
      sentOctets += bytes;
    }
    countAll(rxPkts, port, {received});
    countAll(txPkts, port, {sent});
    countAll(octets, port, {received * (64 + upTo(1400)), sentOctets});
  }
  countAll(internalDrops, 0, {upTo(3)});
  if (upTo(4) == 0) countAll(internalDrops, 1, {1});
  // Bursts of ingress drops, at least one a second: the drop monitor takes a restarted agent's
  // first reading as its baseline, and its row shows what came in meanwhile at the next change.
  if (upTo(20) == 0 || ++stepsSinceBurst_ == 20) {
    countAll(internalDrops, 2, {50 + upTo(200)});
    stepsSinceBurst_ = 0;
  }
  countAll(chipEvents, 0, {upTo(1)});
  countAll(chipEvents, 1, {upTo(5)});
  for (U32 i = 0; i < routedPortCount * 2; ++i) {
    U64 const pkts = upTo(500);
    countAll(flexL3, i, {pkts, pkts * 200});
  }
  for (U32 i = 0; i < vniCount; ++i) {
    U64 const pkts = upTo(300);
    countAll(flexVni, i, {pkts, pkts * 150});
  }
  U64 const pkts = upTo(100);
  countAll(flexVtep, 0, {pkts, pkts * 150});
}

LinkAnswer ChipServer::answer(LinkRequest const& request) {
  LinkAnswer answer{};
  switch (request.op) {
    case LinkOp::exchange:
      chip_->schanExchange(module, request.cmd, request.cmdWords, answer.resp, request.respWords);
      break;
    case LinkOp::hardware:
      answer.value = chip_->hardwareValue(module, request.reg, request.instance, request.field);
      break;
    case LinkOp::total:
      answer.value = chip_->total(module, request.reg, request.instance, request.field);
      break;
    case LinkOp::readAndClear: {
      // The chip's event counters restart at each read: it answers what came since the last.
      U64 const total = chip_->total(module, request.reg, request.instance, request.field);
      // Totals of 10 and then 25 answer 10 and then 15. The baseline lives here, not in the agent,
      // so it outlasts an agent's restart.
      U64& read = eventsRead_.at(request.instance);
      answer.value = total - read;
      read = total;
      break;
    }
    // Nothing to look up, but the zeroed answer still goes back because the caller is blocked
    // waiting for it.
    case LinkOp::pollDone:
      break;
  }
  return answer;
}

bool sendAnswer(int fd, LinkAnswer const& answer) {
  return send(fd, &answer, sizeof answer, MSG_NOSIGNAL) == sizeof answer;
}

}  // namespace Demo
