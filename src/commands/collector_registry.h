// Which PMU collectors each processor family has, and how to build them.
// This is the one place where platforms are told apart for collection: the
// Ostrel collectors join it beside the x86 one.
#pragma once

#include "collects/collect_context.h"
#include "collects/microarch/micro_params.h"
#include "collects/parallel_collect_executor.h"

namespace ostprof {
class WorkloadEvent;
}

namespace ostprof::commands {

// The platform of the measured machine (by default the machine the program
// runs on): its processor type, hyper-threading and the PMU collector kinds
// its family offers.
Platform detect_platform(const MeasuredMachine& machine = MeasuredMachine());

// What the microarchitecture collector of Ostrel machines is built with.
microarch::MicroParams microarch_params(const CollectContext& context, WorkloadEvent* workload_event,
                                        double practical_interval);

// Builds the collectors of the context's platform, calling the context's
// PMU libraries (loaded before the first collector is built; when they
// cannot be, each PMU collector is left out with the reason).
// `workload_event` is the start event of a launched workload (null without
// one); the collector whose slice comes first (the factory's
// `start_on_exec`) opens its sessions to start counting on the workload's
// exec, the others count only in their own slices. Whatever a collector
// needs to know about the machine's uncore devices is discovered when it is
// built, for this run alone.
ParallelCollectExecutor::Factory collector_factory(const CollectContext& context, WorkloadEvent* workload_event);

}  // namespace ostprof::commands
