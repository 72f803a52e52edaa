/*
 * Walks byte strings one decoded unit at a time and builds the cleaning, measuring, padding and
 * wrapping of text on top of that. Validation, width counting and wrapping share decode_utf8, so
 * they agree on what one character is; ansi_at plays the same part for colour sequences, over
 * bytes and over code points. Wrapping is a pipeline: decode to code points, turn whitespace into
 * blanks, measure columns, split into chunks, fill lines greedily, then encode each line back to
 * bytes. No state is kept between calls.
 */
#include "utils/text.h"

#include <algorithm>
#include <iterator>

namespace ostprof {

// ---------------------------------------------------------------------------
// UTF-8

Utf8Unit decode_utf8(std::string_view text, size_t pos) {
    // Unsigned, because a negative plain char would pass the ASCII test below.
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The failure result covers exactly one byte, so loops that add `size` still move forward on
    // bad input.
    const Utf8Unit invalid{lead, 1, false};
    if (lead < 0x80) return {lead, 1, true};
    size_t size = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        size = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        size = 4;
        cp = lead & 0x07;
    } else {
        return invalid;  // a continuation byte or 0xF8..0xFF
    }
    // A sequence cut short by the end of the text is invalid. This has to come before the loop,
    // which reads text[pos + k] without a bounds check.
    if (pos + size > text.size()) return invalid;
    for (size_t k = 1; k < size; ++k) {
        const auto c = static_cast<unsigned char>(text[pos + k]);
        if ((c & 0xC0) != 0x80) return invalid;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80
    // decodes to 0, below 0x80, and is refused as overlong. Length is 2 to 4 here, so the first
    // two entries only fill the index.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[size] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid;
    return {cp, size, true};
}

// The code point is not checked: keeping surrogates and values above 0x10FFFF out is up to the
// caller.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const Utf8Unit unit = decode_utf8(text, i);
        if (!unit.valid) return false;
        i += unit.size;
    }
    return true;
}

// A truncated sequence disappears byte by byte, since its lead and each stranded continuation byte
// are invalid units of their own.
std::string drop_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Unit unit = decode_utf8(text, i);
        if (unit.valid) out.append(text.substr(i, unit.size));
        i += unit.size;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Trimming and joining

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    // A non-blank exists at this point, so the second search succeeds too. For "  ab " the ends
    // are 2 and 3, giving length 3 - 2 + 1 = 2. The result is a view into the caller's text and
    // must not outlive it.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Bytes of multi-byte UTF-8 characters are all 0x80 or higher, so the a-z test cannot touch them.
std::string ascii_upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::vector<std::string> quoted;
    quoted.reserve(items.size());
    for (const auto& item : items) quoted.push_back("'" + item + "'");
    return "[" + join(quoted, ", ") + "]";
}

// ---------------------------------------------------------------------------
// Display width

namespace {

// Both ends are inclusive. Tables of these must stay sorted by `first` and free of overlaps, or
// the binary search in in_ranges misses entries.
struct CodeRange {
    char32_t first;
    char32_t last;
};

// Combining marks and zero-width format characters of the common blocks.
constexpr CodeRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and fullwidth characters: Hangul, the CJK blocks, kana,
// fullwidth forms and the emoji a terminal draws two columns wide.
constexpr CodeRange kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

template <size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t cp) {
    // Finds the first range that starts after `cp`; only the one before it can hold `cp`. For
    // 0x0400 in kZeroWidth that is 0x0300-0x036F, which ends too early, so the answer is no.
    // Landing on the first range means `cp` lies below the whole table.
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                               [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

constexpr char32_t ESC = 0x1b;

// Length of the ANSI colour sequence starting at `i`, or 0 when none does.
template <typename Str>
size_t ansi_at(const Str& s, size_t i) {
    // The length test comes first, so that s[i + 1] is never read past the end.
    if (i + 1 >= s.size() || static_cast<char32_t>(s[i]) != ESC || s[i + 1] != '[') return 0;
    size_t j = i + 2;
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
    // Only a final "m" counts; other escape sequences are measured as ordinary characters.
    // ESC[1;31m gives 7.
    if (j < s.size() && s[j] == 'm') return j + 1 - i;
    return 0;
}

}  // namespace

size_t code_point_width(char32_t cp) {
    // Both tables start at 0x300 or later, so common text skips the searches. Control characters
    // count as one column here.
    if (cp < 0x300) return 1;
    if (in_ranges(kZeroWidth, cp)) return 0;
    return in_ranges(kWide, cp) ? 2 : 1;
}

size_t visible_length(std::string_view text) {
    size_t columns = 0;
    for (size_t i = 0; i < text.size();) {
        // Colour sequences are skipped before decoding, otherwise ESC and the characters after it
        // would each add a column: ESC[31mab counts 2, not 7.
        if (size_t n = ansi_at(text, i)) {
            i += n;
            continue;
        }
        const Utf8Unit unit = decode_utf8(text, i);
        columns += unit.valid ? code_point_width(unit.code_point) : 1;
        i += unit.size;
    }
    return columns;
}

size_t ansi_length(std::string_view text) {
    size_t total = 0;
    for (size_t i = 0; i < text.size();) {
        if (size_t n = ansi_at(text, i)) {
            total += n;
            i += n;
        } else {
            // Single-byte steps are enough: ESC is ASCII and cannot occur inside a multi-byte
            // character.
            ++i;
        }
    }
    return total;
}

std::string strip_ansi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (size_t n = ansi_at(text, i)) {
            i += n;
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

std::string pad_right(std::string_view text, size_t width) {
    const size_t columns = visible_length(text);
    std::string out(text);
    // Padding is counted in columns, not bytes: one wide character of three bytes padded to 4 gets
    // two blanks. The comparison also keeps the unsigned subtraction from wrapping around.
    if (columns < width) out.append(width - columns, ' ');
    return out;
}

std::string pad_left(std::string_view text, size_t width) {
    const size_t columns = visible_length(text);
    std::string out = columns < width ? std::string(width - columns, ' ') : std::string();
    out += text;
    return out;
}

std::string center_text(std::string_view text, size_t width, char fill) {
    const size_t columns = visible_length(text);
    if (columns >= width) return std::string(text);
    const size_t room = width - columns;
    // The last term is 1 only when both numbers are odd. Two columns in width 5 leave 3: 2 go left
    // and 1 right. One column in width 4 also leaves 3, but 1 goes left and 2 right.
    const size_t left = room / 2 + (room & width & 1);
    std::string out(left, fill);
    out += text;
    out.append(room - left, fill);
    return out;
}

// ---------------------------------------------------------------------------
// Word wrapping

namespace {

// Invalid bytes travel through wrapping as these stand-ins (unpaired
// surrogates, which no decoded character can be) and are written back
// unchanged.
constexpr char32_t RAW_BYTE_BASE = 0xDC80;

bool is_raw_byte(char32_t c) { return c >= RAW_BYTE_BASE && c < RAW_BYTE_BASE + 0x100; }

// One element per character or invalid byte, so later steps can index and cut anywhere without
// splitting a character. A stray byte 0xE2 becomes 0xDC80 + 0xE2 = 0xDD62.
std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Unit unit = decode_utf8(text, i);
        out.push_back(unit.valid ? unit.code_point : RAW_BYTE_BASE + unit.code_point);
        i += unit.size;
    }
    return out;
}

std::string encode(const std::u32string& s, size_t begin, size_t end) {
    std::string out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        if (is_raw_byte(s[i])) {
            out.push_back(static_cast<char>(s[i] - RAW_BYTE_BASE));
        } else {
            append_utf8(out, s[i]);
        }
    }
    return out;
}

// The whitespace that wrapping knows: tab, line feed, vertical tab, form
// feed, carriage return and blank.
bool is_space(char32_t c) { return c == '\t' || c == '\n' || c == 0x0b || c == 0x0c || c == '\r' || c == ' '; }

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Letters for the hyphenation rule: word characters that are not digits
// (the underscore included); characters beyond ASCII count as letters unless
// they are stand-ins for undecodable bytes.
bool is_letter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (is_raw_byte(c)) return false;
    // Unicode blanks and punctuation are rare in table cells; treat the
    // common non-letters explicitly.
    if (c == 0xA0 || (c >= 0x2000 && c <= 0x206F) || c == 0x3000) return false;
    return true;
}

bool is_word(char32_t c) { return is_letter(c) || is_digit(c); }

// What may stand directly before a dash for split_chunks to make the dash a chunk of its own.
bool is_word_punct(char32_t c) {
    return is_word(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' || c == '?';
}

// A decoded text with the columns of every character (0 inside ANSI colour
// sequences).
struct Measured {
    // Parallel arrays: w[i] holds the columns of s[i], so both must keep the same length.
    std::u32string s;
    std::vector<unsigned char> w;

    size_t width(size_t begin, size_t end) const {
        size_t n = 0;
        for (size_t i = begin; i < end; ++i) n += w[i];
        return n;
    }
    // Index after the characters from `begin` that fill at most `columns`
    // columns; a wide character that would overflow them is left out.
    size_t advance(size_t begin, size_t end, size_t columns) const {
        // With widths 2, 2, 2 and 3 columns, it stops after one character, as the second would
        // reach 4. With 0 columns it returns `begin`, a case wrap_text checks for.
        size_t i = begin;
        size_t seen = 0;
        while (i < end && seen < columns && seen + w[i] <= columns) {
            seen += w[i];
            ++i;
        }
        return i;
    }
};

Measured measure(std::u32string s) {
    Measured m;
    m.w.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        m.w[i] = is_raw_byte(s[i]) ? 1 : static_cast<unsigned char>(code_point_width(s[i]));
    }
    // A second pass sets the width of whole colour sequences to 0. They stay in the text, so they
    // travel with the words around them and cost no room.
    for (size_t i = 0; i < s.size();) {
        size_t n = ansi_at(s, i);
        if (n == 0) {
            ++i;
            continue;
        }
        std::fill(m.w.begin() + static_cast<long>(i), m.w.begin() + static_cast<long>(i + n), 0);
        i += n;
    }
    // Moved last, because both loops above still read `s`.
    m.s = std::move(s);
    return m;
}

std::u32string munge_whitespace(const std::u32string& in) {
    std::u32string out;
    out.reserve(in.size());
    size_t column = 0;
    for (char32_t c : in) {
        if (c == '\t') {
            // A tab after two characters becomes 6 blanks; one already on a tab stop becomes a
            // full 8.
            size_t spaces = 8 - column % 8;
            out.append(spaces, U' ');
            column += spaces;
            continue;
        }
        if (c == '\n' || c == '\r') {
            // A line break restarts the tab stops although it is written as a plain blank below.
            column = 0;
        } else {
            ++column;
        }
        out.push_back(is_space(c) ? U' ' : c);
    }
    return out;
}

// Half-open index range into the decoded text. split_chunks returns non-empty ranges that cover
// the text in order without gaps; wrap_text moves `begin` forward when it cuts a word.
struct Chunk {
    size_t begin;
    size_t end;
};

// Splits into blank runs and words; a word ends at a blank, the end of the
// text, after a hyphen between letters ("long-term" -> "long-", "term"), or
// before a dash of two or more hyphens that follows a word.
std::vector<Chunk> split_chunks(const std::u32string& s) {
    std::vector<Chunk> chunks;
    const size_t n = s.size();
    // Reads past the end give 0, which is neither a hyphen nor a letter, so the lookahead below
    // needs no bounds checks.
    auto at = [&](size_t i) -> char32_t { return i < n ? s[i] : 0; };
    // Takes a signed index, since looking behind near the start of the text can go below zero.
    auto letter_at = [&](long i) { return i >= 0 && static_cast<size_t>(i) < n && is_letter(s[static_cast<size_t>(i)]); };
    // Hyphen run of two or more at `i` followed by a word character.
    auto dash_then_word = [&](size_t i) {
        size_t j = i;
        while (j < n && s[j] == '-') ++j;
        return j - i >= 2 && j < n && is_word(s[j]);
    };
    size_t i = 0;
    while (i < n) {
        if (is_space(s[i])) {
            size_t j = i;
            while (j < n && is_space(s[j])) ++j;
            chunks.push_back({i, j});
            i = j;
            continue;
        }
        // Makes the dash its own chunk: "ab--cd" becomes "ab", "--", "cd". The word scan below
        // stops in front of the dash, and the next round arrives here.
        if (s[i] == '-' && i > 0 && is_word_punct(s[i - 1]) && dash_then_word(i)) {
            size_t j = i;
            while (j < n && s[j] == '-') ++j;
            chunks.push_back({i, j});
            i = j;
            continue;
        }
        size_t end = n;
        // Starting at i + 1 gives each chunk at least one character, so the outer loop advances.
        // Running up to n lets the end of the text close the last word.
        for (size_t j = i + 1; j <= n; ++j) {
            // Hyphen inside a word: "xx-" or "x-x-" before it, "x" or "x-x" after it.
            if (j < n && s[j] == '-') {
                long jj = static_cast<long>(j);
                // In "long-term" two letters stand on either side, so the hyphen ends a chunk.
                // "e-mail" has only one letter before it and stays whole, as does "2024-01", where
                // digits are not letters.
                bool behind = (letter_at(jj - 2) && letter_at(jj - 1)) ||
                              (letter_at(jj - 3) && at(j - 2) == '-' && letter_at(jj - 1));
                bool ahead = letter_at(jj + 1) && (letter_at(jj + 2) || (at(j + 2) == '-' && letter_at(jj + 3)));
                if (behind && ahead) {
                    end = j + 1;
                    break;
                }
            }
            if (j == n || is_space(s[j])) {
                end = j;
                break;
            }
            if (is_word_punct(s[j - 1]) && dash_then_word(j)) {
                end = j;
                break;
            }
        }
        chunks.push_back({i, end});
        i = end;
    }
    return chunks;
}

}  // namespace

std::vector<std::string> wrap_text(std::string_view text, size_t width) {
    // A width of 0 would leave no room to place any character.
    if (width == 0) width = 1;
    // Tabs are expanded before measuring, so that the widths line up with the final characters.
    Measured m = measure(munge_whitespace(decode(text)));
    std::vector<Chunk> chunks = split_chunks(m.s);
    // Reversed so that the next chunk is at the back, where taking it is cheap.
    std::reverse(chunks.begin(), chunks.end());

    auto is_blank_chunk = [&](const Chunk& c) {
        for (size_t i = c.begin; i < c.end; ++i) {
            // Comparing with a plain blank is enough, since munge_whitespace has already replaced
            // the other whitespace. An empty range counts as blank.
            if (m.s[i] != ' ') return false;
        }
        return true;
    };

    std::vector<std::string> lines;
    while (!chunks.empty()) {
        std::vector<Chunk> line;
        size_t len = 0;
        // Lines after the first lose their leading blanks, while an indent on the first line
        // stays. One pop is enough because split_chunks merges neighbouring blanks into one chunk.
        if (!lines.empty() && is_blank_chunk(chunks.back())) chunks.pop_back();
        while (!chunks.empty()) {
            size_t l = m.width(chunks.back().begin, chunks.back().end);
            if (len + l > width) break;
            line.push_back(chunks.back());
            chunks.pop_back();
            len += l;
        }
        // True only for a chunk that no line could hold. One that merely misses the room left
        // waits for the next round, where it gets a fresh line.
        if (!chunks.empty() && m.width(chunks.back().begin, chunks.back().end) > width) {
            // Cut the long word to the room left, after its last hyphen
            // within reach when there are non-hyphens before it.
            Chunk& word = chunks.back();
            size_t room = width - len;
            size_t cut = m.advance(word.begin, word.end, room);
            // A wide character alone on a line narrower than itself.
            if (cut == word.begin && line.empty()) ++cut;
            if (m.width(word.begin, word.end) > room) {
                // Searches back from the cut, and only the nearest hyphen decides. "ab-12345" at
                // width 6 would be cut to "ab-123"; the hyphen at index 2 moves the cut to 3,
                // giving "ab-" and then "12345".
                for (size_t h = cut; h > word.begin + 1; --h) {
                    if (m.s[h - 1] != '-') continue;
                    size_t hyphen = h - 1;
                    bool other_before = false;
                    for (size_t k = word.begin; k < hyphen; ++k) {
                        if (m.s[k] != '-') other_before = true;
                    }
                    // With nothing but hyphens before it, as in "--12345", the cut stays where the
                    // room ends.
                    if (other_before) cut = hyphen + 1;
                    break;
                }
            }
            line.push_back({word.begin, cut});
            // The remainder stays at the back of `chunks` and opens the next line. `word` refers
            // to that element, so the pop must come after its last use.
            word.begin = cut;
            if (word.begin == word.end) chunks.pop_back();
        }
        if (!line.empty() && is_blank_chunk(line.back())) line.pop_back();
        // A line left without chunks is not emitted, which is why text of whitespace alone yields
        // no lines.
        if (!line.empty()) {
            std::string out;
            for (const Chunk& c : line) out += encode(m.s, c.begin, c.end);
            lines.push_back(std::move(out));
        }
    }
    return lines;
}

}  // namespace ostprof
