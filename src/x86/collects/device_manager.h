// The uncore PMU devices of an x86 machine (memory controllers and
// interconnect links), sorted from the PMU library's uncore event list. One
// is discovered for each collect run that needs it and handed to the metric
// formulas through a lookup; nothing is kept between runs, and tests build
// their own from a list of names.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "utils/cpu_check.h"
#include "x86/metrics/x86_metric_manager.h"

namespace ostprof::x86 {

enum class DeviceType { DDRC, QPI };

class DeviceManager {
public:
    static constexpr const char* DEV_DDRC = "_imc_";
    static constexpr const char* DEV_QPI = "_qpi_";
    static constexpr const char* FREE_RUNNING = "free_running";

    // The devices the PMU library offers on this machine (its uncore event
    // list, read now).
    static DeviceManager discover();

    // Sorts uncore event names into device sets: names with "free_running"
    // are skipped; the device name is the text before the first "/".
    explicit DeviceManager(const std::vector<std::string>& uncore_event_names);

    // "{device}/{event_id}/" for every device of the type; empty without
    // devices.
    std::vector<std::string> get_full_events_by_id(DeviceType type, const std::string& event_id) const;
    const std::set<std::string>& devices(DeviceType type) const;

private:
    std::map<DeviceType, std::set<std::string>> devices_;
};

// The memory-controller lookup of the bandwidth metrics over `devices`; the
// lookup shares the devices, so it stays valid however long it is kept.
// Null devices give a null lookup.
UncoreEventLookup memory_controller_lookup(std::shared_ptr<const DeviceManager> devices);

// The lookup a collect run on `cpu_type` needs: Intel's bandwidth metrics
// count on the memory controllers, which are discovered now, for this run
// alone; the AMD formulas use no uncore device (null lookup, nothing asked).
UncoreEventLookup discover_run_devices(CPUType cpu_type);

}  // namespace ostprof::x86
