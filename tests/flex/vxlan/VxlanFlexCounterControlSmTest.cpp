// The VNI and VTEP feature controls: configuration to engines, effective state, clear requests.
#include <gtest/gtest.h>

#include "VxlanFixture.h"
#include "support/TraceCapture.h"

using namespace VxlanTest;
using Flex::disabled;
using Flex::enabled;
using Flex::platformDefault;

namespace {

// Drives the VNI and VTEP controls through the feature configuration and checks the engine each
// one creates or drops, the effective state it writes and the clear requests it passes on. Both
// controls share the configuration, status and clear-request objects, so each also sees entries
// meant for the other. The bench uses the same-process wiring, and the tests read results straight
// after a configuration change or clear request without delivering anything.
struct ControlBench : VxlanBench {
  Kiv::Ptr<Flex::FeatureConfigDir> config = Flex::featureConfigDirFactory("config");
  Kiv::Ptr<Flex::FeatureStatusDir> status = Flex::featureStatusDirFactory("status");

  ControlBench() : VxlanBench(false) {
    // Both features need a status entry before a control starts, because a change to a feature
    // without one is refused.
    status->statusIs(vniFeature, false);
    status->statusIs(vtepFeature, false);
  }
  Kiv::Ptr<Flex::VniFlexCounterControlSm> vni() {
    return Flex::VniFlexCounterControlSmIs(x->vniConfig, w->engineConfigDir, w->engineStatusDir,
                                           config, status, x->vniHook, w->engineTables,
                                           x->vniStatus, x->vniInfo, x->clear);
  }
  Kiv::Ptr<Flex::VtepFlexCounterControlSm> vtep() {
    return Flex::VtepFlexCounterControlSmIs(x->vtepConfig, w->engineConfigDir, w->engineStatusDir,
                                            config, status, x->vtepHook, w->engineTables,
                                            x->vtepStatus, x->hwStatus, x->her, x->clear);
  }
  // Needs the feature's status entry to exist, so it can't be called after statusDel.
  bool state(FlexCounters::FeatureId f) { return status->status(f)->state(); }
};

}  // namespace

TEST(VxlanControl, TheEngineLivesWhileTheFeatureIsEnabled) {
  ControlBench b;
  b.config->featureIs(vniFeature, enabled);
  auto control = b.vni();
  ASSERT_TRUE(control->vniFlexCounterSm());
  EXPECT_TRUE(b.state(vniFeature));
  auto const engine = control->vniFlexCounterSm();
  // Notifying again with an unchanged setting must keep the same engine, since a new one would
  // have to build its counts afresh. The local pointer keeps the first engine alive, so a
  // replacement could not reuse its address and pass the comparison.
  b.config->featureNotify(vniFeature);
  EXPECT_EQ(control->vniFlexCounterSm(), engine);

  TestSupport::TraceCapture trace({"OrvaFlexCounterVxlan"});
  b.config->featureIs(vtepFeature, enabled);
  // Only the VNI control exists here, so the single trace shows that it hears the other feature's
  // change and leaves its own engine alone.
  EXPECT_EQ(trace.count("handleFeatureConfig"), 1u);
  EXPECT_TRUE(control->vniFlexCounterSm());

  b.config->featureIs(vniFeature, platformDefault);
  EXPECT_TRUE(trace.contains("refused: platformDefault is no setting for this feature"));
  EXPECT_TRUE(control->vniFlexCounterSm());
  // A removed configuration entry counts as off, unlike the refused platformDefault above, which
  // left the engine running.
  b.config->featureDel(vniFeature);
  EXPECT_FALSE(control->vniFlexCounterSm());
  EXPECT_FALSE(b.state(vniFeature));

  // Without its FeatureStatus a change is refused.
  b.status->statusDel(vniFeature);
  b.config->featureIs(vniFeature, enabled);
  EXPECT_TRUE(trace.contains("refused: the feature has no FeatureStatus"));
  EXPECT_FALSE(control->vniFlexCounterSm());
}

TEST(VxlanControl, OnlyTheVtepControlClearsTheConfigOfAFeatureOffAtStart) {
  ControlBench b;
  // Engine configuration entries are present while neither feature is enabled, as after a restart
  // with the features turned off.
  b.w->engineConfigDir->configIs(vniFeature, true);
  b.w->engineConfigDir->configIs(vtepFeature, true);
  TestSupport::TraceCapture trace({"OrvaFlexCounterVxlan"});
  auto vni = b.vni();
  auto vtep = b.vtep();
  EXPECT_TRUE(b.w->engineConfigDir->config(vniFeature));
  EXPECT_FALSE(b.w->engineConfigDir->config(vtepFeature));
  EXPECT_EQ(trace.count("Restart case with feature turned off, clear config"), 1u);
}

TEST(VxlanControl, ClearRequestsClearOneCounterOrAll) {
  ControlBench b;
  b.config->featureIs(vniFeature, enabled);
  b.config->featureIs(vtepFeature, enabled);
  auto vni = b.vni();
  auto vtep = b.vtep();
  auto& x = *b.x;
  for (U32 v : {5000, 5001}) x.mapIs(vti1, v);
  for (IpAddr a : {vtepA, vtepB}) x.remoteIs(vti1, a);
  // Reads packets in the order 5000, 5001, vtepA, vtepB, looking up each index afresh.
  auto counts = [&] {
    auto const& s = vni->vniFlexCounterSm();
    auto const& t = vtep->vtepFlexCounterSm();
    return std::vector<U64>{s->getCounter(allFaps, x.index(5000)).packets(),
                            s->getCounter(allFaps, x.index(5001)).packets(),
                            t->getCounter(allFaps, x.index(vtepA)).packets(),
                            t->getCounter(allFaps, x.index(vtepB)).packets()};
  };
  auto traffic = [&] {
    for (U32 v : {5000, 5001}) x.traffic(vniFeature, x.index(v), 1);
    for (IpAddr a : {vtepA, vtepB}) x.traffic(vtepFeature, x.index(a), 1);
  };
  traffic();
  x.clear->vniClearRequestIs(VniOrNone(5000), 1.0);
  x.clear->vtepClearRequestIs(vtepA, 1.0);
  // Each counter had one packet; only the VNI and the VTEP named in the requests drop to 0.
  EXPECT_EQ(counts(), (std::vector<U64>{0, 1, 0, 1}));

  // Removing a request clears nothing.
  traffic();
  x.clear->vniClearRequestDel(VniOrNone(5000));
  x.clear->vtepClearRequestDel(vtepA);
  EXPECT_EQ(counts(), (std::vector<U64>{1, 2, 1, 2}));

  x.clear->vniClearRequestIs(VniOrNone::invalidVni(), 2.0);
  x.clear->vtepClearRequestIs(IpAddr("255.255.255.255"), 2.0);
  EXPECT_EQ(counts(), (std::vector<U64>{0, 0, 0, 0}));

  // With the feature off a request is only traced.
  b.config->featureIs(vniFeature, disabled);
  TestSupport::TraceCapture trace({"OrvaFlexCounterVxlan"});
  x.clear->vniClearRequestIs(VniOrNone(5001), 3.0);
  EXPECT_TRUE(trace.contains("handleVniClearRequest vni: 5001"));
}
