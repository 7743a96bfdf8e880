/*
 * Turns a register description into the address and header word of an S-channel read, and holds
 * the ring log's storage.
 */
#include "schan/SchanMsg.h"

#include <array>

namespace Orva::Counters {

namespace {
constinit std::array<Ringlog::Record, 4096> schanRecords{};
}  // namespace

constinit Ringlog::Ring schanRing(schanRecords);

SchanAddress schanAddress(AsicUtils::AsicBase* descriptor, U32 id, U32 variant, U32 tableEntry,
                          U32 arrayIndex) {
  auto* bcmDesc = dynamic_cast<AsicUtils::BcmAsicBase*>(descriptor);
  KIV_ASSERT(bcmDesc);
  // The variant is set first because getSchanAddress takes no variant argument; it stays selected
  // on the description after the return.
  bcmDesc->variantIs(static_cast<U8>(variant));
  SchanAddress a;
  KIV_ASSERT_TEXT(bcmDesc->getSchanAddress(a.offset, a.srcBlk, a.dstBlk, static_cast<U16>(id),
                                           tableEntry, static_cast<U16>(arrayIndex)),
                  "bcmDesc->getSchanAddress( offset, srcBlk, dstBlk, id, tableEntry, arrayIndex )");
  return a;
}

U32 schanReadHeader(AsicUtils::AsicBase const& descriptor, SchanAddress const& address, U32 hver) {
  bool const table = descriptor.isTable();
  // A table entry of 3 words gives 12 bytes, which schanHeader places as 12 << 7 = 0x600.
  U32 const dataBytes = table ? (descriptor.sizeInWords() & 0xFFFF) * 4 : 0;
  return schanHeader(table ? tableReadOpcode : registerReadOpcode, address.srcBlk, address.dstBlk,
                     dataBytes, hver);
}

}  // namespace Orva::Counters
