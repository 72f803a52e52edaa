// Counting tasks against the running kernel.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include "libcorvo/pmu.h"
#include "native_support.h"

namespace {

using native_test::Attr;
using native_test::Child;

// One block or one fault per unit of work, chosen large beside the handful of extra events that
// the test tolerates from the child's release and exit.
constexpr int SWITCHES = 100;
constexpr int PAGES = 1000;

// Blocks SWITCHES times on a pipe fed slowly by the parent, then touches
// PAGES fresh pages, and reports what the kernel's own accounting
// (getrusage) saw of both between start and end of its work. The counter
// follows the child's main thread, so the report is of that thread alone: a
// sanitizer runtime may run a background thread of its own in the child.
struct SwitchAndFaultChild {
    // Both pipes exist before the child is created, so parent and child each hold the four ends
    // and then close the two they don't use. feed carries one byte per wake-up to the child,
    // report carries the two totals back.
    int feed[2];
    int report[2];
    long reported[2] = {0, 0};  // switches, faults
    std::unique_ptr<Child> child;
    SwitchAndFaultChild() {
        if (pipe(feed) != 0 || pipe(report) != 0) return;
        // The child is held until release(), which leaves the test time to read its pid and open
        // counters on it before the work begins.
        child = std::make_unique<Child>([this] {
            ::close(feed[1]);
            // The baseline is read inside the child just before the work, so the difference taken
            // later leaves out whatever process start-up cost.
            rusage r0, r1;
            getrusage(RUSAGE_THREAD, &r0);
            char c;
            for (int i = 0; i < SWITCHES; ++i) {
                // An empty pipe puts the thread to sleep, which is the context switch being
                // produced. If the parent goes away, the read returns 0 and the child ends instead
                // of reporting bad totals.
                if (::read(feed[0], &c, 1) != 1) _exit(4);
            }
            long page = sysconf(_SC_PAGESIZE);
            char* p = static_cast<char*>(
                mmap(nullptr, PAGES * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            // Writing one byte per page is enough, since an anonymous private mapping gets its
            // memory at the first touch, not at mmap.
            for (long i = 0; i < PAGES; ++i) p[i * page] = 1;
            getrusage(RUSAGE_THREAD, &r1);
            // The perf events don't tell voluntary from involuntary switches or minor from major
            // faults, so both kinds are added to make the totals comparable.
            long out[2] = {(r1.ru_nvcsw + r1.ru_nivcsw) - (r0.ru_nvcsw + r0.ru_nivcsw),
                           (r1.ru_minflt + r1.ru_majflt) - (r0.ru_minflt + r0.ru_majflt)};
            if (::write(report[1], out, sizeof out) != sizeof out) _exit(5);
        });
        ::close(feed[0]);
        ::close(report[1]);
    }
    // Call this after the counters are opened and enabled, because release() starts the work at
    // once. It returns after the child has ended, so a later PmuDisable cuts nothing off.
    void run() {
        child->release();
        for (int i = 0; i < SWITCHES; ++i) {
            // Without the pause, bytes would pile up in the pipe and the child would read several
            // without sleeping. 100 pauses of 2 ms make the run last at least 200 ms.
            usleep(2000);  // the child is normally blocked by now
            char c = 1;
            if (::write(feed[1], &c, 1) != 1) break;
        }
        // Blocks until the child has written its totals. A short read, or end of file from a child
        // that died, leaves -1 in both, which fails the test's lower bounds.
        if (::read(report[0], reported, sizeof reported) != sizeof reported) reported[0] = reported[1] = -1;
        child->wait();
        ::close(feed[1]);
        ::close(report[0]);
    }
};

// Keyed by event name, so a later record of the same event replaces the earlier one; it suits
// reads with one record per event, not system-wide ones. Pointer members such as evt are copied as
// pointers, so after PmuDataFree use just the numbers in the map.
std::map<std::string, PmuData> by_event(PmuData* data, int n) {
    std::map<std::string, PmuData> out;
    for (int i = 0; i < n; ++i) out[data[i].evt] = data[i];
    return out;
}

TEST(Counting, CountsSwitchesAndFaultsOfAFollowedProcess) {
    // The order matters: the child must exist first for its pid, then the task is opened and
    // enabled, and run() comes last so that no switch or fault of the work is missed.
    SwitchAndFaultChild work;
    Attr a({"context-switches", "page-faults"}, {work.child->pid()});
    int pd = PmuOpen(COUNTING, &a.attr);
    ASSERT_GE(pd, 0) << Perror();
    ASSERT_EQ(PmuEnable(pd), 0);
    work.run();
    ASSERT_EQ(PmuDisable(pd), 0);
    PmuData* data = nullptr;
    int n = PmuRead(pd, &data);
    ASSERT_EQ(n, 2);  // one record per event and process
    auto rec = by_event(data, n);
    EXPECT_EQ(rec["context-switches"].pid, work.child->pid());
    // The child blocked on most reads and faulted on every page.
    ASSERT_GE(work.reported[0], SWITCHES / 2);
    ASSERT_GE(work.reported[1], PAGES);
    // The task also saw the release and the exit, a few events more.
    const long switches = static_cast<long>(rec["context-switches"].count);
    const long faults = static_cast<long>(rec["page-faults"].count);
    EXPECT_GE(switches, work.reported[0]);
    // Five switches of slack: with 100 reported, 100 to 105 counted passes.
    EXPECT_LE(switches, work.reported[0] + 5);
    EXPECT_GE(faults, work.reported[1]);
    // The sanitizer runtime's exit path faults in pages of its own.
    EXPECT_LE(faults, work.reported[1] + (native_test::UNDER_THREAD_SANITIZER ? 400 : 40));
    // Software events need no hardware counter, so nothing is multiplexed and the count covers the
    // full time.
    EXPECT_DOUBLE_EQ(rec["page-faults"].countPercent, 100.0);
    PmuDataFree(data);

    // A read resets: nothing happened since.
    n = PmuRead(pd, &data);
    ASSERT_EQ(n, 2);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(data[i].count, 0u);
        // The task is disabled and the child is gone, so there is no counting time to take a share
        // of; -1 marks that, where 0 would look like a measured share.
        EXPECT_EQ(data[i].countPercent, -1.0);
    }
    PmuDataFree(data);
    PmuClose(pd);
}

TEST(Counting, SystemWideGivesOneRecordPerCoreInOrder) {
    // Without a pid list the task covers the whole system, one counter per event and core.
    Attr a({"context-switches", "cpu-clock"});
    int pd = PmuOpen(COUNTING, &a.attr);
    ASSERT_GE(pd, 0) << Perror();
    ASSERT_EQ(PmuEnable(pd), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(PmuDisable(pd), 0);
    PmuData* data = nullptr;
    int n = PmuRead(pd, &data);
    // The check of d.cpu against c below takes the online cores to be numbered from 0 without
    // gaps.
    const int cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    ASSERT_EQ(n, 2 * cores);
    uint64_t clock_total = 0;
    for (int e = 0; e < 2; ++e) {
        for (int c = 0; c < cores; ++c) {
            // Records are grouped by event and ordered by core within it. With 4 cores, cpu-clock
            // on core 2 is record 1 * 4 + 2 = 6.
            const PmuData& d = data[e * cores + c];
            EXPECT_STREQ(d.evt, e == 0 ? "context-switches" : "cpu-clock");
            EXPECT_EQ(d.cpu, c);
            ASSERT_NE(d.cpuTopo, nullptr);
            EXPECT_EQ(d.cpuTopo->coreId >= 0, true);
            if (e == 1) clock_total += d.count;
        }
    }
    // cpu-clock counts nanoseconds on every core for about 100 ms.
    EXPECT_GT(clock_total, 80'000'000ull * cores);
    // With 4 cores the expected total is about 400,000,000 ns, and 320,000,000 to 4,000,000,000
    // passes. The upper bound is wide because a busy machine may wake the sleeper late.
    EXPECT_LT(clock_total, 1'000'000'000ull * cores);
    PmuDataFree(data);
    PmuClose(pd);
}

TEST(Counting, AppendedReadsKeepTheirRecordsAfterTheSourcesAreFreed) {
    Attr a({"cpu-clock"});
    int pd = PmuOpen(COUNTING, &a.attr);
    ASSERT_GE(pd, 0) << Perror();
    const int cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    // Starts as null, so the first append has to create the list that later rounds extend.
    PmuData* all = nullptr;
    uint64_t total = 0;
    for (int round = 0; round < 3; ++round) {
        PmuEnable(pd);
        usleep(10000);
        PmuDisable(pd);
        PmuData* data = nullptr;
        int n = PmuRead(pd, &data);
        ASSERT_EQ(n, cores);
        for (int i = 0; i < n; ++i) total += data[i].count;
        // The return value is the length of the whole list, not of the part just added: 4, 8 and
        // 12 on 4 cores. The source is freed right after, so the checks below would expose records
        // that still depended on it.
        ASSERT_EQ(PmuAppendData(data, &all), (round + 1) * cores);
        PmuDataFree(data);
    }
    uint64_t appended = 0;
    for (int i = 0; i < 3 * cores; ++i) {
        EXPECT_STREQ(all[i].evt, "cpu-clock");
        // Rounds lie one after another in the order appended; on 4 cores, record 6 is core 2 of
        // the second round.
        EXPECT_EQ(all[i].cpu, i % cores);
        appended += all[i].count;
    }
    EXPECT_EQ(appended, total);
    PmuDataFree(all);
    PmuClose(pd);
}

TEST(Counting, CpuListSelectsCoresAndRejectsOfflineOnes) {
    std::vector<int> cpus = {0};
    Attr a({"cpu-clock"});
    // The attribute holds a bare pointer into the vector, so cpus has to outlive the PmuOpen call.
    a.attr.cpuList = cpus.data();
    a.attr.numCpu = 1;
    int pd = PmuOpen(COUNTING, &a.attr);
    ASSERT_GE(pd, 0) << Perror();
    PmuData* data = nullptr;
    // The task was not enabled, yet the read still yields its one record, for the one core listed.
    ASSERT_EQ(PmuRead(pd, &data), 1);
    EXPECT_EQ(data[0].cpu, 0);
    PmuDataFree(data);
    PmuClose(pd);

    // Assigning to the vector may move its storage, hence the pointer is set again; numCpu stays
    // 1.
    cpus = {4096};
    a.attr.cpuList = cpus.data();
    EXPECT_EQ(PmuOpen(COUNTING, &a.attr), -1);
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_INVALID_CPULIST);
}

// Counts of one run of this program with "--touch-pages <pages>", started
// by exec under a task opened with enable-on-exec and never enabled.
struct ExecCounts {
    // Sum over the three events, read while the child is still held before its exec.
    uint64_t before_exec_total = 0;
    std::map<std::string, PmuData> after;
    // Stays -1 when count_exec gives up early, so the test's check for status 0 catches that too.
    int status = -1;
};

ExecCounts count_exec(int pages) {
    ExecCounts out;
    char self[4096];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return out;
    // readlink doesn't terminate its result; the buffer was passed one byte short to leave room
    // for this.
    self[len] = '\0';
    std::string exe = self;
    Child child([exe, pages] {
        execl(exe.c_str(), exe.c_str(), "--touch-pages", std::to_string(pages).c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails, since a successful exec doesn't return.
        _exit(5);
    });
    Attr a({"page-faults", "task-clock", "context-switches"}, {child.pid()});
    // Puts page-faults and task-clock together in group 0 and leaves context-switches ungrouped
    // with -1.
    a.groups({0, 0, -1});
    a.attr.enableOnExec = 1;
    int pd = PmuOpen(COUNTING, &a.attr);
    if (pd < 0) return out;
    PmuData* data = nullptr;
    // This read must come before release(), while the exec has yet to happen; the read after
    // wait() then holds the counts of the executed program.
    int n = PmuRead(pd, &data);
    for (int i = 0; i < n; ++i) out.before_exec_total += data[i].count;
    PmuDataFree(data);
    child.release();
    out.status = child.wait();
    n = PmuRead(pd, &data);
    out.after = by_event(data, n);
    PmuDataFree(data);
    PmuClose(pd);
    return out;
}

TEST(Counting, GroupedEventsStartByThemselvesWhenTheChildExecutes) {
    if (native_test::UNDER_THREAD_SANITIZER) GTEST_SKIP() << "the executed child runs the sanitizer's start-up code";
    ExecCounts base = count_exec(0);
    ExecCounts run = count_exec(2000);
    ASSERT_EQ(run.status, 0) << Perror();
    ASSERT_EQ(base.status, 0);
    // Nothing counts before the exec; no PmuEnable, yet the exec started it.
    EXPECT_EQ(run.before_exec_total, 0u);
    ASSERT_EQ(run.after.size(), 3u);
    EXPECT_GT(run.after["task-clock"].count, 0u);
    // The program's own start-up costs the same in both runs; the difference
    // is the touched pages.
    const long extra = static_cast<long>(run.after["page-faults"].count) -
                       static_cast<long>(base.after["page-faults"].count);
    // 2000 touched pages, with 50 either way for start-up faults that differ between the two runs.
    EXPECT_GE(extra, 1950);
    EXPECT_LE(extra, 2050);
    EXPECT_EQ(run.after["page-faults"].groupId, 0);
    EXPECT_EQ(run.after["task-clock"].groupId, 0);
    EXPECT_EQ(run.after["context-switches"].groupId, -1);
}

TEST(Counting, OpenFailuresSetTheErrorState) {
    struct Case {
        std::vector<std::string> events;
        std::vector<int> pids;
        int error;
    };
    const Case cases[] = {
        {{"no-such-event"}, {}, LIBCORVO_ERR_INVALID_EVENT},
        {{}, {}, LIBCORVO_ERR_INVALID_EVTLIST},
        {{"context-switches"}, {999999999}, LIBCORVO_ERR_INVALID_PID},
    };
    // The cases vary the event and pid lists under a valid task type; the calls after the loop
    // keep a valid event and vary the task type.
    for (const auto& c : cases) {
        Attr a(c.events, c.pids);
        EXPECT_EQ(PmuOpen(COUNTING, &a.attr), -1);
        EXPECT_EQ(Perrorno(), c.error) << Perror();
    }
    Attr a({"context-switches"});
    EXPECT_EQ(PmuOpen(SPE_SAMPLING, &a.attr), -1);
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_SPE_UNAVAIL);
    EXPECT_NE(std::string(Perror()).find("SPE"), std::string::npos);
    EXPECT_EQ(PmuOpen(static_cast<PmuTaskType>(7), &a.attr), -1);
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_INVALID_TASK_TYPE);
    PmuData* data = nullptr;
    EXPECT_EQ(PmuRead(12345678, &data), -1);
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_INVALID_PD);
    EXPECT_EQ(PmuEnable(12345678), -1);
    // A success clears the error.
    unsigned n = 0;
    // The PmuEnable just above left an error behind, so finding SUCCESS afterwards shows that this
    // call reset it.
    ASSERT_NE(PmuEventList(CORE_EVENT, &n), nullptr);
    EXPECT_GT(n, 0u);
    EXPECT_EQ(Perrorno(), SUCCESS);
    PmuEventListFree();
}

TEST(Counting, ThousandTasksLeakNeitherDescriptorsNorMemory) {
    auto cycle = [] {
        Attr a({"context-switches", "page-faults"});
        int pd = PmuOpen(COUNTING, &a.attr);
        if (pd < 0) return false;
        PmuEnable(pd);
        PmuDisable(pd);
        PmuData* data = nullptr;
        int n = PmuRead(pd, &data);
        PmuDataFree(data);
        PmuClose(pd);
        // Reports success as a bool because ASSERT macros can't be used in a lambda that returns a
        // value.
        return n > 0;
    };
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(cycle());  // warm up allocator and caches
    const int fds = native_test::open_fd_count();
    const long rss = native_test::rss_kb();
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(cycle()) << Perror();
    // Descriptors must match exactly, while memory may grow by 2048 kB over the 1000 cycles, so a
    // leak of roughly 2 kB or more per cycle shows.
    EXPECT_EQ(native_test::open_fd_count(), fds);
    if (native_test::MEASURE_RSS) {
        EXPECT_LT(native_test::rss_kb() - rss, 2048);
    }
}

TEST(Topology, NumaCoresAndFrequencyOfThisMachine) {
    unsigned* cores = nullptr;
    int n = PmuGetNumaCore(0, &cores);
    ASSERT_GT(n, 0) << Perror();
    EXPECT_EQ(cores[0], 0u);
    EXPECT_EQ(PmuGetNumaCore(4000, &cores), -1);
    int64_t hz = PmuGetCpuFreq(0);
    // Some machines, virtual ones for instance, offer no frequency information; that is accepted
    // as long as the error says so.
    if (hz < 0) {
        EXPECT_EQ(Perrorno(), LIBCORVO_ERR_CPUFREQ_NOT_CONFIG);
    } else {
        // The bound also catches a wrong unit: 2 GHz given in kHz would be 2,000,000, far below
        // it.
        EXPECT_GT(hz, 100'000'000);
    }
}

}  // namespace
