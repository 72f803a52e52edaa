// Sampling tasks against the running kernel: timer-based cycles samples
// with call chains, delayed symbol resolution after the process exited,
// off-CPU samples and trace point payloads.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libcorvo/pmu.h"
#include "native_support.h"

extern "C" {

// The functions the samples must find. Kept out of line with frame pointers.
__attribute__((noinline)) void corvo_test_noop() { asm volatile("" ::: "memory"); }

// The call makes this a function with its own frame (compilers skip the
// frame of a leaf even with frame pointers on).
__attribute__((noinline)) void corvo_test_busy_leaf(volatile unsigned long* sink) {
    corvo_test_noop();
    for (unsigned long i = 0; i < 200000000UL; ++i) *sink = *sink + i * 7;
}

__attribute__((noinline)) void corvo_test_busy_caller(volatile unsigned long* sink) {
    for (;;) corvo_test_busy_leaf(sink);
}

// Sleeps with a system call issued right here, so that this function is the
// innermost user frame of its blocked time.
__attribute__((noinline)) void corvo_test_blocked_wait() {
    struct timespec ts = {0, 20 * 1000 * 1000};
    for (;;) {
#if defined(__x86_64__)
        long ret;
        asm volatile("syscall" : "=a"(ret) : "0"(SYS_nanosleep), "D"(&ts), "S"(0) : "rcx", "r11", "memory");
#elif defined(__aarch64__)
        register long x8 asm("x8") = SYS_nanosleep;
        register long x0 asm("x0") = reinterpret_cast<long>(&ts);
        register long x1 asm("x1") = 0;
        asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1) : "memory");
#else
        nanosleep(&ts, nullptr);
#endif
    }
}
}

namespace {

using native_test::Attr;
using native_test::Child;

std::string self_exe() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> frame_names(const Stack* s) {
    std::vector<std::string> out;
    for (; s != nullptr; s = s->next) {
        out.push_back(s->symbol != nullptr && s->symbol->symbolName ? s->symbol->symbolName : "");
    }
    return out;
}

TEST(Sampling, BusyFunctionFoundThroughDelayedResolutionAfterExit) {
    if (native_test::UNDER_THREAD_SANITIZER) GTEST_SKIP() << "samples land in the sanitizer's runtime, not the busy loop";
    Child child([] {
        volatile unsigned long sink = 0;
        corvo_test_busy_caller(&sink);
    });
    Attr a({"cycles"}, {child.pid()});
    a.attr.useFreq = 1;
    a.attr.sampleRate.freq = 1000;
    a.attr.callStack = 1;
    a.attr.symbolMode = RESOLVE_DELAY_ELF;
    int pd = PmuOpen(SAMPLING, &a.attr);
    ASSERT_GE(pd, 0) << Perror();
    ASSERT_EQ(PmuEnable(pd), 0);
    child.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(PmuDisable(pd), 0);
    PmuData* data = nullptr;
    int n = PmuRead(pd, &data);
    // The process is gone before its symbols are resolved.
    child.kill_now();
    // About 700 at full speed; the timer ticks on the child's CPU time,
    // which a loaded machine shares with others.
    ASSERT_GT(n, 20) << Perror();
    for (int i = 0; i < n; ++i) EXPECT_EQ(data[i].stack, nullptr);
    ASSERT_EQ(ResolvePmuDataSymbol(data), 0) << Perror();

    const std::string exe = self_exe();
    int in_leaf = 0;
    for (int i = 0; i < n; ++i) {
        const PmuData& d = data[i];
        // The event that counted: "cpu-clock" where the CPU-clock timer
        // stands in for a missing cycle counter (periods in nanoseconds).
        EXPECT_TRUE(std::strcmp(d.evt, "cycles") == 0 || std::strcmp(d.evt, "cpu-clock") == 0) << d.evt;
        EXPECT_STREQ(d.evt, data[0].evt);
        EXPECT_EQ(d.pid, child.pid());
        EXPECT_GT(d.period, 0u);
        ASSERT_NE(d.stack, nullptr);
        auto names = frame_names(d.stack);
        if (names[0] != "corvo_test_busy_leaf") continue;
        ++in_leaf;
        EXPECT_STREQ(d.stack->symbol->module, exe.c_str());
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[1], "corvo_test_busy_caller") << std::hex << d.stack->next->symbol->addr << " "
                                                      << d.stack->next->symbol->codeMapAddr << " "
                                                      << (d.stack->next->symbol->module ? d.stack->next->symbol->module : "null");
        EXPECT_EQ(d.stack->next->prev, d.stack);
        EXPECT_GT(d.stack->symbol->codeMapAddr, 0u);
    }
    // Nearly all the time is spent in the leaf.
    EXPECT_GT(in_leaf, n * 8 / 10) << in_leaf << " of " << n;
    PmuDataFree(data);
    PmuClose(pd);
}

TEST(Sampling, BlockedThreadGivesOffCpuSamplesInItsFunction) {
    if (native_test::UNDER_THREAD_SANITIZER) GTEST_SKIP() << "the time bounds assume an uninstrumented child";
    Child child([] { corvo_test_blocked_wait(); });
    Attr a({}, {child.pid()});  // the library's default events
    a.attr.useFreq = 1;
    a.attr.sampleRate.freq = 100;
    a.attr.callStack = 1;
    a.attr.blockedSample = 1;
    a.attr.symbolMode = RESOLVE_ELF;
    int pd = PmuOpen(SAMPLING, &a.attr);
    ASSERT_GE(pd, 0) << Perror();
    ASSERT_EQ(PmuEnable(pd), 0);
    child.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(PmuDisable(pd), 0);
    PmuData* data = nullptr;
    int n = PmuRead(pd, &data);
    ASSERT_GT(n, 0) << Perror();
    int off_cpu = 0, in_wait = 0;
    uint64_t blocked = 0;
    for (int i = 0; i < n; ++i) {
        if (std::strcmp(data[i].evt, "context-switches") != 0) continue;
        ++off_cpu;
        ASSERT_NE(data[i].stack, nullptr);  // immediate resolution
        // Sleeps switch out in the known function; a rare preemption
        // elsewhere (on a loaded machine) is an off-CPU sample too.
        in_wait += frame_names(data[i].stack)[0] == "corvo_test_blocked_wait";
        blocked += data[i].period;
    }
    // 20 ms sleeps for half a second; each period is the time off the core,
    // in the unit of the on-CPU samples (nanoseconds under the timer).
    EXPECT_GE(in_wait, 10);
    EXPECT_GE(in_wait, off_cpu * 8 / 10);
    EXPECT_LE(off_cpu, 40);
    EXPECT_GT(blocked, 250'000'000u);
    EXPECT_LT(blocked, 600'000'000u);
    PmuDataFree(data);
    PmuClose(pd);
}

TEST(Sampling, TracePointFieldsOfSchedSwitch) {
    Attr a({"sched:sched_switch"});
    a.attr.sampleRate.period = 1;
    int pd = PmuOpen(SAMPLING, &a.attr);
    ASSERT_GE(pd, 0) << Perror();
    ASSERT_EQ(PmuEnable(pd), 0);
    for (int i = 0; i < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(PmuDisable(pd), 0);
    PmuData* data = nullptr;
    int n = PmuRead(pd, &data);
    ASSERT_GE(n, 20) << Perror();
    int mine = 0;
    for (int i = 0; i < n; ++i) {
        ASSERT_NE(data[i].rawData, nullptr);
        int prev_pid = -1, next_pid = -1;
        ASSERT_EQ(PmuGetField(data[i].rawData, "prev_pid", &prev_pid, sizeof prev_pid), 0) << Perror();
        ASSERT_EQ(PmuGetField(data[i].rawData, "next_pid", &next_pid, sizeof next_pid), 0);
        // The switch is recorded in the context of the thread leaving the
        // core (the kernel gives -1 for a thread that has just ended).
        if (data[i].tid != -1) {
            EXPECT_EQ(prev_pid, data[i].tid);
        }
        char comm[16] = {0};
        ASSERT_EQ(PmuGetField(data[i].rawData, "prev_comm", comm, sizeof comm), 0);
        if (prev_pid == static_cast<int>(syscall(SYS_gettid))) {
            ++mine;
            char own[16] = {0};
            pthread_getname_np(pthread_self(), own, sizeof own);
            EXPECT_STREQ(comm, own);
        }
    }
    EXPECT_GE(mine, 20);
    SampleRawField* f = PmuGetFieldExp(data[0].rawData, "next_comm");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->fieldName, "next_comm");
    EXPECT_EQ(f->size, 16u);
    EXPECT_EQ(PmuGetFieldExp(data[0].rawData, "no_such_field"), nullptr);
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_FIND_FIELD_LOSS);
    int small = 0;
    char too_small[2];
    EXPECT_NE(PmuGetField(data[0].rawData, "prev_comm", too_small, sizeof too_small), 0);
    (void)small;
    PmuDataFree(data);
    PmuClose(pd);
}

TEST(Sampling, SystemWideSamplesAndSymbolModes) {
    Child child([] {
        volatile unsigned long sink = 0;
        corvo_test_busy_caller(&sink);
    });
    Attr a({"cycles"});
    a.attr.useFreq = 1;
    a.attr.sampleRate.freq = 500;
    a.attr.callStack = 0;
    a.attr.symbolMode = RESOLVE_ELF_DWARF;
    int pd = PmuOpen(SAMPLING, &a.attr);
    ASSERT_GE(pd, 0) << Perror();
    child.release();
    ASSERT_EQ(PmuEnable(pd), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(PmuDisable(pd), 0);
    PmuData* data = nullptr;
    int n = PmuRead(pd, &data);
    ASSERT_GT(n, 50);
    std::set<int> cpus;
    int leaf = 0;
    for (int i = 0; i < n; ++i) {
        cpus.insert(data[i].cpu);
        ASSERT_NE(data[i].stack, nullptr);
        EXPECT_EQ(data[i].stack->next, nullptr);  // top frame only
        if (data[i].pid == child.pid() && data[i].stack->symbol->symbolName != nullptr &&
            std::strcmp(data[i].stack->symbol->symbolName, "corvo_test_busy_leaf") == 0) {
            ++leaf;
            EXPECT_EQ(std::string(data[i].comm), std::string("corvo_native_tests").substr(0, 15));
        }
        if (i > 0) {
            EXPECT_GE(data[i].ts, data[i - 1].ts);
        }
    }
    EXPECT_GT(leaf, 0);
    EXPECT_GE(cpus.size(), 1u);
    PmuDataFree(data);
    // Samples of the next read start after the previous read.
    n = PmuRead(pd, &data);
    EXPECT_EQ(n, 0);
    PmuDataFree(data);
    PmuClose(pd);
}

TEST(Sampling, OpenCloseReleasesBuffersAndThreads) {
    auto cycle = [] {
        Attr a({"cpu-clock"});
        a.attr.useFreq = 1;
        a.attr.sampleRate.freq = 100;
        a.attr.callStack = 1;
        int pd = PmuOpen(SAMPLING, &a.attr);
        if (pd < 0) return false;
        PmuEnable(pd);
        PmuDisable(pd);
        PmuData* data = nullptr;
        PmuRead(pd, &data);
        PmuDataFree(data);
        PmuClose(pd);
        return true;
    };
    ASSERT_TRUE(cycle()) << Perror();
    const int fds = native_test::open_fd_count();
    const long rss = native_test::rss_kb();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(cycle()) << Perror();
    EXPECT_EQ(native_test::open_fd_count(), fds);
    if (native_test::MEASURE_RSS) {
        EXPECT_LT(native_test::rss_kb() - rss, 4096);
    }
}

TEST(Sampling, DumpWritesOneLinePerRecord) {
    Attr a({"cpu-clock"});
    a.attr.useFreq = 1;
    a.attr.sampleRate.freq = 1000;
    a.attr.symbolMode = RESOLVE_ELF;
    int pd = PmuOpen(SAMPLING, &a.attr);
    ASSERT_GE(pd, 0);
    PmuEnable(pd);
    volatile unsigned long sink = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < until) sink = sink + 1;
    PmuDisable(pd);
    PmuData* data = nullptr;
    int n = PmuRead(pd, &data);
    ASSERT_GT(n, 0);
    char path[] = "/tmp/corvo_dump_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(PmuDumpData(data, static_cast<unsigned>(n), path, 1), 0);
    FILE* f = fopen(path, "r");
    int lines = 0, c;
    while ((c = fgetc(f)) != EOF) lines += c == '\n';
    fclose(f);
    unlink(path);
    EXPECT_EQ(lines, n);
    PmuDataFree(data);
    PmuClose(pd);
}

}  // namespace
