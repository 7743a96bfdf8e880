// The S-channel wire format, the write command, and the chip descriptions behind them.
#include <gtest/gtest.h>

#include <cstring>

#include "schan/TesselHwReader.h"
#include "support/TraceCapture.h"

namespace {

using namespace Orva::Counters;

// Bits 31 to 26 hold the opcode, 11 for a register read and 7 for a table read. A table read also
// carries its size in bytes from bit 7 up.
TEST(SchanHeader, ReadHeaderOfBothLayouts) {
  struct Row {
    bool isTable;
    U16 sizeInWords;
    U32 hver;
    U8 srcBlk;
    U8 dstBlk;
    U32 header;
  };
  // The length has seven bits, so 21 words give 84 but 40 words give 160, which wraps to 32. Block
  // numbers are cut to their layout's width: in the compact one dstBlk 0x55 becomes 0x15 and 0x7F
  // becomes 0x3F.
  Row const rows[] = {
      // A register read carries no data length, whatever the entry's size.
      {false, 21, 2, 0, 0, 11u << 26},
      {true, 21, 2, 0, 0, 7u << 26 | 84u << 7},
      {true, 40, 2, 0, 0, 7u << 26 | (160u % 128) << 7},
      // Standard layout: dstBlk in 25..19, srcBlk in 18..14.
      {false, 1, 2, 0x1F, 0x7F, 11u << 26 | 0x7Fu << 19 | 0x1Fu << 14},
      // Compact layout: dstBlk in 25..20, srcBlk in 16..14; bits 19, 18 and 17 stay clear.
      {false, 1, 3, 0x1F, 0x7F, 11u << 26 | 0x3Fu << 20 | 0x7u << 14},
      {true, 6, 3, 0x05, 0x55, 7u << 26 | 0x15u << 20 | 0x5u << 14 | 24u << 7},
  };
  for (Row const& row : rows) {
    AsicUtils::BcmAsicBase description("entry", row.isTable, row.sizeInWords, {});
    U32 const header = schanReadHeader(description, {0x1234, row.srcBlk, row.dstBlk}, row.hver);
    EXPECT_EQ(header, row.header) << "table " << row.isTable << " size " << row.sizeInWords
                                  << " hver " << row.hver;
  }
}

TEST(SchanHeader, ResponseCheck) {
  struct Row {
    U32 opcode;
    U32 ebit;
    bool isTable;
    bool valid;
  };
  // An answer is valid only if its opcode fits the kind of read, 12 for a register and 8 for a
  // table, and bit 6 is clear.
  Row const rows[] = {
      {12, 0, false, true}, {8, 0, true, true},   {12, 1, false, false}, {8, 1, true, false},
      {12, 0, true, false}, {8, 0, false, false}, {14, 0, false, false},
  };
  for (Row const& row : rows) {
    // Bits other than the opcode and the error bit are not looked at.
    U32 const header = row.opcode << 26 | row.ebit << 6 | 0x3FFF80u;
    EXPECT_EQ(schanReadRespValid(header, row.isTable), row.valid)
        << "opcode " << row.opcode << " ebit " << row.ebit << " table " << row.isTable;
  }
}

TEST(SchanAddressing, VariantSelectsTheLayout) {
  AsicUtils::BcmAsicBase description("portCounters", false, 1, {{0, 0, 32}});
  // A layout lists the base, the strides of id, table entry and array index, then srcBlk and
  // dstBlk.
  description.schanLayoutIs(0, {0x1000, 4, 0, 0, 1, 2});
  description.schanLayoutIs(2, {0x2000, 8, 0x100, 2, 3, 4});
  SchanAddress const first = schanAddress(&description, 5, 0, 0, 0);
  EXPECT_EQ(first.offset, 0x1000u + 5 * 4);
  EXPECT_EQ(first.dstBlk, 2);
  // Id 5, table entry 3 and array index 7 give 0x2000 + 40 + 768 + 14 = 0x2336.
  SchanAddress const other = schanAddress(&description, 5, 2, 3, 7);
  EXPECT_EQ(other.offset, 0x2000u + 5 * 8 + 3 * 0x100 + 7 * 2);
  EXPECT_EQ(other.srcBlk, 3);
  EXPECT_EQ(description.variant(), 2);  // kept for later queries
  // Variant 1 lies between two known variants but has no layout of its own, and that ends the
  // process instead of falling back to another.
  EXPECT_DEATH(
      schanAddress(&description, 5, 1, 0, 0),
      "bcmDesc->getSchanAddress\\( offset, srcBlk, dstBlk, id, tableEntry, arrayIndex \\)");
}

// Fields are named by numbers of their own, in any order and with gaps.
TEST(SchanDescription, FieldsAcrossWordBoundaries) {
  // Each field is its number, first bit and width. Field 1 covers bits 48 to 87 and so crosses
  // from word 1 into word 2.
  AsicUtils::AsicBase description(
      "entry", true, 6, {{6, 0, 48}, {1, 48, 40}, {2, 88, 12}, {9, 128, 64}, {4, 100, 28}});
  // These stand in the order of the layouts, not of the field numbers, because fields() is indexed
  // alongside them below.
  U64 const values[] = {0xABCDEF012345, 0xFEDCBA9876, 0xABC, 0x0123456789ABCDEF, 0xFFFFFFF};
  U32 words[21] = {};
  for (U32 f = 0; f < 5; ++f) {
    auto const& layout = description.fields()[f];
    for (U32 bit = 0; bit < layout.width; ++bit)
      if ((values[f] >> bit) & 1)
        words[(layout.bitOffset + bit) / 32] |= 1u << ((layout.bitOffset + bit) % 32);
  }
  U8 bytes[84];
  std::memcpy(bytes, words, sizeof bytes);
  EXPECT_EQ(description.fieldValue(6), 0u);  // nothing attached yet
  description.attachBuf(bytes, sizeof bytes);
  for (U32 f = 0; f < 5; ++f) {
    U32 const field = description.fields()[f].field;
    EXPECT_EQ(description.fieldValue(field), values[f]) << "field " << field;
  }
  EXPECT_EQ(description.fieldWidth(1), 40u);
  // The absent numbers lie below, between and above the ones in use; each reads as zero and raises
  // no error.
  for (U32 absent : {0u, 3u, 8u, 10u}) {
    EXPECT_EQ(description.fieldWidth(absent), 0u) << absent;
    EXPECT_EQ(description.fieldValue(absent), 0u) << absent;
    EXPECT_EQ(description.fieldReader(absent).read(bytes, sizeof bytes), 0u) << absent;
  }
  // A field's reader, taken once, reads any data area as the attached one is read, also one
  // shorter than the words the field spans.
  for (U32 length : {84u, 20u, 14u, 8u}) {
    description.attachBuf(bytes, length);
    for (U32 f = 0; f < 5; ++f) {
      U32 const field = description.fields()[f].field;
      EXPECT_EQ(description.fieldReader(field).read(bytes, length), description.fieldValue(field))
          << "field " << field << ", " << length << " bytes";
    }
  }
  description.attachBuf(bytes, 8);
  // Bits past the attached length count as zero, which leaves 0x9876 here.
  EXPECT_EQ(description.fieldValue(1), values[1] & 0xFFFF);  // bits 48 to 63 only
}

TEST(SchanDescription, RefusesFieldsThatDoNotFit) {
  using Fields = std::vector<AsicUtils::FieldLayout>;
  // In turn: no width, more than 64 bits, an end at bit 40 of a 32-bit entry, and one field number
  // used twice.
  for (Fields const& fields :
       {Fields{{0, 0, 0}}, Fields{{0, 0, 65}}, Fields{{0, 20, 20}}, Fields{{0, 0, 8}, {0, 8, 8}}})
    EXPECT_THROW(AsicUtils::AsicBase("entry", false, 1, fields), Kiv::RangeException);
  // The field ends at bit 680. Forty words would hold it, but the limit is 84 bytes, or 672 bits,
  // whatever size the entry declares.
  EXPECT_THROW(AsicUtils::AsicBase("wide", true, 40, {{0, 84 * 8 - 8, 16}}), Kiv::RangeException);
}

// ---- the write command

std::vector<U32> packed(WriteHwSchanCmd const& cmd) {
  // The filler exposes any word the command counts but does not write, so the zeros expected below
  // must come from the command itself.
  std::vector<U32> words(cmd.dwc_write(), 0xEEEEEEEE);
  cmd.fillCmdIntoBuf(reinterpret_cast<Kiv::BytePtr>(words.data()));
  return words;
}

TEST(SchanWrite, PacksHeaderAddressAndData) {
  // 96 bits give three data words. Word 1 is never set and must go out as zero.
  auto cmd = writeHwSchanCmdFactory(0x1F, 0x7F, 3, 96, 0xCAFE, true);
  cmd->hverIs(3);
  cmd->datalenIs(3);
  cmd->dataIs(0, 0x11);
  cmd->dataIs(2, 0x33);
  EXPECT_EQ(packed(*cmd), (std::vector<U32>{9u << 26 | 0x3Fu << 20 | 0x7u << 14 | 12u << 7, 0xCAFE,
                                            0x11, 0, 0x33}));
  auto reg = writeHwSchanCmdFactory(1, 2, 3, 32, 0xBEEF, false);
  EXPECT_EQ(packed(*reg), (std::vector<U32>{13u << 26 | 2u << 19 | 1u << 14, 0xBEEF, 0}));
  // Header and address take two words and the data adds one per full 32 bits, so 64 bits make four
  // words and 31 bits only two.
  EXPECT_EQ(writeHwSchanCmdFactory(0, 0, 0, 64, 0, false)->dwc_write(), 4u);
  EXPECT_EQ(writeHwSchanCmdFactory(0, 0, 0, 31, 0, false)->dwc_write(), 2u);
  EXPECT_EQ(reg->dwc_read(), 0u);
}

TEST(SchanWrite, RefusesMoreDataThanItsWords) {
  auto cmd = writeHwSchanCmdFactory(0, 0, 0, 31, 0, false);
  EXPECT_THROW(cmd->datalenIs(1), Kiv::RangeException);
  // The refused length must leave the command as it was, still packing to header and address
  // alone.
  EXPECT_EQ(cmd->datalen(), 0);
  EXPECT_EQ(packed(*cmd).size(), 2u);
}

TEST(SchanWrite, ModuleMask) {
  // 128 is the highest module number accepted; 129 is the first one refused.
  EXPECT_TRUE(writeHwSchanCmdFactory(0, 0, 128, 32, 0, false)->fapmask().fapId(128));
  EXPECT_TRUE(writeHwSchanCmdFactory(0, 0, 5, 32, 0, false)->fapmask().fapId(5));
  try {
    writeHwSchanCmdFactory(0, 0, 129, 32, 0, false)->fapmask();
    ADD_FAILURE() << "no exception";
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(), "FapId::value < FapId::min or > FapId::null not allowed");
  }
}

TEST(SchanWrite, AcknowledgementCheck) {
  struct Row {
    U32 opcode;
    U32 ebit;
    bool good;
  };
  // The command is a table write, yet 10 and 14 both pass: unlike the read check, this one does
  // not tie the opcode to the kind of entry.
  for (Row const& row :
       {Row{10, 0, true}, Row{14, 0, true}, Row{14, 1, false}, Row{12, 0, false}}) {
    TestSupport::TraceCapture capture({"TesselHwReader"});
    // The ring log is shared and its count keeps running, so only the difference is compared.
    U64 const logged = schanRinglog().written();
    auto cmd = writeHwSchanCmdFactory(0, 0, 1, 32, 0x40, true);
    U32 ack = row.opcode << 26 | row.ebit << 6;
    cmd->readRespFromBuf(reinterpret_cast<Kiv::BytePtr>(&ack));
    EXPECT_EQ(cmd->acknowledged(), row.good) << "opcode " << row.opcode;
    EXPECT_EQ(capture.contains("bad acknowledgement"), !row.good);
    EXPECT_EQ(schanRinglog().written() - logged, row.good ? 0u : 1u);
    // The trace carries the full signature, so renaming the method or changing its parameters or
    // constness fails this check.
    EXPECT_TRUE(capture.contains(
        "virtual void Orva::Counters::WriteHwSchanCmd::readRespFromBuf(Kiv::BytePtr) const"));
  }
}

}  // namespace
