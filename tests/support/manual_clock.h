// A clock that tests advance themselves, for driving the scheduler without
// sleeping: every wait moves the clock on by the seconds it asks for at
// once, so a run of many intervals takes no real time and its timing is
// exact. Actions scheduled with at() run in the waiting thread when a wait
// reaches their time; the wait then ends there if the action set the wait's
// event or raised an interrupt (::raise(SIGINT) runs the handler before it
// returns), and goes on otherwise. A wait whose event is already set, or
// begun after an interrupt, ends at once.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "utils/clock.h"

namespace ostprof::testing {

class ManualClock : public Clock {
public:
    double now() const override;
    double wait(double seconds, const WakeEvent* also = nullptr) const override;

    // Runs `action` when a wait reaches `time` (seconds on this clock, which
    // starts at 0).
    void at(double time, std::function<void()> action);

private:
    mutable std::mutex mutex_;
    mutable double now_ = 0;
    mutable std::multimap<double, std::function<void()>> actions_;
};

}  // namespace ostprof::testing
