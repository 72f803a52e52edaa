/*
 * Simulates time for code that waits: a wait runs the actions due within it in time order, moves
 * the clock and returns the seconds that passed.
 */
#include "support/manual_clock.h"

#include "utils/signal_handle.h"
#include "utils/wake_event.h"

namespace ostprof::testing {

double ManualClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

double ManualClock::wait(double seconds, const WakeEvent* also) const {
    auto cut_short = [also] { return signal_handler.interrupted() || (also != nullptr && also->is_set()); };
    std::unique_lock<std::mutex> lock(mutex_);
    const double start = now_;
    // From 10, wait(5) with an action at 12 returns 2 if that action interrupts, otherwise 5 with
    // the clock at 15.
    const double end = start + (seconds < 0 ? 0 : seconds);
    for (;;) {
        if (cut_short()) return now_ - start;
        auto next = actions_.begin();
        if (next == actions_.end() || next->first > end) break;
        // An overdue action runs without turning the clock back.
        if (next->first > now_) now_ = next->first;
        // Taken out and run unlocked, so the action may itself call now() or at(), which lock the
        // same mutex.
        std::function<void()> action = std::move(next->second);
        actions_.erase(next);
        lock.unlock();
        action();
        lock.lock();
    }
    now_ = end;
    return seconds;
}

void ManualClock::at(double time, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_.emplace(time, std::move(action));
}

}  // namespace ostprof::testing
