/*
 * Wraps one string into a list of indented lines. wrap_text first turns white space into blanks,
 * split_chunks cuts the result into pieces that give the same text again when joined, and the
 * filling loop packs as many pieces on each line as fit. Two units are in play: the measure
 * function decides what fits, while a cut inside a piece counts code points, which prefix_bytes
 * turns into a byte offset. The compiled pattern is built once and shared by later calls.
 */
#include "utils/text_wrap.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace ostprof {

size_t utf8_length(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) {
        // Bytes of the form 10xxxxxx continue a code point, so only lead bytes count: the two
        // bytes C3 A9 count once.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

namespace {

// Splits into chunks: blank runs, and words that may end after a hyphen when
// letters stand on both sides of it (two letters before, a letter after).
const char* kWordSep =
    "( [ \\t\\n\\r\\f\\v]+"
    "| (?<=[\\w!\"'&.,?]) -{2,} (?=\\w)"
    "| [^ \\t\\n\\r\\f\\v]+? (?:"
    "    -(?: (?<=[^\\d\\W]{2}-) | (?<=[^\\d\\W]-[^\\d\\W]-))"
    "     (?= [^\\d\\W] -? [^\\d\\W])"
    "  | (?=[ \\t\\n\\r\\f\\v]|\\z)"
    "  | (?<=[\\w!\"'&.,?]) (?=-{2,}\\w)"
    "  )"
    ")";

struct Regex {
    pcre2_code* code = nullptr;
    Regex() {
        int err = 0;
        PCRE2_SIZE offset = 0;
        // The extended flag makes the blanks between the pattern's parts mere layout, though a
        // blank inside a class still counts. The Unicode flags let \w and \d work on code points
        // rather than bytes.
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kWordSep), PCRE2_ZERO_TERMINATED,
                             PCRE2_EXTENDED | PCRE2_UTF | PCRE2_UCP, &err, &offset, nullptr);
        if (code == nullptr) throw std::runtime_error("word separator pattern failed to compile");
    }
    ~Regex() { pcre2_code_free(code); }
};

const Regex& word_sep() {
    // Compiled on the first call; if that throws, the next call tries again.
    static const Regex regex;
    return regex;
}

std::vector<std::string> split_chunks(const std::string& text, bool break_on_hyphens) {
    std::vector<std::string> chunks;
    if (!break_on_hyphens) {
        size_t i = 0;
        while (i < text.size()) {
            // Each pass takes the longest run that is all blanks or all non-blanks, so "a  bc"
            // gives "a", "  " and "bc".
            bool blank = text[i] == ' ';
            size_t j = i;
            while (j < text.size() && (text[j] == ' ') == blank) ++j;
            chunks.push_back(text.substr(i, j - i));
            i = j;
        }
        return chunks;
    }
    const Regex& re = word_sep();
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
        pcre2_match_data_create_from_pattern(re.code, nullptr), pcre2_match_data_free);
    PCRE2_SIZE start = 0;
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    while (start < text.size()) {
        int rc = pcre2_match(re.code, subject, text.size(), start, 0, md.get(), nullptr);
        // Negative covers a failed match as well as an error such as malformed UTF-8. The rest
        // then becomes one chunk, so no text is lost.
        if (rc < 0) {
            chunks.push_back(text.substr(start));
            break;
        }
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
        // Text the match skipped over is kept as a chunk of its own.
        if (ov[0] > start) chunks.push_back(text.substr(start, ov[0] - start));
        if (ov[1] == ov[0]) {
            // Empty match: move one code point on to avoid looping forever.
            size_t next = ov[0] + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
            chunks.push_back(text.substr(ov[0], next - ov[0]));
            start = next;
            continue;
        }
        // With hyphen breaks, "well-known fact" gives "well-", "known", " " and "fact".
        chunks.push_back(text.substr(ov[0], ov[1] - ov[0]));
        start = ov[1];
    }
    return chunks;
}

bool is_blank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

// Byte offset of the first `n` code points of `s`.
size_t prefix_bytes(const std::string& s, size_t n) {
    // When s has n code points or fewer, the loop runs out and the whole size is returned.
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) return i;
            ++count;
        }
    }
    return s.size();
}

}  // namespace

std::vector<std::string> wrap_text(std::string_view input, const WrapOptions& options) {
    auto measure = options.measure ? options.measure : [](std::string_view s) { return utf8_length(s); };
    // Tabs expand to 8 columns, every other white space becomes a blank.
    std::string text;
    text.reserve(input.size());
    size_t column = 0;
    for (char c : input) {
        if (c == '\t') {
            // Pads to the next multiple of 8: column 3 gets 5 blanks, column 8 gets a full 8.
            size_t pad = 8 - column % 8;
            text.append(pad, ' ');
            column += pad;
        } else if (c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            text += ' ';
            ++column;
        } else {
            text += c;
            ++column;
        }
    }
    std::vector<std::string> chunks = split_chunks(text, options.break_on_hyphens);
    // Reversed so that the next chunk is at the back, where it can be taken or put off cheaply.
    std::reverse(chunks.begin(), chunks.end());

    std::vector<std::string> lines;
    while (!chunks.empty()) {
        std::vector<std::string> cur;
        size_t cur_len = 0;
        const std::string& indent = lines.empty() ? options.initial_indent : options.subsequent_indent;
        size_t indent_len = measure(indent);
        // Clamped at 0, since the unsigned subtraction would wrap to a huge width when the indent
        // is wider than the line.
        size_t width = options.width > indent_len ? options.width - indent_len : 0;
        // Blanks at the start of the text survive on the first line; later lines drop theirs.
        if (!lines.empty() && is_blank(chunks.back())) chunks.pop_back();
        while (!chunks.empty()) {
            size_t l = measure(chunks.back());
            // With width 10, "hello" and " " make 6; "world" would make 11, so it waits for the
            // next line.
            if (cur_len + l <= width) {
                cur_len += l;
                cur.push_back(std::move(chunks.back()));
                chunks.pop_back();
            } else {
                break;
            }
        }
        if (!chunks.empty() && measure(chunks.back()) > width) {
            std::string& chunk = chunks.back();
            if (options.break_long_words) {
                // At least one code point is taken, so the chunk shrinks and the loop ends even
                // when the indent leaves no width.
                size_t space_left = width > cur_len ? width - cur_len : 1;
                if (space_left < 1) space_left = 1;
                size_t end = space_left;
                if (options.break_on_hyphens && utf8_length(chunk) > space_left) {
                    // Prefer breaking after the last hyphen that fits.
                    size_t limit = prefix_bytes(chunk, space_left);
                    size_t hyphen = chunk.rfind('-', limit == 0 ? 0 : limit - 1);
                    if (hyphen != std::string::npos && hyphen > 0 && hyphen < limit &&
                        chunk.find_first_not_of('-') < hyphen) {
                        // The cut falls just after the hyphen: with 6 places left, "abc-123456"
                        // gives "abc-" and leaves "123456" for the next line.
                        end = utf8_length(std::string_view(chunk).substr(0, hyphen + 1));
                    }
                }
                size_t cut = prefix_bytes(chunk, end);
                cur.push_back(chunk.substr(0, cut));
                chunk.erase(0, cut);
            } else if (cur.empty()) {
                // An uncut long word gets a line to itself; if the line already holds something,
                // the word waits for the next round.
                cur.push_back(std::move(chunk));
                chunks.pop_back();
            }
        }
        if (!cur.empty() && is_blank(cur.back())) cur.pop_back();
        // A line left with nothing is not emitted, so blank input returns an empty list.
        if (!cur.empty()) {
            std::string line = indent;
            for (auto& c : cur) line += c;
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace ostprof
