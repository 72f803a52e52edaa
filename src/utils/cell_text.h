// Text measuring, centring and word wrapping of terminal table cells.
//
// Widths count characters (Unicode code points) the way a terminal shows
// them in our tables; ANSI colour sequences (ESC "[" digits/semicolons "m")
// take no width anywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostprof {

// Number of visible characters of `text`: code points, ANSI colour sequences
// left out.
size_t visible_length(std::string_view text);

// Total length in bytes of the ANSI colour sequences inside `text`.
size_t ansi_length(std::string_view text);

// `text` without its ANSI colour sequences.
std::string strip_ansi(std::string_view text);

// Word wrapping with the classic rules: tabs expand to the next multiple of
// 8 columns, every other whitespace character becomes a blank, lines break at
// blanks and after hyphens inside words, a word longer than `width` is cut
// (after its last hyphen within reach when it has one), blanks at line ends
// and at the start of following lines are dropped. Returns the lines, each at
// most `width` visible characters; no line for text that is only whitespace.
std::vector<std::string> wrap_text(std::string_view text, size_t width);

// `text` centred in `width` blanks (or `fill` characters): floor(m / 2) fill
// characters on the left, one more when both m and `width` are odd, the rest
// on the right, m being the free room. Text wider than `width` is returned
// unchanged.
std::string center_text(std::string_view text, size_t width, char fill = ' ');

}  // namespace ostprof
