/*
 * Reduces the PMU library's uncore event names to sets of device names, one for memory controllers
 * and one for interconnect links, and builds full event names from a device and an event id. A
 * collect run on Intel discovers the devices once and passes them on inside a lookup function,
 * which shares ownership of them.
 */
#include "x86/collects/device_manager.h"

#include <utility>

#include "corvo/pmu.h"
#include "utils/logger.h"

namespace ostprof::x86 {

DeviceManager::DeviceManager(const std::vector<std::string>& uncore_event_names) {
    // Creates both sets even when no name matches, because devices() reads them with at(), which
    // would throw for a missing key.
    devices_[DeviceType::DDRC];
    devices_[DeviceType::QPI];
    for (const auto& name : uncore_event_names) {
        if (name.find(FREE_RUNNING) != std::string::npos) continue;
        // A name such as "uncore_imc_0/read/" gives "uncore_imc_0"; one without a slash is taken
        // whole. The set keeps a device once, however many events it lists.
        const std::string device = name.substr(0, name.find('/'));
        if (name.find(DEV_DDRC) != std::string::npos) {
            devices_[DeviceType::DDRC].insert(device);
        } else if (name.find(DEV_QPI) != std::string::npos) {
            devices_[DeviceType::QPI].insert(device);
        }
    }
}

DeviceManager DeviceManager::discover() {
    DeviceManager found(corvo::event_list(corvo::PmuEventType::UNCORE_EVENT));
    get_logger("x86.device_manager")
        .debug("uncore devices: {} memory controllers, {} interconnect links", found.devices(DeviceType::DDRC).size(),
               found.devices(DeviceType::QPI).size());
    return found;
}

const std::set<std::string>& DeviceManager::devices(DeviceType type) const { return devices_.at(type); }

std::vector<std::string> DeviceManager::get_full_events_by_id(DeviceType type, const std::string& event_id) const {
    std::vector<std::string> out;
    for (const auto& device : devices(type)) out.push_back(device + "/" + event_id + "/");
    return out;
}

UncoreEventLookup discover_run_devices(CPUType cpu_type) {
    if (cpu_type != CPUType::TypeIntelX86) return nullptr;
    return memory_controller_lookup(std::make_shared<const DeviceManager>(DeviceManager::discover()));
}

UncoreEventLookup memory_controller_lookup(std::shared_ptr<const DeviceManager> devices) {
    if (!devices) return nullptr;
    return [devices = std::move(devices)](const std::string& event_id) {
        return devices->get_full_events_by_id(DeviceType::DDRC, event_id);
    };
}

}  // namespace ostprof::x86
