/*
 * Reads command lines against a set of declared options and lays out the usage and help pages for
 * them. Declarations come first: the add functions fill the argument and subparser lists, and
 * parsing and formatting then only read those lists. A program with subcommands scans words up to
 * the subcommand's name and hands the rest to that subcommand's own parser, while one without goes
 * straight to the shared word loop. That loop runs either strictly, where a problem, a help
 * request or a version request leaves as an exception, or tolerantly, where problems are collected
 * beside the values that could be read. Defaults are stored before words are read, and the words
 * seen are tracked apart, so a default can be told from a given value.
 */
#include "utils/argument_parser.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "utils/text.h"

namespace ostprof {

namespace {

// ANSI terminal sequences; the second one resets all text attributes, not bold alone.
constexpr const char* kBoldOn = "\033[1m";
constexpr const char* kBoldOff = "\033[0m";
constexpr const char* kHelpText = "show this help message and exit";

// Empty text gives false, and looks_like_negative_number relies on that: "-5." has nothing after
// its point and so still counts as an option.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A word that reads as a negative number ("-5", "-0.5", "-.5") is a value,
// never an option.
bool looks_like_negative_number(std::string_view w) {
    if (w.size() < 2 || w[0] != '-') return false;
    const std::string_view number = w.substr(1);
    // The part before the point may be empty, the part after it may not. Exponents are not
    // recognised, so "-1e5" reads as an option.
    const size_t point = number.find('.');
    if (point == std::string_view::npos) return all_digits(number);
    const std::string_view whole = number.substr(0, point);
    return (whole.empty() || all_digits(whole)) && all_digits(number.substr(point + 1));
}

// A lone "-" is a plain word. The separator "--" does pass this test, so callers that treat it
// specially have to compare for it themselves.
bool looks_like_option(const std::string& w) {
    return w.size() > 1 && w[0] == '-' && !looks_like_negative_number(w);
}

// Accepts blanks around the number, one sign, and single underscores between digits: "1_000" gives
// 1000, while "1__0", "_1" and "1_" are refused. The digits are gathered without sign or
// underscores and converted in one go at the end.
std::optional<int64_t> parse_int(const std::string& raw) {
    const std::string s(trim(raw));
    std::string digits;
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size()) return std::nullopt;
    bool last_digit = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += c;
            last_digit = true;
        } else if (c == '_' && last_digit && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            // Clearing the flag makes a second underscore in a row fail the test above.
            last_digit = false;
        } else {
            return std::nullopt;
        }
    }
    // strtoll sets errno on overflow but never clears it, so a stale ERANGE from an earlier call
    // would refuse a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(digits.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') return std::nullopt;
    // The sign is applied after the conversion, so the range is symmetric: the magnitude
    // 9223372036854775808 is refused with a minus sign too.
    return negative ? -v : v;
}

// Decimal reading through strtod, with underscores between digits dropped first, so "1_000.5"
// gives 1000.5. Hexadecimal is excluded up front because strtod would accept it; "inf" and "nan"
// do pass.
std::optional<double> parse_float(const std::string& raw) {
    const std::string s(trim(raw));
    if (s.empty() || s.find_first_of("xX") != std::string::npos) return std::nullopt;
    std::string cleaned;
    for (size_t i = 0; i < s.size(); ++i) {
        // Neighbours are looked up in the original text, not in the cleaned one. In "1__0" neither
        // underscore has digits on both sides, so both stay and strtod stops at them.
        if (s[i] == '_' && i > 0 && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            continue;
        }
        cleaned += s[i];
    }
    char* end = nullptr;
    double v = std::strtod(cleaned.c_str(), &end);
    // An end still at the start means nothing was read; anything left after the number, as in
    // "5s", refuses the whole word.
    if (end == cleaned.c_str() || *end != '\0') return std::nullopt;
    return v;
}

// A whole word read as a number by the C library's rules (hexadecimal, "inf"
// and leading blanks included, digit separators not): how a tolerant reading
// keeps a value that its option's type refuses.
std::optional<double> c_number(const std::string& word) {
    if (word.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end == word.c_str() || *end != '\0') return std::nullopt;
    return v;
}

// Placeholder for the value at `index`: the declared metavar, falling back to the first one when
// fewer are declared than the option takes values; then the choices, as in "{1,2,4}"; then the
// dest, in upper case for options.
std::string value_metavar(const Argument& a, size_t index) {
    if (!a.metavar.empty()) return a.metavar.size() > index ? a.metavar[index] : a.metavar.front();
    if (!a.choices.empty()) {
        std::vector<std::string> parts;
        for (auto c : a.choices) parts.push_back(std::to_string(c));
        return "{" + join(parts, ",") + "}";
    }
    return a.is_positional() ? a.dest : ascii_upper(a.dest);
}

// One placeholder per value: two values with the single metavar "<n>" give "<n> <n>".
std::string values_text(const Argument& a) {
    std::vector<std::string> parts;
    for (int i = 0; i < a.nargs; ++i) parts.push_back(value_metavar(a, static_cast<size_t>(i)));
    return join(parts, " ");
}

// "-d <sec>, --duration <sec>", "-c, --cpu" or "workload".
std::string invocation(const Argument& a) {
    if (a.is_positional()) return value_metavar(a, 0);
    if (a.nargs == 0) return join(a.option_strings, ", ");
    std::vector<std::string> parts;
    for (const auto& s : a.option_strings) parts.push_back(s + " " + values_text(a));
    return join(parts, ", ");
}

// The usage line shows only the first option string. Brackets mark what may be left out, so an
// optional "-d" with one value becomes "[-d <sec>]" and a remainder "[workload ...]".
std::string usage_part(const Argument& a) {
    if (a.is_positional()) return a.remainder ? "[" + value_metavar(a, 0) + " ...]" : value_metavar(a, 0);
    std::string part = a.option_strings.front();
    if (a.nargs > 0) part += " " + values_text(a);
    return a.required ? part : "[" + part + "]";
}

// A heading line of a help page, in bold when asked.
std::string heading(const std::string& title, bool bold) {
    return bold ? std::string(kBoldOn) + title + kBoldOff + "\n" : title + "\n";
}

// Refills words into lines of at most `width` columns, each line starting
// with four blanks.
void refill(const std::string& text, int width, std::string& out) {
    std::vector<std::string> words;
    size_t start = 0;
    // When no blank is left, pos becomes the text size and start moves one past it, which ends the
    // loop. Runs of blanks yield no empty words.
    while (start <= text.size()) {
        size_t pos = text.find(' ', start);
        if (pos == std::string::npos) pos = text.size();
        if (pos > start) words.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    std::string line;
    for (const auto& w : words) {
        // The first word is placed without a width test, so a word wider than the page gets a line
        // of its own instead of an empty line before it. With width 20 and 14 columns used, a word
        // of 5 still fits (14 + 5 + 1 = 20) and one of 6 starts a new line.
        if (line.empty()) {
            line = "    " + w;
        } else if (static_cast<int>(visible_length(line) + visible_length(w) + 1) > width) {
            out += line + "\n";
            line = "    " + w;
        } else {
            line += " " + w;
        }
    }
    if (!line.empty()) out += line + "\n";
}

}  // namespace

// The name used in error messages, such as "-d/--duration" for an option.
std::string Argument::display_name() const {
    if (is_positional()) return metavar.empty() ? dest : metavar.front();
    return join(option_strings, "/");
}

// Parsing stores an entry for each declared argument except help, so presence in the map is not
// enough: an empty variant means no value. A default counts as a value here.
bool ParsedArgs::has(const std::string& dest) const {
    auto it = values.find(dest);
    return it != values.end() && !std::holds_alternative<std::monostate>(it->second);
}

// The getters return nothing when the stored type differs from the one asked for. That matters
// after a tolerant reading, where a refused value may be held as text or as a double whatever its
// option's type.
std::optional<std::string> ParsedArgs::get_text(const std::string& dest) const {
    auto it = values.find(dest);
    if (it == values.end()) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

// A double is not narrowed: an integer option whose refused value was kept as a number reads as
// absent here, but get_double returns it.
std::optional<int64_t> ParsedArgs::get_int(const std::string& dest) const {
    auto it = values.find(dest);
    if (it == values.end()) return std::nullopt;
    if (auto* i = std::get_if<int64_t>(&it->second)) return *i;
    return std::nullopt;
}

// Integers are widened, so a caller can read either numeric kind through this one getter.
std::optional<double> ParsedArgs::get_double(const std::string& dest) const {
    auto it = values.find(dest);
    if (it == values.end()) return std::nullopt;
    if (auto* d = std::get_if<double>(&it->second)) return *d;
    if (auto* i = std::get_if<int64_t>(&it->second)) return static_cast<double>(*i);
    return std::nullopt;
}

// An absent dest and a value that is not a bool both read as false.
bool ParsedArgs::get_flag(const std::string& dest) const {
    auto it = values.find(dest);
    if (it == values.end()) return false;
    if (auto* b = std::get_if<bool>(&it->second)) return *b;
    return false;
}

// Serves the remainder and options with several values, both of which are stored as lists of
// words. Anything else gives an empty list.
std::vector<std::string> ParsedArgs::get_list(const std::string& dest) const {
    auto it = values.find(dest);
    if (it == values.end()) return {};
    if (auto* l = std::get_if<std::vector<std::string>>(&it->second)) return *l;
    return {};
}

ArgumentParser::ArgumentParser(std::string prog, std::string description, std::optional<std::string> usage_addition)
    : prog_(std::move(prog)), description_(std::move(description)), usage_addition_(std::move(usage_addition)) {
    // Help is declared in the constructor, so it stands first among the options in the usage and
    // on the help pages.
    Argument help;
    help.option_strings = {"-h", "--help"};
    help.dest = "help";
    help.nargs = 0;
    help.is_help = true;
    help.help = kHelpText;
    arguments_.push_back(std::move(help));
}

// Returns the stored argument itself, so the caller can go on to set its type, value count,
// default and so on, as add_version_option does.
Argument& ArgumentParser::add_option(std::vector<std::string> option_strings, std::string dest) {
    Argument a;
    a.option_strings = std::move(option_strings);
    a.dest = std::move(dest);
    arguments_.push_back(std::move(a));
    return arguments_.back();
}

Argument& ArgumentParser::add_version_option(std::string version) {
    version_ = std::move(version);
    Argument& a = add_option({"--version"}, "version");
    a.nargs = 0;
    a.is_version = true;
    a.help = "show program's version number and exit";
    return a;
}

// A positional declared here takes the first plain word and everything after it. Its default is an
// empty list rather than no value, so has() is true even when no such word was given.
Argument& ArgumentParser::add_positional(std::string dest) {
    Argument a;
    a.dest = std::move(dest);
    a.remainder = true;
    a.default_value = std::vector<std::string>{};
    arguments_.push_back(std::move(a));
    return arguments_.back();
}

ArgumentParser& ArgumentParser::add_subparser(const std::string& name, const std::string& help,
                                              const std::string& description,
                                              std::optional<std::string> usage_addition,
                                              SubcommandEntrypoint entrypoint) {
    // The child's program name includes the subcommand, so its usage shows the full command. The
    // child is held through a pointer, which keeps the returned reference valid when more
    // subcommands are added.
    subparsers_.push_back(SubParser{name, help, std::move(entrypoint),
                                    std::make_unique<ArgumentParser>(prog_ + " " + name, description,
                                                                     std::move(usage_addition))});
    return *subparsers_.back().parser;
}

// Returns null both for an unknown name and for an ambiguous one; only the latter fills `error`,
// so callers must test that as well. Exact matches are searched first, so an option whose name
// begins another option's name stays reachable.
const Argument* ArgumentParser::find_option(const std::string& name, std::string& error) const {
    for (const auto& a : arguments_) {
        for (const auto& s : a.option_strings) {
            if (s == name) return &a;
        }
    }
    // A unique prefix of a long option is accepted.
    if (name.rfind("--", 0) == 0 && name.size() > 2) {
        // Option strings are counted, not options, so two long spellings of one option that share
        // the prefix are ambiguous too.
        std::vector<std::pair<const Argument*, std::string>> matches;
        for (const auto& a : arguments_) {
            for (const auto& s : a.option_strings) {
                if (s.rfind("--", 0) == 0 && s.rfind(name, 0) == 0) matches.emplace_back(&a, s);
            }
        }
        if (matches.size() == 1) return matches.front().first;
        if (matches.size() > 1) {
            std::vector<std::string> names;
            for (auto& m : matches) names.push_back(m.second);
            error = fmt::format("ambiguous option: {} could match {}", name, join(names, ", "));
        }
    }
    return nullptr;
}

// Strict entry point. With subcommands, only help and version are acted on before the subcommand's
// name; other option words there are set aside and reported after the subcommand has been parsed,
// so its own errors and its help request come first.
ParsedArgs ArgumentParser::parse_args(const std::vector<std::string>& words) const {
    ParsedArgs out;
    out.words = words;
    if (subparsers_.empty()) {
        parse_into(words, 0, out, Mode::Strict);
        return out;
    }
    std::vector<std::string> choices;
    for (const auto& sp : subparsers_) choices.push_back(sp.name);
    std::string choice_metavar = "{" + join(choices, ",") + "}";
    std::vector<std::string> extras;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (looks_like_option(w) && w != "--") {
            std::string error;
            // The name is cut at "="; without one, find gives npos and substr keeps the whole
            // word.
            const Argument* a = find_option(w.substr(0, w.find('=')), error);
            if (!error.empty()) throw ParseFailure{this, error};
            // The true flag marks help asked for before any subcommand; parse_into passes false.
            if (a != nullptr && a->is_help) throw HelpRequested{this, true};
            if (a != nullptr && a->is_version) throw VersionRequested{this};
            extras.push_back(w);
            continue;
        }
        if (w == "--") continue;
        auto it = std::find_if(subparsers_.begin(), subparsers_.end(), [&](const SubParser& sp) { return sp.name == w; });
        if (it == subparsers_.end()) {
            std::vector<std::string> quoted;
            for (const auto& c : choices) quoted.push_back("'" + c + "'");
            throw ParseFailure{this, fmt::format("argument {}: invalid choice: '{}' (choose from {})", choice_metavar, w,
                                                 join(quoted, ", "))};
        }
        out.subcommand = it->name;
        out.entrypoint = it->entrypoint;
        try {
            it->parser->parse_into(words, i + 1, out, Mode::Strict);
        } catch (ParseFailure& failure) {
            // Unknown words of a subcommand are the subcommand's error, shown
            // with its usage; unknown words before the subcommand as well
            // make it the program's.
            if (failure.message.rfind("unrecognized arguments: ", 0) == 0 && failure.parser == it->parser.get() &&
                !extras.empty()) {
                // The text must match the one parse_into puts before its unknown words, or the two
                // lists are no longer joined. With "--x" before the subcommand and "--y" after it,
                // the message names "--x --y".
                std::string rest = failure.message.substr(std::string("unrecognized arguments: ").size());
                throw ParseFailure{this, "unrecognized arguments: " + join(extras, " ") + " " + rest};
            }
            // Rethrown unchanged, so the failure keeps pointing at the subcommand's parser, whose
            // usage belongs to it.
            throw;
        }
        if (!extras.empty()) throw ParseFailure{this, "unrecognized arguments: " + join(extras, " ")};
        return out;
    }
    // Reached when no word named a subcommand. Options set aside until then are not mentioned.
    throw ParseFailure{this, "the following arguments are required: " + choice_metavar};
}

// Reads words from `start` with this parser's own arguments and does not look at subparsers.
// Problems end up in the result instead of being thrown, help and version words are skipped, and
// the result's copy of the words is left empty.
ParsedArgs ArgumentParser::read_tolerantly(const std::vector<std::string>& words, size_t start) const {
    ParsedArgs out;
    parse_into(words, start, out, Mode::Tolerant);
    return out;
}

// The common word loop. It stores the defaults, consumes options with their values until the
// remainder begins or the words run out, and then checks for required arguments and, when strict,
// unknown words. Results go into `out`, so what parse_args has already set there is kept.
void ArgumentParser::parse_into(const std::vector<std::string>& words, size_t start, ParsedArgs& out,
                                Mode mode) const {
    const bool tolerant = mode == Mode::Tolerant;
    // A strict parse stops at the first problem; a tolerant reading notes it
    // and goes on as each caller below says.
    auto problem = [&](std::string message) {
        if (!tolerant) throw ParseFailure{this, std::move(message)};
        out.problems.push_back(std::move(message));
    };
    for (const auto& a : arguments_) {
        if (a.is_help) continue;
        // Only `values` is filled here, not `given`; the checks for repeated and required options
        // rely on that difference.
        out.values[a.dest] = a.default_value;
    }
    // Dests holding a value their option accepted.
    std::set<std::string> accepted;
    std::vector<std::string> extras;
    // Stays null for a parser without a positional, in which case plain words count as
    // unrecognized.
    const Argument* remainder = nullptr;
    for (const auto& a : arguments_) {
        if (a.remainder) remainder = &a;
    }
    // Checks and converts one value; nothing when a tolerant reading keeps
    // the value as written because it was refused.
    auto convert = [&](const Argument& a, const std::string& raw) -> std::optional<ArgValue> {
        std::string word = raw;
        // The check may return a changed word, which is what gets converted, while messages quote
        // the word as typed. It runs only in strict mode, so its failure always throws and an
        // unchecked word never reaches the conversion below.
        if (a.check && !tolerant) {
            try {
                word = a.check(raw);
            } catch (const std::exception& e) {
                problem(fmt::format("argument {}: {}", a.display_name(), e.what()));
            }
        }
        switch (a.type) {
            case ValueType::Int: {
                auto v = parse_int(word);
                if (!v) {
                    problem(fmt::format("argument {}: invalid int value: '{}'", a.display_name(), raw));
                    return std::nullopt;
                }
                // Choices are compared after conversion, so "04" matches the choice 4.
                if (!a.choices.empty() && std::find(a.choices.begin(), a.choices.end(), *v) == a.choices.end()) {
                    std::vector<std::string> parts;
                    for (auto c : a.choices) parts.push_back(std::to_string(c));
                    problem(fmt::format("argument {}: invalid choice: {} (choose from {})", a.display_name(), *v,
                                        join(parts, ", ")));
                    return std::nullopt;
                }
                return *v;
            }
            case ValueType::Float: {
                auto v = parse_float(word);
                if (!v) {
                    problem(fmt::format("argument {}: invalid float value: '{}'", a.display_name(), raw));
                    return std::nullopt;
                }
                return *v;
            }
            case ValueType::Text: return word;
        }
        return word;
    };
    // A refused value as a tolerant reading keeps it.
    auto as_written = [](const std::string& raw) -> ArgValue {
        // A number is kept as a double even for an integer option: a refused "0x10" is stored as
        // 16.0. Other text stays text.
        if (auto number = c_number(raw)) return *number;
        return raw;
    };

    size_t i = start;
    bool options_ended = false;
    while (i < words.size()) {
        const std::string& w = words[i];
        // Only the first "--" is dropped. A later one is a plain word and can begin the remainder.
        if (!options_ended && w == "--") {
            options_ended = true;
            ++i;
            continue;
        }
        if (!options_ended && looks_like_option(w)) {
            std::string name = w;
            std::optional<std::string> attached;
            // Only long options are split at "=", and at the first one, so "--name=a=b" carries
            // the value "a=b".
            if (w.rfind("--", 0) == 0) {
                if (auto eq = w.find('='); eq != std::string::npos) {
                    name = w.substr(0, eq);
                    attached = w.substr(eq + 1);
                }
            }
            std::string error;
            const Argument* a = find_option(name, error);
            // The whole word is looked up before it is cut, so a single-dash option of several
            // letters is found under its full name.
            if (a == nullptr && error.empty() && w.rfind("--", 0) != 0 && w.size() > 2) {
                // "-d5": a short option with its value attached.
                a = find_option(w.substr(0, 2), error);
                if (a != nullptr) attached = w.substr(2);
            }
            // Moves past the option word before any of the branches below continues, otherwise the
            // loop would meet the same word again.
            ++i;
            if (!error.empty()) {
                problem(error);
                continue;
            }
            if (a == nullptr) {
                // A strict parse gathers unknown options so that one message can name them all; a
                // tolerant reading notes each as it comes.
                if (tolerant) problem("unrecognized arguments: " + w);
                extras.push_back(w);
                continue;
            }
            if (a->is_help || a->is_version) {
                if (!tolerant && a->is_help) throw HelpRequested{this, false};
                if (!tolerant) throw VersionRequested{this};
                continue;
            }
            std::optional<ArgValue> value;
            bool refused = false;
            if (a->nargs == 0) {
                // Joined short flags are not taken apart: "-cm" is read as "-c" with the value
                // "m", which a flag does not accept.
                if (attached) {
                    problem(fmt::format("argument {}: ignored explicit argument '{}'", a->display_name(), *attached));
                    continue;
                }
                value = a->const_value;
            } else if (a->nargs == 1) {
                std::string raw;
                if (attached) {
                    raw = *attached;
                } else if (i < words.size() && (tolerant || !looks_like_option(words[i]))) {
                    // For "-d -c" a strict parse fails because the value is missing. A tolerant
                    // reading notes the problem but still takes "-c" as the value of "-d", so "-c"
                    // is not read as an option afterwards. A negative number such as "-5" is a
                    // proper value in both modes.
                    if (looks_like_option(words[i])) {
                        problem(fmt::format("argument {}: expected one argument", a->display_name()));
                    }
                    raw = words[i++];
                } else {
                    problem(fmt::format("argument {}: expected one argument", a->display_name()));
                    continue;
                }
                value = convert(*a, raw);
                // Reached with no value only in tolerant mode, since a strict conversion throws
                // instead.
                if (!value) {
                    value = as_written(raw);
                    refused = true;
                }
            } else {
                std::vector<std::string> raws;
                // Several values must be separate words, so the "--opt=value" form counts as
                // incomplete from the start.
                bool complete = !attached;
                for (int k = 0; complete && k < a->nargs; ++k) {
                    // A tolerant reading takes whatever words follow and comes up short only at
                    // the end of the line. Words already taken stay consumed.
                    if (i >= words.size() || (!tolerant && (looks_like_option(words[i]) || words[i] == "--"))) {
                        complete = false;
                        break;
                    }
                    const std::string& raw = words[i++];
                    const std::optional<ArgValue> converted = convert(*a, raw);
                    // Each value is validated by its type but stored as text. Text values keep
                    // what the check returned; numbers and refused values keep the word as typed.
                    const std::string* text = converted ? std::get_if<std::string>(&*converted) : nullptr;
                    raws.push_back(text != nullptr ? *text : raw);
                }
                if (!complete) {
                    problem(fmt::format("argument {}: expected {} arguments", a->display_name(), a->nargs));
                    continue;
                }
                value = raws;
            }
            // Tested before this occurrence is recorded, so the first one passes. The key is the
            // dest, so "-d 5 --duration 7" counts as a repeat.
            if (a->unique && out.was_given(a->dest)) {
                // For "-d5" the option is only the first two characters; otherwise the name
                // already has any "=value" removed.
                std::string used = attached && w.rfind("--", 0) != 0 ? w.substr(0, 2) : name;
                // Report the full option string when an abbreviation was used.
                if (std::find(a->option_strings.begin(), a->option_strings.end(), used) == a->option_strings.end()) {
                    for (const auto& s : a->option_strings) {
                        if (s.rfind(used, 0) == 0) used = s;
                    }
                }
                problem(fmt::format("The argument {} was provided more than once", used));
            }
            // Recorded even when the value was refused, so a required option with a bad value is
            // not also reported as missing.
            out.given.insert(a->dest);
            // Strict: the value is stored (a second occurrence of a unique
            // option has failed above). Tolerant: only while no accepted
            // value is held, or over one of a repeatable option.
            if (!tolerant || !accepted.count(a->dest) || (!a->unique && !refused)) {
                // Tolerant results by example, for an integer option: a unique "-d 5 -d 7" keeps
                // 5, while "-d x -d 7" gives 7 because the refused "x" does not hold the place.
                // For a repeatable option, "-d 5 -d 7" gives 7 and "-d 5 -d x" keeps 5.
                out.values[a->dest] = std::move(*value);
                if (!refused) accepted.insert(a->dest);
            }
            continue;
        }
        // The first plain word ends option reading for this parser: that word and all later ones,
        // options included, go into the remainder untouched, so a workload keeps its own flags.
        if (remainder != nullptr && !out.was_given(remainder->dest)) {
            // An unknown option before the remainder is a misspelt option of
            // this parser ("--duraton 5"), not the start of the remainder:
            // its value would otherwise be taken for the workload's program.
            if (!extras.empty() && !tolerant) problem("unrecognized arguments: " + join(extras, " "));
            std::vector<std::string> rest(words.begin() + static_cast<long>(i), words.end());
            // Only the first word passes through the check. Reading the result as a string
            // requires the positional to have the Text type, as std::get throws for any other.
            if (!rest.empty() && !tolerant) rest[0] = std::get<std::string>(*convert(*remainder, rest[0]));
            out.values[remainder->dest] = rest;
            out.given.insert(remainder->dest);
            break;
        }
        if (tolerant) problem("unrecognized arguments: " + w);
        extras.push_back(w);
        ++i;
    }
    std::vector<std::string> missing;
    for (const auto& a : arguments_) {
        // Looks at the words given, not at the stored values, so a default does not satisfy a
        // required argument.
        if (a.required && !out.was_given(a.dest)) missing.push_back(a.display_name());
    }
    if (!missing.empty()) problem("the following arguments are required: " + join(missing, ", "));
    // A tolerant reading has already noted these one by one. In a strict parse, missing arguments
    // are reported ahead of unknown words.
    if (!extras.empty() && !tolerant) problem("unrecognized arguments: " + join(extras, " "));
}

// Options come before positionals whatever order they were declared in.
std::string ArgumentParser::synopsis() const {
    std::vector<std::string> parts{prog_};
    for (const auto& a : arguments_) {
        if (!a.is_positional()) parts.push_back(usage_part(a));
    }
    for (const auto& a : arguments_) {
        if (a.is_positional()) parts.push_back(usage_part(a));
    }
    return join(parts, " ");
}

// Two layouts: a program with subcommands gets a plain "usage:" line with hanging indent, where
// `bold` has no effect; a single command gets a heading with refilled text below it.
std::string ArgumentParser::format_usage(int width, bool bold) const {
    if (!subparsers_.empty()) {
        std::vector<std::string> names;
        for (const auto& sp : subparsers_) names.push_back(sp.name);
        std::string prefix = "usage: " + prog_ + " ";
        std::vector<std::string> parts;
        for (const auto& a : arguments_) {
            if (!a.is_positional()) parts.push_back(usage_part(a));
        }
        parts.push_back("{" + join(names, ",") + "}");
        parts.push_back("...");
        std::string out = prefix;
        size_t col = prefix.size();
        for (size_t k = 0; k < parts.size(); ++k) {
            // Parts are never split. With the 12-column prefix "usage: prog " and width 40, "[-h]"
            // and "[--version]" bring the column to 28; a part of 12 would need 28 + 1 + 12 = 41
            // and starts a new line under the first part. The first part always stays beside the
            // prefix.
            if (k > 0 && col + 1 + parts[k].size() > static_cast<size_t>(width)) {
                out += "\n" + std::string(prefix.size(), ' ');
                col = prefix.size();
            } else if (k > 0) {
                out += " ";
                ++col;
            }
            out += parts[k];
            col += parts[k].size();
        }
        return out + "\n";
    }
    std::string out = heading("USAGE", bold);
    refill(synopsis(), width, out);
    if (usage_addition_) refill(*usage_addition_, width, out);
    return out;
}

// The help page of a single parser. Only the first line of the description is shown here, whereas
// format_top_help prints all of it.
std::string ArgumentParser::format_help(int width, bool bold) const {
    std::string out = "\n" + format_usage(width, bold) + "\n";
    out += heading("DESCRIPTION", bold);
    out += "    " + description_.substr(0, description_.find('\n')) + "\n\n";
    auto section = [&](const char* title, bool positional) {
        std::string body;
        for (const auto& a : arguments_) {
            if (a.is_positional() != positional) continue;
            body += "    " + invocation(a) + "\n";
            size_t pos = 0;
            // Each line of the help text is wrapped by itself and keeps its leading blanks, so
            // indented lists in a help text survive.
            while (pos <= a.help.size()) {
                size_t nl = a.help.find('\n', pos);
                if (nl == std::string::npos) nl = a.help.size();
                std::string line = a.help.substr(pos, nl - pos);
                size_t lead = line.find_first_not_of(' ');
                if (lead == std::string::npos) lead = line.size();
                // The same indent before every line leaves width minus indent
                // for the words.
                const std::string indent = "    " + std::string(lead, ' ');
                // Comparing before subtracting keeps the unsigned result from wrapping round on a
                // very narrow page. At width 80, a line with two leading blanks has an indent of 6
                // and 74 columns of room.
                const size_t room = width > static_cast<int>(indent.size()) ? static_cast<size_t>(width) - indent.size() : 1;
                for (const auto& l : wrap_text(line.substr(lead), room)) body += indent + l + "\n";
                pos = nl + 1;
            }
            body += "\n";
        }
        // A section without arguments leaves out its heading too.
        if (!body.empty()) out += heading(title, bold) + body;
    };
    section("POSITIONAL ARGUMENTS", true);
    section("OPTIONAL ARGUMENTS", false);
    return out;
}

std::string ArgumentParser::format_top_help(int width) const {
    // Plain layout: options and the subcommand list in two columns.
    const int max_help_position = std::min(24, std::max(width - 20, 4));
    std::vector<std::string> names;
    for (const auto& sp : subparsers_) names.push_back(sp.name);
    std::string choices = "{" + join(names, ",") + "}";
    size_t longest = choices.size();
    for (const auto& n : names) longest = std::max(longest, n.size());
    for (const auto& a : arguments_) longest = std::max(longest, invocation(a).size());
    // The longest entry plus an indent of two and a gap of two, up to the cap. At width 80 the cap
    // is 24: a longest entry of 15 puts the help text at column 19, one of 30 at column 24.
    int help_position = std::min(static_cast<int>(longest) + 2 + 2, max_help_position);
    int help_width = std::max(width - help_position, 11);

    auto item = [&](int indent, const std::string& header, const std::string& help) {
        std::string text;
        // Columns left for the header. With help at column 24 and an indent of 4 this is 18, so a
        // 15-character name gets 18 - 15 + 2 = 5 blanks and its help starts at 4 + 15 + 5 = 24. On
        // narrow pages it can be negative; the signed comparison below then puts the header on its
        // own line.
        int action_width = help_position - indent - 2;
        std::vector<std::string> lines;
        if (!help.empty()) lines = wrap_text(help, static_cast<size_t>(help_width));
        if (help.empty()) return std::string(static_cast<size_t>(indent), ' ') + header + "\n";
        size_t first = 0;
        if (static_cast<int>(header.size()) <= action_width) {
            text = std::string(static_cast<size_t>(indent), ' ') + header +
                   std::string(static_cast<size_t>(action_width) - header.size() + 2, ' ');
            if (!lines.empty()) text += lines[first++];
            text += "\n";
        } else {
            text = std::string(static_cast<size_t>(indent), ' ') + header + "\n";
        }
        // Continues after the line that shared the header's row, or from the first line when the
        // header was too long to share.
        for (; first < lines.size(); ++first) {
            text += std::string(static_cast<size_t>(help_position), ' ') + lines[first] + "\n";
        }
        return text;
    };

    std::string out = format_usage(width, false) + "\n" + description_;
    if (out.back() != '\n') out += "\n";
    out += "\npositional arguments:\n";
    // The empty help text puts the list of choices on a line of its own, above the subcommands it
    // names.
    out += item(2, choices, "");
    for (const auto& sp : subparsers_) out += item(4, sp.name, sp.help);
    out += "\noptions:\n";
    for (const auto& a : arguments_) out += item(2, invocation(a), a.help);
    // Runs of blank lines collapse into one.
    std::string collapsed;
    for (char c : out) {
        // A newline is dropped when two already end the text, which leaves at most one blank line
        // in a row.
        if (c == '\n' && collapsed.size() >= 2 && collapsed[collapsed.size() - 1] == '\n' &&
            collapsed[collapsed.size() - 2] == '\n') {
            continue;
        }
        collapsed += c;
    }
    while (!collapsed.empty() && collapsed.front() == '\n') collapsed.erase(0, 1);
    return collapsed;
}

}  // namespace ostprof
