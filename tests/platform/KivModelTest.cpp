// The framework's mechanics, tested once on small types of their own.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/countertypes/Indexes.h"
#include "platform/flexcounters/FlexCounters.h"
#include "platform/kiv/Kiv.h"
#include "platform/lanx/IntfId.h"
#include "platform/vxlan/Vxlan.h"

namespace Demo {

// The numbers are contiguous from 0, and the tests lean on that: 3 is the first number refused,
// and i % 3 yields a valid colour. Adding a colour changes both.
KIV_ENUM(Colour, (red, 0), (green, 1), (blue, 2));

class Pair {
 public:
  // Each triple is type, name and default. An attribute left out of a text keeps its default, so a
  // text with only 'colour': 'green' parses to Pair(0, green). Comparison goes through the
  // attributes in this order.
  KIV_VALUE(Pair, (U32, first, 0), (Colour, colour, red));
};

class Leaf : public Kiv::Entity {
  KIV_TYPE(Leaf, Kiv::Entity)
 public:
  Leaf(Kiv::Name name, U32 index, Kiv::String8 label)
      : Entity(std::move(name)), index_(index), label_(std::move(label)) {}
  struct NotifieeConst : Kiv::Reactor<Leaf const> {
    KIV_ATTRIBUTE_HOOK(Weight);
  };
  KIV_CONSTANT(258, index, U32);
  // A constant is fixed at construction: writing it by name throws OperationNotSupportedException,
  // while weight below can be written that way.
  KIV_CONSTANT(259, label, Kiv::String8);
  KIV_ATTRIBUTE(260, weight, Weight, U64, 7);
  // These are the types the constructor takes after the name, in the same order. Tree takes just a
  // name and so lists none.
  KIV_REPLICATED(U32, Kiv::String8);
};

class Tree : public Kiv::Entity {
  KIV_TYPE(Tree, Kiv::Entity)
 public:
  explicit Tree(Kiv::Name name) : Entity(std::move(name)) {}
  // Runs in the destructor body, so the leaves are removed while the tree's own members still
  // exist. A leaf may be held elsewhere and outlive the tree.
  ~Tree() override { leafDelAll(); }
  struct NotifieeConst : Kiv::Reactor<Tree const> {
    KIV_ATTRIBUTE_HOOK(Colour);
    KIV_COLLECTION_HOOKS(Leaf, U32);
    KIV_COLLECTION_HOOKS(Score, Kiv::String8);
    KIV_COLLECTION_HOOKS(ByLabel, Kiv::String8);
    virtual void onSlot(size_t) {}
  };
  KIV_ATTRIBUTE(258, colour, Colour, Demo::Colour, red);
  // leafIs makes the leaf itself from the key and the remaining constructor arguments, names it
  // after the key (3 gives "3") and sets its parent. Asking again with the same arguments returns
  // the existing leaf; a different label throws NameInUseException.
  KIV_ORDERED_INSTANTIATING_COLLECTION(259, leaf, Leaf, U32, Leaf, 0);
  KIV_VALUE_COLLECTION(260, score, Score, Kiv::String8, Pair);
  // The key is read from the leaf's own label, so byLabelIs takes just the leaf, and null is
  // refused. These are references: the leaf's parent comes from the leaf collection, and leafDel
  // reports no change here.
  KIV_ORDERED_KEYED_REFERENCE_COLLECTION(261, byLabel, ByLabel, Kiv::String8, Leaf const, label);
  // Four slots, indexed 0 to 3; reading slot 4 throws RangeException.
  KIV_ARRAY_COLLECTION(262, slot, Slot, U64, 4);
  KIV_REPLICATED();
};

// Writes down each notification as text in arrival order, so a test can compare the whole history
// at once, including what must not have been heard.
struct Recorder : Tree::NotifieeConst {
  std::vector<std::string> heard;
  bool throwing = false;
  std::vector<Kiv::AttributeId> exceptions;
  void onColour() override {
    heard.push_back("colour");
    // Thrown after the entry is recorded. The framework catches it and passes the attribute's id
    // to onNotificationException, so colourIs returns normally to its caller.
    if (throwing) throw Kiv::RangeException("boom");
  }
  void onLeaf(U32 k) override { heard.push_back("leaf " + std::to_string(k)); }
  void onScore(Kiv::String8 k) override { heard.push_back("score " + k); }
  void onByLabel(Kiv::String8 k) override { heard.push_back("byLabel " + k); }
  void onNotificationException(Kiv::AttributeId id) override { exceptions.push_back(id); }
};

/// Attributes of every kind of number a text may carry.
class Request {
 public:
  KIV_VALUE(Request, (U32, requestId, 0), (FlexCounters::FapId, fapId, 0), (U8, lanes, 0),
            (S32, offset, 0), (double, period, 1.0), (float, rate, 0.0f), (Vxlan::Vni, vni, {}),
            (Orva::Counters::CopIndex, cop, {}));
};

class Outer {
 public:
  // Nests one value type in another and adds a free-form string, so that parsing must cope with
  // inner braces and with separators inside quotes.
  KIV_VALUE(Outer, (Pair, inner, {}), (Kiv::String8, label, ""), (U64, count, 0));
};

}  // namespace Demo

using namespace Demo;

TEST(KivEnum, RangeParseAndText) {
  EXPECT_EQ(ColourInstance(2), blue);
  EXPECT_THROW(ColourInstance(3), Kiv::RangeException);
  EXPECT_EQ(ColourInstance(Kiv::String8("green")), green);
  // A name must match exactly: other case, a leading blank, added quotes, the printed form of an
  // unknown number and a bare number are all refused.
  for (char const* bad : {"Green", " green", "'green'", "Colour(1)", "1"})
    EXPECT_THROW(ColourInstance(Kiv::String8(bad)), Kiv::RangeException) << bad;
  // The cast goes round the range check of ColourInstance. A number without a name is printed as
  // signed, so 4294967295 shows as -1.
  EXPECT_EQ(stringValue(static_cast<Colour>(4294967295u)), "Colour(-1)");
  EXPECT_EQ(valueToStrep(blue), "'blue'");
}

TEST(KivValue, TextRoundTripAndErrors) {
  Pair const p(9, blue);
  std::string const text = valueToStrep(p);
  EXPECT_EQ(text, "Value('Demo::Pair', ** {'first': 9, 'colour': 'blue'})");
  EXPECT_EQ(Kiv::fromText<Pair>(text), p);
  EXPECT_EQ(Kiv::fromText<Pair>("Value('Demo::Pair', ** {'colour': 'green'})"), Pair(0, green));
  // Turns the outcome into a string, so that a text wrongly accepted shows up as "no error" in the
  // failed comparison.
  auto message = [](std::string const& t) {
    try {
      Kiv::fromText<Pair>(t);
    } catch (Kiv::RangeException const& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message("Value('Demo::Pair', ** {'size': 1})"), "Pair has no such attribute: size");
  EXPECT_EQ(message("Value('Demo::Pair', ** {'first': 1"), "premature end of value type Pair");
  // Columns count from 0. The valid text is 54 characters long, so the junk starts at column 54,
  // the blank before x.
  EXPECT_EQ(message(text + " x"),
            "junk at column " + std::to_string(text.size()) + " deserializing " + text + " x");
  // The first attributes are equal, so the second decides: red is 0 and green is 1.
  EXPECT_LT(Pair(1, red), Pair(1, green));
}

// Parses a text as T and gives back the refusal's message, or "no error". Exceptions other than
// RangeException pass through and fail the calling test.
template <class T>
std::string parseError(std::string const& text) {
  try {
    Kiv::fromText<T>(text);
  } catch (Kiv::RangeException const& e) {
    return e.what();
  }
  return "no error";
}

// A number that its attribute's type cannot hold is refused, naming the attribute; it never wraps
// into another value.
TEST(KivText, NumbersOutsideTheirTypeAreRefused) {
  struct Case {
    char const* attribute;
    char const* text;
  };
  // Many of these would become a plausible value if cut to the type's width: 4294967297 would be 1
  // in 32 bits, 256 would be 0 and 264 would be 8 in 8 bits. Others lie just past an end, such as
  // 16777216 for vni, or fit a double but not a float, such as 1e39.
  for (Case const c :
       {Case{"requestId", "4294967297"}, Case{"requestId", "-1"}, Case{"fapId", "-1"},
        Case{"fapId", "4294967296"}, Case{"lanes", "300"}, Case{"lanes", "256"},
        Case{"offset", "2147483648"}, Case{"offset", "-2147483649"}, Case{"period", "1e999"},
        Case{"period", "-1e999"}, Case{"rate", "1e39"}, Case{"vni", "4294967297"},
        Case{"vni", "16777216"}, Case{"cop", "264"}, Case{"cop", "-1"},
        Case{"requestId", "99999999999999999999999"}}) {
    std::string const text =
        "Value('Demo::Request', ** {'" + std::string(c.attribute) + "': " + c.text + "})";
    std::string const error = parseError<Request>(text);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // message begins with this prefix. The rest depends on the type and is checked below.
    EXPECT_EQ(error.rfind(
                  "error deserializing attribute " + std::string(c.attribute) + " of Request: ", 0),
              0u)
        << text << " gave " << error;
  }
  // Parsed on its own, a number has no attribute to name, so the message comes without the prefix.
  EXPECT_EQ(parseError<U8>("300"), "number out of range: 300");
  EXPECT_EQ(parseError<U64>("18446744073709551616"), "number out of range: 18446744073709551616");
  EXPECT_EQ(parseError<Orva::Counters::CopIndex>("264"),
            "CopIndex::value < CopIndex::min or > CopIndex::max not allowed");
  EXPECT_EQ(parseError<Vxlan::Vni>("4294967297"),
            "Vni::value < Vni::min or > Vni::max not allowed");
  EXPECT_EQ(parseError<double>("1e999"), "number out of range: 1e999");

  // The ends of each range, and infinity where it is a value, still parse.
  Request const edges = Kiv::fromText<Request>(
      "Value('Demo::Request', ** {'requestId': 4294967295, 'fapId': 4294967295, 'lanes': 255, "
      "'offset': -2147483648, 'period': inf, 'rate': -inf, 'vni': 16777215, 'cop': 63})");
  // The lowest S32 is written as -2147483647 - 1 because 2147483648 does not fit an int before the
  // minus is applied. The fapId 4294967295 is the same value as allFapsId().
  EXPECT_EQ(edges,
            Request(0xFFFFFFFFu, FlexCounters::FapId::allFapsId(), 255, -2147483647 - 1, HUGE_VAL,
                    -HUGE_VALF, Vxlan::Vni(0xFFFFFF), Orva::Counters::CopIndex(63)));
  EXPECT_EQ(Kiv::fromText<Request>(valueToStrep(edges)), edges);
  EXPECT_EQ(Kiv::fromText<S8>("-128"), -128);
}

// A text cut anywhere, inside a name, a value or a nested value, or after ':' or ',', is a text
// that ended early.
TEST(KivText, EveryCutTextEndsPrematurely) {
  std::string const pair = valueToStrep(Pair(9, blue));
  // The label holds a comma and a colon, which must count as text and not as separators, wherever
  // the cut falls.
  std::string const outer = valueToStrep(Outer(Pair(12, green), Kiv::String8("a, b: c"), 7));
  // Starts with the empty text and ends with the one lacking just its closing bracket; the full
  // text is left out because it parses.
  for (size_t cut = 0; cut < pair.size(); ++cut) {
    ASSERT_EQ(parseError<Pair>(pair.substr(0, cut)), "premature end of value type Pair")
        << pair.substr(0, cut);
  }
  for (size_t cut = 0; cut < outer.size(); ++cut) {
    // Even when the cut falls inside the nested Pair, the message names the outermost type, Outer.
    ASSERT_EQ(parseError<Outer>(outer.substr(0, cut)), "premature end of value type Outer")
        << outer.substr(0, cut);
  }
  EXPECT_EQ(Kiv::fromText<Outer>(outer), Outer(Pair(12, green), Kiv::String8("a, b: c"), 7));
  // Wrong texts are still told from cut ones.
  EXPECT_EQ(parseError<Pair>("Value('Demo::Pair', ** {'first': x})"),
            "error deserializing attribute first of Pair: not a number: x");
  EXPECT_EQ(parseError<Pair>("Value('Demo::Pair', ** {'first' 1})"), "expected :");
}

TEST(KivCollections, NotifyOnlyOnChangeAndIsolateExceptions) {
  auto tree = Kiv::make<Tree>(Kiv::Name("t"));
  Recorder a, b;
  a.notifierIs(tree);
  b.notifierIs(tree);
  a.throwing = true;
  tree->colourIs(green);
  tree->colourIs(green);
  // The second colourIs(green) changes nothing, so there is one exception, not two. That b still
  // hears the colour shows that one reactor's exception does not keep the change from another.
  EXPECT_EQ(a.exceptions, std::vector<Kiv::AttributeId>{258});
  EXPECT_EQ(b.heard, std::vector<std::string>{"colour"});

  auto leaf = tree->leafIs(U32{3}, Kiv::String8("x"));
  EXPECT_EQ(tree->leafIs(U32{3}, Kiv::String8("x")), leaf);
  EXPECT_EQ(leaf->parent(), tree.ptr());
  EXPECT_EQ(leaf->name(), "3");
  try {
    tree->leafIs(U32{3}, Kiv::String8("y"));
    FAIL();
  } catch (Kiv::NameInUseException const& e) {
    EXPECT_EQ(std::string(e.what()),
              "Reinstantiating the entity with name '3' where constructor parameter attribute "
              "_label has a different value of 'y' than the current value of 'x' not allowed");
  }
  // newLeaf adds the leaf without a notification, which is why "leaf 4" is missing from the list
  // at the end.
  tree->newLeaf(U32{4}, Kiv::String8("z"));  // silent
  tree->scoreIs("s", Pair(1, red));
  tree->scoreIs("s", Pair(1, red));
  // Reading or deleting an absent key gives a default Pair and is not notified.
  EXPECT_EQ(tree->score("absent"), Pair());
  EXPECT_EQ(tree->scoreDel("absent"), Pair());
  EXPECT_EQ(tree->scoreDel("s"), Pair(1, red));
  tree->byLabelIs(leaf);
  tree->byLabelIs(leaf);
  EXPECT_THROW(tree->byLabelIs(nullptr), Kiv::RangeException);
  EXPECT_EQ(tree->leafDel(U32{3}), leaf);
  EXPECT_EQ(leaf->parent(), nullptr);
  // The two "score s" entries are the insertion and the deletion, since a hook gets just the key
  // for both; "leaf 3" appears twice for the same reason. Setting an equal score or reference
  // again adds nothing.
  EXPECT_EQ(b.heard, (std::vector<std::string>{"colour", "leaf 3", "score s", "score s",
                                               "byLabel x", "leaf 3"}));
}

// Each colour set here differs from the one before, so a missing entry comes from the silencing
// and not from an unchanged value. Changes missed while silenced are not delivered afterwards:
// only the last one is heard.
TEST(KivCollections, ZombieAndSwitchSilenceAReactor) {
  auto tree = Kiv::make<Tree>(Kiv::Name("t"));
  Recorder r;
  r.notifierIs(tree);
  r.kivDoZombieReactors(true);
  tree->colourIs(blue);
  r.kivDoZombieReactors(false);
  r.hasNotificationActiveIs(false);
  tree->colourIs(green);
  r.hasNotificationActiveIs(true);
  tree->colourIs(red);
  EXPECT_EQ(r.heard, std::vector<std::string>{"colour"});
}

TEST(KivGeneric, ReadWriteByName) {
  auto tree = Kiv::make<Tree>(Kiv::Name("t"));
  auto leaf = tree->leafIs(U32{1}, Kiv::String8("one"));
  // The text form of a string carries its quotes, and attributeTextIs expects the same form.
  EXPECT_EQ(Kiv::attributeText(*leaf, "label"), "'one'");
  Kiv::attributeTextIs(*leaf, "weight", "42");
  EXPECT_EQ(leaf->weight(), 42u);
  EXPECT_THROW(Kiv::attributeTextIs(*leaf, "label", "'two'"), Kiv::OperationNotSupportedException);
  EXPECT_EQ(leaf->attributeString(259), "label");
  EXPECT_EQ(leaf->attributeString(999), "unknown");
}

TEST(KivAttributeLog, ReplicaFollowsStateAndChanges) {
  auto tree = Kiv::make<Tree>(Kiv::Name("t"));
  tree->colourIs(blue);
  tree->leafIs(U32{1}, Kiv::String8("one"))->weightIs(5);
  std::vector<std::string> wire;
  // Created after the colour and leaf 1 are set, so the replica can learn those only from the
  // state the writer sends itself; what follows travels as changes. The callback holds wire by
  // reference, so wire is declared first and outlives the writer.
  Kiv::AttributeLogWriter writer(tree, [&](std::string const& m) { wire.push_back(m); });
  tree->scoreIs("s", Pair(2, green));
  tree->slotIs(3, 33);
  tree->leafIs(U32{2}, Kiv::String8("two"))->weightIs(9);
  tree->leafDel(U32{1});

  Kiv::AttributeLogReader reader;
  for (auto const& m : wire) EXPECT_TRUE(reader.apply(m));
  auto replica = Kiv::ptr_cast<Tree>(reader.root());
  ASSERT_TRUE(replica);
  EXPECT_EQ(replica->colour(), blue);
  EXPECT_EQ(replica->score("s"), Pair(2, green));
  EXPECT_EQ(replica->slot(3), 33u);
  EXPECT_THROW(replica->slot(4), Kiv::RangeException);
  // Leaf 1 was in the starting state and was deleted later, so its absence shows that deletions
  // are replicated too.
  EXPECT_FALSE(replica->leafHas(1));
  ASSERT_TRUE(replica->leaf(2));
  EXPECT_EQ(replica->leaf(2)->weight(), 9u);
  EXPECT_EQ(replica->leaf(2)->label(), "two");
}

TEST(KivDamage, DamagedLogsAndTextsAreRefusedNeverCrash) {
  unsigned const seed = std::random_device()();
  // The damage differs from run to run; the seed is printed with a failure so that the run can be
  // repeated.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto tree = Kiv::make<Tree>(Kiv::Name("t"));
  std::vector<std::string> wire;
  Kiv::AttributeLogWriter writer(tree, [&](std::string const& m) { wire.push_back(m); });
  for (U32 i = 0; i < 20; ++i) {
    tree->leafIs(i, Kiv::String8("leaf" + std::to_string(i)))->weightIs(i * 3);
    tree->scoreIs("s" + std::to_string(i), Pair(i, ColourInstance(i % 3)));
  }
  std::string const text = valueToStrep(Pair(7, green));
  for (int round = 0; round < 2000; ++round) {
    // A new reader for each round, so damage from one round cannot affect the next.
    Kiv::AttributeLogReader reader;
    // Taken by copy, because the damage below must leave the messages in wire intact for later
    // rounds.
    for (std::string message : wire) {
      if (random() % 4 == 0 && !message.empty()) {
        for (int flips = 1 + random() % 3; flips > 0; --flips)
          message[random() % message.size()] = static_cast<char>(random());
        // The new length is always below the old one and may be 0, so an empty message is tried as
        // well.
        if (random() % 8 == 0) message.resize(random() % message.size());
      }
      // The result is not checked: a damaged message may still be valid, for example when a byte
      // is replaced by itself. What counts is that the reader survives.
      reader.apply(message);
    }
    std::string damaged = text;
    damaged[random() % damaged.size()] = static_cast<char>(random());
    if (random() % 4 == 0) damaged.resize(random() % damaged.size());
    // Either outcome is fine, since a changed digit still parses, but a refusal must be a
    // RangeException; another exception would fail the test.
    try {
      Kiv::fromText<Pair>(damaged);
    } catch (Kiv::RangeException const&) {
    }
  }
}

TEST(KivCodec, InterfaceIdsAndAddressesTravelInTheLog) {
  Kiv::LogWriter w;
  encode(w, Lanx::IntfId("Ethernet3/1.200"));
  encode(w, Lanx::IpAddr("10.1.2.3"));
  Kiv::LogReader r(w.bytes());
  // The null pointer only tells decode which type to read. The log is read in the order it was
  // written, so the interface id comes before the address.
  EXPECT_EQ(decode(r, static_cast<Lanx::IntfId*>(nullptr)).name(), "Ethernet3/1.200");
  EXPECT_EQ(decode(r, static_cast<Lanx::IpAddr*>(nullptr)).text(), "10.1.2.3");
  static_assert(Kiv::Encodable<Lanx::IntfId> && Kiv::Encodable<Lanx::IpAddr>);
}

TEST(KivAttributeLog, AReferenceToAMemberOfTheTreeStaysOneObjectInTheReplica) {
  auto tree = Kiv::make<Tree>(Kiv::Name("t"));
  // Leaf 1 is referenced before the writer exists and leaf 2 after it, so both the starting state
  // and a later change have to carry a reference.
  tree->byLabelIs(tree->leafIs(U32{1}, Kiv::String8("one")));
  std::vector<std::string> wire;
  Kiv::AttributeLogWriter writer(tree, [&](std::string const& m) { wire.push_back(m); });
  tree->byLabelIs(tree->leafIs(U32{2}, Kiv::String8("two")));
  tree->leaf(1)->weightIs(11);
  Kiv::AttributeLogReader reader;
  for (auto const& m : wire) EXPECT_TRUE(reader.apply(m));
  auto replica = Kiv::ptr_cast<Tree>(reader.root());
  ASSERT_TRUE(replica && replica->byLabel("one") && replica->byLabel("two"));
  EXPECT_EQ(replica->byLabel("one").ptr(), replica->leaf(1).ptr());
  EXPECT_EQ(replica->byLabel("two").ptr(), replica->leaf(2).ptr());
  // The weight was set through the leaf collection and is read here through the reference. A
  // separate copy would still show the default, 7.
  EXPECT_EQ(replica->byLabel("one")->weight(), 11u);
}
