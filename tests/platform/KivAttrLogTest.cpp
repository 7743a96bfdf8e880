// The attribute log, tested on a type that has every kind of attribute and collection: a replica
// hears what the source heard and holds what the source holds, after every message.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"

namespace LogTest {

KIV_ENUM(Shade, (dark, 0), (light, 1));

// The bool stays the last field. The damage test overwrites the final byte of a message that sets
// a Sample and expects that byte to be the bool.
class Sample {
 public:
  KIV_VALUE(Sample, (U32, count, 0), (Shade, shade, dark), (bool, on, false));
};

using Slot = Kiv::Bounded<"Slot", U8, 0, 9>;

/// Hooks that write down what they hear, whichever way the framework passes the key.
#define LOG_TEST_HEAR(Name, Key) \
  virtual void on##Name(Key key) { hear(#Name " " + Kiv::textOf(key)); }
// A plain attribute has no key, so only its name is noted, such as "Label". Its value is not
// recorded here; the tests compare values through dump.
#define LOG_TEST_HEAR_ATTRIBUTE(Name) \
  virtual void on##Name() { hear(#Name); }

// A Node holds Nodes of its own in three instantiating collections, so one type gives a tree of
// any depth and references that point up, down, sideways or out of it.
class Node : public Kiv::Entity {
  KIV_TYPE(Node, Kiv::Entity)
 public:
  // number_ is the member behind the constant number declared below, so it is set here once and
  // has no setter in this class.
  Node(Kiv::Name name, U32 number) : Entity(std::move(name)), number_(number) {}
  // The three collections that create members are emptied in the destructor's body, so the
  // removals run while every member of this Node still exists. The language destroys the other
  // collections only after the body ends.
  ~Node() override {
    childDelAll();
    hashChildDelAll();
    queueChildDelAll();
  }
  // Each hook adds one line to heard: the name, and for a collection the key as text. A string key
  // appears in quotes, so a change of sample "a" reads "Sample 'a'" and the removal of child 2
  // reads "Child 2". An insertion, a change and a removal of the same key look alike.
  struct NotifieeConst : Kiv::Reactor<Node const> {
    using Reactor::Reactor;
    // Grows until a test clears it. Replication clears only the source's list, once at the start,
    // so later comparisons cover the whole history and its order.
    std::vector<std::string> heard;
    void hear(std::string what) { heard.push_back(std::move(what)); }
    LOG_TEST_HEAR(Link, Kiv::String8)
    LOG_TEST_HEAR(Child, U32)
    LOG_TEST_HEAR(HashChild, U32)
    LOG_TEST_HEAR(QueueChild, U32)
    LOG_TEST_HEAR(Flag, U32)
    LOG_TEST_HEAR(Sample, Kiv::String8)
    LOG_TEST_HEAR(Tag, U16)
    LOG_TEST_HEAR(Other, U32)
    LOG_TEST_HEAR(QueueOther, U32)
    LOG_TEST_HEAR(ByNumber, U32)
    LOG_TEST_HEAR(OrderedByNumber, U32)
    LOG_TEST_HEAR(Slot, size_t)
    LOG_TEST_HEAR_ATTRIBUTE(On)
    LOG_TEST_HEAR_ATTRIBUTE(Small)
    LOG_TEST_HEAR_ATTRIBUTE(Wide)
    LOG_TEST_HEAR_ATTRIBUTE(Ratio)
    LOG_TEST_HEAR_ATTRIBUTE(Shade)
    LOG_TEST_HEAR_ATTRIBUTE(Label)
    LOG_TEST_HEAR_ATTRIBUTE(Site)
    LOG_TEST_HEAR_ATTRIBUTE(Position)
    LOG_TEST_HEAR_ATTRIBUTE(Intf)
    LOG_TEST_HEAR_ATTRIBUTE(Reading)
  };

  KIV_CONSTANT(258, number, U32);
  // Lower than the collection whose members it points at: a snapshot must still resolve it.
  KIV_ORDERED_REFERENCE_COLLECTION(259, link, Link, Kiv::String8, Node);
  // A member takes its key both as its name and as its number: hashChild(4) is named "4", and
  // queueChild(7) is found under 7 in orderedByNumber.
  KIV_ORDERED_INSTANTIATING_COLLECTION(260, child, Child, U32, Node, 0);
  KIV_INSTANTIATING_COLLECTION(261, hashChild, HashChild, U32, Node, 0);
  KIV_QUEUE_INSTANTIATING_COLLECTION(262, queueChild, QueueChild, U32, Node, 0);
  KIV_VALUE_COLLECTION(263, flag, Flag, U32, bool);
  KIV_ORDERED_VALUE_COLLECTION(264, sample, Sample, Kiv::String8, LogTest::Sample);
  KIV_QUEUE_VALUE_COLLECTION(265, tag, Tag, U16, Kiv::Name);
  KIV_REFERENCE_COLLECTION(266, other, Other, U32, Node);
  KIV_QUEUE_REFERENCE_COLLECTION(267, queueOther, QueueOther, U32, Node);
  // The key is read from the member's own number, so callers pass none: byNumberIs(elsewhere)
  // files a node whose number is 40 under 40.
  KIV_KEYED_REFERENCE_COLLECTION(268, byNumber, ByNumber, U32, Node, number);
  KIV_ORDERED_KEYED_REFERENCE_COLLECTION(269, orderedByNumber, OrderedByNumber, U32, Node, number);
  // Four elements, with indexes 0 to 3. Tests that derive an index take it modulo 4.
  KIV_ARRAY_COLLECTION(270, slot, Slot, U64, 4);
  KIV_ATTRIBUTE(271, on, On, bool, false);
  KIV_ATTRIBUTE(272, small, Small, U8, 0);
  KIV_ATTRIBUTE(273, wide, Wide, S64, 0);
  KIV_ATTRIBUTE(274, ratio, Ratio, double, 0);
  KIV_ATTRIBUTE(275, shade, Shade, LogTest::Shade, dark);
  KIV_ATTRIBUTE(276, label, Label, Kiv::String8, Kiv::String8());
  KIV_ATTRIBUTE(277, site, Site, Kiv::Name, Kiv::Name());
  // Slot accepts 0 to 9 only, which is why fill takes its salt modulo 10.
  KIV_ATTRIBUTE(278, position, Position, Slot, Slot());
  KIV_ATTRIBUTE(279, intf, Intf, Lanx::IntfId, Lanx::IntfId());
  KIV_ATTRIBUTE(280, reading, Reading, LogTest::Sample, LogTest::Sample());
  // The list matches the constructor's parameters after the name: U32 for Node and for Leaf,
  // nothing for Box. Change the two together.
  KIV_REPLICATED(U32);
};

/// A member with nothing but plain attributes, in a directory of them.
class Leaf : public Kiv::Entity {
  KIV_TYPE(Leaf, Kiv::Entity)
 public:
  Leaf(Kiv::Name name, U32 number) : Entity(std::move(name)), number_(number) {}
  // The hooks are empty rather than pure, so a reactor such as Remover overrides just the one it
  // needs.
  struct NotifieeConst : Kiv::Reactor<Leaf const> {
    using Reactor::Reactor;
    virtual void onLabel() {}
    virtual void onWeight() {}
  };
  // Identifiers are counted per type: Node, Leaf and Box each begin at 258.
  KIV_CONSTANT(258, number, U32);
  KIV_ATTRIBUTE(259, label, Label, Kiv::String8, Kiv::String8());
  KIV_ATTRIBUTE(260, weight, Weight, U32, 0);
  KIV_REPLICATED(U32);
};

// The smallest tree that has a member to remove: one ordered collection of leaves and no
// attributes of its own.
class Box : public Kiv::Entity {
  KIV_TYPE(Box, Kiv::Entity)
 public:
  explicit Box(Kiv::Name name) : Entity(std::move(name)) {}
  ~Box() override { leafDelAll(); }
  struct NotifieeConst : Kiv::Reactor<Box const> {
    virtual void onLeaf(U32) {}
  };
  KIV_ORDERED_INSTANTIATING_COLLECTION(258, leaf, Leaf, U32, Leaf, 0);
  KIV_REPLICATED();
};

Kiv::Ptr<Node> node(char const* name, U32 number) {
  return Kiv::make<Node>(Kiv::Name(name), number);
}

/// Everything a reader can see of a tree: each attribute's text, the members' below.
std::string dump(Kiv::Entity const& entity, std::string const& indent = "") {
  // Only the type and the name identify an entity here, never its address. Two trees with equal
  // text compare equal, so the tests check separately that a reference names the very object it
  // should.
  std::string out = indent + entity.fwkType().name() + " " + entity.name().str() + "\n";
  for (Kiv::AttributeInfo const* a : entity.fwkType().attributes()) {
    // Not every attribute need have a reader, hence the test. Attributes stand two spaces deeper
    // than their entity and members four, so a root's child begins at column 4 and the child's
    // attributes at column 6.
    if (a->read) out += indent + "  " + a->name + " = " + a->read(entity).str() + "\n";
    // The only place where dump recurses. An attribute without eachChild adds at most its one line
    // of text.
    if (a->eachChild)
      a->eachChild(entity, [&](Kiv::Entity& child, std::string const&) {
        out += dump(child, indent + "    ");
      });
  }
  return out;
}

/// A source tree, its writer, and a replica that applies each message as it comes, with a
/// reactor on each root.
struct Replication {
  // Declared before sourceHears, which is initialised from it. Members are destroyed in reverse
  // order, so the writer goes before the wire its callback appends to and before the source it
  // follows.
  Kiv::Ptr<Node> source = node("root", 0);
  Node::NotifieeConst sourceHears{source.ptr()};
  std::vector<std::string> wire;
  Kiv::AttributeLogReader reader;
  // Empty until start, so that a test can fill the source first and have that state arrive in the
  // snapshot instead of as changes.
  std::unique_ptr<Kiv::AttributeLogWriter> writer;
  // Bound only in start, because there is no replica to listen to until the snapshot has been
  // applied.
  Node::NotifieeConst replicaHears;

  void start() {
    // The constructor already sends the snapshot through the callback, so the wire has something
    // to deliver on the next line. The callback keeps this, so a started Replication must stay
    // where it is.
    writer = std::make_unique<Kiv::AttributeLogWriter>(
        source, [this](std::string const& m) { wire.push_back(m); });
    deliver();
    // The source's reactor also heard the changes made before the snapshot, which the replica's
    // reactor could not. Clearing makes both lists start empty at the same state.
    sourceHears.heard.clear();
    replicaHears.notifierIs(replica());
  }
  Kiv::Ptr<Node> replica() const { return Kiv::ptr_cast<Node>(reader.root()); }
  // Applies the messages in the order written and then empties the wire, so each call delivers
  // only what is new. A refused message fails the test but does not stop the later ones.
  void deliver() {
    for (auto const& m : wire) EXPECT_TRUE(reader.apply(m)) << "message refused";
    wire.clear();
  }
};

}  // namespace LogTest

using namespace LogTest;

TEST(KivAttrLog, EveryKindRoundTripsWithWhatItsReactorsHeard) {
  Replication r;
  // This node has no place in the source tree, so a reference to it cannot be resolved to a
  // member. The label set here is how the end of the test sees that its content travelled too.
  Kiv::Ptr<Node> elsewhere = node("elsewhere", 40);
  elsewhere->labelIs("out of the tree");
  // Before the snapshot: a member, and a reference to it from a collection of a lower
  // identifier, which the snapshot carries first.
  r.source->childIs(U32{1});
  r.source->linkIs("first", r.source->child(1));
  r.start();
  ASSERT_TRUE(r.replica());
  EXPECT_EQ(r.replica()->link("first").ptr(), r.replica()->child(1).ptr());
  Node& s = *r.source;
  struct Step {
    char const* what;
    std::function<void()> change;
  };
  // The order matters, because later steps use what earlier ones made. For example, newOther
  // points at hashChild(4), and hashChildDelAll later removes that member while the reference
  // remains.
  std::vector<Step> const steps{
      {"on", [&] { s.onIs(true); }},
      {"small", [&] { s.smallIs(200); }},
      {"wide", [&] { s.wideIs(-5); }},
      {"ratio", [&] { s.ratioIs(0.25); }},
      {"shade", [&] { s.shadeIs(light); }},
      {"label", [&] { s.labelIs("top"); }},
      {"site", [&] { s.siteIs(Kiv::Name("lab")); }},
      {"position", [&] { s.positionIs(Slot(7)); }},
      {"intf", [&] { s.intfIs(Lanx::IntfId("Ethernet3/1")); }},
      {"reading", [&] { s.readingIs(Sample(3, light, true)); }},
      {"flagIs", [&] { s.flagIs(1, true); }},
      {"newFlag", [&] { s.newFlag(2, false); }},
      {"newFlag again", [&] { s.newFlag(2, true); }},
      {"flagDel", [&] { s.flagDel(1); }},
      {"sampleIs", [&] { s.sampleIs("a", Sample(1, dark, true)); }},
      {"newSample", [&] { s.newSample("b", Sample(2, light, false)); }},
      {"tagIs", [&] { s.tagIs(3, Kiv::Name("x")); }},
      {"newTag", [&] { s.newTag(4, Kiv::Name("y")); }},
      {"slotIs", [&] { s.slotIs(2, 99); }},
      {"childIs", [&] { s.childIs(U32{2}); }},
      {"newChild", [&] { s.newChild(U32{3}); }},
      {"hashChildIs", [&] { s.hashChildIs(U32{4}); }},
      {"newHashChild", [&] { s.newHashChild(U32{5}); }},
      {"queueChildIs", [&] { s.queueChildIs(U32{6}); }},
      {"newQueueChild", [&] { s.newQueueChild(U32{7}); }},
      {"grandchild", [&] { s.child(1)->childIs(U32{11})->labelIs("deep"); }},
      {"linkIs in tree", [&] { s.linkIs("one", s.child(1)); }},
      {"newLink to a grandchild", [&] { s.newLink("deep", s.child(1)->child(11)); }},
      {"otherIs elsewhere", [&] { s.otherIs(8, elsewhere); }},
      {"newOther in tree", [&] { s.newOther(9, s.hashChild(4)); }},
      {"queueOtherIs", [&] { s.queueOtherIs(1, s.queueChild(6)); }},
      {"newQueueOther", [&] { s.newQueueOther(2, elsewhere); }},
      {"byNumberIs", [&] { s.byNumberIs(s.child(2)); }},
      {"newByNumber", [&] { s.newByNumber(elsewhere); }},
      {"orderedByNumberIs", [&] { s.orderedByNumberIs(s.child(3)); }},
      {"newOrderedByNumber", [&] { s.newOrderedByNumber(s.queueChild(7)); }},
      {"member changes", [&] { s.child(3)->slotIs(0, 1); }},
      {"otherIs null", [&] { s.otherIs(8, nullptr); }},
      {"childDel", [&] { s.childDel(U32{2}); }},
      {"queueOtherDel", [&] { s.queueOtherDel(1); }},
      {"hashChildDelAll", [&] { s.hashChildDelAll(); }},
      {"tagDelAll", [&] { s.tagDelAll(); }},
      {"slot back to 0", [&] { s.slotIs(2, 0); }},
  };
  // Delivering after each step ties a mismatch to the one change that caused it. The assertions
  // stop at the first, since every later comparison would carry the same difference.
  for (auto const& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    r.deliver();
    ASSERT_EQ(dump(*r.replica()), dump(s));
    // Compares everything heard since start, so a notification that is lost, doubled or out of
    // order shows at the step where it happens.
    ASSERT_EQ(r.replicaHears.heard, r.sourceHears.heard);
  }
  // References into the tree name the replica's own members.
  Node& replica = *r.replica();
  // dump compares text only, so the identity of the referred objects is checked here.
  EXPECT_EQ(replica.link("one").ptr(), replica.child(1).ptr());
  EXPECT_EQ(replica.link("deep").ptr(), replica.child(1)->child(11).ptr());
  EXPECT_EQ(replica.other(9)->name(), "4");
  EXPECT_EQ(replica.other(9)->parent(), nullptr) << "removed, and still referred to";
  // The key 7 comes from the number of queueChild(7), which the replica's member must therefore
  // have been created with.
  EXPECT_EQ(replica.orderedByNumber(7).ptr(), replica.queueChild(7).ptr());
  EXPECT_EQ(replica.byNumber(40)->label(), "out of the tree");
  EXPECT_EQ(r.reader.refused(), 0u);
}

TEST(KivAttrLog, NewOperationsAdvanceTheVersion) {
  auto n = node("n", 0);
  struct Case {
    char const* what;
    std::function<void()> insert;
  };
  for (Case const& c : std::vector<Case>{{"value", [&] { n->newFlag(1, true); }},
                                         {"reference", [&] { n->newOther(1, node("r", 1)); }},
                                         {"keyed reference", [&] { n->newByNumber(node("k", 2)); }},
                                         {"member", [&] { n->newChild(U32{3}); }}}) {
    // Read anew for each case, because the insertions before it have already raised the version.
    // The test asks for an increase and not for a particular step.
    U64 const before = n->version();
    c.insert();
    EXPECT_GT(n->version(), before) << c.what;
  }
}

TEST(KivAttrLog, ReferencesBackToTheRootAndBetweenOutsidersEnd) {
  Replication r;
  // Ties a and b in a ring, each under key 1 of the other. Only a links back to the root, so the
  // replica's b must show no such link.
  auto tie = [&](Kiv::Ptr<Node> const& a, Kiv::Ptr<Node> const& b) {
    a->otherIs(1, b);
    b->otherIs(1, a);
    a->linkIs("root", r.source);
  };
  // In the snapshot: the root refers to itself and to a pair of outsiders that refer to each
  // other and back to the root.
  auto x = node("x", 1), y = node("y", 2);
  tie(x, y);
  r.source->linkIs("self", r.source);
  r.source->otherIs(1, x);
  r.start();
  // And in a change.
  auto z = node("z", 3), w = node("w", 4);
  tie(z, w);
  r.source->otherIs(2, z);
  r.deliver();

  Kiv::Ptr<Node> replica = r.replica();
  ASSERT_TRUE(replica);
  EXPECT_EQ(replica->link("self").ptr(), replica.ptr());
  // Key 1 holds the pair that came in the snapshot and key 2 the pair that came in a change; both
  // must look the same.
  for (U32 key : {1u, 2u}) {
    SCOPED_TRACE(key);
    Kiv::Ptr<Node> a = replica->other(key);
    ASSERT_TRUE(a && a->other(1));
    // Going round the ring must end at the same object, not at an equal copy of it.
    EXPECT_EQ(a->other(1)->other(1).ptr(), a.ptr());
    EXPECT_EQ(a->link("root").ptr(), replica.ptr());
    EXPECT_EQ(a->other(1)->link("root").ptr(), nullptr);
  }
  // The cycles would outlive the test.
  for (Kiv::Ptr<Node> const& tree : {r.source, replica}) {
    for (U32 key : {1u, 2u}) {
      tree->other(key)->linkDel("root");
      // The order counts: b is reached through a's entry 1, so b's reference to a is dropped first
      // and the entry that leads to b afterwards.
      tree->other(key)->other(1)->otherDel(1);
      tree->other(key)->otherDel(1);
    }
    tree->linkDel("self");
  }
}

TEST(KivAttrLog, ADetachedMemberIsNoLongerFollowed) {
  Replication r;
  r.start();
  // Holding the pointer keeps the member alive after its removal, so that the test can go on
  // changing it.
  Kiv::Ptr<Node> old = r.source->childIs(U32{7});
  old->childIs(U32{1});
  // Key 8 gets no successor, unlike key 7, so both a replaced and a merely removed member are
  // covered.
  Kiv::Ptr<Node> gone = r.source->childIs(U32{8});
  r.source->childDel(U32{7});
  r.source->childIs(U32{7});  // a successor under the same key
  r.source->childDel(U32{8});
  r.deliver();
  struct Case {
    char const* what;
    std::function<void()> change;
  };
  for (Case const& c :
       std::vector<Case>{{"attribute of the replaced", [&] { old->labelIs("stale"); }},
                         {"collection of the replaced", [&] { old->flagIs(1, true); }},
                         {"member of the replaced", [&] { old->child(1)->labelIs("stale"); }},
                         {"new member of the replaced", [&] { old->childIs(U32{2}); }},
                         {"attribute of the removed", [&] { gone->labelIs("stale"); }}}) {
    SCOPED_TRACE(c.what);
    c.change();
    // Equal dumps alone would not prove this, since the replica could have ignored a stray
    // message. The writer must not have written one at all.
    EXPECT_TRUE(r.wire.empty());
    r.deliver();
    EXPECT_EQ(dump(*r.replica()), dump(*r.source));
  }
  // The member that took the key is followed.
  r.source->child(7)->labelIs("new");
  r.deliver();
  EXPECT_EQ(r.replica()->child(7)->label(), "new");
}

TEST(KivAttrLog, ARestartedWritersSnapshotChangesTheReplicaTheHostHolds) {
  auto elsewhere = node("elsewhere", 40);
  auto first = node("root", 0);
  first->flagIs(1, true);
  first->flagIs(2, true);
  first->sampleIs("a", Sample(1, dark, false));
  first->childIs(U32{1})->labelIs("one");
  first->childIs(U32{2});
  first->linkIs("one", first->child(1));
  first->otherIs(7, elsewhere);
  first->slotIs(1, 5);
  Kiv::AttributeLogReader reader;
  std::vector<std::string> wire;
  auto deliver = [&] {
    for (auto const& m : wire) EXPECT_TRUE(reader.apply(m));
    wire.clear();
  };
  {
    // The writer lives just long enough to send its snapshot. The reader outlives it and meets the
    // next writer with its replica in place.
    Kiv::AttributeLogWriter writer(first, [&](std::string const& m) { wire.push_back(m); });
  }
  deliver();
  Kiv::Ptr<Node> held = Kiv::ptr_cast<Node>(reader.root());
  ASSERT_TRUE(held);
  // Kept to show later that the second snapshot changes the existing objects and does not put new
  // ones in their place.
  Kiv::Ptr<Node> heldChild = held->child(1);
  Kiv::Ptr<Node> heldOutsider = held->other(7);
  // Bound after the first snapshot, so these two hear only what the second one changes.
  Node::NotifieeConst root(held.ptr()), child(heldChild.ptr());

  // A second replica of the replica, which hears the restart through the first.
  std::vector<std::string> chained;
  Kiv::AttributeLogReader second;
  // A writer on the replica itself: it sends held's present state at once, and then whatever the
  // restart changes in it.
  Kiv::AttributeLogWriter chain(held, [&](std::string const& m) { chained.push_back(m); });

  // The restarted writer has another state: some entries as they were, some changed, some new,
  // some gone; a new member refers to its own member.
  auto restarted = node("root", 0);
  // Against the first state, flag 1 stays, flag 2 goes and flag 3 is new; sample "a" changes;
  // child 1 gets another label, child 2 goes and child 3 is new; slot 1 falls from 5 back to 0.
  restarted->flagIs(1, true);
  restarted->flagIs(3, true);
  restarted->sampleIs("a", Sample(1, dark, true));
  restarted->childIs(U32{1})->labelIs("uno");
  restarted->childIs(U32{3})->childIs(U32{1});
  restarted->child(3)->linkIs("mine", restarted->child(3)->child(1));
  restarted->linkIs("one", restarted->child(1));
  restarted->otherIs(7, elsewhere);
  {
    Kiv::AttributeLogWriter writer(restarted, [&](std::string const& m) { wire.push_back(m); });
  }
  deliver();

  EXPECT_EQ(reader.root().ptr(), held.ptr());
  EXPECT_EQ(dump(*held), dump(*restarted));
  EXPECT_EQ(held->child(1).ptr(), heldChild.ptr());
  EXPECT_EQ(held->other(7).ptr(), heldOutsider.ptr()) << "an unchanged outsider stays";
  EXPECT_EQ(held->link("one").ptr(), heldChild.ptr());
  EXPECT_EQ(held->child(3)->link("mine").ptr(), held->child(3)->child(1).ptr());
  // Sorted, because the test fixes what is heard and not the order. The unchanged flag 1, link
  // "one" and other 7 must be absent.
  std::vector<std::string> heard = root.heard;
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, (std::vector<std::string>{"Child 2", "Child 3", "Flag 2", "Flag 3", "Sample 'a'",
                                             "Slot 1"}));
  EXPECT_EQ(child.heard, std::vector<std::string>{"Label"});

  // Applied only now, so the second replica passes through the first state and then the changes,
  // and must still end like the restarted source.
  for (auto const& m : chained) EXPECT_TRUE(second.apply(m));
  ASSERT_TRUE(second.root());
  EXPECT_EQ(dump(*second.root()), dump(*restarted));
  auto secondRoot = Kiv::ptr_cast<Node>(second.root());
  EXPECT_EQ(secondRoot->child(3)->link("mine").ptr(), secondRoot->child(3)->child(1).ptr());

  // A snapshot of another entity is refused and changes nothing.
  auto other = node("other", 0);
  {
    Kiv::AttributeLogWriter writer(other, [&](std::string const& m) { wire.push_back(m); });
  }
  // The type and the number are those of the replica's root; only the name differs.
  EXPECT_FALSE(reader.apply(wire.front()));
  wire.clear();
  EXPECT_EQ(dump(*held), dump(*restarted));
}

TEST(KivAttrLog, AReplicaReactorMayRemoveWhatItHearsAbout) {
  auto source = Kiv::make<Box>(Kiv::Name("box"));
  source->leafIs(U32{1});
  Kiv::AttributeLogReader reader;
  std::vector<std::string> wire;
  // Each call makes a writer that lasts for one snapshot. The wire is never emptied here, so the
  // newest message is the one at its back.
  auto send = [&] {
    Kiv::AttributeLogWriter writer(source, [&](std::string const& m) { wire.push_back(m); });
  };
  send();
  ASSERT_TRUE(reader.apply(wire.back()));
  auto replica = Kiv::ptr_cast<Box>(reader.root());
  // The member's reactor takes it out of the replica as soon as it hears of a change, while the
  // restarted writer's state is still being applied to it.
  struct Remover : Leaf::NotifieeConst {
    Kiv::Ptr<Box> box;
    void onLabel() override { box->leafDel(U32{1}); }
  } remover;
  remover.box = replica;
  remover.notifierIs(replica->leaf(1));
  // From here on the reactor's own pointer is what this test holds the box by, and nothing in the
  // test holds the leaf itself.
  replica = nullptr;
  source->leaf(1)->labelIs("changed");
  // A second change to the same leaf, so that the snapshot has more to say about it than the label
  // whose hook removes it.
  source->leaf(1)->weightIs(3);
  send();
  EXPECT_TRUE(reader.apply(wire.back()));
  EXPECT_FALSE(remover.box->leaf(1));
  // Removed and held by nobody, the leaf is gone, and its reactor must have been detached instead
  // of left with a dangling pointer.
  EXPECT_EQ(remover.notifier(), nullptr);
}

TEST(KivAttrLog, ADamagedMessageIsAppliedWholeOrRefusedWhole) {
  unsigned const seed = std::random_device()();
  // The seed differs on each run, so a failure has to print it to be repeatable.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto elsewhere = node("elsewhere", 40);
  elsewhere->readingIs(Sample(2, light, true));
  auto fill = [&](Node& n, U32 salt) {
    n.onIs(salt % 2);
    n.smallIs(salt);
    // The braces widen the salt to a signed 64-bit number before the minus. Negating the U32
    // itself would wrap, and 3 would become 4294967293.
    n.wideIs(-S64{salt});
    n.ratioIs(salt / 4.0);
    n.shadeIs(ShadeInstance(salt % 2));
    n.labelIs("label" + std::to_string(salt));
    n.siteIs(Kiv::Name("site"));
    n.positionIs(Slot(salt % 10));
    n.intfIs(Lanx::IntfId("Ethernet1/1"));
    n.readingIs(Sample(salt, light, salt % 2));
    n.flagIs(salt, true);
    n.sampleIs("s", Sample(salt, dark, true));
    n.tagIs(U16(salt), Kiv::Name("t"));
    n.slotIs(salt % 4, salt);
    n.otherIs(salt, elsewhere);
    n.queueOtherIs(salt, elsewhere);
    n.byNumberIs(elsewhere);
    n.orderedByNumberIs(elsewhere);
  };
  auto source = node("root", 0);
  std::vector<std::string> wire;
  std::unique_ptr<Kiv::AttributeLogWriter> writer;
  for (U32 i = 1; i <= 3; ++i) {
    fill(*source->childIs(i), i);
    source->linkIs("c" + std::to_string(i), source->child(i));
    // The first snapshot therefore holds children 1 and 2 with their links, while child 3 and the
    // root's own values follow as single changes.
    if (i == 2)
      writer = std::make_unique<Kiv::AttributeLogWriter>(
          source, [&](std::string const& m) { wire.push_back(m); });
  }
  fill(*source, 9);
  // Without this the old writer would still be following the source while make_unique builds the
  // new one, since the assignment destroys it last.
  writer.reset();  // a restart: a second snapshot
  writer = std::make_unique<Kiv::AttributeLogWriter>(
      source, [&](std::string const& m) { wire.push_back(m); });

  // A bool of any other value than 0 or 1, as a flag, an attribute and a field of a value.
  source->flagIs(77, true);
  // fill(*source, 9) left this attribute true, as 9 % 2 is 1, so setting it to false is a real
  // change.
  source->onIs(false);
  source->readingIs(Sample(1, dark, true));
  // Relies on each of the three changes above being one message that ends in its bool. Every pass
  // starts a fresh reader and brings it up to date with the undamaged messages before it.
  for (size_t last = wire.size() - 3; last < wire.size(); ++last) {
    Kiv::AttributeLogReader reader;
    for (size_t i = 0; i < last; ++i) ASSERT_TRUE(reader.apply(wire[i]));
    std::string damaged = wire[last];
    damaged.back() = 2;
    EXPECT_FALSE(reader.apply(damaged)) << last;
  }

  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    Kiv::AttributeLogReader reader;
    // The first snapshot is never damaged: without it there would be no replica to compare.
    ASSERT_TRUE(reader.apply(wire[0]));
    auto replica = Kiv::ptr_cast<Node>(reader.root());
    Node::NotifieeConst hears(replica.ptr());
    for (size_t i = 1; i < wire.size(); ++i) {
      std::string message = wire[i];
      // About one message in three gets one to three random bytes, and about one in eight of those
      // is also cut short, possibly to nothing.
      if (random() % 3 == 0) {
        for (int flips = 1 + random() % 3; flips > 0; --flips)
          message[random() % message.size()] = static_cast<char>(random());
        if (random() % 8 == 0) message.resize(random() % message.size());
      }
      // Both records are taken before apply, because a refusal may leave no trace in the replica
      // or in what its root's reactor heard.
      std::string const before = dump(*replica);
      size_t const heardBefore = hears.heard.size();
      // Damage can still yield a valid message, which may then change the replica, so only
      // refusals are compared.
      if (reader.apply(message)) continue;
      ++refused;
      ASSERT_EQ(dump(*replica), before) << "message " << i << " refused in part";
      ASSERT_EQ(hears.heard.size(), heardBefore);
    }
  }
  // Guards the loop itself: if hardly anything were refused, the checks above would pass without
  // having tested much.
  EXPECT_GT(refused, 100) << "damage that the reader never noticed";
}
