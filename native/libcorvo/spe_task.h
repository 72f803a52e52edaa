// SPE sampling tasks: one SPE event per core (system-wide) or per thread of
// each followed process and core, on the SPE unit that covers the core. A
// task owns its event descriptors and, per core, the metadata page, the
// side-band ring and the AUX area the kernel writes SPE records into
// (events of the same core share them), plus a thread that drains them
// when the kernel signals data; reads drain them too and hand out one
// record with an SPE extension per sampled operation that passes the
// task's filters.
#pragma once

#include <memory>
#include <string>

#include "libcorvo/pmu.h"
#include "task.h"

namespace corvo_lib {

// Opens an SPE sampling task under `root`; null with the last error set on
// failure: LIBCORVO_ERR_SPE_UNAVAIL where the kernel offers no SPE unit (or
// none covering the task's cores), the filter errors of spe_config_words,
// and the errors of opening and mapping the events.
std::unique_ptr<Task> open_spe_task(const PmuAttr& attr, const std::string& root);

}  // namespace corvo_lib
