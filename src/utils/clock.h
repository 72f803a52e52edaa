// Time as the collection reads it: the wall clock that stamps results, and
// the monotonic clock with the interruptible wait that paces the scheduler.
#pragma once

namespace ostprof {

class WakeEvent;

// Seconds since the epoch on the system clock: the time stamp of a sample.
double now_seconds();

// Where the scheduler's time comes from. The program runs on the real
// clock; tests drive the scheduler with a clock they advance themselves, so
// that what they check does not depend on how busy the machine is.
class Clock {
public:
    virtual ~Clock() = default;

    // Seconds on a monotonic scale (only differences mean anything).
    virtual double now() const = 0;
    // Waits `seconds`, less when an interrupt is noted or `also` is set.
    // Returns the seconds waited: `seconds` when the wait ran its course.
    virtual double wait(double seconds, const WakeEvent* also = nullptr) const = 0;

    // The steady clock, whose waits wake on the signal handler's interrupts.
    static const Clock& real();
};

}  // namespace ostprof
