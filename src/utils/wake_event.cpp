/*
 * Uses an eventfd counter as a flag, where non-zero means set. Setting adds one and clearing reads
 * the counter back to zero, while is_set and wait_any only poll, so one set is seen by every
 * waiter until it is cleared.
 */
#include "utils/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <vector>

namespace ostprof {

// Non-blocking, so that clearing an event that is not set returns at once.
WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeEvent::~WakeEvent() { ::close(fd_); }

void WakeEvent::set() const noexcept {
    // A signal handler may interrupt code that is about to read errno, so the write must leave it
    // unchanged.
    const int saved = errno;
    const uint64_t one = 1;
    // A full counter (never reached here) still leaves the event readable.
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
    errno = saved;
}

void WakeEvent::clear() const noexcept {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof value);
}

bool WakeEvent::is_set() const noexcept {
    struct pollfd p {fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

bool WakeEvent::wait_any(std::initializer_list<const WakeEvent*> events, double seconds) {
    std::vector<struct pollfd> fds;
    for (const WakeEvent* e : events) {
        if (e != nullptr) fds.push_back({e->fd_, POLLIN, 0});
    }
    using clock = std::chrono::steady_clock;
    const bool forever = seconds < 0;
    // A fixed end on the steady clock: a poll interrupted by a signal is repeated with only the
    // time that is left.
    const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(
                                         std::chrono::duration<double>(forever ? 0.0 : seconds));
    for (;;) {
        int timeout = -1;
        if (!forever) {
            double left = std::chrono::duration<double>(end - clock::now()).count();
            // Rounded up, so a wait never ends before its time.
            timeout = left <= 0 ? 0 : static_cast<int>(std::ceil(left * 1000.0));
        }
        int r = ::poll(fds.data(), fds.size(), timeout);
        if (r > 0) return true;
        if (r == 0 && (forever || clock::now() >= end)) return false;
        if (r < 0 && errno != EINTR) return false;
    }
}

}  // namespace ostprof
