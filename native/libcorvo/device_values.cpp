/*
 * Converts PCI addresses between text and packed requester ids, builds PCIe flux event names, and
 * turns the counts of one read into bandwidth or latency values. The event name is the join key:
 * compute_device_values sums the records per name, then looks up the names held in the plans, so
 * both sides must spell an event identically. No state is kept between calls.
 */
#include "device_values.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>

namespace corvo_lib {

namespace {

// The character check rejects the signs, spaces and "0x" prefix that strtoul alone would accept;
// the digit limit keeps the result in range. out is left alone on failure.
bool parse_hex(const std::string& text, size_t max_digits, unsigned& out) {
    if (text.empty() || text.size() > max_digits ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    out = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

}  // namespace

bool parse_bdf(const std::string& text, unsigned& rid) {
    std::string t = text;
    // An optional PCI domain in front: "0000:7a:01.0".
    if (std::count(t.begin(), t.end(), ':') == 2) {
        unsigned domain = 0;
        // The domain must be well formed but is then dropped, so "0000:7a:01.0" and "0001:7a:01.0"
        // give the same id.
        if (!parse_hex(t.substr(0, t.find(':')), 4, domain)) return false;
        t = t.substr(t.find(':') + 1);
    }
    auto colon = t.find(':');
    auto dot = t.find('.');
    if (colon == std::string::npos || dot == std::string::npos || dot < colon) return false;
    unsigned bus = 0, dev = 0, fn = 0;
    if (!parse_hex(t.substr(0, colon), 2, bus) || !parse_hex(t.substr(colon + 1, dot - colon - 1), 2, dev) ||
        !parse_hex(t.substr(dot + 1), 1, fn) || dev > 31 || fn > 7) {
        return false;
    }
    // For 7a:01.0 this is 0x7a00 | 1 << 3 | 0 = 0x7a08.
    rid = bus << 8 | dev << 3 | fn;
    return true;
}

std::string format_bdf(unsigned rid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x:%02x.%x", (rid >> 8) & 0xff, (rid >> 3) & 0x1f, rid & 0x7);
    return buf;
}

const char* pcie_flux_event(PmuDeviceMetric metric) {
    switch (metric) {
        case PMU_PCIE_RX_MRD_BW: return "rx_mrd_flux";
        case PMU_PCIE_RX_MWR_BW: return "rx_mwr_flux";
        case PMU_PCIE_TX_MRD_BW: return "tx_mrd_flux";
        case PMU_PCIE_TX_MWR_BW: return "tx_mwr_flux";
        default: return nullptr;
    }
}

std::string pcie_flux_event_name(const std::string& pmu, PmuDeviceMetric metric, unsigned rid) {
    const char* flux = pcie_flux_event(metric);
    char filter[32];
    std::snprintf(filter, sizeof filter, ",bdf=0x%x/", rid);
    return pmu + "/" + (flux != nullptr ? flux : "") + filter;
}

std::vector<DeviceValue> compute_device_values(const PmuData* data, unsigned len,
                                               const std::vector<DeviceMetricPlan>& plans) {
    // Count and longest enabled window per event name.
    struct Sum {
        double count = 0;
        uint64_t window_ns = 0;
        bool seen = false;
    };
    std::map<std::string, Sum, std::less<>> sums;
    for (const auto& p : plans) {
        for (const auto& e : p.events) sums.emplace(e, Sum{});
    }
    for (unsigned i = 0; data != nullptr && i < len; ++i) {
        if (data[i].evt == nullptr) continue;
        auto it = sums.find(std::string_view(data[i].evt));
        if (it == sums.end()) continue;
        it->second.count += static_cast<double>(data[i].count);
        // Counts add up but windows do not: two records of 1000 ns each still divide by 1000 ns.
        it->second.window_ns = std::max<uint64_t>(it->second.window_ns, data[i].period);
        it->second.seen = true;
    }
    std::vector<DeviceValue> out;
    for (const auto& p : plans) {
        bool complete = !p.events.empty();
        // The lookup cannot miss, because the first loop entered each plan's events into sums.
        for (const auto& e : p.events) complete = complete && sums.find(e)->second.seen;
        if (!complete) continue;
        DeviceValue v;
        v.metric = p.metric;
        v.target = p.target;
        const Sum& first = sums.find(p.events[0])->second;
        // A single event means bandwidth: 1000 counts over 2,000,000 ns are 4000 bytes / 2000 us =
        // 2 MB/s. With more events, the first is divided by the second.
        if (p.events.size() == 1) {
            // bytes / microseconds = MB/s
            v.value = first.window_ns == 0
                          ? 0.0
                          : first.count * PCIE_FLUX_BYTES_PER_COUNT / (static_cast<double>(first.window_ns) / 1000.0);
        } else {
            const Sum& requests = sums.find(p.events[1])->second;
            v.value = requests.count == 0 ? 0.0 : first.count / requests.count;
        }
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace corvo_lib
