// Reading a result file into a result document in one pass over its text.
// The parser follows the shape of the document: it knows at every point
// which member it is reading, so it builds the typed document directly,
// refuses the first thing that does not fit, and names the place by its key
// path and line.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "report/hotspot_constants.h"
#include "report/result_file.h"
#include "utils/define_constant.h"
#include "utils/input_file.h"
#include "utils/logger.h"
#include "utils/number_parse.h"
#include "utils/os_error.h"
#include "utils/signal_handle.h"
#include "utils/text.h"

namespace ostprof {

namespace {

const Logger& result_loader_logger() { return get_logger("report.result_loader"); }

using DN = DataNameConstants;

// Counted in values, where an object, an array and a scalar each count as one. Parser::tick tests
// its running count against this, so a document of fewer than 4096 values ends without reaching a
// checkpoint there.
constexpr size_t kCheckpointEvery = 4096;

// The text of a file being loaded. Only a regular file is read (a FIFO
// would block, a device such as /dev/zero never ends); it is mapped rather
// than read, up to the size it had when opened, and the parser hands back
// the part it has passed, so a large file never sits in memory whole next
// to the document built from it.
class FileText {
public:
    // Takes the descriptor over from open_input_file and maps the file with the size reported
    // there. An InputFileError leaves here as std::runtime_error with the same text.
    explicit FileText(const std::string& path) : path_(path) {
        InputFile file;
        try {
            file = open_input_file(path);
        } catch (const InputFileError& e) {
            throw std::runtime_error(e.what());
        }
        fd_ = file.fd.release();
        size_ = file.size;
        if (size_ == 0) return;
        void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (map == MAP_FAILED) fail();
        map_ = static_cast<const char*>(map);
        ::madvise(const_cast<char*>(map_), size_, MADV_SEQUENTIAL);
        // A text that starts with a UTF-8 byte-order mark is read without it.
        if (size_ >= 3 && std::string_view(map_, 3) == "\xEF\xBB\xBF") start_ = 3;
    }
    ~FileText() {
        // Unmaps from map_ with the full size_. start_ must not enter here, because munmap needs
        // the page-aligned address that mmap returned. Views handed out by text() end with this
        // object.
        if (map_ != nullptr) ::munmap(const_cast<char*>(map_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would hold the same mapping and descriptor, and the second destructor would unmap and
    // close them again.
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;

    std::string_view text() const {
        return map_ != nullptr ? std::string_view(map_ + start_, size_ - start_) : std::string_view();
    }

    // Gives the pages before `pos` back to the system; they are read from
    // the file again should anything look at them later.
    void passed(size_t pos) {
        if (map_ == nullptr) return;
        // Parser positions count from after the byte-order mark, while the mapping is addressed
        // from its first byte. With a mark, position 0 is byte 3 of the file.
        pos += start_;
        static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        // Keep a margin behind the position; release in steps of 8 MiB.
        constexpr size_t kStep = size_t{8} << 20;
        // With nothing released yet, a position below 16 MiB returns here. At exactly 16 MiB, end
        // becomes 8 MiB and the first 8 MiB are given back; the next release then waits for 24
        // MiB.
        if (pos < released_ + 2 * kStep) return;
        // Rounded down to a whole page, since madvise needs a page-aligned start and this end is
        // the start of the next release.
        const size_t end = (pos - kStep) / page * page;
        ::madvise(const_cast<char*>(map_) + released_, end - released_, MADV_DONTNEED);
        released_ = end;
    }

private:
    // The default argument is evaluated at the call, so errno is taken before building the message
    // could change it.
    [[noreturn]] void fail(int err = errno) const { throw std::runtime_error(os_error_text(err, path_)); }

    std::string path_;
    int fd_ = -1;
    const char* map_ = nullptr;
    size_t size_ = 0;
    size_t start_ = 0;
    size_t released_ = 0;
};

class Parser {
public:
    // Keeps references to `file` and `checkpoint` and a view of `text`, so all three must outlive
    // the parser. `source` is given when the text is a mapped file, so that tick can release
    // passed pages; it is null for a text the caller holds and for the syntax check.
    Parser(std::string_view text, const std::string& file, const WriteCheckpoint& checkpoint,
           FileText* source = nullptr)
        : text_(text), file_(file), checkpoint_(checkpoint), source_(source) {}

    ResultDocument document() {
        ResultDocument doc;
        skip_ws();
        // Kept now, because line_ stands at the end of the text by the time a missing member is
        // noticed.
        const size_t top_line = line_;
        bool has_command = false;
        bool has_architecture = false;
        bool has_category[4] = {false, false, false, false};
        bool has_hotspot = false;
        // Members may come in any order. Each known one goes through once before its value is
        // read, so a repeated member is refused instead of overwriting the first. A category that
        // is absent keeps its name and an empty table list.
        object("an object", [&](const std::string& key) {
            if (key == DN::COMMAND) {
                once(has_command, key);
                doc.command = string_array("an array of texts");
            } else if (key == DN::SYSTEM_ARCHITECTURE) {
                once(has_architecture, key);
                doc.system_architecture = architecture();
            } else if (key == DN::HOTSPOT) {
                once(has_hotspot, key);
                doc.hotspot = hotspot();
                // hotspot() returns the records alone and leaves the unit in doc_hotspot_unit_, so
                // this copy has to follow that call.
                doc.hotspot_unit = doc_hotspot_unit_;
            } else {
                // The names were set by make_categories, so the accepted keys are those of the
                // document's own slots. A match returns from the callback before the refusal
                // below.
                for (size_t i = 0; i < doc.categories.size(); ++i) {
                    if (key == doc.categories[i].name) {
                        once(has_category[i], key);
                        category(doc.categories[i]);
                        return;
                    }
                }
                refuse("unexpected key");
            }
        });
        // Blanks and line breaks may follow the closing brace. Without the test after this, a
        // second value or stray text behind the document would be ignored silently.
        skip_ws();
        if (pos_ < text_.size()) syntax_error("unexpected text after the end of the document");
        // Older and hand-made results have no "command": they are reported
        // as collected with the defaults.
        if (!has_architecture) refuse_at("the document", top_line, "\"" + DN::SYSTEM_ARCHITECTURE + "\" is missing");
        return doc;
    }

private:
    // ---- errors -------------------------------------------------------

    [[noreturn]] void syntax_error(const std::string& problem) const {
        // Columns start at 1 and count bytes, not characters: a two-byte UTF-8 letter earlier in
        // the line moves the column by two.
        const size_t column = pos_ - line_start_ + 1;
        throw ResultFileError(fmt::format("Invalid JSON file {}: line {}, column {}: {}", file_, line_, column, problem));
    }

    std::string path_text() const {
        // Keys are quoted and array indexes are bare: the fourth cell of the first row at time 1.5
        // in a table "t" reads ["CPU Metrics"]["t"]["data"]["1.5"][0][3].
        std::string out;
        for (const auto& step : path_) {
            out += '[';
            out += step.is_index ? std::to_string(step.index) : quoted(step.key);
            out += ']';
        }
        return out;
    }

    // A text that is not JSON at all is reported as such even when the
    // parser met a misplaced value before the fault: the whole text is
    // checked before a result-shape problem is reported.
    [[noreturn]] void refuse_at(const std::string& place, size_t line, const std::string& problem) const {
        // A fresh parser starts again at the first byte, with no checkpoint and no page release.
        // If it finds a fault, its error leaves from here and the shape problem is dropped.
        // check_syntax must therefore raise syntax errors only: a call from it into refuse would
        // start another check, and so on without end.
        Parser(text_, file_, {}).check_syntax();
        throw ResultFileError(fmt::format("Invalid result file {}: {} (line {}): {}", file_, place, line, problem));
    }

    void key_and_colon() {
        if (peek() != '"') syntax_error("expected a key");
        string_token();
        expect(':');
    }

    // Passes one number by the JSON grammar alone (its value is not read,
    // so no range problem can be raised here).
    void number_syntax() {
        auto digits = [&] {
            const size_t from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            if (pos_ == from) syntax_error("invalid number");
        };
        if (text_[pos_] == '-') ++pos_;
        // A zero stands alone as the integer part. In 012 only the 0 is passed, and the caller
        // then meets the 1 where it expects a comma or a closing bracket.
        if (pos_ < text_.size() && text_[pos_] == '0') {
            ++pos_;
        } else {
            digits();
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            digits();
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            digits();
        }
    }

    // Reads the whole text as generic JSON and throws the syntax error of
    // its first fault; returns when the text is JSON. Nesting is kept on a
    // stack of its own, so no depth of nesting can exhaust the call stack.
    void check_syntax() {
        // Holds the opening character of each container not yet closed. For {"a":[1]} the brace is
        // pushed and the key passed, the bracket is pushed, 1 is read, then ] and } each pop one;
        // with the stack empty again, only blanks may follow.
        std::vector<char> open;
        bool want_value = true;
        while (true) {
            if (want_value) {
                const char c = peek();
                if (c == '{' || c == '[') {
                    ++pos_;
                    if (peek() == (c == '{' ? '}' : ']')) {
                        ++pos_;
                    } else {
                        open.push_back(c);
                        if (c == '{') key_and_colon();
                        // want_value stays true, so the next turn reads the first element, or the
                        // value of the member whose key was just passed.
                        continue;
                    }
                } else if (c == '"') {
                    string_token();
                } else if (c == 't') {
                    literal("true");
                } else if (c == 'f') {
                    literal("false");
                } else if (c == 'n') {
                    literal("null");
                } else if (c == '-' || (c >= '0' && c <= '9')) {
                    number_syntax();
                } else {
                    syntax_error("expected a value");
                }
                want_value = false;
            }
            if (open.empty()) {
                skip_ws();
                if (pos_ < text_.size()) syntax_error("unexpected text after the end of the document");
                return;
            }
            const char c = peek();
            const char container = open.back();
            if (c == ',') {
                ++pos_;
                if (container == '{') key_and_colon();
                // A comma demands another value, so the trailing comma in [1,] fails at the
                // bracket with "expected a value".
                want_value = true;
            } else if (c == (container == '{' ? '}' : ']')) {
                ++pos_;
                open.pop_back();
            } else {
                syntax_error(container == '{' ? "expected ',' or '}'" : "expected ',' or ']'");
            }
        }
    }

    // Refuses the value at the current key path, on the line where it starts.
    [[noreturn]] void refuse(const std::string& problem) const {
        // An empty path means the top-level value itself is at fault, so there is no key to name.
        refuse_at(path_.empty() ? "the document" : path_text(), value_line_, problem);
    }

    void once(bool& seen, const std::string& key) const {
        // Callers come here after the member's value was marked and before it is read, so a repeat
        // is reported at its own line and key path.
        if (seen) refuse("\"" + key + "\" appears twice");
        seen = true;
    }

    // ---- lexing -------------------------------------------------------

    void skip_ws() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            // This is the one place that counts lines. A raw line break inside a text is refused
            // as a control character, so no other reader can step over one and leave line_ behind.
            if (c == '\n') {
                ++line_;
                line_start_ = ++pos_;
                skip_indentation();
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else {
                break;
            }
        }
    }

    // The indentation of a written file is long runs of blanks: passed
    // eight at a time.
    void skip_indentation() {
        // Up to seven blanks are left to skip_ws: 20 blanks go as two blocks of eight and four
        // single steps. The bound is tested first, so that memcmp does not read past the end of
        // the text.
        static constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        while (pos_ + 8 <= text_.size() && std::memcmp(text_.data() + pos_, kBlanks, 8) == 0) pos_ += 8;
    }

    char peek() {
        // Blanks are skipped, but the returned character is not consumed. Running out of text is
        // an error here, so after a peek the caller may read text_[pos_] without a bound check of
        // its own.
        skip_ws();
        if (pos_ >= text_.size()) syntax_error("unexpected end of the text");
        return text_[pos_];
    }

    void expect(char c) {
        if (peek() != c) syntax_error(std::string("expected '") + c + "'");
        ++pos_;
    }

    void tick() {
        // Runs once per value, on opening a container or reading a scalar. The checkpoint comes
        // before the page release and may throw, which ends the load.
        if (++count_ % kCheckpointEvery != 0) return;
        if (checkpoint_) checkpoint_();
        if (source_ != nullptr) source_->passed(pos_);
    }

    // Where the next value starts (for error messages).
    void mark_value() {
        // Afterwards pos_ stands on the value's first character, which the readers test directly
        // to tell its kind. The line is stored apart from line_, because line_ moves on while a
        // value of several lines is read. A second call at the same place changes nothing.
        peek();
        value_line_ = line_;
    }

    static const char* describe(char c) {
        switch (c) {
            case '{': return "an object";
            case '[': return "an array";
            case '"': return "a text";
            case 't':
            case 'f': return "a boolean";
            case 'n': return "null";
            // wrong_kind has already turned away characters that cannot start a value, so a minus
            // sign or a digit is what remains.
            default: return "a number";
        }
    }

    [[noreturn]] void wrong_kind(std::string_view expected) {
        mark_value();
        const char c = text_[pos_];
        // A character that starts no JSON value is a fault of syntax, not of shape. A bare x gives
        // "expected a value", while a text in the place of an object gives "expected an object,
        // found a text".
        if (c != '{' && c != '[' && c != '"' && c != 't' && c != 'f' && c != 'n' && c != '-' && (c < '0' || c > '9')) {
            syntax_error("expected a value");
        }
        refuse(fmt::format("expected {}, found {}", expected, describe(c)));
    }

    uint32_t hex4() {
        // The bound for all four digits is tested once here, so the loop reads without checking.
        // Digits are shifted in from the left, in either letter case: 00e9 gives 0xE9.
        if (pos_ + 4 > text_.size()) syntax_error("incomplete \\u escape");
        uint32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = text_[pos_++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<uint32_t>(h - 'A' + 10);
            else syntax_error("invalid \\u escape");
        }
        return cp;
    }

    // Checks one UTF-8 character starting at pos_ and copies it.
    void utf8_sequence(std::string& out) {
        const Utf8Unit unit = decode_utf8(text_, pos_);
        if (!unit.valid) syntax_error("invalid UTF-8 in a text");
        // The input bytes are copied as they stand, without re-encoding, and pos_ moves by the
        // whole character so that the next plain run starts on a character boundary.
        out.append(text_.data() + pos_, unit.size);
        pos_ += unit.size;
    }

    std::string string_token() {
        // Each turn of the loop copies a run of plain bytes, then deals with the one byte that
        // stopped it: the closing quote, a control character, the start of a UTF-8 character or an
        // escape. Past the opening quote, text_ is read directly and not through peek, which would
        // swallow blanks.
        expect('"');
        std::string out;
        while (true) {
            // Copy the plain run in one piece.
            size_t run = pos_;
            while (run < text_.size()) {
                // The cast matters where char is signed: a byte of 0x80 or more would be negative
                // and be taken for a control character.
                const unsigned char c = static_cast<unsigned char>(text_[run]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++run;
            }
            out.append(text_.data() + pos_, run - pos_);
            pos_ = run;
            if (pos_ >= text_.size()) syntax_error("unterminated text");
            const unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) syntax_error("control character in a text");
            if (c >= 0x80) {
                utf8_sequence(out);
                continue;
            }
            // Remembered so that an unknown escape or an unpaired surrogate is reported at its
            // backslash, although pos_ has moved past it by then.
            const size_t escape_start = pos_;
            ++pos_;  // backslash
            if (pos_ >= text_.size()) syntax_error("unterminated text");
            const char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto unpaired = [&] {
                        pos_ = escape_start;
                        syntax_error("unpaired surrogate in a \\u escape");
                    };
                    uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') unpaired();
                        pos_ += 2;
                        const uint32_t low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) unpaired();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        unpaired();
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    pos_ = escape_start;
                    syntax_error("invalid escape in a text");
            }
        }
    }

    // A JSON number: an integer (no fraction, no exponent) when it fits 64
    // bits, a double otherwise; the value is exactly the one the text names
    // (to the nearest double), so a written double reads back bit for bit.
    Value number_token() {
        // The number is first scanned by the JSON grammar with p, while pos_ stays at its start;
        // the conversion then works on exactly the piece from start to p.
        const size_t start = pos_;
        size_t p = pos_;
        if (p < text_.size() && text_[p] == '-') ++p;
        if (p >= text_.size() || text_[p] < '0' || text_[p] > '9') syntax_error("invalid number");
        if (text_[p] == '0') {
            ++p;
        } else {
            while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') ++p;
        }
        // The written form decides the kind, not the value: 3 becomes an integer, 3.0 and 3e0
        // become doubles.
        bool is_integer = true;
        if (p < text_.size() && text_[p] == '.') {
            is_integer = false;
            ++p;
            if (p >= text_.size() || text_[p] < '0' || text_[p] > '9') {
                // Moves the reported column to the place where a digit was needed; otherwise it
                // would name the start of the number.
                pos_ = p;
                syntax_error("invalid number");
            }
            while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') ++p;
        }
        if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
            is_integer = false;
            ++p;
            if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
            if (p >= text_.size() || text_[p] < '0' || text_[p] > '9') {
                pos_ = p;
                syntax_error("invalid number");
            }
            while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') ++p;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + p;
        pos_ = p;
        // Up to 18 digits cannot leave the 64-bit range: summed directly.
        const size_t sign = text_[start] == '-' ? 1 : 0;
        if (is_integer && p - start - sign <= 18) {
            // For -12, sign is 1 and two digits remain: i goes from 0 to 1 to 12 and is negated on
            // return.
            int64_t i = 0;
            for (const char* d = first + sign; d != last; ++d) i = i * 10 + (*d - '0');
            return Value(sign != 0 ? -i : i);
        }
        // Longer integers go through from_chars, which reads the sign itself and detects overflow.
        // 9223372036854775807 and -9223372036854775808 are accepted, 9223372036854775808 is
        // refused rather than turned into a double.
        if (is_integer) {
            int64_t i = 0;
            auto res = std::from_chars(first, last, i);
            if (res.ec != std::errc() || res.ptr != last) {
                refuse("the integer " + std::string(first, last) + " is out of the 64-bit range");
            }
            return Value(i);
        }
        // Text that underflows to a subnormal is still an exact reading;
        // only a number beyond the double range is refused.
        const std::optional<double> d = parse_double(std::string_view(first, static_cast<size_t>(last - first)));
        if (!d) refuse("the number " + std::string(first, last) + " is out of the double range");
        return Value(*d);
    }

    void literal(std::string_view word) {
        // Near the end of the text substr gives a shorter piece, so a cut-off word compares
        // unequal. Only the word itself is tested: in truex the x fails when the caller next looks
        // for a comma or a closing bracket.
        if (text_.substr(pos_, word.size()) != word) syntax_error("invalid literal");
        pos_ += word.size();
    }

    // ---- generic shapes ----------------------------------------------

    // Reads an object; `member(key)` reads the value of each member, with
    // the key on the path. A key met twice is refused.
    template <typename Member>
    void object(std::string_view expected, Member&& member) {
        // `member` has to consume exactly one value, because the next character is taken as a
        // comma or the closing brace. Finding repeated keys is the callback's part, through once,
        // a set of names or an optional that is already filled.
        mark_value();
        if (text_[pos_] != '{') wrong_kind(expected);
        ++pos_;
        tick();
        if (peek() == '}') {
            ++pos_;
            return;
        }
        while (true) {
            if (peek() != '"') syntax_error("expected a key");
            std::string key = string_token();
            expect(':');
            // The step holds a view of `key`, so it must be popped before this turn of the loop
            // ends and the string is destroyed. After a throw the step stays, but path_ is not
            // read again.
            path_.push_back(PathStep{key, 0, false});
            mark_value();
            member(key);
            path_.pop_back();
            const char c = peek();
            ++pos_;
            if (c == '}') return;
            if (c != ',') {
                // The unexpected character was already consumed; stepping back makes the column
                // point at it.
                --pos_;
                syntax_error("expected ',' or '}'");
            }
        }
    }

    // Reads an array; `element(index)` reads each element, with its index
    // on the path.
    template <typename Element>
    void array(std::string_view expected, Element&& element) {
        mark_value();
        if (text_[pos_] != '[') wrong_kind(expected);
        ++pos_;
        tick();
        if (peek() == ']') {
            ++pos_;
            return;
        }
        // One path step for the whole array; elements only move its index
        // (whatever an element pushes, it pops again).
        path_.push_back(PathStep{std::string_view(), 0, true});
        // The step is reached by its position and not by a kept reference, because pushes made
        // while reading an element may reallocate path_.
        const size_t depth = path_.size();
        for (size_t index = 0;; ++index) {
            path_[depth - 1].index = index;
            // Marked anew for each element, since value_line_ still holds the line of whatever was
            // read last inside the previous one.
            mark_value();
            element(index);
            const char c = peek();
            ++pos_;
            if (c == ']') {
                path_.pop_back();
                return;
            }
            if (c != ',') {
                --pos_;
                syntax_error("expected ',' or ']'");
            }
        }
    }

    static std::string quoted(std::string_view key) {
        std::string out = "\"";
        for (char c : key) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }

    // A cell of a table row: a number, a text, a boolean or null.
    Value scalar(std::string_view expected) {
        mark_value();
        tick();
        // The first character decides the reader. An object or array in the place of a cell
        // reaches wrong_kind, which does not return.
        const char c = text_[pos_];
        if (c == '"') return Value(string_token());
        if (c == '-' || (c >= '0' && c <= '9')) return number_token();
        if (c == 't') {
            literal("true");
            return Value(true);
        }
        if (c == 'f') {
            literal("false");
            return Value(false);
        }
        if (c == 'n') {
            literal("null");
            return Value();
        }
        wrong_kind(expected);
    }

    std::string text_value(std::string_view expected = "a text") {
        mark_value();
        if (text_[pos_] != '"') wrong_kind(expected);
        tick();
        return string_token();
    }

    int64_t integer_value() {
        mark_value();
        const char c = text_[pos_];
        if (c != '-' && (c < '0' || c > '9')) wrong_kind("an integer");
        tick();
        Value v = number_token();
        // The first character cannot tell 3 from 3.5, so the parsed value is tested as well. A
        // whole number written as 3.0 or 3e0 is a double here and is refused too.
        if (!v.is_int()) refuse("expected an integer, found " + v.to_text());
        return v.as_int();
    }

    bool boolean_value() {
        mark_value();
        const char c = text_[pos_];
        if (c != 't' && c != 'f') wrong_kind("a boolean");
        tick();
        // The first letter only chose the word; literal compares all of it, so a cut-off "tru" is
        // a syntax error.
        literal(c == 't' ? "true" : "false");
        return c == 't';
    }

    std::vector<std::string> string_array(std::string_view expected) {
        std::vector<std::string> out;
        // An empty array gives an empty vector; an element that is not a text is refused under its
        // own index.
        array(expected, [&](size_t) { out.push_back(text_value()); });
        return out;
    }

    // A timestamp key: the decimal time of a sample.
    double timestamp(const std::string& key) {
        double t = 0.0;
        const char* first = key.data();
        const char* last = key.data() + key.size();
        // The whole key must be used up: "12.5" gives 12.5, while "12.5s" stops at the s and is
        // refused. from_chars also reads "inf" and "nan", which is why the result is tested for
        // being finite.
        auto res = std::from_chars(first, last, t);
        if (key.empty() || res.ec != std::errc() || res.ptr != last || !std::isfinite(t)) {
            refuse("the timestamp \"" + key + "\" is not a number");
        }
        return t;
    }

    // ---- the document's parts -----------------------------------------

    SystemArchitecture architecture() {
        // Each optional doubles as the mark that its key was met. The tests ask whether a value is
        // present, not what it is, so a "Hyper Thread" of false still makes a second one a repeat.
        // Keys that are absent leave their optional empty.
        SystemArchitecture arch;
        object("an object", [&](const std::string& key) {
            if (key == DN::CPU_TYPE) {
                if (arch.cpu_type) refuse("\"" + key + "\" appears twice");
                arch.cpu_type = text_value();
            } else if (key == DN::MODEL_NAME) {
                if (arch.model_name) refuse("\"" + key + "\" appears twice");
                arch.model_name = text_value();
            } else if (key == DN::VENDOR_ID) {
                if (arch.vendor_id) refuse("\"" + key + "\" appears twice");
                arch.vendor_id = text_value();
            } else if (key == DN::HYPTER_THREAD) {
                if (arch.hyper_thread) refuse("\"" + key + "\" appears twice");
                arch.hyper_thread = boolean_value();
            } else if (key == DN::CPU_NUM) {
                if (arch.cpu_num) refuse("\"" + key + "\" appears twice");
                arch.cpu_num = integer_value();
            } else if (key == SIMULATED_MACHINE_KEY) {
                if (arch.simulated_machine) refuse("\"" + key + "\" appears twice");
                arch.simulated_machine = text_value();
            } else {
                refuse("unexpected key");
            }
        });
        return arch;
    }

    void category(ResultCategory& category) {
        // The set serves only to find repeats; the tables go into a vector and so keep the order
        // of the file. A table is added once it has been read and checked in full.
        std::unordered_set<std::string> names;
        object("an object of tables", [&](const std::string& name) {
            if (!names.insert(name).second) refuse("the table appears twice");
            ResultTable table;
            table.name = name;
            group_table(table);
            category.tables.push_back(std::move(table));
        });
    }

    void group_table(ResultTable& table) {
        // Kept because value_line_ moves on with every value inside the table, while a missing
        // header or data is noticed only after its closing brace.
        const size_t table_line = value_line_;
        const std::string table_path = path_text();
        bool has_header = false;
        bool has_data = false;
        size_t data_line = 0;
        object("an object with \"header\" and \"data\"", [&](const std::string& key) {
            if (key == DN::HEADER) {
                once(has_header, key);
                table.header = string_array("an array of column names");
            } else if (key == DN::DATA) {
                once(has_data, key);
                data_line = value_line_;
                // has_header tells table_data whether the header came first. If so, each row's
                // length is checked as it is read, with the row's own line; otherwise the check
                // waits for the loop at the end of this method.
                table_data(table, has_header);
            } else {
                refuse("unexpected key");
            }
        });
        // refuse would name the line of the last value read, so the place saved at the start is
        // passed instead.
        if (!has_header) refuse_at(table_path, table_line, "the table has no \"" + DN::HEADER + "\"");
        if (!has_data) refuse_at(table_path, table_line, "the table has no \"" + DN::DATA + "\"");
        // Rows read before their header are checked now.
        for (const auto& entry : table.data) {
            // The row index is needed for the reported key path. The lines of single rows were not
            // kept, so the error gives the line where the data object starts.
            for (size_t r = 0; r < entry.rows.size(); ++r) {
                if (entry.rows[r].size() != table.header.size()) {
                    refuse_at(table_path + "[\"data\"][" + quoted(entry.key) + "][" + std::to_string(r) + "]", data_line,
                              row_length_problem(entry.rows[r].size(), table.header.size()));
                }
            }
        }
    }

    static std::string row_length_problem(size_t row, size_t header) {
        return fmt::format("the row's length ({}) differs from the header's ({})", row, header);
    }

    // The kind a column holds: a column of numbers never holds a text and
    // the other way round; null (an absent operand) fits every column.
    enum class CellKind : uint8_t { unknown, number, text, boolean };

    static CellKind kind_of(const Value& v) {
        if (v.is_number()) return CellKind::number;
        if (v.is_string()) return CellKind::text;
        if (v.is_bool()) return CellKind::boolean;
        // Null ends up here, which lets table_data treat it as saying nothing about the column.
        return CellKind::unknown;
    }

    static const char* kind_name(CellKind kind) {
        switch (kind) {
            case CellKind::number: return "a number";
            case CellKind::text: return "a text";
            case CellKind::boolean: return "a boolean";
            case CellKind::unknown: break;
        }
        return "null";
    }

    void table_data(ResultTable& table, bool header_known) {
        std::unordered_set<std::string> keys;
        // One list serves all timestamps of the table, so a kind fixed at the first sample time
        // binds the later ones. If the header has not been read yet, the list starts empty and
        // grows with the rows.
        std::vector<CellKind> columns(table.header.size(), CellKind::unknown);
        size_t rows_before = 0;
        object("an object from timestamps to rows", [&](const std::string& key) {
            if (!keys.insert(key).second) refuse("the timestamp appears twice");
            TimestampRows entry;
            entry.time = timestamp(key);
            entry.key = key;
            // Timestamps of one table mostly hold as many rows as the last.
            entry.rows.reserve(rows_before);
            array("an array of rows", [&](size_t) {
                const size_t row_line = value_line_;
                Row row;
                row.reserve(header_known ? table.header.size() : columns.size());
                array("a row (an array of values)", [&](size_t index) {
                    row.push_back(scalar("a number, a text, a boolean or null"));
                    const CellKind kind = kind_of(row.back());
                    // A null neither sets nor contradicts a column's kind. In a column holding
                    // null, 3, "x", the 3 makes it a number column and the "x" is refused.
                    if (kind == CellKind::unknown) return;
                    // Needed when the data comes before the header, and for a row longer than the
                    // header: its length is checked only after its last cell, so the index can run
                    // past the list until then.
                    if (index >= columns.size()) columns.resize(index + 1, CellKind::unknown);
                    if (columns[index] == CellKind::unknown) {
                        columns[index] = kind;
                    } else if (columns[index] != kind) {
                        refuse(fmt::format("expected {} as in the column's other rows, found {}",
                                           kind_name(columns[index]), kind_name(kind)));
                    }
                });
                if (header_known && row.size() != table.header.size()) {
                    // Reading the cells moved value_line_ to the last one; set back, the error
                    // names the line where the row begins. The path already ends at the row's
                    // index, since the inner array removed its own step.
                    value_line_ = row_line;
                    refuse(row_length_problem(row.size(), table.header.size()));
                }
                entry.rows.push_back(std::move(row));
            });
            // Only a hint for the next reserve; a timestamp with more rows still grows as needed.
            rows_before = entry.rows.size();
            table.data.push_back(std::move(entry));
        });
    }

    std::vector<HotspotRecord> hotspot() {
        std::vector<HotspotRecord> records;
        bool has_c = false;
        bool has_unit = false;
        object("an object", [&](const std::string& key) {
            if (key == HotspotUnit::KEY) {
                once(has_unit, key);
                // Stored in a member because the return value carries only the records; the unit
                // may therefore stand before or after the records in the file.
                doc_hotspot_unit_ = text_value();
                if (doc_hotspot_unit_ != HotspotUnit::CYCLES && doc_hotspot_unit_ != HotspotUnit::NANOSECONDS) refuse("expected \"cycles\" or \"ns\"");
                return;
            }
            // The unit branch has returned by now, so a key other than the one for the records is
            // unknown.
            if (key != DN::HOTSPOT_C) refuse("unexpected key");
            once(has_c, key);
            std::unordered_set<std::string> keys;
            object("an object from timestamps to hotspot entries", [&](const std::string& ts) {
                if (!keys.insert(ts).second) refuse("the timestamp appears twice");
                HotspotRecord record;
                record.time = timestamp(ts);
                record.key = ts;
                // Created anew for each timestamp: an id must be unique within its interval but
                // may come back in another.
                std::unordered_set<std::string> ids;
                object("an object of hotspot entries", [&](const std::string& id) {
                    if (!ids.insert(id).second) refuse("the entry appears twice");
                    record.entries.push_back(hotspot_entry(id));
                });
                records.push_back(std::move(record));
            });
        });
        return records;
    }

    HotspotEntry hotspot_entry(const std::string& id) {
        HotspotEntry entry;
        entry.id = id;
        // Counts the elements seen, so the total can be judged after the array has ended. The
        // first six positions fill the fixed fields; from index 6 on, callers and period
        // alternate.
        size_t count = 0;
        array("an array of pid, tid, command, module, function, type and chains", [&](size_t index) {
            switch (index) {
                case 0: entry.pid = integer_value(); break;
                case 1: entry.tid = integer_value(); break;
                case 2: entry.command = text_value(); break;
                case 3: entry.module = text_value(); break;
                case 4: entry.function = text_value(); break;
                case 5: entry.type = text_value(); break;
                default:
                    // Even distances from 6 start a chain, odd ones complete it: index 6 holds
                    // callers, 7 their period, 8 the next callers. The chain that back() needs was
                    // pushed by the element just before.
                    if ((index - 6) % 2 == 0) {
                        HotspotChain chain;
                        chain.callers = string_array("an array of callers");
                        entry.chains.push_back(std::move(chain));
                    } else {
                        entry.chains.back().period = integer_value();
                    }
            }
            count = index + 1;
        });
        // Eight values pass as six and one pair. Seven would leave a chain without its period, and
        // an empty array leaves count at 0; both are refused.
        if (count < 6 || (count - 6) % 2 != 0) {
            refuse(fmt::format("a hotspot entry has {} values; expected six and then pairs of callers and period",
                               count));
        }
        return entry;
    }

    std::string_view text_;
    const std::string& file_;
    const WriteCheckpoint& checkpoint_;
    FileText* source_;
    size_t pos_ = 0;
    size_t line_ = 1;
    // Position just after the last line break passed, from which syntax_error works out the
    // column.
    size_t line_start_ = 0;
    // Line of the value marked last, used by refuse. A check made after further values were read
    // must restore it or pass a saved line to refuse_at.
    size_t value_line_ = 1;
    size_t count_ = 0;
    // The key path of the value being read; rendered only for an error.
    struct PathStep {
        std::string_view key;
        size_t index;
        bool is_index;
    };
    std::vector<PathStep> path_;
    // Keeps this value when the hotspot object names no unit.
    std::string doc_hotspot_unit_ = HotspotUnit::CYCLES;
};

}  // namespace

ResultDocument parse_result_document(std::string_view text, const std::string& file, const WriteCheckpoint& checkpoint) {
    // No FileText is passed, so tick only runs the checkpoint and the caller's text is left alone.
    // The text needs to live only until this returns.
    return Parser(text, file, checkpoint).document();
}

std::optional<ResultDocument> DataLoader::load_json_data(const std::string& path) {
    struct stat st {};
    // Only a path that does not exist gives nothing. Other stat failures go on to FileText, whose
    // attempt to open the file reports them as exceptions.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        result_loader_logger().error("The file was not found in {}", path);
        return std::nullopt;
    }
    try {
        // Must outlive the parser, whose text is a view into this mapping; it is unmapped on
        // return and on a throw alike.
        FileText file(path);
        // tick first runs a checkpoint at the 4096th value, so for a smaller file this is the one
        // point where an interrupt is noticed.
        throw_if_save_interrupted();
        return Parser(file.text(), path, [] { throw_if_save_interrupted(); }, &file).document();
    } catch (const DataSavingError&) {
        result_loader_logger().debug("Received exit signal during the load json file");
        // Passed on so that the caller can tell an interrupt from a missing file, which returns an
        // empty optional.
        throw;
    }
}

}  // namespace ostprof
