#include "spe_decoder.h"

#include <algorithm>
#include <cstring>

namespace corvo_lib {

namespace {

enum class Kind : uint8_t {
    Padding, End, Extended, Address, Counter, Timestamp, Events, Source, Context, OpType, Unknown, Invalid
};

// The kind of packet each header byte starts. Events and Data Source match
// on bits 7:6 and 3:0, Context, Operation Type and the extended-header
// prefix on bits 7:2, Address and Counter on bits 7:3. Every packet kind
// with a payload sits in the quarters 01 and 10 and sizes its payload by
// bits 5:4, so a header there of no known kind is one of a newer kind that
// can be stepped over; any other byte is no packet.
constexpr Kind kind_of(unsigned h) {
    if (h == 0x00) return Kind::Padding;
    if (h == 0x01) return Kind::End;
    if ((h & 0xFC) == 0x20) return Kind::Extended;
    if ((h & 0xF8) == 0xB0) return Kind::Address;
    if ((h & 0xF8) == 0x98) return Kind::Counter;
    if (h == 0x71) return Kind::Timestamp;
    if ((h & 0xCF) == 0x42) return Kind::Events;
    if ((h & 0xCF) == 0x43) return Kind::Source;
    if ((h & 0xFC) == 0x64) return Kind::Context;
    if ((h & 0xFC) == 0x48) return Kind::OpType;
    if ((h >> 6) == 1 || (h >> 6) == 2) return Kind::Unknown;
    return Kind::Invalid;
}

struct KindTable {
    Kind kind[256];
    constexpr KindTable() : kind() {
        for (unsigned h = 0; h < 256; ++h) kind[h] = kind_of(h);
    }
};
constexpr KindTable KINDS;

// Address indexes.
constexpr unsigned ADDR_PC = 0, ADDR_BRANCH_TARGET = 1, ADDR_DATA_VA = 2, ADDR_DATA_PA = 3;
// Counter indexes.
constexpr unsigned COUNT_TOTAL = 0, COUNT_ISSUE = 1, COUNT_TRANSLATION = 2;

inline uint64_t load_le(const uint8_t* p, unsigned size) {
    switch (size) {
        case 1: return p[0];
        case 2: return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8;
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default: {
            uint64_t v;
            std::memcpy(&v, p, 8);
            return v;
        }
    }
}

inline uint16_t saturating_16(uint64_t v) { return static_cast<uint16_t>(std::min<uint64_t>(v, 0xFFFF)); }

}  // namespace

SpeOpKind spe_op_kind(const SpeRecord& r) {
    if (!r.has(SPE_HAS_OP_TYPE)) return SpeOpKind::Unknown;
    switch (r.op_class) {
        case SPE_OP_OTHER: return SpeOpKind::Other;
        // Bit 0 tells a store from a load for every sub-type (a memory set,
        // payload 0x25, has it set too).
        case SPE_OP_LOAD_STORE: return (r.op_detail & 1) ? SpeOpKind::Store : SpeOpKind::Load;
        case SPE_OP_BRANCH: return SpeOpKind::Branch;
        default: return SpeOpKind::Unknown;
    }
}

size_t SpeStreamDecoder::scan(const uint8_t* p, size_t n, std::vector<SpeRecord>& out, bool& damaged) {
    damaged = false;
    size_t i = 0;
    size_t done = 0;
    SpeRecord rec;
    bool open = false;  // a packet of the current record has been read
    while (i < n) {
        const uint8_t first = p[i];
        if (first == 0x00) {  // padding
            ++i;
            if (!open) done = i;
            continue;
        }
        if (first == 0x01) {  // End
            ++i;
            if (open) {
                out.push_back(rec);
                ++stats_.records;
                rec = SpeRecord{};
                open = false;
            }
            done = i;
            continue;
        }
        uint8_t hdr = first;
        size_t header_len = 1;
        unsigned high_index = 0;
        Kind kind = KINDS.kind[first];
        if (kind == Kind::Extended) {
            if (i + 1 >= n) break;  // the second header byte has not arrived
            high_index = (first & 0x3u) << 3;
            hdr = p[i + 1];
            header_len = 2;
            kind = KINDS.kind[hdr];
            // Only addresses and counters have extended indexes.
            if (kind != Kind::Address && kind != Kind::Counter) {
                kind = (hdr >> 6) == 1 || (hdr >> 6) == 2 ? Kind::Unknown : Kind::Invalid;
            }
        }
        const unsigned size = 1u << ((hdr >> 4) & 0x3u);
        if (kind == Kind::Invalid) {
            damaged = true;
            return done;
        }
        if (i + header_len + size > n) break;  // the payload has not arrived
        const uint64_t v = load_le(p + i + header_len, size);
        i += header_len + size;
        open = true;
        switch (kind) {
            case Kind::Address: {
                const unsigned index = high_index | (hdr & 0x7u);
                if (index == ADDR_PC) {
                    rec.pc = spe_canonical_address(v);
                    rec.pc_top = static_cast<uint8_t>(v >> 56);
                    rec.present |= SPE_HAS_PC;
                } else if (index == ADDR_BRANCH_TARGET) {
                    rec.branch_target = spe_canonical_address(v);
                    rec.present |= SPE_HAS_BRANCH_TARGET;
                } else if (index == ADDR_DATA_VA) {
                    rec.va = spe_canonical_address(v);
                    rec.va_tag = static_cast<uint8_t>(v >> 56);
                    rec.present |= SPE_HAS_VA;
                } else if (index == ADDR_DATA_PA) {
                    rec.pa = v & 0x00FFFFFFFFFFFFFFULL;
                    rec.present |= SPE_HAS_PA;
                }
                break;
            }
            case Kind::Counter: {
                const unsigned index = high_index | (hdr & 0x7u);
                const uint16_t c = saturating_16(v);
                if (index == COUNT_TOTAL) {
                    rec.total_latency = c;
                    rec.present |= SPE_HAS_TOTAL_LATENCY;
                } else if (index == COUNT_ISSUE) {
                    rec.issue_latency = c;
                    rec.present |= SPE_HAS_ISSUE_LATENCY;
                } else if (index == COUNT_TRANSLATION) {
                    rec.translation_latency = c;
                    rec.present |= SPE_HAS_TRANSLATION_LATENCY;
                }
                break;
            }
            case Kind::Timestamp:
                // A Timestamp packet ends its record in place of End.
                rec.timestamp = v;
                rec.present |= SPE_HAS_TIMESTAMP;
                out.push_back(rec);
                ++stats_.records;
                rec = SpeRecord{};
                open = false;
                done = i;
                break;
            case Kind::Events:
                rec.events = v;
                rec.present |= SPE_HAS_EVENTS;
                break;
            case Kind::Source:
                rec.data_source = saturating_16(v);
                rec.present |= SPE_HAS_DATA_SOURCE;
                break;
            case Kind::Context:
                rec.context = static_cast<uint32_t>(v);
                rec.context_index = static_cast<uint8_t>(hdr & 0x3u);
                rec.present |= SPE_HAS_CONTEXT;
                break;
            case Kind::OpType:
                rec.op_class = static_cast<uint8_t>(hdr & 0x3u);
                rec.op_detail = static_cast<uint8_t>(v);
                rec.present |= SPE_HAS_OP_TYPE;
                break;
            case Kind::Unknown:
                if (rec.unknown_packets < 0xFF) ++rec.unknown_packets;
                ++stats_.unknown_packets;
                break;
            default: break;
        }
    }
    return done;
}

void SpeStreamDecoder::abandon(size_t dropped) {
    skipping_ = true;
    carry_.clear();
    ++stats_.damaged_chunks;
    stats_.dropped_bytes += dropped;
}

void SpeStreamDecoder::feed(const uint8_t* data, size_t n, std::vector<SpeRecord>& out) {
    stats_.bytes += n;
    if (skipping_) {
        stats_.dropped_bytes += n;
        return;
    }
    size_t off = 0;
    if (!carry_.empty()) {
        // Finish the waiting record on a copy that holds at most one record's
        // worth of the new bytes, then go on in place.
        const size_t old = carry_.size();
        const size_t take = std::min(n, MAX_RECORD_BYTES - std::min(old, MAX_RECORD_BYTES));
        carry_.insert(carry_.end(), data, data + take);
        bool damaged = false;
        const size_t done = scan(carry_.data(), carry_.size(), out, damaged);
        if (damaged) {
            abandon(carry_.size() - done + (n - take));
            return;
        }
        if (done == 0) {
            // The waiting bytes could not complete the record before it
            // outgrew every record.
            if (take < n) abandon(carry_.size() + (n - take));
            return;
        }
        // The waiting record ended inside the new bytes (its start could not
        // end a record by itself, or an earlier feed would have done so).
        off = done > old ? done - old : 0;
        carry_.clear();
    }
    bool damaged = false;
    const size_t done = scan(data + off, n - off, out, damaged);
    const size_t rest = n - off - done;
    if (damaged || rest >= MAX_RECORD_BYTES) {
        abandon(rest);
        return;
    }
    carry_.assign(data + off + done, data + n);
}

void SpeStreamDecoder::end_chunk(bool partial, std::vector<SpeRecord>& out, size_t first_of_chunk) {
    if (!carry_.empty()) {
        ++stats_.cut_records;
        carry_.clear();
    } else if (partial && !skipping_ && out.size() > first_of_chunk) {
        out.pop_back();
        --stats_.records;
        ++stats_.partial_dropped;
    }
    skipping_ = false;
}

SpeRecordFilter SpeRecordFilter::of(const PmuAttr& attr) {
    SpeRecordFilter f;
    const auto data = static_cast<uint64_t>(attr.dataFilter);
    f.branches = (data & static_cast<uint64_t>(BRANCH_FILTER)) != 0;
    f.loads = (data & static_cast<uint64_t>(LOAD_FILTER)) != 0;
    f.stores = (data & static_cast<uint64_t>(STORE_FILTER)) != 0;
    f.required_events = static_cast<uint64_t>(static_cast<unsigned>(attr.evFilter));
    f.min_latency = attr.minLatency;
    return f;
}

bool SpeRecordFilter::keep(const SpeRecord& r) const {
    if (branches || loads || stores) {
        const SpeOpKind kind = spe_op_kind(r);
        const bool wanted = (branches && kind == SpeOpKind::Branch) || (loads && kind == SpeOpKind::Load) ||
                            (stores && kind == SpeOpKind::Store);
        if (!wanted) return false;
    }
    if (required_events != 0 && (r.events & required_events) != required_events) return false;
    if (min_latency > 0 && (!r.has(SPE_HAS_TOTAL_LATENCY) || r.total_latency < min_latency)) return false;
    return true;
}

uint16_t spe_hit_source(const SpeRecord& r) {
    if (!r.has(SPE_HAS_DATA_SOURCE)) return SPE_SOURCE_UNKNOWN;
    switch (r.data_source) {
        case 0: return HIP_L1;
        case 8: return HIP_L2;
        case 9:   // another core's cache
        case 10:  // another core of the local cluster
            return HIP_PEER_CPU;
        case 11: return HIP_L3;  // system-level cache
        case 12: return HIP_PEER_CLUSTER;
        case 13: return HIP_REMOTE_SOCKET;
        case 14: return HIP_LOCAL_MEM;
        default: return SPE_SOURCE_UNKNOWN;
    }
}

SpeDataExt spe_data_ext(const SpeRecord& r) {
    SpeDataExt ext{};
    ext.pa = r.pa;
    ext.va = r.va;
    ext.event = r.events;
    ext.lat = r.total_latency;
    ext.source = spe_hit_source(r);
    return ext;
}

}  // namespace corvo_lib
