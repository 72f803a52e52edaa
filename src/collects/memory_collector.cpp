/*
 * Turns readings of /proc into one memory table and one swap table per sample. Each sample starts
 * with one reading of /proc/meminfo; system-wide both tables use it, while in process mode only
 * the memory table does, for the total behind its percentage, and the swap table comes from the
 * smaps figures. With a tree, the member list is brought up to date first, since the kept files
 * are then pruned and the sums built from it. A memory table or system swap table whose input is
 * incomplete holds its header alone.
 */
#include "collects/memory_collector.h"

#include <algorithm>
#include <filesystem>

#include "utils/define_constant.h"
#include "utils/number_format.h"

namespace ostprof {

namespace {

using procfs::next_field;
using procfs::next_line;

const std::string kMemInfo = "/proc/meminfo";
const std::string kVmStat = "/proc/vmstat";

constexpr double kKbPerGb = 1048576.0;

// Sums are kept in kB and only converted here, for the cell, so rounding errors do not add up:
// 1572864 kB / 1048576 gives 1.5.
double gb(int64_t kb) { return round_half_even(static_cast<double>(kb) / kKbPerGb, 2); }

Row header_mem_system() {
    return {"time", "total(GB)", "available(GB)", "%percent", "used(GB)", "free(GB)", "active(GB)",
            "inactive(GB)", "buffers(GB)", "cached(GB)", "shared(GB)", "slab(GB)"};
}
Row header_swap_system() { return {"time", "total(GB)", "used(GB)", "free(GB)", "%percent", "sin(GB)", "sout(GB)"}; }
Row header_mem_process() { return {"time", "RSS(GB)", "VSZ(GB)", "%MEM"}; }
Row header_swap_process() { return {"time", "PSS(GB)", "USS(GB)", "Swap(GB)"}; }

// The first number after the colon of a "Key:  value kB" line.
std::optional<int64_t> value_after_colon(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(colon + 1);
    return procfs::parse_int(next_field(rest));
}

}  // namespace

MemoryCollector::MemoryCollector(std::optional<int> pid, std::string root, ProcessScope scope,
                                 std::shared_ptr<ProcessTree> shared_tree)
    : BaseCollector(pid, std::move(root)) {
    if (process_mode()) {
        status_path_ = proc_pid_dir() + "/status";
        if (scope == ProcessScope::Tree) {
            // Read before the next line moves shared_tree away, which would leave it null. A tree
            // that was handed in is refreshed by its owner, one made here by do_collect().
            refresh_tree_ = !shared_tree;
            tree_ = shared_tree ? std::move(shared_tree) : std::make_shared<ProcessTree>(*pid, this->root());
        }
    }
}

VirtualMemory MemoryCollector::virtual_memory() { return parse_meminfo(read_file(kMemInfo)); }

MacroData MemoryCollector::header_only() const {
    MacroData out;
    if (process_mode()) {
        out[DataNameConstants::MEMORY_INFO] = {header_mem_process()};
        out[DataNameConstants::SWAP_MEMORY] = {header_swap_process()};
    } else {
        out[DataNameConstants::MEMORY_INFO] = {header_mem_system()};
        out[DataNameConstants::SWAP_MEMORY] = {header_swap_system()};
    }
    return out;
}

MacroData MemoryCollector::do_collect() {
    MacroData out;
    VirtualMemory vm = virtual_memory();
    if (tree_) {
        if (refresh_tree_) tree_->refresh();
        // Has to follow the refresh: it compares the new member list with that of the previous
        // sample.
        forget_ended_members();
    }
    if (process_mode()) {
        out[DataNameConstants::MEMORY_INFO] = mem_info_process(vm);
        out[DataNameConstants::SWAP_MEMORY] = swap_mem_process();
    } else {
        out[DataNameConstants::MEMORY_INFO] = mem_info_system(vm);
        out[DataNameConstants::SWAP_MEMORY] = swap_mem_system(vm);
    }
    return out;
}

Table MemoryCollector::mem_info_system(const VirtualMemory& vm) {
    Table table{header_mem_system()};
    if (!vm.complete()) return table;
    // Reclaimable slab memory is counted as cache, so it does not show up as used. With total
    // 1000, free 200, cached 300, reclaimable 50 and buffers 100, cached becomes 350 and used 1000
    // - 200 - 350 - 100 = 350.
    int64_t cached = vm.cached + vm.sreclaimable;
    int64_t used = vm.total - vm.free - cached - vm.buffers;
    // The parts can add up to more than the total; used then falls back to total minus free, so
    // the column does not go negative for that reason.
    if (used < 0) used = vm.total - vm.free;
    double percent = vm.total > 0 ? round_half_even(static_cast<double>(vm.total - vm.avail) /
                                                        static_cast<double>(vm.total) * 100, 2)
                                  : 0.0;
    table.push_back(make_row(now().epoch, gb(vm.total), gb(vm.avail), percent, gb(used), gb(vm.free), gb(vm.active),
                     gb(vm.inactive), gb(vm.buffers), gb(cached), gb(vm.shared), gb(vm.slab)));
    return table;
}

Table MemoryCollector::swap_mem_system(const VirtualMemory& vm) {
    Table table{header_swap_system()};
    if (!vm.complete()) return table;
    int64_t pswpin = -1, pswpout = -1;
    std::string_view rest = read_file(kVmStat);
    // -1 marks a counter not seen yet, as a real count may be 0. The scan stops once both are
    // found, without reading the rest of the text.
    while (!rest.empty() && (pswpin < 0 || pswpout < 0)) {
        std::string_view line = next_line(rest);
        std::string_view fields = line;
        std::string_view key = next_field(fields);
        int64_t* target = key == "pswpin" ? &pswpin : key == "pswpout" ? &pswpout : nullptr;
        if (!target) continue;
        if (auto v = procfs::parse_int(next_field(fields))) *target = *v;
    }
    // A missing counter leaves the table with its header only, rather than a row with a made-up
    // figure.
    if (pswpin < 0 || pswpout < 0) return table;
    int64_t used = vm.swap_total - vm.swap_free;
    double percent = vm.swap_total > 0 ? round_half_even(static_cast<double>(used) /
                                                             static_cast<double>(vm.swap_total) * 100, 2)
                                       : 0.0;
    double sin = round_half_even(static_cast<double>(pswpin) * 4 / kKbPerGb, 2);
    double sout = round_half_even(static_cast<double>(pswpout) * 4 / kKbPerGb, 2);
    table.push_back(make_row(now().epoch, gb(vm.swap_total), gb(used), gb(vm.swap_free), percent, sin, sout));
    return table;
}

bool MemoryCollector::rss_vsz(const std::string& status_path, int64_t& rss, int64_t& vsz) {
    // The caller passes the same two variables for member after member, so they are reset here;
    // otherwise one member's figures could be taken for those of the next.
    rss = -1, vsz = -1;
    // The members of a tree are read quietly: one that runs under another
    // user (a set-user-ID program) may refuse us every sample.
    std::string_view rest = tree_ ? read_file_quiet(status_path) : read_file(status_path);
    while (!rest.empty() && (rss < 0 || vsz < 0)) {
        std::string_view line = next_line(rest);
        int64_t* target = line.starts_with("VmRSS:") ? &rss : line.starts_with("VmSize:") ? &vsz : nullptr;
        if (!target) continue;
        if (auto v = value_after_colon(line)) *target = *v;
    }
    return rss >= 0 && vsz >= 0;
}

Table MemoryCollector::mem_info_process(const VirtualMemory& vm) {
    Table table{header_mem_process()};
    int64_t rss = -1, vsz = -1;
    if (tree_) {
        // Zombies and members that ended since the pass have no figures and
        // are left out.
        int64_t one_rss, one_vsz;
        for (const TreeProcess& p : tree_->members()) {
            // A member counts only when both figures were read, so the RSS and VSZ sums cover the
            // same processes.
            if (!rss_vsz("/proc/" + std::to_string(p.pid) + "/status", one_rss, one_vsz)) continue;
            // The sums start at -1, meaning nothing read, and max() lifts that to 0 for the first
            // member: 500 kB then gives 500, not 499. If no member can be read they stay at -1 and
            // no row is written.
            rss = std::max<int64_t>(rss, 0) + one_rss;
            vsz = std::max<int64_t>(vsz, 0) + one_vsz;
        }
    } else {
        // The result is not needed here: a figure that is missing stays at -1 and is caught by the
        // check below.
        rss_vsz(status_path_, rss, vsz);
    }
    if (rss < 0 || vsz < 0 || !vm.complete()) return table;
    double percent =
        vm.total > 0 ? round_half_even(static_cast<double>(rss) / static_cast<double>(vm.total) * 100, 2) : 0.0;
    table.push_back(make_row(now().epoch, gb(rss), gb(vsz), percent));
    return table;
}

void MemoryCollector::add_smaps(const std::string& pid_dir, int64_t& pss, int64_t& uss, int64_t& swap) {
    // smaps_rollup holds the process totals in a few lines; the full smaps
    // (one block per mapping, often megabytes) is only read on kernels
    // without it, and then read whole so that no mapping is left out. A
    // rollup that exists but cannot be read (the process ended, or runs
    // under another user) is no reason to read smaps.
    const std::string smaps = pid_dir + "/smaps";
    std::string_view text;
    if (!rollup_missing_) {
        const std::string rollup = pid_dir + "/smaps_rollup";
        text = read_file_quiet(rollup);
        std::error_code ec;
        // An empty text alone does not prove that the rollup is missing. The process directory
        // must still exist as well, since both paths vanish when the process ends.
        if (text.empty() && !std::filesystem::exists(full_path(rollup), ec) &&
            std::filesystem::exists(full_path(pid_dir), ec)) {
            text = tree_ ? read_file_quiet(smaps) : read_file(smaps);
            // Set only after smaps has given text, and kept for the life of the collector: from
            // then on every process goes straight to smaps.
            if (!text.empty()) rollup_missing_ = true;
        }
    } else {
        text = tree_ ? read_file_quiet(smaps) : read_file(smaps);
    }
    while (!text.empty()) {
        std::string_view line = next_line(text);
        std::string_view fields = line;
        std::string_view key = next_field(fields);
        int64_t* target = nullptr;
        // The colon belongs to the prefix, which keeps out longer keys such as "Pss_Anon:";
        // "SwapPss:" likewise does not match "Swap:".
        if (key.starts_with("Pss:")) target = &pss;
        else if (key.starts_with("Private_Clean:") || key.starts_with("Private_Dirty:")) target = &uss;
        else if (key.starts_with("Swap:")) target = &swap;
        if (!target) continue;
        // Added, not assigned, because smaps repeats the keys for each mapping and a tree adds up
        // several processes. Two mappings with 4 and 8 kB of Private_Dirty raise uss by 12.
        if (auto v = procfs::parse_int(next_field(fields))) *target += *v;
    }
}

Table MemoryCollector::swap_mem_process() {
    int64_t pss = 0, uss = 0, swap = 0;
    if (tree_) {
        for (const TreeProcess& p : tree_->members()) add_smaps("/proc/" + std::to_string(p.pid), pss, uss, swap);
    } else {
        add_smaps(proc_pid_dir(), pss, uss, swap);
    }
    Table table{header_swap_process()};
    // Unlike the memory table, this one gets its row in any case; a process that could not be read
    // adds 0 to the sums.
    table.push_back(make_row(now().epoch, gb(pss), gb(uss), gb(swap)));
    return table;
}

// A member is known by pid and start time together, because the kernel reuses pids. If pid 42 was
// kept with start time 100 and is now listed with 900, it is another process, and the files kept
// for the old one are dropped.
void MemoryCollector::forget_ended_members() {
    std::unordered_map<int, uint64_t> now;
    for (const TreeProcess& p : tree_->members()) now.emplace(p.pid, p.start_time);
    for (const auto& [pid, start] : read_members_) {
        auto it = now.find(pid);
        if (it != now.end() && it->second == start) continue;
        std::string dir = "/proc/" + std::to_string(pid);
        // Names each path that a member may have been read through, spelled just as in the reading
        // methods. A new per-member file has to be added to this list too.
        for (const char* name : {"/status", "/smaps_rollup", "/smaps"}) forget_file(dir + name);
    }
    // The current members become the ones to compare with at the next sample.
    read_members_.swap(now);
}

}  // namespace ostprof
