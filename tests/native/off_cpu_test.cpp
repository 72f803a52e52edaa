// Pairing of context-switch samples with the kernel's switch records: only
// blocked stretches are off-CPU time, counted inside the sampling windows,
// and a stretch that outlasts a read is counted in every read it spans.
// Times are made-up nanoseconds; records are fed out of order on purpose.
#include <gtest/gtest.h>

#include <vector>

#include "off_cpu.h"

namespace {

using corvo_lib::OffCpuTracker;

uint64_t total_of(const std::vector<OffCpuTracker::Piece>& pieces, int tid) {
    uint64_t sum = 0;
    for (const auto& p : pieces) sum += p.tid == tid ? p.ns : 0;
    return sum;
}

TEST(OffCpuPairing, PreemptedStretchesAreNotOffCpuAndBlockedOnesAre) {
    OffCpuTracker t;
    t.window_open(0);
    // Thread 11 is preempted at 100 and runs again at 400; thread 12 blocks
    // at 150 and wakes at 650. Records of two cores, interleaved.
    t.switch_in(12, 650);
    t.sample(10, 11, 0, 1, 100, {0x1000, 0x2000});
    t.sample(10, 12, 1, 1, 150, {0x3000, 0x4000});
    t.switch_out(12, 151, false);
    t.switch_out(11, 101, true);
    t.switch_in(11, 400);
    t.window_close(1000);
    const auto pieces = t.take(1200);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].tid, 12);
    EXPECT_EQ(pieces[0].pid, 10);
    EXPECT_EQ(pieces[0].cpu, 1);
    EXPECT_EQ(pieces[0].time, 150u);
    EXPECT_EQ(pieces[0].ns, 500u);
    EXPECT_EQ(pieces[0].chain, (std::vector<uint64_t>{0x3000, 0x4000}));
    EXPECT_EQ(t.open_count(), 0u);
}

TEST(OffCpuPairing, ABlockSpanningThreeReadsCountsInEachWithItsChain) {
    // Windows [0,1000], [2000,3000], [4000,5000], read after each; the
    // thread blocks at 600 and wakes at 4300, inside the third window.
    OffCpuTracker t;
    t.window_open(0);
    t.sample(7, 7, 0, 1, 600, {0xabc});
    t.switch_out(7, 601, false);
    t.window_close(1000);
    auto first = t.take(1500);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].ns, 400u);
    EXPECT_EQ(first[0].time, 600u);
    EXPECT_EQ(t.open_count(), 1u);

    t.window_open(2000);
    t.window_close(3000);
    auto second = t.take(3500);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].ns, 1000u);  // the whole window: blocked throughout
    EXPECT_EQ(second[0].time, 2000u);
    EXPECT_EQ(second[0].chain, std::vector<uint64_t>{0xabc});

    t.window_open(4000);
    t.switch_in(7, 4300);
    t.window_close(5000);
    auto third = t.take(5500);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].ns, 300u);
    EXPECT_EQ(t.open_count(), 0u);
    // Blocked time outside the windows (1000-2000, 3000-4000) is not counted.
    EXPECT_EQ(first[0].ns + second[0].ns + third[0].ns, 1700u);
}

TEST(OffCpuPairing, ReadInsideAWindowSplitsTheBlockAtTheRead) {
    // With one collector the slice is the whole interval; a sleeping thread's
    // off-CPU time over the reads adds up to the time it slept.
    OffCpuTracker t;
    t.window_open(0);
    t.sample(5, 5, 0, 1, 100, {0x1});
    t.switch_out(5, 100, false);
    uint64_t sum = 0;
    for (uint64_t read = 1000; read <= 6000; read += 1000) {
        if (read == 6000) t.switch_in(5, 5900);
        sum += total_of(t.take(read), 5);
    }
    EXPECT_EQ(sum, 5800u);
}

TEST(OffCpuPairing, EdgeCases) {
    OffCpuTracker t;
    t.window_open(0);
    // A record stamped after the read is kept for the next read.
    t.sample(1, 1, 0, 1, 100, {0x1});
    t.switch_out(1, 101, false);
    t.switch_in(1, 2500);
    // A lost switch-in: the next switch-out of the thread ends the stretch.
    t.sample(1, 2, 0, 1, 100, {0x2});
    t.switch_out(2, 100, false);
    t.sample(1, 2, 0, 1, 300, {0x3});
    t.switch_out(2, 300, true);
    t.switch_in(2, 350);
    // A thread that exits while its stretch is open.
    t.sample(1, 3, 0, 1, 100, {0x4});
    t.switch_out(3, 100, false);
    t.exit(3, 700);
    // A sample whose switch-out record is missing counts as nothing yet.
    t.sample(1, 4, 0, 1, 100, {0x5});
    auto pieces = t.take(2000);
    EXPECT_EQ(total_of(pieces, 1), 1900u);
    EXPECT_EQ(total_of(pieces, 2), 200u);
    EXPECT_EQ(total_of(pieces, 3), 600u);
    EXPECT_EQ(total_of(pieces, 4), 0u);
    pieces = t.take(3000);
    EXPECT_EQ(total_of(pieces, 1), 500u);  // 2000 to the switch-in at 2500
    // No window: nothing counts.
    OffCpuTracker idle;
    idle.sample(1, 1, 0, 1, 100, {0x1});
    idle.switch_out(1, 100, false);
    idle.switch_in(1, 900);
    EXPECT_TRUE(idle.take(1000).empty());
}

}  // namespace
