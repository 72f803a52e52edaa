// Soft-interrupt rates per online CPU (system mode) or summed over the
// online CPUs (process mode: soft interrupts are not counted per process).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "collects/base_collector.h"

namespace ostprof {

class SoftIrqCollector : public BaseCollector {
public:
    explicit SoftIrqCollector(std::optional<int> pid = std::nullopt, std::string root = "/");

protected:
    MacroData do_collect() override;
    MacroData header_only() const override;

private:
    // Per CPU: NET_TX, NET_RX, BLOCK, SCHED counts since boot.
    struct CpuRecord {
        std::string name;
        std::array<int64_t, 4> counts{};
    };
    // Takes the CPUs to report from the title line into cur_ (names, counts
    // 0) and their column numbers into columns_; returns their count.
    size_t select_columns(std::string_view titles, const std::vector<int>& online, size_t ncpu);

    std::vector<CpuRecord> cur_, prev_;
    std::vector<size_t> columns_;
    double prev_time_ = 0;  // monotonic stamp of prev_
    bool has_prev_ = false;
};

}  // namespace ostprof
