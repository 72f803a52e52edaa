/*
 * Finds the NUMA node of uncore devices and turns their interval counts into the DDRC and HHA
 * tables, one row per device. Each constructor generates the events first and assigns NUMA keys
 * second, because the key pass walks events_ to learn the devices. The tables rely on the layout
 * of the event list: equal blocks, one per kind of event, with the devices in the same order in
 * each block. Row labels go through node_label(), which numbers the keys as it meets them.
 */
#include "collects/microarch/uncore_metric_groups.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "utils/cpu_check.h"
#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/number_format.h"
#include "utils/text.h"

namespace ostprof::microarch {

namespace fs = std::filesystem;

namespace {

using DN = DataNameConstants;

const Logger& uncore_metric_groups_logger() { return get_logger("collects.microarch"); }

// An event without counts reads as 0, so a table cannot tell it from an event that counted
// nothing.
int64_t first_count(const ScaledCounts& counts, const std::string& event) {
    const std::vector<int64_t>* list = counts.find(event);
    return list != nullptr && !list->empty() ? list->front() : 0;
}

// The CPU number in a device's cpumask file; absent (with the error logged)
// when it cannot be had.
std::optional<int64_t> read_device_cpumask(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        uncore_metric_groups_logger().error("File {} does not exist.", file.string());
        return std::nullopt;
    }
    std::ifstream in(file);
    if (!in) {
        uncore_metric_groups_logger().error("Error reading file {}: {}", file.string(), std::generic_category().message(errno));
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string value(trim(text.str()));
    // stoll stops at the first character that is not part of a number, so the length check is what
    // rejects lists and ranges: "0-31" parses as 0 with one character used out of four. That
    // throw, and stoll's own on empty or too large text, end in the catch below as an absent key.
    try {
        size_t used = 0;
        const long long number = std::stoll(value, &used);
        if (used != value.size()) throw std::invalid_argument("invalid literal: '" + value + "'");
        return number;
    } catch (const std::exception& e) {
        uncore_metric_groups_logger().error("Unexpected error reading file {}: {}", file.string(), e.what());
        return std::nullopt;
    }
}

// A directory that cannot be opened gives 0 nodes instead of an exception.
size_t numa_node_count(const fs::path& root) {
    size_t nodes = 0;
    std::error_code ec;
    for (fs::directory_iterator it(root / "sys/devices/system/node", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with("node")) ++nodes;
    }
    return nodes;
}

}  // namespace

std::string event_device(const std::string& event) { return event.substr(0, event.find('/')); }

// A name whose only underscore is its first character is kept whole, since cutting there would
// leave an empty die name.
std::string device_die(const std::string& device) {
    const size_t underscore = device.rfind('_');
    return underscore == std::string::npos || underscore == 0 ? device : device.substr(0, underscore);
}

// ---------------------------------------------------------------------------
// NUMA keys

void UncoreMetricGroupManager::assign_numa_keys() {
    // relative_path() strips the leading slash; joining an absolute path would replace root_
    // instead of extending it.
    const fs::path devices = root_ / fs::path(CorvoEvent::DEVICE_PATH).relative_path();
    for (const auto& event : events_) {
        std::string device = event_device(event);
        // A device appears once per kind of event, but its cpumask is read only the first time.
        if (key_of_.count(device) != 0) continue;
        std::optional<int64_t> key = read_device_cpumask(devices / device / "cpumask");
        key_of_.emplace(device, key);
        device_keys_.emplace_back(std::move(device), key);
    }
    // Only the number of distinct keys is compared with the node count, and an absent key counts
    // as one value.
    std::set<std::optional<int64_t>> distinct;
    for (const auto& entry : device_keys_) distinct.insert(entry.second);
    const size_t nodes = numa_node_count(root_);
    if (distinct.size() == nodes || device_keys_.empty()) return;
    uncore_metric_groups_logger().debug("update cpumask info when numa_num({}) {} cpu_mask_num({})", nodes,
                   nodes > distinct.size() ? ">" : "<", distinct.size());
    // Even spread, a die at a time: the devices of one die (the name before
    // its last "_": vexo_sccl1 of vexo_sccl1_ddrc0) stay on one node, and
    // with g dies over n nodes die j goes to node j * n / g, so no node
    // beyond the machine's is named. With fewer dies than nodes each die is
    // a node of its own.
    std::vector<std::string> dies;
    std::vector<size_t> die_of(device_keys_.size());
    for (size_t i = 0; i < device_keys_.size(); ++i) {
        const std::string die = device_die(device_keys_[i].first);
        auto it = std::find(dies.begin(), dies.end(), die);
        // For a new die the distance equals dies.size(), which is the index the push_back below
        // gives it, so it must be taken before the push.
        die_of[i] = static_cast<size_t>(it - dies.begin());
        if (it == dies.end()) dies.push_back(die);
    }
    // When no node was found, every device ends up with key 0.
    const size_t node_count = std::max<size_t>(nodes, 1);
    for (size_t i = 0; i < device_keys_.size(); ++i) {
        // Integer division keeps neighbouring dies together: 4 dies over 2 nodes get 0, 0, 1, 1,
        // while 2 dies on 4 nodes keep 0 and 1.
        const int64_t key = static_cast<int64_t>(
            dies.size() <= node_count ? die_of[i] : die_of[i] * node_count / dies.size());
        device_keys_[i].second = key;
        // Both copies must change together: device_keys() shows the list, numa_key() reads the
        // map.
        key_of_[device_keys_[i].first] = key;
    }
}

// An unknown device and one with an unreadable cpumask both come back absent.
std::optional<int64_t> UncoreMetricGroupManager::numa_key(const std::string& device) const {
    auto it = key_of_.find(device);
    return it == key_of_.end() ? std::nullopt : it->second;
}

// The label is not the key itself: with keys 0 and 32, the first one asked for becomes "Node 0"
// and the other "Node 1". Devices without a key share a label of their own.
std::string UncoreMetricGroupManager::node_label(const std::string& device) const {
    const std::optional<int64_t> key = numa_key(device);
    auto it = node_index_.find(key);
    if (it == node_index_.end()) it = node_index_.emplace(key, static_cast<int>(node_index_.size())).first;
    return "Node " + std::to_string(it->second);
}

// ---------------------------------------------------------------------------
// DDRC

DDRCMetricManager::DDRCMetricManager(fs::path root, double raw_interval)
    : UncoreMetricGroupManager(std::move(root)), raw_interval_(raw_interval) {
    generate_events();
    assign_numa_keys();
}

const std::string& DDRCMetricManager::name() const { return DN::DDRC; }

void DDRCMetricManager::generate_events() { events_ = CorvoEvent(root_, "ddrc").ddrc_events(); }

Table DDRCMetricManager::compute_metric(double time_stamp, const ScaledCounts& counts) const {
    Table table;
    table.push_back({DN::TIME, DN::DDRC_DEVICE, DN::NUMA, DN::DDRC_RD_BW_METRIC_NAME, DN::DDRC_WR_BW_METRIC_NAME});
    const size_t half = events_.size() / 2;
    // For example, 3276800 counts are 104857600 bytes, or 100 MB, which over a 5 second interval
    // gives 20.0. An interval of zero or less gives 0.0 rather than a division by zero.
    auto bandwidth = [&](const std::string& event) {
        const double bytes = static_cast<double>(first_count(counts, event)) * BYTES_PER_COUNT;
        return raw_interval_ > 0 ? round_half_even(bytes / 1024 / 1024 / raw_interval_, 2) : 0.0;
    };
    // The first half of the events fills the read column and the second half the write column:
    // with 4 events, row 0 takes events 0 and 2, row 1 takes 1 and 3.
    for (size_t i = 0; i < half; ++i) {
        const std::string device = event_device(events_[i]);
        table.push_back({time_stamp, DN::DDRC_DEVICE + " " + device, node_label(device), bandwidth(events_[i]),
                         bandwidth(events_[half + i])});
    }
    return table;
}

// ---------------------------------------------------------------------------
// HHA

HHAMetricManager::HHAMetricManager(fs::path root) : UncoreMetricGroupManager(std::move(root)) {
    generate_events();
    assign_numa_keys();
}

const std::string& HHAMetricManager::name() const { return DN::HHA; }

void HHAMetricManager::generate_events() { events_ = CorvoEvent(root_, "hha").hha_events(); }

Table HHAMetricManager::compute_metric(double time_stamp, const ScaledCounts& counts) const {
    Table table;
    table.push_back({DN::TIME, DN::HHA_DEVICE, DN::NUMA, "rx_ops_num", "rx_outer", "rx_sccl"});
    // Three blocks in the order of the columns: with 6 events, row 0 takes events 0, 2 and 4. The
    // counts are shown as they are, not divided by the interval.
    const size_t part = events_.size() / 3;
    for (size_t i = 0; i < part; ++i) {
        const std::string device = event_device(events_[i]);
        table.push_back({time_stamp, DN::HHA_DEVICE + " " + device, node_label(device),
                         first_count(counts, events_[i]), first_count(counts, events_[part + i]),
                         first_count(counts, events_[2 * part + i])});
    }
    return table;
}

}  // namespace ostprof::microarch
