#pragma once
// The polling engine's configuration and status entities.
#include "platform/kiv/Kiv.h"

namespace Orva::Counters {

/// How often the chips' counters are polled. `periodPoll` is in seconds; 0, a negative or NaN
/// period and +infinity mean that polling is off. `forceEnqueue` and `forceProcess` are
/// triggers: every change asks for a forced train or a forced processing.
class Config : public Kiv::Entity {
  KIV_TYPE(Config, Kiv::Entity)

 public:
  explicit Config(Kiv::Name name = Kiv::Name("config")) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<Config const> {
    KIV_ATTRIBUTE_HOOK(PeriodPoll);
    KIV_ATTRIBUTE_HOOK(ForceEnqueue);
    KIV_ATTRIBUTE_HOOK(ForceProcess);
  };
  using Notifiee = NotifieeConst;

  KIV_ATTRIBUTE(258, periodPoll, PeriodPoll, Kiv::Seconds, 0.0);
  KIV_ATTRIBUTE(259, forceEnqueue, ForceEnqueue, U32, 0);
  KIV_ATTRIBUTE(260, forceProcess, ForceProcess, U32, 0);
  KIV_REPLICATED();
};

/// What the polling trains did: when the last train started and how many started, when results
/// were last fetched and how many times.
class Status : public Kiv::Entity {
  KIV_TYPE(Status, Kiv::Entity)

 public:
  explicit Status(Kiv::Name name = Kiv::Name("status")) : Entity(std::move(name)) {}
  struct NotifieeConst : Kiv::Reactor<Status const> {
    KIV_ATTRIBUTE_HOOK(TimestampLastPoll);
    KIV_ATTRIBUTE_HOOK(PollCount);
    KIV_ATTRIBUTE_HOOK(TimestampLastFetch);
    KIV_ATTRIBUTE_HOOK(FetchCount);
  };
  using Notifiee = NotifieeConst;

  KIV_ATTRIBUTE(258, timestampLastPoll, TimestampLastPoll, Kiv::Seconds, 0.0);
  KIV_ATTRIBUTE(259, pollCount, PollCount, U64, 0);
  KIV_ATTRIBUTE(260, timestampLastFetch, TimestampLastFetch, Kiv::Seconds, 0.0);
  KIV_ATTRIBUTE(261, fetchCount, FetchCount, U64, 0);
  KIV_REPLICATED();

  void pollCountInc(U64 n) { pollCountIs(pollCount() + n); }
  void fetchCountInc(U64 n) { fetchCountIs(fetchCount() + n); }
};

}  // namespace Orva::Counters
