// The memory-side groups of the uncore counting task: DDRC (read and write
// bandwidth of every DDR memory controller channel) and HHA (the requests
// every home agent received). Their events come from the uncore device
// discovery of CorvoEvent, which looks the event names up in sysfs; at
// construction each group also works out the NUMA node of every device, and
// per interval it emits one row per device labelled with its node.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collects/microarch/metric_group_manager.h"

namespace ostprof::microarch {

// The part of the groups that maps devices to NUMA nodes.
class UncoreMetricGroupManager : public MetricGroupManager {
public:
    // Device name to its NUMA key, in the order the devices first appear in
    // the event list; absent when its cpumask could not be read.
    const std::vector<std::pair<std::string, std::optional<int64_t>>>& device_keys() const { return device_keys_; }

protected:
    explicit UncoreMetricGroupManager(std::filesystem::path root) : root_(std::move(root)) {}

    // Reads each device's cpumask as its NUMA key; when the keys do not
    // match the machine's NUMA nodes one to one, spreads the dies evenly
    // over the nodes instead (all devices of a die on one node, never more
    // nodes than the machine has).
    void assign_numa_keys();
    std::optional<int64_t> numa_key(const std::string& device) const;
    // "Node {}" for a device: its key's node index, given in order of first
    // appearance and kept for the whole run.
    std::string node_label(const std::string& device) const;

    std::filesystem::path root_;

private:
    std::vector<std::pair<std::string, std::optional<int64_t>>> device_keys_;
    std::map<std::string, std::optional<int64_t>> key_of_;
    // Filled while the tables are built; one writer at a time (the
    // collector's thread, then the parse worker).
    mutable std::map<std::optional<int64_t>, int> node_index_;
};

// The device name of an uncore event path "device/event/".
std::string event_device(const std::string& event);
// The die a device belongs to: its name before the last "_" ("vexo_sccl1"
// for "vexo_sccl1_ddrc0"), or the whole name without one.
std::string device_die(const std::string& device);

class DDRCMetricManager : public UncoreMetricGroupManager {
public:
    // Each DDRC count is one 32-byte unit of transferred data.
    static constexpr double BYTES_PER_COUNT = 32.0;

    // `root` is the directory the machine's sysfs is under; `raw_interval`
    // the sampling interval in seconds. Throws when the discovery fails (a
    // device's cpumask that does not hold a CPU number).
    DDRCMetricManager(std::filesystem::path root, double raw_interval);
    const std::string& name() const override;
    void generate_events() override;
    // One row per device: read and write bandwidth in MB/s over the
    // interval.
    Table compute_metric(double time_stamp, const ScaledCounts& counts) const override;

private:
    double raw_interval_;
};

class HHAMetricManager : public UncoreMetricGroupManager {
public:
    explicit HHAMetricManager(std::filesystem::path root);
    const std::string& name() const override;
    void generate_events() override;
    // One row per device: the interval's rx_ops_num, rx_outer and rx_sccl
    // counts.
    Table compute_metric(double time_stamp, const ScaledCounts& counts) const override;
};

}  // namespace ostprof::microarch
