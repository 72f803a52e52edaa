/*
 * Checks that parse_meminfo reads the known keys as kilobyte counts and leaves -1 where a value is
 * missing or unreadable.
 */
#include "utils/meminfo.h"

#include <gtest/gtest.h>

namespace ostprof {
namespace {

TEST(MemInfo, KeysInKilobytesMissingOnesStayNegative) {
    const VirtualMemory vm = parse_meminfo(
        "MemTotal:       16384 kB\nMemFree:  100 kB\nMemAvailable:   8192 kB\nBuffers: x kB\nCached:\n"
        "SwapTotal: 0 kB\nMemTotal: 1 kB\nShmem:  12 kB");
    EXPECT_EQ(vm.total, 16384);  // the first line of a key counts
    EXPECT_EQ(vm.free, 100);
    EXPECT_EQ(vm.avail, 8192);
    EXPECT_EQ(vm.buffers, -1);  // not a number
    EXPECT_EQ(vm.cached, -1);   // no value
    // Zero is a real value and must stay distinct from the -1 of a missing key.
    EXPECT_EQ(vm.swap_total, 0);
    EXPECT_EQ(vm.shared, 12);
    EXPECT_EQ(vm.slab, -1);
    EXPECT_FALSE(vm.complete());
    const VirtualMemory none = read_meminfo("/nonexistent-root");
    // An unreadable root gives the same -1 values without throwing.
    EXPECT_EQ(none.total, -1);
    EXPECT_EQ(none.avail, -1);
}

}  // namespace
}  // namespace ostprof
