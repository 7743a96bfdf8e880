// Feature ids, interface kinds and the per-direction status.
#include <gtest/gtest.h>

#include "flex/l3intf/OrvaFlexCounterL3Intf.h"

using namespace Orva::FlexCounter;

// Checks the pure mappings between feature ids, interface kinds, names and directions, then the
// change notification of the status that holds one direction's counters. The mappings need no
// setup; the status test attaches a small listener and counts what it hears.
TEST(L3IntfKinds, FeatureIdsMapToKindsAndBack) {
  struct Row {
    FlexCounters::FeatureId id;
    L3IntfCounterFeature kind;
    FlexCounters::FeatureId direction;
  };
  for (Row const row :
       {Row{1, routedPortCounter, 1}, Row{2, routedPortCounter, 2}, Row{4, subInterfaceCounter, 1},
        Row{5, subInterfaceCounter, 2}, Row{6, sviCounter, 1}, Row{7, sviCounter, 2}}) {
    // Both directions of the mapping are checked on the same row: id 5 gives the sub-interface
    // kind, and that kind with direction 2 gives 5 again.
    EXPECT_EQ(featureIdToL3IntfCounterFeature(row.id), row.kind) << row.id;
    EXPECT_EQ(l3IntfCounterFeatureIdToFeature(row.kind, row.direction), row.id) << row.id;
  }
  // Every Config feature id but 1 is egress.
  EXPECT_EQ(l3IntfCounterFeatureIdToFeature(routedPortCounter, 9), 2u);
  EXPECT_TRUE(isL3IntfFeatureIdOfDirection(6, 1));
  EXPECT_FALSE(isL3IntfFeatureIdOfDirection(7, 1));
  // Id 3 sits between the routed port and sub-interface pairs and belongs to no kind.
  EXPECT_FALSE(isL3IntfFeatureIdOfDirection(3, 2));
  EXPECT_DEATH(featureIdToL3IntfCounterFeature(3), "isL3IntfFeatureId");

  EXPECT_EQ(l3IntfCounterFeatureOf(Lanx::IntfId("Ethernet3/1.200")), subInterfaceCounter);
  EXPECT_EQ(l3IntfCounterFeatureOf(Lanx::IntfId("Vlan100")), sviCounter);
  EXPECT_EQ(l3IntfCounterFeatureOf(Lanx::IntfId("Ethernet3/1")), routedPortCounter);

  EXPECT_EQ(stringValue(static_cast<L3IntfCounterFeature>(3)), "L3IntfCounterFeature(3)");
  EXPECT_THROW(L3IntfCounterFeatureInstance(3), Kiv::RangeException);
  // Names are matched with their case: a capital S is enough to be rejected.
  EXPECT_THROW(L3IntfCounterFeatureInstance(Kiv::String8("SviCounter")), Kiv::RangeException);
  EXPECT_EQ(valueToStrep(routedPortCounter), "'routedPortCounter'");
}

TEST(L3IntfStatus, NotifiesOnlyChanges) {
  struct Recorder : L3IntfFlexCounterStatus::NotifieeConst {
    int heard = 0;
    void onL3IntfCounterInfo(Lanx::IntfId) override { ++heard; }
  };
  auto status = l3IntfFlexCounterStatusFactory("ing");
  Recorder r;
  r.notifierIs(status);
  Lanx::IntfId const intf("Ethernet1");
  // Setting null where no entry exists changes nothing, so it must stay silent.
  status->l3IntfCounterInfoIs(intf, nullptr);
  auto const info = counterInfoFactory(7, FlexCounters::FapId::allFapsId());
  status->l3IntfCounterInfoIs(intf, info);
  status->l3IntfCounterInfoIs(intf, info);
  // Of three calls only the middle one is heard; the last repeats the same pointer.
  EXPECT_EQ(r.heard, 1);
  EXPECT_EQ(status->attributeString(258), "l3IntfCounterInfo");
}
