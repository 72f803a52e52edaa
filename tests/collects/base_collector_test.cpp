/*
 * Tests the parts that collectors share: reading files below a root directory, the guard around
 * sampling, and the arithmetic on counters and clocks. Reader makes the reading functions
 * callable, and its sampling step throws so that collect has a failure to handle. ProcTree
 * supplies the files, and its root is put in front of paths such as /proc/x. The rate and growth
 * tests need no collector object and call the functions directly.
 */
#include "collects/base_collector.h"

#include <gtest/gtest.h>

#include "collects/proc_tree.h"

namespace ostprof {
namespace {

using testing::ProcTree;

// A collector that only exposes the reading machinery.
class Reader : public BaseCollector {
public:
    using BaseCollector::BaseCollector;
    MacroData do_collect() override { throw std::runtime_error("boom"); }
    MacroData header_only() const override { return {{"T", {{"time"}}}}; }
};

TEST(BaseCollector, ReadsKeepOneDescriptorPerFileAndSeeNewContent) {
    ProcTree tree;
    tree.write("proc/x", "  12 \n");
    tree.write("proc/y", "line one  \n\n  line two\n");
    Reader r(std::nullopt, tree.root() + "/");
    EXPECT_EQ(r.cat_int("/proc/x"), 12);
    EXPECT_EQ(r.read_file_line("/proc/y"), (std::vector<std::string>{"line one", "", "line two"}));
    EXPECT_EQ(r.open_file_count(), 2u);
    tree.write("proc/x", "1x\n");
    // The number must fill the line: 1x gives -1, as do a negative value and a missing file.
    EXPECT_EQ(r.cat_int("/proc/x"), -1);
    tree.write("proc/x", "-5\n");
    EXPECT_EQ(r.cat_int("/proc/x"), -1);
    EXPECT_EQ(r.cat_int("/proc/none"), -1);
    EXPECT_EQ(r.open_file_count(), 2u);
    // A file far beyond 32 KiB is read whole.
    std::string big(100000, 'a');
    big += "\nEND";
    tree.write("proc/y", big);
    EXPECT_EQ(r.read_file("/proc/y").size(), big.size());
}

TEST(BaseCollector, InvalidUtf8IsDroppedFromLines) {
    ProcTree tree;
    // Split in two because a hex escape takes in all the hex digits that follow, and the c would
    // become part of \xfe.
    tree.write("f", std::string("ab\xff\xfe") + "c\xc3\xa9\n");
    Reader r(std::nullopt, tree.root());
    EXPECT_EQ(r.read_file_line("/f"), (std::vector<std::string>{"abc\xc3\xa9"}));
}

TEST(BaseCollector, CollectNeverThrows) {
    ProcTree tree;
    Reader r(std::nullopt, tree.root());
    MacroData data = r.collect();
    ASSERT_EQ(data.size(), 1u);
    // The one row is the header from header_only, which stands in for the failed sample.
    EXPECT_EQ(data.at("T").size(), 1u);
}

TEST(BaseCollector, RateRule) {
    std::vector<double> cur{10, 5, 3.5}, pre{0, 6, 0};
    // The rate is (cur - pre) / interval, rounded: (5 - 6) / 2 = -0.5 goes to the even -0.0, and
    // 3.5 / 2 = 1.75 to 2.0. With two decimals both stay as they are, and an interval of 0 gives
    // zeros instead of a division.
    EXPECT_EQ(BaseCollector::calculate(cur, pre, 2.0), (std::vector<double>{5.0, -0.0, 2.0}));
    EXPECT_EQ(BaseCollector::calculate(cur, pre, 2.0, 2), (std::vector<double>{5.0, -0.5, 1.75}));
    EXPECT_EQ(BaseCollector::calculate(cur, pre, 0.0), (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST(BaseCollector, CounterGrowthAcrossWrapsAndRestarts) {
    constexpr int64_t k32 = int64_t{1} << 32;
    struct Case {
        int64_t cur, prev;
        bool wraps_at_32_bits;
        std::optional<double> growth;
    };
    // A wrap adds 2^32 as often as needed: 704 - 4294967000 + 4294967296 = 1000, and with two
    // wrapped counters 10 - (2 * 2^32 + 5) + 2 * 2^32 = 5.
    const std::vector<Case> cases = {
        {1500, 1000, false, 500.0},
        {1000, 1000, true, 0.0},
        // A 32-bit counter passing 2^32 - 1.
        {704, 4294967000, true, 1000.0},
        {0, k32 - 1, true, 1.0},
        // A sum of 32-bit counters of which two wrapped.
        {10, 2 * k32 + 5, true, 5.0},
        // A 64-bit counter that went down was started again: no growth.
        {3, 1100, false, std::nullopt},
        {k32 - 1, k32, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cur) + " after " + std::to_string(c.prev));
        EXPECT_EQ(counter_growth(c.cur, c.prev, c.wraps_at_32_bits), c.growth);
    }
}

TEST(BaseCollector, SampleStampsTakeBothClocks) {
    SampleStamp a = sample_stamp_now();
    SampleStamp b = sample_stamp_now();
    EXPECT_GE(b.mono, a.mono);
    timespec real{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    EXPECT_NEAR(a.epoch, static_cast<double>(real.tv_sec), 5.0);
    timespec mono{};
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    EXPECT_NEAR(a.mono, static_cast<double>(mono.tv_sec), 5.0);
}

TEST(BaseCollector, ClockTicks) {
    Reader r;
    EXPECT_EQ(r.clk_tck(), ::sysconf(_SC_CLK_TCK) > 0 ? ::sysconf(_SC_CLK_TCK) : 100);
}

}  // namespace
}  // namespace ostprof
