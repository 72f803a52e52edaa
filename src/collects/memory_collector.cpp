#include "collects/memory_collector.h"

#include "utils/define_constant.h"
#include "utils/number_format.h"

namespace ostprof {

namespace {

using procfs::next_field;
using procfs::next_line;

const std::string kMemInfo = "/proc/meminfo";
const std::string kVmStat = "/proc/vmstat";

constexpr double kKbPerGb = 1048576.0;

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

bool VirtualMemory::complete() const {
    return total >= 0 && free >= 0 && avail >= 0 && buffers >= 0 && cached >= 0 && swap_total >= 0 &&
           swap_free >= 0 && active >= 0 && inactive >= 0 && shared >= 0 && slab >= 0 && sreclaimable >= 0;
}

MemoryCollector::MemoryCollector(std::optional<int> pid, std::string root) : BaseCollector(pid, std::move(root)) {
    if (process_mode()) {
        status_path_ = proc_pid_dir() + "/status";
        smaps_path_ = proc_pid_dir() + "/smaps";
        rollup_path_ = proc_pid_dir() + "/smaps_rollup";
    }
}

VirtualMemory MemoryCollector::virtual_memory() {
    VirtualMemory vm;
    struct Key {
        std::string_view name;
        int64_t VirtualMemory::*field;
    };
    static constexpr Key kKeys[] = {
        {"MemTotal", &VirtualMemory::total},     {"MemFree", &VirtualMemory::free},
        {"MemAvailable", &VirtualMemory::avail}, {"Buffers", &VirtualMemory::buffers},
        {"Cached", &VirtualMemory::cached},      {"SwapTotal", &VirtualMemory::swap_total},
        {"SwapFree", &VirtualMemory::swap_free}, {"Active", &VirtualMemory::active},
        {"Inactive", &VirtualMemory::inactive},  {"Shmem", &VirtualMemory::shared},
        {"Slab", &VirtualMemory::slab},          {"SReclaimable", &VirtualMemory::sreclaimable},
    };
    std::string_view rest = read_file(kMemInfo);
    int found = 0;
    while (!rest.empty() && found < 12) {
        std::string_view line = next_line(rest);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        for (const Key& k : kKeys) {
            if (k.name != key) continue;
            if (vm.*k.field < 0) {
                if (auto v = value_after_colon(line)) {
                    vm.*k.field = *v;
                    ++found;
                }
            }
            break;
        }
    }
    return vm;
}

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
    int64_t cached = vm.cached + vm.sreclaimable;
    int64_t used = vm.total - vm.free - cached - vm.buffers;
    if (used < 0) used = vm.total - vm.free;
    double percent = vm.total > 0 ? round_half_even(static_cast<double>(vm.total - vm.avail) /
                                                        static_cast<double>(vm.total) * 100, 2)
                                  : 0.0;
    table.push_back(make_row(now(), gb(vm.total), gb(vm.avail), percent, gb(used), gb(vm.free), gb(vm.active),
                     gb(vm.inactive), gb(vm.buffers), gb(cached), gb(vm.shared), gb(vm.slab)));
    return table;
}

Table MemoryCollector::swap_mem_system(const VirtualMemory& vm) {
    Table table{header_swap_system()};
    if (!vm.complete()) return table;
    int64_t pswpin = -1, pswpout = -1;
    std::string_view rest = read_file(kVmStat);
    while (!rest.empty() && (pswpin < 0 || pswpout < 0)) {
        std::string_view line = next_line(rest);
        std::string_view fields = line;
        std::string_view key = next_field(fields);
        int64_t* target = key == "pswpin" ? &pswpin : key == "pswpout" ? &pswpout : nullptr;
        if (!target) continue;
        if (auto v = procfs::parse_int(next_field(fields))) *target = *v;
    }
    if (pswpin < 0 || pswpout < 0) return table;
    int64_t used = vm.swap_total - vm.swap_free;
    double percent = vm.swap_total > 0 ? round_half_even(static_cast<double>(used) /
                                                             static_cast<double>(vm.swap_total) * 100, 2)
                                       : 0.0;
    double sin = round_half_even(static_cast<double>(pswpin) * 4 / kKbPerGb, 2);
    double sout = round_half_even(static_cast<double>(pswpout) * 4 / kKbPerGb, 2);
    table.push_back(make_row(now(), gb(vm.swap_total), gb(used), gb(vm.swap_free), percent, sin, sout));
    return table;
}

Table MemoryCollector::mem_info_process(const VirtualMemory& vm) {
    Table table{header_mem_process()};
    int64_t rss = -1, vsz = -1;
    std::string_view rest = read_file(status_path_);
    while (!rest.empty() && (rss < 0 || vsz < 0)) {
        std::string_view line = next_line(rest);
        int64_t* target = line.starts_with("VmRSS:") ? &rss : line.starts_with("VmSize:") ? &vsz : nullptr;
        if (!target) continue;
        if (auto v = value_after_colon(line)) *target = *v;
    }
    if (rss < 0 || vsz < 0 || !vm.complete()) return table;
    double percent =
        vm.total > 0 ? round_half_even(static_cast<double>(rss) / static_cast<double>(vm.total) * 100, 2) : 0.0;
    table.push_back(make_row(now(), gb(rss), gb(vsz), percent));
    return table;
}

Table MemoryCollector::swap_mem_process() {
    // smaps_rollup holds the process totals in a few lines; the full smaps
    // (one block per mapping, often megabytes) is only read on kernels
    // without it, and then read whole so that no mapping is left out.
    std::string_view text;
    if (!rollup_missing_) {
        text = read_file_quiet(rollup_path_);
        if (text.empty()) {
            text = read_file(smaps_path_);
            if (!text.empty()) rollup_missing_ = true;
        }
    } else {
        text = read_file(smaps_path_);
    }
    int64_t pss = 0, uss = 0, swap = 0;
    while (!text.empty()) {
        std::string_view line = next_line(text);
        std::string_view fields = line;
        std::string_view key = next_field(fields);
        int64_t* target = nullptr;
        if (key.starts_with("Pss:")) target = &pss;
        else if (key.starts_with("Private_Clean:") || key.starts_with("Private_Dirty:")) target = &uss;
        else if (key.starts_with("Swap:")) target = &swap;
        if (!target) continue;
        if (auto v = procfs::parse_int(next_field(fields))) *target += *v;
    }
    Table table{header_swap_process()};
    table.push_back(make_row(now(), gb(pss), gb(uss), gb(swap)));
    return table;
}

}  // namespace ostprof
