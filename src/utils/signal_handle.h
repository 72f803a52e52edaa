// Interrupt handling by phase: the one process-wide signal handler, the
// guard that skips PMU steps after an interrupt, and the watcher that ends
// the parse phase early.
//
// Ctrl+C (SIGINT), Ctrl+\ (SIGQUIT), SIGTERM and SIGHUP act alike: SIGQUIT
// is noted in its own flag, the other three in the interrupt flag. During
// collection and parsing the handlers only note the signal and wake every
// wait_interrupt(); loops read the flags at their next round. From the start of saving they mark the save as
// abandoned; saving code calls throw_if_save_interrupted() between its steps
// and inside long writes, which turns the mark into a DataSavingError.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>
#include <type_traits>

#include "utils/logger.h"
#include "utils/wake_event.h"

namespace ostprof {

class SignalHandler {
public:
    // Clears both flags, then installs handlers that only set them.
    void setup_collect_parse_handlers();
    // Installs handlers that abandon the save in progress; the two flags are
    // left as they are.
    void setup_save_handlers();

    bool sigint_received() const noexcept;
    bool sigquit_received() const noexcept;
    // Either of the two: every reader treats them alike.
    bool interrupted() const noexcept { return sigint_received() || sigquit_received(); }

    // The signal that abandoned the save, 0 while none has.
    int save_interrupt_signal() const noexcept;
    // The last handled signal, 0 while none has arrived.
    int last_signal() const noexcept;

    // Sleeps at most `seconds` (no limit when negative), waking at once on
    // an interrupt or when `also` is set. True when an interrupt has been
    // noted.
    bool wait_interrupt(double seconds, const WakeEvent* also = nullptr) const;

    // Puts the platform default handlers back and clears every flag (the
    // state before the first phase; used by tests).
    void reset();
};

// The one handler of the process.
extern SignalHandler signal_handler;

// Throws DataSavingError with the signal number once an interrupt has
// arrived during the save phase.
void throw_if_save_interrupted();

// Runs fn(args...) unless an interrupt or quit has been noted; then logs
// "{name} skipped due to CTRL + C." at debug and returns an empty result.
template <typename F, typename... Args>
auto exit_guard(std::string_view name, F&& fn, Args&&... args) -> std::invoke_result_t<F, Args...> {
    using R = std::invoke_result_t<F, Args...>;
    if (signal_handler.interrupted()) {
        get_logger("utils.signal_handle").debug("{} skipped due to CTRL + C.", name);
        if constexpr (std::is_void_v<R>)
            return;
        else
            return R{};
    }
    return std::invoke(std::forward<F>(fn), std::forward<Args>(args)...);
}

// Watches for interrupts during the parse phase and makes the parse of the
// current collector return early. Its thread sleeps until an interrupt or
// stop() wakes it.
class SignalWatcher {
public:
    SignalWatcher();
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    void start();
    // Names the collector being parsed now: `exit_parse` is what the watcher
    // calls on an interrupt (empty: none).
    void set_current_pmu_object(std::function<void()> exit_parse);
    template <typename Collector>
    void set_current_pmu_object(Collector* collector) {
        if (collector)
            set_current_pmu_object(std::function<void()>([collector] { collector->exit_parse(); }));
        else
            set_current_pmu_object(std::function<void()>());
    }
    void stop();
    // True once an interrupt was seen or stop() was called.
    bool get_stop_flag() const;
    // Waits for the thread to end.
    void join();

private:
    void run();

    mutable std::mutex mutex_;
    std::function<void()> exit_parse_;
    bool stop_flag_ = false;
    WakeEvent stop_requested_;
    std::jthread thread_;
};

}  // namespace ostprof
