// Word wrapping with the rules of the classic paragraph filler: text is cut
// into words and blank runs, hyphenated words may break after a hyphen, words
// longer than a line are cut, and blanks at line ends are dropped.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostprof {

struct WrapOptions {
    size_t width = 70;
    std::string initial_indent;
    std::string subsequent_indent;
    bool break_long_words = true;
    bool break_on_hyphens = true;
    // Display width of a piece of text; defaults to the number of code points.
    std::function<size_t(std::string_view)> measure;
};

std::vector<std::string> wrap_text(std::string_view text, const WrapOptions& options);

// Number of UTF-8 code points.
size_t utf8_length(std::string_view text);

}  // namespace ostprof
