// The drop-counter vocabulary and the catalogues.
#include <gtest/gtest.h>

#include "drop/DropConfig.h"

using namespace Orva::Counters;

namespace {

// Returns the exception's text, or "no error" when nothing was raised, so a missing exception
// shows up as a readable mismatch. Exceptions of unrelated types pass through and fail the test.
template <class F>
std::string rangeMessage(F&& f) {
  try {
    f();
  } catch (Kiv::RangeException const& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(DropCounterConfig, BaseHooksAreMissing) {
  auto const base = dropCounterConfigFactory();
  // Each hook of the base raises an exception whose text is its own name. The factory cannot have
  // run handleInitialized itself, or it would already have raised above.
  for (auto const& [what, call] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"Info::getChipName()", [&] { base->getChipName(fap, 0); }},
           {"Info::handleInitialized()", [&] { base->handleInitialized(); }}}) {
    try {
      call();
      ADD_FAILURE() << what;
    } catch (Kiv::NoImplementationException const& e) {
      EXPECT_EQ(std::string(e.what()), what);
    }
  }
  // The counts are unsigned, so one comparison of the sum with 0 covers all four collections.
  EXPECT_EQ(base->counterInfoSize() + base->queueInfos() + base->counterNameToIdSize() +
                base->counterIdToNameSize(),
            0u);
}

TEST(DropCounterConfig, ReadyMadeCataloguesFillThemselves) {
  struct Row {
    Kiv::Ptr<DropCounterConfig> catalogue;
    std::vector<U32> windows;
  };
  // Both catalogues hold the same three counters and differ only in their windows, in seconds.
  for (auto const& row :
       std::vector<Row>{{internalDropTestCounterConfigFactory(), {60, 600, 3600, 86400, 604800}},
                        {flowTrendTestDropCounterConfigFactory(), {300, 600, 3600}}}) {
    auto const& c = *row.catalogue;
    EXPECT_EQ(c.counterInfoSize(), 3u);
    EXPECT_EQ(c.counterInfo(2), DropCounterInfo(2, "CounterC", Adverse, 100));
    EXPECT_EQ(c.counterInfo(0).counterName(), "CounterA");
    EXPECT_EQ(c.counterNameToId("CounterB"), CounterId(1));
    EXPECT_EQ(c.counterIdToName(2), "CounterC");
    // A missing key reads as a default record instead of raising; the next line spells out that
    // default.
    EXPECT_EQ(c.counterInfo(7), DropCounterInfo());
    EXPECT_EQ(c.counterInfo(7), DropCounterInfo(0, "", Adverse, 0));
    ASSERT_EQ(c.queueInfos(), row.windows.size());
    for (U32 i = 0; i < row.windows.size(); ++i) EXPECT_EQ(c.queueInfo(i), row.windows[i]) << i;
    // Filling does not mark the catalogue initialized, and getChipName stays unimplemented as in
    // the base.
    EXPECT_FALSE(c.initialized());
    EXPECT_THROW(c.getChipName(fe, 1), Kiv::NoImplementationException);
  }
}

TEST(DropCounterConfig, MutatorsReplaceAndDeleteByKeyOrIterator) {
  auto c = internalDropTestCounterConfigFactory();
  // The key is independent of the record's counterId: key 1 may hold a record that says 9.
  c->counterInfoIs(1, DropCounterInfo(9, "Other", Congestion, 7));
  EXPECT_EQ(c->counterInfo(1), DropCounterInfo(9, "Other", Congestion, 7));
  // Deleting returns the value removed, or 0 for a missing index. Index 4 is the last of the five
  // windows.
  EXPECT_EQ(c->queueInfoDel(9), 0u);
  EXPECT_EQ(c->queueInfoDel(4), 604800u);
  EXPECT_EQ(c->queueInfos(), 4u);
  auto it = c->counterNameToIdIter();
  // The key is copied first, because the iterator's entry is gone after the deletion.
  Kiv::String8 const first = it.key();
  auto const firstId = c->counterNameToId(first);
  EXPECT_EQ(c->counterNameToIdDel(it), firstId);
  EXPECT_FALSE(c->counterNameToIdHas(first));
  c->counterIdToNameDelAll();
  EXPECT_EQ(c->counterIdToName(0), "");
}

/// A chip catalogue overrides a mutator; the ready-made filling goes through it.
TEST(DropCounterConfig, FillingGoesThroughTheVirtualMutators) {
  struct Counting : InternalDropTestCounterConfig {
    int windows = 0;
    void queueInfoIs(U32 const& index, U32 const& seconds) override {
      ++windows;
      DropCounterConfig::queueInfoIs(index, seconds);
    }
  };
  auto c = Kiv::make<Counting>();
  c->handleInitialized();
  // One call for each of the five windows; filling that wrote to the collection directly would
  // leave 0 here.
  EXPECT_EQ(c->windows, 5);
}

TEST(DropVocabulary, EnumerationsAreRangeChecked) {
  EXPECT_EQ(ChipTypeInstance(2), fe);
  // A number outside the enumeration and a name in the wrong case are both refused, with the
  // type's name as the text. A cast skips the check, so printing has to cope with a value that has
  // no name.
  EXPECT_EQ(rangeMessage([] { ChipTypeInstance(4); }), "ChipType");
  EXPECT_EQ(rangeMessage([] { ChipTypeInstance(Kiv::String8("FAP")); }), "ChipType");
  EXPECT_EQ(stringValue(static_cast<ChipType>(7)), "ChipType(7)");
  EXPECT_EQ(valueToStrep(fap), "'fap'");
  EXPECT_EQ(DropTypeInstance(80), PacketProcessor);
  EXPECT_EQ(DropTypeInstance(Kiv::String8("Congestion")), Congestion);
  // 66 is refused although the larger 80 is accepted, so the check goes by member and not by an
  // upper bound.
  EXPECT_EQ(rangeMessage([] { DropTypeInstance(66); }), "DropType");
}

TEST(DropVocabulary, ValueTypes) {
  // Read as signed, 0x80000000 would be negative and sort below 5.
  EXPECT_LT(CounterId(5), CounterId(0x80000000u));
  EXPECT_EQ(valueToStrep(CounterId(42)), "42");
  EXPECT_EQ(Kiv::fromText<CounterId>("42"), CounterId(42));
  EXPECT_EQ(rangeMessage([] { Kiv::fromText<CounterId>("x"); }),
            "error deserializing attribute value of CounterId: not a number: x");
  // This is 2^32, one more than 32 bits can hold; it must raise and not wrap to 0.
  EXPECT_NE(rangeMessage([] { Kiv::fromText<CounterId>("4294967296"); }), "no error");

  EXPECT_TRUE(TimeConstants() == TimeConstants());
  EXPECT_FALSE(TimeConstants() != TimeConstants());
  // The type has no attributes: all its values are equal, its text is empty, and parsing accepts
  // only an empty attribute list.
  EXPECT_EQ(valueToStrep(TimeConstants()), "");
  EXPECT_EQ(TimeConstants::oneWeek, 604800u);
  Kiv::fromText<TimeConstants>("Value('Orva::Counters::TimeConstants', ** {})");
  EXPECT_EQ(rangeMessage([] {
              Kiv::fromText<TimeConstants>("Value('Orva::Counters::TimeConstants', ** {'x': 1})");
            }),
            "TimeConstants has no such attribute: x");

  // The quotes in the name make the round trip depend on escaping in both directions.
  DropCounterInfo const info(3, "Drop 'q'", PacketProcessor, 12);
  std::string const text = valueToStrep(info);
  EXPECT_EQ(text,
            "Value('Orva::Counters::DropCounterInfo', ** {'counterId': 3, 'counterName': "
            "'Drop \\'q\\'', 'counterType': 'PacketProcessor', 'defaultEventThreshold': 12})");
  EXPECT_EQ(Kiv::fromText<DropCounterInfo>(text), info);
  // Spaces between the tokens are accepted, and attributes left out take their defaults.
  EXPECT_EQ(Kiv::fromText<DropCounterInfo>(
                "Value( 'Orva::Counters::DropCounterInfo' , ** { 'defaultEventThreshold' : 5 } )"),
            DropCounterInfo(0, "", Adverse, 5));
  EXPECT_EQ(
      rangeMessage([] {
        Kiv::fromText<DropCounterInfo>("Value('Orva::Counters::DropCounterInfo', ** {'size': 1})");
      }),
      "DropCounterInfo has no such attribute: size");
  // The closing brace and bracket are missing, which must be reported and not taken as a complete
  // value.
  EXPECT_EQ(rangeMessage([] {
              Kiv::fromText<DropCounterInfo>(
                  "Value('Orva::Counters::DropCounterInfo', ** {'counterId': 1");
            }),
            "premature end of value type DropCounterInfo");
}
