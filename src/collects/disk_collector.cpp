#include "collects/disk_collector.h"

#include <algorithm>

#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/number_format.h"

namespace ostprof {

namespace {

using procfs::next_field;
using procfs::next_line;

const Logger& logger() {
    static const Logger& l = get_logger("collects.disk_collector");
    return l;
}

const std::string kDiskStats = "/proc/diskstats";

Row header_system() {
    return {"time", "device", "tps", "rkB/s", "wkB/s", "dkB/s", "areq-sz", "aqu-sz", "await", "%util"};
}
Row header_process() { return {"time", "kB_rd/s", "kB_wr/s", "kB_ccwr/s"}; }

double r2(double v) { return round_half_even(v, 2); }

}  // namespace

DiskCollector::DiskCollector(std::optional<int> pid, std::string root) : BaseCollector(pid, std::move(root)) {
    if (process_mode()) io_path_ = proc_pid_dir() + "/io";
}

MacroData DiskCollector::header_only() const {
    return {{DataNameConstants::IO_INFO, {process_mode() ? header_process() : header_system()}}};
}

MacroData DiskCollector::do_collect() {
    return {{DataNameConstants::IO_INFO, process_mode() ? process_io() : system_io()}};
}

Table DiskCollector::system_io() {
    Table table{header_system()};
    std::string_view rest = read_file(kDiskStats);
    size_t n = 0;
    while (!rest.empty()) {
        std::string_view line = next_line(rest);
        std::string_view fields = line;
        std::string_view f[14];
        int count = 0;
        while (count < 14) {
            f[count] = next_field(fields);
            if (f[count].empty()) break;
            ++count;
        }
        if (count < 14) continue;
        int64_t v[11];
        bool ok = true;
        for (int i = 0; i < 11 && ok; ++i) {
            auto x = procfs::parse_int(f[i + 3]);
            ok = x.has_value();
            v[i] = ok ? *x : 0;
        }
        if (!ok) continue;
        if (cur_.size() <= n) cur_.emplace_back();
        DiskRecord& d = cur_[n++];
        d.name.assign(f[2]);
        d.reads = v[0], d.reads_merged = v[1], d.sectors_read = v[2], d.read_time = v[3];
        d.writes = v[4], d.writes_merged = v[5], d.sectors_written = v[6], d.write_time = v[7];
        d.io_in_progress = v[8], d.io_time = v[9], d.weighted_io_time = v[10];
    }
    cur_.resize(n);
    if (n == 0) return table;
    double ts = now();
    if (has_prev_) {
        double t = ts - prev_time_;
        // Rows are paired by position with the previous sample.
        size_t pairs = std::min(cur_.size(), prev_.size());
        for (size_t i = 0; i < pairs; ++i) {
            const DiskRecord& c = cur_[i];
            const DiskRecord& p = prev_[i];
            auto d = [](int64_t a, int64_t b) { return static_cast<double>(a - b); };
            double ios = d(c.reads, p.reads) + d(c.writes, p.writes);
            double sectors = d(c.sectors_read, p.sectors_read) + d(c.sectors_written, p.sectors_written);
            double tps = t > 0 ? ios / t : 0.0;
            double rkb = t > 0 ? d(c.sectors_read, p.sectors_read) * 0.5 / t : 0.0;
            double wkb = t > 0 ? d(c.sectors_written, p.sectors_written) * 0.5 / t : 0.0;
            double areq = ios != 0 ? sectors * 0.5 / ios : 0.0;
            double aqu = t > 0 ? d(c.weighted_io_time, p.weighted_io_time) / (t * 1000) : 0.0;
            double await = ios != 0 ? (d(c.read_time, p.read_time) + d(c.write_time, p.write_time)) / ios : 0.0;
            double util = t > 0 ? std::min(d(c.io_time, p.io_time) / (t * 10), 100.0) : 0.0;
            std::string label = "IO Device ";
            label += procfs::valid_utf8(c.name);
            table.push_back(make_row(ts, std::move(label), r2(tps), r2(rkb), r2(wkb), 0.0, r2(areq), r2(aqu), r2(await),
                             r2(util)));
        }
    }
    std::swap(cur_, prev_);
    prev_time_ = ts;
    has_prev_ = true;
    return table;
}

Table DiskCollector::process_io() {
    Table table{header_process()};
    const std::string& path = io_path_;
    std::string_view rest = read_file(path);
    bool readable = !rest.empty();
    double read_kb = -1, write_kb = -1, cancelled_kb = -1;
    while (!rest.empty()) {
        std::string_view line = next_line(rest);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        double* target = key == "read_bytes"              ? &read_kb
                         : key == "write_bytes"           ? &write_kb
                         : key == "cancelled_write_bytes" ? &cancelled_kb
                                                          : nullptr;
        if (!target) continue;
        std::string_view value = line.substr(colon + 1);
        if (auto v = procfs::parse_int(next_field(value)))
            *target = round_half_even(static_cast<double>(*v) / 1024, 4);
    }
    if (read_kb < 0 || write_kb < 0 || cancelled_kb < 0) {
        logger().debug("Get io_info failed due to : {}",
                       readable ? "read_bytes, write_bytes or cancelled_write_bytes missing in " + full_path(path)
                                : "cannot read " + full_path(path));
        return table;
    }
    std::array<double, 3> cur{read_kb, write_kb, cancelled_kb};
    double ts = now();
    if (has_prev_proc_) {
        auto rates = calculate(cur, prev_proc_, ts - prev_proc_time_, 2);
        table.push_back(make_row(ts, rates[0], rates[1], rates[2]));
    }
    prev_proc_ = cur;
    prev_proc_time_ = ts;
    has_prev_proc_ = true;
    return table;
}

}  // namespace ostprof
