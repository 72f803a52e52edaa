// One core's perf ring buffer, the sampling ring: the metadata page and the
// data area that the kernel writes sample and side-band records into. The
// ring owns its mapping (unmapped when the ring is destroyed); the event
// descriptor it is mapped from belongs to the task, which must keep it open
// as long as the ring lives. Readers move the tail; the kernel moves the head.
#pragma once

#include <linux/perf_event.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "kernel_handles.h"

namespace corvo_lib {

class PerfRing {
public:
    // Called with each whole record, contiguous in memory.
    using RecordHandler = std::function<void(const char* record, const perf_event_header& header)>;

    PerfRing() = default;
    PerfRing(PerfRing&&) noexcept = default;
    PerfRing& operator=(PerfRing&&) noexcept = default;

    // Maps a ring with `data_size` bytes of data (a power of two number of
    // pages) from the event `fd`. False, with errno set, when the kernel
    // refuses the mapping.
    bool map(int fd, size_t page_size, size_t data_size);

    // The event descriptor the ring was mapped from (to poll, and to direct
    // other events of the core into the ring).
    int fd() const { return fd_; }
    size_t data_size() const { return data_size_; }

    // Set once the kernel reported the ring's event gone (POLLHUP/POLLERR).
    bool hung_up = false;

    // Hands every complete record written since the last drain to `handle`,
    // in order, then gives their space back to the kernel. Not thread-safe:
    // the task serialises drains.
    void drain(const RecordHandler& handle);

private:
    // Copies `n` bytes at ring position `pos`, wrapping around the end.
    void copy_out(uint64_t pos, void* dst, size_t n) const;

    int fd_ = -1;
    size_t page_size_ = 0;
    size_t data_size_ = 0;
    native_common::MappedRegion mapping_;
    std::vector<char> record_;  // the record being handed out
};

}  // namespace corvo_lib
