// The enable control of an L3 direction: feature ids to kind flags, effective states, and the
// life of the direction's engine.
#include <gtest/gtest.h>

#include "L3Fixture.h"
#include "support/TraceCapture.h"

using namespace L3Test;
using Flex::disabled;
using Flex::enabled;
using Flex::platformDefault;

namespace {

bool state(L3Bench const& b, FlexCounters::FeatureId id) {
  auto status = b.featureStatus->status(id);
  return status && status->state();
}

}  // namespace

TEST(L3CoreSm, StartUpFollowsTheListDefaults) {
  struct Row {
    bool routedDefault;
    bool counting;
    int featureChanges;  // the recomputation's, then doStateMachinesInit's
  };
  for (Row const row : {Row{true, true, 2}, Row{false, false, 1}}) {
    SCOPED_TRACE(row.routedDefault);
    L3Bench b(false);
    b.ingList->featureStateIs(1, row.routedDefault);
    b.ingList->featureStateIs(4, false);
    b.ingList->featureStateIs(6, false);
    b.start(true, false);
    auto const& core = b.core(true);
    EXPECT_EQ(state(b, 1), row.routedDefault);
    EXPECT_FALSE(state(b, 4));
    EXPECT_FALSE(state(b, 6));
    EXPECT_EQ(core->l3FeatureEnabled(Flex::routedPortCounter), row.routedDefault);
    EXPECT_FALSE(core->l3FeatureEnabled(Flex::subInterfaceCounter));
    EXPECT_EQ(core->counterEnabled(), row.counting);
    EXPECT_EQ(core->l3IntfFlexCounterSm() != nullptr, row.counting);
    EXPECT_EQ(b.wrapper->featureChanges, row.featureChanges);
    EXPECT_EQ(b.wrapper->counterTransferClockTimeMin(),
              row.counting ? Kiv::now() + 2.0 : Kiv::endOfTime);
  }
}

TEST(L3CoreSm, AConfigurationChangeWhileCountingRescans) {
  L3Bench b(false);
  b.ingList->featureStateIs(4, false);
  b.start(true, false);
  b.ipIs(sub1);
  auto const& core = b.core(true);
  auto* engine = b.engine(true);
  Kiv::Seconds const deadline = b.wrapper->counterTransferClockTimeMin();
  int const changes = b.wrapper->featureChanges;
  TestSupport::TraceCapture trace({"OrvaFlexCounterL3Intf"});
  Kiv::activityManager()->advance(0.5);

  b.configIs(4, enabled);
  EXPECT_TRUE(state(b, 4));
  EXPECT_TRUE(trace.contains("handleCounterEnabledcounter got toggled for one of the intf type"));
  EXPECT_EQ(b.wrapper->featureChanges, changes + 1);
  EXPECT_GE(b.index(sub1), 0);
  EXPECT_EQ(core->l3IntfFlexCounterSm().ptr(), engine);
  EXPECT_EQ(b.wrapper->counterTransferClockTimeMin(), deadline);

  // Without an entry the kind returns to its list default; an unchanged flag still recomputes.
  b.featureConfig->featureDel(4);
  EXPECT_FALSE(state(b, 4));
  EXPECT_EQ(b.index(sub1), -1);
  b.configIs(4, platformDefault);
  EXPECT_EQ(b.wrapper->featureChanges, changes + 3);
}

TEST(L3CoreSm, IdsOfOtherDirectionsAndFeaturesAreIgnored) {
  L3Bench b(false);
  b.ingList->featureStateIs(5, true);  // an egress id in the ingress list
  TestSupport::TraceCapture trace({"OrvaFlexCounterL3Intf"});
  b.start(true, false);
  EXPECT_TRUE(trace.contains("feature list id 5 ignored: not of this direction"));
  EXPECT_FALSE(b.featureStatus->status(5));
  int const changes = b.wrapper->featureChanges;
  for (FlexCounters::FeatureId id : {2, 5, 7, 9}) b.configIs(id, disabled);
  EXPECT_FALSE(trace.contains("relevant. ConfigState"));
  EXPECT_EQ(b.wrapper->featureChanges, changes);

  // A bulk notification recomputes once when it meets a relevant entry.
  b.featureConfig->featureIs(1, enabled);
  int const before = b.wrapper->featureChanges;
  b.featureConfig->featureNotify(1);
  b.core(true)->handleFcFeatureConfig();
  EXPECT_EQ(b.wrapper->featureChanges, before + 2);
}

TEST(L3CoreSm, TheLastKindOffDeletesTheEngine) {
  L3Bench b(false);
  b.start(true, false);
  b.ipIs(eth1);
  b.ipIs(vlan1);
  TestSupport::TraceCapture trace({"OrvaFlexCounterL3Intf"});
  for (FlexCounters::FeatureId id : {1, 4, 6}) b.configIs(id, disabled);
  EXPECT_TRUE(trace.contains("handleCounterEnabled deleting l3IntfFlexCounterSm for 1"));
  EXPECT_FALSE(b.core(true)->counterEnabled());
  EXPECT_FALSE(b.engine(true));
  EXPECT_EQ(b.ingStatus->l3IntfCounterInfoSize(), 0u);
  EXPECT_TRUE(b.pools->granted.empty());
}

TEST(L3CoreSm, AReactorOrEngineMadeWhileNotificationIsOffHearsNothingUntilItIsBackOn) {
  L3Bench b(false);
  b.start(true, false);
  b.ipIs(eth1);
  auto const core = b.core(true);
  // The feature configuration bound afresh while the core does not listen: its change to every
  // kind off is not heard, and the engine stays.
  core->hasNotificationActiveIs(false);
  core->fcFeatureConfigDirIs(nullptr);
  core->fcFeatureConfigDirIs(b.featureConfig);
  for (FlexCounters::FeatureId id : {1, 4, 6}) b.configIs(id, disabled);
  EXPECT_TRUE(b.engine(true));
  // Listening again, a rebind catches up.
  auto const configOf = [](char const* name, Flex::ConfigState state) {
    auto const dir = Flex::featureConfigDirFactory(name);
    for (FlexCounters::FeatureId id : {1, 4, 6}) dir->featureIs(id, state);
    return dir;
  };
  core->hasNotificationActiveIs(true);
  core->fcFeatureConfigDirIs(configOf("allOff", disabled));
  ASSERT_FALSE(b.engine(true));

  // An engine made while the core does not listen does not listen either.
  core->hasNotificationActiveIs(false);
  core->fcFeatureConfigDirIs(configOf("allOn", enabled));
  ASSERT_TRUE(b.engine(true));
  b.ipIs(eth2);
  EXPECT_EQ(b.index(eth2), -1);
  core->hasNotificationActiveIs(true);
  b.ipIs(eth3);
  EXPECT_GE(b.index(eth3), 0);
}

TEST(L3CoreSm, ARestartWithTheDirectionOffGivesTheCountersBack) {
  L3Bench b(false);
  b.start(true, false);
  b.ipIs(eth1);
  b.stop(true);
  for (FlexCounters::FeatureId id : {1, 4, 6}) b.configIs(id, disabled);
  TestSupport::TraceCapture trace({"OrvaFlexCounterL3Intf"});
  b.start(true, false);
  EXPECT_TRUE(trace.contains("handleCounterEnabled restart recovery for 1"));
  EXPECT_TRUE(trace.contains("handleCounterEnabled cleanup after restart recovery for 1"));
  EXPECT_FALSE(b.core(true)->counterEnabled());
  EXPECT_FALSE(b.engine(true));
  EXPECT_EQ(b.ingStatus->l3IntfCounterInfoSize(), 0u);
  EXPECT_TRUE(b.pools->granted.empty());
}

// After a restart the effective states exist already; a kind without a configuration entry
// still takes its list default, as on a fresh start.
TEST(L3CoreSm, ARestartWithoutConfigurationTakesTheListDefaults) {
  L3Bench b(false);
  b.start(true, false);
  b.ipIs(eth1);
  long long const index = b.index(eth1);
  b.stop(true);
  b.start(true, false);
  EXPECT_TRUE(b.core(true)->l3FeatureEnabled(Flex::routedPortCounter));
  EXPECT_TRUE(b.core(true)->counterEnabled());
  EXPECT_EQ(b.index(eth1), index);
}
