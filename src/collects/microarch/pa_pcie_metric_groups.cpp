/*
 * Finds the PA and PCIe devices of the machine, names what is counted on them and turns an
 * interval's counts into one row per device. Both groups discover their devices and generate their
 * events in the constructor, so the lists are complete before a task is opened. PA looks its
 * counts up in ScaledCounts by event name, so compute_metric() must spell the names exactly as
 * generate_events() did. PCIe does not use ScaledCounts: the attributes that open its task are
 * also what the library needs to interpret the records.
 */
#include "collects/microarch/pa_pcie_metric_groups.h"

#include <algorithm>
#include <sstream>
#include <system_error>

#include "collects/microarch/pmu_managers.h"
#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/number_format.h"

namespace ostprof::microarch {

namespace fs = std::filesystem;

namespace {

using DN = DataNameConstants;

const Logger& pa_pcie_metric_groups_logger() { return get_logger("collects.microarch"); }

// Turns codes into event ids, 0x5C into "config=0x5C" and 0x0D into "config=0x0D". The text
// becomes part of the key the counts are found by, so its format has to match hand-written ids
// such as CYCLE_EVENT_ID.
std::vector<std::string> ids(std::initializer_list<int> codes) {
    std::vector<std::string> out;
    out.reserve(codes.size());
    for (int code : codes) {
        // A two-digit code needs 11 characters and the terminator, so 16 are enough.
        char text[16];
        std::snprintf(text, sizeof text, "config=0x%02X", code);
        out.emplace_back(text);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// PA devices

OstrelDeviceManager::OstrelDeviceManager(const fs::path& root) {
    // With an error code the iteration does not throw: a missing directory leaves the list empty.
    // The group then has no events, and optional_group() leaves it out.
    std::error_code ec;
    for (fs::directory_iterator it(root / "sys/devices", ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_pa_device(name)) pa_devices_.push_back(std::move(name));
    }
    // Directory entries come in no particular order; sorting fixes the order of the events and of
    // the table rows.
    std::sort(pa_devices_.begin(), pa_devices_.end());
}

bool OstrelDeviceManager::is_pa_device(const std::string& name) { return name.find(DEV_PA) != std::string::npos; }

std::vector<std::string> OstrelDeviceManager::get_full_events_by_id(const std::string& device_type,
                                                                    const std::string& event_id) const {
    std::vector<std::string> events;
    // Only the PA type is known here; another type gives an empty list, not an error.
    if (device_type != DEV_PA) return events;
    for (const auto& device : pa_devices_) events.push_back(device + "/" + event_id + "/");
    return events;
}

std::vector<std::string> OstrelDeviceManager::get_full_events_by_id_list(const std::string& device_type,
                                                                         const std::vector<std::string>& event_ids) const {
    std::vector<std::string> events;
    // The ids form the outer loop, so the events of all devices for the first id come before those
    // for the second.
    for (const auto& id : event_ids) {
        for (auto& event : get_full_events_by_id(device_type, id)) events.push_back(std::move(event));
    }
    return events;
}

// ---------------------------------------------------------------------------
// PA

const std::vector<PAConfig>& PAMetricManager::PA_CONFIG_LIST() {
    // The order of the entries is the column order of both header and rows. RING2PA_BW_NAME sums
    // the 20 ids of its four links plus 0x0D and 0x0E, so it can exceed the sum of the link
    // columns. An id may therefore appear in more than one entry.
    static const std::vector<PAConfig> list = {
        {ids({0x5C, 0x5D, 0x5E, 0x5F}), DN::PA2RING_BW_NAME},
        {ids({0x60, 0x64, 0x68, 0x6C}), DN::PA2RING_LINK0_BW_NAME},
        {ids({0x61, 0x65, 0x69, 0x6D}), DN::PA2RING_LINK1_BW_NAME},
        {ids({0x62, 0x66, 0x6A, 0x6E}), DN::PA2RING_LINK2_BW_NAME},
        {ids({0x63, 0x67, 0x6B, 0x6F}), DN::PA2RING_LINK3_BW_NAME},
        {ids({0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x58,
              0x59, 0x5A, 0x5B, 0x0D, 0x0E}),
         DN::RING2PA_BW_NAME},
        {ids({0x40, 0x44, 0x48, 0x4C, 0x58}), DN::RING2PA_LINK0_BW_NAME},
        {ids({0x41, 0x45, 0x49, 0x4D, 0x59}), DN::RING2PA_LINK1_BW_NAME},
        {ids({0x42, 0x46, 0x4A, 0x4E, 0x5A}), DN::RING2PA_LINK2_BW_NAME},
        {ids({0x43, 0x47, 0x4B, 0x4F, 0x5B}), DN::RING2PA_LINK3_BW_NAME},
    };
    return list;
}

double PAMetricManager::pa_ghz(CPUType cpu_type) {
    switch (cpu_type) {
        case CPUType::OstrelT5B: return 30;
        case CPUType::OstrelT5G: return 50;
        // A factor of 0 turns every bandwidth into 0 instead of failing.
        default: return 0;
    }
}

PAMetricManager::PAMetricManager(CPUType cpu_type, const fs::path& root) : cpu_type_(cpu_type), devices_(root) {
    // Needs devices_, which the initializer list has filled by now.
    generate_events();
}

const std::string& PAMetricManager::name() const { return DN::PA; }

void PAMetricManager::generate_events() {
    std::vector<std::string> event_ids;
    auto add = [&](const std::string& id) {
        // Ids shared by a total and a link column are counted once, and compute_metric() reads
        // that count for both columns. The columns use 42 distinct ids; with the cycle event that
        // makes 43 events per device.
        if (std::find(event_ids.begin(), event_ids.end(), id) == event_ids.end()) event_ids.push_back(id);
    };
    for (const auto& config : PA_CONFIG_LIST()) {
        for (const auto& id : config.event_ids) add(id);
    }
    // The cycle count is the divisor of every column, so it is added although no column lists it.
    add(CYCLE_EVENT_ID);
    events_ = devices_.get_full_events_by_id_list(OstrelDeviceManager::DEV_PA, event_ids);
    pa_pcie_metric_groups_logger().debug("PA events: {}", list_repr(events_));
}

Table PAMetricManager::compute_metric(double time_stamp, const ScaledCounts& counts) const {
    Table table;
    Row header{DN::TIME, DN::PA_DEVICE};
    // The header is built from the same list as the rows, which keeps names and values aligned.
    for (const auto& config : PA_CONFIG_LIST()) header.emplace_back(config.column);
    table.push_back(std::move(header));

    // Devices in ascending order of their labels (the names share the
    // label's prefix); a device none of whose events has a count gets no
    // row.
    const double factor = pa_ghz(cpu_type_) * 1000;
    std::string event;
    for (const auto& device : devices_.pa_devices()) {
        bool seen = false;
        // Sums the counts stored for one event of this device and, as a side effect, notes that
        // the device has data. A missing event adds 0 without marking the device as seen, while a
        // count of zero does mark it.
        auto value_of = [&](const std::string& id) {
            event.assign(device).append("/").append(id).append("/");
            const std::vector<int64_t>* list = counts.find(event);
            if (list == nullptr) return 0.0;
            seen = true;
            double sum = 0;
            for (int64_t count : *list) sum += static_cast<double>(count);
            return sum;
        };
        const double cycles = value_of(CYCLE_EVENT_ID);
        Row row{time_stamp, DN::PA_DEVICE + " " + device};
        for (const auto& config : PA_CONFIG_LIST()) {
            double number = 0;
            for (const auto& id : config.event_ids) number += value_of(id);
            // For OstrelT5B the factor is 30 x 1000 = 30000, so a data count of 4000 over 1000000
            // cycles gives 0.004 x 30000 = 120 MB/s. Both counts carry the same slice scaling,
            // which cancels out apart from truncation.
            row.emplace_back(cycles == 0 ? 0.0 : round_half_even(number / cycles * factor, 2));
        }
        // Decided only after the row is filled, because each lookup above may set the flag.
        if (seen) table.push_back(std::move(row));
    }
    return table;
}

// ---------------------------------------------------------------------------
// PCIe

const std::vector<corvo::PmuDeviceMetric>& PCIEMetricManager::PCIE_METRIC_LIST() {
    static const std::vector<corvo::PmuDeviceMetric> list = {corvo::PMU_PCIE_RX_MRD_BW, corvo::PMU_PCIE_RX_MWR_BW};
    return list;
}

PCIEMetricManager::PCIEMetricManager(std::function<std::string()> lspci) {
    std::istringstream lines(lspci());
    std::string line;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        const size_t end = line.find_first_of(" \t", start);
        // The first word of the line is the key and the whole line is the value: "01:00.0 Ethernet
        // controller" is stored under "01:00.0". emplace keeps the first line if an address comes
        // twice.
        lspci_lines_.emplace(line.substr(start, end == std::string::npos ? std::string::npos : end - start), line);
    }
    // Has to follow the parsing, since bridges are recognised by their lspci lines.
    generate_events();
}

const std::string& PCIEMetricManager::name() const { return DN::PCIE; }

void PCIEMetricManager::generate_events() {
    const std::vector<std::string> available = corvo::device_bdf_list(corvo::PMU_BDF_TYPE_PCIE);
    pa_pcie_metric_groups_logger().debug("available_bdf_list:{}", list_repr(available));
    std::vector<std::string> useful;
    for (const auto& bdf : available) {
        auto it = lspci_lines_.find(bdf);
        // Bridges are left out. An address lspci did not list is kept, and device_label() later
        // shows it as unknown.
        if (it != lspci_lines_.end() && it->second.find("bridge") != std::string::npos) continue;
        useful.push_back(bdf);
    }
    pa_pcie_metric_groups_logger().debug("useful_bdf_list:{}", list_repr(useful));
    // For this group the events are plain addresses. They are what optional_group() checks to see
    // whether any device was found; the task itself is opened from attrs_.
    events_ = useful;
    attrs_.clear();
    for (const auto& bdf : useful) {
        // Two attributes per address, so three devices give six.
        for (corvo::PmuDeviceMetric metric : PCIE_METRIC_LIST()) attrs_.emplace_back(metric, bdf);
    }
}

Table PCIEMetricManager::compute_metric(double, const ScaledCounts&) const {
    return {{DN::TIME, DN::PCIE_DEVICE, DN::PCIE_RX_RD_BW_NAME, DN::PCIE_RX_WR_BW_NAME}};
}

std::string PCIEMetricManager::device_label(const std::string& bdf) const {
    auto it = lspci_lines_.find(bdf);
    return DN::PCIE_DEVICE + " " + (it == lspci_lines_.end() ? std::string("unknown pcie device") : it->second);
}

Table PCIEMetricManager::compute_device_metric(double time_stamp, const corvo::PmuData& device_data) const {
    Table table = compute_metric(time_stamp, ScaledCounts());
    // Address to its read and write bandwidth, in order of first appearance.
    std::vector<std::pair<std::string, std::pair<double, double>>> rows;
    // These must be the attributes the device task was opened with, so attrs_ may not change
    // between opening and reading.
    const corvo::PmuDeviceData metrics = corvo::get_device_metric(device_data, attrs_);
    for (const corvo::ImplPmuDeviceData& record : metrics.iter()) {
        const std::string bdf = record.bdf();
        // A linear search over a vector keeps the rows in order of first appearance, which a map
        // would not.
        auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == bdf; });
        if (it == rows.end()) {
            rows.push_back({bdf, {0.0, 0.0}});
            it = rows.end() - 1;
        }
        // The value is assigned, not added, so a repeated record replaces the earlier one. A
        // metric without a record stays at 0.
        if (record.metric() == corvo::PMU_PCIE_RX_MRD_BW) it->second.first = record.count();
        if (record.metric() == corvo::PMU_PCIE_RX_MWR_BW) it->second.second = record.count();
    }
    for (const auto& [bdf, bandwidth] : rows) {
        table.push_back({time_stamp, device_label(bdf), round_half_even(bandwidth.first, 2),
                         round_half_even(bandwidth.second, 2)});
    }
    return table;
}

}  // namespace ostprof::microarch
