// The internal-drop key, row, configuration and status entities.
#include <gtest/gtest.h>

#include <cstring>

#include "drop/InternalDrop.h"
#include "platform/thrum/Thrum.h"

using namespace Orva::Counters;
using namespace Orva::Counters::InternalDrop;

namespace {

// The list must hold exactly sizeof(T) bytes for the call to compile. Writing raw bytes reaches
// padding that no setter can touch, and the cast to void* keeps compilers from warning about
// memcpy onto a class type.
template <class T>
T fromBytes(std::array<U8, sizeof(T)> const& bytes) {
  T value;
  std::memcpy(static_cast<void*>(&value), bytes.data(), sizeof value);
  return value;
}

// Copies padding along with the fields, so two equal values may still give different arrays.
template <class T>
std::array<U8, sizeof(T)> bytesOf(T const& value) {
  std::array<U8, sizeof(T)> bytes;
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// Copies instead of casting a pointer, because offsets such as 44 are not aligned for a double.
// The parameter type pins the row at 92 bytes, so a row of another size stops compiling. The
// offset is not checked: offset plus sizeof(T) must stay within 92.
template <class T>
T readAt(std::array<U8, 92> const& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// Keeps repeated names in order, so a test can tell one notification from two.
struct ThresholdRecorder : CliConfig::NotifieeConst {
  std::vector<Kiv::String8> heard;
  void onSyslogEventThreshold(Kiv::String8 name) override { heard.push_back(name); }
};

struct ClearRecorder : SharedConfig::NotifieeConst {
  int heard = 0;
  void onClearTime() override { ++heard; }
};

}  // namespace

TEST(InternalDropKey, HashOrderAndPadding) {
  EXPECT_EQ(InternalDropKey().hash(), 0x74691857u);
  InternalDropKey const key(7, fe, 3, 2);
  auto bytes = bytesOf(key);
  // Little-endian layout: chipId 7 at byte 0, chipType at 4, counterId 3 at 8 and the 16-bit
  // offset 2 at 12. Bytes 14 and 15 are padding.
  EXPECT_EQ(bytes, (std::array<U8, 16>{7, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0}));
  // Only padding changes here, so a comparison or hash over the raw 16 bytes would tell the two
  // keys apart.
  bytes[14] = 0xAB;
  bytes[15] = 0xCD;
  InternalDropKey const padded = fromBytes<InternalDropKey>(bytes);
  EXPECT_EQ(padded, key);
  EXPECT_EQ(padded.hash(), key.hash());
  // The lower chipId decides, although counterId 9 is above 0.
  EXPECT_LT(InternalDropKey(0, fe, 9, 0), InternalDropKey(1, fap, 0, 3));
  // With the other fields equal, a key without an offset sorts after one with offset 3.
  EXPECT_LT(InternalDropKey(1, fap, 0, 3), InternalDropKey(1, fap, 0, Offset()));
  EXPECT_EQ(valueToStrep(InternalDropKey(1, fap, 2, 3)),
            "Value('Orva::Counters::InternalDrop::InternalDropKey', ** {'chipId': 1, 'chipType': "
            "'fap', 'counterId': 2, 'offset': 3})");
  EXPECT_EQ(Kiv::fromText<InternalDropKey>(valueToStrep(key)), key);
  // An attribute name the key does not have is rejected, not skipped.
  EXPECT_THROW(Kiv::fromText<InternalDropKey>(
                   "Value('Orva::Counters::InternalDrop::InternalDropKey', ** {'lane': 1})"),
               Kiv::RangeException);
}

TEST(InternalDropStatus, AKeyWithPaddingFindsItsRow) {
  InternalDropKey const key(7, fe, 3, 2);
  auto bytes = bytesOf(key);
  bytes[14] = 0xAB;
  bytes[15] = 0xCD;
  InternalDropKey const padded = fromBytes<InternalDropKey>(bytes);
  auto const status = statusFactory("status");
  InternalDropEvent row;
  row.keyIs(key);
  row.dropCountIs(5);
  status->internalDropIs(row);
  EXPECT_EQ(status->internalDrop(padded).dropCount(), 5u);
  EXPECT_TRUE(status->internalDropControl()->contains(padded));
  // The row itself now carries the dirty padding, so this write tests the stored copy as well as
  // the lookup.
  row.keyIs(padded);
  row.dropCountIs(6);
  status->internalDropIs(row);
  EXPECT_EQ(status->internalDropSize(), 1u) << "the padded key replaced the row";
  EXPECT_EQ(bytesOf(status->internalDropIter()->row.key())[14], 0) << "kept without padding";
  // The change is made through the padded key and read back through the plain one, so both must
  // lead to the same row after the commit.
  status->internalDropControl()->rowForUpdate(padded).eventCountIs(3);
  status->internalDropCommit(nullptr);
  EXPECT_EQ(status->internalDrop(key).eventCount(), 3u);
  // Deleting returns the row it removed, here with the count of the second write.
  EXPECT_EQ(status->internalDropDel(padded).dropCount(), 6u);
  EXPECT_EQ(status->internalDropSize(), 0u);
}

TEST(InternalDropEvent, DefaultRowLayoutAndText) {
  InternalDropEvent row;
  EXPECT_EQ(row.key(), InternalDropKey(0, fap, 0, Offset::null));
  for (U32 i = 0; i < 5; ++i) EXPECT_EQ(row.delta(i), Delta::null);
  // An unset growth prints as its raw value 4294967295, and chipType and offset are left out of
  // the text.
  EXPECT_EQ(row.quarnString(),
            "[ chipId:0, counterId:0] = value:0 ( 1:4294967295 2:4294967295 3:4294967295 "
            "4:4294967295 5:4294967295 )");

  row.keyIs(InternalDropKey(0, fap, 2));
  row.dropCountIs(150);
  row.deltaIs(0, 40);
  EXPECT_EQ(row.quarnString(),
            "[ chipId:0, counterId:2] = value:150 ( 1:40 2:4294967295 3:4294967295 "
            "4:4294967295 5:4294967295 )");
  // Indexes start at 0 but names and text start at 1, so index 4 is delta5.
  row.deltaIs(4, 9);
  EXPECT_EQ(row.delta5(), Delta(9));

  // What a reader in another process finds where.
  row.dropCountIs(0x1122334455667788ULL);
  row.initialEventTimeIs(1.5);
  row.lastEventTimeIs(2.5);
  row.eventCountIs(3);
  row.initialThresholdEventTimeIs(4.5);
  row.lastThresholdEventTimeIs(5.5);
  row.thresholdEventCountIs(6);
  row.lastSyslogTimeIs(7.5);
  auto const bytes = bytesOf(row);
  EXPECT_EQ(readAt<U32>(bytes, 8), 2u);
  // The key was built without an offset, which is stored as 0xFFFF.
  EXPECT_EQ(readAt<U16>(bytes, 12), 0xFFFFu);
  EXPECT_EQ(readAt<U64>(bytes, 16), 0x1122334455667788ULL);
  EXPECT_EQ(readAt<U32>(bytes, 24), 40u);
  // The five growths take 4 bytes each from offset 24, so index 4 lies at 24 + 4 * 4 = 40.
  EXPECT_EQ(readAt<U32>(bytes, 40), 9u);
  // The double follows delta5 directly at 44, which is no multiple of 8: the row has no alignment
  // gap here. A gap would shift every later field for a reader of the shared bytes.
  EXPECT_EQ(readAt<double>(bytes, 44), 1.5);
  EXPECT_EQ(readAt<double>(bytes, 52), 2.5);
  EXPECT_EQ(readAt<U32>(bytes, 60), 3u);
  EXPECT_EQ(readAt<double>(bytes, 64), 4.5);
  EXPECT_EQ(readAt<double>(bytes, 72), 5.5);
  EXPECT_EQ(readAt<U32>(bytes, 80), 6u);
  // The last field ends at 84 + 8 = 92, the full size of the row.
  EXPECT_EQ(readAt<double>(bytes, 84), 7.5);

  std::string const text = valueToStrep(row);
  EXPECT_EQ(text.rfind("Value('Orva::Counters::InternalDrop::InternalDropEvent', ** {'key': ", 0),
            0u);
  EXPECT_NE(text.find("'dropCount': 1234605616436508552, 'delta1': 40, "), std::string::npos);
  EXPECT_NE(text.find("'lastSyslogTime': 7.5})"), std::string::npos);
  EXPECT_EQ(Kiv::fromText<InternalDropEvent>(text), row);
}

TEST(InternalDropEventDeath, DeltaIndexIsBounded) {
  InternalDropEvent row;
  // Valid indexes are 0 to 4, so 5 is the first one refused, by the getter and the setter alike.
  // The parentheses are escaped because the expected text is a regular expression.
  EXPECT_DEATH(row.delta(5), "index < Constants::supportedRateQueueCount\\(\\)");
  EXPECT_DEATH(row.deltaIs(5, 1), "index < Constants::supportedRateQueueCount\\(\\)");
}

TEST(InternalDropEntities, DefaultsAndNotifyOnlyOnChange) {
  auto const config = configFactory("cfg");
  EXPECT_EQ(config->chipType(), fap);
  EXPECT_FALSE(config->info());
  EXPECT_EQ(config->queueInternalSampleCount(), 10u);
  // Attribute numbers are per class: 260 is this one here and debugString in the status below.
  EXPECT_EQ(config->attributeString(260), "queueInternalSampleCount");
  auto const status = statusFactory("status");
  EXPECT_EQ(status->attributeString(258), "internalDrop");
  EXPECT_EQ(status->attributeString(259), "internalDropControl");
  EXPECT_EQ(status->attributeString(260), "debugString");
  EXPECT_EQ(std::string(Constants::internalDropPrefix), "hardware/counter/internalDrop/");

  auto const cli = cliConfigFactory("cli");
  ThresholdRecorder thresholds;
  thresholds.notifierIs(cli);
  cli->syslogEventThresholdIs("CounterC", 50);
  cli->syslogEventThresholdIs("CounterC", 50);
  EXPECT_EQ(cli->syslogEventThresholdDel("CounterC"), 50u);
  EXPECT_EQ(cli->syslogEventThresholdDel("CounterC"), 0u);
  // Four calls give two notifications: the first set and the first delete. Setting 50 again and
  // deleting an absent name, which returns 0, stay silent.
  EXPECT_EQ(thresholds.heard, (std::vector<Kiv::String8>{"CounterC", "CounterC"}));

  auto const shared = sharedConfigFactory("shared");
  ClearRecorder clears;
  clears.notifierIs(shared);
  shared->clearTimeIs(0.0);
  shared->clearTimeIs(5.0);
  shared->clearTimeIs(5.0);
  // Only the step from 0.0 to 5.0 is heard; setting the value already held is not.
  EXPECT_EQ(clears.heard, 1);
}

TEST(InternalDropStatus, RowsAreWrittenWholeAndCounted) {
  auto const status = statusFactory("status");
  EXPECT_EQ(status->internalDropPath(), "status/internalDrop");
  EXPECT_EQ(status->debugString(), "");
  InternalDropKey const a(1, fap, 2), b(3, fe, 0, 4);
  auto const count = [](char const* name) { return Thrum::value(name).value_or(0); };
  // Other tests in the same process may have moved these counters, so the checks below compare
  // growth from here. A name without a value yet counts as 0.
  U64 const writes = count("internalDropIs"), notes = count("internalDropNotify");
  InternalDropEvent row;
  row.keyIs(a);
  row.dropCountIs(5);
  status->internalDropIs(row);
  row.dropCountIs(6);
  status->internalDropIs(row);
  EXPECT_EQ(status->internalDropSize(), 1u);
  EXPECT_EQ(status->internalDrop(a).dropCount(), 6u);
  EXPECT_EQ(count("internalDropIs"), writes + 2);
  row.keyIs(b);
  // Adds a row without raising the internalDropIs counter, yet the table still notifies.
  status->newInternalDrop(row);
  EXPECT_EQ(count("internalDropIs"), writes + 2);
  // Every change the table makes is reported, counted or not.
  EXPECT_EQ(count("internalDropNotify"), notes + 3);
  std::string const text = status->debugString();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  // Deleting an absent key returns a default row and notifies nobody.
  EXPECT_EQ(status->internalDropDel(InternalDropKey(9, fap, 9)), InternalDropEvent());
  EXPECT_EQ(count("internalDropNotify"), notes + 3);
  EXPECT_EQ(status->internalDropDel(a).dropCount(), 6u);
  EXPECT_EQ(status->internalDrop(a), InternalDropEvent());
  status->internalDropIs(row);
  row.keyIs(a);
  status->internalDropIs(row);
  status->internalDropDelAll();
  EXPECT_EQ(status->internalDropSize(), 0u);
  // From 3: deleting a makes 4, writing b again with unchanged contents 5, writing a 6, and
  // emptying the two rows 8.
  EXPECT_EQ(count("internalDropNotify"), notes + 8);

  // A try block rather than EXPECT_THROW, because the message is compared too. No rowForUpdate is
  // pending at this point, so the commit has nothing to publish.
  try {
    status->internalDropCommit(nullptr);
    FAIL();
  } catch (Pelto::AssertException const& e) {
    EXPECT_EQ(std::string(e.what()),
              "QuarnWriter::directCommit() not in direct mode! Make sure the DirectIs/Commit are "
              "properly paired!");
  }
  row.keyIs(b);
  status->internalDropIs(row);
  status->internalDropControl()->rowForUpdate(b).eventCountIs(7);
  status->internalDropControl()->rowForUpdate(b).dropCountIs(8);
  // Readers keep seeing the old row until the commit.
  EXPECT_EQ(status->internalDrop(b).eventCount(), 0u);
  status->internalDropCommit(nullptr);
  EXPECT_EQ(status->internalDrop(b).eventCount(), 7u);
  // Writing b makes 9. The two in-place changes share one commit and so add just one more.
  EXPECT_EQ(count("internalDropNotify"), notes + 10);
  // The commit used up the pending change, so a second one fails like an unpaired one.
  EXPECT_THROW(status->internalDropCommit(nullptr), Pelto::AssertException);
  // Emptying the table drops a pending in-place change with the rows.
  status->internalDropControl()->rowForUpdate(b).eventCountIs(9);
  status->internalDropControl()->rowDelAll();
  EXPECT_THROW(status->internalDropCommit(nullptr), Pelto::AssertException);

  // Switching to another table is a change of the whole collection, not of rows.
  status->internalDropControlIs(Kiv::make<InternalDropTable>());
  EXPECT_EQ(status->internalDropSize(), 0u);
  // The total has not moved since the commit, so neither rowDelAll on the table itself nor the
  // switch raised it, unlike internalDropDelAll above.
  EXPECT_EQ(count("internalDropNotify"), notes + 10);
}
