/*
 * Decides which PMU collectors a processor gets and builds them on request. detect_platform
 * matches the processor type against a table of families and records the collector kinds on offer.
 * The factory from collector_factory is then called with one kind at a time and picks the class by
 * kind and platform. It answers null when a kind cannot be provided, so a caller must be ready for
 * a missing collector. A new family needs both a table row and a matching branch in the factory.
 */
#include "commands/collector_registry.h"

#include <cstdio>
#include <fstream>

#include "collects/hotspot_info.h"
#include "collects/microarch/microarch_info.h"
#include "collects/spe_info.h"
#include "corvo/loader.h"
#include "utils/cpu_check.h"
#include "utils/logger.h"
#include "utils/workload.h"
#include "x86/collects/device_manager.h"
#include "x86/collects/micro_data_collector.h"

namespace ostprof::commands {

namespace {

// Pairs a test on the processor type with the collector kinds offered when it holds. Rows are
// tried in order and the first match wins, so a narrower test has to stand before a wider one.
struct PlatformFamily {
    bool (*matches)(CPUType type);
    std::vector<CollectorKind> kinds;
};

const PlatformFamily kFamilies[] = {
    {CPUModel::is_x86_type, {CollectorKind::Micro, CollectorKind::Hotspot}},
    {CPUModel::is_ostrel_type, {CollectorKind::Micro, CollectorKind::Hotspot, CollectorKind::Spe}},
};

// The kernel's perf_event_paranoid on the measured machine, when readable.
std::optional<int> perf_event_paranoid(const MeasuredMachine& machine) {
    // A root of "/" is emptied so that the path starts with a single slash; a root such as
    // "/mnt/box" gives "/mnt/box/proc/sys/kernel/perf_event_paranoid".
    std::string root = machine.root();
    if (root == "/") root.clear();
    std::ifstream in(root + "/proc/sys/kernel/perf_event_paranoid");
    int value = 0;
    // A file that cannot be opened and one that does not start with a number both end in an empty
    // result. Negative values are valid and are returned as they are.
    if (in >> value) return value;
    return std::nullopt;
}

}  // namespace

microarch::MicroParams microarch_params(const CollectContext& context, WorkloadEvent* workload_event,
                                        double practical_interval) {
    microarch::MicroParams params;
    // Two intervals are passed on: the one the factory was called with, and below it the one the
    // user asked for, which may differ.
    params.interval = practical_interval;
    params.raw_interval = context.interval;
    params.pid = context.pid;
    params.workload_event = workload_event;
    params.config = context.config;
    params.output_path = context.output;
    params.cpu_type = context.platform.cpu_type;
    params.hyper_thread = context.platform.hyper_threading;
    params.command = context.command;
    params.machine_root = context.machine.root();
    // Captures a copy of the machine, so the callback does not depend on the context's lifetime,
    // and lspci is asked for only when the callback is invoked.
    params.lspci = [machine = context.machine] { return machine.lspci(); };
    return params;
}

Platform detect_platform(const MeasuredMachine& machine) {
    Platform platform;
    platform.cpu_type = machine.cpu_model().get_cpu_type();
    platform.hyper_threading = machine.cpu_model().is_hyperthreading_enabled();
    // A processor that no row matches leaves pmu_collectors as the Platform default made it; this
    // is not an error here.
    for (const auto& family : kFamilies) {
        if (family.matches(platform.cpu_type)) {
            platform.pmu_collectors = family.kinds;
            break;
        }
    }
    return platform;
}

ParallelCollectExecutor::Factory collector_factory(const CollectContext& context, WorkloadEvent* workload_event) {
    // Captures the context by reference and the event as a plain pointer, so both must outlive the
    // returned factory and its calls. The context is read at each call, not when the factory is
    // made.
    return [&context, workload_event](CollectorKind kind, double practical_interval,
                                      bool start_on_exec) -> std::unique_ptr<BaseSerialCollector> {
        // Only the collector whose slice comes first starts on the workload's
        // exec; the others count in their own slices only.
        WorkloadEvent* const exec_event = start_on_exec ? workload_event : nullptr;
        // Runs ahead of the choice of collector, so chosen libraries are required for every kind;
        // the program's default libraries skip this step.
        if (!context.pmu_libraries.program_default()) {
            corvo::require_native_libraries(context.pmu_libraries.varnel_path, context.pmu_libraries.corvo_path);
        }
        if (kind == CollectorKind::Micro && context.platform.x86()) {
            x86::X86Platform platform = x86::X86Platform::of_run(context);
            // Reads the processor type from platform, so it has to stay before the call below that
            // moves platform away.
            x86::UncoreEventLookup devices = x86::discover_run_devices(platform.cpu_type);
            try {
                return std::make_unique<x86::MicroDataCollector>(practical_interval, context.interval, context.pid,
                                                                 exec_event, context.config, std::move(platform),
                                                                 std::move(devices));
            } catch (const x86::NoHardwareCounters& e) {
                // Left out of the run: one notice instead of zero tables.
                std::printf("%s\n", x86::no_hardware_counters_notice(e, perf_event_paranoid(context.machine)).c_str());
                std::fflush(stdout);
                return nullptr;
            }
        }
        if (kind == CollectorKind::Micro && context.platform.ostrel()) {
            return std::make_unique<microarch::MicroarchInfo>(
                microarch_params(context, exec_event, practical_interval));
        }
        if (kind == CollectorKind::Spe && context.platform.ostrel()) {
            return std::make_unique<SpeInfo>(practical_interval, context.config, context.pid, exec_event);
        }
        // Hotspot collection uses the same class on both families, unlike the Micro kind, which
        // has a class for each.
        if (kind == CollectorKind::Hotspot && (context.platform.x86() || context.platform.ostrel())) {
            return std::make_unique<HotspotInfo>(practical_interval, context.config, context.pid, exec_event,
                                                 context.machine.root());
        }
        // Reached when no branch above fits, for example Spe on an x86 machine; the kind is
        // skipped with a debug message.
        get_logger("commands.collector_registry")
            .debug("No {} collector is available in this build.", collector_kind_key(kind));
        return nullptr;
    };
}

}  // namespace ostprof::commands
