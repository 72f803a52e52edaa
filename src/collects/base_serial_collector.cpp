#include "collects/base_serial_collector.h"

#include <chrono>

#include "utils/signal_handle.h"
#include "utils/wake_event.h"

namespace ostprof {

double BaseSerialCollector::interruptible_wait(double seconds, const WakeEvent* also) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const bool interrupted = signal_handler.wait_interrupt(seconds, also);
    if (!interrupted && (also == nullptr || !also->is_set())) return seconds;
    return std::chrono::duration<double>(clock::now() - start).count();
}

}  // namespace ostprof
