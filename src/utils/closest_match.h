// "Did you mean …" suggestions: how similar two words are, and which one of a
// list of known names a misspelt word most likely meant. The measure counts
// the characters of the longest common blocks, found recursively on both
// sides of each block, so transposed letters still score high.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostprof {

// Similarity of two texts: twice the matching characters (longest common
// blocks, recursively on both sides) over the sum of both lengths.
double similarity_ratio(const std::string& a, const std::string& b);

// The single candidate most similar to `word` with a ratio of at least
// `cutoff`; on equal ratios the one that sorts last.
std::optional<std::string> closest_match(const std::string& word, const std::vector<std::string>& candidates,
                                         double cutoff = 0.6);

}  // namespace ostprof
