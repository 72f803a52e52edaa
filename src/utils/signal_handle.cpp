#include "utils/signal_handle.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

#include "collects/memory_collector.h"
#include "utils/exceptions.h"
#include "utils/wake_event.h"

namespace ostprof {

namespace {

const Logger& logger() {
    static const Logger& l = get_logger("utils.signal_handle");
    return l;
}

// Written from signal context, read from every thread.
std::atomic<bool> g_sigint{false};
std::atomic<bool> g_sigquit{false};
std::atomic<int> g_save_signal{0};
std::atomic<int> g_last_signal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Set by every handled signal; every wait of the run also watches it.
const WakeEvent& wake() {
    static const WakeEvent event;
    return event;
}

// The signals that end a run: Ctrl+C, Ctrl+\, and what service managers,
// `kill`, `timeout` and a closed terminal send.
constexpr int kHandledSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

extern "C" void flag_handler(int signum) {
    if (signum == SIGQUIT)
        g_sigquit.store(true);
    else
        g_sigint.store(true);
    g_last_signal.store(signum);
    wake().set();
}

extern "C" void save_handler(int signum) {
    int expected = 0;
    g_save_signal.compare_exchange_strong(expected, signum);
    g_last_signal.store(signum);
    wake().set();
}

void install(void (*handler)(int)) {
    // Created before any handler can use it.
    (void)wake();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int signum : kHandledSignals) sigaddset(&sa.sa_mask, signum);
    // Interrupted system calls resume: the flags are read at the next round.
    sa.sa_flags = SA_RESTART;
    for (int signum : kHandledSignals) ::sigaction(signum, &sa, nullptr);
    // Output to a reader that went away (a closed pipe or terminal) must not
    // end the run: the write fails and the result is still saved.
    if (handler != SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
}

std::string rlim_text(rlim_t v) { return v == RLIM_INFINITY ? "-1" : std::to_string(v); }

}  // namespace

SignalHandler signal_handler;

void SignalHandler::setup_collect_parse_handlers() {
    g_sigint.store(false);
    g_sigquit.store(false);
    // An interrupt noted before this point belongs to the previous phase.
    wake().clear();
    install(flag_handler);
}

void SignalHandler::setup_save_handlers() {
    g_save_signal.store(0);
    install(save_handler);
}

bool SignalHandler::sigint_received() const noexcept { return g_sigint.load(); }
bool SignalHandler::sigquit_received() const noexcept { return g_sigquit.load(); }
int SignalHandler::save_interrupt_signal() const noexcept { return g_save_signal.load(); }
int SignalHandler::last_signal() const noexcept { return g_last_signal.load(); }

bool SignalHandler::wait_interrupt(double seconds, const WakeEvent* also) const {
    if (interrupted()) return true;
    WakeEvent::wait_any({&wake(), also}, seconds);
    return interrupted();
}

void SignalHandler::reset() {
    install(SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    g_sigint.store(false);
    g_sigquit.store(false);
    g_save_signal.store(0);
    g_last_signal.store(0);
    wake().clear();
}

void throw_if_save_interrupted() {
    int signum = g_save_signal.load();
    if (signum != 0) throw DataSavingError(signum);
}

namespace detail {

void stop_background(const std::shared_ptr<BackgroundState>& state, std::thread& thread, double wait_seconds) {
    if (!state || !thread.joinable()) return;
    std::unique_lock<std::mutex> lock(state->mutex);
    state->stop_requested = true;
    state->wake.notify_all();
    bool finished = state->done_cv.wait_for(lock, std::chrono::duration<double>(wait_seconds),
                                            [&] { return state->done; });
    lock.unlock();
    if (finished)
        thread.join();
    else
        thread.detach();
}

}  // namespace detail

// ---- SignalWatcher ----

SignalWatcher::SignalWatcher(double check_interval) : interval_(check_interval), state_(std::make_shared<State>()) {}

SignalWatcher::~SignalWatcher() {
    stop();
    join();
}

void SignalWatcher::start() {
    if (thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->done = false;
    }
    thread_ = std::thread(&SignalWatcher::run, state_, interval_);
}

void SignalWatcher::run(std::shared_ptr<State> state, double interval) {
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!state->stop_flag && !state->stop_requested) {
        if (signal_handler.interrupted()) {
            state->stop_flag = true;
            // Called with the lock held, so the parse worker cannot name
            // another collector while this one is being stopped.
            if (state->exit_parse) state->exit_parse();
            break;
        }
        state->wake.wait_for(lock, std::chrono::duration<double>(interval),
                             [&] { return state->stop_requested; });
    }
    state->done = true;
    state->done_cv.notify_all();
}

void SignalWatcher::set_current_pmu_object(std::function<void()> exit_parse) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->exit_parse = std::move(exit_parse);
}

void SignalWatcher::stop() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop_flag = true;
    state_->stop_requested = true;
    state_->wake.notify_all();
}

bool SignalWatcher::get_stop_flag() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->stop_flag;
}

void SignalWatcher::join() {
    if (thread_.joinable()) detail::stop_background(state_, thread_, 1.0);
}

// ---- UlimitManager ----

UlimitManager::UlimitManager(std::string root, std::optional<bool> superuser, bool enter)
    : superuser_(superuser.value_or(::geteuid() == 0)) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string path = (root == "/" ? std::string() : root) + NR_OPEN_PATH;
    std::ifstream in(path);
    if (!in) {
        int err = errno;
        if (err == ENOENT)
            logger().debug("System file {} not found (unsupported system?)", NR_OPEN_PATH);
        else
            logger().debug("Failed to read {}: {}", NR_OPEN_PATH, std::system_category().message(err));
    } else {
        long long value = 0;
        if (in >> value && value > 1)
            root_target_ = static_cast<rlim_t>(value - 1);
        else
            logger().debug("Failed to read {}: {}", NR_OPEN_PATH, "not a number");
    }
    if (enter) increase_limit();
}

UlimitManager::~UlimitManager() { restore_limit(); }

void UlimitManager::increase_limit() {
    struct rlimit current;
    if (::getrlimit(RLIMIT_NOFILE, &current) != 0) {
        logger().warning("Setup ulimit failure: {}", std::system_category().message(errno));
        return;
    }
    if (!original_) original_ = current;
    logger().debug("Origin ulimit: soft={}, hard={}", rlim_text(current.rlim_cur), rlim_text(current.rlim_max));
    struct rlimit wanted = current;
    if (superuser_) {
        wanted.rlim_cur = root_target_;
        wanted.rlim_max = root_target_;
    } else {
        wanted.rlim_cur = current.rlim_max;
    }
    if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0)
        logger().warning("Setup ulimit failure: {}", std::system_category().message(errno));
    struct rlimit after;
    if (::getrlimit(RLIMIT_NOFILE, &after) == 0)
        logger().debug("After modification: soft={}, hard={}", rlim_text(after.rlim_cur), rlim_text(after.rlim_max));
}

void UlimitManager::restore_limit() {
    if (!original_) return;
    if (::setrlimit(RLIMIT_NOFILE, &*original_) != 0) {
        logger().error("Recover ulimit failure: {}", std::system_category().message(errno));
        return;
    }
    logger().debug("Restored to original ulimit successfully: soft={}, hard={}", rlim_text(original_->rlim_cur),
                   rlim_text(original_->rlim_max));
    original_.reset();
}

// ---- OOMGuard ----

OOMGuard::OOMGuard(double config_threshold, double interval, std::string root, bool enter)
    : interval_(interval), root_(std::move(root)) {
    if (config_threshold != 0) {
        threshold_ = config_threshold;
    } else {
        MemoryCollector memory(std::nullopt, root_);
        double total_gb = static_cast<double>(memory.virtual_memory().total) / 1048576.0;
        threshold_ = total_gb > 0 ? std::min(10.0, total_gb * 0.1) : 1.0;
    }
    if (enter) start();
}

OOMGuard::~OOMGuard() { stop(); }

void OOMGuard::start() {
    if (thread_.joinable()) return;
    state_ = std::make_shared<detail::BackgroundState>();
    auto state = state_;
    double threshold = threshold_;
    double interval = interval_;
    auto memory = std::make_shared<MemoryCollector>(std::nullopt, root_);
    thread_ = std::thread([state, threshold, interval, memory] {
        std::unique_lock<std::mutex> lock(state->mutex);
        while (!state->stop_requested) {
            lock.unlock();
            int64_t avail_kb = memory->virtual_memory().avail;
            if (avail_kb >= 0) {
                double avail_gb = static_cast<double>(avail_kb) / 1048576.0;
                if (avail_gb < threshold) {
                    logger().error("Low memory detected ({:.2f} GB left). Stopping process with Ctrl+C singal.",
                                   avail_gb);
                    ::kill(::getpid(), SIGINT);
                }
            }
            lock.lock();
            state->wake.wait_for(lock, std::chrono::duration<double>(interval),
                                 [&] { return state->stop_requested; });
        }
        state->done = true;
        state->done_cv.notify_all();
    });
}

void OOMGuard::stop() { detail::stop_background(state_, thread_, 1.0); }

// ---- Progressor ----

Progressor::Progressor(int total_main_tasks, std::ostream& out) : out_(out), total_main_tasks_(total_main_tasks) {}

void Progressor::start_main_task(std::string name, int total_sub_tasks) {
    ++current_main_task_;
    current_main_task_name_ = std::move(name);
    current_sub_task_ = 0;
    total_sub_tasks_ = total_sub_tasks;
}

void Progressor::update_sub_progress() {
    if (current_sub_task_ < total_sub_tasks_) ++current_sub_task_;
    std::string line = fmt::format("Progress: {}/{} | Sub-progress({}): {}/{}.", current_main_task_,
                                   total_main_tasks_, current_main_task_name_, current_sub_task_, total_sub_tasks_);
    size_t length = line.size();
    if (length < last_length_) line.append(last_length_ - length, ' ');
    last_length_ = length;
    out_ << '\r' << line << std::flush;
}

void Progressor::finish_progress() { out_ << '\n' << std::flush; }

}  // namespace ostprof
