/*
 * Turns the text of proc/meminfo into a VirtualMemory. The text is cut into lines without copying,
 * each key is looked up in a table that ties it to a struct field, and the number after the colon
 * is stored there. A field that is still -1 marks a key without a usable value, which is also what
 * complete() tests.
 */
#include "utils/meminfo.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace ostprof {

namespace {

// Without a newline the whole text is the line and the rest becomes empty, which ends the caller's
// loop.
std::string_view next_line(std::string_view& rest) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    return line;
}

// The first number after the colon of a "Key:  value kB" line.
bool value_after_colon(std::string_view line, int64_t& value) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view rest = line.substr(colon + 1);
    const size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    rest = rest.substr(start);
    const std::string_view field = rest.substr(0, rest.find_first_of(" \t\r"));
    // from_chars skips no blanks, hence the trimming above. The whole field has to be consumed:
    // "MemFree:  2048 kB" gives 2048, whereas "20x8" is refused.
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    return ec == std::errc() && end == field.data() + field.size();
}

}  // namespace

bool VirtualMemory::complete() const {
    return total >= 0 && free >= 0 && avail >= 0 && buffers >= 0 && cached >= 0 && swap_total >= 0 &&
           swap_free >= 0 && active >= 0 && inactive >= 0 && shared >= 0 && slab >= 0 && sreclaimable >= 0;
}

VirtualMemory parse_meminfo(std::string_view text) {
    struct Key {
        std::string_view name;
        int64_t VirtualMemory::*field;
    };
    // The member pointers let one loop fill any field. A new key needs an entry here, a field, a
    // test in complete() and a higher limit in the loop below.
    static constexpr Key kKeys[] = {
        {"MemTotal", &VirtualMemory::total},     {"MemFree", &VirtualMemory::free},
        {"MemAvailable", &VirtualMemory::avail}, {"Buffers", &VirtualMemory::buffers},
        {"Cached", &VirtualMemory::cached},      {"SwapTotal", &VirtualMemory::swap_total},
        {"SwapFree", &VirtualMemory::swap_free}, {"Active", &VirtualMemory::active},
        {"Inactive", &VirtualMemory::inactive},  {"Shmem", &VirtualMemory::shared},
        {"Slab", &VirtualMemory::slab},          {"SReclaimable", &VirtualMemory::sreclaimable},
    };
    VirtualMemory vm;
    int found = 0;
    // found counts filled fields, so reading stops once all 12 table entries have a value.
    while (!text.empty() && found < 12) {
        const std::string_view line = next_line(text);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        for (const Key& k : kKeys) {
            // The complete key is compared, so "SwapCached" is not taken for "Cached", nor
            // "Active(anon)" for "Active".
            if (k.name != key) continue;
            int64_t value = 0;
            // The test for a negative field makes the first usable line win; after an unreadable
            // value a later line of the same key can still fill it.
            if (vm.*k.field < 0 && value_after_colon(line, value)) {
                vm.*k.field = value;
                ++found;
            }
            break;
        }
    }
    return vm;
}

VirtualMemory read_meminfo(const std::string& root) {
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // "/" becomes "/proc/meminfo" and "/tmp/m//" becomes "/tmp/m/proc/meminfo", without doubled
    // slashes.
    path = (path == "/" ? std::string() : path) + "/proc/meminfo";
    std::ifstream in(path);
    std::stringstream text;
    // If the file did not open, nothing is inserted and the parser sees an empty text, so every
    // field stays -1.
    text << in.rdbuf();
    return parse_meminfo(text.str());
}

}  // namespace ostprof
