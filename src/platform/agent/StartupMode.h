#pragma once
// How an agent was started, and where it reports that its start-up is over.
#include "platform/kiv/Kiv.h"

namespace Agent {

/// The agent's start: a cold boot, a restart of the agent alone, a hitless reload that keeps the
/// hardware forwarding (and its counters) running, or a start that throws stored state away.
KIV_ENUM(StartupMode, (coldStart, 0), (agentRestart, 1), (hitlessReload, 2), (discardState, 3));

/// Written by an agent once its start-up is complete; read by whoever waits for the agent.
class StartupModeConfig : public Kiv::Entity {
  KIV_TYPE(StartupModeConfig, Kiv::Entity)

 public:
  explicit StartupModeConfig(Kiv::Name name) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<StartupModeConfig const> {
    KIV_ATTRIBUTE_HOOK(StartupComplete);
  };
  KIV_ATTRIBUTE(258, startupComplete, StartupComplete, bool, false);
  KIV_REPLICATED();
};

}  // namespace Agent
