// The flex-counter model types: what their Parts fix beyond the framework's mechanics.
#include <gtest/gtest.h>

#include "flex/OrvaFlexCounter.h"
#include "flex/OrvaFlexCounterAgent.h"
#include "flex/OrvaFlexCounterCommon.h"
#include "flex/OrvaFlexCounterFeature.h"

namespace Agent = Orva::FlexCounterAgent;
namespace Flex = Orva::FlexCounter;
using Flex::CounterTableKey;

namespace {
// Returns the text of the Kiv::Exception that f throws, or "no error" when f returns normally, so
// a missing refusal shows up as a text mismatch. Other exception types are not caught here and
// fail the calling test.
std::string errorOf(std::function<void()> f) {
  try {
    f();
  } catch (Kiv::Exception const& e) {
    return e.what();
  }
  return "no error";
}
}  // namespace

TEST(CounterTableKey, OrderHashAndText) {
  // The featureId decides first and the fapId breaks ties, so even the largest fapId of feature 1
  // sorts before (2, 0).
  EXPECT_LT(CounterTableKey(1, 3), CounterTableKey(1, 0xFFFFFFFF));
  EXPECT_LT(CounterTableKey(1, 0xFFFFFFFF), CounterTableKey(2, 0));
  // The featureId compares as a signed number: 0x80000000 is -2147483648 and sorts below 0. The
  // fapId compares as unsigned, as 3 < 0xFFFFFFFF above shows.
  EXPECT_LT(CounterTableKey(0x80000000, 0), CounterTableKey(0, 0));
  EXPECT_GE(CounterTableKey(2, 0), CounterTableKey(2, 0));
  EXPECT_GT(CounterTableKey(2, 1), CounterTableKey(2, 0));
  EXPECT_EQ(CounterTableKey(0, 0).hash(), 0u);
  EXPECT_EQ(CounterTableKey(7, 9).hash(), CounterTableKey(7, 9).hash());
  // The hash must depend on which id is which. A plain XOR or sum would give (7, 9) and (9, 7) the
  // same value and still pass the two checks above.
  EXPECT_NE(CounterTableKey(7, 9).hash(), CounterTableKey(9, 7).hash());

  CounterTableKey const key(3, 0xFFFFFFFF);
  std::string const text = valueToStrep(key);
  EXPECT_EQ(
      text,
      "Value('Orva::FlexCounter::CounterTableKey', ** {'featureId': 3, 'fapId': 4294967295})");
  EXPECT_EQ(Kiv::fromText<CounterTableKey>(text), key);
  // Attributes are matched by name, so their order in the text does not matter.
  EXPECT_EQ(Kiv::fromText<CounterTableKey>(
                "Value('Orva::FlexCounter::CounterTableKey', ** {'fapId': 4294967295, "
                "'featureId': 3})"),
            key);
  // The text stops before its closing brackets; parsing must throw rather than return the
  // half-read key.
  EXPECT_EQ(errorOf([] {
              Kiv::fromText<CounterTableKey>(
                  "Value('Orva::FlexCounter::CounterTableKey', ** {'featureId': 3");
            }),
            "premature end of value type CounterTableKey");
  EXPECT_EQ(errorOf([] {
              Kiv::fromText<CounterTableKey>(
                  "Value('Orva::FlexCounter::CounterTableKey', ** {'size': 3})");
            }),
            "CounterTableKey has no such attribute: size");
}

TEST(PoolProtocol, RequestsResponsesAndTheirRefusals) {
  Agent::PoolRequest const request(0, 0xFFFFFFFF);
  EXPECT_NE(request, Agent::PoolRequest());
  std::string const text = valueToStrep(request);
  EXPECT_EQ(
      text,
      "Value('Orva::FlexCounterAgent::PoolRequest', ** {'requestId': 0, 'fapId': 4294967295})");
  EXPECT_EQ(Kiv::fromText<Agent::PoolRequest>(text), request);
  // An attribute left out of the text keeps its default, here fapId 0, and is no error.
  EXPECT_EQ(Kiv::fromText<Agent::PoolRequest>(
                "Value('Orva::FlexCounterAgent::PoolRequest', ** {'requestId': 4})"),
            Agent::PoolRequest(4, 0));

  auto dir = Agent::configDirFactory("configs");
  auto config = dir->configIs(5, true);
  // Asking again with equal arguments returns the existing entity. A different aggregate flag
  // throws instead of changing the one already there.
  EXPECT_EQ(dir->configIs(5, true), config);
  EXPECT_EQ(errorOf([&] { dir->configIs(5, false); }),
            "Reinstantiating the entity with name '' where constructor parameter attribute "
            "_aggregate has a different value of False than the current value of True not "
            "allowed");
  config->poolRequestIs(request);
  EXPECT_EQ(config->poolRequest(0), request);
  // An id that was never requested reads as a default-constructed request, not as an exception.
  EXPECT_EQ(config->poolRequest(9), Agent::PoolRequest());

  auto status = Agent::statusFactory(5);
  EXPECT_EQ(errorOf([&] { status->poolResponseIs(nullptr); }),
            "null _poolResponse parameter to mutator for "
            "Orva::FlexCounterAgent::Status::poolResponse not allowed\"");
  // A FAP whose flag was never set reads as false.
  EXPECT_FALSE(status->quarnTableCreated(2));

  auto collection = Agent::poolResponseCollectionFactory(5);
  collection->responseIs(U32{1}, U32{100}, U32{8});
  // Id and start index repeat the first call, so the size alone, 4 against 8, causes the refusal.
  EXPECT_EQ(errorOf([&] { collection->responseIs(U32{1}, U32{100}, U32{4}); }),
            "Reinstantiating the entity with name '' where constructor parameter attribute "
            "_size has a different value of 4 than the current value of 8 not allowed");
}

TEST(FlexModel, EnumsSettingsAndFeatureState) {
  EXPECT_EQ(Flex::FlexCounterIndexInstance(4294967295u), Flex::nullIndex);
  // Zero is not a member of the enum, so converting it throws instead of yielding an unnamed
  // value.
  EXPECT_THROW(Flex::FlexCounterIndexInstance(0u), Kiv::RangeException);
  // A cast bypasses that range check; the text then falls back to the type name and the number.
  EXPECT_EQ(stringValue(static_cast<Flex::FlexCounterIndex>(7)), "FlexCounterIndex(7)");
  EXPECT_EQ(stringValue(static_cast<Flex::ConfigState>(7)), "ConfigState(7)");
  EXPECT_EQ(Flex::ConfigStateInstance(Kiv::String8("platformDefault")), Flex::platformDefault);

  auto info = Flex::counterInfoFactory(4096, 0xFFFFFFFF);
  EXPECT_EQ(info->name(), "");
  EXPECT_EQ(info->attributeString(259), "fapId");
  // The index is fixed at construction, so setting it through its text form is refused.
  EXPECT_THROW(Kiv::attributeTextIs(*info, "counterIndex", "5"),
               Kiv::OperationNotSupportedException);

  auto statuses = Flex::featureStatusDirFactory("features");
  auto status = statuses->statusIs(FlexCounters::FeatureId{4}, true);
  EXPECT_TRUE(status->state());
  EXPECT_EQ(statuses->statusIs(FlexCounters::FeatureId{4}, true), status);
  // The second argument is the default state. It belongs to the identity of the entry, so a repeat
  // with another value throws and leaves the first entry as it was, which the last check confirms.
  EXPECT_THROW(statuses->statusIs(FlexCounters::FeatureId{4}, false), Kiv::NameInUseException);
  EXPECT_TRUE(status->defaultState());
}
