// The kernel's memory figures (/proc/meminfo), read by the memory collector
// and by the low-memory guard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostprof {

// The /proc/meminfo values the program uses, in kB; -1 for a missing key.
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

// The values of a meminfo text ("Key:  value kB" lines); the first line of
// a key counts, and a line whose value is not a number leaves its key
// missing.
VirtualMemory parse_meminfo(std::string_view text);

// The values of {root}/proc/meminfo; all missing when it cannot be read.
VirtualMemory read_meminfo(const std::string& root);

}  // namespace ostprof
