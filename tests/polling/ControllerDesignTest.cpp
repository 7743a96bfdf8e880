// The controller design: the interface-to-module map, the machine that keeps it in step with the
// module table, and the reader manager that turns controller statuses into readers.
#include <algorithm>

#include "PollingFixture.h"
#include "polling/CopInfoSm.h"
#include "polling/IntfReaderManagerSm.h"

using namespace PollingTest;

namespace {

/// Module m hosts the ports listed for it.
class TestCopToIntf : public CopToIntfHelper {
 public:
  std::map<U32, std::vector<U32>> ports;
  IntfList copToIntfs(U32 copId) const override {
    IntfList list;
    if (auto it = ports.find(copId); it != ports.end())
      for (U32 p : it->second) list.newIntf(eth(p));
    return list;
  }
};

struct CopRecorder : IntfToCop::NotifieeConst {
  std::vector<Lanx::IntfId> heard;
  bool throwing = false;
  void onCop(Lanx::IntfId intf) override {
    heard.push_back(intf);
    if (throwing) throw Kiv::RangeException("boom");
  }
  void onNotificationException(Kiv::AttributeId) override {}
};

/// A reader directory that records what the manager asks of it.
class RecordingDir : public IntfReaderDir {
 public:
  using IntfReaderDir::IntfReaderDir;
  std::vector<std::string> calls;
  void doAdd(Lanx::IntfId intf) override {
    calls.push_back("add " + intf.shortName());
    IntfReaderDir::doAdd(intf);
  }
  void doRemove(Lanx::IntfId intf) override {
    calls.push_back("remove " + intf.shortName());
    IntfReaderDir::doRemove(intf);
  }
  void hwReset(Lanx::IntfId intf) override {
    calls.push_back("reset " + intf.shortName());
    IntfReaderDir::hwReset(intf);
  }
};

ControllerStatus statusOf(U32 port, Kiv::Ptr<CounterProcessor> processor = nullptr) {
  return ControllerStatus(eth(port), nullptr, std::move(processor));
}

}  // namespace

TEST(IntfList, SetEqualityAndText) {
  IntfList a, b;
  a.newIntf(eth(1));
  a.newIntf(eth(2));
  b.newIntf(eth(2));
  b.newIntf(eth(1));
  EXPECT_EQ(a, b);
  b.newIntf(eth(3));
  EXPECT_NE(a, b);
  EXPECT_EQ(valueToStrep(a), "None");
}

TEST(CopInfoSm, KeepsTheMapInStepWithTheModuleTable) {
  auto table = Kiv::make<FapInfoDir>();
  auto helper = Kiv::make<TestCopToIntf>();
  helper->ports = {{0, {1, 2}}, {1, {3}}, {2, {}}, {3, {2}}};
  auto map = intfToCopFactory();
  table->fapIs(0);
  auto sm = copInfoSmFactory(table, helper, map);
  EXPECT_EQ(map->copSize(), 2u);  // present at construction

  CopRecorder thrower, recorder;
  thrower.throwing = true;
  thrower.notifierIs(map);
  recorder.notifierIs(map);
  table->fapIs(1);
  EXPECT_EQ(recorder.heard, std::vector<Lanx::IntfId>{eth(3)});
  EXPECT_EQ(map->cop(eth(3)), 1u);
  table->fapIs(2);  // no interfaces: nothing changes
  table->fapIs(3);  // port 2 is listed by modules 0 and 3: the one handled last wins
  EXPECT_EQ(map->cop(eth(2)), 3u);
  recorder.heard.clear();
  table->fapInfoIs(0, FapInfo(0, true));  // still present, same value: no pass
  sm->handleCopInfoDir(0);                // a pass over a present module rewrites silently
  EXPECT_EQ(recorder.heard, std::vector<Lanx::IntfId>{eth(2)});  // port 2 back to module 0
  table->fapInfoDel(3);  // removal deletes every listed interface, whatever module it names
  EXPECT_FALSE(map->copHas(eth(2)));
  EXPECT_TRUE(map->copHas(eth(1)));

  // Another table: a full pass over it only; none: the map stays.
  auto other = Kiv::make<FapInfoDir>();
  other->fapIs(3);
  sm->copInfoDirIs(other);
  EXPECT_EQ(map->cop(eth(2)), 3u);
  sm->copInfoDirIs(nullptr);
  EXPECT_EQ(map->copSize(), 3u);
}

TEST(IntfReaderManagerSm, StatusesMakeReadersAndModulesSwitchThem) {
  Rig rig({1, 2, 3});
  rig.start();
  auto dir = Kiv::make<RecordingDir>(rig.snapshots, rig.backEnd, rig.smHelper);
  auto map = intfToCopFactory();
  auto types = controllerTypeStatusDirFactory(Kiv::Name("types"));
  auto voq = controllerTypeStatusFactory(Kiv::Name("voq"));
  auto egress = controllerTypeStatusFactory(Kiv::Name("egress"));
  types->controllerTypeStatusIs(voq);
  voq->controllerStatusIs(statusOf(1));
  map->copIs(eth(1), 0);
  map->copIs(eth(9), 0);  // not listed: ignored
  auto manager = intfReaderManagerSmFactory(map, types, dir);
  ASSERT_TRUE(dir->intfReader(eth(1)));
  EXPECT_TRUE(dir->intfReader(eth(1))->active());

  // Listed before its module is known: a reader that stays off until the map has it.
  voq->controllerStatusIs(statusOf(2));
  EXPECT_FALSE(dir->intfReader(eth(2))->active());
  dir->calls.clear();
  map->copIs(eth(2), 0);
  EXPECT_TRUE(dir->intfReader(eth(2))->active());
  EXPECT_TRUE(dir->calls.empty());

  // An equal status changes nothing; another processor object re-adds.
  voq->controllerStatusIs(statusOf(2));
  EXPECT_TRUE(dir->calls.empty());
  voq->controllerStatusIs(statusOf(2, Kiv::make<CounterProcessor>(1)));
  EXPECT_EQ(dir->calls, std::vector<std::string>{"add Et1/2"});

  // Module gone: reset, then off; the reader stays. Back: on, with no reset and no add.
  dir->calls.clear();
  dir->intfReader(eth(2))->activeIs(false);  // the polling engine may have switched it off
  map->copDel(eth(2));
  EXPECT_EQ(dir->calls, std::vector<std::string>{"reset Et1/2"});
  EXPECT_FALSE(dir->intfReader(eth(2))->active());
  map->copIs(eth(2), 0);
  EXPECT_EQ(dir->calls, std::vector<std::string>{"reset Et1/2"});
  EXPECT_TRUE(dir->intfReader(eth(2))->active());

  // Two types list port 1: one reader, removed with the last listing.
  types->controllerTypeStatusIs(egress);
  egress->controllerStatusIs(statusOf(1));
  dir->calls.clear();
  voq->controllerStatusDel(eth(1));
  EXPECT_TRUE(dir->calls.empty());
  egress->controllerStatusDel(eth(1));
  EXPECT_EQ(dir->calls, std::vector<std::string>{"remove Et1/1"});
  EXPECT_FALSE(dir->intfReader(eth(1)));

  // A type taken out of the directory leaves its readers; put back, it adds them again.
  dir->calls.clear();
  types->controllerTypeStatusDel(Kiv::Name("voq"));
  EXPECT_FALSE(manager->controllerTypeStatusHas(Kiv::Name("voq")));
  EXPECT_TRUE(dir->intfReader(eth(2)));
  types->controllerTypeStatusIs(voq);
  EXPECT_EQ(dir->calls, std::vector<std::string>{"add Et1/2"});

  EXPECT_THROW(manager->controllerTypeStatusIs(nullptr), Kiv::RangeException);
  manager = nullptr;
  EXPECT_TRUE(dir->intfReader(eth(2)));
}
