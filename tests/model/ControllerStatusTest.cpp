// The controller-status table.
#include <gtest/gtest.h>

#include "model/CounterControllerStatus.h"

using namespace Orva::Counters;

namespace {

Lanx::IntfId eth(U32 port) { return Lanx::IntfId::ethernet(1, port); }

struct StatusRecorder : ControllerTypeStatus::NotifieeConst {
  std::vector<Lanx::IntfId> heard;
  std::vector<bool> presentWhenHeard;
  void onControllerStatus(Lanx::IntfId intf) override {
    heard.push_back(intf);
    // Asks the table for the row while the notification is still running, so the test can tell
    // whether a change is applied before or after its listeners hear of it.
    presentWhenHeard.push_back(notifier()->controllerStatusHas(intf));
  }
};

std::string parseError(std::string const& text) {
  try {
    // The parsed value is dropped because only the error text matters. An exception of another
    // type is not caught here and fails the calling test.
    Kiv::fromText<ControllerStatus>(text);
  } catch (Kiv::RangeException const& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(ControllerTypeStatus, NotifiesOnlyRealChanges) {
  auto type = controllerTypeStatusFactory(Kiv::Name("voq"));
  StatusRecorder recorder;
  recorder.notifierIs(type);
  auto table = asicEntryDirFactory(1);
  auto processor = Kiv::make<CounterProcessor>(1);
  type->controllerStatusIs(ControllerStatus(eth(1), table, processor));
  type->controllerStatusIs(ControllerStatus(eth(1), table, processor));
  // This row has the same port and table but a newly made processor. Processors are compared by
  // identity, so it counts as a change: the insertion and this replacement give two notifications,
  // and the identical second call gives none.
  type->controllerStatusIs(ControllerStatus(eth(1), table, Kiv::make<CounterProcessor>(1)));
  EXPECT_EQ(recorder.heard.size(), 2u);
  // Deleting a port that has no row returns a default row and stays silent, as the total of three
  // after both deletions shows.
  EXPECT_EQ(type->controllerStatusDel(eth(9)), ControllerStatus());
  type->controllerStatusDel(eth(1));
  EXPECT_EQ(recorder.heard.size(), 3u);
  // The row is already gone when the deletion is announced, so a listener cannot look up the old
  // value from its callback.
  EXPECT_FALSE(recorder.presentWhenHeard.back());

  auto dir = controllerTypeStatusDirFactory(Kiv::Name("types"));
  dir->controllerTypeStatusIs(type);
  dir->controllerTypeStatusIs(type);
  EXPECT_EQ(dir->controllerTypeStatusSize(), 1u);
  try {
    dir->controllerTypeStatusIs(nullptr);
    FAIL();
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(),
                 "null _controllerTypeStatus parameter to mutator for "
                 "Orva::Counters::ControllerTypeStatusDir::controllerTypeStatus not "
                 "allowed\"");
  }
  EXPECT_EQ(type->attributeString(258), "controllerStatus");
}

TEST(ControllerStatus, TextForm) {
  ControllerStatus const status(eth(2));
  std::string const text = valueToStrep(status);
  EXPECT_EQ(text,
            "Value('Orva::Counters::ControllerStatus', ** {'intfId': 'Ethernet1/2', "
            "'regTableList': None, 'processor': None})");
  EXPECT_EQ(Kiv::fromText<ControllerStatus>(text), status);
  // Attributes left out of the text keep their default values, whereas an unknown attribute is an
  // error.
  EXPECT_EQ(Kiv::fromText<ControllerStatus>("Value('Orva::Counters::ControllerStatus', ** {})"),
            ControllerStatus());
  EXPECT_EQ(parseError("Value('Orva::Counters::ControllerStatus', ** {'other': 1})"),
            "ControllerStatus has no such attribute: other");
  EXPECT_EQ(parseError("Value('Orva::Counters::ControllerStatus', ** {'intfId': 'Ethernet1/2', "),
            "premature end of value type ControllerStatus");
  // Tries each proper prefix, from no characters up to all but the last one. The full text is left
  // out because it parses. The assertion stops at the first failing cut and prints that prefix.
  for (size_t cut = 0; cut < text.size(); ++cut) {
    ASSERT_EQ(parseError(text.substr(0, cut)), "premature end of value type ControllerStatus")
        << text.substr(0, cut);
  }
}
