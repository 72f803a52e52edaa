/*
 * Adds up sample periods per entry and caller chain and turns the sums into a sorted interval
 * result. parse() maps the names of a sample to small integer ids, so that entries and chains are
 * compared as numbers, and build_result() maps them back to text. Name ids, entries and the flags
 * behind unit() last across intervals, while sums and address-keyed caches last until reset(). The
 * caller therefore runs reset(), then parse() for each sample, then build_result().
 */
#include "collects/hotspot_raw_data_parser.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <numeric>

#include "libcorvo/pmu.h"
#include "libcorvo/symbol.h"
#include "report/hotspot_constants.h"

namespace ostprof {

namespace {

// What `decode()` gives for the text at `text`, from `cache` when the same
// bytes were decoded at that address before.
template <typename Cache, typename Decode>
uint32_t decoded(Cache& cache, const char* text, Decode decode) {
    // A null text is compared as an empty one, since a string cannot be compared with a null
    // pointer.
    const char* bytes = text != nullptr ? text : "";
    auto it = cache.find(text);
    // The address alone is not proof of the same text, so the stored bytes must match too;
    // otherwise the text is decoded again and the old value replaced. If decoding throws, nothing
    // is stored.
    if (it != cache.end() && it->second.bytes == bytes) return it->second.value;
    const uint32_t value = decode();
    cache.insert_or_assign(text, typename Cache::mapped_type{bytes, value});
    return value;
}

// Folds one value into a running hash. The seed is shifted in as well, so order matters and the
// chains 1, 2 and 2, 1 normally hash differently.
size_t mix(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

std::string hex_address(unsigned long address) {
    // Room for "0x", the 16 digits of a 64-bit address and the closing zero, 19 bytes in all.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%lx", address);
    return buffer;
}

}  // namespace

// The id is the name's position in names_, so both containers must grow together. Asking for a, b,
// a gives 0, 1, 0.
uint32_t HotspotRawDataParser::IdMap::id(const std::string& name) {
    auto [it, added] = ids_.emplace(name, static_cast<uint32_t>(names_.size()));
    if (added) names_.push_back(name);
    return it->second;
}

// Covers the same fields as the equality of Entry; a field added there should be mixed in here
// too, or entries that differ only in it will collide.
size_t HotspotRawDataParser::EntryHash::operator()(const Entry& e) const {
    size_t seed = std::hash<int>()(e.pid);
    seed = mix(seed, std::hash<int>()(e.tid));
    seed = mix(seed, e.command);
    seed = mix(seed, e.module);
    seed = mix(seed, e.function);
    return mix(seed, e.off_cpu ? 1 : 0);
}

size_t HotspotRawDataParser::ChainHash::operator()(const std::vector<uint32_t>& chain) const {
    size_t seed = chain.size();
    for (uint32_t id : chain) seed = mix(seed, id);
    return seed;
}

std::string HotspotRawDataParser::format_function_name(const varnel::Symbol& symbol) {
    const std::optional<std::string> name = symbol.symbolName();
    if (name && !name->empty() && *name != AnalysisParam::UNKNOWN) return *name;
    if (symbol.codeMapAddr() > 0) return hex_address(symbol.codeMapAddr());
    return hex_address(symbol.addr());
}

// The timer wins when both kinds were seen. reset() leaves the flags alone, so one timer sample
// settles the unit for all later intervals.
const std::string& HotspotRawDataParser::unit() const {
    if (timer_seen_) return HotspotUnit::NANOSECONDS;
    if (cycles_seen_ || cycle_counter_present_) return HotspotUnit::CYCLES;
    return HotspotUnit::NANOSECONDS;
}

// The caches have to go with the sums: their keys are addresses in the samples of the interval
// just finished, which the caller may free.
void HotspotRawDataParser::reset() {
    total_period_ = 0;
    chain_periods_.clear();
    chain_index_.clear();
    symbol_cache_.clear();
    command_cache_.clear();
    off_cpu_cache_.clear();
}

HotspotRawDataParser::SymbolIds HotspotRawDataParser::symbol_ids(const varnel::Stack& frame) {
    // The record's address is the key, so frames that share a symbol record are decoded once.
    const void* native = frame.native()->symbol;
    auto cached = symbol_cache_.find(native);
    if (cached != symbol_cache_.end()) return cached->second;
    const std::optional<varnel::Symbol> symbol = frame.symbol();
    SymbolIds ids{};
    if (!symbol) {
        ids.frame = frames_.id(AnalysisParam::UNKNOWN + "@" + AnalysisParam::UNKNOWN);
        ids.function = functions_.id(AnalysisParam::UNKNOWN);
        ids.module = modules_.id("");
    } else {
        std::string module = symbol->module().value_or("");
        const std::optional<std::string> name = symbol->symbolName();
        const bool unnamed = !name || name->empty() || *name == AnalysisParam::UNKNOWN;
        // An address in no mapping has nothing stable to show (and is often
        // not code at all: a frame pointer chain that ran into data).
        if (module.empty() && unnamed) module = AnalysisParam::UNKNOWN_FRAME;
        // Such frames all share one function name instead of one per address, which would scatter
        // them over many entries. An unnamed symbol in a known module still shows its address.
        const std::string function = module == AnalysisParam::UNKNOWN_FRAME && unnamed
                                         ? AnalysisParam::UNKNOWN_FRAME
                                         : format_function_name(*symbol);
        // A function main in module app gives the frame "main@app". An empty module is spelled as
        // unknown only in this text; the module id below keeps it empty.
        ids.frame = frames_.id(function + "@" + (module.empty() ? AnalysisParam::UNKNOWN : module));
        ids.function = functions_.id(function);
        ids.module = modules_.id(module);
    }
    // Decoding failed above for a text that is not UTF-8, so only symbols
    // that decode are remembered.
    symbol_cache_.emplace(native, ids);
    return ids;
}

void HotspotRawDataParser::parse(const corvo::ImplPmuData& sample) {
    const ::PmuData* native = sample.native();
    if (native->stack == nullptr || native->stack->symbol == nullptr) return;
    // Every name is read before anything is counted, so that a sample that
    // fails to decode leaves the interval as it was.
    chain_.clear();
    const SymbolIds top = symbol_ids(varnel::Stack(native->stack));
    // The chain runs from the sampled function outwards, so index 0 is the innermost frame and its
    // callers follow.
    chain_.push_back(top.frame);
    for (::Stack* frame = native->stack->next; frame != nullptr; frame = frame->next) {
        chain_.push_back(symbol_ids(varnel::Stack(frame)).frame);
    }
    const uint32_t command = decoded(command_cache_, native->comm, [&] { return commands_.id(sample.comm()); });
    // 1: blocked time; 2: on-CPU time counted by the timer (nanoseconds).
    const uint32_t kind = decoded(off_cpu_cache_, native->evt, [&] {
        const std::string evt = sample.evt();
        return evt == HotSpotEvents::CONTEXT_SWITCHES ? 1u : evt == HotSpotEvents::CPU_CLOCK ? 2u : 0u;
    });
    const bool off_cpu = kind == 1;
    if (kind == 2) timer_seen_ = true;
    if (kind == 0) cycles_seen_ = true;
    const uint64_t period = sample.period();
    // A larger value would turn negative in the signed sums below. The check stands before any sum
    // or entry is touched.
    if (period > static_cast<uint64_t>(INT64_MAX)) throw HotspotSampleError("the sample period is out of range");

    // Only the innermost frame enters the key; samples that differ just in their callers share an
    // entry and are told apart by chain.
    const Entry entry{sample.pid(), sample.tid(), command, top.module, top.function, off_cpu};
    auto [entry_it, new_entry] = entry_ids_.emplace(entry, static_cast<uint32_t>(entries_.size()));
    if (new_entry) entries_.push_back(entry);
    const uint32_t entry_id = entry_it->second;

    total_period_ += static_cast<int64_t>(period);
    // Entry ids outlive the interval but places in chain_periods_ do not: entry 7, if it is the
    // first one met in this interval, gets place 0.
    auto [slot, new_slot] = chain_index_.emplace(entry_id, chain_periods_.size());
    if (new_slot) chain_periods_.push_back(EntryChains{entry_id, {}, {}});
    EntryChains& chains = chain_periods_[slot->second];
    auto pos = chains.index.find(chain_);
    if (pos == chains.index.end()) {
        pos = chains.index.emplace(chain_, chains.chains.size()).first;
        chains.chains.emplace_back(chain_, 0);
    }
    // Two samples with the same entry and chain and periods 100 and 50 leave one chain with 150.
    chains.chains[pos->second].second += static_cast<int64_t>(period);
}

HotspotInterval HotspotRawDataParser::build_result() const {
    HotspotInterval result;
    if (total_period_ <= 0) return result;
    std::vector<int64_t> totals;
    result.reserve(chain_periods_.size());
    for (const EntryChains& chains : chain_periods_) {
        const Entry& e = entries_[chains.entry];
        HotspotEntry out;
        // The id comes from the lasting entry list, not from the position in this result, so it
        // stays comparable between intervals.
        out.id = std::to_string(chains.entry);
        out.pid = e.pid;
        out.tid = e.tid;
        out.command = commands_.name(e.command);
        out.module = modules_.name(e.module);
        out.function = functions_.name(e.function);
        out.type = e.off_cpu ? HotSpotType::OFF_CPU : HotSpotType::ON_CPU;
        int64_t total = 0;
        for (const auto& [chain, period] : chains.chains) {
            HotspotChain c;
            c.callers.reserve(chain.size() - 1);
            // Starts at 1 because frame 0 is already given as the entry's function and module.
            // parse() puts that frame into every chain, so the size minus one above cannot wrap
            // round.
            for (size_t k = 1; k < chain.size(); ++k) c.callers.push_back(frames_.name(chain[k]));
            c.period = period;
            total += period;
            out.chains.push_back(std::move(c));
        }
        totals.push_back(total);
        result.push_back(std::move(out));
    }
    // Positions are sorted instead of entries, as the totals live in a separate vector. Totals 50,
    // 80, 80 give the order 1, 2, 0, the stable sort keeping the two equal ones as they were met.
    std::vector<size_t> order(result.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return totals[a] > totals[b]; });
    HotspotInterval sorted;
    sorted.reserve(result.size());
    for (size_t i : order) sorted.push_back(std::move(result[i]));
    return sorted;
}

}  // namespace ostprof
