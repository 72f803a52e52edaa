// Polling for a condition that another thread or process makes true.
#pragma once

#include <chrono>
#include <thread>

namespace ostprof::testing {

// Waits up to two seconds for `cond`.
template <typename Cond>
bool eventually(Cond cond) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

}  // namespace ostprof::testing
