#pragma once
// The pool agent: grants pools of hardware counter indexes to the feature engines through a
// chip-specific helper, keeps a zero-count row for every granted index in the features' shared
// counter tables, and gives pools back when their requests or their whole Config disappear.
// One agent serves every feature; it runs only in reactions to its inputs.
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "flex/OrvaFlexCounterAgent.h"
#include "flex/OrvaFlexCounterCommon.h"
#include "platform/countertypes/FapInfoDir.h"
#include "platform/kiv/Kiv.h"
#include "platform/statehub/EntityManager.h"

namespace Orva::FlexCounterAgent {

/// The helper's answer to a pool request.
KIV_ENUM(ResourceAllocState, (NotAvailable, 0), (Deferred, 1), (Restart, 2), (Available, 3));

/// The chip-specific allocator. The host derives from it, overriding allocatePool, freePool
/// and getPoolResponse (the base versions stop with a fatal assertion). A repeated
/// allocatePool for a request that holds a pool must answer the same pool again.
class AgentHelper : public Kiv::PtrInterface {
  KIV_TYPE(AgentHelper, Kiv::PtrInterface)
 public:
  explicit AgentHelper(Kiv::Ptr<StatusDir> statusDir) : statusDir_(std::move(statusDir)) {}

  Kiv::Ptr<StatusDir> const& statusDir() const { return statusDir_; }

  virtual ResourceAllocState allocatePool(FlexCounters::FeatureId featureId, U32 requestId);
  /// Takes back the range of a granted pool; called after its rows are deleted.
  virtual void freePool(FlexCounters::FeatureId featureId, U32 requestId);
  /// Publishes a deferred grant in the feature's Status; nothing when the feature has none.
  virtual void updateStatus(FlexCounters::FeatureId featureId, Kiv::Ptr<PoolResponse> response);
  /// The pool of a request that allocatePool answered Available or Deferred; never null.
  virtual Kiv::Ptr<PoolResponse> getPoolResponse(FlexCounters::FeatureId featureId, U32 requestId);

 private:
  Kiv::Ptr<StatusDir> statusDir_;
};

Kiv::Ptr<AgentHelper> agentHelperFactory(Kiv::Ptr<StatusDir> statusDir);

class AgentSm : public Kiv::PtrInterface {
  KIV_TYPE(AgentSm, Kiv::PtrInterface)
  struct KivAgentConfigDir;
  struct KivAgentConfig;
  struct KivCopInfoDir;

 public:
  using ConfigDirConst = Kiv::Ptr<ConfigDir const>;
  using FapInfoDirConst = Kiv::Ptr<Orva::Counters::FapInfoDir const>;
  using ConfigReactorMap = Kiv::HashMap<FlexCounters::FeatureId, std::unique_ptr<KivAgentConfig>>;

  /// Builds the agent and switches its notifications on. Call helperIs and then
  /// handleInitialized before control returns to the loop.
  static Kiv::Ptr<AgentSm> AgentSmIs(ConfigDirConst agentConfigDir,
                                     Kiv::Ptr<StatusDir> agentStatusDir, FapInfoDirConst copInfoDir,
                                     Kiv::Ptr<FlexCounter::CounterTableDir> counterTableDir,
                                     Kiv::Ptr<Statehub::EntityManager> entityManager);

  /// Binds to the inputs and to every Config present, handling no request. Destroying the agent
  /// leaves Statuses, tables and rows for the next run.
  AgentSm(ConfigDirConst agentConfigDir, Kiv::Ptr<StatusDir> agentStatusDir,
          FapInfoDirConst copInfoDir, Kiv::Ptr<FlexCounter::CounterTableDir> counterTableDir,
          Kiv::Ptr<Statehub::EntityManager> entityManager);
  ~AgentSm() override;

  ConfigDirConst agentConfigDir() const;
  Kiv::Ptr<StatusDir> const& agentStatusDir() const { return agentStatusDir_; }
  FapInfoDirConst copInfoDir() const;
  Kiv::Ptr<FlexCounter::CounterTableDir> const& counterTableDir() const { return counterTableDir_; }
  Kiv::Ptr<Statehub::EntityManager> const& entityManager() const { return entityManager_; }
  Kiv::Ptr<AgentHelper> const& helper() const { return helper_; }
  bool initialized() const { return initialized_; }

  /// Start-up: answers every Config as if it were new, releases what a previous run left for
  /// Configs and requests that are gone.
  virtual void handleInitialized();
  virtual void helperIs(Kiv::Ptr<AgentHelper> helper) { helper_ = std::move(helper); }
  /// Drops the reactor of a feature's Config.
  virtual void agentConfigDel(FlexCounters::FeatureId featureId);
  virtual void agentConfigDel(ConfigReactorMap::Iterator const& it);
  virtual void agentConfigNotify(FlexCounters::FeatureId) {}
  /// Binds the feature's reactor to `config`: created without handling a request, or rebound
  /// to another Config object, whose requests are then all handled.
  virtual void agentConfigIs(Kiv::Ptr<Config const> const& config);
  virtual void initializedIs(bool initialized) { initialized_ = initialized; }
  virtual void kivDoZombieReactors(bool zombie);
  /// The generated input setters: a new input is handled as a whole.
  virtual void agentConfigDirDel();
  virtual void agentConfigDirIs(ConfigDirConst agentConfigDir);
  virtual void copInfoDirDel();
  virtual void copInfoDirIs(FapInfoDirConst copInfoDir);
  ConfigReactorMap const& agentConfigCollection() const { return agentConfig_; }

  /// Brings one feature in line with its Config: Status, tables and an answer to every
  /// request; or, with the Config gone, every pool released, tables unmounted, Status deleted.
  void handleConfig(FlexCounters::FeatureId featureId);
  void handleConfig();
  /// Grants or releases one request of a feature's Config.
  void handleRequest(FlexCounters::FeatureId featureId, U32 requestId);
  /// Releases one granted pool: its rows, the helper's range, then the response.
  void doPoolDeleteRequest(FlexCounters::FeatureId featureId, U32 requestId);

  /// Writes zero-count rows for the indexes [startIndex, startIndex + size), or deletes them.
  /// A null table is skipped.
  void createOrDeleteCounterEntries(Kiv::Ptr<FlexCounters::CounterTable> const& counterTable,
                                    U32 startIndex, U32 size, bool create);
  /// Writes zero-count rows only for the indexes of the range that have none; the counts of the
  /// others stay.
  void createMissingCounterEntries(Kiv::Ptr<FlexCounters::CounterTable> const& counterTable,
                                   U32 startIndex, U32 size);
  /// Makes the tables of every non-aggregated feature follow the FAP's presence.
  void handleFap(FlexCounters::FapId fapId);
  void handleFap();

  /// The notification switch of the agent, passed to every reactor it has or makes later.
  bool hasNotificationActive() const { return notificationActive_; }
  void hasNotificationActiveIs(bool active);

  /// The table of (featureId, fapId), mounted and recorded if it was not; null when the mount
  /// yields none. Does not touch the feature's Status.
  Kiv::Ptr<FlexCounters::CounterTable> mountFlexCounterTable(FlexCounters::FeatureId featureId,
                                                             FlexCounters::FapId fapId);
  /// Readies a table this process has just mounted for the feature's grants. A table the
  /// Status flags was live while this process did not hold it: its rows are adopted and only
  /// missing ones are written. Any other starts afresh: zero rows for every grant, and rows of
  /// pools released while nobody held the table are dropped.
  void prepareTable(Kiv::Ptr<FlexCounters::CounterTable> const& table,
                    FlexCounters::FeatureId featureId, Kiv::Ptr<Status const> const& status,
                    bool adopted);
  bool fapPresent(FlexCounters::FapId fapId) const;
  /// A pool the helper granted Deferred and has not published yet; null for any other.
  Kiv::Ptr<PoolResponse const> deferredGrant(FlexCounters::FeatureId featureId,
                                             U32 requestId) const;

 private:
  KivAgentConfig& agentConfigReactor(Kiv::Ptr<Config const> const& config);
  void handleConfigPresent(Kiv::Ptr<Config const> const& config);
  void handleConfigGone(FlexCounters::FeatureId featureId);
  void mirrorConfigDir();
  /// The FAPs of a feature's tables: the all-FAP id, or every listed FAP and every FAP the
  /// Status flags (a restarted agent may not have heard of those yet).
  std::vector<FlexCounters::FapId> tableFaps(bool aggregate, Status const* status) const;
  /// Calls f(startIndex, size) for every published pool and every pending deferred grant.
  template <class F>
  void forEachGrant(FlexCounters::FeatureId featureId, Status const& status, F&& f) const;
  std::vector<U32> grantIds(FlexCounters::FeatureId featureId, Status const& status) const;

  Kiv::Ptr<StatusDir> agentStatusDir_;
  Kiv::Ptr<FlexCounter::CounterTableDir> counterTableDir_;
  Kiv::Ptr<Statehub::EntityManager> entityManager_;
  Kiv::Ptr<AgentHelper> helper_;
  bool initialized_ = false;
  bool notificationActive_ = true;
  std::unique_ptr<KivAgentConfigDir> kivAgentConfigDir_;
  std::unique_ptr<KivCopInfoDir> kivCopInfoDir_;
  ConfigReactorMap agentConfig_;
  /// The helper's Deferred answers, by feature and request, until they are published or
  /// released; a later run learns them again by asking the helper.
  std::map<std::pair<FlexCounters::FeatureId, U32>, Kiv::Ptr<PoolResponse const>> deferred_;
};

/// The counter table of (featureId, fapId) as the agent holds it, mounted if it was not; a new
/// mount is readied for the grants (prepareTable) and then flagged in the feature's Status.
/// Null, with the flag left as it was, when the mount yields no table.
Kiv::Ptr<FlexCounters::CounterTable> getOrCreateFlexCounterTable(Kiv::Ptr<AgentSm> const& agentSm,
                                                                 Kiv::Ptr<Status> const& status,
                                                                 FlexCounters::FeatureId featureId,
                                                                 FlexCounters::FapId fapId);
/// Unmounts the table of (featureId, fapId), forgets it and clears the Status's flag. Its rows
/// stay in the shared file.
void deleteFlexCounterTable(Kiv::Ptr<AgentSm> const& agentSm, Kiv::Ptr<Status> const& status,
                            FlexCounters::FeatureId featureId, FlexCounters::FapId fapId);

}  // namespace Orva::FlexCounterAgent
