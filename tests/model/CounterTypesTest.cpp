// The statistic enumerations and the counter descriptor model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/CounterDescriptor.h"
#include "model/CounterTypes.h"

using namespace Orva::Counters;

namespace {

// Runs the callable and returns the text of its range error. Any other exception passes through
// and fails the test.
std::string rangeText(auto&& f) {
  try {
    f();
  } catch (Kiv::RangeException const& e) {
    return e.what();
  }
  return "no error";
}

// Keeps the kind and key of each notification in order of arrival, so a test can compare the exact
// sequence and also see that nothing else was announced.
struct DirRecorder : CounterDescriptorDir::NotifieeConst {
  std::vector<std::string> heard;
  void onDescriptor(U32 index) override { heard.push_back("descriptor " + std::to_string(index)); }
  void onNameToDescriptor(Kiv::String8 n) override { heard.push_back("name " + n); }
  void onBlockToDescriptor(Kiv::Name n) override { heard.push_back("block " + n); }
};

}  // namespace

TEST(StatisticEnumerations, RangesNamesAndFallbacks) {
  EXPECT_EQ(EthCounterInstance(34), inPfcFrames);
  EXPECT_EQ(EthCounterInstance(Kiv::String8("inPfcFrames")), inPfcFrames);
  EXPECT_EQ(QueueStatInstance(Kiv::String8("bytes")), bytes);
  struct Case {
    std::string text;
    std::function<void()> make;
  };
  // Numbers just past the end are refused, and names must match exactly: a different case, added
  // quotes, an extra letter or the printed fallback form all fail. The error text is the bare type
  // name, without the rejected value.
  for (auto const& c : std::vector<Case>{
           {"EthCounter", [] { EthCounterInstance(35); }},
           {"IntfCounter", [] { IntfCounterInstance(12); }},
           {"QueueStat", [] { QueueStatInstance(4); }},
           {"IntfQueueCounter", [] { IntfQueueCounterInstance(2); }},
           {"EthCounter", [] { EthCounterInstance(Kiv::String8("InPfcFrames")); }},
           {"EthCounter", [] { EthCounterInstance(Kiv::String8("'inPfcFrames'")); }},
           {"EthCounter", [] { EthCounterInstance(Kiv::String8("EthCounter(34)")); }},
           {"QueueStat", [] { QueueStatInstance(Kiv::String8("bytesD")); }},
           {"CounterFetchType", [] { CounterFetchTypeInstance(5); }},
       })
    EXPECT_EQ(rangeText(c.make), c.text);
  EXPECT_EQ(stringValue(static_cast<IntfCounter>(12)), "IntfCounter(12)");
  // The fallback prints the number as a signed 32-bit value, so 4294967295 (all 32 bits set) comes
  // out as -1.
  EXPECT_EQ(stringValue(static_cast<EthCounter>(4294967295u)), "EthCounter(-1)");
  EXPECT_EQ(valueToStrep(bytes), "'bytes'");
  EXPECT_EQ(Kiv::typeName<EthCounter>(), "Orva::Counters::EthCounter");
}

TEST(CounterDescriptorDir, CreateOrReturnChecksEveryConstructorArgument) {
  auto dir = counterDescriptorDirFactory(Kiv::Name("catalogue"));
  DirRecorder recorder;
  recorder.notifierIs(dir);
  auto d = dir->descriptorIs(U32{7}, Kiv::String8("drops"), U32{32}, U32{1}, U32{0x100},
                             fetchTypeIncrement, displayTypePacketBytes, Kiv::String8("Drops"));
  // The same index with the same arguments returns the existing descriptor and notifies nobody, so
  // the recorder still holds one entry.
  EXPECT_EQ(dir->descriptorIs(U32{7}, Kiv::String8("drops"), U32{32}, U32{1}, U32{0x100},
                              fetchTypeIncrement, displayTypePacketBytes, Kiv::String8("Drops")),
            d);
  EXPECT_EQ(recorder.heard, std::vector<std::string>{"descriptor 7"});
  EXPECT_EQ(d->name(), "7");
  // Asks for index 7 again with only the width and address varied, and returns the resulting error
  // text.
  auto message = [&](U32 width, U32 address) {
    try {
      dir->descriptorIs(U32{7}, Kiv::String8("drops"), width, U32{1}, address, fetchTypeIncrement,
                        displayTypePacketBytes, Kiv::String8("Drops"));
    } catch (Kiv::NameInUseException const& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // Both values are printed in decimal: 0x200 is 512 and 0x100 is 256.
  EXPECT_EQ(message(32, 0x200),
            "Reinstantiating the entity with name '7' where constructor parameter attribute "
            "_address has a different value of 512 than the current value of 256 not allowed");
  // Width and address both differ here. The message must mention the width, which comes before the
  // address in the argument list.
  EXPECT_NE(message(64, 0x200).find("_width"), std::string::npos);

  // Both bit positions are inclusive, so 0 to 31 gives 32 bits.
  auto f = d->fieldIs(U32{0}, Kiv::String8("low"), Kiv::String8("Low"), U32{0}, U32{31});
  EXPECT_EQ(f->widthInBits(), 32u);
  // Index 1 is free, but field names must also be unique within a descriptor, and "low" is already
  // taken by index 0.
  EXPECT_THROW(d->fieldIs(U32{1}, Kiv::String8("low"), Kiv::String8("x"), U32{0}, U32{7}),
               Kiv::NameInUseException);

  // The indexes are independent of the descriptors.
  dir->nameToDescriptorIs(d);
  dir->nameToDescriptorIs(d);
  dir->blockToDescriptorIs(Kiv::Name("ingress"))->descriptorIs(d);
  dir->blockToDescriptorIs(Kiv::Name("ingress"));
  // Forgets the notifications from the setup, so the next comparison covers the deletion alone.
  recorder.heard.clear();
  dir->descriptorDel(7);
  // One notification only: deleting a descriptor leaves the name index alone, and a caller who
  // wants it gone from there must remove it separately.
  EXPECT_EQ(recorder.heard, std::vector<std::string>{"descriptor 7"});
  EXPECT_EQ(dir->nameToDescriptor("drops"), d);
  // The count does not follow the members. This test never sets it, so it is 0 here because it was
  // never changed, not because of the deletion.
  EXPECT_EQ(dir->descriptorCount(), 0u);
  // Deletion cuts the link to the directory even though the caller's pointer keeps the descriptor
  // alive.
  EXPECT_EQ(d->parent(), nullptr);
  EXPECT_EQ(rangeText([&] { dir->nameToDescriptorIs(nullptr); }),
            "null _nameToDescriptor parameter to mutator for "
            "Orva::Counters::CounterDescriptorDir::nameToDescriptor not allowed\"");
}

TEST(CounterDescriptor, WidthsAndDefaults) {
  // Bits are rounded up to whole 32-bit words: 33 bits need 2 words, 64 still fit in 2, 65 need 3,
  // and a width of 0 takes none.
  for (auto [width, words] :
       std::vector<std::pair<U32, U32>>{{0, 0}, {1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}}) {
    auto d = counterDescriptorFactory(Kiv::Name("d"), 0, "c", width, 0, 0, fetchTypeSet,
                                      displayTypeDoubleTimestamp, "");
    EXPECT_EQ(d->widthInWords(), words) << width;
    // The mask starts with all 64 bits set whatever the width, so a narrower counter must be given
    // its mask explicitly.
    EXPECT_EQ(d->mask(), ~U64{0});
    EXPECT_EQ(d->counterType(), counterTypeUnknown);
  }
}
