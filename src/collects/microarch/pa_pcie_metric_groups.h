// The interconnect and PCIe groups of OstrelT5B and OstrelT5G.
//
// PA: per protocol adapter (a port of the QRLK interconnect), the bandwidth
// from the adapter into the on-chip ring and back, in total and per link.
// Its events are raw events of the PA devices ("{device}/config=0x5C/")
// and join the uncore counting task; bandwidth = summed data count / cycle
// count x the model's clock factor x 1000, in MB/s.
//
// PCIe: per PCI device, the received memory-read and memory-write
// bandwidth. Its "events" are device metrics of the PMU library, opened as
// the device task; the library turns the flux counts into bytes per
// microsecond, which is MB/s.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "collects/microarch/metric_group_manager.h"
#include "corvo/device.h"
#include "utils/cpu_check.h"

namespace ostprof::microarch {

// The PA devices of one machine: the entries of {root}/sys/devices whose
// names contain "_pa", and their full event names.
class OstrelDeviceManager {
public:
    static constexpr const char* DEV_PA = "_pa";

    explicit OstrelDeviceManager(const std::filesystem::path& root);
    static bool is_pa_device(const std::string& name);
    const std::vector<std::string>& pa_devices() const { return pa_devices_; }
    // "{device}/{event_id}/" for every device of the type.
    std::vector<std::string> get_full_events_by_id(const std::string& device_type, const std::string& event_id) const;
    std::vector<std::string> get_full_events_by_id_list(const std::string& device_type,
                                                        const std::vector<std::string>& event_ids) const;

private:
    std::vector<std::string> pa_devices_;
};

// A PA column and the event ids summed for it.
struct PAConfig {
    std::vector<std::string> event_ids;
    std::string column;
};

class PAMetricManager : public MetricGroupManager {
public:
    static const std::vector<PAConfig>& PA_CONFIG_LIST();
    static constexpr const char* CYCLE_EVENT_ID = "config=0x78";
    // Clock factor per model; 0 for a model without PA.
    static double pa_ghz(CPUType cpu_type);

    PAMetricManager(CPUType cpu_type, const std::filesystem::path& root);
    const std::string& name() const override;
    void generate_events() override;
    // One row per PA device, devices in ascending order of their labels.
    Table compute_metric(double time_stamp, const ScaledCounts& counts) const override;

private:
    CPUType cpu_type_;
    OstrelDeviceManager devices_;
};

class PCIEMetricManager : public MetricGroupManager {
public:
    static const std::vector<corvo::PmuDeviceMetric>& PCIE_METRIC_LIST();

    // `lspci` gives the output of lspci (it throws when lspci cannot be
    // run, and so does this constructor); the PCIe addresses come from the
    // PMU library.
    explicit PCIEMetricManager(std::function<std::string()> lspci);
    const std::string& name() const override;
    void generate_events() override;
    // The device metrics to open: read, then write bandwidth, per address.
    const std::vector<corvo::PmuDeviceAttr>& device_attrs() const { return attrs_; }
    // The PCIe table has no core or uncore counts: header only.
    Table compute_metric(double time_stamp, const ScaledCounts& counts) const override;
    // One row per address of the interval's device metrics.
    Table compute_device_metric(double time_stamp, const corvo::PmuData& device_data) const;
    // The label of an address: "PCIE DEVICE " and its lspci line.
    std::string device_label(const std::string& bdf) const;

private:
    std::map<std::string, std::string> lspci_lines_;
    std::vector<corvo::PmuDeviceAttr> attrs_;
};

}  // namespace ostprof::microarch
