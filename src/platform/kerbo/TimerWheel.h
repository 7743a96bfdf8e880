#pragma once
// A timer wheel: many timers served from the agent's activity loop, with one time base for all.
//
// A timer is a reactor of the wheel: timeMinIs(t) sets its deadline (a deadline already set is
// replaced; +infinity stops it), and onTime() runs on the loop once the wheel's time reaches it,
// while the reactor is bound to a wheel, active and not torn down. A timer fires once per deadline.
#include "platform/kiv/Kiv.h"

namespace Kerbo {

class TimerWheel : public Kiv::Entity {
  KIV_TYPE(TimerWheel, Kiv::Entity)

 public:
  explicit TimerWheel(Kiv::Name name) : Entity(std::move(name)) {}

  /// The wheel's time, the activity loop's clock.
  Kiv::Seconds time() const { return Kiv::now(); }

  class NotifieeConst : public Kiv::Reactor<TimerWheel const> {
   public:
    NotifieeConst();
    ~NotifieeConst() override;
    virtual void onTime() {}
    Kiv::Seconds timeMin() const { return timeMin_; }
    void timeMinIs(Kiv::Seconds time);

   private:
    struct Shot : Kiv::Clock::NotifieeConst {
      explicit Shot(TimerWheel::NotifieeConst& timer) : timer(timer) {}
      void onTime() override;
      TimerWheel::NotifieeConst& timer;
    };
    void fire();
    Kiv::Seconds timeMin_ = Kiv::endOfTime;
    Shot shot_;
  };
};

}  // namespace Kerbo
