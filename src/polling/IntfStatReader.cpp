#include "polling/IntfStatReader.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "model/CounterMutators.h"

KIV_TRACE_FACILITY("HwReaderHelpers");

namespace Orva::Counters {

namespace {

IntfReaderArgs* intfReaderArgs(HwReaderArgs* args) {
  auto* const intfArgs = dynamic_cast<IntfReaderArgs*>(args);
  KIV_ASSERT(intfArgs);
  return intfArgs;
}

void store(IntfSnapshot& row, CounterIndex slot, U64 value) {
  auto& values = row.value();
  if (slot.value() >= values.size()) values.resize(slot.value() + 1);
  values[slot.value()] = value;
}

Kiv::Name const currentCounter("current");

}  // namespace

// Beyond the pool's largest slot the reader would come from the general heap, off the pool's
// large pages that the polling walks count on (the layout of the usual 64-bit targets).
static_assert(sizeof(void*) != 8 || sizeof(IntfStatReader) <= Kiv::SlabPool::largest);

IntfStatReader::IntfStatReader(Lanx::IntfId intfId, Kiv::Ptr<AsicCounterMap> counterMap)
    : IntfReader(intfId), counterMap_(std::move(counterMap)) {
  KIV_ASSERT(counterMap_);
}

Kiv::Ptr<IntfStatReader> intfStatReaderFactory(Lanx::IntfId intfId,
                                               Kiv::Ptr<AsicCounterMap> counterMap) {
  return Kiv::make<IntfStatReader>(intfId, std::move(counterMap));
}

void IntfStatReader::populateMyReaders(Kiv::Ptr<HwReaderHelper> const& helper, U32 copId) {
  populateReaders(counterMap_->intfCounterRegs(), helper, copId);
}

void IntfStatReader::prefetch(PrefetchStage stage) const {
  IntfReader::prefetch(stage);
  switch (stage) {
    case derivedMembers:
      Kiv::prefetchLines(reinterpret_cast<char const*>(this) + sizeof(IntfReader),
                         sizeof *this - sizeof(IntfReader));
      break;
    case arrays:
      // The host's objects lie apart from one another and from the reader's: each would wait
      // for memory in turn.
      for (void const* object : hostObjects_) __builtin_prefetch(object);
      if (currentObject_) Kiv::prefetchLines(currentObject_, sizeof(Interface::EthIntfCounter));
      // So is the running row's slot, which lies on pages of its own.
      if (IntfRegSnapshots const* const table = intfRegSnapshots().ptr();
          table && copId() <= CopIndex::max && id() <= IntfIndex::max)
        table->prefetch(snapshotKey(copId(), IntfKey::runningKind));
      // The plan holds the readers it was built from, in the order that the walks take them.
      __builtin_prefetch(plan_.list.begin());
      if (PlanContent const* const content = plan_.content.get()) {
        __builtin_prefetch(content->readers.data());
        __builtin_prefetch(content->fields.data());
        __builtin_prefetch(content->inPlaces.data());
        __builtin_prefetch(content->masks.data());
        __builtin_prefetch(content->terms.data());
        __builtin_prefetch(content->intf.data());
        __builtin_prefetch(content->eth.data());
      }
      break;
    case firstReaders:
      for (size_t at = 0; at < prefetchedReaders; ++at) prefetchReader(plan_.list, at);
      break;
  }
}

void IntfStatReader::processResults(HwReaderArgs* args, Kiv::Seconds const& now) {
  TRACE(8,
        "virtual void Orva::Counters::IntfStatReader::processResults("
        "Orva::Counters::HwReaderArgs*, const Seconds&)");
  IntfReaderArgs* const intfArgs = intfReaderArgs(args);
  S32 const copId = intfArgs->helper()->intfIdToCopId(intfId());
  if (copId < 0) {
    TRACE(2, "Cop " << copId << " has been removed");
    return;
  }
  IntfKey const key = snapshotKey(static_cast<U32>(copId), IntfKey::runningKind);
  IntfRegSnapshots& table = *intfArgs->intfRegSnapshots();
  IntfSnapshot row;
  bool damaged = false;
  try {
    row = table.intfSnapshotRaw(key);
  } catch (Pelto::CorruptionDetectedException const& e) {
    // Publishing against the empty row would count every register's whole value again: this
    // poll only rebuilds the row.
    table.corruptionDetected(e.what());
    TRACE(2, "Damaged register snapshot of " << intfId() << " rebuilt: " << e.what());
    damaged = true;
    row = IntfSnapshot();
  }
  row.keyIs(key);
  bool const refreshOnly = damaged || intfArgs->discardFirstRead();
  // Until the poll is over, the sums work on the values gathered here, also if publishing
  // raises (the row then stays as it was, and the next poll counts this one's growth).
  Gathering const gathering(*this);
  if (!refreshOnly) publishResults(args, now, row);
  advanceSnapshot(row, table, refreshOnly);
  table.intfSnapshotIs(row);
}

IntfStatReader::Plan const& IntfStatReader::plan() {
  if (plan_.readersVersion != readersVersion() || plan_.mapVersion != counterMap_->version())
    buildPlan();
  return plan_;
}

void IntfStatReader::buildPlan() {
  Plan plan;
  PlanContent content;
  plan.readersVersion = readersVersion();
  plan.mapVersion = counterMap_->version();
  plan.list = hwReaderList();
  HwReaderList const& readers = plan.list;
  size_t fieldCount = 0;
  for (Kiv::Ptr<HwReader> const& reader : readers)
    fieldCount += reader->descriptor()->counterFieldSize();
  // The plan lives as long as the readers: sized exactly, since it counts towards the memory
  // every polled field costs.
  content.readers.reserve(readers.size() + 1);
  content.fields.reserve(fieldCount);
  std::map<std::pair<AsicReadEntryId, U32>, U32> position;
  for (Kiv::Ptr<HwReader> const& planned : readers) {
    HwReader& reader = *planned;
    U32 const begin = static_cast<U32>(content.fields.size());
    for (auto f = reader.descriptor()->counterFieldIter(); !f.atEnd(); ++f) {
      position[{reader.readEntryId(), f.key()}] = static_cast<U32>(content.fields.size());
      U64 const mask = f.value().bitMask();
      auto known = std::find(content.masks.begin(), content.masks.end(), mask);
      if (known == content.masks.end()) known = content.masks.insert(content.masks.end(), mask);
      // A field names its mask in a byte: the masks of an interface are the few widths of its
      // registers' fields.
      KIV_ASSERT(content.masks.size() <= std::numeric_limits<U8>::max() + 1);
      content.fields.push_back({static_cast<U8>(known - content.masks.begin()),
                                reader.getSnapshotIndexByField(f.key()), f.key()});
    }
    U32 const end = static_cast<U32>(content.fields.size());
    KIV_ASSERT(end <= std::numeric_limits<U16>::max());
    content.readers.push_back({static_cast<U16>(begin), 0, 0});
    HwReader::FieldInPlace const inPlace = reader.fieldInPlace();
    if (inPlace.value && end == begin + 1 && content.fields[begin].field == inPlace.field) {
      auto const at = [&reader](void const* member) {
        return reinterpret_cast<U8 const*>(member) - reinterpret_cast<U8 const*>(&reader);
      };
      auto const valueAt = at(inPlace.value);
      auto const validAt = at(inPlace.validResponse);
      if (valueAt > 0 && valueAt <= std::numeric_limits<U16>::max() && validAt > 0 &&
          validAt <= std::numeric_limits<U16>::max()) {
        InPlace const layout{static_cast<U16>(valueAt), static_cast<U16>(validAt)};
        auto known = std::find_if(content.inPlaces.begin(), content.inPlaces.end(), [&](InPlace p) {
          return p.valueAt == layout.valueAt && p.validAt == layout.validAt;
        });
        // A reader of a layout past the few that an entry can name is called as always.
        if (known == content.inPlaces.end() &&
            content.inPlaces.size() < std::numeric_limits<U8>::max())
          known = content.inPlaces.insert(content.inPlaces.end(), layout);
        if (known != content.inPlaces.end()) {
          content.readers.back().inPlace = static_cast<U8>(known - content.inPlaces.begin() + 1);
          content.readers.back().mask = content.fields[begin].mask;
        }
      }
    }
  }
  content.readers.push_back({static_cast<U16>(content.fields.size()), 0, 0});
  for (PlannedField const& f : content.fields)
    content.rowSize = std::max<U32>(content.rowSize, f.slot.value() + 1);
  std::vector<CounterMap const*> recipes;
  for (auto it = counterMap_->intfCounterMapIter(); !it.atEnd(); ++it)
    recipes.push_back(it.value().ptr());
  for (auto it = counterMap_->ethCounterMapIter(); !it.atEnd(); ++it)
    recipes.push_back(it.value().ptr());
  for (auto it = counterMap_->ethInPrioMapIter(); !it.atEnd(); ++it)
    recipes.push_back(it.value().ptr());
  for (auto it = counterMap_->ethOutPrioMapIter(); !it.atEnd(); ++it)
    recipes.push_back(it.value().ptr());
  size_t termCount = 0;
  for (CounterMap const* recipe : recipes) termCount += recipe ? recipe->counterRegSize() : 0;
  content.terms.reserve(termCount);
  content.intf.reserve(counterMap_->intfCounterMapSize());
  content.eth.reserve(counterMap_->ethCounterMapSize());

  auto compile = [&](std::vector<PlannedSum>& sums, U32 statistic, CounterMap const& recipe) {
    U32 const begin = static_cast<U32>(content.terms.size());
    auto const take = [&](bool subtracted) {
      for (auto row = recipe.counterRegIter(); !row.atEnd(); ++row) {
        if ((row.value().oper() != add) != subtracted) continue;
        auto const found = position.find({row.value().id(), row.value().field()});
        if (found != position.end())
          content.terms.push_back(
              {static_cast<U16>(found->second), content.fields[found->second].slot});
      }
      return static_cast<U32>(content.terms.size());
    };
    U32 const subtracted = take(false);
    U32 const end = take(true);
    KIV_ASSERT(end <= std::numeric_limits<U16>::max());
    sums.push_back({static_cast<U16>(statistic), static_cast<U16>(begin),
                    static_cast<U16>(subtracted), static_cast<U16>(end)});
  };
  for (auto it = counterMap_->intfCounterMapIter(); !it.atEnd(); ++it)
    compile(content.intf, it.key(), *it.value());
  for (auto it = counterMap_->ethCounterMapIter(); !it.atEnd(); ++it)
    compile(content.eth, it.key(), *it.value());
  for (U8 i = 0; i < Interface::dot1pCount; ++i) {
    Interface::Dot1pIndex const priority(i);
    if (auto const recipe = counterMap_->ethInPrioMap(priority))
      compile(content.inPrio, i, *recipe);
    if (auto const recipe = counterMap_->ethOutPrioMap(priority))
      compile(content.outPrio, i, *recipe);
  }
  // Each Ethernet statistic keeps a remainder from its first sum on.
  ethCounterRemainderReserve(content.eth.size());
  plan.content = shared(std::move(content));
  plan_ = std::move(plan);
}

size_t IntfStatReader::PlanContent::hash() const {
  // Over the entries' members, not their bytes: the entries have padding.
  U64 h = 0;
  auto const mix = [&h](U64 v) { h = (std::rotl(h, 5) ^ v) * 0x9E3779B97F4A7C15; };
  auto const each = [&mix](auto const& entries, auto const& members) {
    mix(entries.size());
    for (auto const& entry : entries) members(entry);
  };
  each(readers, [&](PlannedReader r) { mix(U64{r.begin} << 16 | U64{r.inPlace} << 8 | r.mask); });
  each(fields,
       [&](PlannedField f) { mix(U64{f.mask} << 16 | U64{f.slot.value()} << 8 | f.field); });
  each(inPlaces, [&](InPlace p) { mix(U64{p.valueAt} << 16 | p.validAt); });
  each(masks, mix);
  mix(rowSize);
  each(terms, [&](PlannedTerm t) { mix(U64{t.field} << 8 | t.slot.value()); });
  for (auto const* sums : {&intf, &eth, &inPrio, &outPrio}) {
    each(*sums, [&](PlannedSum s) {
      mix(U64{s.statistic} << 48 | U64{s.begin} << 32 | U64{s.subtracted} << 16 | s.end);
    });
  }
  return static_cast<size_t>(h);
}

std::shared_ptr<IntfStatReader::PlanContent const> IntfStatReader::shared(PlanContent built) {
  // The contents that interfaces poll with, by hash, held weakly: a content goes with the last
  // plan that uses it, and its entry at a later lookup of its hash or sweep of the registry.
  // The polling engines of several threads build plans.
  struct Registry {
    std::mutex mutex;
    std::unordered_multimap<size_t, std::weak_ptr<PlanContent const>> contents;
    size_t sweepAt = 16;
  };
  // Never destroyed, so that a plan let go of during the process's teardown still finds it.
  static Registry& registry = *new Registry;
  size_t const hash = built.hash();
  std::lock_guard<std::mutex> const lock(registry.mutex);
  auto [at, end] = registry.contents.equal_range(hash);
  while (at != end) {
    std::shared_ptr<PlanContent const> known = at->second.lock();
    if (!known) {
      at = registry.contents.erase(at);
    } else if (*known == built) {
      return known;
    } else {
      ++at;
    }
  }
  if (registry.contents.size() >= registry.sweepAt) {
    std::erase_if(registry.contents, [](auto const& entry) { return entry.second.expired(); });
    registry.sweepAt = std::max<size_t>(16, 2 * registry.contents.size());
  }
  auto content = std::make_shared<PlanContent const>(std::move(built));
  registry.contents.emplace(hash, content);
  return content;
}

// The value buffers that this thread's interfaces pass on. One is enough, unless a host's
// publish of one interface asks for another's counters, which then gathers into a second.
thread_local std::vector<std::vector<IntfStatReader::Fresh>> IntfStatReader::Gathering::spareValues;

IntfStatReader::Gathering::Gathering(IntfStatReader& reader)
    : holder_(reader.gathered_ ? nullptr : &reader) {
  if (!holder_) return;
  if (!spareValues.empty()) {
    reader.values_ = std::move(spareValues.back());
    spareValues.pop_back();
  }
  try {
    reader.gather();
  } catch (...) {
    spareValues.push_back(std::move(reader.values_));
    throw;
  }
  reader.gathered_ = true;
}

IntfStatReader::Gathering::~Gathering() {
  if (!holder_) return;
  holder_->gathered_ = false;
  spareValues.push_back(std::move(holder_->values_));
  holder_->values_ = {};
}

void IntfStatReader::gather() {
  plan();
  PlanContent const& content = *plan_.content;
  values_.resize(content.fields.size());
  // On locals: the stores into the values would otherwise make the plan be read again for each
  // reader.
  Kiv::Ptr<HwReader> const* const readers = plan_.list.begin();
  PlannedReader const* const planned = content.readers.data();
  size_t const readerCount = content.readers.empty() ? 0 : content.readers.size() - 1;
  PlannedField const* const fields = content.fields.data();
  InPlace const* const inPlaces = content.inPlaces.data();
  U64 const* const masks = content.masks.data();
  Fresh* const fresh = values_.data();
  bool seeding = false;
  bool silent = false;
  // Beyond the caches the readers come from memory: the stream that the look-ahead's first
  // readers began is kept ahead of the walk, up to the last reader.
  size_t const streamed = readerCount > prefetchedReaders ? readerCount - prefetchedReaders : 0;
  for (size_t at = 0; at < readerCount; ++at) {
    if (at < streamed) prefetchReader(readers[at + prefetchedReaders].ptr());
    PlannedReader const r = planned[at];
    HwReader const& reader = *readers[at];
    if (r.inPlace) {
      InPlace const in = inPlaces[r.inPlace - 1];
      bool const valid = in.validResponse(reader);
      bool const counts = valid && !reader.seedPending();
      seeding |= valid && !counts;
      silent |= !valid;
      fresh[r.begin].value = in.value(reader);
      fresh[r.begin].mask = counts ? masks[r.mask] : 0;
      continue;
    }
    bool const valid = reader.hasValidResponse();
    bool const counts = valid && !reader.seedPending();
    seeding |= valid && !counts;
    silent |= !valid;
    U32 const end = planned[at + 1].begin;
    for (U32 i = r.begin; i < end; ++i) {
      PlannedField const f = fields[i];
      fresh[i] = {reader.getValByField(f.field), counts ? masks[f.mask] : 0};
    }
  }
  seeding_ = seeding;
  silent_ = silent;
}

[[gnu::always_inline]] inline U64 IntfStatReader::sum(PlanContent const& content,
                                                      PlannedSum const& planned,
                                                      IntfSnapshot const& snapshot) const {
  PlannedTerm const* const terms = content.terms.data();
  Fresh const* const fresh = values_.data();
  auto const delta = [&](U32 t) -> U64 {
    PlannedTerm const term = terms[t];
    return (fresh[term.field].value - snapshot[term.slot]) & fresh[term.field].mask;
  };
  U64 total = 0;
  for (U32 t = planned.begin; t < planned.subtracted; ++t) total += delta(t);
  for (U32 t = planned.subtracted; t < planned.end; ++t) total -= delta(t);
  return total;
}

void IntfStatReader::advanceSnapshot(IntfSnapshot& row, IntfRegSnapshots& table, bool refreshOnly) {
  PlanContent const& content = *plan_.content;  // brought up to date by gather()
  PlannedField const* const fields = content.fields.data();
  Fresh const* const fresh = values_.data();
  IntfSnapshot::Values& values = row.value();
  if (values.size() < content.rowSize) growForCounted(values);
  // All fields in one sweep: a field that does not count has the mask 0, and its slot, which
  // lies within the row's capacity, keeps what it holds.
  for (size_t i = 0, n = content.fields.size(); i < n; ++i) {
    U64& value = values[fields[i].slot.value()];
    value += (fresh[i].value - value) & fresh[i].mask;
  }
  if (seeding_ || (refreshOnly && silent_)) advanceUncounted(row, table, refreshOnly);
}

void IntfStatReader::growForCounted(IntfSnapshot::Values& values) const {
  PlanContent const& planned = *plan_.content;
  size_t size = values.size();
  for (size_t at = 0; at + 1 < planned.readers.size(); ++at) {
    PlannedReader const& r = planned.readers[at];
    HwReader const& reader = *plan_.list[at];
    if (reader.seedPending() || !(r.inPlace ? planned.inPlaces[r.inPlace - 1].validResponse(reader)
                                            : reader.hasValidResponse()))
      continue;
    for (U32 i = r.begin; i < planned.readers[at + 1].begin; ++i)
      size = std::max<size_t>(size, planned.fields[i].slot.value() + 1);
  }
  values.resize(size);
}

void IntfStatReader::advanceUncounted(IntfSnapshot& row, IntfRegSnapshots& table,
                                      bool refreshOnly) {
  std::optional<IntfSnapshot> baseline;
  PlanContent const& planned = *plan_.content;
  IntfSnapshot::Values& values = row.value();
  PlannedReader const* const readers = planned.readers.data();
  // The last entry closes the list.
  size_t const readerCount = planned.readers.empty() ? 0 : planned.readers.size() - 1;
  for (size_t at = 0; at < readerCount; ++at) {
    PlannedReader const& r = readers[at];
    HwReader& reader = *plan_.list[at];
    if (!(r.inPlace ? planned.inPlaces[r.inPlace - 1].validResponse(reader)
                    : reader.hasValidResponse())) {
      if (refreshOnly) reader.seedPendingIs(true);
      continue;
    }
    if (!reader.seedPending()) continue;
    if (!baseline) {
      IntfKey const key = row.key().withKind(IntfKey::baselineKind);
      baseline = table.intfSnapshot(key);
      baseline->keyIs(key);
    }
    for (U32 i = r.begin; i < readers[at + 1].begin; ++i) {
      PlannedField const& f = planned.fields[i];
      size_t const slot = f.slot.value();
      if (slot >= values.size()) values.resize(slot + 1);
      U64 const delta = (values_[i].value - values[slot]) & planned.masks[f.mask];
      values[slot] += delta;
      // A first value that arrives after a refresh-only poll is not an increment: the
      // baseline moves with the running count, so the counts since the last clear stay.
      store(*baseline, f.slot, (*baseline)[f.slot] + delta);
    }
    reader.seedPendingIs(false);
  }
  if (baseline) table.intfSnapshotIs(*baseline);
}

void IntfStatReader::publishResults(HwReaderArgs* args, Kiv::Seconds const& now,
                                    IntfSnapshot const& snapshot) {
  TRACE(8,
        "virtual void Orva::Counters::IntfStatReader::publishResults("
        "Orva::Counters::HwReaderArgs*, const Seconds&, const Orva::Counters::IntfSnapshot&)");
  processIntfResults(args, now, snapshot);
}

void IntfStatReader::processIntfResults(HwReaderArgs* args, Kiv::Seconds const& readTime,
                                        IntfSnapshot const& snapshot) {
  TRACE(8,
        "void Orva::Counters::IntfStatReader::processIntfResults("
        "Orva::Counters::HwReaderArgs*, const Seconds&, const Orva::Counters::IntfSnapshot&)");
  Ringlog::BlockTimer const timer(pollingRing(), "processIntfResults shmem store");
  IntfReaderArgs* const intfArgs = intfReaderArgs(args);
  // Found through the collections, whose entries are kept as hints for the next poll's
  // look-ahead.
  auto const* const configAt =
      intfArgs->intfConfigDir() ? intfArgs->intfConfigDir()->intfConfigCollection().find(intfId())
                                : nullptr;
  auto const config = configAt ? *configAt : nullptr;
  auto const* const counterDirAt =
      intfArgs->intfCounterDir()
          ? intfArgs->intfCounterDir()->intfCounterDirCollection().find(intfId())
          : nullptr;
  auto const counterDir = counterDirAt ? *counterDirAt : nullptr;
  auto const* const currentAt =
      counterDir ? counterDir->intfCounterCollection().find(currentCounter) : nullptr;
  auto const current = currentAt ? *currentAt : nullptr;
  hostObjects_ = {configAt, config.ptr(), counterDirAt, counterDir.ptr(), currentAt};
  currentObject_ = current.ptr();
  if (!config || !current) return;

  Interface::IntfStatistics const old = current->statistics();
  Interface::EthStatistics eth = current->ethStatistics();
  addEthStatistics(eth, getEthCounter(snapshot));
  current->ethStatisticsIs(eth);

  Interface::IntfStatistics delta = getIntfCounter(snapshot);
  delta.statsUpdateTime = readTime;
  Interface::LoadInterval const global = intfArgs->globalIntfConfig()
                                             ? intfArgs->globalIntfConfig()->loadInterval()
                                             : Interface::LoadInterval();
  current->ratesIs(Interface::updateIntfMovingAverages(current->rates(), delta, readTime,
                                                       config->loadInterval(), global));

  Interface::IntfStatistics next = old;
  addIntfStatistics(next, delta);
  next.statsUpdateTime = old.statsUpdateTime > readTime ? old.statsUpdateTime : readTime;
  current->statisticsIs(next);
}

U64 IntfStatReader::carried(U64 sum, S64& remainder) {
  S64 const total = static_cast<S64>(sum) + remainder;
  remainder = total < 0 ? total : 0;
  return total < 0 ? 0 : static_cast<U64>(total);
}

Interface::IntfStatistics IntfStatReader::getIntfCounter(IntfSnapshot const& snapshot) {
  Gathering const gathering(*this);
  Interface::IntfStatistics result;
  PlanContent const& content = *plan_.content;
  for (PlannedSum const& planned : content.intf) {
    auto const statistic = static_cast<IntfCounter>(planned.statistic);
    setIntfStatistic(result, statistic,
                     carried(sum(content, planned, snapshot), intfCounterRemainder_[statistic]));
  }
  return result;
}

Interface::EthStatistics IntfStatReader::getEthCounter(IntfSnapshot const& snapshot) {
  TRACE(8,
        "const Interface::EthStatistics "
        "Orva::Counters::IntfStatReader::getEthCounter(const Orva::Counters::IntfSnapshot&)");
  Gathering const gathering(*this);
  Interface::EthStatistics result;
  PlanContent const& planned = *plan_.content;
  // The remainders by statistic, from one walk of the collection rather than a search for each
  // sum. A store may move them: they are taken again after one.
  std::array<S64 const*, ethCounterCount> remainders;
  auto const takeRemainders = [&] {
    remainders.fill(nullptr);
    for (auto it = ethCounterRemainderIter(); !it.atEnd(); ++it)
      if (it.key() < ethCounterCount) remainders[it.key()] = &it.value();
  };
  takeRemainders();
  for (PlannedSum const& eth : planned.eth) {
    auto const statistic = static_cast<EthCounter>(eth.statistic);
    S64 const* const carriedIn = statistic < ethCounterCount ? remainders[statistic] : nullptr;
    S64 const total = static_cast<S64>(sum(planned, eth, snapshot)) + (carriedIn ? *carriedIn : 0);
    if (total < 0) TRACE(9, "Summing up counter " << statistic << " left remainder of " << total);
    S64 const remainder = total < 0 ? total : 0;
    // Stored only when it changes, as ethCounterRemainderIs would leave an equal one alone.
    if (!carriedIn || *carriedIn != remainder) {
      ethCounterRemainderIs(statistic, remainder);
      takeRemainders();
    }
    setEthIntfStatistic(result, statistic, total < 0 ? 0 : static_cast<U64>(total));
  }
  for (PlannedSum const& prio : planned.inPrio)
    result.inPriorityFrames[prio.statistic] =
        carried(sum(planned, prio, snapshot), inPrioRemainder_[prio.statistic]);
  for (PlannedSum const& prio : planned.outPrio)
    result.outPriorityFrames[prio.statistic] =
        carried(sum(planned, prio, snapshot), outPrioRemainder_[prio.statistic]);
  return result;
}

void IntfStatReader::clearCounters(HwReaderArgs* args) {
  TRACE(8, "void Orva::Counters::IntfStatReader::clearCounters(Orva::Counters::HwReaderArgs*)");
  IntfReaderArgs* const intfArgs = intfReaderArgs(args);
  S32 const copId = intfArgs->helper()->intfIdToCopId(intfId());
  if (copId < 0) return;
  IntfKey const key = snapshotKey(static_cast<U32>(copId), IntfKey::runningKind);
  IntfRegSnapshots& table = *intfArgs->intfRegSnapshots();
  IntfSnapshot baseline = table.intfSnapshot(key);
  baseline.keyIs(key.withKind(IntfKey::baselineKind));
  table.intfSnapshotIs(baseline);
}

}  // namespace Orva::Counters
