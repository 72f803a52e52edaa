// What the kernel told a sampling task about processes: module maps and
// command names, and the symbols resolved from them. Owned jointly (shared)
// by the sampling task and every array of records it produced, so that
// delayed resolution still works after the task or the processes are gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "libcorvo/pmu.h"

namespace varnel {
class KernelSymbols;
class ProcessSymbols;
}  // namespace varnel

namespace corvo_lib {

class SymbolState {
public:
    explicit SymbolState(std::string root);
    ~SymbolState();

    // First sight of a process: its current maps and command name.
    void ensure_process(int pid);
    void add_map(int pid, uint64_t start, uint64_t len, uint64_t pgoff, const std::string& path);
    void set_comm(int pid, const std::string& comm);
    // The process replaced its program: its old maps no longer apply.
    void exec_process(int pid);
    // A new process starts with a copy of its parent's maps.
    void fork_process(int parent, int child);
    // The process ended: what is known of it can go once no array of
    // records may still point into its symbols (forget_exited).
    void exit_process(int pid);
    // Drops the processes that ended and the symbols an exec replaced. The
    // caller makes sure that no array of records from this state is alive
    // and that no record of those processes waits to be made into one.
    void forget_exited();
    const char* comm(int pid);
    const char* intern(const std::string& text);

    Stack* stack_for(int pid, const uint64_t* addrs, int n, bool dwarf);

    // Reads the kernel's symbols now, so that the first resolution of a
    // kernel address does not wait for it. Safe beside resolutions in
    // progress: the symbols are read once, and a resolution that needs them
    // meanwhile waits for that read.
    void load_kernel_symbols() const;

    // Set by PmuExit: resolutions in progress stop at their next stack.
    std::atomic<bool> stop{false};
    // Guards everything above; held by whoever reads or adds.
    std::mutex mutex;

private:
    struct Proc;
    Proc& proc(int pid);
    std::string root_;
    std::unique_ptr<varnel::KernelSymbols> kernel_;
    std::unordered_map<int, std::unique_ptr<Proc>> procs_;
    std::vector<std::unique_ptr<varnel::ProcessSymbols>> retired_;
    std::vector<int> exited_;         // ended since the last forget_exited
    std::vector<int> exited_before_;  // ended before it, forgotten at the next
    std::unordered_map<std::string, std::unique_ptr<std::string>> texts_;
};

}  // namespace corvo_lib
