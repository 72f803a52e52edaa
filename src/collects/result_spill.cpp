/*
 * Moves collected samples out of memory into a temporary file and rebuilds them on request.
 * Appending encodes a record into a byte buffer and writes it at the end of the file, and an
 * in-memory list of spans per record kind remembers where it lies. Texts and call chains in
 * hotspot entries are stored once as definitions and named by number, so reading such records back
 * first rebuilds the dictionary from the definition spans. Public calls that touch this state take
 * one mutex, while the private helpers rely on their caller holding it. The first write error is
 * permanent: later appends are refused, but whole records written before it stay readable.
 */
#include "collects/result_spill.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "utils/exceptions.h"

namespace ostprof {

namespace {

// Cell tags.
enum : uint8_t { kAbsent, kFalse, kTrue, kInt, kDouble, kText };

// Seven bits go into each byte, lowest first, and a set high bit says that more follow. 300
// becomes 0xAC 0x02: its low seven bits are 0x2C, plus 0x80, then 300 >> 7 is 2. Values below 128
// take one byte.
void put_varint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
// become 0, 1, 2, 3. Without it, -1 would take ten bytes as a varint.
void put_signed(std::string& out, int64_t v) {
    put_varint(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

void put_text(std::string& out, std::string_view text) {
    put_varint(out, text.size());
    out.append(text);
}

// The raw bytes in the machine's own order bring back exactly the same value, which is enough
// because the same process reads them.
void put_double(std::string& out, double d) {
    char bytes[sizeof d];
    std::memcpy(bytes, &d, sizeof d);
    out.append(bytes, sizeof d);
}

// The row count comes first, then for each row its cell count and cells, so rows may differ in
// length. Each cell starts with its tag, which tells Reader::table how many bytes to take next;
// the tags and their payloads must match on both sides.
void put_table(std::string& out, const Table& table) {
    put_varint(out, table.size());
    for (const Row& row : table) {
        put_varint(out, row.size());
        for (const Value& cell : row) {
            const auto& v = cell.storage();
            if (std::holds_alternative<Absent>(v)) {
                out.push_back(static_cast<char>(kAbsent));
            } else if (const bool* b = std::get_if<bool>(&v)) {
                out.push_back(static_cast<char>(*b ? kTrue : kFalse));
            } else if (const int64_t* i = std::get_if<int64_t>(&v)) {
                out.push_back(static_cast<char>(kInt));
                put_signed(out, *i);
            } else if (const double* d = std::get_if<double>(&v)) {
                out.push_back(static_cast<char>(kDouble));
                put_double(out, *d);
            } else {
                out.push_back(static_cast<char>(kText));
                put_text(out, std::get<std::string>(v));
            }
        }
    }
}

// Reads what the put_ functions wrote; a record that ends early is a fault
// of this program, not of the user's data.
class Reader {
public:
    // Keeps only a view: the bytes must outlive the reader, so callers hold them in a named string
    // or in a temporary that lives through the whole call.
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    uint64_t varint() {
        uint64_t v = 0;
        // Shifts run from 0 to 63, which allows ten bytes, as many as a 64-bit value can need. A
        // tenth byte that still announces another one ends in the exception below.
        for (int shift = 0; shift < 64; shift += 7) {
            const auto byte = static_cast<uint8_t>(take(1).front());
            v |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return v;
        }
        throw std::runtime_error("corrupt number in the spill file");
    }
    int64_t signed_varint() {
        const uint64_t v = varint();
        // Undoes put_signed: ~(v & 1) + 1 is all ones for an odd v and zero for an even one. For 5
        // this gives 2 ^ -1, which is -3; for 4 it gives 2.
        return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
    }
    uint8_t byte() { return static_cast<uint8_t>(take(1).front()); }
    double real() {
        double d;
        std::memcpy(&d, take(sizeof d).data(), sizeof d);
        return d;
    }
    std::string text() {
        const uint64_t n = varint();
        return std::string(take(n));
    }
    Table table() {
        Table table(varint());
        for (Row& row : table) {
            row.resize(varint());
            for (Value& cell : row) {
                switch (byte()) {
                    // No payload follows this tag, and the cell stays as resize made it.
                    case kAbsent: break;
                    case kFalse: cell = Value(false); break;
                    case kTrue: cell = Value(true); break;
                    case kInt: cell = Value(static_cast<long long>(signed_varint())); break;
                    case kDouble: cell = Value(real()); break;
                    case kText: cell = Value(text()); break;
                    default: throw std::runtime_error("corrupt cell in the spill file");
                }
            }
        }
        return table;
    }
    bool done() const { return rest_.empty(); }

private:
    // All reads go through here, so this one bounds check covers lengths read from the data as
    // well. The returned view points into the original bytes, not into a copy.
    std::string_view take(uint64_t n) {
        if (n > rest_.size()) throw std::runtime_error("truncated record in the spill file");
        std::string_view part = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return part;
    }
    std::string_view rest_;
};

std::string error_text(int err) { return std::strerror(err); }

}  // namespace

// Starts from the length and multiplies before mixing in each id, so order matters: chains {1, 2}
// and {2, 1} generally hash differently. For {5} the result is 1 * 1000003 ^ 5 = 1000006.
size_t ResultSpill::ChainHash::operator()(const std::vector<uint32_t>& chain) const {
    size_t h = chain.size();
    for (uint32_t id : chain) h = h * 1000003u ^ id;
    return h;
}

std::unique_ptr<ResultSpill> ResultSpill::create(const std::optional<std::string>& directory) {
    const std::string dir = directory && !directory->empty() ? *directory : std::string(".");
    UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd) {
        const int err = errno;
        // No unnamed files on this file system or kernel: a private name,
        // removed at once; the open descriptor keeps the file.
        if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) {
            throw CollectError(fmt::format("Cannot create the spill file in {}: {}", dir, error_text(err)));
        }
        // mkostemp replaces the X characters in place, so the name must be writable, and unlink
        // afterwards needs the changed name.
        std::string name = (std::filesystem::path(dir) / ".ostprof-spill-XXXXXX").string();
        fd = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
        if (!fd) throw CollectError(fmt::format("Cannot create the spill file in {}: {}", dir, error_text(errno)));
        ::unlink(name.c_str());
        ::fchmod(fd.get(), 0600);
    }
    return std::make_unique<ResultSpill>(std::move(fd));
}

ResultSpill::ResultSpill(UniqueFd fd, std::optional<uint64_t> capacity, size_t cached_ids)
    : fd_(std::move(fd)), capacity_(capacity), cached_ids_(std::max<size_t>(cached_ids, 1)) {}

// The callback runs inside an append, with mutex_ held. It must not call back into this object's
// locking methods, such as error(), because the mutex is not recursive. One set after the failure
// is not called for it.
void ResultSpill::on_failure(std::function<void(const std::string&)> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_failure_ = std::move(callback);
}

void ResultSpill::fail(int err) {
    error_ = err;
    if (on_failure_) on_failure_(error_text(err));
}

// Places the bytes at end_ and enters the span in the index only when all of them are written. A
// closed spill gives false without setting error_, so failed() does not report it.
bool ResultSpill::write_record(int list, const std::string& bytes) {
    if (error_ != 0 || !fd_) return false;
    // Span keeps the size in 32 bits; a longer record could not be indexed.
    if (bytes.size() > UINT32_MAX) {
        fail(EFBIG);
        return false;
    }
    // A record may fill the capacity exactly: with a capacity of 100 and end_ at 90, 10 bytes fit
    // and 11 fail with ENOSPC.
    if (capacity_ && end_ + bytes.size() > *capacity_) {
        fail(ENOSPC);
        return false;
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(fd_.get(), bytes.data() + written, bytes.size() - written,
                                   static_cast<off_t>(end_ + written));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a full disk, since retrying it could loop forever.
        if (n <= 0) {
            // A record written in part is not in the index: the spill ends
            // with the last whole record.
            fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    spans_[list].push_back(Span{end_, static_cast<uint32_t>(bytes.size())});
    end_ += bytes.size();
    return true;
}

// Definition kinds.
enum : uint8_t { kTextDefinition, kChainDefinition };

// Bounds the memory of the lookup maps, not the file. Forgetting is harmless to stored records,
// because the old definitions stay in the file: a text seen again is just defined again under a
// new id. The check runs between hotspot entries, so a single entry may push the maps past the
// limit.
void ResultSpill::forget_ids_when_full() {
    if (text_ids_.size() + chain_ids_.size() < cached_ids_) return;
    // Chains are keyed by text ids: both are forgotten together.
    text_ids_ = {};
    chain_ids_ = {};
}

// An id is the position of the text among all text definitions, which is how read_dictionary finds
// it again. The counter therefore moves only after a successful write. definition_ is separate
// from buffer_ because encode_record is still filling buffer_ at this point.
std::optional<uint32_t> ResultSpill::text_id(const std::string& text) {
    if (auto it = text_ids_.find(text); it != text_ids_.end()) return it->second;
    definition_.clear();
    definition_.push_back(static_cast<char>(kTextDefinition));
    put_text(definition_, text);
    if (!write_record(kDefinitions, definition_)) return std::nullopt;
    const uint32_t id = texts_defined_++;
    text_ids_.emplace(text, id);
    return id;
}

// All callers get their ids before definition_ is filled, since text_id uses the same buffer. An
// empty chain is valid and gets an id too.
std::optional<uint32_t> ResultSpill::chain_id(const std::vector<std::string>& callers) {
    std::vector<uint32_t> chain;
    chain.reserve(callers.size());
    for (const auto& caller : callers) {
        const auto id = text_id(caller);
        if (!id) return std::nullopt;
        chain.push_back(*id);
    }
    if (auto it = chain_ids_.find(chain); it != chain_ids_.end()) return it->second;
    definition_.clear();
    definition_.push_back(static_cast<char>(kChainDefinition));
    put_varint(definition_, chain.size());
    for (uint32_t id : chain) put_varint(definition_, id);
    if (!write_record(kDefinitions, definition_)) return std::nullopt;
    const uint32_t id = chains_defined_++;
    chain_ids_.emplace(std::move(chain), id);
    return id;
}

// Texts and chains are numbered separately, each in file order: definitions text, text, chain,
// text give texts 0, 1, 2 and chain 0. The order of the spans must not change.
ResultSpill::Dictionary ResultSpill::read_dictionary() const {
    Dictionary dictionary;
    for (const Span& span : spans_[kDefinitions]) {
        const std::string bytes = read_span(span);
        Reader in(bytes);
        if (in.byte() == kTextDefinition) {
            dictionary.texts.push_back(in.text());
        } else {
            std::vector<uint32_t> chain(in.varint());
            for (uint32_t& id : chain) id = static_cast<uint32_t>(in.varint());
            dictionary.chains.push_back(std::move(chain));
        }
    }
    return dictionary;
}

// Flag bit 1 marks a time and bit 2 a hotspot interval, so a missing interval differs from an
// empty one. New definitions reach the file while the record is being built, ahead of it. On
// false, the output is incomplete and must be dropped.
bool ResultSpill::encode_record(std::string& out, const CollectedRecord& record) {
    uint8_t flags = 0;
    if (record.time) flags |= 1;
    if (record.hotspot) flags |= 2;
    out.push_back(static_cast<char>(flags));
    if (record.time) put_double(out, *record.time);
    put_varint(out, record.tables.size());
    for (const auto& [name, table] : record.tables) {
        put_text(out, name);
        put_table(out, table);
    }
    put_text(out, record.hotspot_unit);
    if (!record.hotspot) return true;
    put_varint(out, record.hotspot->size());
    for (const HotspotEntry& entry : *record.hotspot) {
        forget_ids_when_full();
        put_text(out, entry.id);
        put_signed(out, entry.pid);
        put_signed(out, entry.tid);
        for (const std::string* text : {&entry.command, &entry.module, &entry.function, &entry.type}) {
            const auto id = text_id(*text);
            if (!id) return false;
            put_varint(out, *id);
        }
        put_varint(out, entry.chains.size());
        for (const HotspotChain& chain : entry.chains) {
            const auto id = chain_id(chain.callers);
            if (!id) return false;
            put_varint(out, *id);
            put_signed(out, chain.period);
        }
    }
    return true;
}

// Reads the fields in exactly the order encode_record wrote them; a change to one needs the same
// change to the other. Ids are checked against the dictionary, and leftover bytes are treated as
// an error because they mean the two sides disagree.
CollectedRecord ResultSpill::decode_record(std::string_view bytes, const Dictionary& dictionary) {
    Reader in(bytes);
    CollectedRecord record;
    const uint8_t flags = in.byte();
    if (flags & 1) record.time = in.real();
    record.tables.resize(in.varint());
    for (auto& [name, table] : record.tables) {
        name = in.text();
        table = in.table();
    }
    record.hotspot_unit = in.text();
    if (flags & 2) {
        auto text = [&](uint64_t id) -> const std::string& {
            if (id >= dictionary.texts.size()) throw std::runtime_error("unknown text in the spill file");
            return dictionary.texts[id];
        };
        HotspotInterval interval(in.varint());
        for (HotspotEntry& entry : interval) {
            entry.id = in.text();
            entry.pid = in.signed_varint();
            entry.tid = in.signed_varint();
            entry.command = text(in.varint());
            entry.module = text(in.varint());
            entry.function = text(in.varint());
            entry.type = text(in.varint());
            entry.chains.resize(in.varint());
            for (HotspotChain& chain : entry.chains) {
                const uint64_t id = in.varint();
                if (id >= dictionary.chains.size()) throw std::runtime_error("unknown chain in the spill file");
                const auto& callers = dictionary.chains[id];
                chain.callers.reserve(callers.size());
                for (uint32_t caller : callers) chain.callers.push_back(text(caller));
                chain.period = in.signed_varint();
            }
        }
        record.hotspot = std::move(interval);
    }
    if (!in.done()) throw std::runtime_error("trailing bytes in a spill record");
    return record;
}

// These records have a layout of their own, with no flags or dictionary ids, and are read by
// read_os, not by read.
bool ResultSpill::append(const MacroRecord& sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_ != 0) return false;
    buffer_.clear();
    put_varint(buffer_, sample.size());
    for (const auto& [name, table] : sample) {
        put_text(buffer_, name);
        put_table(buffer_, table);
    }
    return write_record(static_cast<int>(SpillList::Os), buffer_);
}

// Each record is committed by itself: if the third fails, the first two stay in the index and the
// rest are not tried.
bool ResultSpill::append(SpillList list, const CollectedList& records) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const CollectedRecord& record : records) {
        if (error_ != 0) return false;
        buffer_.clear();
        if (!encode_record(buffer_, record)) return false;
        if (!write_record(static_cast<int>(list), buffer_)) return false;
    }
    // Matters for an empty list, which skips the loop but must still report an earlier failure.
    return error_ == 0;
}

// Loops because pread may return fewer bytes than asked for. Reaching the end of the file inside a
// span throws instead of returning a short record.
std::string ResultSpill::read_span(const Span& span) const {
    std::string bytes(span.size, '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pread(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(span.offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw CollectError(
                fmt::format("Cannot read back the spill file: {}", n < 0 ? error_text(errno) : "it ends early"));
        }
        done += static_cast<size_t>(n);
    }
    return bytes;
}

size_t ResultSpill::count(SpillList list) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spans_[static_cast<int>(list)].size();
}

CollectedList ResultSpill::read(SpillList list) const {
    std::lock_guard<std::mutex> lock(mutex_);
    CollectedList records;
    const auto& spans = spans_[static_cast<int>(list)];
    records.reserve(spans.size());
    // Built anew for each call, so it holds the definitions appended since the last one; the lock
    // keeps appends out until decoding is done.
    const Dictionary dictionary = read_dictionary();
    for (const Span& span : spans) records.push_back(decode_record(read_span(span), dictionary));
    return records;
}

MacroList ResultSpill::read_os() const {
    std::lock_guard<std::mutex> lock(mutex_);
    MacroList samples;
    const auto& spans = spans_[static_cast<int>(SpillList::Os)];
    samples.reserve(spans.size());
    for (const Span& span : spans) {
        const std::string bytes = read_span(span);
        Reader in(bytes);
        MacroRecord sample;
        for (uint64_t n = in.varint(); n > 0; --n) {
            // The name is read in its own statement because the order in which call arguments are
            // evaluated is not fixed, and the name precedes its table in the bytes.
            std::string name = in.text();
            sample.emplace_hint(sample.end(), std::move(name), in.table());
        }
        samples.push_back(std::move(sample));
    }
    return samples;
}

// The file has no name, so closing its descriptor frees the space. The spans go as well, so count
// gives 0 and reads give empty lists, while size, the error and the definition counters keep their
// values.
void ResultSpill::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    fd_.reset();
    for (auto& spans : spans_) spans = {};
    text_ids_ = {};
    chain_ids_ = {};
}

bool ResultSpill::failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_ != 0;
}

std::string ResultSpill::error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_ != 0 ? error_text(error_) : std::string();
}

// Counts definitions as well as records, but not the bytes of a record that was written only in
// part.
uint64_t ResultSpill::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return end_;
}

// Counts definitions written: a chain that was forgotten and then defined again counts twice. The
// same holds for distinct_texts.
size_t ResultSpill::distinct_chains() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return chains_defined_;
}

size_t ResultSpill::distinct_texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_defined_;
}

}  // namespace ostprof
