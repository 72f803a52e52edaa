// The owner of one open PMU task. Opening it either gives a task that is
// open or throws PmuOpenError, so there is never a half-opened task to
// check for -1; the task is closed exactly once: by close() or by the
// destructor of whichever object holds it last. Move-only.
#pragma once

#include <string>
#include <vector>

#include "corvo/device.h"
#include "corvo/errors.h"
#include "corvo/pmu.h"

namespace corvo {

class PmuTask {
public:
    // Holds no task (also the state of a task that was moved from or closed).
    PmuTask() = default;
    // Opens a task of `collect_type` with `pmu_attr`. When the library
    // refuses, throws PmuOpenError with the message for `collector`
    // (handle_pmu_open_error), carrying the library's error number and text.
    PmuTask(PmuTaskType collect_type, const PmuAttr& pmu_attr, const std::string& collector);
    // Opens a device-metric task (device_open) over `device_attr`; throws
    // the same way.
    PmuTask(const std::vector<PmuDeviceAttr>& device_attr, const std::string& collector);

    PmuTask(PmuTask&& other) noexcept;
    // Closes the task this object held before taking over the other's.
    PmuTask& operator=(PmuTask&& other) noexcept;
    PmuTask(const PmuTask&) = delete;
    PmuTask& operator=(const PmuTask&) = delete;
    ~PmuTask();

    bool is_open() const { return pd_ >= 0; }
    explicit operator bool() const { return is_open(); }
    // The library's task descriptor; -1 without a task.
    int pd() const { return pd_; }

    // The task-path calls on this task; the library's results are passed on.
    int enable() const;
    int disable() const;
    PmuData read() const;
    void stop() const;
    // Cuts a running symbol resolution short.
    void exit() const;

    // Closes the task now; the object then holds none. Closing an object
    // without a task does nothing.
    void close() noexcept;

private:
    int pd_ = -1;
};

}  // namespace corvo
