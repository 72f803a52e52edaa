/*
 * Checks that parse_cpu_list expands ranges and single numbers into a list of CPUs, and answers
 * malformed text with an empty list.
 */
#include "utils/cpu_list.h"

#include <gtest/gtest.h>


namespace ostprof {
namespace {

TEST(CpuList, RangesAndSinglesAsSysfsWritesThem) {
    struct Case {
        const char* text;
        std::vector<int> cpus;
    };
    const Case cases[] = {
        {"0-3\n", {0, 1, 2, 3}},
        {"0,2,5-6", {0, 2, 5, 6}},
        {"7", {7}},
        {"  1-2 \n", {1, 2}},
        {"", {}},
        // Malformed lists give nothing rather than a guess.
        {"3-1", {}},
        {"0-", {}},
        {"-1", {}},
        {"a-b", {}},
        {"0,,1", {}},
        {"0-2000000", {}},
        {"99999999999", {}},
    };
    // An empty result can therefore mean empty or rejected text; 0-2000000 is well formed but
    // refused too.
    for (const auto& c : cases) EXPECT_EQ(parse_cpu_list(c.text), c.cpus) << '"' << c.text << '"';
}

}  // namespace
}  // namespace ostprof
