// The attribute log's cost of following a tree: one member added to a collection of 1,000 or
// 10,000 siblings, given a weight and removed again, with a writer attached and without one. A
// member must cost the same whatever the number of its siblings.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchSupport.h"
#include "platform/kiv/Kiv.h"

namespace {

class Item : public Kiv::Entity {
  KIV_TYPE(Item, Kiv::Entity)
 public:
  Item(Kiv::Name name, U32 index) : Entity(std::move(name)), index_(index) {}
  struct NotifieeConst : Kiv::Reactor<Item const> {
    KIV_ATTRIBUTE_HOOK(Weight);
  };
  KIV_CONSTANT(258, index, U32);
  KIV_ATTRIBUTE(259, weight, Weight, U64, 0);
  KIV_REPLICATED(U32);
};

class Shelf : public Kiv::Entity {
  KIV_TYPE(Shelf, Kiv::Entity)
 public:
  explicit Shelf(Kiv::Name name) : Entity(std::move(name)) {}
  ~Shelf() override { itemDelAll(); }
  struct NotifieeConst : Kiv::Reactor<Shelf const> {
    KIV_COLLECTION_HOOKS(Item, U32);
  };
  KIV_ORDERED_INSTANTIATING_COLLECTION(258, item, Item, U32, Item, 0);
  KIV_REPLICATED();
};

void addMember(benchmark::State& state, bool logged) {
  U32 const siblings = static_cast<U32>(state.range(0));
  auto shelf = Kiv::make<Shelf>(Kiv::Name("shelf"));
  for (U32 i = 0; i < siblings; ++i) shelf->itemIs(i)->weightIs(i);
  U64 bytes = 0;
  std::unique_ptr<Kiv::AttributeLogWriter> writer;
  if (logged)
    writer = std::make_unique<Kiv::AttributeLogWriter>(
        shelf, [&](std::string const& m) { bytes += m.size(); });
  U64 const snapshot = bytes;
  U32 const index = siblings / 2 + 1;
  shelf->itemDel(index);
  for (auto _ : state) {
    shelf->itemIs(index)->weightIs(7);
    shelf->itemDel(index);
  }
  if (logged && bytes == snapshot) state.SkipWithError("the writer sent nothing");
  Bench::itemsProcessed(state, 1);
}

void BM_AttrLogAddMember(benchmark::State& state) { addMember(state, true); }
void BM_AttrLogAddMemberUnlogged(benchmark::State& state) { addMember(state, false); }

BENCHMARK(BM_AttrLogAddMember)->Arg(1000)->Arg(10000);
BENCHMARK(BM_AttrLogAddMemberUnlogged)->Arg(1000)->Arg(10000);

}  // namespace
