/*
 * Chooses the events to count and opens them as up to three tasks: core, uncore and device. The
 * constructors create the metric groups the configuration asks for, and the core and uncore owners
 * join their groups' events into one list. When the library refuses that list because of an
 * invalid event, the core owner drops single events and the uncore owner whole groups, then opens
 * again. The lists and groups can thus still shrink during open() and are settled only after it.
 * Enabling, disabling and reading do nothing on an unusable task, so a caller can treat all owners
 * alike.
 */
#include "collects/microarch/pmu_managers.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "corvo/errors.h"
#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/public_method.h"

namespace ostprof::microarch {

namespace {

const Logger& pmu_managers_logger() { return get_logger("collects.microarch"); }

}  // namespace

// Gives ['a', 'b'] for two items and [] for none; used for the debug log.
std::string list_repr(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += "'" + items[i] + "'";
    }
    return out + "]";
}

std::string list_repr(const std::vector<int>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(items[i]);
    }
    return out + "]";
}

bool pa_supported(CPUType cpu_type) { return cpu_type == CPUType::OstrelT5B || cpu_type == CPUType::OstrelT5G; }
// Asked when the device group is built and again when the collector reads the device task, so both
// decisions rest on one list of processors.
bool pcie_supported(CPUType cpu_type) { return cpu_type == CPUType::OstrelT5B || cpu_type == CPUType::OstrelT5G; }

// ---------------------------------------------------------------------------
// BasePmuManager

void BasePmuManager::enable() const {
    if (usable()) task_.enable();
}

void BasePmuManager::disable() const {
    if (usable()) task_.disable();
}

// An unusable task gives an empty PmuData, not an error.
corvo::PmuData BasePmuManager::read() const { return usable() ? task_.read() : corvo::PmuData(); }

void BasePmuManager::close() { task_.close(); }

// ---------------------------------------------------------------------------
// Core task

MicroCoreMetricPmuManager::MicroCoreMetricPmuManager(CPUType cpu_type, std::optional<int64_t> pid,
                                                     bool enable_on_exec, const MicroConfig& micro)
    : BasePmuManager("MicroCoreMetricPmuManager"), cpu_type_(cpu_type), pid_(pid), enable_on_exec_(enable_on_exec) {
    // The groups only learn whether a process is followed; the pid itself goes to the library in
    // attributes(). Unlike the uncore groups, these are not built through optional_group(), so an
    // exception from one of them ends the construction.
    const bool follows_process = pid.has_value();
    if (micro.topdown_enabled) topdown_ = std::make_unique<TopDownMetricManager>(cpu_type, follows_process);
    if (micro.memory_enabled) memory_ = std::make_unique<MemoryMetricManager>(cpu_type, follows_process);
    if (micro.os_enabled) os_ = std::make_unique<OSMetricManager>(cpu_type, follows_process);
    if (micro.instruction_enabled) {
        instruction_ = std::make_unique<InstructionMetricManager>(cpu_type, follows_process);
    }

    // Joins the lists without duplicates, each event keeping its first position: {a, b} and {b, c}
    // become a, b, c.
    auto add = [this](const std::vector<std::string>& list) {
        for (const auto& event : list) {
            if (std::find(events_.begin(), events_.end(), event) == events_.end()) events_.push_back(event);
        }
    };
    if (topdown_) add(topdown_->events());
    // The memory table reports the cycles, whichever group asks for them.
    if (memory_) add({CollectEvents::CPU_CYCLES});
    if (memory_) add(memory_->events());
    if (os_) add(os_->events());
    if (instruction_) add(instruction_->events());

    // One grouper numbers the top-down, memory and instruction lists in
    // turn; an event two groups share keeps its first group.
    EventGrouper grouper(static_cast<int>(cpu_type));
    std::map<std::string, int> assigned;
    // The OS group is not numbered. An event that none of these three lists contains falls back to
    // DEFAULT_GROUP below.
    for (const CoreMetricGroupManager* group :
         std::initializer_list<const CoreMetricGroupManager*>{topdown_.get(), memory_.get(), instruction_.get()}) {
        if (group == nullptr) continue;
        for (const auto& [event, id] : grouper.assign_group_dict(group->events())) assigned.emplace(event, id);
    }
    // group_ids_ runs parallel to events_: entry i is the group of event i. attributes() and
    // leave_out_unavailable() depend on this.
    group_ids_.reserve(events_.size());
    for (const auto& event : events_) {
        auto it = assigned.find(event);
        group_ids_.push_back(it == assigned.end() ? EventGroup::DEFAULT_GROUP : it->second);
    }
    pmu_managers_logger().debug("Micro core metric event group: \n{}.", list_repr(group_ids_));
}

// The order here is that of the tables, memory first, and differs from the order in which the
// events were joined. The pointers stay owned by this manager and must not outlive it.
std::vector<const CoreMetricGroupManager*> MicroCoreMetricPmuManager::table_groups() const {
    std::vector<const CoreMetricGroupManager*> groups;
    for (const CoreMetricGroupManager* group :
         std::initializer_list<const CoreMetricGroupManager*>{memory_.get(), topdown_.get(), os_.get(), instruction_.get()}) {
        if (group != nullptr) groups.push_back(group);
    }
    return groups;
}

corvo::PmuAttr MicroCoreMetricPmuManager::attributes() const {
    corvo::PmuAttr::Params params;
    params.evtList = events_;
    // Without a pid the list is left at its default, which is the system-wide case.
    if (pid_) params.pidList = {static_cast<int>(*pid_)};
    params.evtAttr.reserve(events_.size());
    // One attribute per event, in the order of evtList, so that each event gets its own group id.
    for (int id : group_ids_) params.evtAttr.emplace_back(id, 0u, false, false);
    params.enableOnExec = enable_on_exec_;
    return corvo::PmuAttr(params);
}

// Tries the full list first. Only if the library calls an event invalid is each one tried alone,
// the refused ones removed and the rest opened together.
void MicroCoreMetricPmuManager::open() {
    if (events_.empty()) return;
    try {
        task_ = corvo::PmuTask(corvo::COUNTING, attributes(), class_name());
        return;
    } catch (const corvo::PmuOpenError& e) {
        // Any other error does not point to an unknown event, so trying them singly would not
        // help; the caller gets it.
        if (e.error_number != corvo::Error::LIBCORVO_ERR_INVALID_EVENT) throw;
        // Some event is unknown to this machine: find out which, alone.
        std::vector<std::string> missing;
        for (const auto& event : events_) {
            // The trial carries no group id and no enable-on-exec, so only the event itself and
            // the pid are put to the test.
            corvo::PmuAttr::Params trial;
            trial.evtList = {event};
            if (pid_) trial.pidList = {static_cast<int>(*pid_)};
            try {
                // Closed again at the end of this block.
                const corvo::PmuTask probe(corvo::COUNTING, corvo::PmuAttr(trial), class_name());
            } catch (const corvo::PmuOpenError& alone) {
                // Another kind of failure does not show that the event is unknown, so it stays in
                // the list.
                if (alone.error_number != corvo::Error::LIBCORVO_ERR_INVALID_EVENT) continue;
                pmu_managers_logger().warning("Open event:{} failed. {}", event, alone.error_info);
                missing.push_back(event);
            }
        }
        // Rethrows the first error when no culprit was found or nothing would remain. With 2 of 10
        // events missing, the remaining 8 are tried; with 0 or 10 missing, this throws.
        if (missing.empty() || missing.size() == events_.size()) throw;
        leave_out_unavailable(missing);
    }
    // Runs outside the try block, so a second failure goes straight to the caller. attributes() is
    // built anew from the shortened lists.
    task_ = corvo::PmuTask(corvo::COUNTING, attributes(), class_name());
}

// Filters events_ and group_ids_ by the same index, which keeps them parallel, then tells the
// groups what is missing.
void MicroCoreMetricPmuManager::leave_out_unavailable(const std::vector<std::string>& missing) {
    std::vector<std::string> events;
    std::vector<int> ids;
    for (size_t i = 0; i < events_.size(); ++i) {
        if (std::find(missing.begin(), missing.end(), events_[i]) != missing.end()) continue;
        events.push_back(events_[i]);
        ids.push_back(group_ids_[i]);
    }
    events_ = std::move(events);
    group_ids_ = std::move(ids);
    unavailable_ = missing;
    const std::unordered_set<std::string> set(missing.begin(), missing.end());
    for (auto* group : std::initializer_list<MetricGroupManager*>{topdown_.get(), memory_.get(), os_.get(),
                                                                   instruction_.get()}) {
        // Each group receives the whole set, including names only another group asked for.
        if (group != nullptr) group->set_unavailable_events(set);
    }
}

// ---------------------------------------------------------------------------
// Uncore and device tasks

namespace {

// Builds one group, or leaves it out with a warning when it cannot be made
// on this machine or finds nothing to count.
template <typename Group, typename Make>
std::unique_ptr<Group> optional_group(const std::string& table, Make&& make) {
    std::unique_ptr<Group> group;
    try {
        // An exception here costs just this one table. PCIEMetricManager, for example, throws when
        // lspci cannot be run.
        group = make();
    } catch (const std::exception& e) {
        pmu_managers_logger().warning("The {} table is left out: {}", table, e.what());
        return nullptr;
    }
    // After this check a non-null group is known to have events, at least when it is built.
    if (group->events().empty()) {
        pmu_managers_logger().warning("No {} device was found on this machine; the {} table is left out.", table, table);
        return nullptr;
    }
    return group;
}

}  // namespace

MicroUncoreMetricPmuManager::MicroUncoreMetricPmuManager(CPUType cpu_type, const MicroConfig& micro,
                                                         std::string machine_root, double raw_interval)
    : BasePmuManager("MicroUncoreMetricPmuManager") {
    const std::filesystem::path root(machine_root);
    if (micro.hha_enabled) {
        hha_ = optional_group<HHAMetricManager>("HHA", [&] { return std::make_unique<HHAMetricManager>(root); });
    }
    if (micro.ddrc_enabled) {
        ddrc_ = optional_group<DDRCMetricManager>(
            "DDRC", [&] { return std::make_unique<DDRCMetricManager>(root, raw_interval); });
    }
    if (micro.pa_enabled && pa_supported(cpu_type)) {
        pa_ = optional_group<PAMetricManager>("PA", [&] { return std::make_unique<PAMetricManager>(cpu_type, root); });
    }
    // Has to come last, once it is settled which groups exist.
    join_events();
}

// Rebuilds the list from the groups that are left, so open() can call it again after dropping
// some. Unlike the core list, it is not searched for duplicates.
void MicroUncoreMetricPmuManager::join_events() {
    events_.clear();
    for (const MetricGroupManager* group :
         std::initializer_list<const MetricGroupManager*>{hha_.get(), ddrc_.get(), pa_.get()}) {
        if (group != nullptr) events_.insert(events_.end(), group->events().begin(), group->events().end());
    }
}

// Table order is DDRC, HHA, PA, while the events are joined as HHA, DDRC, PA; the counts are found
// by name, so the two may differ.
std::vector<const MetricGroupManager*> MicroUncoreMetricPmuManager::table_groups() const {
    std::vector<const MetricGroupManager*> groups;
    for (const MetricGroupManager* group :
         std::initializer_list<const MetricGroupManager*>{ddrc_.get(), hha_.get(), pa_.get()}) {
        if (group != nullptr) groups.push_back(group);
    }
    return groups;
}

void MicroUncoreMetricPmuManager::open() {
    if (events_.empty()) return;
    // No pid is set here: the uncore events are counted without one even when the collector
    // follows a process.
    auto open_list = [this](const std::vector<std::string>& events) {
        corvo::PmuAttr::Params params;
        params.evtList = events;
        return corvo::PmuTask(corvo::COUNTING, corvo::PmuAttr(params), class_name());
    };
    try {
        task_ = open_list(events_);
        return;
    } catch (const corvo::PmuOpenError& e) {
        if (e.error_number != corvo::Error::LIBCORVO_ERR_INVALID_EVENT) throw;
    }
    // Some group names events this machine does not offer (a PMU missing
    // from the kernel's list): try each group alone and leave out the ones
    // the library refuses.
    bool dropped = false;
    // Takes the owning pointer by reference so that it can reset the member itself. A trial task
    // that opens is closed again at the end of the try block, before the joined list is opened.
    auto probe = [&](auto& group) {
        if (!group) return;
        try {
            const corvo::PmuTask trial = open_list(group->events());
        } catch (const corvo::PmuOpenError& alone) {
            if (alone.error_number != corvo::Error::LIBCORVO_ERR_INVALID_EVENT) return;
            pmu_managers_logger().warning("The {} table is left out: {}", group->name(), alone.error_info);
            // Must follow the warning, which still needs the group's name. Pointers obtained
            // earlier from table_groups() are invalid after this.
            group.reset();
            dropped = true;
        }
    };
    probe(hha_);
    probe(ddrc_);
    probe(pa_);
    // Brings events_ back in line with the groups that remain.
    join_events();
    // Every group refused: nothing to count. Otherwise open the rest (which
    // raises the library's error again when no group was to blame).
    if (dropped && events_.empty()) return;
    task_ = open_list(events_);
}

MicroDeviceMetricPmuManager::MicroDeviceMetricPmuManager(CPUType cpu_type, const MicroConfig& micro,
                                                         std::function<std::string()> lspci)
    : BasePmuManager("MicroDeviceMetricPmuManager") {
    // Returning here leaves pcie_ null, so open() has nothing to do, and lspci is not run on
    // processors without this group.
    if (!micro.pcie_enabled || !pcie_supported(cpu_type)) return;
    pcie_ = optional_group<PCIEMetricManager>("PCIE", [&] { return std::make_unique<PCIEMetricManager>(lspci); });
}

void MicroDeviceMetricPmuManager::open() {
    if (!pcie_ || pcie_->device_attrs().empty()) return;
    // Opened from device attributes instead of an event list. There is no second attempt: an error
    // goes to MicroarchInfo::open_pmu(), which warns or gives up depending on the other owners.
    task_ = corvo::PmuTask(pcie_->device_attrs(), class_name());
}

}  // namespace ostprof::microarch
