// PMU tasks over perf_event_open: counting, sampling with call chains, and
// the arrays of records handed to callers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "events.h"
#include "libcorvo/pmu.h"
#include "sysinfo.h"

namespace varnel {
class KernelSymbols;
class ProcessSymbols;
}  // namespace varnel

namespace corvo_lib {

// What the kernel told a sampling task about processes: module maps and
// command names. Kept after the processes exit so that delayed resolution
// still works; shared by the task and every array it produced.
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
    const char* comm(int pid);
    const char* intern(const std::string& text);

    Stack* stack_for(int pid, const uint64_t* addrs, int n, bool dwarf);

    std::atomic<bool> stop{false};
    std::mutex mutex;

private:
    struct Proc;
    Proc& proc(int pid);
    std::string root_;
    std::unique_ptr<varnel::KernelSymbols> kernel_;
    std::unordered_map<int, std::unique_ptr<Proc>> procs_;
    std::vector<std::unique_ptr<varnel::ProcessSymbols>> retired_;
    std::unordered_map<std::string, std::unique_ptr<std::string>> texts_;
};

// Samples of one read that still need their stacks.
struct SampleBatch {
    std::shared_ptr<SymbolState> state;
    bool dwarf = false;
    std::vector<uint64_t> chains;          // all call chains, back to back
    std::vector<uint32_t> chain_offset;    // per sample
    std::vector<uint32_t> chain_length;    // per sample
    std::vector<std::unique_ptr<char[]>> raw;  // trace point payloads
    std::vector<SampleRawData> raw_records;
};

// A raw payload with the layout needed to read its fields.
struct RawHolder {
    SampleRawData pub;
    const TraceFormat* format;
    uint32_t size;
};

// One array returned by a read: the records, and per record the batch and
// index that produced it (for delayed resolution).
struct DataBlock {
    std::vector<PmuData> records;
    std::vector<std::pair<std::shared_ptr<SampleBatch>, uint32_t>> sources;
    std::vector<std::shared_ptr<void>> keep;  // texts and payloads the records point to
};

// Registers a new block and returns the array pointer callers see.
PmuData* publish_block(std::unique_ptr<DataBlock> block);
// The block of an array pointer, null when unknown. The registry keeps it.
DataBlock* find_block(PmuData* data);
std::unique_ptr<DataBlock> take_block(PmuData* data);
// Rebinds a block after its records moved.
void rebind_block(PmuData* old_ptr, PmuData* new_ptr);
// Resolves the stacks of every sample of the array; 0 or -1.
int resolve_block(DataBlock& block);

class Task {
public:
    virtual ~Task() = default;
    virtual int enable() = 0;
    virtual int disable() = 0;
    // Number of records, -1 on error.
    virtual int read(PmuData** out) = 0;
    virtual void exit_resolution() {}
};

// Builds a task; null with the last error set on failure.
std::unique_ptr<Task> open_task(PmuTaskType type, const PmuAttr& attr, const std::string& root = "/");

}  // namespace corvo_lib
