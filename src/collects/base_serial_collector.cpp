/*
 * Hands a collector's default slice wait to the real clock's wait.
 */
#include "collects/base_serial_collector.h"

#include "utils/clock.h"

namespace ostprof {

double BaseSerialCollector::interruptible_wait(double seconds, const WakeEvent* also) {
    return Clock::real().wait(seconds, also);
}

}  // namespace ostprof
