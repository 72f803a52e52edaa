// One compiled regular expression of the log parsers: Perl syntax through
// PCRE2, compiled once with the JIT, matched against UTF-8 text that the
// loader has already checked (so the per-match UTF check is skipped).
// Patterns are taken exactly as the parsers write them; letter case can be
// ignored per pattern. A match that the engine abandons (a pathological
// backtrack on a very long line) counts as no match, so one odd line never
// stops a whole log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_jit_stack_8;
struct pcre2_real_match_context_8;

namespace ostprof::application {

class LogRegex {
public:
    // Throws std::invalid_argument naming the pattern when it does not compile.
    explicit LogRegex(std::string_view pattern, bool ignore_case = false);
    ~LogRegex();
    LogRegex(const LogRegex&) = delete;
    LogRegex& operator=(const LogRegex&) = delete;

    // Searches `subject` from its start; on a match `groups` holds the
    // whole match followed by each capture group (empty views for groups
    // that took no part). Not for concurrent use of one object.
    bool search(std::string_view subject, std::vector<std::string_view>& groups) const;
    bool search(std::string_view subject) const;

    // `subject` with every match replaced by `replacement` (taken literally).
    std::string replace_all(std::string_view subject, std::string_view replacement) const;

    const std::string& pattern() const { return pattern_; }

private:
    // Start offset of the match and its end, or a negative start for none.
    bool match_at(std::string_view subject, size_t start) const;

    std::string pattern_;
    pcre2_real_code_8* code_ = nullptr;
    pcre2_real_match_data_8* match_data_ = nullptr;
    pcre2_real_match_context_8* context_ = nullptr;
    pcre2_real_jit_stack_8* jit_stack_ = nullptr;
    bool jit_ = false;
};

}  // namespace ostprof::application
