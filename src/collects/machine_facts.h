// The facts about the running machine that a result file records under
// "System Architecture": the processor type, the model name and vendor from
// /usr/bin/lscpu, hyper-threading and the number of online logical CPUs.
#pragma once

#include <string>

#include "report/result_document.h"
#include "utils/measured_machine.h"

namespace ostprof {

// "Model Name" and "Vendor ID" of lscpu output: the first line starting with
// "BIOS Model name:" or "Model name:", and the first starting with
// "Vendor ID:" or "BIOS Vendor ID:"; the value is the text between the
// first and second colon with every blank removed; empty when no line
// matches.
struct LscpuFacts {
    std::string model_name;
    std::string vendor_id;
};
LscpuFacts parse_lscpu(const std::string& output);

// The facts of the measured machine. When lscpu cannot be run, its two
// entries are "N/A" and a warning says why; an interrupt while it runs is
// passed on. A simulated machine's facts carry its name as
// "Simulated Machine", so that its result is never taken for a real one.
SystemArchitecture running_system_architecture(const MeasuredMachine& machine);

}  // namespace ostprof
