#pragma once
// A simulated switching chip at the far end of an S-channel ring.
//
// The chip knows only the wire format: it decodes each command's header and address word, finds
// the register instance they name, and answers with the instance's counter fields packed at their
// bit offsets. Counter fields have real widths and wrap; beside each the chip keeps the true
// total of what was counted, which no reset and no wrap loses. It can be told to answer late,
// to set the error bit on its next answers, and to reset a port's or a whole module's counters.
#include <memory>
#include <string>
#include <vector>

#include "platform/asicutils/AsicBase.h"
#include "platform/tessel/Schan.h"

namespace Sim {

/// One counter field of a register: where it starts in the response's data words and its width.
struct SimField {
  U32 bitOffset = 0;
  U32 width = 0;
};

/// A register (or table) with one instance per port. Instance i answers at address
/// base + i * stride in block dstBlk.
struct SimRegister {
  std::string name;
  bool isTable = false;
  U8 dstBlk = 0;
  U32 base = 0;
  U32 stride = 1;
  U32 instances = 0;
  U32 sizeInWords = 1;  // at most 21
  std::vector<SimField> fields;
};

class SimChip : public Tessel::SchanDevice {
 public:
  /// Refuses, with the range exception, a register whose fields do not fit its size.
  explicit SimChip(std::vector<SimRegister> registers);

  /// Adds module `copId` (0 to 127) with S-channel header version `hver`; its counters start at 0.
  void moduleIs(U32 copId, U8 hver);
  std::vector<SimRegister> const& registers() const { return registers_; }

  /// Counts `events` in a field: the field wraps at its width, the total does not.
  void count(U32 copId, U32 reg, U32 instance, U32 field, U64 events);
  /// What the chip would answer for the field now.
  U64 hardwareValue(U32 copId, U32 reg, U32 instance, U32 field) const;
  /// Everything ever counted in the field.
  U64 total(U32 copId, U32 reg, U32 instance, U32 field) const;

  /// Zeroes the hardware fields of one port (the instance of every register), or of a module.
  void portReset(U32 copId, U32 instance);
  void moduleReset(U32 copId);

  /// Answers arrive this long after their command is sent.
  void latencyIs(Kiv::Seconds latency) { latency_ = latency; }
  Kiv::Seconds schanLatency() const override { return latency_; }
  /// The next `count` answers carry the error bit.
  void errorAnswersIs(U32 count) { errorAnswers_ = count; }
  /// Answers given so far.
  U64 answers() const { return answers_; }

  void schanExchange(U32 fapId, U32 const* cmd, U32 cmdWords, U32* resp, U32 respWords) override;

 private:
  struct Counter {
    U64 hardware;
    U64 total;
  };
  struct Module {
    bool present = false;
    U8 hver = 0;
    std::vector<Counter> counters;  // per register, instance by instance, field by field
  };
  Counter& counter(U32 copId, U32 reg, U32 instance, U32 field);
  Counter const& counter(U32 copId, U32 reg, U32 instance, U32 field) const;
  /// The register whose instance the command names, or -1.
  int decode(U32 header, U32 address, U8 hver, U32& instance) const;
  void answerRead(Module const& module, U32 reg, U32 instance, U32* data, U32 dataWords) const;

  std::vector<SimRegister> registers_;
  std::vector<size_t> firstCounter_;  // per register: its first counter in a module
  size_t countersPerModule_ = 0;
  std::vector<Module> modules_;
  Kiv::Seconds latency_ = 0;
  U32 errorAnswers_ = 0;
  U64 answers_ = 0;
};

/// The chip description of a register, as its maker would ship it: field i of the register is
/// field number i, and variant 0 places instance `id` at base + id * stride.
std::unique_ptr<AsicUtils::BcmAsicBase> simDescription(SimRegister const& reg);

}  // namespace Sim
