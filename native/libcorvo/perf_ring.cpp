/*
 * Maps a ring and walks it from tail to head, copying each record into one reused buffer, so a
 * handler must not keep the pointer after it returns.
 */
#include "perf_ring.h"

#include <algorithm>
#include <cstring>

namespace corvo_lib {

bool PerfRing::map(int fd, size_t page_size, size_t data_size) {
    mapping_ = native_common::MappedRegion::map_shared(fd, data_size + page_size);
    if (!mapping_) return false;
    fd_ = fd;
    page_size_ = page_size;
    data_size_ = data_size;
    return true;
}

void PerfRing::copy_out(uint64_t pos, void* dst, size_t n) const {
    const char* data = static_cast<const char*>(mapping_.get()) + page_size_;
    // Positions keep growing and wrap here: with 8192 data bytes, 16 bytes at 16376 start at
    // offset 8184, 8 from the end and 8 from the start.
    size_t off = pos % data_size_;
    size_t first = std::min(n, data_size_ - off);
    std::memcpy(dst, data + off, first);
    if (first < n) std::memcpy(static_cast<char*>(dst) + first, data, n - first);
}

void PerfRing::drain(const RecordHandler& handle) {
    if (!mapping_) return;
    auto* meta = static_cast<perf_event_mmap_page*>(mapping_.get());
    uint64_t head = __atomic_load_n(&meta->data_head, __ATOMIC_ACQUIRE);
    uint64_t tail = meta->data_tail;
    while (tail + sizeof(perf_event_header) <= head) {
        perf_event_header hdr;
        copy_out(tail, &hdr, sizeof hdr);
        // A size below the header's, such as zero, would keep the loop from advancing.
        if (hdr.size < sizeof hdr || tail + hdr.size > head) break;
        record_.resize(hdr.size);
        copy_out(tail, record_.data(), hdr.size);
        handle(record_.data(), hdr);
        tail += hdr.size;
    }
    // Stored only after the copies, since the kernel may then overwrite that space.
    __atomic_store_n(&meta->data_tail, tail, __ATOMIC_RELEASE);
}

}  // namespace corvo_lib
