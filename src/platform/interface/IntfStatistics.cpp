/*
 * Folds one interval's counts into running bit and packet rates; no state is kept here, as the
 * returned record carries the averages and time the next call needs.
 */
#include "platform/interface/IntfStatistics.h"

#include <cmath>

namespace Interface {

IntfRates updateIntfMovingAverages(IntfRates const& rates, IntfStatistics const& delta,
                                   Kiv::Seconds readTime, LoadInterval const& intfLoadInterval,
                                   LoadInterval const& globalLoadInterval) {
  IntfRates next = rates;
  // 0.0 marks rates never updated: without an earlier read there is no interval to divide by.
  if (rates.statsUpdateTime == 0.0) {
    next.statsUpdateTime = readTime;
    return next;
  }
  double const dt = readTime - rates.statsUpdateTime;
  // The negated test also stops a NaN dt, before the division below.
  if (!(dt > 0.0)) return next;
  U32 const seconds = intfLoadInterval.seconds()     ? intfLoadInterval.seconds()
                      : globalLoadInterval.seconds() ? globalLoadInterval.seconds()
                                                     : LoadInterval::defaultSeconds;
  // With dt 30 and seconds 300 the weight is about 0.095, so 3000 packets (100 per second) lift an
  // average of 0 to about 9.5.
  double const weight = 1.0 - std::exp(-dt / seconds);
  auto move = [&](double& average, double count) { average += weight * (count / dt - average); };
  move(next.inBitsRate, 8.0 * static_cast<double>(delta.inOctets));
  move(next.inPktsRate,
       static_cast<double>(delta.inUcastPkts + delta.inMulticastPkts + delta.inBroadcastPkts));
  move(next.outBitsRate, 8.0 * static_cast<double>(delta.outOctets.value()));
  move(next.outPktsRate,
       static_cast<double>(delta.outUcastPkts + delta.outMulticastPkts + delta.outBroadcastPkts));
  next.statsUpdateTime = readTime;
  return next;
}

}  // namespace Interface
