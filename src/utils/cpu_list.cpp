/*
 * Turns a kernel CPU list into numbers by cutting off one comma-separated part at a time and
 * handing its bounds to parse_cpu; one bad part discards everything gathered so far.
 */
#include "utils/cpu_list.h"

#include <charconv>

#include "utils/text.h"

namespace ostprof {

namespace {

// Far above any machine; keeps a damaged list from filling memory.
constexpr int MAX_CPU = 1 << 20;

bool parse_cpu(std::string_view text, int& cpu) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), cpu);
    // from_chars stops at the first character that is not a digit, so the end check is what
    // rejects "3x".
    return ec == std::errc() && end == text.data() + text.size() && cpu >= 0 && cpu <= MAX_CPU;
}

}  // namespace

std::vector<int> parse_cpu_list(std::string_view text) {
    text = trim(text);
    std::vector<int> cpus;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const size_t dash = part.find('-');
        int lo = 0;
        int hi = 0;
        if (!parse_cpu(part.substr(0, dash), lo)) return {};
        if (dash == std::string_view::npos) {
            hi = lo;
        } else if (!parse_cpu(part.substr(dash + 1), hi)) {
            return {};
        }
        if (hi < lo) return {};
        // Nothing is sorted or merged: "1-3,2" gives 1, 2, 3, 2.
        for (int cpu = lo; cpu <= hi; ++cpu) cpus.push_back(cpu);
    }
    return cpus;
}

}  // namespace ostprof
