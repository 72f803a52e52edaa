#include "spe_aux.h"

#include <linux/perf_event.h>

#include <algorithm>
#include <cstring>

namespace corvo_lib {

namespace {

// The sample_id fields after the body of a side-band record.
struct SampleId {
    uint32_t pid, tid;
    uint64_t time;
    uint32_t cpu, res;
    uint64_t identifier;
};
static_assert(sizeof(SampleId) == 32);

template <typename T>
T at(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

SpeAuxReader::SpeAuxReader(perf_event_mmap_page* meta, const uint8_t* data, size_t data_size, const uint8_t* aux,
                           size_t aux_size)
    : meta_(meta), data_(data), data_size_(data_size), aux_(aux), aux_size_(aux_size) {
    pos_ = meta_->aux_tail;
}

void SpeAuxReader::read_side_band(SpeDrainNotes& notes) {
    const uint64_t head = __atomic_load_n(&meta_->data_head, __ATOMIC_ACQUIRE);
    uint64_t tail = meta_->data_tail;
    while (tail + sizeof(perf_event_header) <= head) {
        perf_event_header hdr;
        for (size_t k = 0; k < sizeof hdr; ++k) {
            reinterpret_cast<uint8_t*>(&hdr)[k] = data_[(tail + k) % data_size_];
        }
        if (hdr.size < sizeof hdr || tail + hdr.size > head) break;
        side_.resize(hdr.size);
        const size_t off = tail % data_size_;
        const size_t first = std::min<size_t>(hdr.size, data_size_ - off);
        std::memcpy(side_.data(), data_ + off, first);
        if (first < hdr.size) std::memcpy(side_.data() + first, data_, hdr.size - first);
        tail += hdr.size;
        const uint8_t* body = side_.data() + sizeof hdr;
        const size_t body_size = hdr.size - sizeof hdr;
        switch (hdr.type) {
            case PERF_RECORD_AUX: {
                if (body_size < 24) break;
                Chunk c;
                c.offset = at<uint64_t>(body);
                c.size = at<uint64_t>(body + 8);
                c.flags = at<uint64_t>(body + 16);
                if (body_size >= 24 + sizeof(SampleId)) {
                    const auto id = at<SampleId>(body + 24);
                    c.time = id.time;
                    c.pid = static_cast<int>(id.pid);
                    c.tid = static_cast<int>(id.tid);
                }
                if (c.flags & PERF_AUX_FLAG_TRUNCATED) ++notes.truncated;
                if (c.flags & PERF_AUX_FLAG_PARTIAL) ++notes.partial;
                if (c.flags & PERF_AUX_FLAG_COLLISION) ++notes.collisions;
                // A chunk whose bytes were already consumed (its record came
                // late) only counts for its flags.
                if (c.size > 0 && c.offset + c.size > pos_) chunks_.push_back(c);
                break;
            }
            case PERF_RECORD_LOST:
                if (body_size >= 16) notes.lost_side_band += at<uint64_t>(body + 8);
                break;
            default: break;
        }
    }
    __atomic_store_n(&meta_->data_tail, tail, __ATOMIC_RELEASE);
}

void SpeAuxReader::feed(uint64_t from, uint64_t to, std::vector<SpeRecord>& records) {
    while (from < to) {
        const size_t off = from % aux_size_;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, aux_size_ - off));
        decoder_.feed(aux_ + off, n, records);
        from += n;
    }
}

void SpeAuxReader::finish(const Chunk& c, std::vector<SpeRecord>& records, std::vector<SpeBatch>& batches) {
    decoder_.end_chunk((c.flags & PERF_AUX_FLAG_PARTIAL) != 0, records, c.first);
    if (records.size() > c.first) batches.push_back({c.first, records.size() - c.first, c.time, c.pid, c.tid});
}

void SpeAuxReader::drain(std::vector<SpeRecord>& records, std::vector<SpeBatch>& batches, SpeDrainNotes& notes) {
    // The head first: the kernel announces a chunk before it moves the head
    // past it, so every chunk below this head is announced by now.
    const uint64_t head = __atomic_load_n(&meta_->aux_head, __ATOMIC_ACQUIRE);
    read_side_band(notes);
    if (head > pos_ + aux_size_) {
        // Overwritten before it was read (only possible if the kernel does
        // not honour the tail). Decoding resumes at the next chunk that is
        // still whole, where a record starts; without one, at the head.
        const uint64_t oldest = head - aux_size_;
        decoder_.end_chunk(false, records, records.size());
        uint64_t resume = head;
        while (!chunks_.empty()) {
            const Chunk& c = chunks_.front();
            if (c.offset >= oldest) {
                resume = c.offset;
                break;
            }
            chunks_.pop_front();
        }
        notes.overrun_bytes += resume - pos_;
        pos_ = resume;
    }
    for (auto& c : chunks_) {
        if (c.started) c.first = records.size();
    }
    // Records fed outside announced chunks (driver padding, or chunks whose
    // side-band record was lost) form batches without side-band facts.
    auto loose = [&](uint64_t to) {
        const size_t before = records.size();
        feed(pos_, to, records);
        pos_ = to;
        if (records.size() > before) batches.push_back({before, records.size() - before, 0, -1, -1});
    };
    while (pos_ < head) {
        if (chunks_.empty()) {
            loose(head);
            break;
        }
        Chunk& c = chunks_.front();
        const uint64_t end = c.offset + c.size;
        if (end <= pos_) {
            finish(c, records, batches);
            chunks_.pop_front();
            continue;
        }
        if (c.offset > pos_) {
            loose(std::min(c.offset, head));
            continue;
        }
        if (!c.started) {
            c.started = true;
            c.first = records.size();
        }
        const uint64_t to = std::min(end, head);
        feed(pos_, to, records);
        pos_ = to;
        if (to == end) {
            finish(c, records, batches);
            chunks_.pop_front();
        } else {
            // The rest of the chunk comes with a later head; its records so
            // far go out with this drain.
            if (records.size() > c.first) batches.push_back({c.first, records.size() - c.first, c.time, c.pid, c.tid});
            c.first = records.size();
        }
    }
    __atomic_store_n(&meta_->aux_tail, pos_, __ATOMIC_RELEASE);
}

}  // namespace corvo_lib
