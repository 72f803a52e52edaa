// A one-shot event that threads, poll() and signal handlers can all use: an
// eventfd that stays readable once set. Setting it is async-signal-safe, so
// the signal handlers wake every sleeping wait at once instead of each wait
// polling a flag, and a wait can watch several events in one poll().
#pragma once

#include <initializer_list>

namespace ostprof {

class WakeEvent {
public:
    WakeEvent();  // throws std::system_error
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Async-signal-safe; setting a set event changes nothing.
    void set() const noexcept;
    void clear() const noexcept;
    bool is_set() const noexcept;
    int fd() const noexcept { return fd_; }

    // Waits at most `seconds` (no limit when negative) for any of `events`;
    // true when one of them is set. A null entry is ignored.
    static bool wait_any(std::initializer_list<const WakeEvent*> events, double seconds);
    bool wait_for(double seconds) const { return wait_any({this}, seconds); }
    void wait() const { wait_any({this}, -1); }

private:
    int fd_;
};

}  // namespace ostprof
