// The hardware read model, the back-end interface's bases, and the statistic sums.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "model/CounterProcessor.h"
#include "support/TraceCapture.h"

using namespace Orva::Counters;

namespace {

/// A reader with fixed values and slots, as a back end's reader has them.
class FixedReader : public HwReader {
 public:
  // Each field number maps to its current value and the snapshot slot holding its earlier value.
  // Lookups use at(), so asking for a field that is not listed throws.
  FixedReader(Kiv::Ptr<AsicReadEntry const> entry, std::map<U32, std::pair<U64, U8>> fields,
              bool valid = true)
      : HwReader(std::move(entry)), fields_(std::move(fields)), valid_(valid) {}
  U64 getValByField(U32 f) const override { return fields_.at(f).first; }
  CounterIndex getSnapshotIndexByField(U32 f) const override { return fields_.at(f).second; }
  bool hasValidResponse() const override { return valid_; }

 private:
  std::map<U32, std::pair<U64, U8>> fields_;
  bool valid_;
};

// Pairs are field number, then bit mask. The second half of the id is always 0, so tests tell
// these entries apart by register alone.
Kiv::Ptr<AsicReadEntry> entryOf(U8 reg, std::vector<std::pair<U8, U64>> fields) {
  auto entry = asicReadEntryFactory(AsicReadEntryId(reg, 0), 1);
  for (auto [f, mask] : fields) entry->counterFieldIs(AsicFieldInfo(f, mask));
  return entry;
}

AsicReadEntryFieldId term(U8 reg, U8 field, StatOperation oper = add) {
  return AsicReadEntryFieldId(AsicReadEntryId(reg, 0), field, oper);
}

}  // namespace

TEST(AsicReadEntryId, OrderTextAndParseErrors) {
  using Id = AsicReadEntryId;
  // The register is compared first and the entry only breaks ties, so (1, 255) sorts before (2,
  // 0).
  EXPECT_LT(Id(1, 255), Id(2, 0));
  EXPECT_LT(Id(3, 4), Id(3, 5));
  EXPECT_TRUE(Id(3, 4) <= Id(3, 4) && Id(3, 4) >= Id(3, 4) && !(Id(3, 4) > Id(3, 4)));
  EXPECT_EQ(valueToStrep(Id(1, 2)),
            "Value('Orva::Counters::AsicReadEntryId', ** {'id': 1, 'entryId': 2})");
  // Attributes are matched by name, so their order in the text does not matter.
  EXPECT_EQ(Kiv::fromText<Id>("Value('Orva::Counters::AsicReadEntryId', ** {'entryId': 9, "
                              "'id': 8})"),
            Id(8, 9));
  // Jenkins' one-at-a-time hash: the register table's walk order depends on nothing else.
  EXPECT_EQ(oneAtATimeHash(Id(0, 0)), 0u);
  EXPECT_EQ(oneAtATimeHash(Id(1, 0)), 0x20E9C0B3u);
  EXPECT_EQ(oneAtATimeHash(Id(0x12, 0x34)), 0x3E5B685Eu);
  // The mask takes part in equality, so two records for the same field with different masks are
  // not equal.
  EXPECT_NE(AsicFieldInfo(2, 0xFF), AsicFieldInfo(2, 0xFFFF));
  EXPECT_THROW(Kiv::fromText<AsicFieldInfo>("Value('Orva::Counters::AsicFieldInfo', ** {'f': 1})"),
               Kiv::RangeException);
}

TEST(HwReader, CountersWrapAndTheDirectoryKeepsKeyOrder) {
  auto entry = entryOf(1, {{2, 0xFFFF}});
  // Fields are keyed by number, so the second record for field 2 replaces the first: the size
  // stays 1 and the mask becomes 0xFF.
  entry->counterFieldIs(AsicFieldInfo(2, 0xFF));
  EXPECT_EQ(entry->counterFieldSize(), 1u);
  EXPECT_EQ(entry->counterField(2).bitMask(), 0xFFu);
  EXPECT_EQ(entry->counterFieldDel(7), AsicFieldInfo());

  HwReader reader(entry);
  // The interval count is an unsigned 16-bit number and the call returns the new value: one below
  // 0 is 65535, and one more returns to 0.
  EXPECT_EQ(reader.intervalCountDec(1), 65535);
  EXPECT_EQ(reader.intervalCountInc(1), 0);
  // The reference count has 8 bits, so 255 plus 1 is 0. Nothing stops it at either end, and
  // callers must keep increments and decrements balanced.
  reader.refCountIs(255);
  EXPECT_EQ(reader.refCountInc(1), 0);
  EXPECT_EQ(reader.refCountDec(1), 255);

  auto dir = hwReaderDirFactory();
  // Inserted out of order on purpose. The walk must come back sorted by register and then entry,
  // whatever the insertion order.
  for (auto id :
       {AsicReadEntryId(2, 0), AsicReadEntryId(1, 3), AsicReadEntryId(0, 5), AsicReadEntryId(1, 0)})
    dir->hwReaderIs(Kiv::make<HwReader>(asicReadEntryFactory(id, 1)));
  std::vector<AsicReadEntryId> order;
  for (auto it = dir->hwReaderIter(); !it.atEnd(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<AsicReadEntryId>{{0, 5}, {1, 0}, {1, 3}, {2, 0}}));
  // The key comes from the reader's own entry, so a second reader for (2, 0) replaces the first
  // and the size stays at 4.
  auto second = Kiv::make<HwReader>(asicReadEntryFactory(AsicReadEntryId(2, 0), 1));
  dir->hwReaderIs(second);
  EXPECT_EQ(dir->hwReader(AsicReadEntryId(2, 0)), second);
  EXPECT_EQ(dir->hwReaderSize(), 4u);
  EXPECT_FALSE(dir->hwReaderDel(AsicReadEntryId(9, 9)));
  try {
    dir->hwReaderIs(nullptr);
    FAIL();
  } catch (Kiv::RangeException const& e) {
    EXPECT_STREQ(e.what(),
                 "null _hwReader parameter to mutator for "
                 "Orva::Counters::HwReaderDir::hwReader not allowed\"");
  }
}

TEST(HwReaderHelper, BaseBodiesUnderTheNoOpAgent) {
  auto helper = Kiv::make<HwReaderHelper>(Kiv::Name("base"));
  ::setenv("ORVA_NOOP_AGENT", "", 1);
  // While the environment variable is set, the base bodies return false or 0. Once it is unset,
  // the same resultsReady call ends the process, so a back end has to override it.
  EXPECT_FALSE(helper->enqmsg(0, nullptr));
  EXPECT_FALSE(helper->resultsReady());
  EXPECT_EQ(helper->intfIdToPortId(Lanx::IntfId()), 0u);
  ::unsetenv("ORVA_NOOP_AGENT");
  EXPECT_DEATH(helper->resultsReady(), "Purely virtual function invoked");
  auto entry = entryOf(1, {});
  auto reader = helper->hwReaderFactory(entry, 0, 0, 0, 0, 0, CounterIndex(7));
  // The base factory gives a plain reader tied to the entry it was passed, with its interval count
  // starting at 0.
  EXPECT_EQ(reader->descriptor(), entry);
  EXPECT_EQ(reader->intervalCount(), 0);
  EXPECT_EQ(helper->attributeString(391), "resultsCleanup");
  EXPECT_EQ(helper->attributeString(386), "enqueueReady");
  EXPECT_EQ(helper->attributeString(999), "unknown");
  // The plain reader has no snapshot slots. Only a derived reader such as FixedReader can answer
  // this.
  EXPECT_DEATH(reader->getSnapshotIndexByField(0), "Purely virtual function invoked");
}

TEST(CounterMap, SumsOfMaskedDeltasAgainstTheSnapshot) {
  // Each slot holds the earlier value of one field, and the reader says which slot belongs to it.
  // A wrong slot number would subtract another field's value.
  IntfSnapshot snapshot(IntfKey(), 4);
  snapshot.value()[0] = 250;  // r1.f0, 8 bits
  snapshot.value()[1] = 100;  // r2.f0
  snapshot.value()[2] = 100;  // r2.f1
  snapshot.value()[3] = 9;    // r3.f0, invalid reader
  auto r1 = entryOf(1, {{0, 0xFF}});
  auto r2 = entryOf(2, {{0, ~U64{0}}, {1, ~U64{0}}});
  auto r3 = entryOf(3, {{0, ~U64{0}}});
  auto dir = hwReaderDirFactory();
  // Slot 0 holds 250 and the field now reads 4. The difference is cut to the field's 8-bit mask,
  // so 4 - 250 becomes 10, the true advance across one wrap.
  dir->hwReaderIs(Kiv::make<FixedReader>(r1, std::map<U32, std::pair<U64, U8>>{{0, {4, 0}}}));
  dir->hwReaderIs(
      Kiv::make<FixedReader>(r2, std::map<U32, std::pair<U64, U8>>{{0, {105, 1}}, {1, {107, 2}}}));
  dir->hwReaderIs(
      Kiv::make<FixedReader>(r3, std::map<U32, std::pair<U64, U8>>{{0, {0, 3}}}, false));
  struct Case {
    std::vector<AsicReadEntryFieldId> terms;
    U64 sum;
  };
  // Terms that cannot be read add 0 instead of failing. For field 5 the entry must be consulted
  // before the reader, whose lookup would throw. A negative total stays in 64-bit modular form, so
  // 5 - 7 is the unsigned equivalent of -2.
  for (auto const& c : std::vector<Case>{
           {{}, 0},
           {{term(1, 0)}, 10},                             // wrapped 250 -> 4
           {{term(2, 0), term(2, 1, subtract)}, U64(-2)},  // 5 − 7
           {{term(1, 5)}, 0},                              // a field the entry lacks
           {{term(9, 0)}, 0},                              // no reader
           {{term(3, 0)}, 0},                              // no valid response yet
       }) {
    CounterMap map(0);
    for (U32 row = 0; row < c.terms.size(); ++row) map.counterRegIs(row, c.terms[row]);
    EXPECT_EQ(map.sumCounters(dir, snapshot), c.sum);
  }
  CounterMap cleared(0);
  cleared.counterRegIs(0, term(2, 0, subtract));
  IntfSnapshot baseline(IntfKey(), 4);
  baseline.value()[1] = 40;
  // Takes the difference between two snapshots, 100 - 40 in slot 1. The reader's current value of
  // 105 plays no part, and the result is +60 although the term is marked subtract.
  EXPECT_EQ(cleared.sumCountersFromSnapshot(snapshot, baseline, dir), 60u);
  EXPECT_EQ(cleared.counterRegDel(5), AsicReadEntryFieldId());
  // The checked conversion refuses 2, while a plain cast gets through and is printed with its
  // number.
  EXPECT_THROW(StatOperationInstance(2), Kiv::RangeException);
  EXPECT_EQ(stringValue(static_cast<StatOperation>(2)), "StatOperation(2)");
}

TEST(AsicEntryDir, EntriesByTheirOwnIdAndHookBases) {
  auto table = asicEntryDirFactory(1);
  auto first = entryOf(1, {});
  // No key is passed: the table files an entry under the entry's own id. That is why the later
  // entry with the same id takes this one's place and the size stays 2.
  table->entryIs(first);
  table->entryIs(entryOf(2, {}));
  auto again = entryOf(1, {});
  table->entryIs(again);
  EXPECT_EQ(table->entrySize(), 2u);
  EXPECT_EQ(table->entry(AsicReadEntryId(1, 0)), again);
  EXPECT_THROW(table->entryIs(nullptr), Kiv::RangeException);

  CounterTypeMap types(1);
  // Creates the member on the first call and returns that same one afterwards, so repeated calls
  // do not lose a recipe already filled in.
  EXPECT_EQ(types.mapIs(U32{4}), types.mapIs(U32{4}));
  EXPECT_EQ(types.mapIs(U32{4})->statKey(), 4u);
  // The pointer is to a const helper, so tables must remain settable through const access. The
  // table is then found under the number it was made with.
  Kiv::Ptr<ControllerHelper const> const helper = Kiv::make<ControllerHelper>();
  helper->regTableListIs(table);
  EXPECT_EQ(helper->regTableList(1), table);
  EXPECT_DEATH(
      Kiv::make<CounterProcessor>(1)->doProcessResults(Lanx::IntfId(), nullptr, IntfSnapshot()),
      "doProcessResults must be overriden");
  EXPECT_DEATH(Kiv::make<ControllerHelper>()->intfIdToRegTableList(Lanx::IntfId()),
               "Purely virtual function invoked");
}
