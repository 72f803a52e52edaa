// Soft-interrupt rates per CPU (system mode) or summed over all CPUs
// (process mode: soft interrupts are not counted per process).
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
    std::vector<CpuRecord> cur_, prev_;
    double prev_time_ = 0;
    bool has_prev_ = false;
};

}  // namespace ostprof
