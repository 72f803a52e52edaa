// Event names, trace point layouts and topology on a small ARM fixture tree.
#include <gtest/gtest.h>
#include <linux/perf_event.h>

#include "common.h"
#include "events.h"
#include "libcorvo/pcerrc.h"
#include "sysinfo.h"

namespace corvo_lib {
namespace {

// Runs name resolution, event listing, topology queries and CPU list parsing against a fixture
// directory that stands in for the system root, so the expected numbers come from its files and
// not from the machine running the tests. Each resolver or SysInfo is built on that root and then
// queried. Failures surface as a false return plus the library's error state, which the tests read
// through Perrorno and Perror. Changing the fixture tree means changing the constants here too.
const std::string ARM_ROOT = std::string(OSTPROF_FIXTURES_DIR) + "/native/arm";

// Walks one table through a single resolver, so the cases also show that resolving one name does
// not disturb the next. An empty cpus list means the event is tied to no particular CPU; the
// uncore cases expect explicit CPUs.
TEST(EventResolver, ResolvesEveryNameForm) {
    struct Case {
        const char* name;
        EventKind kind;
        uint32_t type;
        uint64_t config;
        uint64_t config1;
        std::vector<int> cpus;
    };
    // Generic cache events pack cache id, operation and result into successive bytes. With L1D =
    // 0, READ = 0 and MISS = 1 this gives 0x10000; the dTLB value below is 0x10003 and the LLC
    // store value 0x102.
    const uint64_t l1d_read_miss = PERF_COUNT_HW_CACHE_L1D | (PERF_COUNT_HW_CACHE_OP_READ << 8) |
                                   (PERF_COUNT_HW_CACHE_RESULT_MISS << 16);
    const uint64_t dtlb_load_miss = PERF_COUNT_HW_CACHE_DTLB | (PERF_COUNT_HW_CACHE_OP_READ << 8) |
                                    (PERF_COUNT_HW_CACHE_RESULT_MISS << 16);
    const uint64_t llc_stores = PERF_COUNT_HW_CACHE_LL | (PERF_COUNT_HW_CACHE_OP_WRITE << 8) |
                                (PERF_COUNT_HW_CACHE_RESULT_ACCESS << 16);
    const Case cases[] = {
        {"cycles", EventKind::Hardware, PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES, 0, {}},
        {"cpu-cycles", EventKind::Hardware, PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES, 0, {}},
        {"instructions", EventKind::Hardware, PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS, 0, {}},
        {"cache-misses", EventKind::Hardware, PERF_TYPE_HARDWARE, PERF_COUNT_HW_CACHE_MISSES, 0, {}},
        {"branch-misses", EventKind::Hardware, PERF_TYPE_HARDWARE, PERF_COUNT_HW_BRANCH_MISSES, 0, {}},
        {"context-switches", EventKind::Software, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES, 0, {}},
        {"migrations", EventKind::Software, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_MIGRATIONS, 0, {}},
        {"page-faults", EventKind::Software, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS, 0, {}},
        {"L1-dcache-load-misses", EventKind::Cache, PERF_TYPE_HW_CACHE, l1d_read_miss, 0, {}},
        {"dTLB-load-misses", EventKind::Cache, PERF_TYPE_HW_CACHE, dtlb_load_miss, 0, {}},
        {"LLC-stores", EventKind::Cache, PERF_TYPE_HW_CACHE, llc_stores, 0, {}},
        {"r7001", EventKind::Raw, PERF_TYPE_RAW, 0x7001, 0, {}},
        // core PMU events listed in sysfs
        {"inst_retired", EventKind::CorePmu, 8, 0x08, 0, {}},
        {"l1d_cache_refill", EventKind::CorePmu, 8, 0x03, 0, {}},
        // uncore: named event, then terms through the format files
        {"vexo_sccl1_ddrc0/flux_rd/", EventKind::Uncore, 42, 0x183, 0, {0}},
        {"vexo_sccl1_ddrc0/event=0x84,umask=2/", EventKind::Uncore, 42, 0x284, 0, {0}},
        // a format spread over two bit ranges: 0xab -> bits 0-3 = 0xb, bits 8-11 = 0xa
        {"vexo_sccl3_hha2/event=0x1,filter=0xab/", EventKind::Uncore, 45, 0x1, 0xa0b, {0, 2}},
        {"armv8_pmuv3_0/event=0x11/", EventKind::CorePmu, 8, 0x11, 0, {}},
    };
    EventResolver resolver(ARM_ROOT);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that config1 or cpus from an earlier case cannot make a
        // later one pass.
        ResolvedEvent resolved;
        ASSERT_TRUE(resolver.resolve(c.name, resolved)) << Perror();
        EXPECT_EQ(resolved.kind, c.kind);
        EXPECT_EQ(resolved.type, c.type);
        EXPECT_EQ(resolved.config, c.config);
        EXPECT_EQ(resolved.config1, c.config1);
        EXPECT_EQ(resolved.cpus, c.cpus);
        // The name keeps the spelling that was asked for: "cpu-cycles" shares its config with
        // "cycles" but is not renamed to it.
        EXPECT_EQ(resolved.name, c.name);
    }
}

TEST(EventResolver, TracePointCarriesItsIdAndLayout) {
    EventResolver resolver(ARM_ROOT);
    ResolvedEvent resolved;
    ASSERT_TRUE(resolver.resolve("sched:sched_switch", resolved)) << Perror();
    EXPECT_EQ(resolved.type, static_cast<uint32_t>(PERF_TYPE_TRACEPOINT));
    // Must be an ASSERT, since the lines below dereference the layout.
    ASSERT_NE(resolved.format, nullptr);
    EXPECT_EQ(resolved.config, resolved.format->id);
    EXPECT_GT(resolved.format->id, 0u);
    const SampleRawField* comm = resolved.format->find("prev_comm");
    ASSERT_NE(comm, nullptr);
    // The common fields of a trace record fill the first 8 bytes, so the first field of the event
    // itself starts at offset 8.
    EXPECT_EQ(comm->offset, 8u);
    EXPECT_EQ(comm->size, 16u);
    EXPECT_STREQ(comm->fieldStr, "char prev_comm[16]");
    const SampleRawField* pid = resolved.format->find("prev_pid");
    ASSERT_NE(pid, nullptr);
    EXPECT_EQ(pid->size, 4u);
    EXPECT_EQ(pid->isSigned, 1u);
    EXPECT_NE(resolved.format->find("common_pid"), nullptr);
    EXPECT_EQ(resolved.format->find("no_such_field"), nullptr);
}

TEST(EventResolver, UnknownNamesFailWithTheNameInTheMessage) {
    // Near misses of each form: a raw code with non-hex digits, an unknown event, PMU or term, a
    // missing closing slash, and a trace point name that tries to climb out of the tree.
    const char* names[] = {"no-such-event", "rxyz", "vexo_sccl1_ddrc0/no_event/", "nopmu/event=1/",
                           "vexo_sccl1_ddrc0/bogus=1/", "sched:no_such_tp", "L1-dcache-loadz", "vexo_sccl1_ddrc0/flux_rd",
                           "../../etc:passwd"};
    EventResolver resolver(ARM_ROOT);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ResolvedEvent resolved;
        EXPECT_FALSE(resolver.resolve(name, resolved));
        EXPECT_EQ(Perrorno(), LIBCORVO_ERR_INVALID_EVENT);
        // Searches for the name as a substring, so the rest of the message may change freely.
        EXPECT_NE(std::string(Perror()).find(name), std::string::npos) << Perror();
    }
}

TEST(EventResolver, ListsEventsOfEachKind) {
    EventResolver resolver(ARM_ROOT);
    auto core = resolver.list(CORE_EVENT);
    auto uncore = resolver.list(UNCORE_EVENT);
    auto trace = resolver.list(TRACE_EVENT);
    auto has = [](const std::vector<std::string>& l, const std::string& n) {
        return std::find(l.begin(), l.end(), n) != l.end();
    };
    EXPECT_TRUE(has(core, "cycles"));
    EXPECT_TRUE(has(core, "L1-dcache-load-misses"));
    EXPECT_TRUE(has(core, "inst_retired"));
    EXPECT_TRUE(has(uncore, "vexo_sccl1_ddrc0/flux_rd/"));
    EXPECT_FALSE(has(uncore, "inst_retired"));
    // Compares the whole list, so adding another trace point to the fixture breaks this line.
    EXPECT_EQ(trace, std::vector<std::string>{"sched:sched_switch"});
    // The full listing must be as long as the three kinds together: nothing dropped, nothing
    // listed twice.
    EXPECT_EQ(resolver.list(ALL_EVENT).size(), core.size() + uncore.size() + trace.size());
}

TEST(SysInfo, TopologyAndFrequencyFromSysfs) {
    SysInfo info(ARM_ROOT);
    EXPECT_EQ(info.online_cpus(), (std::vector<int>{0, 1, 2, 3}));
    CpuTopology t = info.topology(3);
    EXPECT_EQ(t.coreId, 1);
    EXPECT_EQ(t.numaId, 1);
    EXPECT_EQ(t.socketId, 1);
    std::vector<unsigned> cores;
    ASSERT_TRUE(info.numa_cores(1, cores));
    EXPECT_EQ(cores, (std::vector<unsigned>{2, 3}));
    // Empties the vector so that node 1's cores cannot mix into the cluster result checked below.
    cores.clear();
    EXPECT_FALSE(info.numa_cores(7, cores));
    ASSERT_TRUE(info.cluster_cores(0, cores));
    EXPECT_EQ(cores, (std::vector<unsigned>{0, 1}));
    // Frequencies are in Hz, whereas cpufreq files in sysfs hold kHz: 2600000 there becomes
    // 2600000000 here.
    EXPECT_EQ(info.cpu_freq(0), 2600000000LL);
    // CPU 1 is online, yet its frequency is -1, so callers must test for that before calculating
    // with it.
    EXPECT_EQ(info.cpu_freq(1), -1);
    EXPECT_EQ(info.cpu_max_freq(0), 3000000000LL);
}

TEST(CpuList, ParsesRangesAndRejectsGarbage) {
    std::vector<int> out;
    // The trailing newline is deliberate, as sysfs list files end with one.
    ASSERT_TRUE(parse_cpu_list("0-2,5,7-8\n", out));
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 5, 7, 8}));
    // A reversed range, a non-number, a range without an end and one without a start.
    for (const char* bad : {"3-1", "a", "1-", "-1"}) {
        std::vector<int> o;
        EXPECT_FALSE(parse_cpu_list(bad, o)) << bad;
    }
}

}  // namespace
}  // namespace corvo_lib
