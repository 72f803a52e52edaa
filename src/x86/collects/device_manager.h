// The uncore PMU devices of an x86 machine (memory controllers and
// interconnect links), discovered once per process from the PMU library's
// uncore event list.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ostprof::x86 {

enum class DeviceType { DDRC, QPI };

class DeviceManager {
public:
    static constexpr const char* DEV_DDRC = "_imc_";
    static constexpr const char* DEV_QPI = "_qpi_";
    static constexpr const char* FREE_RUNNING = "free_running";

    // The process-wide instance, filled from the PMU library at first use.
    static DeviceManager& instance();

    // Sorts uncore event names into device sets: names with "free_running"
    // are skipped; the device name is the text before the first "/".
    explicit DeviceManager(const std::vector<std::string>& uncore_event_names);

    // "{device}/{event_id}/" for every device of the type; empty without
    // devices.
    std::vector<std::string> get_full_events_by_id(DeviceType type, const std::string& event_id) const;
    const std::set<std::string>& devices(DeviceType type) const;

    // Makes the next instance() discover again through `source` (the PMU
    // library when empty); for tests.
    static void reset_for_testing(std::function<std::vector<std::string>()> source = {});

private:
    std::map<DeviceType, std::set<std::string>> devices_;
};

}  // namespace ostprof::x86
