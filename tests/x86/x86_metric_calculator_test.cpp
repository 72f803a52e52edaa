// The x86 metric vocabulary: formulas of both vendors with their rounding,
// the two data shapes, memory-controller bandwidth, the event set of a run,
// and the report-side top-down and basic tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "corvo/fake_corvo.h"
#include "utils/define_constant.h"
#include "utils/normalized_topdown.h"
#include "x86/collects/device_manager.h"
#include "x86/collects/micro_data_collector.h"
#include "x86/metrics/x86_metric_calculator.h"

namespace {

using namespace ostprof;
using namespace ostprof::x86;
using ostprof::x86::X86MetricCalculator;

// Gives the lookup that a real device list leads to. The free-running and QPI entries are not
// memory controllers for this purpose and drop out. uncore_imc_1 is listed with a read event only,
// yet "cas_count_write" yields a name for it too, because the id is joined to each device found.
UncoreEventLookup two_controllers() {
    const DeviceManager devices({"uncore_imc_1/cas_count_read/", "uncore_imc_0/cas_count_read/",
                                 "uncore_imc_0/cas_count_write/", "uncore_imc_free_running_0/data_read/",
                                 "uncore_qpi_0/txl_flits/"});
    // The manager is captured by value: the local one is gone when the lookup is called, so a
    // reference would dangle.
    return [devices](const std::string& id) { return devices.get_full_events_by_id(DeviceType::DDRC, id); };
}

// One worked example: the summed counts, the platform that interprets them and the value expected.
// `expected` fixes the kind of number as well as the amount.
struct FormulaCase {
    const char* name;
    CPUType cpu_type;
    bool hyper_thread;
    SummedCounts counts;
    PMUMetric metric;
    Value expected;
};

// Failure messages and test listings show a case by its name.
void PrintTo(const FormulaCase& c, std::ostream* out) { *out << c.name; }

class X86Formula : public testing::TestWithParam<FormulaCase> {};

TEST_P(X86Formula, SummedCountsGiveTheWorkedValue) {
    const FormulaCase& c = GetParam();
    // No formula case reads a memory-controller event, so no lookup is needed.
    const X86MetricCalculator calculator(c.cpu_type, c.hyper_thread, nullptr);
    const Value got = calculator.metric_value(c.metric, MetricData(c.counts), X86MetricManager::PER_SYS_FLAG);
    // Comparing the text checks the rounding too, since a value with leftover digits such as
    // 2.5005 would print differently from 2.5.
    EXPECT_EQ(got.to_text(), c.expected.to_text()) << c.name;
    // Ratios and percentages must be floating values, whereas raw counts and the 0 for "no value"
    // must be whole numbers.
    EXPECT_EQ(got.is_double(), c.expected.is_double()) << c.name << " number kind";
}

// The expected shares fit a base of 4 x 2000 = 8000: 4000 / 8000 is 50 %, 1600 / 8000 is 20 %, and
// (4400 - 4000 + 4 x 100) / 8000 is 10 %. The backend takes the remaining 20 %.
const SummedCounts kIntelOff = {{"r2c2", Value(4000)}, {"r3c", Value(2000)}, {"r19c", Value(1600)},
                                {"r10e", Value(4400)}, {"r100030d", Value(100)}};
// r20003c and r120030d are twice the values of r3c and r100030d above. Halving them gives the same
// base of 8000 and the same four percentages, so a missing division by two would show up at once.
const SummedCounts kIntelOn = {{"r2c2", Value(4000)}, {"r20003c", Value(4000)}, {"r19c", Value(1600)},
                               {"r10e", Value(4400)}, {"r120030d", Value(200)}};
// Against 6 x 1000 = 6000 the shares are 3000 for 50 %, 3600 - 3000 for 10 %, 1200 for 20 %, 600
// for 10 % and 1800 for 30 %. They add up to 120, which the calculator leaves as it is and the
// report table later scales to 100.
const SummedCounts kAmd = {{"r76", Value(1000)}, {"rc1", Value(3000)}, {"r7aa", Value(3600)},
                           {"r1000001a0", Value(1200)}, {"r1000060a0", Value(600)}, {"r100001ea0", Value(1800)}};
// Per thousand instructions, 3000 misses give 3000 x 1000 / 2,000,000 = 1.5 and 5001 give 2.5005,
// rounded to 2.5. The L2 events of both vendors are present, so the CPU type alone decides between
// 1000 (0.5) and 100 + 200 + 300 (0.3).
const SummedCounts kCore = {{"instructions", Value(2000000)}, {"cpu-cycles", Value(1000000)},
                            {"cache-misses", Value(3000)},    {"branch-misses", Value(5001)},
                            {"r3f24", Value(1000)},          {"r964", Value(100)},
                            {"rff71", Value(200)},           {"rff72", Value(300)}};
// The divisor is present but 0, and cpu-cycles is absent altogether, so both ways of having
// nothing to divide by are covered.
const SummedCounts kNoInstructions = {{"instructions", Value(0)}, {"cache-misses", Value(3000)},
                                      {"branch-misses", Value(10)}, {"r3f24", Value(10)}, {"r964", Value(1)}};

// An expected Value(0) marks a case without a result: a zero divisor, a missing count, or a metric
// the vendor does not have. It must be the whole number 0 and not 0.0.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, X86Formula,
    testing::Values(
        FormulaCase{"IPC", CPUType::TypeIntelX86, false, kCore, PMUMetric::IPC, Value(2.0)},
        FormulaCase{"MPKI", CPUType::TypeAMDX86, false, kCore, PMUMetric::MPKI, Value(1.5)},
        FormulaCase{"BPKI rounded after scaling", CPUType::TypeAMDX86, false, kCore, PMUMetric::BPKI, Value(2.5)},
        FormulaCase{"path length is the instruction count", CPUType::TypeIntelX86, true, kCore,
                    PMUMetric::Path_Length, Value(2000000)},
        FormulaCase{"Intel L2 MPKI", CPUType::TypeIntelX86, false, kCore, PMUMetric::L2_MPKI, Value(0.5)},
        FormulaCase{"AMD L2 MPKI adds three events", CPUType::TypeAMDX86, false, kCore, PMUMetric::L2_MPKI,
                    Value(0.3)},
        FormulaCase{"Intel HT off retiring", CPUType::TypeIntelX86, false, kIntelOff, PMUMetric::RETIRING,
                    Value(50.0)},
        FormulaCase{"Intel HT off frontend", CPUType::TypeIntelX86, false, kIntelOff, PMUMetric::Frontend_Bound,
                    Value(20.0)},
        FormulaCase{"Intel HT off bad speculation", CPUType::TypeIntelX86, false, kIntelOff,
                    PMUMetric::Bad_Speculation, Value(10.0)},
        FormulaCase{"Intel HT off backend", CPUType::TypeIntelX86, false, kIntelOff, PMUMetric::Backend_Bound,
                    Value(20.0)},
        FormulaCase{"Intel HT on retiring", CPUType::TypeIntelX86, true, kIntelOn, PMUMetric::RETIRING, Value(50.0)},
        FormulaCase{"Intel HT on frontend", CPUType::TypeIntelX86, true, kIntelOn, PMUMetric::Frontend_Bound,
                    Value(20.0)},
        FormulaCase{"Intel HT on bad speculation", CPUType::TypeIntelX86, true, kIntelOn,
                    PMUMetric::Bad_Speculation, Value(10.0)},
        FormulaCase{"Intel HT on backend", CPUType::TypeIntelX86, true, kIntelOn, PMUMetric::Backend_Bound,
                    Value(20.0)},
        // With hyper-threading on, the per-thread counts are not the ones used.
        FormulaCase{"Intel HT on ignores per-thread clock", CPUType::TypeIntelX86, true, kIntelOff,
                    PMUMetric::RETIRING, Value(0)},
        FormulaCase{"AMD retiring", CPUType::TypeAMDX86, false, kAmd, PMUMetric::RETIRING, Value(50.0)},
        FormulaCase{"AMD bad speculation", CPUType::TypeAMDX86, false, kAmd, PMUMetric::Bad_Speculation, Value(10.0)},
        FormulaCase{"AMD frontend", CPUType::TypeAMDX86, false, kAmd, PMUMetric::Frontend_Bound, Value(20.0)},
        FormulaCase{"AMD SMT contention", CPUType::TypeAMDX86, false, kAmd, PMUMetric::SMT_CONTENTION, Value(10.0)},
        FormulaCase{"AMD backend", CPUType::TypeAMDX86, false, kAmd, PMUMetric::Backend_Bound, Value(30.0)},
        FormulaCase{"instructions 0: MPKI", CPUType::TypeIntelX86, false, kNoInstructions, PMUMetric::MPKI, Value(0)},
        FormulaCase{"instructions 0: BPKI", CPUType::TypeAMDX86, false, kNoInstructions, PMUMetric::BPKI, Value(0)},
        FormulaCase{"instructions 0: Intel L2", CPUType::TypeIntelX86, false, kNoInstructions, PMUMetric::L2_MPKI,
                    Value(0)},
        FormulaCase{"instructions 0: AMD L2", CPUType::TypeAMDX86, false, kNoInstructions, PMUMetric::L2_MPKI,
                    Value(0)},
        FormulaCase{"missing cycles", CPUType::TypeIntelX86, false, kNoInstructions, PMUMetric::IPC, Value(0)},
        FormulaCase{"Intel lacks SMT contention", CPUType::TypeIntelX86, false, kAmd, PMUMetric::SMT_CONTENTION,
                    Value(0)},
        FormulaCase{"AMD lacks the Intel L2 event", CPUType::TypeAMDX86, false, kCore, PMUMetric::L2_MISSES,
                    Value(0)},
        FormulaCase{"raw event metric reads the count", CPUType::TypeIntelX86, false, kCore,
                    PMUMetric::CACHE_MISSES, Value(3000)}),
    [](const testing::TestParamInfo<FormulaCase>& param) {
        // GoogleTest does not accept spaces or punctuation in parameter names, so "instructions 0:
        // MPKI" becomes "instructions_0__MPKI". Two case names that differ only in such characters
        // would collide, and names have to be unique within the suite.
        std::string name = param.param.name;
        for (char& ch : name) {
            // isalnum is undefined for negative values, which a plain char can hold, hence the
            // cast.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(X86MetricCalculator, FormulasHaveNoValueAtAnIndexOtherThanTheWholeSystem) {
    const X86MetricCalculator intel(CPUType::TypeIntelX86, false, nullptr);
    const X86MetricCalculator amd(CPUType::TypeAMDX86, false, nullptr);
    // Each entry is a count and its node, and the position in the list is the index that
    // metric_value takes.
    CollectionCounts counts = {{"instructions", {{2000, 0}, {4000, 0}}},
                               {"cpu-cycles", {{1000, 0}, {1000, 0}}},
                               {"cache-misses", {{30, 0}, {30, 0}}}};
    const MetricData data(counts);
    // The index -1 stands for the whole system. The counts are summed first and divided
    // afterwards: (2000 + 4000) / (1000 + 1000) = 3.0, whereas an average of the two ratios would
    // only happen to agree.
    EXPECT_EQ(intel.metric_value(PMUMetric::IPC, data, -1).to_text(), "3.0");
    // 60 misses over 6000 instructions, times 1000.
    EXPECT_EQ(intel.metric_value(PMUMetric::MPKI, data, -1).to_text(), "10.0");
    // Two indexes that have entries, one beyond the end and one negative value that is not -1.
    // None of them may throw or give a partial result.
    for (int idx : {0, 1, 5, -2}) {
        for (PMUMetric m : {PMUMetric::IPC, PMUMetric::MPKI, PMUMetric::Path_Length, PMUMetric::RETIRING,
                            PMUMetric::Backend_Bound}) {
            EXPECT_EQ(intel.metric_value(m, data, idx).to_text(), "0") << metric_name(m) << " at " << idx;
            EXPECT_EQ(amd.metric_value(m, data, idx).to_text(), "0") << metric_name(m) << " at " << idx;
        }
    }
}

TEST(X86MetricCalculator, RawEventsReadPerEntryOrSummed) {
    const X86MetricCalculator amd(CPUType::TypeAMDX86, false, nullptr);
    // The second event has a single entry, so index 1 exists for one event and not for the other.
    // A short or absent list must read as 0 instead of being accessed out of range.
    CollectionCounts counts = {{"instructions", {{7, 0}, {11, 1}}}, {"context-switches", {{3, 0}}}};
    const MetricData data(counts);
    EXPECT_EQ(amd.metric_value(PMUMetric::INSTRUCTIONS, data, 0).as_int(), 7);
    EXPECT_EQ(amd.metric_value(PMUMetric::INSTRUCTIONS, data, 1).as_int(), 11);
    // The sum runs over all entries, whatever their node: 7 + 11.
    EXPECT_EQ(amd.metric_value(PMUMetric::INSTRUCTIONS, data, -1).as_int(), 18);
    EXPECT_EQ(amd.metric_value(PMUMetric::CONTEXT_SWITCHES, data, 1).as_int(), 0);  // fewer entries than CPUs
    EXPECT_EQ(amd.metric_value(PMUMetric::MIGRATIONS, data, 0).as_int(), 0);        // not counted at all
}

TEST(X86MetricCalculator, MemoryControllerBandwidthPerDeviceEntry) {
    const X86MetricCalculator intel(CPUType::TypeIntelX86, true, two_controllers());
    // The second controller is listed first and uncore_imc_0 has two entries, which lets the
    // checks below tell sorting by device from keeping the order of entries.
    CollectionCounts counts = {{"uncore_imc_1/cas_count_read/", {{1048576, 1}}},
                               {"uncore_imc_0/cas_count_read/", {{1048576, 0}, {524288, 0}}},
                               {"uncore_imc_0/cas_count_write/", {{3, 0}}}};
    const MetricData data(counts);
    MetricResult read = intel.metric_compute(PMUMetric::DDRC_READ, data, X86MetricManager::PER_DEVICE_FLAG);
    // std::get throws if the result holds another alternative, so this also checks the shape
    // returned. `devices` refers into `read`, which must stay alive and unchanged.
    const auto& devices = std::get<std::vector<DdrcDeviceValue>>(read);
    // Two entries of uncore_imc_0 and one of uncore_imc_1. Entries of one device on the same node
    // are not merged.
    ASSERT_EQ(devices.size(), 3u);
    // Devices in name order, each device's entries in order.
    EXPECT_EQ(devices[0].device_key, "uncore_imc_0_0");
    EXPECT_EQ(devices[0].node, "Node 0");
    // 1,048,576 x 32 bytes divided by 1,048,576 bytes per MB. This is a volume; no time enters the
    // calculation at this level.
    EXPECT_EQ(devices[0].megabytes.to_text(), "32.0");
    EXPECT_EQ(devices[1].megabytes.to_text(), "16.0");
    EXPECT_EQ(devices[2].device_key, "uncore_imc_1_1");
    EXPECT_EQ(devices[2].node, "Node 1");
    // 3 x 32 bytes is 0.0000916 MB: rounded to 2 decimals.
    MetricResult write = intel.metric_compute(PMUMetric::DDRC_WRITE, data, X86MetricManager::PER_DEVICE_FLAG);
    EXPECT_EQ(std::get<std::vector<DdrcDeviceValue>>(write).at(0).megabytes.to_text(), "0.0");
    // Any other index gives an empty list of the same type, so a caller can loop over it without
    // testing for a special case.
    MetricResult other = intel.metric_compute(PMUMetric::DDRC_READ, data, X86MetricManager::PER_SYS_FLAG);
    EXPECT_TRUE(std::get<std::vector<DdrcDeviceValue>>(other).empty());
}

TEST(X86MetricCalculator, EventSetOfARunPerVendor) {
    const X86MetricCalculator intel(CPUType::TypeIntelX86, true, two_controllers());
    // Eleven general events, six Intel codes for hyper-threading on, and two ids on two
    // controllers: 11 + 6 + 4 = 21.
    const auto intel_events = intel.get_events_by_metrics(ALL_METRICS_LIST());
    const std::set<std::string> expected_intel = {
        "instructions", "cpu-cycles", "branch-misses", "cache-misses", "L1-dcache-load-misses",
        "L1-icache-load-misses", "dTLB-load-misses", "iTLB-load-misses", "context-switches", "migrations",
        "page-faults", "r3f24", "r10e", "r2c2", "r120030d", "r20003c", "r19c",
        "uncore_imc_0/cas_count_read/", "uncore_imc_1/cas_count_read/", "uncore_imc_0/cas_count_write/",
        "uncore_imc_1/cas_count_write/"};
    // The set comparison ignores order and would hide duplicates, so the size is compared
    // separately. An event shared by several metrics must be listed once, or it would be opened
    // more than once.
    EXPECT_EQ(std::set<std::string>(intel_events.begin(), intel_events.end()), expected_intel);
    EXPECT_EQ(intel_events.size(), expected_intel.size()) << "each event once";

    // Without hyper-threading the other pair of codes is chosen. The null lookup must be accepted
    // and simply adds no controller events.
    const X86MetricCalculator intel_off(CPUType::TypeIntelX86, false, nullptr);
    const auto off = intel_off.get_events_by_metrics(ALL_METRICS_LIST());
    EXPECT_NE(std::find(off.begin(), off.end(), "r3c"), off.end());
    EXPECT_NE(std::find(off.begin(), off.end(), "r100030d"), off.end());
    EXPECT_EQ(std::find(off.begin(), off.end(), "r20003c"), off.end());

    // AMD also gets a null lookup here and has nine codes of its own beside the eleven general
    // events.
    const X86MetricCalculator amd(CPUType::TypeAMDX86, false, nullptr);
    const auto amd_events = amd.get_events_by_metrics(ALL_METRICS_LIST());
    const std::set<std::string> expected_amd = {
        "instructions", "cpu-cycles", "branch-misses", "cache-misses", "L1-dcache-load-misses",
        "L1-icache-load-misses", "dTLB-load-misses", "iTLB-load-misses", "context-switches", "migrations",
        "page-faults", "r964", "rff71", "rff72", "r1000001a0", "r76", "r7aa", "rc1", "r1000060a0", "r100001ea0"};
    EXPECT_EQ(std::set<std::string>(amd_events.begin(), amd_events.end()), expected_amd);
    EXPECT_EQ(amd_events.size(), expected_amd.size());
}

TEST(X86MetricCalculator, OnlyIntelAndAmdAreSupported) {
    // These are valid enumerators, so nothing but the check in the constructor keeps such a
    // calculator from being built.
    for (CPUType type : {CPUType::OTHER, CPUType::OstrelT5, CPUType::LARK_BOARD}) {
        try {
            X86MetricCalculator calculator(type, false, nullptr);
            ADD_FAILURE() << "built for " << static_cast<int>(type);
        } catch (const std::invalid_argument& e) {
            // rfind with start 0 can match only at the beginning, so this tests the prefix and
            // leaves the rest of the message open.
            EXPECT_EQ(std::string(e.what()).rfind("unsupported cpu type: ", 0), 0u) << e.what();
        }
    }
    // The selector behaves differently from the calculator: it can be built for any of these types
    // and answers with an empty optional, which callers have to test before use.
    EXPECT_FALSE(X86MetricSelector(CPUType::OstrelT5).get_topdown_metrics().has_value());
    EXPECT_FALSE(X86MetricSelector(CPUType::OTHER).get_topdown_table_header().has_value());
}

TEST(DeviceManager, SortsUncoreEventsIntoDeviceSets) {
    // Two events of the same controller are listed, and the set must still name that device once.
    const DeviceManager devices({"uncore_imc_2/cas_count_read/", "uncore_imc_2/cas_count_write/",
                                 "uncore_imc_free_running_0/data_read/", "uncore_qpi_1/txl_flits/",
                                 "uncore_cha_0/llc_lookup/"});
    // "uncore_imc_free_running_0" shares the prefix of the controllers but must not be taken for
    // one, otherwise cas_count events would be requested on it.
    EXPECT_EQ(devices.devices(DeviceType::DDRC), std::set<std::string>{"uncore_imc_2"});
    EXPECT_EQ(devices.devices(DeviceType::QPI), std::set<std::string>{"uncore_qpi_1"});
    EXPECT_EQ(devices.get_full_events_by_id(DeviceType::DDRC, "cas_count_write"),
              std::vector<std::string>{"uncore_imc_2/cas_count_write/"});
    // No devices means an empty list and no error, the case of a machine that shows no
    // controllers.
    EXPECT_TRUE(DeviceManager({}).get_full_events_by_id(DeviceType::DDRC, "cas_count_read").empty());
}

// Devices belong to the run that discovered them: a later discovery (the
// next run, or another machine's list in a test) leaves a lookup already
// handed out as it was, and a run on AMD asks the library nothing.
TEST(DeviceManager, EachRunDiscoversItsOwnDevices) {
    using corvo_test::FakeCorvo;
    using nlohmann::json;
    // The fake returns this list for event type 1. Controller 1 comes before controller 0, so the
    // order checked later has to come from sorting.
    FakeCorvo::install(
        {{"event_list", {{"1", json::array({"uncore_imc_1/cas_count_read/", "uncore_imc_0/cas_count_read/",
                                            "uncore_imc_free_running_0/data_read/"})}}}});
    // The returned lookup must carry its own devices, because the next discovery runs while it is
    // still in use.
    const UncoreEventLookup first = discover_run_devices(CPUType::TypeIntelX86);
    ASSERT_TRUE(first);
    EXPECT_EQ(FakeCorvo::count_calls("PmuEventList 1"), 1);

    FakeCorvo::set_script({{"event_list", {{"1", json::array({"uncore_imc_7/cas_count_read/"})}}}});
    const UncoreEventLookup second = discover_run_devices(CPUType::TypeIntelX86);
    ASSERT_TRUE(second);
    // Still 1 after a second discovery, because setting a script starts the call log afresh. The
    // count shows that the library was asked again and that no earlier list was reused.
    EXPECT_EQ(FakeCorvo::count_calls("PmuEventList 1"), 1);
    // Called only after the second discovery: it must still answer with controllers 0 and 1 and
    // know nothing of controller 7.
    EXPECT_EQ(first("cas_count_write"),
              (std::vector<std::string>{"uncore_imc_0/cas_count_write/", "uncore_imc_1/cas_count_write/"}));
    EXPECT_EQ(second("cas_count_write"), std::vector<std::string>{"uncore_imc_7/cas_count_write/"});

    FakeCorvo::set_script({{"event_list", {{"1", json::array({"uncore_imc_7/cas_count_read/"})}}}});
    // The lookup itself is empty here, so callers must test it before calling it. An empty
    // std::function throws when called.
    EXPECT_FALSE(discover_run_devices(CPUType::TypeAMDX86));
    EXPECT_EQ(FakeCorvo::count_calls("PmuEventList"), 0);
}

// The report's x86 tables, through the normalisation every platform shares.
class X86ReportTables : public testing::Test {
protected:
    // Passed as a plain pointer into every table call, so the object behind
    // report_topdown_source() has to outlive the fixture's setup.
    const X86TopdownSource* source = &report_topdown_source();
};

TEST_F(X86ReportTables, TopdownColumnsPerVendorNormalisedToOneHundred) {
    // The report side takes its own map type, so the shared counts are copied in by range. That
    // leaves the constants untouched when a test adds an entry.
    EventCounts amd(kAmd.begin(), kAmd.end());
    MetricPair pair = NormalizedTopdown::calculate_new_topdown_statistic_metric(
        amd, CpuTypeNumber::TypeAMDX86, false, source);
    EXPECT_EQ(pair.first, ReportNewMetrics::TOPDOWN_METRICS_AMD_X86);
    // 50 + 20 + 10 + 30 + 10 = 120 scaled to 100.
    std::vector<std::string> texts;
    for (const auto& v : pair.second) texts.push_back(v.to_text());
    // Each share is multiplied by 100 / 120 and rounded to two decimals: 50 gives 41.67, 20 gives
    // 16.67, 10 gives 8.33 and 30 gives 25.0. Because of the rounding, the columns need not add up
    // to exactly 100.
    EXPECT_EQ(texts, (std::vector<std::string>{"41.67", "16.67", "8.33", "25.0", "8.33"}));

    EventCounts intel(kIntelOn.begin(), kIntelOn.end());
    // The CPU count is no part of the percentages. When present it is appended as a last column
    // and passed through unscaled; the AMD counts above lack it and so get no such column.
    intel[DataNameConstants::CPU_NUM] = Value(8);
    pair = NormalizedTopdown::calculate_new_topdown_statistic_metric(intel, CpuTypeNumber::TypeIntelX86, true, source);
    std::vector<std::string> expected = ReportNewMetrics::TOPDOWN_METRICS_INTEL_X86;
    expected.push_back(DataNameConstants::CPU_NUM);
    EXPECT_EQ(pair.first, expected);
    texts.clear();
    for (const auto& v : pair.second) texts.push_back(v.to_text());
    // The four shares already add up to 100, so normalising leaves them as they were.
    EXPECT_EQ(texts, (std::vector<std::string>{"50.0", "20.0", "10.0", "20.0", "8"}));
}

TEST_F(X86ReportTables, BasicTableFromSummedCounts) {
    EventCounts counts(kCore.begin(), kCore.end());
    MetricPair pair =
        NormalizedTopdown::calculate_new_basic_microarch_statistic_metric(counts, CpuTypeNumber::TypeIntelX86, false,
                                                                       source);
    EXPECT_EQ(pair.first, ReportNewMetrics::BASIC_MICROARCH_METRICS_X86);
    std::vector<std::string> texts;
    for (const auto& v : pair.second) texts.push_back(v.to_text());
    // The zeros are columns whose events kCore does not contain. They appear as 0 and are not left
    // out, so the header always fits the row.
    EXPECT_EQ(texts, (std::vector<std::string>{"2.0", "2000000", "1.5", "2.5", "0", "0", "0.5", "0", "0"}));
    // Nothing counted: every column 0, as on a machine without a PMU.
    pair = NormalizedTopdown::calculate_new_basic_microarch_statistic_metric({}, CpuTypeNumber::TypeAMDX86, false, source);
    // An empty map must not lead to a division by zero or a missing key error in any column.
    for (const auto& v : pair.second) EXPECT_EQ(v.to_text(), "0");
}

}  // namespace
