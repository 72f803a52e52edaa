/*
 * Finds the PCIe PMUs under a root directory, turns requested device metrics into uncore event
 * names, and returns the computed values as C arrays. The constructor scans once and fills pmus_;
 * the const methods only read it, so later changes in sysfs to the PMUs are not noticed. plan()
 * checks the request and names the events, open() starts counting them, and compute() must get the
 * same plans to match records by name. Result arrays are owned by a map guarded by a mutex until
 * free_device_data drops them.
 */
#include "devices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "common.h"
#include "events.h"

namespace corvo_lib {

namespace {

// A null second event marks a bandwidth metric, which plan() uses to choose between the device
// address and the port.
struct MetricEvents {
    PmuDeviceMetric metric;
    const char* first;
    const char* second;  // latency metrics only
};

// For bandwidth rows plan() takes the event name from pcie_flux_event, not from this table. A new
// bandwidth metric therefore needs a row here and a case there; with the row alone its event name
// would lack the event part.
constexpr MetricEvents PCIE_METRICS[] = {
    {PMU_PCIE_RX_MRD_BW, "rx_mrd_flux", nullptr},    {PMU_PCIE_RX_MWR_BW, "rx_mwr_flux", nullptr},
    {PMU_PCIE_TX_MRD_BW, "tx_mrd_flux", nullptr},    {PMU_PCIE_TX_MWR_BW, "tx_mwr_flux", nullptr},
    {PMU_PCIE_RX_MRD_LAT, "rx_mrd_latency", "rx_mrd_cnt"}, {PMU_PCIE_RX_MWR_LAT, "rx_mwr_latency", "rx_mwr_cnt"},
    {PMU_PCIE_TX_MRD_LAT, "tx_mrd_latency", "tx_mrd_cnt"},
};

const MetricEvents* pcie_metric(PmuDeviceMetric metric) {
    for (const auto& m : PCIE_METRICS) {
        if (m.metric == metric) return &m;
    }
    return nullptr;
}

// A non-negative number file of sysfs, decimal or "0x" hexadecimal.
bool read_number(const std::string& path, unsigned& out) {
    long long v = 0;
    // The upper bound makes the cast to 32 bits lossless.
    if (!read_int(path, v) || v < 0 || v > 0xffffffffLL) return false;
    out = static_cast<unsigned>(v);
    return true;
}

std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

}  // namespace

DeviceMetrics::DeviceMetrics(std::string root) : root_(std::move(root)) {
    EventResolver resolver(root_);
    const std::string dir = resolver.pmu_dir();
    std::vector<std::string> devices;  // read only when some PMU needs bus ranges
    bool devices_read = false;
    for (const auto& name : list_dir(dir)) {
        if (name.find("pcie") == std::string::npos) continue;
        const std::string pmu = dir + "/" + name;
        // Bandwidth events combine a flux event with a bdf filter, so a PMU lacking either is of
        // no use here.
        if (!exists(pmu + "/format/bdf") || !exists(pmu + "/events/rx_mrd_flux")) continue;
        PciePmu p;
        p.name = name;
        unsigned bus = 0;
        const bool has_bus = read_number(pmu + "/bus", bus);
        // If only bdf_min can be read, the bus branch below overwrites it, so no half-read range
        // is kept.
        if (read_number(pmu + "/bdf_min", p.bdf_min) && read_number(pmu + "/bdf_max", p.bdf_max)) {
            // Without a bus file the root bus is the high part of the lowest id: 0x7a00 gives
            // 0x7a.
            p.root_bus = has_bus ? bus : (p.bdf_min >> 8);
        } else if (has_bus && bus <= 0xff) {
            // The buses behind the root bus: up to the highest subordinate
            // bus of the bridges on it.
            if (!devices_read) {
                devices = pci_devices();
                devices_read = true;
            }
            unsigned last = bus;
            for (const auto& d : devices) {
                unsigned rid = 0, sub = 0;
                // Only devices directly on the root bus count; their subordinate numbers already
                // include the buses nested further down.
                if (!parse_bdf(d, rid) || (rid >> 8) != bus) continue;
                if (read_number(under_root(root_, "/sys/bus/pci/devices/" + d + "/subordinate_bus_number"), sub)) {
                    // The cap keeps the bus number within its 8 bits of the requester id.
                    last = std::max(last, std::min(sub, 0xffu));
                }
            }
            p.root_bus = bus;
            p.bdf_min = bus << 8;
            // The range ends at the last device and function of the last bus: root bus 0x7a with
            // highest subordinate bus 0x7c covers 0x7a00 to 0x7cff. With no bridges it is the root
            // bus alone.
            p.bdf_max = last << 8 | 0xff;
        } else {
            continue;
        }
        p.has_port_filter = exists(pmu + "/format/port") && exists(pmu + "/events/rx_mrd_latency");
        pmus_.push_back(p);
    }
}

std::vector<std::string> DeviceMetrics::pci_devices() const {
    std::vector<std::string> out;
    for (const auto& name : list_dir(under_root(root_, "/sys/bus/pci/devices"))) {
        unsigned rid = 0;
        if (parse_bdf(name, rid)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Both ends of the range are inclusive, and where ranges overlap the first PMU in pmus_ wins.
const PciePmu* DeviceMetrics::covering(unsigned rid) const {
    for (const auto& p : pmus_) {
        if (rid >= p.bdf_min && rid <= p.bdf_max) return &p;
    }
    return nullptr;
}

bool DeviceMetrics::bdf_list(PmuBdfType type, std::vector<std::string>& out) const {
    out.clear();
    if (type == PMU_BDF_TYPE_SMMU) {
        fail(LIBCORVO_ERR_NOT_SUPPORT_SMMU_BDF, "SMMU device metrics are not supported by this library");
        return false;
    }
    if (pmus_.empty()) {
        fail(LIBCORVO_ERR_NOT_SUPPORT_PCIE_BDF, "This machine offers no PCIe PMU");
        return false;
    }
    // The set orders the ids numerically and merges addresses that differ only in their domain. An
    // empty list still counts as success when a PMU exists.
    std::set<unsigned> rids;
    for (const auto& d : pci_devices()) {
        unsigned rid = 0;
        if (parse_bdf(d, rid) && covering(rid) != nullptr) rids.insert(rid);
    }
    for (unsigned rid : rids) out.push_back(format_bdf(rid));
    succeed();
    return true;
}

// Works on a local list and hands it over only after the last attribute has passed, so a failure
// leaves result empty rather than partly filled.
bool DeviceMetrics::plan(const PmuDeviceAttr* attrs, unsigned n, std::vector<DeviceMetricPlan>& result) const {
    result.clear();
    std::vector<DeviceMetricPlan> out;
    if (attrs == nullptr || n == 0) {
        fail(LIBCORVO_ERR_PMU_DEVICES_NULL, "No device metric was given");
        return false;
    }
    for (unsigned i = 0; i < n; ++i) {
        const PmuDeviceAttr& a = attrs[i];
        // Callers of the C interface may pass any number: read it as one.
        int metric = 0;
        // The copy below moves exactly one int, which is right only while the enum has that size.
        static_assert(sizeof metric == sizeof a.metric);
        std::memcpy(&metric, &a.metric, sizeof metric);
        if (metric < PMU_DDR_READ_BW || metric > PMU_HHA_CROSS_SOCKET) {
            fail(LIBCORVO_ERR_INVALID_PMU_DEVICES_METRIC, "Invalid device metric " + std::to_string(metric));
            return false;
        }
        const MetricEvents* m = pcie_metric(a.metric);
        if (m == nullptr) {
            fail(LIBCORVO_ERR_NOT_SUPPORT_METRIC,
                 "Device metric " + std::to_string(metric) + " is not supported: this library measures PCIe metrics only");
            return false;
        }
        if (pmus_.empty()) {
            fail(LIBCORVO_ERR_NOT_SUPPORT_PCIE_COUNTING, "This machine offers no PCIe PMU");
            return false;
        }
        const bool latency = m->second != nullptr;
        // Latency is filtered by port and bandwidth by device, so only the matching text field is
        // read and the other is ignored.
        const char* text = latency ? a.port : a.bdf;
        const std::string what = latency ? "port" : "device address";
        if (text == nullptr || *text == '\0') {
            fail(LIBCORVO_ERR_INVALID_MTRIC_PARAM, "Device metric " + std::to_string(metric) + " needs a " + what);
            return false;
        }
        unsigned rid = 0;
        if (!parse_bdf(text, rid)) {
            fail(LIBCORVO_ERR_INVALID_BDF_VALUE,
                 std::string("Invalid ") + what + ": " + text + " (expected bus:device.function such as 7a:01.0)");
            return false;
        }
        DeviceMetricPlan p;
        p.metric = a.metric;
        p.target = text;
        if (!latency) {
            const PciePmu* pmu = covering(rid);
            if (pmu == nullptr) {
                fail(LIBCORVO_ERR_INVALID_PMU_DEVICES_BDF, std::string("No PCIe PMU covers device ") + text);
                return false;
            }
            p.events.push_back(pcie_flux_event_name(pmu->name, a.metric, rid));
        } else {
            // A port is a root port on a PMU's root bus; the PMU's port filter
            // has one bit per device number on that bus.
            const PciePmu* pmu = nullptr;
            // Unlike covering(), this compares the root bus only: a device behind a bridge lies in
            // the PMU's range but is not one of its ports.
            for (const auto& c : pmus_) {
                if (c.root_bus == (rid >> 8) && c.has_port_filter) pmu = &c;
            }
            if (pmu == nullptr) {
                fail(LIBCORVO_ERR_NOT_SUPPORT_PCIE_PORT,
                     std::string("No PCIe PMU measures latency on port ") + text);
                return false;
            }
            // Port 7a:01.0 has device number 1, giving 1 << 1 and the filter ",port=0x2/". The
            // function number plays no part, and the mask to 5 bits keeps the shift below 32.
            const std::string filter = ",port=" + hex(1u << ((rid >> 3) & 0x1f)) + "/";
            // The latency sum must come before the request count, since compute_device_values
            // divides the first event by the second.
            p.events.push_back(pmu->name + "/" + m->first + filter);
            p.events.push_back(pmu->name + "/" + m->second + filter);
        }
        out.push_back(std::move(p));
    }
    result = std::move(out);
    succeed();
    return true;
}

std::unique_ptr<Task> DeviceMetrics::open(const std::vector<DeviceMetricPlan>& plans) const {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& p : plans) {
        for (const auto& e : p.events) {
            // Two plans may share an event, for example when the same metric is requested twice;
            // one counter then serves both.
            if (seen.insert(e).second) names.push_back(e);
        }
    }
    std::vector<char*> list;
    // These pointers lead into names, so names must be complete before this loop and must not
    // change afterwards. They are valid only until this function returns.
    for (auto& s : names) list.push_back(s.data());
    PmuAttr attr{};
    attr.evtList = list.data();
    attr.numEvt = static_cast<unsigned>(list.size());
    return open_task(COUNTING, attr, root_);
}

std::vector<DeviceValue> DeviceMetrics::compute(const PmuData* data, unsigned len,
                                                const std::vector<DeviceMetricPlan>& plans) {
    return compute_device_values(data, len, plans);
}

namespace {

// Device metric arrays handed out until DevDataFree, with the texts their
// records point to.
struct DeviceBlock {
    std::vector<PmuDeviceData> records;
    std::vector<std::string> texts;
};

std::mutex& device_mutex() {
    static std::mutex m;
    return m;
}
// The map is allocated once and not destroyed at exit, so it still exists if an array is freed
// during program shutdown.
std::map<PmuDeviceData*, std::unique_ptr<DeviceBlock>>& device_blocks() {
    static auto* b = new std::map<PmuDeviceData*, std::unique_ptr<DeviceBlock>>();
    return *b;
}

// Needs at least one value: an empty vector may give a null data pointer, which could not serve as
// a distinct key. device_metric checks this first.
PmuDeviceData* publish_device_data(const std::vector<DeviceValue>& values) {
    auto block = std::make_unique<DeviceBlock>();
    block->texts.reserve(values.size());  // the records point into these strings
    for (const auto& v : values) {
        block->texts.push_back(v.target);
        PmuDeviceData d{};
        d.metric = v.metric;
        d.count = v.value;
        d.mode = PMU_METRIC_BDF;
        d.bdf = block->texts.back().data();
        block->records.push_back(d);
    }
    // Taken after the loop because growing the vector moves the records. Moving the block's owner
    // into the map leaves the address unchanged.
    PmuDeviceData* ptr = block->records.data();
    std::lock_guard<std::mutex> lock(device_mutex());
    device_blocks()[ptr] = std::move(block);
    return ptr;
}

}  // namespace

// The address is the key, so a pointer that is not in the map is ignored. Freeing also ends the
// life of the bdf texts in the records.
void free_device_data(PmuDeviceData* data) {
    if (data == nullptr) return;
    std::lock_guard<std::mutex> lock(device_mutex());
    device_blocks().erase(data);
}

int device_metric(const DeviceMetrics& devices, const PmuData* data, unsigned len, const PmuDeviceAttr* attrs,
                  unsigned n, PmuDeviceData** out) {
    if (out == nullptr) return fail(LIBCORVO_ERR_NULL_POINTER, "PmuGetDevMetric needs a place for its result");
    *out = nullptr;
    if (data == nullptr || len == 0) return fail(LIBCORVO_ERR_PMU_DATA_NO_FOUND, "The data hold no device counts");
    std::vector<DeviceMetricPlan> plans;
    // plan() has already set the last error, so it must not be replaced here.
    if (!devices.plan(attrs, n, plans)) return -1;
    std::vector<DeviceValue> values = DeviceMetrics::compute(data, len, plans);
    // Plans without records are dropped, so the result may be shorter than attrs. Callers must
    // match records by metric and bdf, not by position.
    if (values.empty()) return fail(LIBCORVO_ERR_PMU_DATA_NO_FOUND, "The data hold no counts of these device metrics");
    *out = publish_device_data(values);
    succeed();
    return static_cast<int>(values.size());
}

const DeviceMetrics& machine_devices() {
    // Initialisation of a local static is thread-safe, so concurrent first calls still scan sysfs
    // only once.
    static const DeviceMetrics* devices = new DeviceMetrics("/");
    return *devices;
}

}  // namespace corvo_lib
