/*
 * Measures and wraps table cell text. wrap_text runs its input through decode, munge_whitespace,
 * measure and split_chunks, in that order, then fills lines from the chunks and encodes the chosen
 * ranges back to UTF-8. Chunks are index ranges into the string held by Measured, whose width
 * table runs parallel to it, so the text must not change length once it is measured. The
 * byte-based functions share ansi_at with measure, so both sides agree on what a colour sequence
 * is.
 */
#include "utils/cell_text.h"

#include <algorithm>

namespace ostprof {

namespace {

constexpr char32_t ESC = 0x1b;
// Bytes that are not valid UTF-8 are carried through as these stand-ins and
// written back unchanged.
constexpr char32_t RAW_BYTE_BASE = 0xDC80;

// Length of the ANSI colour sequence starting at `i`, or 0 when none does.
template <typename Str>
size_t ansi_at(const Str& s, size_t i) {
    if (i + 1 >= s.size() || static_cast<char32_t>(s[i]) != ESC || s[i + 1] != '[') return 0;
    size_t j = i + 2;
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
    // Without the closing m the result is 0, so an unfinished sequence counts as ordinary
    // characters. For ESC followed by "[1;31m" at i = 0, j stops at 6 and the length is 7.
    if (j < s.size() && s[j] == 'm') return j + 1 - i;
    return 0;
}

// Takes one code point per round: the lead byte gives the length n and the first bits, and the
// bytes after it add six bits each. C3 A9 starts with 3 and becomes (3 << 6) | 0x29 = 0xE9.
std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        size_t n = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            n = 1;
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            n = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4;
            cp = b & 0x07;
        }
        // n stays 0 for a stray continuation byte or a lead byte from 0xF8 up. The length test
        // comes before the loop, so a sequence cut off by the end of the text is not read past it.
        bool ok = n > 0 && i + n <= text.size();
        for (size_t k = 1; ok && k < n; ++k) {
            auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok && n > 1) {
            static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < min_for_len[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
        }
        if (!ok) {
            // One byte is given up, not n, so decoding resumes at the next byte: E2 followed by
            // "A" yields 0xDD62 and then "A".
            out.push_back(RAW_BYTE_BASE + b);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

void encode_into(std::string& out, char32_t cp) {
    if (cp >= RAW_BYTE_BASE && cp < RAW_BYTE_BASE + 0x100) {
        out.push_back(static_cast<char>(cp - RAW_BYTE_BASE));
    } else if (cp < 0x80) {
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

std::string encode(const std::u32string& s, size_t begin, size_t end) {
    std::string out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) encode_into(out, s[i]);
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
    if (c >= RAW_BYTE_BASE && c < RAW_BYTE_BASE + 0x100) return false;
    // Unicode blanks and punctuation are rare in table cells; treat the
    // common non-letters explicitly.
    if (c == 0xA0 || (c >= 0x2000 && c <= 0x206F) || c == 0x3000) return false;
    return true;
}

bool is_word(char32_t c) { return is_letter(c) || is_digit(c); }

bool is_word_punct(char32_t c) {
    return is_word(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' || c == '?';
}

// A decoded text with the visible width of every character (0 inside ANSI
// colour sequences).
struct Measured {
    std::u32string s;
    std::vector<unsigned char> w;

    size_t width(size_t begin, size_t end) const {
        size_t n = 0;
        for (size_t i = begin; i < end; ++i) n += w[i];
        return n;
    }
    // Index after the first `visible` visible characters from `begin`.
    size_t advance(size_t begin, size_t end, size_t visible) const {
        size_t i = begin;
        size_t seen = 0;
        // Stops at the last counted character, so a colour sequence right behind it stays with the
        // text that follows. Returns `end` when the range holds fewer characters.
        while (i < end && seen < visible) {
            seen += w[i];
            ++i;
        }
        return i;
    }
};

Measured measure(std::u32string s) {
    Measured m;
    m.w.assign(s.size(), 1);
    for (size_t i = 0; i < s.size();) {
        size_t n = ansi_at(s, i);
        if (n == 0) {
            ++i;
            continue;
        }
        std::fill(m.w.begin() + static_cast<long>(i), m.w.begin() + static_cast<long>(i + n), 0);
        i += n;
    }
    m.s = std::move(s);
    return m;
}

std::u32string munge_whitespace(const std::u32string& in) {
    std::u32string out;
    out.reserve(in.size());
    size_t column = 0;
    for (char32_t c : in) {
        if (c == '\t') {
            // After "ab" the column is 2 and the tab becomes 6 blanks; at column 8 it becomes a
            // full 8.
            size_t spaces = 8 - column % 8;
            out.append(spaces, U' ');
            column += spaces;
            continue;
        }
        if (c == '\n' || c == '\r') {
            // Line breaks become blanks in the output but still restart the count for later tabs.
            column = 0;
        } else {
            ++column;
        }
        out.push_back(is_space(c) ? U' ' : c);
    }
    return out;
}

// A half-open range of indexes. split_chunks yields them non-empty, in order and without gaps, so
// joined together they give the text back.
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
    auto at = [&](size_t i) -> char32_t { return i < n ? s[i] : 0; };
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
        // A dash between words becomes a chunk of its own: "yes--no" gives "yes", "--", "no". With
        // no word right before the hyphens, as in "--output", the text stays whole.
        if (s[i] == '-' && i > 0 && is_word_punct(s[i - 1]) && dash_then_word(i)) {
            size_t j = i;
            while (j < n && s[j] == '-') ++j;
            chunks.push_back({i, j});
            i = j;
            continue;
        }
        size_t end = n;
        for (size_t j = i + 1; j <= n; ++j) {
            // Hyphen inside a word: "xx-" or "x-x-" before it, "x" or "x-x" after it.
            if (j < n && s[j] == '-') {
                long jj = static_cast<long>(j);
                // Two letters are wanted on both sides, or single letters joined by a hyphen, so
                // "e-mail" is not split, while "a-b-cd" is split after "a-b-". Digits are no
                // letters, which keeps "2024-01-15" in one piece.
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

size_t visible_length(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size();) {
        if (size_t n = ansi_at(text, i)) {
            i += n;
            continue;
        }
        // Continuation bytes (10xxxxxx) are skipped, so a character counts once, at its lead byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
        ++i;
    }
    return count;
}

size_t ansi_length(std::string_view text) {
    size_t total = 0;
    for (size_t i = 0; i < text.size();) {
        if (size_t n = ansi_at(text, i)) {
            total += n;
            i += n;
        } else {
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

std::vector<std::string> wrap_text(std::string_view text, size_t width) {
    // With a width of 0 the cut below would take nothing from a word and the loop would not end.
    if (width == 0) width = 1;
    Measured m = measure(munge_whitespace(decode(text)));
    std::vector<Chunk> chunks = split_chunks(m.s);
    std::reverse(chunks.begin(), chunks.end());

    auto is_blank_chunk = [&](const Chunk& c) {
        // munge_whitespace has left the blank as the sole whitespace; an empty range counts as
        // blank too.
        for (size_t i = c.begin; i < c.end; ++i) {
            if (m.s[i] != ' ') return false;
        }
        return true;
    };

    std::vector<std::string> lines;
    while (!chunks.empty()) {
        std::vector<Chunk> line;
        size_t len = 0;
        // The first line keeps its leading blanks; later ones lose the blank run where the text
        // was broken.
        if (!lines.empty() && is_blank_chunk(chunks.back())) chunks.pop_back();
        while (!chunks.empty()) {
            size_t l = m.width(chunks.back().begin, chunks.back().end);
            if (len + l > width) break;
            line.push_back(chunks.back());
            chunks.pop_back();
            len += l;
        }
        // A chunk that fits a line by itself waits for the next round; one wider than a whole line
        // is cut and fills the room left here.
        if (!chunks.empty() && m.width(chunks.back().begin, chunks.back().end) > width) {
            // Cut the long word to the room left, after its last hyphen
            // within reach when there are non-hyphens before it.
            Chunk& word = chunks.back();
            // May be 0 on a full line: the cut is then empty and the word moves on to the next
            // round, which has the full width to take from.
            size_t room = width - len;
            size_t cut = m.advance(word.begin, word.end, room);
            if (m.width(word.begin, word.end) > room) {
                // For "ab-1234567" with room for 6, the cut starts at 6, the scan finds the hyphen
                // at index 2 and moves the cut to 3, giving "ab-". A row of hyphens has nothing
                // else before it and is cut at the full room.
                for (size_t h = cut; h > word.begin + 1; --h) {
                    if (m.s[h - 1] != '-') continue;
                    size_t hyphen = h - 1;
                    bool other_before = false;
                    for (size_t k = word.begin; k < hyphen; ++k) {
                        if (m.s[k] != '-') other_before = true;
                    }
                    if (other_before) cut = hyphen + 1;
                    break;
                }
            }
            line.push_back({word.begin, cut});
            word.begin = cut;
            if (word.begin == word.end) chunks.pop_back();
        }
        if (!line.empty() && is_blank_chunk(line.back())) line.pop_back();
        if (!line.empty()) {
            std::string out;
            for (const Chunk& c : line) out += encode(m.s, c.begin, c.end);
            lines.push_back(std::move(out));
        }
    }
    return lines;
}

std::string center_text(std::string_view text, size_t width, char fill) {
    size_t len = visible_length(text);
    if (len >= width) return std::string(text);
    size_t room = width - len;
    // Width 5 with two characters leaves 3: half is 1, plus the odd one gives 2 left and 1 right.
    // Width 6 with three characters also leaves 3, but gives 1 left and 2 right.
    size_t left = room / 2 + (room & width & 1);
    std::string out(left, fill);
    out += text;
    out.append(room - left, fill);
    return out;
}

}  // namespace ostprof
