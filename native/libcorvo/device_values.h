// Device metric values from the counts of a read: the one place that turns
// PCIe flux counts into bandwidth and latency sums into latency. Shared by
// the library and its test double, so that both report the same values
// for the same counts.
#pragma once

#include <string>
#include <vector>

#include "libcorvo/pmu.h"

namespace corvo_lib {

// One requested metric and the events that measure it.
struct DeviceMetricPlan {
    PmuDeviceMetric metric = PMU_PCIE_RX_MRD_BW;
    std::string target;  // the address or port exactly as the caller gave it
    // Bandwidth: the flux event. Latency: the latency sum, then the count of
    // requests it sums over.
    std::vector<std::string> events;
};

struct DeviceValue {
    PmuDeviceMetric metric = PMU_PCIE_RX_MRD_BW;
    double value = 0;
    std::string target;
};

// Flux counters count 4-byte double words, the unit of PCIe payload lengths.
inline constexpr double PCIE_FLUX_BYTES_PER_COUNT = 4.0;

// "7a:01.0" or "0000:7a:01.0" (hexadecimal, either case) to a requester id;
// false when the text is no such address.
bool parse_bdf(const std::string& text, unsigned& rid);
std::string format_bdf(unsigned rid);

// The flux event name of a PCIe bandwidth metric ("rx_mrd_flux"); null for
// any other metric.
const char* pcie_flux_event(PmuDeviceMetric metric);
// The PMU event that counts one device's flux: "{pmu}/{flux},bdf=0x7a08/".
std::string pcie_flux_event_name(const std::string& pmu, PmuDeviceMetric metric, unsigned rid);

// Values of the plans from the records of one read, in plan order; a plan
// whose events have no record gives no value. Bandwidth is bytes per
// microsecond over the time the counter was enabled (the record's period);
// latency is the latency sum per request, in the PMU's cycles.
std::vector<DeviceValue> compute_device_values(const PmuData* data, unsigned len,
                                               const std::vector<DeviceMetricPlan>& plans);

}  // namespace corvo_lib
