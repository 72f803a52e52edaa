/*
 * Finds the SPE units in sysfs and turns a task's SPE attributes into perf config words for one
 * unit. find_spe_pmus reads each unit's type, cpumask, format and caps files, with
 * parse_format_field turning a format line into bit ranges. spe_config_words then looks up the
 * fields by name and has put scatter the values over their bits. A missing field is an error only
 * for settings the library cannot apply itself to decoded records. Nothing is shared between
 * calls, and a refusal is recorded through fail before false is returned.
 */
#include "spe_pmu.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "common.h"
#include "events.h"

namespace corvo_lib {

namespace {

std::string hex(uint64_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// Writes `value` into `field` of `words`; false when it does not fit or the
// field lies outside the words this library sets.
bool put(const FormatField& field, uint64_t value, SpeConfigWords& words) {
    // A format file may name config3 or config4, which parse_format_field accepts, but
    // SpeConfigWords has no slot for them.
    if (field.word < 0 || field.word > 2) return false;
    const unsigned width = field.width();
    // Refuses a value with bits beyond the field instead of cutting it. The width test comes first
    // because shifting a 64-bit value by 64 is undefined.
    if (width < 64 && (value >> width) != 0) return false;
    unsigned shift = 0;
    // Spreads the value from its low bits upwards, range by range. With config:0-7,32-35 and the
    // value 0xABC, 0xBC goes to bits 0-7, shift becomes 8, and 0xA goes to bits 32-35. The words
    // are ORed, so fields that share a word do not erase each other.
    for (const auto& [lo, hi] : field.ranges) {
        const unsigned w = hi - lo + 1;
        const uint64_t mask = w == 64 ? ~0ULL : ((1ULL << w) - 1);
        words.word[field.word] |= ((value >> shift) & mask) << lo;
        shift += w;
    }
    return true;
}

// Data filter bits and the format fields that carry them.
struct DataBit {
    uint64_t bit;
    const char* field;
    bool filtered_by_library;  // an operation-type filter
};
// A unit without the field of a false entry refuses the task in spe_config_words; a true entry is
// passed over there, since SpeRecordFilter drops the unwanted records later.
const DataBit DATA_BITS[] = {
    {TS_ENABLE, "ts_enable", false},         {PA_ENABLE, "pa_enable", false},
    {PCT_ENABLE, "pct_enable", false},       {JITTER, "jitter", false},
    {BRANCH_FILTER, "branch_filter", true},  {LOAD_FILTER, "load_filter", true},
    {STORE_FILTER, "store_filter", true},
};

}  // namespace

unsigned FormatField::width() const {
    unsigned w = 0;
    for (const auto& [lo, hi] : ranges) w += hi - lo + 1;
    return w;
}

// Resets `out` first and fills it as it goes, so after a false return it may hold some of the
// ranges and must not be used.
bool parse_format_field(const std::string& text, FormatField& out) {
    out = FormatField{};
    const std::string t = trim(text);
    const auto colon = t.find(':');
    if (colon == std::string::npos) return false;
    const std::string word = trim(t.substr(0, colon));
    if (word == "config") {
        out.word = 0;
    } else if (word.size() == 7 && word.compare(0, 6, "config") == 0 && word[6] >= '1' && word[6] <= '4') {
        out.word = word[6] - '0';
    } else {
        return false;
    }
    std::stringstream ss(t.substr(colon + 1));
    std::string range;
    unsigned total = 0;
    while (std::getline(ss, range, ',')) {
        range = trim(range);
        const auto dash = range.find('-');
        uint64_t lo = 0, hi = 0;
        // A range without a dash is one bit: substr up to npos takes the whole text, and hi starts
        // as lo, so "16" gives (16, 16).
        if (!parse_u64(range.substr(0, dash), lo)) return false;
        hi = lo;
        if (dash != std::string::npos && !parse_u64(range.substr(dash + 1), hi)) return false;
        // These bounds are what put relies on: with bits up to 63 and at most 64 bits in total,
        // none of its shifts reaches 64. "config:0-63,3" adds up to 65 and is refused.
        if (hi > 63 || hi < lo) return false;
        total += static_cast<unsigned>(hi - lo + 1);
        if (total > 64) return false;
        out.ranges.emplace_back(static_cast<unsigned>(lo), static_cast<unsigned>(hi));
    }
    return !out.ranges.empty();
}

const FormatField* SpePmu::field(const std::string& field_name) const {
    auto it = format.find(field_name);
    return it == format.end() ? nullptr : &it->second;
}

std::vector<SpePmu> find_spe_pmus(const std::string& root) {
    std::vector<SpePmu> pmus;
    const std::string devices = EventResolver(root).pmu_dir();
    for (const auto& name : list_dir(devices)) {
        if (name.rfind("arm_spe", 0) != 0) continue;
        const std::string dir = devices + "/" + name;
        SpePmu pmu;
        pmu.name = name;
        std::string text;
        uint64_t type = 0;
        // The perf type field has 32 bits, so a larger number would be truncated into the type of
        // some other event source.
        if (!read_line(dir + "/type", text) || !parse_u64(text, type) || type > 0xFFFFFFFFULL) continue;
        pmu.type = static_cast<uint32_t>(type);
        if (!read_line(dir + "/cpumask", text) || !parse_cpu_list(text, pmu.cpus)) continue;
        // A format file that cannot be read or parsed is left out, so SpePmu::field returns null
        // for it just as for a field the unit lacks.
        for (const auto& f : list_dir(dir + "/format")) {
            FormatField field;
            if (read_line(dir + "/format/" + f, text) && parse_format_field(text, field)) pmu.format[f] = field;
        }
        for (const auto& c : list_dir(dir + "/caps")) {
            uint64_t value = 0;
            if (read_line(dir + "/caps/" + c, text) && parse_u64(text, value)) pmu.caps[c] = value;
        }
        pmus.push_back(std::move(pmu));
    }
    return pmus;
}

// `out` is cleared at the start and may be partly filled when false is returned.
bool spe_config_words(const SpePmu& pmu, const PmuAttr& attr, SpeConfigWords& out) {
    out = SpeConfigWords{};
    const auto data = static_cast<uint64_t>(attr.dataFilter);
    if ((data & ~static_cast<uint64_t>(SPE_DATA_ALL)) != 0) {
        return fail(LIBCORVO_ERR_INVALID_DATA_FILTER, "Invalid SPE data filter " + hex(data) +
                                                          ": only the bits of " +
                                                          hex(static_cast<uint64_t>(SPE_DATA_ALL)) + " are defined"),
               false;
    }
    for (const auto& b : DATA_BITS) {
        if ((data & b.bit) == 0) continue;
        const FormatField* field = pmu.field(b.field);
        if (field == nullptr) {
            if (b.filtered_by_library) continue;
            return fail(LIBCORVO_ERR_INVALID_DATA_FILTER,
                        "SPE unit " + pmu.name + " has no format field " + b.field + " for data filter " + hex(b.bit)),
                   false;
        }
        if (!put(*field, 1, out)) {
            return fail(LIBCORVO_ERR_INVALID_DATA_FILTER,
                        "SPE unit " + pmu.name + ": format field " + b.field + " is not usable"),
                   false;
        }
    }
    // Going through unsigned keeps a set bit 31 from being sign-extended into bits 63:32.
    const auto events = static_cast<uint64_t>(static_cast<unsigned>(attr.evFilter));
    if (events != 0) {
        // Checked only when the unit publishes the capability. If it accepts 0x6 and the task asks
        // for 0xC, the message names 0x8 as the refused part.
        auto accepted = pmu.caps.find("event_filter");
        if (accepted != pmu.caps.end() && (events & ~accepted->second) != 0) {
            return fail(LIBCORVO_ERR_INVALID_EVT_FILTER, "SPE unit " + pmu.name + " cannot filter on events " +
                                                             hex(events & ~accepted->second) + " (it accepts " +
                                                             hex(accepted->second) + ")"),
                   false;
        }
        // A unit without this field is no error, because SpeRecordFilter tests the required events
        // on each decoded record.
        const FormatField* field = pmu.field("event_filter");
        if (field != nullptr && !put(*field, events, out)) {
            return fail(LIBCORVO_ERR_INVALID_EVT_FILTER,
                        "SPE unit " + pmu.name + ": event filter " + hex(events) + " does not fit its field"),
                   false;
        }
    }
    if (attr.minLatency != 0) {
        const FormatField* field = pmu.field("min_latency");
        // Without the field the library filters on the latency counter,
        // which holds at most 16 bits.
        const bool fits = field != nullptr ? put(*field, attr.minLatency, out) : attr.minLatency <= 0xFFFF;
        if (!fits) {
            // The limit in the message comes from the field's width: a 12-bit field gives (1 <<
            // 12) - 1 = 4095.
            return fail(LIBCORVO_ERR_INVALID_MIN_LATENCY,
                        "Invalid SPE minimum latency " + std::to_string(attr.minLatency) + ": SPE unit " + pmu.name +
                            " takes at most " +
                            std::to_string(field != nullptr && field->width() < 64 ? (1ULL << field->width()) - 1
                                                                                   : 0xFFFFULL)),
               false;
        }
    }
    return true;
}

}  // namespace corvo_lib
