// What the measuring subcommands measure and with which PMU libraries: the
// machine the program runs on and the program's own libraries, unless the
// program was started by the test suite's simulator, which passes a
// simulated machine and the PMU library's test double.
#pragma once

#include "collects/collect_context.h"
#include "utils/measured_machine.h"

namespace ostprof::commands {

struct RunTarget {
    MeasuredMachine machine;
    PmuLibraries pmu_libraries;
};

}  // namespace ostprof::commands
