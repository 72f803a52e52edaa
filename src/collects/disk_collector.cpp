/*
 * Reports disk traffic as rates, worked out from the growth of kernel counters between two
 * readings. Without a pid, system_io() gives one row per device from /proc/diskstats; with a pid,
 * process_io() gives one row for the process, or for its tree with the totals of tree_io(). Each
 * way keeps its last good reading and its time, so the first sample has only a header, and a
 * failed reading makes the next rates cover a longer span.
 */
#include "collects/disk_collector.h"

#include <algorithm>

#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/number_format.h"
#include "utils/text.h"

namespace ostprof {

namespace {

using procfs::next_field;
using procfs::next_line;

const Logger& disk_collector_logger() {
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

DiskCollector::DiskCollector(std::optional<int> pid, std::string root, ProcessScope scope,
                             std::shared_ptr<ProcessTree> shared_tree)
    : BaseCollector(pid, std::move(root)) {
    // Scope and shared tree matter only with a pid; a system-wide collector ignores both.
    if (process_mode()) {
        io_path_ = proc_pid_dir() + "/io";
        if (scope == ProcessScope::Tree) {
            // This must be decided before shared_tree is moved from on the next line. A tree made
            // here has no other owner to refresh it, so tree_io() does that. The root parameter
            // has already been moved into the base class, hence this->root().
            refresh_tree_ = !shared_tree;
            tree_ = shared_tree ? std::move(shared_tree) : std::make_shared<ProcessTree>(*pid, this->root());
        }
    }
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
        // Fields 15 to 18 (discards, kernels since 4.18): completed, merged,
        // sectors, time.
        std::string_view f[18];
        int count = 0;
        // An empty field marks the end of the line, so count is the number of fields present.
        // Index 2 is the device name and 3 to 13 are the eleven counters, which is why fewer than
        // 14 fields cannot be used.
        while (count < 18) {
            f[count] = next_field(fields);
            if (f[count].empty()) break;
            ++count;
        }
        if (count < 14) continue;
        int64_t discarded = 0;
        // Index 16 holds the discarded sectors. On kernels without that field the count stays 0
        // and dkB/s comes out as 0.
        if (count >= 17) {
            if (auto x = procfs::parse_int(f[16])) discarded = *x;
        }
        int64_t v[11];
        bool ok = true;
        for (int i = 0; i < 11 && ok; ++i) {
            auto x = procfs::parse_int(f[i + 3]);
            ok = x.has_value();
            v[i] = ok ? *x : 0;
        }
        if (!ok) continue;
        // Records left from an earlier sample are overwritten in place, and the vector grows only
        // when there are more devices than before. The resize after the loop cuts off leftovers
        // when there are fewer.
        if (cur_.size() <= n) cur_.emplace_back();
        DiskRecord& d = cur_[n++];
        d.name.assign(f[2]);
        d.reads = v[0], d.reads_merged = v[1], d.sectors_read = v[2], d.read_time = v[3];
        d.writes = v[4], d.writes_merged = v[5], d.sectors_written = v[6], d.write_time = v[7];
        d.io_in_progress = v[8], d.io_time = v[9], d.weighted_io_time = v[10];
        d.sectors_discarded = discarded;
    }
    cur_.resize(n);
    // With no usable line the previous sample and its time stay as they are, so the next good
    // reading is still compared with them.
    if (n == 0) return table;
    const SampleStamp ts = now();
    if (has_prev_) {
        const double t = ts.mono - prev_time_;
        // Devices can appear or vanish between samples, so a record is matched by name as well as
        // by position.
        NamePairing<DiskRecord> pairing(prev_);
        for (size_t i = 0; i < cur_.size(); ++i) {
            const DiskRecord& c = cur_[i];
            const DiskRecord* p = pairing.find(i, c.name);
            if (!p) continue;  // first seen now: its first rate comes with the next sample
            // Requests and sectors are kept in 64 bits; the millisecond
            // times in 32 bits, which a busy device wraps within weeks.
            auto ios_r = counter_growth(c.reads, p->reads);
            auto ios_w = counter_growth(c.writes, p->writes);
            auto sec_r = counter_growth(c.sectors_read, p->sectors_read);
            auto sec_w = counter_growth(c.sectors_written, p->sectors_written);
            auto sec_d = counter_growth(c.sectors_discarded, p->sectors_discarded);
            auto time_r = counter_growth(c.read_time, p->read_time, true);
            auto time_w = counter_growth(c.write_time, p->write_time, true);
            auto busy = counter_growth(c.io_time, p->io_time, true);
            auto weighted = counter_growth(c.weighted_io_time, p->weighted_io_time, true);
            // A device re-created under the same name: nothing to pair with.
            if (!ios_r || !ios_w || !sec_r || !sec_w || !sec_d) continue;
            double ios = *ios_r + *ios_w;
            double sectors = *sec_r + *sec_w;
            double tps = t > 0 ? ios / t : 0.0;
            // A sector here is 512 bytes, or 0.5 kB: 4096 sectors read in 2 s give 4096 * 0.5 / 2
            // = 1024 kB/s.
            double rkb = t > 0 ? *sec_r * 0.5 / t : 0.0;
            double wkb = t > 0 ? *sec_w * 0.5 / t : 0.0;
            double dkb = t > 0 ? *sec_d * 0.5 / t : 0.0;
            // Average request size in kB. Both sectors and ios leave discards out, so they
            // describe the same requests.
            double areq = ios != 0 ? sectors * 0.5 / ios : 0.0;
            // The weighted time adds up milliseconds over all requests in flight: 6000 ms gathered
            // in 2 s means 3 requests on average.
            double aqu = t > 0 ? *weighted / (t * 1000) : 0.0;
            double await = ios != 0 ? (*time_r + *time_w) / ios : 0.0;
            // Busy milliseconds as a percentage: 500 ms within 2 s is 500 / 20 = 25. The cap is
            // needed because the counter and the clock are not read at the same instant, which can
            // push the ratio slightly over 100.
            double util = t > 0 ? std::min(*busy / (t * 10), 100.0) : 0.0;
            std::string label = "IO Device ";
            label += drop_invalid_utf8(c.name);
            table.push_back(make_row(ts.epoch, std::move(label), r2(tps), r2(rkb), r2(wkb), r2(dkb), r2(areq), r2(aqu),
                                     r2(await), r2(util)));
        }
    }
    // The new sample becomes the previous one, and the old records become the buffer the next call
    // overwrites.
    std::swap(cur_, prev_);
    prev_time_ = ts.mono;
    has_prev_ = true;
    return table;
}

bool DiskCollector::read_io(const std::string& path, std::array<double, 3>& kb) {
    // The members of a tree are read quietly: one that runs under another
    // user (a set-user-ID program) may refuse us every sample.
    std::string_view rest = tree_ ? read_file_quiet(path) : read_file(path);
    // Noted before the loop eats up rest, so that the message below can tell an unreadable file
    // from one that lacks a key.
    bool readable = !rest.empty();
    // Real counts are not negative, so -1 marks a key not found yet. A value that does not parse
    // leaves the mark too, and one remaining mark fails the whole reading.
    kb = {-1, -1, -1};
    while (!rest.empty()) {
        std::string_view line = next_line(rest);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        double* target = key == "read_bytes"              ? &kb[0]
                         : key == "write_bytes"           ? &kb[1]
                         : key == "cancelled_write_bytes" ? &kb[2]
                                                          : nullptr;
        if (!target) continue;
        std::string_view value = line.substr(colon + 1);
        // Bytes become units of 1024: 1536 bytes are stored as 1.5.
        if (auto v = procfs::parse_int(next_field(value)))
            *target = round_half_even(static_cast<double>(*v) / 1024, 4);
    }
    if (kb[0] < 0 || kb[1] < 0 || kb[2] < 0) {
        disk_collector_logger().debug("Get io_info failed due to : {}",
                       readable ? "read_bytes, write_bytes or cancelled_write_bytes missing in " + full_path(path)
                                : "cannot read " + full_path(path));
        return false;
    }
    return true;
}

bool DiskCollector::tree_io(std::array<double, 3>& kb) {
    if (refresh_tree_) tree_->refresh();
    std::unordered_map<int, uint64_t> now;
    bool any = false;
    for (const TreeProcess& p : tree_->members()) {
        // Recorded even if the read below fails, since the member is still in the tree and must
        // not be taken for a gone one.
        now.emplace(p.pid, p.start_time);
        std::array<double, 3> one{};
        if (read_io("/proc/" + std::to_string(p.pid) + "/io", one)) {
            tree_io_.add(p.pid, p.start_time, p.ppid, one);
            any = true;
        } else {
            // Alive but unreadable (ended since the pass): its last counts
            // stay until it is seen gone.
            tree_io_.keep(p.pid);
        }
    }
    // A pid that is missing now, or has another start time, no longer means the same process, so
    // what is kept for its path must go. This runs before the check of any, so it also happens in
    // a round where nothing could be read.
    for (const auto& [pid, start] : read_members_) {
        auto it = now.find(pid);
        if (it == now.end() || it->second != start) forget_file("/proc/" + std::to_string(pid) + "/io");
    }
    read_members_.swap(now);
    // If no member could be read, the round is dropped and process_io() keeps its earlier totals
    // instead of comparing against an empty sum.
    if (!any) {
        tree_io_.abandon_round();
        return false;
    }
    tree_io_.finish_round(true);
    kb = tree_io_.total();
    return true;
}

Table DiskCollector::process_io() {
    Table table{header_process()};
    std::array<double, 3> cur{};
    // A failed reading returns just the header and leaves the previous counts and time untouched.
    if (!(tree_ ? tree_io(cur) : read_io(io_path_, cur))) return table;
    const SampleStamp ts = now();
    // The counts of one process only grow; counts that went down belong to
    // another process that got the same pid, and give no row this time.
    bool grew = cur[0] >= prev_proc_[0] && cur[1] >= prev_proc_[1] && cur[2] >= prev_proc_[2];
    if (has_prev_proc_ && grew) {
        auto rates = calculate(cur, prev_proc_, ts.mono - prev_proc_time_, 2);
        table.push_back(make_row(ts.epoch, rates[0], rates[1], rates[2]));
    }
    // Stored even when the counts went down: the new process then has its own starting point, and
    // the next sample can give a row again.
    prev_proc_ = cur;
    prev_proc_time_ = ts.mono;
    has_prev_proc_ = true;
    return table;
}

}  // namespace ostprof
