#include "utils/signal_handle.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

#include "utils/exceptions.h"
#include "utils/wake_event.h"

namespace ostprof {

namespace {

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

// ---- SignalWatcher ----

SignalWatcher::SignalWatcher() = default;

SignalWatcher::~SignalWatcher() {
    stop();
    join();
}

void SignalWatcher::start() {
    if (thread_.joinable()) return;
    thread_ = std::jthread([this] { run(); });
}

void SignalWatcher::run() {
    for (;;) {
        const bool interrupted = signal_handler.wait_interrupt(-1, &stop_requested_);
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_flag_) return;
        if (interrupted) {
            stop_flag_ = true;
            // Called with the lock held, so the parse worker cannot name
            // another collector while this one is being stopped.
            if (exit_parse_) exit_parse_();
            return;
        }
    }
}

void SignalWatcher::set_current_pmu_object(std::function<void()> exit_parse) {
    std::lock_guard<std::mutex> lock(mutex_);
    exit_parse_ = std::move(exit_parse);
}

void SignalWatcher::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_flag_ = true;
    }
    stop_requested_.set();
}

bool SignalWatcher::get_stop_flag() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_flag_;
}

void SignalWatcher::join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace ostprof
