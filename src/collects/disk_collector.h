// Block device throughput and latency (system mode) or the I/O of one
// process or of the process tree of a launched workload (process mode).
//
// A process's I/O counts already hold those of its children that it has
// reaped, so a tree's counts are those of its live members plus what the
// descendants that ended inside the tree did up to their exit.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "collects/base_collector.h"
#include "collects/process_tree.h"

namespace ostprof {

class DiskCollector : public BaseCollector {
public:
    // With a pid, `scope` chooses the process alone or its whole tree; see
    // CpuCollector for `shared_tree`.
    explicit DiskCollector(std::optional<int> pid = std::nullopt, std::string root = "/",
                           ProcessScope scope = ProcessScope::Process,
                           std::shared_ptr<ProcessTree> shared_tree = nullptr);

protected:
    MacroData do_collect() override;
    MacroData header_only() const override;

private:
    Table system_io();
    Table process_io();
    // read_bytes, write_bytes and cancelled_write_bytes of one io file in
    // kB; false when the file cannot be read or lacks one of them.
    bool read_io(const std::string& path, std::array<double, 3>& kb);
    // The same summed over the tree (see the header comment).
    bool tree_io(std::array<double, 3>& kb);

    // One /proc/diskstats line: the counters after the device name. The
    // discard counters are 0 on kernels that do not report them.
    struct DiskRecord {
        std::string name;
        int64_t reads = 0, reads_merged = 0, sectors_read = 0, read_time = 0;
        int64_t writes = 0, writes_merged = 0, sectors_written = 0, write_time = 0;
        int64_t io_in_progress = 0, io_time = 0, weighted_io_time = 0;
        int64_t sectors_discarded = 0;
    };
    std::vector<DiskRecord> cur_, prev_;
    double prev_time_ = 0;  // monotonic stamp of prev_
    bool has_prev_ = false;

    std::array<double, 3> prev_proc_{};
    double prev_proc_time_ = 0;  // monotonic
    bool has_prev_proc_ = false;
    std::string io_path_;
    std::shared_ptr<ProcessTree> tree_;
    bool refresh_tree_ = false;
    MemberCounter<3> tree_io_;
    std::unordered_map<int, uint64_t> read_members_;  // pid to start time
};

}  // namespace ostprof
