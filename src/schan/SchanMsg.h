#pragma once
// The S-channel wire format as the back ends speak it.
//
// A command starts with a header word: opcode in bits 31..26, destination and source block,
// data length in bytes in bits 13..7. Modules of header version 3 use the compact block layout
// (dstBlk in 25..20, srcBlk in 16..14), every other version the standard one (dstBlk in 25..19,
// srcBlk in 18..14). A read response is a header word and 21 data words; the back ends look
// only at its opcode and its error bit (bit 6).
#include "platform/asicutils/AsicBase.h"
#include "platform/kiv/Kiv.h"
#include "platform/ringlog/Ringlog.h"
#include "platform/tessel/Schan.h"

namespace Orva::Counters {

using Tessel::schan_msg_readcmd_s;
using Tessel::schan_msg_readresp_s;
using Tessel::schan_xmsg_u;

/// S-channel opcodes; an answer's opcode is its command's plus one.
enum SchanOpcode : U32 {
  tableReadOpcode = 7,
  tableReadRespOpcode = 8,
  tableWriteOpcode = 9,
  tableWriteAckOpcode = 10,
  registerReadOpcode = 11,
  registerReadRespOpcode = 12,
  registerWriteOpcode = 13,
  registerWriteAckOpcode = 14,
};

/// The header version that selects the compact block layout.
inline constexpr U32 compactHeaderVersion = 3;
/// The data bytes of a read response, after its header word.
inline constexpr U32 schanRespDataBytes = 84;

/// A command header: `dataBytes` is taken modulo 128.
constexpr U32 schanHeader(U32 opcode, U8 srcBlk, U8 dstBlk, U32 dataBytes, U32 hver) {
  U32 header = (opcode & 0x3F) << 26 | (dataBytes % 128) << 7;
  if (hver == compactHeaderVersion)
    return header | U32{dstBlk & 0x3Fu} << 20 | U32{srcBlk & 0x07u} << 14;
  return header | U32{dstBlk & 0x7Fu} << 19 | U32{srcBlk & 0x1Fu} << 14;
}

constexpr U32 schanOpcode(U32 header) { return header >> 26; }
constexpr U32 schanEbit(U32 header) { return (header >> 6) & 1; }

/// A read response is valid when its error bit is clear and it answers the entry's kind.
constexpr bool schanReadRespValid(U32 header, bool isTable) {
  // Opcode and error bit in one test: it is made for every answer.
  U32 const expected = (isTable ? tableReadRespOpcode : registerReadRespOpcode) << 26;
  return (header & (0x3Fu << 26 | 1u << 6)) == expected;
}

/// A write acknowledgement is good when its error bit is clear and it acknowledges a write of
/// either kind.
constexpr bool schanWriteAckValid(U32 header) {
  return schanEbit(header) == 0 && (schanOpcode(header) == tableWriteAckOpcode ||
                                    schanOpcode(header) == registerWriteAckOpcode);
}

/// Where one interface's entry lives on the S-channel.
struct SchanAddress {
  U32 offset = 0;
  U8 srcBlk = 0;
  U8 dstBlk = 0;
};

/// Selects `variant` on the description and asks it for the entry's address. A description
/// that is not an S-channel chip's, or that has no address for the entry, is a fatal assertion:
/// the host's register tables are broken.
SchanAddress schanAddress(AsicUtils::AsicBase* descriptor, U32 id, U32 variant, U32 tableEntry,
                          U32 arrayIndex);

/// The header of a read of the described entry: a table read carries its size in bytes, a
/// register read no data length.
U32 schanReadHeader(AsicUtils::AsicBase const& descriptor, SchanAddress const& address, U32 hver);

/// The ring log of the S-channel back ends. A record's label is its fixed text; where the text
/// names a register, `a` holds id << 8 | entryId (and, for a field, << 8 | field). Of static
/// storage and constant-initialised, so that the record of each value read reaches it directly.
extern constinit Ringlog::Ring schanRing;
[[gnu::always_inline]] inline Ringlog::Ring& schanRinglog() { return schanRing; }

}  // namespace Orva::Counters
