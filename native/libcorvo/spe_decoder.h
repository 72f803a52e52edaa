// The decoder of the Statistical Profiling Extension's record stream: the
// bytes the kernel copies out of the profiling buffer into the AUX area,
// turned into one SpeRecord per sampled operation. The stream is untrusted
// input: a record is handed out only when it ended properly (an End or a
// Timestamp packet), a packet is read only when all of its bytes are there,
// and bytes that cannot be a packet end the chunk they are in. Owns nothing
// but the unterminated tail of the bytes fed so far.
//
// Also the rules that turn decoded records into the library's records and
// that every consumer of them shares (the task and the test double): which
// records the task's filters keep, and the SPE extension of a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "libcorvo/pmu.h"

namespace corvo_lib {

// What a record carries; a field is meaningful only when its bit is set.
enum SpePresent : uint16_t {
    SPE_HAS_PC = 1 << 0,
    SPE_HAS_BRANCH_TARGET = 1 << 1,
    SPE_HAS_VA = 1 << 2,
    SPE_HAS_PA = 1 << 3,
    SPE_HAS_TIMESTAMP = 1 << 4,
    SPE_HAS_EVENTS = 1 << 5,
    SPE_HAS_CONTEXT = 1 << 6,
    SPE_HAS_TOTAL_LATENCY = 1 << 7,
    SPE_HAS_ISSUE_LATENCY = 1 << 8,
    SPE_HAS_TRANSLATION_LATENCY = 1 << 9,
    SPE_HAS_DATA_SOURCE = 1 << 10,
    SPE_HAS_OP_TYPE = 1 << 11,
};

// Operation Type classes (header bits 1:0).
enum SpeOpClass : uint8_t { SPE_OP_OTHER = 0, SPE_OP_LOAD_STORE = 1, SPE_OP_BRANCH = 2 };

enum class SpeOpKind { Unknown, Load, Store, Branch, Other };

// One sampled operation.
struct SpeRecord {
    uint64_t pc = 0;             // canonical virtual address of the operation
    uint64_t branch_target = 0;  // canonical
    uint64_t va = 0;             // canonical data virtual address
    uint64_t pa = 0;             // data physical address (bits 55:0)
    uint64_t timestamp = 0;      // generic timer ticks
    uint64_t events = 0;         // bit n: event n (SpeEvent numbering)
    uint32_t context = 0;        // CONTEXTIDR: the thread id under Linux
    uint16_t total_latency = 0;  // cycles, saturating
    uint16_t issue_latency = 0;
    uint16_t translation_latency = 0;
    uint16_t data_source = 0;    // implementation defined
    uint16_t present = 0;        // SpePresent bits
    uint8_t pc_top = 0;          // top byte of the PC packet: NS and exception level
    uint8_t va_tag = 0;          // top byte of the data address as used
    uint8_t op_class = 0;        // SpeOpClass, when SPE_HAS_OP_TYPE
    uint8_t op_detail = 0;       // the Operation Type payload
    uint8_t context_index = 0;   // 0: CONTEXTIDR_EL1, 1: CONTEXTIDR_EL2
    uint8_t unknown_packets = 0; // packets of kinds this decoder does not know, skipped

    bool has(SpePresent bit) const { return (present & bit) != 0; }
};

SpeOpKind spe_op_kind(const SpeRecord& r);

// Keeps bits 55:0 of an address packet's payload and copies bit 55 into
// bits 63:56.
inline uint64_t spe_canonical_address(uint64_t payload) {
    const uint64_t low = payload & 0x00FFFFFFFFFFFFFFULL;
    return (low & (1ULL << 55)) ? (low | 0xFF00000000000000ULL) : low;
}

// What a decoder met on its way, added up over its life.
struct SpeDecodeStats {
    uint64_t bytes = 0;             // fed
    uint64_t records = 0;           // handed out
    uint64_t unknown_packets = 0;   // skipped packets of unknown kinds
    uint64_t damaged_chunks = 0;    // chunks abandoned at a byte that is no packet
    uint64_t dropped_bytes = 0;     // bytes not decoded because of damage
    uint64_t cut_records = 0;       // records without an end at the end of a chunk
    uint64_t partial_dropped = 0;   // last records of chunks the kernel marked partial
};

// Decodes a stream fed in pieces of any size: a record split across two
// pieces is handed out once its end arrives.
class SpeStreamDecoder {
public:
    // No record is longer than this; an unterminated run past it is damage.
    static constexpr size_t MAX_RECORD_BYTES = 4096;

    // Appends the records that the new bytes complete to `out`.
    void feed(const uint8_t* data, size_t n, std::vector<SpeRecord>& out);

    // The chunk that the bytes fed so far belong to has ended; the next
    // bytes start on a record boundary. An unterminated record is dropped
    // (a cut record). With `partial` (the kernel lost data at the end of the
    // chunk), the chunk's last record is dropped as well when it was
    // complete: `first_of_chunk` is the size `out` had when the chunk began.
    void end_chunk(bool partial, std::vector<SpeRecord>& out, size_t first_of_chunk);

    // Bytes of an unterminated record waiting for the rest.
    size_t pending_bytes() const { return carry_.size(); }
    // Abandoning the current chunk after damage.
    bool skipping() const { return skipping_; }
    const SpeDecodeStats& stats() const { return stats_; }

private:
    // Decodes from a record boundary; returns the offset after the last
    // complete record (and any padding after it). Sets `damaged` at a byte
    // that is no packet.
    size_t scan(const uint8_t* p, size_t n, std::vector<SpeRecord>& out, bool& damaged);
    void abandon(size_t dropped);

    std::vector<uint8_t> carry_;
    bool skipping_ = false;
    SpeDecodeStats stats_;
};

// The filters of a task, applied to decoded records. The hardware applies
// them too where it can; applying them again here keeps the records a
// caller sees true to the task's attributes also where the hardware lacks a
// filter.
struct SpeRecordFilter {
    bool branches = false;  // with none of the three set, every type is kept
    bool loads = false;
    bool stores = false;
    uint64_t required_events = 0;  // all of these event bits set
    uint64_t min_latency = 0;      // total latency at least this

    static SpeRecordFilter of(const PmuAttr& attr);
    bool keep(const SpeRecord& r) const;
};

// The HitDataSource of a Data Source value in the encoding that several
// server cores share; SPE_SOURCE_UNKNOWN for other values and for records
// without a data source.
inline constexpr uint16_t SPE_SOURCE_UNKNOWN = 0xFFFF;
uint16_t spe_hit_source(const SpeRecord& r);

// The SPE extension of a record: data addresses, events, total latency,
// data source.
SpeDataExt spe_data_ext(const SpeRecord& r);

}  // namespace corvo_lib
