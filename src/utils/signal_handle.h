// Interrupt handling by phase, and the guards that keep a long collection
// controllable and safe: the parse watcher, the open-file limit guard, the
// low-memory guard and the progress line.
//
// Ctrl+C (SIGINT), Ctrl+\ (SIGQUIT), SIGTERM and SIGHUP act alike: SIGQUIT
// is noted in its own flag, the other three in the interrupt flag. During
// collection and parsing the handlers only note the signal and wake every
// wait_interrupt(); loops read the flags at their next round. From the start of saving they mark the save as
// abandoned; saving code calls throw_if_save_interrupted() between its steps
// and inside long writes, which turns the mark into a DataSavingError.
#pragma once

#include <sys/resource.h>

#include <condition_variable>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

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

namespace detail {
// State shared by a guard and its background thread, kept alive by both so
// that a thread left behind at stop never touches freed memory.
struct BackgroundState {
    std::mutex mutex;
    std::condition_variable wake;  // stop requests
    std::condition_variable done_cv;
    bool stop_requested = false;
    bool done = false;
};
// Asks the thread to stop and waits at most `wait_seconds` for it; a thread
// that does not end in time is left to finish on its own (it holds no
// resource that keeps the process alive).
void stop_background(const std::shared_ptr<BackgroundState>& state, std::thread& thread, double wait_seconds);
}  // namespace detail

// Watches the interrupt flags during the parse phase and makes the parse of
// the current collector return early.
class SignalWatcher {
public:
    explicit SignalWatcher(double check_interval = 0.1);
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
    struct State : detail::BackgroundState {
        std::function<void()> exit_parse;
        bool stop_flag = false;
    };
    static void run(std::shared_ptr<State> state, double interval);

    double interval_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Raises the open-file limit for its lifetime and restores it afterwards.
class UlimitManager {
public:
    inline static const std::string NR_OPEN_PATH = "/proc/sys/fs/nr_open";
    static constexpr rlim_t DEFAULT_ROOT_TARGET = 10000000;

    // `superuser` defaults to whether the effective user is root. With
    // `enter`, the limit is raised at once.
    explicit UlimitManager(std::string root = "/", std::optional<bool> superuser = std::nullopt, bool enter = true);
    ~UlimitManager();
    UlimitManager(const UlimitManager&) = delete;
    UlimitManager& operator=(const UlimitManager&) = delete;

    void increase_limit();
    void restore_limit();

    rlim_t root_target() const { return root_target_; }

private:
    bool superuser_;
    rlim_t root_target_ = DEFAULT_ROOT_TARGET;
    std::optional<struct rlimit> original_;
};

// Sends SIGINT to its own process once per interval while available memory
// stays below the threshold. Monitoring runs from construction to stop() or
// destruction.
class OOMGuard {
public:
    // `config_threshold` in GB; 0 chooses the smaller of 10 GB and 10 % of
    // the total memory.
    explicit OOMGuard(double config_threshold = 0, double interval = 1, std::string root = "/", bool enter = true);
    ~OOMGuard();
    OOMGuard(const OOMGuard&) = delete;
    OOMGuard& operator=(const OOMGuard&) = delete;

    void start();
    // Ends monitoring, waiting at most one second for the thread.
    void stop();

    double threshold_gb() const { return threshold_; }

private:
    double threshold_;
    double interval_;
    std::string root_;
    std::shared_ptr<detail::BackgroundState> state_;
    std::thread thread_;
};

// The in-place progress line of the parse phase.
class Progressor {
public:
    explicit Progressor(int total_main_tasks, std::ostream& out = std::cout);

    void start_main_task(std::string name, int total_sub_tasks);
    void update_sub_progress();
    void finish_progress();

private:
    std::ostream& out_;
    int total_main_tasks_;
    int current_main_task_ = 0;
    std::string current_main_task_name_;
    int current_sub_task_ = 0;
    int total_sub_tasks_ = 0;
    size_t last_length_ = 0;
};

}  // namespace ostprof
