#include "collects/process_tree.h"

#include <gtest/gtest.h>

#include "collects/proc_tree.h"

namespace ostprof {
namespace {

using testing::ProcTree;

std::vector<int> pids(const ProcessTree& tree) {
    std::vector<int> out;
    for (const TreeProcess& p : tree.members()) out.push_back(p.pid);
    return out;
}

std::string stat_line(int pid, int ppid, long start, long utime = 0) {
    std::string s = std::to_string(pid) + " (p) S " + std::to_string(ppid);
    for (int field = 5; field <= 44; ++field)
        s += " " + std::to_string(field == 14 ? utime : field == 22 ? start : 0);
    return s + "\n";
}

TEST(ProcessTree, MembersAreTheWorkloadAndItsDescendantsWhileTheyLive) {
    // workload_tree: 400 (the profiler) launched 500 (sh); 500 has children
    // 501 and, later, 504; 501 has children 503 and 505. 600 and its child
    // 601 are unrelated. In the second round 503 has ended and its pid now
    // names an unrelated process, and 505 has been adopted by init.
    ProcTree tree;
    tree.load("workload_tree/a");
    ProcessTree workload(500, tree.root());
    ASSERT_TRUE(workload.refresh());
    EXPECT_EQ(pids(workload), (std::vector<int>{500, 501, 503, 505}));
    const TreeProcess& dd = workload.members()[1];
    EXPECT_EQ(dd.ppid, 500);
    EXPECT_EQ(dd.utime, 100);
    EXPECT_EQ(dd.start_time, 1010u);
    EXPECT_EQ(workload.open_file_count(), 4u);

    tree.load("workload_tree/b");
    ASSERT_TRUE(workload.refresh());
    EXPECT_EQ(pids(workload), (std::vector<int>{500, 501, 504, 505}));
    EXPECT_EQ(workload.members()[1].cutime, 80);
    EXPECT_EQ(workload.members()[1].guest_time, 40);
    // The descriptor of the ended 503 is closed, the new member's kept.
    EXPECT_EQ(workload.open_file_count(), 4u);
}

TEST(ProcessTree, WorkloadGoneOrItsPidReused) {
    ProcTree tree;
    tree.load("workload_tree/a");
    ProcessTree workload(500, tree.root());
    ASSERT_TRUE(workload.refresh());
    tree.write("proc/500/stat", stat_line(500, 1, 99999));
    EXPECT_FALSE(workload.refresh());
    EXPECT_TRUE(workload.members().empty());
    EXPECT_FALSE(workload.alive());
    EXPECT_EQ(workload.open_file_count(), 0u);
    tree.remove("proc/500");
    EXPECT_FALSE(workload.refresh());

    ProcTree empty;
    ProcessTree nothing(1, empty.root());
    EXPECT_FALSE(nothing.refresh());
}

TEST(ProcessTree, DescendantsWithSmallerPidsThanTheirParents) {
    // After the pid counter wraps, a child can have a smaller pid than its
    // parent: 900 -> 30 -> 20 -> 10.
    ProcTree tree;
    tree.write("proc/900/stat", stat_line(900, 1, 100));
    tree.write("proc/30/stat", stat_line(30, 900, 200));
    tree.write("proc/20/stat", stat_line(20, 30, 300));
    tree.write("proc/10/stat", stat_line(10, 20, 400));
    tree.write("proc/5/stat", stat_line(5, 1, 50));
    ProcessTree workload(900, tree.root());
    ASSERT_TRUE(workload.refresh());
    EXPECT_EQ(pids(workload), (std::vector<int>{900, 10, 20, 30}));
}

TEST(ProcessTree, ParseStat) {
    TreeProcess p;
    ASSERT_TRUE(parse_proc_stat(stat_line(7, 3, 1234, 55), p));
    EXPECT_EQ(p.ppid, 3);
    EXPECT_EQ(p.utime, 55);
    EXPECT_EQ(p.start_time, 1234u);
    // A command name holding ") (" and blanks.
    ASSERT_TRUE(parse_proc_stat("8 (a) (b c) R 2 0 0 0 0 0 0 0 0 0 11 12 13 14 0 0 0 0 777\n", p));
    EXPECT_EQ(p.ppid, 2);
    EXPECT_EQ(p.stime, 12);
    EXPECT_EQ(p.cstime, 14);
    EXPECT_EQ(p.start_time, 777u);
    EXPECT_EQ(p.guest_time, 0);  // a kernel without the guest fields
    EXPECT_FALSE(parse_proc_stat("9 (a) R 2 0 0 0 0 0 0 0 0 0 11 12\n", p));
    EXPECT_FALSE(parse_proc_stat("", p));
}

using Counter = MemberCounter<2>;

TEST(MemberCounter, ChildrenThatComeAndGoAreCountedOnce) {
    Counter c;
    // Round 1: the workload (1) and its child (2).
    c.add(1, 100, 0, {10, 1});
    c.add(2, 200, 1, {5, 0});
    c.finish_round(true);
    EXPECT_EQ(c.total(), (Counter::Values{15, 1}));

    // Round 2: 2 ran 3 more and was reaped by 1, whose children counts now
    // hold its 8; 1 itself ran 2 more; a new child 3 ran 4.
    c.add(1, 100, 0, {12 + 8, 1});
    c.add(3, 300, 1, {4, 2});
    c.finish_round(true);
    EXPECT_EQ(c.total(), (Counter::Values{15 + 2 + 3 + 4, 3}));

    // Round 3: 3 ran 1 more and was reaped by 1 (whose children counts grow
    // by its 5), and pid 3 now names a later child (another identity) that
    // brings its 6.
    c.add(1, 100, 0, {20 + 5, 3});
    c.add(3, 301, 1, {6, 0});
    c.finish_round(true);
    EXPECT_EQ(c.total(), (Counter::Values{24 + 1 + 6, 3}));
}

TEST(MemberCounter, OrphansUnreadableMembersAndThreads) {
    Counter c;
    c.add(1, 100, 0, {0, 0});
    c.add(2, 200, 1, {5, 5});
    c.finish_round(true);
    // 2 was adopted by init (its parent is no member any more) and ended
    // there: what it had stays counted, nothing is taken out.
    c.add(1, 100, 0, {1, 0});
    c.add(2, 200, 9, {7, 5});
    c.finish_round(true);
    EXPECT_EQ(c.total(), (Counter::Values{8, 5}));
    c.add(1, 100, 0, {1, 0});
    c.finish_round(true);
    EXPECT_EQ(c.total(), (Counter::Values{8, 5}));

    // A member that could not be read keeps its counts; when read again it
    // adds what it gained meanwhile.
    c.keep(1);
    c.finish_round(true);
    c.add(1, 100, 0, {4, 0});
    c.finish_round(true);
    EXPECT_EQ(c.total(), (Counter::Values{11, 5}));

    // Threads (no identity, no handing over): a thread that ended is simply
    // left out, and one whose counts went down is a new thread on the same
    // id, bringing all it has.
    Counter threads;
    threads.add(11, 0, 0, {5, 5});
    threads.add(12, 0, 0, {9, 9});
    threads.finish_round(false);
    threads.add(11, 0, 0, {6, 5});
    threads.finish_round(false);
    EXPECT_EQ(threads.total(), (Counter::Values{15, 14}));
    threads.add(11, 0, 0, {2, 1});
    threads.finish_round(false);
    EXPECT_EQ(threads.total(), (Counter::Values{17, 15}));

    // An abandoned round changes nothing.
    threads.add(11, 0, 0, {100, 100});
    threads.abandon_round();
    threads.add(11, 0, 0, {3, 1});
    threads.finish_round(false);
    EXPECT_EQ(threads.total(), (Counter::Values{18, 15}));
}

}  // namespace
}  // namespace ostprof
