#pragma once
// A timer on the loop that runs some work every `period` seconds, the first time one period
// after it is made.
#include <functional>

#include "platform/kiv/Kiv.h"

namespace Demo {

class Periodic : public Kiv::Clock::NotifieeConst {
 public:
  Periodic(Kiv::Seconds period, std::function<void()> work)
      : period_(period), work_(std::move(work)) {
    notifierIs(Kiv::activityManager()->clock());
    timeMinIs(Kiv::now() + period_);
  }
  ~Periodic() override { kivDoZombieReactors(true); }
  void onTime() override {
    work_();
    timeMinIs(Kiv::now() + period_);
  }

 private:
  Kiv::Seconds period_;
  std::function<void()> work_;
};

}  // namespace Demo
