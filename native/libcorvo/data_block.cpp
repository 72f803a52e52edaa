/*
 * Keeps a process-wide map from record array addresses to the blocks that own them, guarded by one
 * mutex. A block enters through publish_block(), may change its key in rebind_block(), and leaves
 * with take_block(), while resolve_block() works on the block itself and fills in stacks.
 */
#include "data_block.h"

#include <mutex>
#include <unordered_map>

#include "common.h"

namespace corvo_lib {

namespace {
std::mutex& block_mutex() {
    static std::mutex m;
    return m;
}
std::unordered_map<PmuData*, std::unique_ptr<DataBlock>>& blocks() {
    static auto* b = new std::unordered_map<PmuData*, std::unique_ptr<DataBlock>>();
    return *b;
}
}  // namespace

PmuData* publish_block(std::unique_ptr<DataBlock> block) {
    // An empty vector may have a null data(); reserving one element gives even an empty read its
    // own key.
    if (block->records.capacity() == 0) block->records.reserve(1);
    PmuData* p = block->records.data();
    std::lock_guard<std::mutex> lock(block_mutex());
    blocks()[p] = std::move(block);
    return p;
}

DataBlock* find_block(PmuData* data) {
    std::lock_guard<std::mutex> lock(block_mutex());
    auto it = blocks().find(data);
    return it == blocks().end() ? nullptr : it->second.get();
}

// Ownership passes to the caller, so the block's destruction happens outside the registry lock.
std::unique_ptr<DataBlock> take_block(PmuData* data) {
    std::lock_guard<std::mutex> lock(block_mutex());
    auto it = blocks().find(data);
    if (it == blocks().end()) return nullptr;
    auto b = std::move(it->second);
    blocks().erase(it);
    return b;
}

void rebind_block(PmuData* old_ptr, PmuData* new_ptr) {
    if (old_ptr == new_ptr) return;
    std::lock_guard<std::mutex> lock(block_mutex());
    auto it = blocks().find(old_ptr);
    if (it == blocks().end()) return;
    auto b = std::move(it->second);
    blocks().erase(it);
    blocks()[new_ptr] = std::move(b);
}

int resolve_block(DataBlock& block) {
    for (size_t i = 0; i < block.records.size(); ++i) {
        auto& [batch, index] = block.sources[i];
        // Records that already have a stack are skipped, so a repeated call continues where a
        // stopped one ended.
        if (!batch || block.records[i].stack != nullptr) continue;
        uint32_t len = batch->chain_length[index];
        if (len == 0) continue;
        std::lock_guard<std::mutex> lock(batch->state->mutex);
        if (batch->state->stop.load()) {
            return fail(LIBCORVO_ERR_INVALID_PMU_DATA, "Symbol resolution was stopped");
        }
        // With offsets {0, 3} and lengths {3, 2}, index 1 passes chains[3] and chains[4].
        block.records[i].stack = batch->state->stack_for(block.records[i].pid,
                                                         batch->chains.data() + batch->chain_offset[index],
                                                         static_cast<int>(len), batch->dwarf);
    }
    succeed();
    return 0;
}

}  // namespace corvo_lib
