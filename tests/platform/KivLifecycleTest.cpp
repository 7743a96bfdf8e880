// What hosts do to the framework at the edges of an object's life: reactors that re-enter,
// remove what they hear about, let their notifier go or throw; inputs rebound; the
// notification switch around deferred work and timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "model/CounterDescriptor.h"
#include "platform/kiv/Kiv.h"
#include "support/TraceCapture.h"

namespace {

using Kiv::Ptr;

/// The same collection in each of its orders and storages, so that every walk rule is tried on
/// each.
struct Tree : Kiv::Entity {
  KIV_TYPE(Tree, Kiv::Entity)
  explicit Tree(Kiv::Name name = Kiv::Name("tree")) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<Tree const, Kiv::Entity::NotifieeConst> {
    KIV_COLLECTION_HOOKS(Hashed, U32);
    KIV_COLLECTION_HOOKS(Ordered, U32);
    KIV_COLLECTION_HOOKS(Queued, U32);
    KIV_COLLECTION_HOOKS(Flat, U32);
    KIV_COLLECTION_HOOKS(FlatHashed, U32);
  };
  KIV_VALUE_COLLECTION(258, hashed, Hashed, U32, U32);
  KIV_ORDERED_VALUE_COLLECTION(259, ordered, Ordered, U32, U32);
  KIV_QUEUE_VALUE_COLLECTION(260, queued, Queued, U32, U32);
  KIV_FLAT_VALUE_COLLECTION(261, flat, Flat, U32, U32);
  KIV_FLAT_HASH_VALUE_COLLECTION(262, flatHashed, FlatHashed, U32, U32);
};

/// Gives one of Tree's collections a uniform face.
struct Kind {
  char const* name;
  std::function<void(Tree&, U32, U32)> set;
  std::function<U32(Tree&, U32)> get;
  std::function<void(Tree&, U32)> del;
  std::function<void(Tree&)> delAll;
  std::function<bool(Tree&, U32)> has;
  std::function<std::vector<U32>(Tree&)> keys;
  std::function<std::vector<U32>(Tree&, U32)> keysFrom;
  std::function<void(Tree&, U32)> delThroughIterator;  // xDel(it), then it.key()
  /// The keys that a walk meets, calling `change` when it stands on `at`.
  std::function<std::vector<U32>(Tree&, U32 at, std::function<void()> const& change)> walk;
  /// What the walk of the changing-walk case below meets; empty where the order is the hash's.
  std::vector<U32> metByChangingWalk;
};

template <class It>
std::vector<U32> keysOf(It it) {
  std::vector<U32> keys;
  for (; !it.atEnd(); ++it) keys.push_back(it.key());
  return keys;
}

#define TREE_KIND(x, ...)                                                      \
  Kind {                                                                       \
#x, [](Tree& t, U32 k, U32 v) { t.x##Is(k, v); },                            \
        [](Tree& t, U32 k) { return t.x(k); },                                   \
        [](Tree& t, U32 k) { t.x##Del(k); }, [](Tree& t) { t.x##DelAll(); },     \
        [](Tree& t, U32 k) { return t.x##Has(k); },                              \
        [](Tree& t) { return keysOf(t.x##Iter()); },                             \
        [](Tree& t, U32 k) { return keysOf(t.x##IterFrom(k)); },                 \
        [](Tree& t, U32 k) {                                                     \
          auto it = t.x##Iter();                                                 \
          while (!it.atEnd() && it.key() != k) ++it;                             \
          t.x##Del(it);                                                          \
          EXPECT_EQ(it.key(), k); /* the iterator still names what it stood on */ \
          t.x##Del(it.key());                                                    \
        },                                                                       \
        [](Tree& t, U32 at, std::function<void()> const& change) {               \
          std::vector<U32> met;                                                  \
          for (auto it = t.x##Iter(); !it.atEnd(); ++it) {                       \
            met.push_back(it.key());                                             \
            if (it.key() == at) change();                                        \
          }                                                                      \
          return met;                                                            \
        },                                                                       \
        std::vector<U32>{ \
      __VA_ARGS__                                                              \
    }                                                                          \
  }

std::vector<Kind> const& kinds() {
  static std::vector<Kind> const all{TREE_KIND(hashed), TREE_KIND(ordered, 10, 20, 30, 35, 40),
                                     TREE_KIND(queued, 10, 20, 30, 40, 5, 35),
                                     TREE_KIND(flat, 10, 20, 30, 35, 40), TREE_KIND(flatHashed)};
  return all;
}

/// Hears every collection of a tree with one function.
struct Listener : Tree::NotifieeConst {
  std::function<void(char const*, U32)> heard;
  void onHashed(U32 k) override { heard("hashed", k); }
  void onOrdered(U32 k) override { heard("ordered", k); }
  void onQueued(U32 k) override { heard("queued", k); }
  void onFlat(U32 k) override { heard("flat", k); }
  void onFlatHashed(U32 k) override { heard("flatHashed", k); }
};

TEST(KivWalks, EveryKindSurvivesReactorsThatChangeItDuringAWalk) {
  for (Kind const& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    auto tree = Kiv::make<Tree>();
    for (U32 k = 0; k < 40; ++k) kind.set(*tree, k, k + 1);

    // Removing k also removes its dependant k + 1, and k == 10 adds a key: delete-all still
    // ends empty, each key is heard once, and no walk reads a freed entry.
    Listener dependants;
    std::vector<U32> removed;
    dependants.heard = [&](char const*, U32 k) {
      if (kind.has(*tree, k)) return;  // an insertion
      removed.push_back(k);
      if (k % 2 == 0) kind.del(*tree, k + 1);
      if (k == 10) kind.set(*tree, 1000, 1);
    };
    dependants.notifierIs(tree);
    kind.delAll(*tree);
    EXPECT_TRUE(kind.keys(*tree).empty());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(std::adjacent_find(removed.begin(), removed.end()), removed.end());
    EXPECT_EQ(removed.size(), 41u);  // 40 keys, and 1000 that a reactor added meanwhile

    // A removal by the iterator's own key, and by the iterator, keeps the key alive for the
    // reactors and for the iterator.
    dependants.heard = [&](char const*, U32 k) { removed.push_back(k); };
    removed.clear();
    for (U32 k = 0; k < 8; ++k) kind.set(*tree, k, 1);
    removed.clear();
    kind.delThroughIterator(*tree, 5);
    EXPECT_EQ(removed, std::vector<U32>{5});
    auto it = kind.keys(*tree);
    EXPECT_EQ(it.size(), 7u);

    // A walk from a key starts at the position it has (or, ordered, would have).
    std::vector<U32> const all = kind.keys(*tree);
    EXPECT_EQ(kind.keysFrom(*tree, all[2]), std::vector<U32>(all.begin() + 2, all.end()));

    // Keys added and removed on both sides of the key a walk stands on, that key included: the
    // walk goes on with the keys after it, meets each once, and none that went before it came.
    kind.delAll(*tree);
    for (U32 k : {10u, 20u, 30u, 40u, 50u}) kind.set(*tree, k, 1);
    dependants.heard = [](char const*, U32) {};
    std::vector<U32> const met = kind.walk(*tree, 30, [&] {
      kind.del(*tree, 10);
      kind.set(*tree, 5, 1);
      kind.del(*tree, 30);
      kind.set(*tree, 35, 1);
      kind.del(*tree, 50);
    });
    std::vector<U32> sorted = met;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(std::count(met.begin(), met.end(), 30u), 1);
    if (!kind.metByChangingWalk.empty()) {
      EXPECT_EQ(met, kind.metByChangingWalk);
    }
  }
}

TEST(KivWalks, TheFlatHashFormsWalkInTheHashOrder) {
  // The same keys, entered in another order: the same walk, also from keys that are absent.
  auto tree = Kiv::make<Tree>();
  std::vector<U32> keys(300);
  std::iota(keys.begin(), keys.end(), 1000u);
  for (U32 k : keys) tree->hashedIs(k, 1);
  std::mt19937 shuffle(11);
  std::shuffle(keys.begin(), keys.end(), shuffle);
  for (U32 k : keys) tree->flatHashedIs(k, 1);
  for (U32 k : {1000u, 1017u, 1299u}) {
    tree->hashedDel(k);
    tree->flatHashedDel(k);
  }
  EXPECT_EQ(keysOf(tree->flatHashedIter()), keysOf(tree->hashedIter()));
  for (U32 from : {0u, 1017u, 1150u, 5000u})
    EXPECT_EQ(keysOf(tree->flatHashedIterFrom(from)), keysOf(tree->hashedIterFrom(from))) << from;
}

struct Counted : Kiv::Entity {
  KIV_TYPE(Counted, Kiv::Entity)
  explicit Counted(Kiv::Name name, int* deaths) : Entity(std::move(name)), deaths_(deaths) {}
  ~Counted() override {
    ++*deaths_;
    childDelAll();  // its reactors hear each removal during the teardown
  }
  struct NotifieeConst : Kiv::Reactor<Counted const, Kiv::Entity::NotifieeConst> {
    KIV_COLLECTION_HOOKS(Child, U32);
  };
  KIV_VALUE_COLLECTION(258, child, Child, U32, U32);
  int* deaths_;
};

TEST(KivWalks, HeldFlatValuesStayAsTheyWereTakenWhateverTheMapGoesThrough) {
  int deaths = 0;
  Kiv::FlatMap<U32, Ptr<Counted>> map;
  for (U32 k = 0; k < 4; ++k) map.insert(k, Kiv::make<Counted>(Kiv::Name("c"), &deaths));
  Counted const* const second = map.find(1)->ptr();
  auto const held = map.values();
  auto const stillHeld = map.values();  // a second holder of the same values
  // A removal, an insertion, a replacement and a removal from the front.
  map.erase(1);
  map.insert(9, Kiv::make<Counted>(Kiv::Name("c"), &deaths));
  map.insert(2, Kiv::make<Counted>(Kiv::Name("c"), &deaths));
  map.erase(0);
  EXPECT_EQ(keysOf(map.begin()), (std::vector<U32>{2, 3, 9}));
  ASSERT_EQ(held.size(), 4u);
  EXPECT_EQ(held[1].ptr(), second);
  EXPECT_EQ(stillHeld.begin(), held.begin());
  EXPECT_EQ(deaths, 0);  // the removed and the replaced live on in what is held
  // Cleared, the map lets go of the two made after the values were taken, and of nothing held.
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(held.size(), 4u);
  EXPECT_EQ(deaths, 2);
  // Taken again, the values are the map's as they are now.
  map.insert(5, Kiv::make<Counted>(Kiv::Name("c"), &deaths));
  EXPECT_EQ(map.values().size(), 1u);
  EXPECT_EQ(map.values()[0].ptr(), map.find(5)->ptr());
}

TEST(KivReactors, AWalkHoldsItsNotifierAndItsReactorsWhateverTheHooksDo) {
  struct Case {
    char const* what;
    std::function<void(Ptr<Counted>&, Listener*)> act;
  };
  struct Hook : Counted::NotifieeConst {
    std::function<void(U32)> f;
    int calls = 0;
    void onChild(U32 k) override {
      ++calls;
      if (f) f(k);
    }
  };
  int deaths = 0;
  {
    // The first hook drops the last reference to the notifier; the second still runs and the
    // notifier goes only when the walk ends.
    auto holder = Kiv::make<Counted>(Kiv::Name("c"), &deaths);
    Hook first, second;
    first.notifierIs(holder);
    second.notifierIs(holder);
    first.f = [&](U32) { holder = nullptr; };
    second.f = [&](U32) {
      if (second.calls == 1) {
        EXPECT_EQ(deaths, 0);
      }
    };
    Counted* raw = holder.ptr();
    raw->childIs(1, 1);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(second.calls, 2);  // and once more for the child that the teardown removed
  }
  {
    // A reactor that takes a reference to its notifier while it hears the teardown does not
    // make the entity be deleted twice.
    deaths = 0;
    auto c = Kiv::make<Counted>(Kiv::Name("c"), &deaths);
    for (U32 k = 0; k < 3; ++k) c->childIs(k, k + 1);
    Hook taker;
    taker.notifierIs(c);
    taker.f = [&](U32) { Ptr<Counted> hold(const_cast<Counted*>(taker.notifier())); };
    c = nullptr;
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(taker.calls, 3);
  }
  {
    // The walk keeps its snapshot: a reactor unregistered by an earlier one is still called,
    // one deleted by an earlier one is not, nor one created during the walk.
    auto c = Kiv::make<Counted>(Kiv::Name("c"), &deaths);
    Hook first, unregistered;
    auto deleted = std::make_unique<Hook>();
    std::unique_ptr<Hook> created;
    first.notifierIs(c);
    unregistered.notifierIs(c);
    deleted->notifierIs(c);
    first.f = [&](U32) {
      unregistered.isRegisteredNotifieeIs(false);
      deleted.reset();
      created = std::make_unique<Hook>();
      created->notifierIs(c);
    };
    c->childIs(1, 1);
    EXPECT_EQ(unregistered.calls, 1);
    EXPECT_EQ(created->calls, 0);
    first.f = nullptr;
    c->childIs(2, 1);
    EXPECT_EQ(unregistered.calls, 1);  // out of the list from now on
    EXPECT_EQ(created->calls, 1);
  }
}

TEST(KivReactors, RegistrationFollowsTheReactorAcrossRebindAndRevival) {
  auto a = Kiv::make<Tree>(), b = Kiv::make<Tree>();
  struct Row {
    char const* what;
    bool unregister;
    bool zombie;
    bool hearsAfter;
  };
  for (Row const row :
       {Row{"plain rebind", false, false, true}, Row{"unregistered, rebound", true, false, false},
        Row{"zombie revived", false, true, true},
        Row{"unregistered zombie revived", true, true, false}}) {
    SCOPED_TRACE(row.what);
    Listener r;
    int heard = 0;
    r.heard = [&](char const*, U32) { ++heard; };
    r.notifierIs(a);
    if (row.unregister) r.isRegisteredNotifieeIs(false);
    if (row.zombie) {
      r.kivDoZombieReactors(true);
      b->hashedIs(1, heard + 100);
      r.kivDoZombieReactors(false);
    }
    r.notifierIs(b);
    b->hashedIs(1, heard + 200);
    EXPECT_EQ(heard, row.hearsAfter ? 1 : 0);
    EXPECT_EQ(r.isRegisteredNotifiee(), !row.unregister);
  }
}

TEST(KivReactors, AnAdapterThatThrowsLeavesTheChangeAndTheOtherReactors) {
  struct Adapter : Kiv::LogAdapterBase {
    int failures = 0;
    void kivLogRecord(Kiv::AttributeId, Write const&) override {
      throw Kiv::RangeException("sink full");
    }
    void kivLogChild(Kiv::AttributeId, std::string const&, U8, Kiv::Entity&) override {}
    void onNotificationException(Kiv::AttributeId) override { ++failures; }
  };
  auto tree = Kiv::make<Tree>();
  Adapter adapter;
  adapter.notifierBaseIs(tree.ptr());
  Listener local;
  int heard = 0;
  local.heard = [&](char const*, U32) { ++heard; };
  local.notifierIs(tree);
  EXPECT_NO_THROW(tree->orderedIs(3, 4));
  EXPECT_EQ(tree->ordered(3), 4u);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(adapter.failures, 1);
}

struct Deferring : Tree::NotifieeConst {
  std::vector<std::string> runs;
  bool throwOnce = false;
  int failures = 0;
  Kiv::Deferral<U32> pending{*this, 258,
                             [this](U32 const& k) {
                               if (std::exchange(throwOnce, false))
                                 throw Kiv::RangeException("deferred handler failed");
                               runs.push_back(std::to_string(k));
                             },
                             [this] { runs.push_back("all"); }};
  void onHashed(U32 k) override { pending.note(k); }
  void onNotificationException(Kiv::AttributeId id) override {
    EXPECT_EQ(id, 258u);
    ++failures;
  }
};

struct Shot : Kiv::Clock::NotifieeConst {
  int fired = 0;
  void onTime() override { ++fired; }
};

TEST(KivLoop, DeferredWorkAndTimersAreIsolatedAndFollowTheNotificationSwitch) {
  auto* loop = Kiv::activityManager();
  loop->manualClockIs(2000.0);
  auto tree = Kiv::make<Tree>();
  Deferring r;
  r.notifierIs(tree);
  r.activityIs(Kiv::make<Kiv::Activity>(Kiv::Name("test")));

  // A throwing deferred handler goes to its reactor; the loop goes on with later work, and a
  // throwing task posted without a reactor is traced.
  TestSupport::TraceCapture traces({"KivActivity"});
  r.throwOnce = true;
  tree->hashedIs(1, 1);
  bool laterRan = false;
  loop->post([] { throw Kiv::RangeException("task failed"); });
  loop->post([&] { laterRan = true; });
  EXPECT_NO_THROW(loop->advance(0.1));
  EXPECT_EQ(r.failures, 1);
  EXPECT_TRUE(laterRan);
  EXPECT_TRUE(traces.contains("task failed"));
  tree->hashedIs(2, 1);
  loop->advance(0.1);
  EXPECT_EQ(r.runs, std::vector<std::string>{"2"});

  // A delivery due while notification is off waits for it to come back on.
  tree->hashedIs(3, 1);
  r.hasNotificationActiveIs(false);
  loop->advance(0.1);
  EXPECT_EQ(r.runs.size(), 1u);
  r.hasNotificationActiveIs(true);
  loop->advance(0.1);
  EXPECT_EQ(r.runs, (std::vector<std::string>{"2", "3"}));

  // A timer keeps its time while its notification is off and fires once when it is back on.
  Shot shot;
  shot.notifierIs(loop->clock());
  shot.timeMinIs(Kiv::now() + 1.0);
  shot.hasNotificationActiveIs(false);
  loop->advance(5.0);
  EXPECT_EQ(shot.fired, 0);
  shot.hasNotificationActiveIs(true);
  loop->advance(0.01);
  EXPECT_EQ(shot.fired, 1);
  loop->advance(5.0);
  EXPECT_EQ(shot.fired, 1);
}

/// A constructor attribute of each kind that hosts pass literals for.
struct Made : Kiv::Entity {
  KIV_TYPE(Made, Kiv::Entity)
  Made(Kiv::Name name, U32 index, Kiv::String8 label, U32 address, bool on, double rate)
      : Entity(std::move(name)),
        index_(index),
        label_(std::move(label)),
        address_(address),
        on_(on),
        rate_(rate) {}
  KIV_CONSTANT(258, index, U32);
  KIV_CONSTANT(259, label, Kiv::String8);
  KIV_CONSTANT(260, address, U32);
  KIV_CONSTANT(261, on, bool);
  KIV_CONSTANT(262, rate, double);
};

struct Maker : Kiv::Entity {
  KIV_TYPE(Maker, Kiv::Entity)
  Maker() : Entity(Kiv::Name("maker")) {}
  struct NotifieeConst : Kiv::Reactor<Maker const, Kiv::Entity::NotifieeConst> {
    KIV_COLLECTION_HOOKS(Made, U32);
  };
  KIV_ORDERED_INSTANTIATING_COLLECTION(258, made, Made, U32, Made, 0);
};

TEST(KivCollections, ReCreationWithLiteralsComparesInTheConstructorsTypes) {
  auto maker = Kiv::make<Maker>();
  auto first = maker->madeIs(7, "rxDrops", -1, true, 0.5);
  EXPECT_EQ(first->address(), 4294967295u);
  EXPECT_EQ(maker->madeIs(7, "rxDrops", -1, true, 0.5), first);
  EXPECT_EQ(maker->madeIs(7u, Kiv::String8("rxDrops"), 0xFFFFFFFFu, 1, 0.5f), first);
  struct Row {
    std::function<void()> call;
    std::string message;
  };
  for (Row const& row : std::vector<Row>{
           {[&] { maker->madeIs(7, "txDrops", -1, true, 0.5); },
            "_label has a different value of 'txDrops' than the current value of 'rxDrops'"},
           {[&] { maker->madeIs(7, "rxDrops", -2, true, 0.5); },
            "_address has a different value of 4294967294 than the current value of 4294967295"},
           {[&] { maker->madeIs(7, "rxDrops", -1, false, 0.5); }, "_on has a different value"}}) {
    try {
      row.call();
      ADD_FAILURE() << "accepted: " << row.message;
    } catch (Kiv::NameInUseException const& e) {
      EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
    }
  }

  // The descriptor model takes literals the same way.
  auto dir = Orva::Counters::counterDescriptorDirFactory(Kiv::Name("dir"));
  auto d = dir->descriptorIs(7, "rxDrops", 32, 1, 0x100, Orva::Counters::fetchTypeIncrement,
                             Orva::Counters::displayTypePacketBytes, "drops");
  EXPECT_EQ(dir->descriptorIs(7, "rxDrops", 32, 1, 0x100, Orva::Counters::fetchTypeIncrement,
                              Orva::Counters::displayTypePacketBytes, "drops"),
            d);
  auto f = d->fieldIs(0, "lo", "Low", 0, 31);
  EXPECT_EQ(d->fieldIs(0, "lo", "Low", 0, 31), f);
}

TEST(KivCollections, AHostsOverrideOfAVirtualOperationIsNotBypassed) {
  struct HostDescriptor : Orva::Counters::CounterDescriptor {
    using CounterDescriptor::CounterDescriptor;
    std::vector<std::string> removed;
    Ptr<Orva::Counters::CounterFieldDescriptor> fieldDel(Kiv::String8 const& name) override {
      removed.push_back(name);
      return CounterDescriptor::fieldDel(name);
    }
    U64 masks = 0;
    void maskIs(U64 const& mask) override {
      ++masks;
      CounterDescriptor::maskIs(mask);
    }
  };
  auto d = Kiv::make<HostDescriptor>(Kiv::Name("7"), 7, "rx", 32, 0, 0,
                                     Orva::Counters::fetchTypeIncrement,
                                     Orva::Counters::displayTypePacketBytes, "rx");
  for (char const* name : {"b", "a", "c"}) d->fieldIs(0, name, "", 0, 1);
  d->fieldDelAll();
  EXPECT_EQ(d->removed, (std::vector<std::string>{"a", "b", "c"}));
  Kiv::attributeTextIs(*d, "mask", "255");
  EXPECT_EQ(d->masks, 1u);
  EXPECT_EQ(d->mask(), 255u);
}

/// Random mutations by re-entrant reactors, checked against a plain map that applies the same
/// operations: after every step the collection holds what the model holds, a hook hears a key
/// in the state the model gives it, and no walk reads freed memory (the sanitizer build runs
/// this too).
TEST(KivWalks, SeededReentrantMutationsMatchAPlainModel) {
  unsigned const seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&](U32 n) { return U32(random() % n); };
  for (Kind const& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    auto tree = Kiv::make<Tree>();
    std::map<U32, U32> model;
    std::vector<std::unique_ptr<Listener>> reactors;
    int depth = 0;
    bool clearing = false;
    auto state = [&] {
      std::map<U32, U32> held;
      for (U32 k : kind.keys(*tree)) held[k] = kind.get(*tree, k);
      return held;
    };
    std::function<void(U32)> mutate = [&](U32 k) {
      switch (pick(4)) {
        case 0: {
          U32 const v = pick(3) + 1;
          if (!clearing) model[k] = v;
          kind.set(*tree, k, v);
          break;
        }
        case 1:
          if (!clearing) model.erase(k);
          kind.del(*tree, k);
          break;
        case 2:
          if (!reactors.empty()) reactors.erase(reactors.begin() + pick(U32(reactors.size())));
          break;
        default:
          break;
      }
    };
    auto addReactor = [&] {
      auto r = std::make_unique<Listener>();
      r->heard = [&](char const*, U32 k) {
        if (!clearing) {
          auto const m = model.find(k);
          EXPECT_EQ(kind.has(*tree, k), m != model.end()) << k;
          if (m != model.end()) {
            EXPECT_EQ(kind.get(*tree, k), m->second) << k;
          }
        }
        if (depth < 3 && pick(3) == 0) {
          // The mutation may delete this very reactor, and the closure with it: keep to locals.
          int& level = depth;
          ++level;
          mutate(pick(30));
          --level;
        }
      };
      r->notifierIs(tree);
      reactors.push_back(std::move(r));
    };
    for (int i = 0; i < 5; ++i) addReactor();
    for (int step = 0; step < 3000; ++step) {
      if (pick(50) == 0) addReactor();
      if (pick(100) == 0) {
        clearing = true;
        kind.delAll(*tree);
        clearing = false;
        model.clear();
      }
      mutate(pick(30));
      ASSERT_EQ(state(), model) << "step " << step;
    }
  }
}

}  // namespace
