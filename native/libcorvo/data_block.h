// The arrays of records that reads hand to callers. Each array handed out is
// owned by a DataBlock in one process-wide registry, keyed by the array's
// address, from the read that made it until PmuDataFree; the block also keeps
// alive everything its records point to (event names, command names, raw
// payloads, and for samples the call chains and symbol state that delayed
// resolution needs).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "events.h"
#include "libcorvo/pmu.h"
#include "symbol_state.h"

namespace corvo_lib {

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

}  // namespace corvo_lib
