// The process tree of a launched workload: the workload and every process
// descended from it, found once per sample by one pass over /proc, and the
// running totals that turn the cumulative counters of a changing set of
// processes or threads into what the whole set used between two samples.
//
// How a tree total is made up. The kernel adds the totals of a child that
// has been waited for (reaped) to its parent's children counters (cutime,
// cstime, cguest_time in /proc/PID/stat; the I/O counts of /proc/PID/io), so
// a descendant that ended inside the tree stays counted through the process
// that reaped it. A live member's own counters already hold its ended
// threads. Counts of a member that ended and was reaped outside the tree (an
// orphan adopted by init) are kept up to the last sample that saw it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "utils/unique_handles.h"

namespace ostprof {

// What the per-process tables of a collector cover when it has a pid: that
// process alone (`-p PID`), or the process and all its descendants (a
// workload that ostprof launched).
enum class ProcessScope { Process, Tree };

// One process of the tree, from its /proc/PID/stat.
struct TreeProcess {
    int pid = 0;
    int ppid = 0;
    // Start time after boot in clock ticks: with the pid, it tells a process
    // from a later one that got the same pid.
    uint64_t start_time = 0;
    // Cumulative clock ticks: own (all threads, ended ones included) and of
    // reaped children. Guest time is part of user time.
    int64_t utime = 0, stime = 0, cutime = 0, cstime = 0, guest_time = 0, cguest_time = 0;
};

// Fields 4 (ppid), 14 to 17, 22 and 43 to 44 of a /proc/PID/stat text; the
// command name may hold blanks and parentheses. False when the text is cut
// short or not numbers; a kernel without the guest fields gives 0 for them.
bool parse_proc_stat(std::string_view text, TreeProcess& out);

class ProcessTree {
public:
    // `root_pid`: the workload; `root`: the directory under which /proc lies.
    explicit ProcessTree(int root_pid, std::string root = "/");
    ~ProcessTree();
    ProcessTree(const ProcessTree&) = delete;
    ProcessTree& operator=(const ProcessTree&) = delete;

    // One pass over /proc. A member stays a member while it lives, even when
    // it is adopted by a process outside the tree. False, with no members,
    // once the workload itself is gone.
    bool refresh();

    // The members of the last pass: the workload first, then by pid.
    const std::vector<TreeProcess>& members() const { return members_; }
    // The result of the last pass (false before the first).
    bool alive() const { return alive_; }
    int root_pid() const { return root_pid_; }
    // Stat files kept open (the members'; for tests).
    size_t open_file_count() const { return member_fds_.size(); }

private:
    struct KeptFile {
        UniqueFd fd;
        uint64_t start_time;
    };
    // Reads the stat of `pid` through its kept descriptor, or through a new
    // one handed back in `fresh`. False when the process is gone.
    bool read_stat(int pid, TreeProcess& out, UniqueFd& fresh);
    void close_all();

    int root_pid_;
    std::string proc_dir_;
    UniqueDir dir_;
    std::optional<uint64_t> root_start_;
    std::vector<TreeProcess> all_;
    std::vector<UniqueFd> fds_;  // per entry of all_: a new stat descriptor, empty when a kept one served
    std::vector<TreeProcess> members_;
    std::unordered_map<int, KeptFile> member_fds_;
    std::unordered_map<int, uint64_t> previous_members_;  // pid to start time
    std::unordered_set<int> member_pids_;
    std::string buf_;
    bool alive_ = false;
};

// A running total of N cumulative counters over a set of processes or
// threads whose members come and go. Every round the caller reports each
// member it could read (`add`) or knows to be alive but could not read
// (`keep`), then ends the round. The total moves by what the members gained
// since their previous report; a new member brings all it has (it began
// within the interval, or its ending parent handed it over); a member whose
// counters went down is a new one that reuses the key.
template <size_t N>
class MemberCounter {
public:
    using Values = std::array<double, N>;

    void add(int64_t key, uint64_t identity, int64_t parent, const Values& values) {
        auto it = previous_.find(key);
        bool same = it != previous_.end() && it->second.identity == identity;
        for (size_t i = 0; same && i < N; ++i)
            if (values[i] < it->second.values[i]) same = false;
        for (size_t i = 0; i < N; ++i) gained_[i] += same ? values[i] - it->second.values[i] : values[i];
        current_[key] = Entry{identity, parent, values};
    }

    // A member that is alive but could not be read this round keeps its
    // last counters (nothing is added for it).
    void keep(int64_t key) {
        auto it = previous_.find(key);
        if (it != previous_.end()) current_.emplace(key, it->second);
    }

    // Ends the round. With `fold_reaped`, a member that is gone while its
    // parent was a member was reaped by that parent, whose children counters
    // now hold all of it: what it had at its last report is taken out again
    // so that it is not counted twice.
    void finish_round(bool fold_reaped) {
        if (fold_reaped) {
            for (const auto& [key, e] : previous_) {
                auto now = current_.find(key);
                bool gone = now == current_.end() || now->second.identity != e.identity;
                if (gone && previous_.count(e.parent))
                    for (size_t i = 0; i < N; ++i) gained_[i] -= e.values[i];
            }
        }
        for (size_t i = 0; i < N; ++i) total_[i] += gained_[i];
        gained_ = {};
        previous_.swap(current_);
        current_.clear();
    }

    // Drops the reports of a round that is not to be ended.
    void abandon_round() {
        gained_ = {};
        current_.clear();
    }

    const Values& total() const { return total_; }
    size_t size() const { return previous_.size(); }

private:
    struct Entry {
        uint64_t identity;
        int64_t parent;
        Values values;
    };
    std::unordered_map<int64_t, Entry> previous_, current_;
    Values gained_{};
    Values total_{};
};

}  // namespace ostprof
