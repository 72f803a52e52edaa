// Turns the samples of one hotspot interval into that interval's hotspot
// result: one entry per (process, thread, command, module, function, on- or
// off-CPU) with the summed sample periods of each distinct caller chain.
// Names are interned into integer ids that live for the whole pre-processing
// (an entry keeps its id from one interval to the next); the accumulators of
// periods are cleared before each interval.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvo/pmu.h"
#include "report/result_document.h"

namespace ostprof {

// A sample that cannot be parsed: a field it needs is missing.
class HotspotSampleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HotspotRawDataParser {
public:
    // Clears the accumulators (total period and chain periods) before an
    // interval; the id maps and the entry list stay.
    void reset();

    // Adds one sample to the interval. A sample without a stack, or whose
    // first frame has no symbol, is left out. Throws corvo::DecodeError for a
    // text that is not UTF-8 and HotspotSampleError for a missing field;
    // the interval is then unchanged, so the caller can skip the sample.
    void parse(const corvo::ImplPmuData& sample);

    // The interval's result: its entries with their chains (callers outward
    // and summed period), largest total period first, equal totals in order
    // of first appearance. Empty when the total period is not positive.
    HotspotInterval build_result() const;

    int64_t total_period() const { return total_period_; }

    // What the counts measure: "ns" once an on-CPU sample of the CPU-clock
    // timer was parsed, "cycles" once one of the cycle counter was. Until
    // either is seen (a workload that stays blocked has only off-CPU
    // samples) it follows what the machine offers: the library samples the
    // timer, and scales blocked time in nanoseconds, where the machine has
    // no core PMU.
    const std::string& unit() const;
    void set_cycle_counter_present(bool present) { cycle_counter_present_ = present; }

    // The function name shown for a symbol: its name unless empty or
    // "UNKNOWN", else "0x" and its code address (or its address) in
    // lower-case hexadecimal.
    static std::string format_function_name(const varnel::Symbol& symbol);

private:
    // Names to ids 0, 1, 2, ... in order of first appearance.
    class IdMap {
    public:
        uint32_t id(const std::string& name);
        const std::string& name(uint32_t id) const { return names_[id]; }

    private:
        std::unordered_map<std::string, uint32_t> ids_;
        std::vector<std::string> names_;
    };
    struct Entry {
        int pid;
        int tid;
        uint32_t command;
        uint32_t module;
        uint32_t function;
        bool off_cpu;
        bool operator==(const Entry&) const = default;
    };
    struct EntryHash {
        size_t operator()(const Entry& e) const;
    };
    struct ChainHash {
        size_t operator()(const std::vector<uint32_t>& chain) const;
    };
    // One entry's chains in the interval, in order of first appearance.
    struct EntryChains {
        uint32_t entry;
        std::vector<std::pair<std::vector<uint32_t>, int64_t>> chains;
        std::unordered_map<std::vector<uint32_t>, size_t, ChainHash> index;
    };
    // What a symbol record resolves to; the same record always gives the
    // same names, so it is decoded once per interval.
    struct SymbolIds {
        uint32_t frame;
        uint32_t function;
        uint32_t module;
    };

    SymbolIds symbol_ids(const varnel::Stack& frame);

    IdMap commands_;
    IdMap modules_;
    IdMap functions_;
    IdMap frames_;
    std::vector<Entry> entries_;
    std::unordered_map<Entry, uint32_t, EntryHash> entry_ids_;
    bool timer_seen_ = false;  // for the whole pre-processing
    bool cycles_seen_ = false;
    bool cycle_counter_present_ = true;

    int64_t total_period_ = 0;
    std::vector<EntryChains> chain_periods_;
    std::unordered_map<uint32_t, size_t> chain_index_;  // entry id to its place in chain_periods_
    // Per interval, by the address of the library's record: a symbol is
    // decoded once, not once per sample.
    std::unordered_map<const void*, SymbolIds> symbol_cache_;
    // What a command or event text at an address decoded to, kept with the
    // bytes it was decoded from: a record of the caller's own may free its
    // text and another one reuse the address.
    struct DecodedText {
        std::string bytes;
        uint32_t value;
    };
    std::unordered_map<const char*, DecodedText> command_cache_;
    std::unordered_map<const char*, DecodedText> off_cpu_cache_;
    std::vector<uint32_t> chain_;  // the chain of the sample being parsed
};

}  // namespace ostprof
