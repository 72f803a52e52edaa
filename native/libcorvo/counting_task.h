// Counting tasks: one kernel counter per event and core (system-wide or
// uncore) or per event and thread of each followed process. A task owns its
// counter descriptors and closes them when it is destroyed; each read gives
// one record per event and core (or per event and process) with the counts
// of the window since the last enable or read, scaled for multiplexing.
#pragma once

#include <memory>
#include <string>

#include "libcorvo/pmu.h"
#include "task.h"

namespace corvo_lib {

// Opens the events of `attr` for counting under `root`; null with the last
// error set on failure (the counters opened so far are closed again).
std::unique_ptr<Task> open_counting_task(const PmuAttr& attr, const std::string& root);

}  // namespace corvo_lib
