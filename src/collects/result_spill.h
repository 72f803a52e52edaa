// The private file a collection writes each interval's tables to as it takes
// them, so that a run of a day holds no more in memory than a run of a
// minute. Each OS sample and each parsed PMU record is appended as one
// record in a compact binary form; only where each record starts stays in
// memory. The save reads the records back in order.
//
// The file lives in the output directory. It is created without a name
// where the file system allows it (O_TMPFILE), else under a private name
// with mode 0600 that is removed at once while the descriptor stays open:
// either way no name is left behind, whatever ends the run (a signal or a
// crash included).
//
// Hotspot records are stored by reference: every text (command, module,
// function, frame) and every caller chain is kept once, in memory, and an
// interval's entries refer to them with their periods.
//
// A write that fails (a full disk) marks the spill failed: what was written
// before stays readable, every later append is refused, and the owner is
// told once through the failure callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "collects/collected_data.h"
#include "utils/unique_handles.h"

namespace ostprof {

// The lists of a collection that go to the spill file.
enum class SpillList { Counting, Sampling, Spe, Os };

class ResultSpill {
public:
    // Creates the spill file in `directory` (absent: the current one).
    // Throws CollectError naming the directory when it cannot.
    static std::unique_ptr<ResultSpill> create(const std::optional<std::string>& directory);

    // A spill over an open read-write descriptor. `capacity`, when given,
    // is the most bytes the file may hold: a write beyond it fails as on a
    // full disk.
    explicit ResultSpill(UniqueFd fd, std::optional<uint64_t> capacity = std::nullopt);
    ResultSpill(const ResultSpill&) = delete;
    ResultSpill& operator=(const ResultSpill&) = delete;

    // Called once, on the first failed write, with the failure's text.
    void on_failure(std::function<void(const std::string&)> callback);

    // Appends one OS sample. False when the spill failed (now or before).
    bool append(const MacroRecord& sample);
    // Appends the parsed records of a PMU list, in order. False when the
    // spill failed; records written before the failure stay.
    bool append(SpillList list, const CollectedList& records);

    // Records appended to a list so far.
    size_t count(SpillList list) const;
    // Reads a list back, in the order it was appended.
    CollectedList read(SpillList list) const;
    MacroList read_os() const;

    bool failed() const;
    // The failure's text ("No space left on device"), empty without one.
    std::string error() const;
    // Bytes written so far.
    uint64_t size() const;
    // Distinct caller chains and texts kept for the hotspot records.
    size_t distinct_chains() const;
    size_t distinct_texts() const;

private:
    struct Span {
        uint64_t offset;
        uint32_t size;
    };
    struct ChainHash {
        size_t operator()(const std::vector<uint32_t>& chain) const;
    };

    bool write_record(SpillList list, const std::string& bytes);
    void fail(int err);
    std::string read_span(const Span& span) const;
    void encode_record(std::string& out, const CollectedRecord& record);
    CollectedRecord decode_record(std::string_view bytes) const;
    uint32_t text_id(const std::string& text);
    uint32_t chain_id(const std::vector<std::string>& callers);

    UniqueFd fd_;
    std::optional<uint64_t> capacity_;
    mutable std::mutex mutex_;
    uint64_t end_ = 0;
    std::vector<Span> spans_[4];
    int error_ = 0;
    std::function<void(const std::string&)> on_failure_;
    // Hotspot texts and caller chains, each kept once.
    std::vector<std::string> texts_;
    std::unordered_map<std::string, uint32_t> text_ids_;
    std::vector<std::vector<uint32_t>> chains_;
    std::unordered_map<std::vector<uint32_t>, uint32_t, ChainHash> chain_ids_;
    std::string buffer_;  // the record being encoded
};

}  // namespace ostprof
