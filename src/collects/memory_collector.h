// Memory and swap use, for the whole system or for one process.
#pragma once

#include <cstdint>
#include <string>

#include "collects/base_collector.h"

namespace ostprof {

// The /proc/meminfo values the collectors use, in kB; -1 for a missing key.
struct VirtualMemory {
    int64_t total = -1;         // MemTotal
    int64_t free = -1;          // MemFree
    int64_t avail = -1;         // MemAvailable
    int64_t buffers = -1;       // Buffers
    int64_t cached = -1;        // Cached
    int64_t swap_total = -1;    // SwapTotal
    int64_t swap_free = -1;     // SwapFree
    int64_t active = -1;        // Active
    int64_t inactive = -1;      // Inactive
    int64_t shared = -1;        // Shmem
    int64_t slab = -1;          // Slab
    int64_t sreclaimable = -1;  // SReclaimable

    // Whether all twelve keys were found.
    bool complete() const;
};

class MemoryCollector : public BaseCollector {
public:
    explicit MemoryCollector(std::optional<int> pid = std::nullopt, std::string root = "/");

    // One reading of /proc/meminfo.
    VirtualMemory virtual_memory();

protected:
    MacroData do_collect() override;
    MacroData header_only() const override;

private:
    Table mem_info_system(const VirtualMemory& vm);
    Table swap_mem_system(const VirtualMemory& vm);
    Table mem_info_process(const VirtualMemory& vm);
    Table swap_mem_process();

    bool rollup_missing_ = false;
    std::string status_path_, smaps_path_, rollup_path_;
};

}  // namespace ostprof
