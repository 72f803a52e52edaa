// Device metrics from PCIe PMUs: which PCI devices they can measure, the
// uncore events behind each metric, and the metric values computed from the
// counts of a read. Every lookup goes through a root directory.
//
// A PCIe PMU is an event source whose name contains "pcie" and which offers
// the flux events (rx_mrd_flux, rx_mwr_flux, tx_mrd_flux, tx_mwr_flux) and a
// "bdf" format term that filters on one requester. The devices it covers are
// the requester ids from its "bdf_min" to its "bdf_max" file, or, where the
// kernel gives only the root bus ("bus"), every bus from that root bus to
// the highest subordinate bus of the bridges on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device_values.h"
#include "libcorvo/pmu.h"
#include "task.h"

namespace corvo_lib {

struct PciePmu {
    std::string name;
    unsigned root_bus = 0;
    // Requester ids (bus << 8 | device << 3 | function) the PMU can filter on.
    unsigned bdf_min = 0;
    unsigned bdf_max = 0;
    bool has_port_filter = false;  // a "port" format term and the latency events
};

class DeviceMetrics {
public:
    explicit DeviceMetrics(std::string root = "/");

    const std::vector<PciePmu>& pcie_pmus() const { return pmus_; }

    // Addresses of the PCI devices that some PCIe PMU covers, ascending and
    // without the domain ("7a:01.0"). False with the last error set when the
    // machine offers no PMU of that kind.
    bool bdf_list(PmuBdfType type, std::vector<std::string>& out) const;

    // Checks the attributes and names the events of each; false with the
    // last error set on the first attribute that cannot be measured.
    bool plan(const PmuDeviceAttr* attrs, unsigned n, std::vector<DeviceMetricPlan>& out) const;

    // A counting task over the events of the plans (each event once).
    std::unique_ptr<Task> open(const std::vector<DeviceMetricPlan>& plans) const;

    // Values of the plans from the records of one read, in plan order; a plan
    // whose events have no record gives no value. Bandwidth is bytes per
    // microsecond over the time the counter was enabled (the record's
    // period); latency is the latency sum per request, in the PMU's cycles.
    static std::vector<DeviceValue> compute(const PmuData* data, unsigned len,
                                            const std::vector<DeviceMetricPlan>& plans);

private:
    std::vector<std::string> pci_devices() const;
    const PciePmu* covering(unsigned rid) const;
    std::string root_;
    std::vector<PciePmu> pmus_;
};

// PmuGetDevMetric over the given PMUs: the values as a new array of records
// in mode PMU_METRIC_BDF (free with free_device_data); the number of records,
// or -1 with the last error set.
int device_metric(const DeviceMetrics& devices, const PmuData* data, unsigned len, const PmuDeviceAttr* attrs,
                  unsigned n, PmuDeviceData** out);
void free_device_data(PmuDeviceData* data);

// The running machine's PCIe PMUs, looked up once.
const DeviceMetrics& machine_devices();

}  // namespace corvo_lib
