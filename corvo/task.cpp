#include "corvo/task.h"

#include <utility>

namespace corvo {

PmuTask::PmuTask(PmuTaskType collect_type, const PmuAttr& pmu_attr, const std::string& collector) {
    const int pd = open(collect_type, pmu_attr);
    // Reads the library's error state right after the call, while it still
    // describes this open.
    handle_pmu_open_error(pd, collector);
    pd_ = pd;
}

PmuTask::PmuTask(const std::vector<PmuDeviceAttr>& device_attr, const std::string& collector) {
    const int pd = device_open(device_attr);
    handle_pmu_open_error(pd, collector);
    pd_ = pd;
}

PmuTask::PmuTask(PmuTask&& other) noexcept : pd_(std::exchange(other.pd_, -1)) {}

PmuTask& PmuTask::operator=(PmuTask&& other) noexcept {
    if (this != &other) {
        close();
        pd_ = std::exchange(other.pd_, -1);
    }
    return *this;
}

PmuTask::~PmuTask() { close(); }

int PmuTask::enable() const { return corvo::enable(pd_); }
int PmuTask::disable() const { return corvo::disable(pd_); }
PmuData PmuTask::read() const { return corvo::read(pd_); }
void PmuTask::stop() const { corvo::stop(pd_); }
void PmuTask::exit() const { corvo::exit(pd_); }

void PmuTask::close() noexcept {
    const int pd = std::exchange(pd_, -1);
    if (pd < 0) return;
    try {
        corvo::close(pd);
    } catch (...) {
        // The libraries were loaded when the task opened; a close cannot
        // fail to find them, and a destructor must not throw either way.
    }
}

}  // namespace corvo
