/*
 * Keeps the published counter rows of interfaces in step with the ingress and egress counter
 * statuses. A status change goes to keepRows, which creates, restarts, republishes or deletes the
 * row that both directions share, together with its snapshot. A clock handler publishes counts
 * through publishIntf, which asks the host's updateIntfCounter for them, and then arms the clock
 * again while a direction is enabled. A clear copies the current row into the snapshot, the
 * baseline for readers. doStateMachinesInit needs the entity manager and the capabilities first;
 * it mounts the tables before creating the cores and republishes shared rows last.
 */
#include "flex/l3intf/L3IntfFlexCounterWrapperSm.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/kivquarn/Mount.h"

KIV_TRACE_FACILITY("OrvaFlexCounterL3Intf");
#include "flex/l3intf/L3IntfTrace.h"

namespace Orva::FlexCounter {

namespace {
constexpr char const* clearAllName = "all";

// The interface's counter in `status`, null without one or without a status.
Kiv::Ptr<CounterInfo> entryOf(Kiv::Ptr<L3IntfFlexCounterStatus> const& status,
                              Lanx::IntfId intfId) {
  return status ? status->l3IntfCounterInfo(intfId) : nullptr;
}
}  // namespace

// All four inputs are optional: without one its reactor is not made, the status accessors return
// null and counterTransferClockTimeMin returns endOfTime. Cores and tables come later, from
// doStateMachinesInit or the setters.
L3IntfFlexCounterWrapperSm::L3IntfFlexCounterWrapperSm(
    Kiv::Ptr<L3IntfFlexCounterStatus> ingL3IntfFlexCounterStatus,
    Kiv::Ptr<L3IntfFlexCounterStatus> egL3IntfFlexCounterStatus,
    Kiv::Ptr<Kerbo::TimerWheel const> counterTransferClock,
    Kiv::Ptr<HwCliConfig const> clearRequestConfig) {
  if (ingL3IntfFlexCounterStatus)
    ingStatus_ = std::make_unique<KivIngL3IntfFlexCounterStatus>(this, ingL3IntfFlexCounterStatus);
  if (egL3IntfFlexCounterStatus)
    egStatus_ = std::make_unique<KivEgL3IntfFlexCounterStatus>(this, egL3IntfFlexCounterStatus);
  if (counterTransferClock)
    clock_ = std::make_unique<KivCounterTransferClock>(this, counterTransferClock);
  if (clearRequestConfig)
    clearRequests_ = std::make_unique<KivClearRequestConfig>(this, clearRequestConfig);
}

L3IntfFlexCounterWrapperSm::~L3IntfFlexCounterWrapperSm() {
  // The order matters: the reactors are retired and detached first, because tearing down a core
  // can delete status entries, and such a change must not call back into a wrapper that is being
  // destroyed. The cores were given a plain pointer to this wrapper, so they are let go here while
  // its members still exist.
  kivDoZombieReactors(true);
  if (ingStatus_) ingStatus_->smIs(nullptr);
  if (egStatus_) egStatus_->smIs(nullptr);
  if (clock_) clock_->smIs(nullptr);
  if (clearRequests_) clearRequests_->smIs(nullptr);
  ingConfig_ = nullptr;
  ingCore_ = nullptr;
  egConfig_ = nullptr;
  egCore_ = nullptr;
}

// A host has to override this, since doStateMachinesInit calls it during start-up; the base
// version only records the omission and asserts.
void L3IntfFlexCounterWrapperSm::handleFeatureChange() {
  TRACE(1, "handleFeatureChange");
  l3IntfRing().record("handleFeatureChange needs to be overridden ");
  KIV_ASSERT(false);
}

// The override fills the first argument from the ingress and egress counters, in that order.
// Either can be null, when that direction has no counter for the interface.
void L3IntfFlexCounterWrapperSm::updateIntfCounter(Kiv::Ptr<OrvaTypes::IntfCountersBase>,
                                                   Kiv::Ptr<CounterInfo>, Kiv::Ptr<CounterInfo>,
                                                   Kiv::Seconds) {
  TRACE(1, "updateIntfCounter");
  l3IntfRing().record("updateIntfCounter needs to be overridden ");
  KIV_ASSERT(false);
}

// ---- inputs

Kiv::Ptr<Config> L3IntfFlexCounterWrapperSm::configIs(Kiv::Ptr<Config>& config,
                                                      FlexCounters::FeatureId featureId,
                                                      bool aggregationNeeded,
                                                      U32 numCountersPerObject) {
  // The argument is the member itself, so a changed value replaces the object and an equal request
  // keeps it. coreSmIs compares the config by pointer: asking twice with the same three values
  // leaves the core alone, while changing numCountersPerObject from 1 to 2 makes a new object, and
  // so a new core when one is next requested with it.
  if (!config || config->featureId() != featureId ||
      config->aggregationNeeded() != aggregationNeeded ||
      config->numCountersPerObject() != numCountersPerObject)
    config = Kiv::make<Config>(featureId, aggregationNeeded, numCountersPerObject);
  return config;
}

Kiv::Ptr<Config> L3IntfFlexCounterWrapperSm::ingL3IntfFlexCounterConfigIs(
    FlexCounters::FeatureId featureId, bool aggregationNeeded, U32 numCountersPerObject) {
  return configIs(ingConfig_, featureId, aggregationNeeded, numCountersPerObject);
}

Kiv::Ptr<Config> L3IntfFlexCounterWrapperSm::egL3IntfFlexCounterConfigIs(
    FlexCounters::FeatureId featureId, bool aggregationNeeded, U32 numCountersPerObject) {
  return configIs(egConfig_, featureId, aggregationNeeded, numCountersPerObject);
}

Kiv::Ptr<L3IntfFlexCounterCoreSm> L3IntfFlexCounterWrapperSm::coreSmIs(
    Kiv::Ptr<L3IntfFlexCounterCoreSm>& core, Kiv::Ptr<Config const> config,
    Kiv::Ptr<L3IntfFlexCounterStatus> status, Kiv::Ptr<FlexCounterFeatureHelper> helper,
    Kiv::Ptr<FeatureList> featureList, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<Statehub::EntityManager> entityManager, Kiv::Ptr<Ip::Status const> ipStatus,
    Kiv::Ptr<Ip6::Status const> ip6Status, Kiv::Ptr<FeatureConfigDir const> fcFeatureConfigDir,
    Kiv::Ptr<FeatureStatusDir> fcFeatureStatusDir, L3IntfFlexCounterWrapperSm* wrapper) {
  // A new input must be added to this test as well; otherwise a core bound to the old object would
  // go on being used.
  if (core && core->config() == config && core->agentConfigDir() == agentConfigDir &&
      core->agentStatusDir() == agentStatusDir && core->helper() == helper &&
      core->entityManager() == entityManager && core->l3IntfFlexCounterStatus() == status &&
      core->ipStatus() == ipStatus && core->ip6Status() == ip6Status &&
      core->featureList() == featureList && core->fcFeatureConfigDir() == fcFeatureConfigDir &&
      core->fcFeatureStatusDir() == fcFeatureStatusDir &&
      core->l3IntfFlexCounterWrapperSm() == wrapper)
    return core;
  // Dropped before the new one is made, so that, unless someone else still holds it, the old core
  // is gone before its successor starts on the same status. Assigning directly would have both
  // alive for a while.
  core = nullptr;
  core = L3IntfFlexCounterCoreSmIs(config, agentConfigDir, agentStatusDir, helper, entityManager,
                                   status, ipStatus, ip6Status, featureList, fcFeatureConfigDir,
                                   fcFeatureStatusDir, wrapper);
  return core;
}

Kiv::Ptr<L3IntfFlexCounterCoreSm> L3IntfFlexCounterWrapperSm::ingL3IntfFlexCounterCoreSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<L3IntfFlexCounterStatus> status, Kiv::Ptr<Ip::Status const> ipStatus,
    Kiv::Ptr<Ip6::Status const> ip6Status, Kiv::Ptr<FeatureList> featureList,
    Kiv::Ptr<FeatureConfigDir const> fcFeatureConfigDir,
    Kiv::Ptr<FeatureStatusDir> fcFeatureStatusDir, L3IntfFlexCounterWrapperSm* wrapper) {
  return coreSmIs(ingCore_, config, status, helper, featureList, agentConfigDir, agentStatusDir,
                  entityManager, ipStatus, ip6Status, fcFeatureConfigDir, fcFeatureStatusDir,
                  wrapper);
}

Kiv::Ptr<L3IntfFlexCounterCoreSm> L3IntfFlexCounterWrapperSm::egL3IntfFlexCounterCoreSmIs(
    Kiv::Ptr<Config const> config, Kiv::Ptr<FlexCounterAgent::ConfigDir> agentConfigDir,
    Kiv::Ptr<FlexCounterAgent::StatusDir const> agentStatusDir,
    Kiv::Ptr<FlexCounterFeatureHelper> helper, Kiv::Ptr<Statehub::EntityManager> entityManager,
    Kiv::Ptr<L3IntfFlexCounterStatus> status, Kiv::Ptr<Ip::Status const> ipStatus,
    Kiv::Ptr<Ip6::Status const> ip6Status, Kiv::Ptr<FeatureList> featureList,
    Kiv::Ptr<FeatureConfigDir const> fcFeatureConfigDir,
    Kiv::Ptr<FeatureStatusDir> fcFeatureStatusDir, L3IntfFlexCounterWrapperSm* wrapper) {
  return coreSmIs(egCore_, config, status, helper, featureList, agentConfigDir, agentStatusDir,
                  entityManager, ipStatus, ip6Status, fcFeatureConfigDir, fcFeatureStatusDir,
                  wrapper);
}

template <class R, class Input>
static void rebindReactor(std::unique_ptr<R>& reactor, L3IntfFlexCounterWrapperSm* sm,
                          Kiv::Ptr<Input> const& input, bool& rebound) {
  // Reports true only when an existing reactor moved to another input. Creating or dropping one
  // reports false, so the setters below do their catch-up work on a change of input alone.
  rebound = false;
  if (!input) {
    reactor.reset();
  } else if (!reactor) {
    reactor = std::make_unique<R>(sm, input);
  } else if (reactor->input() != input) {
    reactor->inputIs(input);
    rebound = true;
  }
}

void L3IntfFlexCounterWrapperSm::ingL3IntfFlexCounterStatusIs(
    Kiv::Ptr<L3IntfFlexCounterStatus> status) {
  bool rebound;
  rebindReactor(ingStatus_, this, status, rebound);
  // The new status may hold entries without rows; the walk adds those and leaves existing rows as
  // they are.
  if (rebound) ingHandleQuarnTable();
}

void L3IntfFlexCounterWrapperSm::egL3IntfFlexCounterStatusIs(
    Kiv::Ptr<L3IntfFlexCounterStatus> status) {
  bool rebound;
  rebindReactor(egStatus_, this, status, rebound);
  if (rebound) egHandleQuarnTable();
}

void L3IntfFlexCounterWrapperSm::counterTransferClockIs(Kiv::Ptr<Kerbo::TimerWheel const> wheel) {
  bool rebound;
  rebindReactor(clock_, this, wheel, rebound);
  // Publishes at once and, if a direction is enabled, ends by arming the clock, which now works on
  // the new wheel.
  if (rebound) counterTransferClockHandler();
}

void L3IntfFlexCounterWrapperSm::clearRequestConfigIs(Kiv::Ptr<HwCliConfig const> config) {
  bool rebound;
  rebindReactor(clearRequests_, this, config, rebound);
}

Kiv::Ptr<L3IntfFlexCounterStatus> L3IntfFlexCounterWrapperSm::ingL3IntfFlexCounterStatus() const {
  return ingStatus_ ? Kiv::ptr_const_cast<L3IntfFlexCounterStatus>(ingStatus_->input()) : nullptr;
}

Kiv::Ptr<L3IntfFlexCounterStatus> L3IntfFlexCounterWrapperSm::egL3IntfFlexCounterStatus() const {
  return egStatus_ ? Kiv::ptr_const_cast<L3IntfFlexCounterStatus>(egStatus_->input()) : nullptr;
}

Kiv::Seconds L3IntfFlexCounterWrapperSm::counterTransferClockTimeMin() const {
  return clock_ ? clock_->timeMin() : Kiv::endOfTime;
}

void L3IntfFlexCounterWrapperSm::hasNotificationActiveIs(bool active) {
  if (ingStatus_) ingStatus_->hasNotificationActiveIs(active);
  if (egStatus_) egStatus_->hasNotificationActiveIs(active);
  if (clock_) clock_->hasNotificationActiveIs(active);
  if (clearRequests_) clearRequests_->hasNotificationActiveIs(active);
  if (ingCore_) ingCore_->hasNotificationActiveIs(active);
  if (egCore_) egCore_->hasNotificationActiveIs(active);
}

void L3IntfFlexCounterWrapperSm::kivDoZombieReactors(bool zombie) {
  if (ingStatus_) ingStatus_->kivDoZombieReactors(zombie);
  if (egStatus_) egStatus_->kivDoZombieReactors(zombie);
  if (clock_) clock_->kivDoZombieReactors(zombie);
  if (clearRequests_) clearRequests_->kivDoZombieReactors(zombie);
}

// ---- start-up

template <class Table>
Kiv::Ptr<Table> L3IntfFlexCounterWrapperSm::mountTable(KivQuarn::Mount& mount,
                                                       KivQuarn::MountInfo& info,
                                                       Kiv::String8 const& path,
                                                       char const* collection) {
  info.collectionInfoIs(
      KivQuarn::CollectionInfo(collection, subIntfHwCapability_->l3IntfCounterTableSize()));
  // A failed mount does not stop the start-up: the table stays null, keepRows then makes no rows
  // for interfaces of that kind, and publishIntf reports a missing current table as a row it
  // cannot write.
  try {
    mount.doMount(path, Kiv::typeName<Table>(), info);
  } catch (std::exception const& e) {
    TRACE(1, "doStateMachinesInit could not mount " << path << ": " << e.what());
    l3IntfRing().record("doStateMachinesInit could not mount a table");
    return nullptr;
  }
  return mount.getEntity<Table>(path);
}

void L3IntfFlexCounterWrapperSm::doStateMachinesInit() {
  TRACE(2, "void Orva::FlexCounter::L3IntfFlexCounterWrapperSm::doStateMachinesInit()");
  KIV_ASSERT(entityManager_ && subIntfHwCapability_ && bridgingHwCapabilities_);
  auto mount = Kiv::make<KivQuarn::Mount>(entityManager_);
  mount->handleInitialized();
  KivQuarn::MountInfo info(KivQuarn::MountInfo::modeWrite);

  subIntfHwCapability_->subintfUMCountersSupportedIs(true);
  subIntfHwCapability_->subintfL3CountersSupportedIs(true);
  bridgingHwCapabilities_->vlanIntfL3CountersSupportedIs(true);
  bridgingHwCapabilities_->vlanIntfCountersInQuarnIs(true);

  // The tables have to be in place before the cores are created, since counters handed out then
  // can reach keepRows, which makes rows only when both tables of the kind exist. Routed ports get
  // no tables here; their pair is not set by this method.
  subIntfCountersDirIs(
      mountTable<CounterDir>(*mount, info, "interface/counter/subintf/current", "counter"));
  subIntfCountersSnapshotDirIs(mountTable<SnapshotDir>(
      *mount, info, "interface/counter/subintf/snapshot", "counterSnapshot"));
  sviCountersDirIs(
      mountTable<CounterDir>(*mount, info, "interface/counter/svi/current", "counter"));
  sviCountersSnapshotDirIs(
      mountTable<SnapshotDir>(*mount, info, "interface/counter/svi/snapshot", "counterSnapshot"));

  // Creating the cores can change shared rows before handleFeatureChange has run. Suppose
  // interface 7 gets an ingress counter: its row is made at once. When it then gets an egress
  // counter, keepRows only notes 7, and the republication, which calls updateIntfCounter, waits
  // until the end.
  startingUp_ = true;
  if (ingConfig_)
    ingL3IntfFlexCounterCoreSmIs(ingConfig_, agentConfigDir_, agentStatusDir_, ingHelper_,
                                 entityManager_, ingL3IntfFlexCounterStatus(), ipStatus_,
                                 ip6Status_, ingFeatureList_, fcFeatureConfigDir_,
                                 fcFeatureStatusDir_, this);
  if (egConfig_)
    egL3IntfFlexCounterCoreSmIs(egConfig_, agentConfigDir_, agentStatusDir_, egHelper_,
                                entityManager_, egL3IntfFlexCounterStatus(), ipStatus_, ip6Status_,
                                egFeatureList_, fcFeatureConfigDir_, fcFeatureStatusDir_, this);
  startingUp_ = false;
  checkAndArmCounterTransferClock();
  handleFeatureChange();
  // Comes last because it calls the host's updateIntfCounter, which may depend on what
  // handleFeatureChange set up.
  republishRowsChangedAtStartUp();
}

// ---- rows

L3IntfFlexCounterWrapperSm::TablePair const& L3IntfFlexCounterWrapperSm::tablesOf(
    Lanx::IntfId intfId) const {
  // Kinds other than subinterface and SVI fall to the routed-port pair, whose tables may be null,
  // so callers test them.
  switch (l3IntfCounterFeatureOf(intfId)) {
    case subInterfaceCounter:
      return subIntf_;
    case sviCounter:
      return svi_;
    default:
      return routedPort_;
  }
}

Kiv::Seconds L3IntfFlexCounterWrapperSm::wheelTime() const {
  return clock_ ? clock_->input()->time() : Kiv::now();
}

template <bool ingress>
void L3IntfFlexCounterWrapperSm::KivL3IntfFlexCounterStatus<ingress>::onL3IntfCounterInfo(
    Lanx::IntfId intfId) {
  if constexpr (ingress) {
    this->sm().ingHandleQuarnTable(intfId);
  } else {
    this->sm().egHandleQuarnTable(intfId);
  }
}

template <bool ingress>
void L3IntfFlexCounterWrapperSm::KivL3IntfFlexCounterStatus<
    ingress>::onL3IntfCounterInfokivImmediate() {
  if constexpr (ingress) {
    this->sm().ingHandleQuarnTable();
  } else {
    this->sm().egHandleQuarnTable();
  }
}

template struct L3IntfFlexCounterWrapperSm::KivL3IntfFlexCounterStatus<true>;
template struct L3IntfFlexCounterWrapperSm::KivL3IntfFlexCounterStatus<false>;

void L3IntfFlexCounterWrapperSm::ingHandleQuarnTable(Lanx::IntfId intfId) {
  L3_TRACE(5, "ingHandleQuarnTable", " ", intfId, "");
  // A change notified for one interface passes true, since its counter has come, gone or been
  // replaced; the walk over a whole status passes false through handleQuarnTable, so it does not
  // restart rows that are already there.
  keepRows(intfId, ingL3IntfFlexCounterStatus(), egL3IntfFlexCounterStatus(), true);
}

void L3IntfFlexCounterWrapperSm::egHandleQuarnTable(Lanx::IntfId intfId) {
  L3_TRACE(5, "egHandleQuarnTable", " ", intfId, "");
  keepRows(intfId, egL3IntfFlexCounterStatus(), ingL3IntfFlexCounterStatus(), true);
}

template <bool ingress>
void L3IntfFlexCounterWrapperSm::handleQuarnTableAll() {
  Kiv::Ptr<L3IntfFlexCounterStatus> const status =
      ingress ? ingL3IntfFlexCounterStatus() : egL3IntfFlexCounterStatus();
  Kiv::Ptr<L3IntfFlexCounterStatus> const other =
      ingress ? egL3IntfFlexCounterStatus() : ingL3IntfFlexCounterStatus();
  if (!status) return;
  // Visits only interfaces that have an entry in this status, so the walk can add rows but not
  // delete any.
  for (auto it = status->l3IntfCounterInfoIter(); !it.atEnd(); ++it)
    handleQuarnTable(it.key(), status, other);
}

void L3IntfFlexCounterWrapperSm::ingHandleQuarnTable() {
  L3_TRACE_TEXT(5, "ingHandleQuarnTable");
  handleQuarnTableAll<true>();
}

void L3IntfFlexCounterWrapperSm::egHandleQuarnTable() {
  L3_TRACE_TEXT(5, "egHandleQuarnTable");
  handleQuarnTableAll<false>();
}

void L3IntfFlexCounterWrapperSm::handleQuarnTable(Lanx::IntfId intfId,
                                                  Kiv::Ptr<L3IntfFlexCounterStatus> status,
                                                  Kiv::Ptr<L3IntfFlexCounterStatus> otherStatus) {
  keepRows(intfId, status, otherStatus, false);
}

// Decides the fate of the row by which directions hold an entry. An ingress counter alone makes a
// zero row; an egress counter joining it republishes the row; the ingress one leaving republishes
// it again; the egress one leaving as well deletes row and snapshot. During start-up the
// republications are only noted for later.
void L3IntfFlexCounterWrapperSm::keepRows(Lanx::IntfId intfId,
                                          Kiv::Ptr<L3IntfFlexCounterStatus> const& status,
                                          Kiv::Ptr<L3IntfFlexCounterStatus> const& otherStatus,
                                          bool counterChanged) {
  L3_TRACE(5, "handleQuarnTable", " ,IntfId: ", intfId, "");
  TablePair const& tables = tablesOf(intfId);
  bool const tablesExist = tables.current && tables.snapshot;
  if (otherStatus && otherStatus->l3IntfCounterInfo(intfId)) {
    if (counterChanged && tablesExist) {
      if (!startingUp_) {
        republishSharedRow(intfId, tables);
        return;
      }
      if (std::find(rowsChangedAtStartUp_.begin(), rowsChangedAtStartUp_.end(), intfId) ==
          rowsChangedAtStartUp_.end())
        rowsChangedAtStartUp_.push_back(intfId);
    }
    L3_TRACE(5, "handleQuarnTable", " Nothing to do for ,IntfId: ", intfId,
             " as the entry exists in other status");
    return;
  }
  if (!tablesExist) {
    L3_TRACE(1, "handleQuarnTable", " no counter tables for the kind of ", intfId, "");
    return;
  }
  if (status && status->l3IntfCounterInfo(intfId)) {
    if (!tables.current->counter(intfId)) {
      L3_TRACE(5, "handleQuarnTable", " Adding Quarn entry for ", intfId, "");
    } else if (counterChanged) {
      // Left by a counter of an earlier run that was given back: its counts and its last clear
      // are not this counter's, and a reader subtracting them would see a wrapped count.
      L3_TRACE(5, "handleQuarnTable", " Restarting the Quarn entry of a new counter for ", intfId,
               "");
    } else {
      L3_TRACE(5, "handleQuarnTable", "Found existing Quarn entry for ", intfId, "");
      return;
    }
    // The same zero row goes to both tables, so a reader that subtracts the snapshot starts from 0
    // - 0 and not from a leftover baseline.
    Quarn::Interface::IntfCounter row{};
    row.intfId = intfId;
    row.updateTime = wheelTime();
    tables.current->counterIs(row);
    tables.snapshot->counterSnapshotIs(row);
    return;
  }
  // Reached when neither status holds the interface; the baseline goes with the row, so a later
  // counter does not inherit it.
  L3_TRACE(5, "handleQuarnTable", " Deleting Quarn entry for ", intfId, "");
  tables.current->counterDel(intfId);
  tables.snapshot->counterSnapshotDel(intfId);
}

namespace {

// Lowers each count of `base` that stands above its count in `now`; true when one was.
bool lowerCounts(OrvaTypes::IntfCountersBase::Payload& base,
                 OrvaTypes::IntfCountersBase::Payload const& now) {
  using Payload = OrvaTypes::IntfCountersBase::Payload;
  // Counts the 64-bit words in front of lastRefreshTime: were it at byte 96, n would be 12. The
  // payload's counts must therefore stay unsigned 64-bit fields without gaps ahead of that member,
  // and a count placed after it would not be lowered.
  constexpr size_t n = offsetof(Payload, lastRefreshTime) / sizeof(U64);
  U64 lowered[n];
  U64 counts[n];
  std::memcpy(lowered, &base, sizeof lowered);
  std::memcpy(counts, &now, sizeof counts);
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    // With a baseline of 100 and 50 and current counts of 0 and 70, the first is lowered to 0 and
    // the second stays: the reader sees 0 and 20. Left at 100, the unsigned 0 - 100 would wrap to
    // a huge value.
    if (lowered[i] <= counts[i]) continue;
    lowered[i] = counts[i];
    any = true;
  }
  // Payload is trivially copyable; only its member initialisers make it non-trivial.
  if (any) std::memcpy(static_cast<void*>(&base), lowered, sizeof lowered);
  return any;
}

}  // namespace

void L3IntfFlexCounterWrapperSm::republishSharedRow(Lanx::IntfId intfId, TablePair const& tables) {
  // The counts of the counter that came or went now read from zero; those of the direction that
  // keeps its counter only move on, so their snapshot, and the reader's count since the clear,
  // stay as they were.
  L3_TRACE(5, "handleQuarnTable", " Republishing ,IntfId: ", intfId,
           " as the counter of one direction changed");
  // If the row could not be written, the baseline is left alone, as it must be compared with the
  // new counts.
  if (!publishIntf(intfId, entryOf(ingL3IntfFlexCounterStatus(), intfId),
                   entryOf(egL3IntfFlexCounterStatus(), intfId)))
    return;
  Quarn::Interface::IntfCounter base = tables.snapshot->counterSnapshot(intfId);
  if (!base) return;
  if (lowerCounts(base.counters, tables.current->counter(intfId).counters))
    tables.snapshot->counterSnapshotIs(base);
}

void L3IntfFlexCounterWrapperSm::republishRowsChangedAtStartUp() {
  // The list is taken over before the walk, and the member is cleared explicitly because a
  // moved-from vector has no promised content.
  std::vector<Lanx::IntfId> const changed = std::move(rowsChangedAtStartUp_);
  rowsChangedAtStartUp_.clear();
  Kiv::Ptr<L3IntfFlexCounterStatus> const ing = ingL3IntfFlexCounterStatus();
  Kiv::Ptr<L3IntfFlexCounterStatus> const eg = egL3IntfFlexCounterStatus();
  for (Lanx::IntfId const intfId : changed) {
    // A row that no direction holds any more was deleted by the change that followed.
    TablePair const& tables = tablesOf(intfId);
    if ((entryOf(ing, intfId) || entryOf(eg, intfId)) && tables.current && tables.snapshot &&
        !!tables.current->counter(intfId))
      republishSharedRow(intfId, tables);
  }
}

// ---- publication

namespace {

// The row is written in place; one lost under the publication is made again first, with a zero
// baseline if that is lost too. A damaged one is reported to the table and written anew.
void writeRow(Quarn::Interface::AllIntfCounterDir& current,
              Quarn::Interface::AllIntfCounterSnapshotDir* snapshot, Lanx::IntfId intfId,
              OrvaTypes::IntfCountersBase::Payload const& counts, Kiv::Seconds t) {
  auto const fresh = [&] {
    Quarn::Interface::IntfCounter row{};
    row.intfId = intfId;
    row.updateTime = t;
    // An existing baseline is kept, so a row that has to be made again still counts from the last
    // clear.
    if (snapshot && !snapshot->counterSnapshotExists(intfId)) snapshot->counterSnapshotIs(row);
    current.counterIs(row);
    return &current.counterForUpdate(intfId);
  };
  Quarn::Interface::IntfCounter* row = nullptr;
  // An exception of another type, or one from fresh, is passed on to publishIntf, which gives up
  // this row for the pass.
  try {
    row = &current.counterForUpdate(intfId);
  } catch (Kiv::RangeException const&) {
    row = fresh();
  } catch (Pelto::CorruptionDetectedException const& e) {
    current.corruptionDetected(e.what());
    row = fresh();
  }
  row->counters = counts;
  // No rates are worked out here; zero is written so that old values do not linger.
  row->inBitsRate = row->inPktsRate = row->outBitsRate = row->outPktsRate = 0.0;
  row->updateTime = t;
  current.counterCommit(*row);
}

}  // namespace

bool L3IntfFlexCounterWrapperSm::counting(Kiv::Ptr<L3IntfFlexCounterCoreSm> const& core,
                                          Kiv::Ptr<L3IntfFlexCounterStatus> const& status) const {
  return core && core->counterEnabled() && status && status->l3IntfCounterInfoSize() > 0;
}

void L3IntfFlexCounterWrapperSm::checkAndArmCounterTransferClock() {
  // Looks at the enabled flag only, not at whether counters exist, so the clock keeps running and
  // picks up the first counter when it comes. With both directions disabled nothing is armed, and
  // polling rests until a later call.
  bool const run =
      (ingCore_ && ingCore_->counterEnabled()) || (egCore_ && egCore_->counterEnabled());
  // The interval starts now, at the end of a pass: with an interval of 5 seconds and a pass of 1
  // second, passes begin about 6 seconds apart and do not pile up.
  if (run && clock_) clock_->timeMinIs(Kiv::now() + pollInterval_);
}

void L3IntfFlexCounterWrapperSm::KivCounterTransferClock::onTime() {
  sm().counterTransferClockHandler();
}

void L3IntfFlexCounterWrapperSm::counterTransferClockHandler() {
  L3_TRACE_TEXT(5, "counterTransferClockHandler");
  Kiv::Ptr<L3IntfFlexCounterStatus> const ing =
      counting(ingCore_, ingL3IntfFlexCounterStatus()) ? ingL3IntfFlexCounterStatus() : nullptr;
  Kiv::Ptr<L3IntfFlexCounterStatus> const eg =
      counting(egCore_, egL3IntfFlexCounterStatus()) ? egL3IntfFlexCounterStatus() : nullptr;
  if (!ing && !eg) {
    L3_TRACE_TEXT(5, "counterTransferClockHandler nothing to do ");
    // Armed on this path too; otherwise polling would end as soon as no interface had a counter.
    checkAndArmCounterTransferClock();
    return;
  }
  // For ingress counters on interfaces 1 and 2 and egress ones on 2 and 3, the first walk
  // publishes 1 and 2, the second skips 2 and publishes 3, so published ends at 3. A row that
  // could not be written adds nothing.
  U64 published = 0;
  {
    Ringlog::BlockTimer timer(l3IntfRing(), "counterTransferClockHandler");
    // Both counting directions are walked, each interface once: one with an egress counter
    // only is published too. The other direction's entry is asked of its status whether that
    // direction counts or not: an entry an earlier run left there is still the interface's.
    if (ing) {
      L3_TRACE_TEXT(5, "counterTransferClockHandler using ingL3IntfFlexCounterStatus ");
      for (auto it = ing->l3IntfCounterInfoIter(); !it.atEnd(); ++it)
        published +=
            publishIntf(it.key(), it.value(), entryOf(egL3IntfFlexCounterStatus(), it.key()));
    }
    if (eg) {
      L3_TRACE_TEXT(5, "counterTransferClockHandler using egL3IntfFlexCounterStatus ");
      for (auto it = eg->l3IntfCounterInfoIter(); !it.atEnd(); ++it) {
        if (ing && ing->l3IntfCounterInfoHas(it.key())) continue;  // published above
        published +=
            publishIntf(it.key(), entryOf(ingL3IntfFlexCounterStatus(), it.key()), it.value());
      }
    }
  }
  L3_TRACE(5, "counterTransferClockHandler", " counters updated ", published, "");
  checkAndArmCounterTransferClock();
}

bool L3IntfFlexCounterWrapperSm::publishIntf(Lanx::IntfId intfId,
                                             Kiv::Ptr<CounterInfo> const& ingCounterInfo,
                                             Kiv::Ptr<CounterInfo> const& egCounterInfo) {
  // A new object for each interface, so counts of one cannot leak into the next, whatever the
  // override leaves unset.
  auto const intfCounter = Kiv::make<OrvaTypes::IntfCountersBase>();
  Kiv::Seconds const t = wheelTime();
  TablePair const& tables = tablesOf(intfId);
  // The host's update that throws costs this interface its row for this pass, like a row that
  // cannot be written: the others are published and the clock is armed again.
  try {
    updateIntfCounter(intfCounter, ingCounterInfo, egCounterInfo, t);
    // Thrown to join the failure path below, so a missing table is traced and returns false like a
    // failed write. A missing snapshot is no failure, since writeRow accepts null.
    if (!tables.current) Kiv::throwRangeException("no current table for its kind");
    writeRow(*tables.current, tables.snapshot.ptr(), intfId, intfCounter->payload(), t);
    return true;
  } catch (std::exception const& e) {
    TRACE(1,
          "counterTransferClockHandler could not write the row of " << intfId << ": " << e.what());
    l3IntfRing().record("counterTransferClockHandler could not write the row", intfId.value());
    return false;
  }
}

// ---- clearing

void L3IntfFlexCounterWrapperSm::KivClearRequestConfig::onClearCountersRequest(Kiv::String8 name) {
  sm().handleClearCountersRequest(name);
}

void L3IntfFlexCounterWrapperSm::handleClearCountersRequest(Kiv::String8 const& intfName) {
  // A notification for a request the command line removed clears nothing.
  if (!clearRequests_ || !clearRequests_->input()->clearCountersRequestHas(intfName)) return;
  TRACE(5, "handleClearCountersRequest"
               << " handling clear request for " << intfName);
  l3IntfRing().record("handleClearCountersRequest handling clear request for ");
  // Compared before the name is parsed, as this word stands for the rows of all three table pairs
  // and not for an interface.
  if (intfName == clearAllName) {
    Ringlog::BlockTimer timer(l3IntfRing(), "handleClearCountersRequest all");
    for (TablePair const* pair : {&subIntf_, &svi_, &routedPort_}) {
      if (!pair->current || !pair->snapshot) continue;
      // Only snapshots are written in this loop, so the table being walked does not change under
      // it.
      for (auto const& entry : *pair->current)
        doTakeSnapshot(entry.key, pair->current, pair->snapshot);
    }
    return;
  }
  Lanx::IntfId intfId;
  try {
    intfId = Lanx::IntfId(intfName);
  } catch (Kiv::RangeException const&) {
    TRACE(5, "handleClearCountersRequest " << intfName << " names no interface");
    return;
  }
  TablePair const& tables = tablesOf(intfId);
  // A missing row is left alone: copying it would create a baseline for an interface that has no
  // row to compare with it.
  if (tables.current && tables.snapshot && !!tables.current->counter(intfId))
    doTakeSnapshot(intfId, tables.current, tables.snapshot);
}

void L3IntfFlexCounterWrapperSm::doTakeSnapshot(Lanx::IntfId intfId, Kiv::Ptr<CounterDir> quarnDir,
                                                Kiv::Ptr<SnapshotDir> snapQuarnDir) {
  L3_TRACE(5, "doTakeSnapshot", " for ", intfId, "");
  // Clearing leaves the running counts alone and moves the baseline: at a count of 1000 the
  // snapshot becomes 1000 and the difference 0; once the count is 1300, the reader sees 300.
  snapQuarnDir->counterSnapshotIs(intfId, quarnDir->counter(intfId));
}

Kiv::Ptr<L3IntfFlexCounterWrapperSm> L3IntfFlexCounterWrapperSmIs(
    Kiv::Ptr<L3IntfFlexCounterStatus> ingL3IntfFlexCounterStatus,
    Kiv::Ptr<L3IntfFlexCounterStatus> egL3IntfFlexCounterStatus,
    Kiv::Ptr<Kerbo::TimerWheel const> counterTransferClock,
    Kiv::Ptr<HwCliConfig const> clearRequestConfig) {
  auto wrapper = Kiv::make<L3IntfFlexCounterWrapperSm>(
      std::move(ingL3IntfFlexCounterStatus), std::move(egL3IntfFlexCounterStatus),
      std::move(counterTransferClock), std::move(clearRequestConfig));
  // Callbacks start only when the wrapper is complete. Tables and cores are still absent;
  // doStateMachinesInit makes them once the other inputs are set.
  wrapper->hasNotificationActiveIs(true);
  return wrapper;
}

}  // namespace Orva::FlexCounter
