// Two real collections of a 2-CPU machine compared: one idle and one with a
// CPU-bound program pinned to one of the two CPUs (recorded with
// `collect -d 8 -i 1`, system-wide, while nothing else ran). Half of the
// machine's time moves from idle to user, and the comparison must say so in
// the CPU_percent table and bring those rows into the top diff.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "different/summary_comparator.h"
#include "utils/platform_test_support.h"
#include "utils/signal_handle.h"

namespace ostprof::different {
namespace {

const std::string kDir = std::string(OSTPROF_FIXTURES_DIR) + "/diff/";

double number(const Value& v) {
    if (v.is_int()) return static_cast<double>(v.as_int());
    return v.as_double();
}

// The row of `metric` in `table`.
const Row* find_row(const DiffTable& table, const std::string& metric) {
    for (const Row& row : table.data) {
        if (row[0] == Value(metric)) return &row;
    }
    return nullptr;
}

TEST(RecordedRuns, OneBusyCpuOfTwoMovesHalfTheTimeFromIdleToUser) {
    signal_handler.reset();
    platform_test::TempTree tree;
    std::ostringstream out;
    SummaryComparator comparator(kDir + "idle_report.json", kDir + "busy_report.json", tree.root().string(),
                                 ComparatorOutput{&out, 160, [] {}});
    ASSERT_TRUE(comparator.run().has_value());

    const DiffTable* cpu = nullptr;
    for (const auto& [group, tables] : comparator.sys_diff_table(false)) {
        if (const DiffTable* t = tables.find("CPU_percent")) cpu = t;
    }
    ASSERT_NE(cpu, nullptr);
    const Row* user = find_row(*cpu, "%user");
    const Row* idle = find_row(*cpu, "%idle");
    ASSERT_NE(user, nullptr);
    ASSERT_NE(idle, nullptr);
    // Before: nearly all idle; after: one CPU of two busy.
    EXPECT_LT(number((*user)[1]), 5.0);
    EXPECT_GT(number((*idle)[1]), 90.0);
    EXPECT_NEAR(number((*user)[2]) - number((*user)[1]), 50.0, 8.0);
    EXPECT_NEAR(number((*idle)[1]) - number((*idle)[2]), 50.0, 8.0);
    // The changes as shown: user up by far more than 10 %, idle down by
    // about half.
    EXPECT_EQ((*user)[3].as_string().front(), '+');
    const std::string idle_diff = (*idle)[3].as_string();
    ASSERT_EQ(idle_diff.front(), '-');
    EXPECT_NEAR(std::stod(idle_diff.substr(1, idle_diff.size() - 2)), 50.0, 8.0);

    // Both rows reach the top diff, with their changes in value.
    const DiffTable& top = *comparator.top_diff_table().find("Top diff")->find("Top diff");
    for (const char* metric : {"%user", "%idle"}) {
        SCOPED_TRACE(metric);
        const auto it = std::find_if(top.data.begin(), top.data.end(), [&](const Row& row) {
            return row[0] == Value("CPU_percent") && row[2] == Value(metric);
        });
        ASSERT_NE(it, top.data.end());
        EXPECT_NEAR(number((*it)[6]), 50.0, 8.0);
    }
    EXPECT_THAT(out.str(), ::testing::HasSubstr("| CPU_percent | CPU_percent"));
}

}  // namespace
}  // namespace ostprof::different
