/*
 * Simulates a chip whose counters are read by S-channel messages. Every module holds one flat
 * array of counters, laid out by the register list given at construction, and each counter pairs a
 * hardware value that wraps at its field's width with a 64-bit total. Events raise both, while a
 * read request is decoded to a register and instance and answered from the hardware values alone.
 * Resets clear just the hardware values, so the totals remain the reference for what a poller
 * should have accumulated. A module must be declared before it can count or be reset; reads of an
 * undeclared one get an error answer.
 */
#include "sim/SimChip.h"

#include <algorithm>
#include <cstring>

namespace Sim {

namespace {

constexpr U32 dataWordsMax = Tessel::schan_msg_readresp_s::dataWords;
constexpr U32 errorBit = 1u << 6;

// Width 16 gives 0xFFFF. Width 64 is handled apart because shifting a 64-bit value by 64 is
// undefined.
U64 widthMask(U32 width) { return width >= 64 ? ~U64{0} : (U64{1} << width) - 1; }

/// ORs `value` into the data words at `bitOffset`; a field spans at most three words.
void packField(U32* data, U32 dataWords, U32 bitOffset, U64 value) {
  U32 const first = bitOffset / 32;
  // A 64-bit value shifted by up to 31 bits needs 95 bits, hence the 128-bit type and three words.
  // At bitOffset 40 the field starts 8 bits into word 1. The words must be zero beforehand, since
  // values are ORed in.
  unsigned __int128 const bits = static_cast<unsigned __int128>(value) << (bitOffset % 32);
  for (U32 w = 0; w < 3 && first + w < dataWords; ++w)
    data[first + w] |= static_cast<U32>(bits >> (32 * w));
}

}  // namespace

SimChip::SimChip(std::vector<SimRegister> registers) : registers_(std::move(registers)) {
  for (SimRegister const& r : registers_) {
    U32 const bits = std::min(r.sizeInWords, dataWordsMax) * 32;
    for (SimField const& f : r.fields)
      if (f.width == 0 || f.width > 64 || f.bitOffset + f.width > bits)
        Kiv::throwRangeException("SimChip register " + r.name + ": a field does not fit");
    // Registers follow one another in the array: if the first has 4 instances of 2 fields, the
    // second starts at 8.
    firstCounter_.push_back(countersPerModule_);
    countersPerModule_ += size_t{r.instances} * r.fields.size();
  }
}

void SimChip::moduleIs(U32 copId, U8 hver) {
  if (copId >= Tessel::FapId::null) Kiv::throwRangeException("SimChip module out of range");
  if (copId >= modules_.size()) modules_.resize(copId + 1);
  Module& m = modules_[copId];
  m.present = true;
  m.hver = hver;
  // Declaring a module again also zeroes its totals, unlike a reset.
  m.counters.assign(countersPerModule_, Counter{0, 0});
}

SimChip::Counter& SimChip::counter(U32 copId, U32 reg, U32 instance, U32 field) {
  return const_cast<Counter&>(std::as_const(*this).counter(copId, reg, instance, field));
}

SimChip::Counter const& SimChip::counter(U32 copId, U32 reg, U32 instance, U32 field) const {
  if (copId >= modules_.size() || !modules_[copId].present || reg >= registers_.size() ||
      instance >= registers_[reg].instances || field >= registers_[reg].fields.size())
    Kiv::throwRangeException("SimChip has no such counter");
  // Fields of one instance are adjacent: with a register starting at 8 and 2 fields each, instance
  // 2, field 1 is at 8 + 2 * 2 + 1 = 13.
  size_t const at = firstCounter_[reg] + size_t{instance} * registers_[reg].fields.size() + field;
  return modules_[copId].counters[at];
}

void SimChip::count(U32 copId, U32 reg, U32 instance, U32 field, U64 events) {
  Counter& c = counter(copId, reg, instance, field);
  // A 16-bit field at 65000 that counts 1000 more wraps to 464, while its total grows by the full
  // 1000.
  c.hardware = (c.hardware + events) & widthMask(registers_[reg].fields[field].width);
  c.total += events;
}

U64 SimChip::hardwareValue(U32 copId, U32 reg, U32 instance, U32 field) const {
  return counter(copId, reg, instance, field).hardware;
}

U64 SimChip::total(U32 copId, U32 reg, U32 instance, U32 field) const {
  return counter(copId, reg, instance, field).total;
}

void SimChip::portReset(U32 copId, U32 instance) {
  for (U32 reg = 0; reg < registers_.size(); ++reg) {
    // Registers may differ in their number of instances; without this skip counter() would throw
    // for the shorter ones.
    if (instance >= registers_[reg].instances) continue;
    for (U32 f = 0; f < registers_[reg].fields.size(); ++f)
      counter(copId, reg, instance, f).hardware = 0;
  }
}

void SimChip::moduleReset(U32 copId) {
  counter(copId, 0, 0, 0);  // checks the module
  for (Counter& c : modules_[copId].counters) c.hardware = 0;
}

// Returns the register's index and sets `instance`, or returns -1 and leaves `instance` alone. The
// header version decides where the block number sits and how wide it is: 6 bits from bit 20 in
// version 3, otherwise 7 bits from bit 19.
int SimChip::decode(U32 header, U32 address, U8 hver, U32& instance) const {
  U32 const opcode = header >> 26;
  bool const table = opcode == 7;
  if (!table && opcode != 11) return -1;  // this chip answers reads only
  U32 const dstBlk = hver == 3 ? (header >> 20) & 0x3F : (header >> 19) & 0x7F;
  U32 const dataBytes = (header >> 7) & 0x7F;
  for (size_t r = 0; r < registers_.size(); ++r) {
    SimRegister const& reg = registers_[r];
    U32 const blockMask = hver == 3 ? 0x3F : 0x7F;
    if (reg.isTable != table || (reg.dstBlk & blockMask) != dstBlk || address < reg.base) continue;
    U32 const step = address - reg.base;
    // With base 0x1000 and stride 4, address 0x1008 is instance 2. An address between instances or
    // past the last one may still belong to a later register, so the search goes on.
    if (step % reg.stride != 0 || step / reg.stride >= reg.instances) continue;
    // The length field has 7 bits, so a table entry of 32 words, 128 bytes, is requested as 0. A
    // wrong length ends the search with an error.
    if (dataBytes != (table ? (reg.sizeInWords * 4) % 128 : 0)) return -1;
    instance = step / reg.stride;
    return static_cast<int>(r);
  }
  return -1;
}

void SimChip::answerRead(Module const& module, U32 reg, U32 instance, U32* data,
                         U32 dataWords) const {
  SimRegister const& r = registers_[reg];
  Counter const* c = &module.counters[firstCounter_[reg] + size_t{instance} * r.fields.size()];
  // The counters of an instance lie in field order, so one pointer steps along with the fields.
  for (SimField const& f : r.fields) packField(data, dataWords, f.bitOffset, (c++)->hardware);
}

void SimChip::schanExchange(U32 fapId, U32 const* cmd, U32 cmdWords, U32* resp, U32 respWords) {
  if (respWords == 0) return;
  ++answers_;
  U32 const header = cmdWords > 0 ? cmd[0] : 0;
  U32 const opcode = header >> 26;
  U32 const dataWords = std::min(respWords - 1, dataWordsMax);
  // Cleared first because packField ORs into these words, and so that an error answer carries zero
  // data.
  std::memset(resp + 1, 0, dataWords * sizeof(U32));
  resp[0] = (opcode + 1) << 26;
  U32 instance = 0;
  // The check on cmdWords keeps cmd[1] from being read in a request without an address.
  bool const known = fapId < modules_.size() && modules_[fapId].present && cmdWords >= 2;
  int const reg = known ? decode(header, cmd[1], modules_[fapId].hver, instance) : -1;
  if (reg < 0 || errorAnswers_ > 0) {
    // A pending error is used up just by a request that would otherwise have succeeded; a request
    // that fails anyway leaves the count as it is.
    if (reg >= 0) --errorAnswers_;
    resp[0] |= errorBit;
    return;
  }
  answerRead(modules_[fapId], static_cast<U32>(reg), instance, resp + 1, dataWords);
}

std::unique_ptr<AsicUtils::BcmAsicBase> simDescription(SimRegister const& reg) {
  std::vector<AsicUtils::FieldLayout> fields;
  // Field ids are positions in reg.fields, the same numbers that count() and total() take.
  for (U32 i = 0; i < reg.fields.size(); ++i)
    fields.push_back({i, reg.fields[i].bitOffset, reg.fields[i].width});
  auto description = std::make_unique<AsicUtils::BcmAsicBase>(
      reg.name, reg.isTable, static_cast<U16>(reg.sizeInWords), std::move(fields));
  description->schanLayoutIs(0, {reg.base, reg.stride, 0, 0, 0, reg.dstBlk});
  return description;
}

}  // namespace Sim
