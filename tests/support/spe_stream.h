// Test support: builds SPE record streams byte by byte, the way the
// profiling hardware lays them out in the AUX area (little-endian payloads,
// one header byte per packet, two for addresses and counters with an
// index of 8 or more). Each call appends one packet; end() or timestamp()
// closes a record. Header-only, so that the library's tests, the program's
// tests and the benchmarks build the same streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace spe_test {

class SpeStream {
public:
    // An Address packet: index 0 PC, 1 branch target, 2 data virtual
    // address, 3 data physical address; `payload` holds the top byte too.
    SpeStream& address(unsigned index, uint64_t payload) {
        if (index >= 8) bytes_.push_back(static_cast<uint8_t>(0x20 | ((index >> 3) & 0x3)));
        bytes_.push_back(static_cast<uint8_t>(0xB0 | (index & 0x7)));
        return le(payload, 8);
    }
    // The PC of a user-space operation (top byte: non-secure, EL0).
    SpeStream& pc(uint64_t addr, uint8_t top = 0x80) { return address(0, with_top(addr, top)); }
    SpeStream& va(uint64_t addr, uint8_t tag = 0x00) { return address(2, with_top(addr, tag)); }
    SpeStream& pa(uint64_t addr, uint8_t top = 0x80) { return address(3, with_top(addr, top)); }

    // A Counter packet: index 0 total, 1 issue, 2 translation latency.
    SpeStream& counter(unsigned index, uint16_t cycles) {
        if (index >= 8) bytes_.push_back(static_cast<uint8_t>(0x20 | ((index >> 3) & 0x3)));
        bytes_.push_back(static_cast<uint8_t>(0x98 | (index & 0x7)));
        return le(cycles, 2);
    }
    SpeStream& latency(uint16_t total) { return counter(0, total); }

    // Operation Type packets (class in the header's low bits).
    SpeStream& op(unsigned cls, uint8_t payload) {
        bytes_.push_back(static_cast<uint8_t>(0x48 | (cls & 0x3)));
        bytes_.push_back(payload);
        return *this;
    }
    SpeStream& load(uint8_t subtype = 0x00) { return op(1, static_cast<uint8_t>(subtype & ~1u)); }
    SpeStream& store(uint8_t subtype = 0x00) { return op(1, static_cast<uint8_t>(subtype | 1u)); }
    SpeStream& branch(uint8_t payload = 0x00) { return op(2, payload); }

    // Events and Data Source: payload of 1, 2, 4 or 8 bytes.
    SpeStream& events(uint64_t bits, unsigned size = 2) { return sized(0x42, bits, size); }
    SpeStream& source(uint64_t value, unsigned size = 2) { return sized(0x43, value, size); }

    // Context packet: CONTEXTIDR_EL1 (index 0) or _EL2 (index 1).
    SpeStream& context(uint32_t value, unsigned index = 0) {
        bytes_.push_back(static_cast<uint8_t>(0x64 | (index & 0x3)));
        return le(value, 4);
    }

    // Record ends: a Timestamp packet or an End packet.
    SpeStream& timestamp(uint64_t ticks) {
        bytes_.push_back(0x71);
        return le(ticks, 8);
    }
    SpeStream& end() {
        bytes_.push_back(0x01);
        return *this;
    }

    SpeStream& pad(size_t n) {
        bytes_.insert(bytes_.end(), n, 0x00);
        return *this;
    }
    SpeStream& raw(std::initializer_list<uint8_t> b) {
        bytes_.insert(bytes_.end(), b);
        return *this;
    }
    SpeStream& append(const SpeStream& other) {
        bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
        return *this;
    }

    // A retired load as a latency profiler sees it: PC, thread, type,
    // events, latencies, data address and source, then its end.
    SpeStream& load_record(uint16_t total, uint32_t tid = 4242, uint64_t va_addr = 0xFFFFE1C02A40ULL,
                           uint64_t ts = 0) {
        pc(0xAAAAD0001234ULL).context(tid).load().events(0x011E).latency(total).counter(1, 9).counter(2, 2);
        va(va_addr).source(0x0B);
        return ts != 0 ? timestamp(ts) : end();
    }
    SpeStream& store_record(uint16_t total, uint32_t tid = 4242) {
        pc(0xAAAAD0001240ULL).context(tid).store().events(0x0016).latency(total).va(0xFFFFE1C02B00ULL);
        return end();
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

    std::string hex() const {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        out.reserve(bytes_.size() * 2);
        for (uint8_t b : bytes_) {
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0xF]);
        }
        return out;
    }

private:
    static uint64_t with_top(uint64_t addr, uint8_t top) {
        return (addr & 0x00FFFFFFFFFFFFFFULL) | static_cast<uint64_t>(top) << 56;
    }
    SpeStream& le(uint64_t v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    SpeStream& sized(uint8_t base, uint64_t v, unsigned size) {
        const unsigned code = size >= 8 ? 3 : size >= 4 ? 2 : size >= 2 ? 1 : 0;
        bytes_.push_back(static_cast<uint8_t>(base | code << 4));
        return le(v, 1u << code);
    }

    std::vector<uint8_t> bytes_;
};

}  // namespace spe_test
