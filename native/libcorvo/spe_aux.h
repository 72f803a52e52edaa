// The reader of one core's SPE buffers as the kernel shares them: the
// metadata page, the ring of side-band records and the AUX area that the
// SPE records land in. Each drain takes what the kernel completed since the
// last one, decodes it (records that straddle the end of the AUX area
// included) and hands the space back. Side-band records announce the
// chunks of AUX data and their flags: a chunk cut short by lost data gives
// up its last record, and a full buffer, lost data and collisions are noted
// for the caller to report. The reader works on memory it does not own (the
// task's mappings, or a test's buffers standing in for the kernel's) and
// expects the side-band records to carry the sample_id fields TID, TIME,
// CPU and IDENTIFIER.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "spe_decoder.h"

struct perf_event_mmap_page;

namespace corvo_lib {

// What drains met besides records; added up until the caller resets it.
struct SpeDrainNotes {
    uint64_t truncated = 0;      // chunks after which the kernel stopped the event: the buffer was full
    uint64_t partial = 0;        // chunks with data lost at their end
    uint64_t collisions = 0;     // chunks in which samples were dropped while another was in flight
    uint64_t lost_side_band = 0; // side-band records the kernel could not write
    uint64_t overrun_bytes = 0;  // AUX bytes overwritten before they were read

    bool any() const { return truncated || partial || collisions || lost_side_band || overrun_bytes; }
};

// Records of one stretch of the stream and what the side band says about
// them.
struct SpeBatch {
    size_t first = 0;  // index of the first record in the drain's output
    size_t count = 0;
    uint64_t time = 0;  // perf clock (ns) when the chunk was completed; 0 when unknown
    int pid = -1;       // the task the chunk was written in; -1 when unknown
    int tid = -1;
};

class SpeAuxReader {
public:
    // `meta` is the metadata page, `data` the side-band ring of `data_size`
    // bytes, `aux` the AUX area of `aux_size` bytes (both powers of two).
    SpeAuxReader(perf_event_mmap_page* meta, const uint8_t* data, size_t data_size, const uint8_t* aux,
                 size_t aux_size);

    // Appends the records completed since the last drain to `records`, one
    // batch per stretch to `batches`, and adds what else happened to
    // `notes`; then gives the space back to the kernel. Not thread-safe.
    void drain(std::vector<SpeRecord>& records, std::vector<SpeBatch>& batches, SpeDrainNotes& notes);

    const SpeDecodeStats& stats() const { return decoder_.stats(); }

private:
    struct Chunk {
        uint64_t offset = 0;  // free-running AUX position
        uint64_t size = 0;
        uint64_t flags = 0;
        uint64_t time = 0;
        int pid = -1;
        int tid = -1;
        bool started = false;
        size_t first = 0;  // index of its first record in this drain's output
    };

    void read_side_band(SpeDrainNotes& notes);
    // Feeds AUX positions [from, to) to the decoder, wrapping at the end.
    void feed(uint64_t from, uint64_t to, std::vector<SpeRecord>& records);
    // The chunk's last byte was fed: ends it in the decoder and batches its
    // records of this drain.
    void finish(const Chunk& c, std::vector<SpeRecord>& records, std::vector<SpeBatch>& batches);

    perf_event_mmap_page* meta_;
    const uint8_t* data_;
    size_t data_size_;
    const uint8_t* aux_;
    size_t aux_size_;
    uint64_t pos_ = 0;  // AUX bytes consumed (free-running)
    std::deque<Chunk> chunks_;  // announced, not yet wholly consumed, in order
    SpeStreamDecoder decoder_;
    std::vector<uint8_t> side_;  // the side-band record being read
};

}  // namespace corvo_lib
