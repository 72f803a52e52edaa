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
// function, frame) and every caller chain is written once, as a definition
// in the file, and an interval's entries refer to them with their periods.
// Only the ids of the most recent texts and chains stay in memory: past that
// bound the memory is cleared, and a text or chain seen again is defined
// again, so that a day of ever new stacks does not grow the process.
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
    // `cached_ids` bounds the texts and chains whose ids are remembered.
    explicit ResultSpill(UniqueFd fd, std::optional<uint64_t> capacity = std::nullopt,
                         size_t cached_ids = size_t{1} << 16);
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

    // Gives the file's space back (the records are read back by then);
    // nothing can be read or appended afterwards.
    void close();

    bool failed() const;
    // The failure's text ("No space left on device"), empty without one.
    std::string error() const;
    // Bytes written so far.
    uint64_t size() const;
    // Caller chains and texts defined for the hotspot records (one seen
    // again after the memory was cleared counts again).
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
    // The texts and chains defined in the file, by id, for reading back.
    struct Dictionary {
        std::vector<std::string> texts;
        std::vector<std::vector<uint32_t>> chains;
    };
    // Definitions live in a list of their own, beside the four lists.
    static constexpr int kDefinitions = 4;

    bool write_record(int list, const std::string& bytes);
    void fail(int err);
    std::string read_span(const Span& span) const;
    Dictionary read_dictionary() const;
    bool encode_record(std::string& out, const CollectedRecord& record);
    static CollectedRecord decode_record(std::string_view bytes, const Dictionary& dictionary);
    // The id of a text or chain, defining it in the file when it is new;
    // nothing when that definition could not be written.
    std::optional<uint32_t> text_id(const std::string& text);
    std::optional<uint32_t> chain_id(const std::vector<std::string>& callers);
    void forget_ids_when_full();

    UniqueFd fd_;
    std::optional<uint64_t> capacity_;
    mutable std::mutex mutex_;
    uint64_t end_ = 0;
    std::vector<Span> spans_[5];
    int error_ = 0;
    std::function<void(const std::string&)> on_failure_;
    // The ids of recent hotspot texts and caller chains.
    size_t cached_ids_;
    uint32_t texts_defined_ = 0;
    uint32_t chains_defined_ = 0;
    std::unordered_map<std::string, uint32_t> text_ids_;
    std::unordered_map<std::vector<uint32_t>, uint32_t, ChainHash> chain_ids_;
    std::string buffer_;      // the record being encoded
    std::string definition_;  // the definition being written
};

}  // namespace ostprof
