/*
 * Serves each wheel timer through its own timer on the activity loop's clock, mirroring the
 * deadline there.
 */
#include "platform/kerbo/TimerWheel.h"

namespace Kerbo {

TimerWheel::NotifieeConst::NotifieeConst() : shot_(*this) {
  shot_.notifierIs(Kiv::activityManager()->clock());
}

TimerWheel::NotifieeConst::~NotifieeConst() = default;

void TimerWheel::NotifieeConst::timeMinIs(Kiv::Seconds time) {
  timeMin_ = time;
  shot_.timeMinIs(time);
}

void TimerWheel::NotifieeConst::Shot::onTime() { timer.fire(); }

void TimerWheel::NotifieeConst::fire() {
  // Reset before onTime(), so that a deadline set there survives.
  timeMin_ = Kiv::endOfTime;
  if (!notifier() || !hasNotificationActive() || isZombie()) return;
  onTime();
}

}  // namespace Kerbo
