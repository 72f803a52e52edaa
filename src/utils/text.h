// The text helpers every layer shares: the one UTF-8 decoder, trimming,
// joining lists, and laying text out in terminal columns (display width,
// padding, centring, word wrapping).
//
// UTF-8: a character is a well-formed sequence (no overlong form, no
// surrogate, nothing above U+10FFFF). Every other byte is invalid on its own:
// one unit of one byte, after which decoding resumes at the next byte. So
// each bad byte can be kept, dropped or replaced by itself, and a text that
// is valid apart from a few bytes keeps all its good characters. What an
// invalid byte becomes is each caller's choice: the kernel-file readers drop
// it, the JSON writer writes U+FFFD, table cells carry it through unchanged
// and the PMU binding refuses the whole text.
//
// Display width, in terminal columns: ANSI colour sequences (ESC "[" digits
// and semicolons "m") take none; East Asian wide and fullwidth characters
// take two; combining marks and zero-width format characters take none;
// every other character, an invalid byte included, takes one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostprof {

// An ASCII decimal digit, whatever the locale.
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `part` occurs in `text`.
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A byte that continues a UTF-8 sequence (10xxxxxx).
inline bool is_utf8_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// One decoded unit of a UTF-8 text.
struct Utf8Unit {
    char32_t code_point;  // the character, or the invalid byte's value
    size_t size;          // bytes taken: 1 to 4, always 1 when invalid
    bool valid;
};

// The unit starting at byte `pos` of `text` (pos < text.size()).
Utf8Unit decode_utf8(std::string_view text, size_t pos);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view text);

// `text` without its invalid bytes.
std::string drop_invalid_utf8(std::string_view text);

// `text` without the blanks (space, tab, line feed, vertical tab, form
// feed, carriage return) at both ends.
std::string_view trim(std::string_view text);

// `text` with its ASCII letters in upper case; other bytes stay as they are.
std::string ascii_upper(std::string text);

// The parts with `separator` between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The list as the warnings show one: ['a', 'b'].
std::string quoted_list(const std::vector<std::string>& items);

// Columns one character takes (0, 1 or 2).
size_t code_point_width(char32_t code_point);

// Columns `text` takes on a terminal.
size_t visible_length(std::string_view text);

// Total length in bytes of the ANSI colour sequences inside `text`.
size_t ansi_length(std::string_view text);

// `text` without its ANSI colour sequences.
std::string strip_ansi(std::string_view text);

// `text` followed (pad_right) or preceded (pad_left) by blanks up to `width`
// columns; text as wide or wider is returned unchanged.
std::string pad_right(std::string_view text, size_t width);
std::string pad_left(std::string_view text, size_t width);

// `text` centred in `width` blanks (or `fill` characters): floor(m / 2) fill
// characters on the left, one more when both m and `width` are odd, the rest
// on the right, m being the free room. Text wider than `width` is returned
// unchanged.
std::string center_text(std::string_view text, size_t width, char fill = ' ');

// Word wrapping with the classic rules: tabs expand to the next multiple of
// 8 columns, every other whitespace character becomes a blank, lines break at
// blanks and after hyphens inside words, a word wider than `width` is cut
// (after its last hyphen within reach when it has one), blanks at line ends
// and at the start of following lines are dropped. Returns the lines, each at
// most `width` columns wide (a single wide character in a one-column width
// excepted); no line for text that is only whitespace.
std::vector<std::string> wrap_text(std::string_view text, size_t width);

}  // namespace ostprof
