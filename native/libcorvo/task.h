// The PMU task behind a task descriptor: what every kind of task offers to
// the exported calls, and the one place that builds a task of the kind the
// caller asked for. A task owns its kernel events (and, for sampling, their
// ring buffers and drain thread) from open to destruction.
#pragma once

#include <memory>
#include <string>

#include "libcorvo/pmu.h"

namespace corvo_lib {

class Task {
public:
    virtual ~Task() = default;
    virtual int enable() = 0;
    virtual int disable() = 0;
    // Number of records, -1 on error.
    virtual int read(PmuData** out) = 0;
    virtual void exit_resolution() {}
};

// Builds a task of kind `type` (a PmuTaskType, or any other number a C
// caller passed); null with the last error set on failure.
std::unique_ptr<Task> open_task(int type, const PmuAttr& attr, const std::string& root = "/");

}  // namespace corvo_lib
