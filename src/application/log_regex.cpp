/*
 * Compiles a pattern once and runs searches and replacements through one shared matching step. The
 * constructor sets up the compiled code, the match data and, when the JIT is available, a larger
 * stack for it. Both search forms and replace_all go through match_at, which leaves the offsets of
 * the latest match in match_data_. Those offsets must be read before the next match overwrites
 * them, even though the methods are const.
 */
#include "application/log_regex.h"

// Must come before pcre2.h: it maps the generic names to the 8-bit functions, whose types
// log_regex.h declares ahead.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

#include <fmt/format.h>

#include "utils/text.h"

namespace ostprof::application {

namespace {

// Enough for the backtracking of the parsers' expressions on lines of
// several megabytes; the engine gives up cleanly beyond it.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 8 * 1024 * 1024;

}  // namespace

LogRegex::LogRegex(std::string_view pattern, bool ignore_case) : pattern_(pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    uint32_t options = PCRE2_UTF | PCRE2_NO_UTF_CHECK;
    if (ignore_case) options |= PCRE2_CASELESS;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), options, &error, &offset,
                          nullptr);
    // Throwing here leaks nothing: a constructor that throws gets no destructor call, and no PCRE2
    // object exists yet.
    if (code_ == nullptr) {
        PCRE2_UCHAR text[256];
        pcre2_get_error_message(error, text, sizeof text);
        throw std::invalid_argument(
            fmt::format("The expression {} does not compile at offset {}: {}", pattern_, offset,
                        reinterpret_cast<const char*>(text)));
    }
    // A failed JIT compile is no error; match_at then uses the interpreter.
    jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
    match_data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    context_ = pcre2_match_context_create(nullptr);
    if (jit_) {
        jit_stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
    }
}

LogRegex::~LogRegex() {
    pcre2_jit_stack_free(jit_stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(match_data_);
    pcre2_code_free(code_);
}

// The whole subject is passed with a start offset, not a cut-off tail, so "^" and lookbehinds
// still see the text before `start`. The JIT call takes no UTF option because that path makes no
// such check; the interpreter has to be told to leave it out. Either way the subject must be valid
// UTF-8.
bool LogRegex::match_at(std::string_view subject, size_t start) const {
    const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const int rc = jit_ ? pcre2_jit_match(code_, data, subject.size(), start, 0, match_data_, context_)
                        : pcre2_match(code_, data, subject.size(), start, PCRE2_NO_UTF_CHECK, match_data_, context_);
    // Below zero: no match, or a match abandoned at the engine's limits.
    return rc > 0;
}

bool LogRegex::search(std::string_view subject) const { return match_at(subject, 0); }

bool LogRegex::search(std::string_view subject, std::vector<std::string_view>& groups) const {
    if (!match_at(subject, 0)) return false;
    const uint32_t count = pcre2_get_ovector_count(match_data_);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data_);
    uint32_t captures = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &captures);
    // Sized by the pattern's groups, so callers can index each group after a match. The views
    // point into `subject` and must not outlive it.
    groups.assign(captures + 1, std::string_view());
    for (uint32_t i = 0; i <= captures && i < count; ++i) {
        // An unset offset is the largest size value, and substr would throw on it.
        if (ovector[2 * i] == PCRE2_UNSET) continue;
        groups[i] = subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]);
    }
    return true;
}

std::string LogRegex::replace_all(std::string_view subject, std::string_view replacement) const {
    std::string out;
    size_t from = 0;
    while (from <= subject.size() && match_at(subject, from)) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data_);
        const size_t begin = ovector[0];
        const size_t end = ovector[1];
        out.append(subject.substr(from, begin - from));
        out.append(replacement);
        // Without a forced step an empty match would be found at the same place forever. Replacing
        // "x*" by "-" in "ab" gives "-a-b-": each round writes the replacement, copies one
        // character and moves past it.
        if (end == begin) {
            // An empty match: keep the next character and move past it.
            if (end >= subject.size()) {
                from = subject.size() + 1;
                break;
            }
            // The step is a whole character, so the next search never starts inside a UTF-8
            // sequence.
            const size_t step = decode_utf8(subject, end).size;
            out.append(subject.substr(end, step));
            from = end + step;
        } else {
            from = end;
        }
    }
    if (from < subject.size()) out.append(subject.substr(from));
    return out;
}

}  // namespace ostprof::application
