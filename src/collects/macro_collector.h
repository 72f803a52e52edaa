// All OS metric tables of one sample, from an ordered list of collectors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collects/base_collector.h"
#include "collects/process_tree.h"

namespace ostprof {

class MacroCollector : public BaseCollector {
public:
    // Collector sets: "collect" (the `collect` run, process mode when a pid
    // is given, soft interrupts included) and "workload" (all system-wide,
    // for the stability check). Any other type starts empty.
    inline static const std::string COLLECT = "collect";
    inline static const std::string WORKLOAD = "workload";

    // With a pid in "collect" mode, `scope` chooses what the per-process
    // tables cover: the process alone, or its whole tree (scanned once per
    // sample and shared by the CPU, memory and disk collectors).
    explicit MacroCollector(std::optional<int> pid = std::nullopt,
                            std::optional<std::string> collect_type = std::nullopt, std::string root = "/",
                            ProcessScope scope = ProcessScope::Process);

    void add(std::unique_ptr<BaseCollector> collector);
    size_t size() const { return collectors_.size(); }
    void set_clock(SampleClock clock) override;

protected:
    MacroData do_collect() override;
    MacroData header_only() const override;

private:
    std::vector<std::unique_ptr<BaseCollector>> collectors_;
    std::shared_ptr<ProcessTree> tree_;
};

}  // namespace ostprof
