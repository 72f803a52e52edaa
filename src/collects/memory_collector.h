// Memory and swap use, for the whole system, for one process, or for the
// process tree of a launched workload.
//
// For a tree, every column is a sum over the live members (memory is a
// snapshot: an ended process holds none). RSS and VSZ count pages that
// members share (libraries, pages shared since a fork) once per member, as
// adding up the processes' own figures does; PSS shares such pages out and
// USS counts only private pages, so those two are the tree's true totals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "collects/base_collector.h"
#include "collects/process_tree.h"
#include "utils/meminfo.h"

namespace ostprof {

class MemoryCollector : public BaseCollector {
public:
    // With a pid, `scope` chooses the process alone or its whole tree; see
    // CpuCollector for `shared_tree`.
    explicit MemoryCollector(std::optional<int> pid = std::nullopt, std::string root = "/",
                             ProcessScope scope = ProcessScope::Process,
                             std::shared_ptr<ProcessTree> shared_tree = nullptr);

    // One reading of /proc/meminfo.
    VirtualMemory virtual_memory();

protected:
    MacroData do_collect() override;
    MacroData header_only() const override;

private:
    Table mem_info_system(const VirtualMemory& vm);
    Table swap_mem_system(const VirtualMemory& vm);
    Table mem_info_process(const VirtualMemory& vm);
    Table swap_mem_process();
    // VmRSS and VmSize (kB) of one process; false when either is missing.
    bool rss_vsz(const std::string& status_path, int64_t& rss, int64_t& vsz);
    // Pss, Private_Clean + Private_Dirty and Swap (kB) of one process, added
    // to the three sums.
    void add_smaps(const std::string& pid_dir, int64_t& pss, int64_t& uss, int64_t& swap);
    // Closes the kept files of members that have ended.
    void forget_ended_members();

    bool rollup_missing_ = false;
    std::string status_path_;
    std::shared_ptr<ProcessTree> tree_;
    bool refresh_tree_ = false;
    std::unordered_map<int, uint64_t> read_members_;  // pid to start time
};

}  // namespace ostprof
