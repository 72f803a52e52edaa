// Sampling tasks: sampled events per core or per thread of each followed
// process, with call chains, trace point payloads and, for blocked samples,
// the time each thread spent switched out. A task owns its event
// descriptors, one ring buffer per core (perf_ring.h) that every event of
// the core writes into, and a thread that drains the rings when they are
// half full; reads drain them too and hand out the samples in time order.
// The task shares its symbol state (symbol_state.h) with the arrays it
// produced.
#pragma once

#include <memory>
#include <string>

#include "libcorvo/pmu.h"
#include "task.h"

namespace corvo_lib {

// Opens the events of `attr` for sampling under `root` ("cycles" when the
// list is empty); null with the last error set on failure.
std::unique_ptr<Task> open_sampling_task(const PmuAttr& attr, const std::string& root);

}  // namespace corvo_lib
