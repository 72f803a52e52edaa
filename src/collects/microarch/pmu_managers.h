// The three counting tasks of the microarchitecture collector and the
// metric groups each one serves. Every task owner merges the events of its
// groups into one task, opens it, and drives it once per interval; the
// collector routes the counts back to the groups after the run.
//
// - core task (MicroCoreMetricPmuManager): top-down, memory, OS and
//   instruction groups; follows the profiled process or counts system-wide;
//   events grouped onto the counters per model; starts on the workload's
//   exec when the tool launched it.
// - uncore task (MicroUncoreMetricPmuManager): the DDRC, HHA and PA groups,
//   always system-wide.
// - device task (MicroDeviceMetricPmuManager): the PCIe group's device
//   metrics.
// A group that cannot be made on this machine (no such devices, an
// unreadable cpumask, no lspci, events the machine refuses) is left out
// with a warning; the other groups go on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collects/microarch/core_metric_groups.h"
#include "collects/microarch/pa_pcie_metric_groups.h"
#include "collects/microarch/uncore_metric_groups.h"
#include "corvo/pmu.h"
#include "corvo/task.h"
#include "utils/config.h"
#include "utils/cpu_check.h"

namespace ostprof::microarch {

// One counting task. Every operation but open() is the same for all owners
// and does nothing (reads nothing) while the task is not open.
class BasePmuManager {
public:
    virtual ~BasePmuManager() = default;
    BasePmuManager(const BasePmuManager&) = delete;
    BasePmuManager& operator=(const BasePmuManager&) = delete;

    // Builds the attributes and opens the task; nothing when the owner has
    // no events. Throws corvo::PmuOpenError, named after the owner's class,
    // when the library refuses.
    virtual void open() = 0;

    void enable() const;
    void disable() const;
    // The records since the last enable or read; empty while not open.
    corvo::PmuData read() const;
    void close();

    bool usable() const { return task_.is_open(); }
    // The library's task descriptor; -1 until a successful open.
    int pmu_id() const { return task_.pd(); }
    // The owner's class name, the collector name of its open errors.
    const std::string& class_name() const { return class_name_; }

protected:
    explicit BasePmuManager(std::string class_name) : class_name_(std::move(class_name)) {}

    corvo::PmuTask task_;

private:
    std::string class_name_;
};

class MicroCoreMetricPmuManager : public BasePmuManager {
public:
    // Builds the groups the switches of `micro` enable. Throws when a group
    // cannot be made for the processor (the top-down group of a model
    // without top-down events).
    MicroCoreMetricPmuManager(CPUType cpu_type, std::optional<int64_t> pid, bool enable_on_exec,
                              const MicroConfig& micro);

    // Opens one counting task with every event. When the library refuses an
    // event as unknown, each event is tried alone: the ones the machine
    // lacks are named in an "Open event" warning and left out (their table
    // cells become missing values), and the task opens with the others.
    void open() override;

    // The task's events: the groups' lists joined in the order top-down,
    // memory (with "cpu_cycles" ahead of its own events), OS, instruction,
    // each event once at its first position; without events left out by
    // open().
    const std::vector<std::string>& events() const { return events_; }
    // The counting group of each event, in the same order.
    const std::vector<int>& group_ids() const { return group_ids_; }
    // Events the machine could not count, in event order.
    const std::vector<std::string>& unavailable_events() const { return unavailable_; }

    const TopDownMetricManager* topdown_manager() const { return topdown_.get(); }
    const MemoryMetricManager* memory_manager() const { return memory_.get(); }
    const OSMetricManager* os_manager() const { return os_.get(); }
    const InstructionMetricManager* instruction_manager() const { return instruction_.get(); }
    // The present groups in the order of their tables: memory ("Common
    // Microarchitecture Metrics"), top-down, OS, instruction.
    std::vector<const CoreMetricGroupManager*> table_groups() const;

private:
    corvo::PmuAttr attributes() const;
    void leave_out_unavailable(const std::vector<std::string>& missing);

    CPUType cpu_type_;
    std::optional<int64_t> pid_;
    bool enable_on_exec_;
    std::unique_ptr<TopDownMetricManager> topdown_;
    std::unique_ptr<MemoryMetricManager> memory_;
    std::unique_ptr<OSMetricManager> os_;
    std::unique_ptr<InstructionMetricManager> instruction_;
    std::vector<std::string> events_;
    std::vector<int> group_ids_;
    std::vector<std::string> unavailable_;
};

class MicroUncoreMetricPmuManager : public BasePmuManager {
public:
    // Builds the HHA, DDRC and (on OstrelT5B and OstrelT5G) PA groups that
    // the switches of `micro` enable, from the devices under `machine_root`;
    // `raw_interval` is the sampling interval in seconds.
    MicroUncoreMetricPmuManager(CPUType cpu_type, const MicroConfig& micro, std::string machine_root,
                                double raw_interval);
    // Opens one system-wide counting task with every group's events. When
    // the library refuses an event as unknown, each group is tried alone
    // and the ones it refuses are left out with a warning.
    void open() override;
    // The HHA, DDRC and PA groups' lists joined in that order.
    const std::vector<std::string>& events() const { return events_; }

    const DDRCMetricManager* ddrc_manager() const { return ddrc_.get(); }
    const HHAMetricManager* hha_manager() const { return hha_.get(); }
    const PAMetricManager* pa_manager() const { return pa_.get(); }
    // The present groups in the order of their tables: DDRC, HHA, PA.
    std::vector<const MetricGroupManager*> table_groups() const;

private:
    void join_events();

    std::unique_ptr<HHAMetricManager> hha_;
    std::unique_ptr<DDRCMetricManager> ddrc_;
    std::unique_ptr<PAMetricManager> pa_;
    std::vector<std::string> events_;
};

class MicroDeviceMetricPmuManager : public BasePmuManager {
public:
    // Builds the PCIe group on OstrelT5B and OstrelT5G when `micro` enables
    // it; `lspci` gives the output of lspci on the measured machine.
    MicroDeviceMetricPmuManager(CPUType cpu_type, const MicroConfig& micro, std::function<std::string()> lspci);
    void open() override;
    // Number of device metrics the PCIe group asks for.
    size_t device_attr_count() const { return pcie_ ? pcie_->device_attrs().size() : 0; }
    const PCIEMetricManager* pcie_manager() const { return pcie_.get(); }

private:
    std::unique_ptr<PCIEMetricManager> pcie_;
};

// The processors with PA and with PCIe metrics.
bool pa_supported(CPUType cpu_type);
bool pcie_supported(CPUType cpu_type);

// A list as the debug log shows it: ['a', 'b'] or [1, 2].
std::string list_repr(const std::vector<std::string>& items);
std::string list_repr(const std::vector<int>& items);

}  // namespace ostprof::microarch
