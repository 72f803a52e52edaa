/*
 * Backs both readings with std::chrono and hands the pause itself to signal_handler, which ends it
 * early on an interrupt or when `also` is set.
 */
#include "utils/clock.h"

#include <chrono>

#include "utils/signal_handle.h"
#include "utils/wake_event.h"

namespace ostprof {

namespace {

class SteadyClock : public Clock {
public:
    double now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    double wait(double seconds, const WakeEvent* also) const override {
        const double start = now();
        const bool interrupted = signal_handler.wait_interrupt(seconds, also);
        // A full wait reports the requested length, not the measured one, so waking late does not
        // show in the result.
        if (!interrupted && (also == nullptr || !also->is_set())) return seconds;
        return now() - start;
    }
};

}  // namespace

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const Clock& Clock::real() {
    static const SteadyClock clock;
    return clock;
}

}  // namespace ostprof
