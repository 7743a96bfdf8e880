#pragma once
// The pool agent: grants pools of hardware counter indexes to the feature engines through a
// chip-specific helper, keeps a zero-count row for every granted index in the features' shared
// counter tables, and gives pools back when their requests or their whole Config disappear.
// One agent serves every feature; it runs only in reactions to its inputs.
#include <memory>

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
 public:
  using ConfigDirConst = Kiv::Ptr<ConfigDir const>;
  using FapInfoDirConst = Kiv::Ptr<Orva::Counters::FapInfoDir const>;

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
  void initializedIs(bool initialized) { initialized_ = initialized; }

  virtual void helperIs(Kiv::Ptr<AgentHelper> helper) { helper_ = std::move(helper); }
  /// Start-up: answers every Config as if it were new, releases what a previous run left for
  /// Configs and requests that are gone.
  virtual void handleInitialized();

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

  /// The generated input setters: a new input is handled as a whole.
  void agentConfigDirIs(ConfigDirConst agentConfigDir);
  void agentConfigDirDel();
  void copInfoDirIs(FapInfoDirConst copInfoDir);
  void copInfoDirDel();

  void hasNotificationActiveIs(bool active);
  void kivDoZombieReactors(bool zombie);

  /// The table of (featureId, fapId), mounted and recorded if it was not; null when the mount
  /// yields none. Does not touch the feature's Status.
  Kiv::Ptr<FlexCounters::CounterTable> mountFlexCounterTable(FlexCounters::FeatureId featureId,
                                                             FlexCounters::FapId fapId);
  bool fapPresent(FlexCounters::FapId fapId) const;
  /// Deletes the rows of a freshly mounted table that belong to no pool the Status publishes.
  void dropStaleRows(Kiv::Ptr<FlexCounters::CounterTable> const& table,
                     Kiv::Ptr<Status const> const& status);

 private:
  struct KivAgentConfigDir;
  struct KivAgentConfig;
  struct KivCopInfoDir;

  void agentConfigIs(Kiv::Ptr<Config const> const& config);
  void agentConfigDel(FlexCounters::FeatureId featureId);
  KivAgentConfig& agentConfigReactor(Kiv::Ptr<Config const> const& config);
  void handleConfigPresent(Kiv::Ptr<Config const> const& config);
  void handleConfigGone(FlexCounters::FeatureId featureId);
  void mirrorConfigDir();
  /// The tables of a feature: its all-FAP table, or one per listed FAP.
  template <class F>
  void forEachTableFap(bool aggregate, F&& f) const;

  Kiv::Ptr<StatusDir> agentStatusDir_;
  Kiv::Ptr<FlexCounter::CounterTableDir> counterTableDir_;
  Kiv::Ptr<Statehub::EntityManager> entityManager_;
  Kiv::Ptr<AgentHelper> helper_;
  bool initialized_ = false;
  std::unique_ptr<KivAgentConfigDir> kivAgentConfigDir_;
  std::unique_ptr<KivCopInfoDir> kivCopInfoDir_;
  Kiv::ReactorMap<FlexCounters::FeatureId, KivAgentConfig> agentConfig_;
};

/// The counter table of (featureId, fapId) as the agent holds it, mounted if it was not; on a
/// new mount the feature's Status flags the FAP. Null, with the flag left as it was, when the
/// mount yields no table.
Kiv::Ptr<FlexCounters::CounterTable> getOrCreateFlexCounterTable(Kiv::Ptr<AgentSm> const& agentSm,
                                                                 Kiv::Ptr<Status> const& status,
                                                                 FlexCounters::FeatureId featureId,
                                                                 FlexCounters::FapId fapId);
/// Unmounts the table of (featureId, fapId), forgets it and clears the Status's flag. Its rows
/// stay in the shared file.
void deleteFlexCounterTable(Kiv::Ptr<AgentSm> const& agentSm, Kiv::Ptr<Status> const& status,
                            FlexCounters::FeatureId featureId, FlexCounters::FapId fapId);

}  // namespace Orva::FlexCounterAgent
