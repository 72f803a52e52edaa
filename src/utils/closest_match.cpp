/*
 * Scores two texts by the bytes they share. similarity_ratio builds a Matcher, which indexes where
 * the characters of b occur; matching_characters then keeps a list of region pairs still to search
 * and runs longest_match on them. closest_match repeats this for the candidates and keeps the
 * best.
 */
#include "utils/closest_match.h"

#include <array>
#include <map>
#include <iterator>
#include <tuple>
#include <utility>

namespace ostprof {

namespace {

// Counts the characters `a` and `b` have in common: the longest common block
// first, then the same search on both sides of it.
class Matcher {
public:
    Matcher(const std::string& a, const std::string& b) : a_(a), b_(b) {
        for (size_t j = 0; j < b_.size(); ++j) b2j_[static_cast<unsigned char>(b_[j])].push_back(j);
        // Characters that make up more than 1% of a long text do not start
        // matches (they still extend them).
        if (b_.size() >= 200) {
            // For 250 characters the limit is 3, so a character found four times is dropped from
            // the index.
            size_t limit = b_.size() / 100 + 1;
            for (auto it = b2j_.begin(); it != b2j_.end();) {
                it = it->second.size() > limit ? b2j_.erase(it) : std::next(it);
            }
        }
    }

    size_t matching_characters() const {
        size_t total = 0;
        std::vector<std::array<size_t, 4>> queue = {{0, a_.size(), 0, b_.size()}};
        while (!queue.empty()) {
            auto [alo, ahi, blo, bhi] = queue.back();
            queue.pop_back();
            auto [i, j, k] = longest_match(alo, ahi, blo, bhi);
            if (k == 0) continue;
            total += k;
            // A side is searched further only if both texts have characters left there. "abcd" and
            // "bcde" share "bcd", after which neither side qualifies, and the total is 3.
            if (alo < i && blo < j) queue.push_back({alo, i, blo, j});
            if (i + k < ahi && j + k < bhi) queue.push_back({i + k, ahi, j + k, bhi});
        }
        return total;
    }

private:
    std::tuple<size_t, size_t, size_t> longest_match(size_t alo, size_t ahi, size_t blo, size_t bhi) const {
        size_t besti = alo, bestj = blo, bestsize = 0;
        // For the previous character of a: the length of the common run ending at a given position
        // of b. A match at j extends the run that ended at j - 1.
        std::map<size_t, size_t> j2len;
        for (size_t i = alo; i < ahi; ++i) {
            std::map<size_t, size_t> next;
            auto found = b2j_.find(static_cast<unsigned char>(a_[i]));
            if (found != b2j_.end()) {
                for (size_t j : found->second) {
                    if (j < blo) continue;
                    // Positions were stored in rising order, so the rest lie beyond the region
                    // too.
                    if (j >= bhi) break;
                    auto prev = j > 0 ? j2len.find(j - 1) : j2len.end();
                    size_t k = (prev == j2len.end() ? 0 : prev->second) + 1;
                    next[j] = k;
                    // Strictly greater, so the first of equally long runs is kept.
                    if (k > bestsize) {
                        besti = i + 1 - k;
                        bestj = j + 1 - k;
                        bestsize = k;
                    }
                }
            }
            j2len = std::move(next);
        }
        // Characters dropped from the index are missed by the search above, so the block is grown
        // over equal neighbours at both ends, within the region.
        while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
            --besti;
            --bestj;
            ++bestsize;
        }
        while (besti + bestsize < ahi && bestj + bestsize < bhi && a_[besti + bestsize] == b_[bestj + bestsize]) {
            ++bestsize;
        }
        return {besti, bestj, bestsize};
    }

    // Held by reference: both strings must outlive the Matcher.
    const std::string& a_;
    const std::string& b_;
    std::map<unsigned char, std::vector<size_t>> b2j_;
};

}  // namespace

double similarity_ratio(const std::string& a, const std::string& b) {
    size_t length = a.size() + b.size();
    // Two empty texts count as equal; this also avoids dividing by zero.
    if (length == 0) return 1.0;
    return 2.0 * static_cast<double>(Matcher(a, b).matching_characters()) / static_cast<double>(length);
}

std::optional<std::string> closest_match(const std::string& word, const std::vector<std::string>& candidates,
                                         double cutoff) {
    std::optional<std::pair<double, std::string>> best;
    for (const auto& candidate : candidates) {
        double ratio = similarity_ratio(candidate, word);
        if (ratio < cutoff) continue;
        std::pair<double, std::string> entry{ratio, candidate};
        if (!best || entry > *best) best = entry;
    }
    if (!best) return std::nullopt;
    return best->second;
}

}  // namespace ostprof
