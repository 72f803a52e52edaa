/*
 * Runs a list of collectors as one and merges their tables into a single sample. The constructor
 * fills the list for the chosen set, more can be added later, and one clock is handed to the
 * collectors in the list. A process tree, where there is one, is shared by three of them and
 * refreshed before they run, so that they work from the same members.
 */
#include "collects/macro_collector.h"

#include "collects/cpu_collector.h"
#include "collects/disk_collector.h"
#include "collects/memory_collector.h"
#include "collects/network_collector.h"
#include "collects/softirq_collector.h"

namespace ostprof {

MacroCollector::MacroCollector(std::optional<int> pid, std::optional<std::string> collect_type, std::string root,
                               ProcessScope scope)
    : BaseCollector(pid, root) {
    if (collect_type == COLLECT) {
        if (pid && scope == ProcessScope::Tree) tree_ = std::make_shared<ProcessTree>(*pid, root);
        add(std::make_unique<CpuCollector>(pid, root, scope, tree_));
        add(std::make_unique<MemoryCollector>(pid, root, scope, tree_));
        add(std::make_unique<DiskCollector>(pid, root, scope, tree_));
        add(std::make_unique<NetworkCollector>(root));
        add(std::make_unique<SoftIrqCollector>(pid, root));
    } else if (collect_type == WORKLOAD) {
        add(std::make_unique<CpuCollector>(std::nullopt, root));
        add(std::make_unique<MemoryCollector>(std::nullopt, root));
        add(std::make_unique<DiskCollector>(std::nullopt, root));
        add(std::make_unique<NetworkCollector>(root));
    }
}

void MacroCollector::add(std::unique_ptr<BaseCollector> collector) {
    if (collector) collectors_.push_back(std::move(collector));
}

void MacroCollector::set_clock(SampleClock clock) {
    for (auto& c : collectors_) c->set_clock(clock);
    // The move comes last because the loop above still needs the clock intact. A collector added
    // after this call does not get it.
    BaseCollector::set_clock(std::move(clock));
}

MacroData MacroCollector::do_collect() {
    MacroData out;
    if (tree_) tree_->refresh();
    for (auto& c : collectors_) {
        MacroData part = c->collect();
        // Tables are keyed by name: if two collectors give the same name, the later one in the
        // list wins.
        for (auto& [name, table] : part) out.insert_or_assign(name, std::move(table));
    }
    return out;
}

MacroData MacroCollector::header_only() const {
    // Only reached when merging itself failed; each collector guards its own
    // sample, so there is nothing sensible to add here.
    return {};
}

}  // namespace ostprof
