#include "x86/collects/device_manager.h"

#include <memory>
#include <mutex>

#include "corvo/pmu.h"
#include "utils/logger.h"

namespace ostprof::x86 {

namespace {

struct Registry {
    std::mutex mutex;
    std::unique_ptr<DeviceManager> instance;
    std::function<std::vector<std::string>()> source;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

DeviceManager::DeviceManager(const std::vector<std::string>& uncore_event_names) {
    devices_[DeviceType::DDRC];
    devices_[DeviceType::QPI];
    for (const auto& name : uncore_event_names) {
        if (name.find(FREE_RUNNING) != std::string::npos) continue;
        const std::string device = name.substr(0, name.find('/'));
        if (name.find(DEV_DDRC) != std::string::npos) {
            devices_[DeviceType::DDRC].insert(device);
        } else if (name.find(DEV_QPI) != std::string::npos) {
            devices_[DeviceType::QPI].insert(device);
        }
    }
}

DeviceManager& DeviceManager::instance() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.instance) {
        std::vector<std::string> names =
            r.source ? r.source() : corvo::event_list(corvo::PmuEventType::UNCORE_EVENT);
        r.instance = std::make_unique<DeviceManager>(names);
        get_logger("x86.device_manager")
            .debug("uncore devices: {} memory controllers, {} interconnect links",
                   r.instance->devices(DeviceType::DDRC).size(), r.instance->devices(DeviceType::QPI).size());
    }
    return *r.instance;
}

void DeviceManager::reset_for_testing(std::function<std::vector<std::string>()> source) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.instance.reset();
    r.source = std::move(source);
}

const std::set<std::string>& DeviceManager::devices(DeviceType type) const { return devices_.at(type); }

std::vector<std::string> DeviceManager::get_full_events_by_id(DeviceType type, const std::string& event_id) const {
    std::vector<std::string> out;
    for (const auto& device : devices(type)) out.push_back(device + "/" + event_id + "/");
    return out;
}

}  // namespace ostprof::x86
