// Block device throughput and latency (system mode) or the I/O of one
// process (process mode).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "collects/base_collector.h"

namespace ostprof {

class DiskCollector : public BaseCollector {
public:
    explicit DiskCollector(std::optional<int> pid = std::nullopt, std::string root = "/");

protected:
    MacroData do_collect() override;
    MacroData header_only() const override;

private:
    Table system_io();
    Table process_io();

    // One /proc/diskstats line: the counters after the device name.
    struct DiskRecord {
        std::string name;
        int64_t reads = 0, reads_merged = 0, sectors_read = 0, read_time = 0;
        int64_t writes = 0, writes_merged = 0, sectors_written = 0, write_time = 0;
        int64_t io_in_progress = 0, io_time = 0, weighted_io_time = 0;
    };
    std::vector<DiskRecord> cur_, prev_;
    double prev_time_ = 0;
    bool has_prev_ = false;

    std::array<double, 3> prev_proc_{};
    double prev_proc_time_ = 0;
    bool has_prev_proc_ = false;
    std::string io_path_;
};

}  // namespace ostprof
