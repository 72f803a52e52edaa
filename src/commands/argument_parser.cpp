/*
 * Turns the words of a command line into typed values keyed by dest, and lays out usage and help
 * text from the same argument descriptions. Arguments are registered first; parse_args then either
 * hands all words to parse_into or looks for a subcommand and lets that sub-parser's parse_into
 * read the rest. parse_into finds options through find_option, converts their values, and checks
 * for missing and unknown arguments once the words are used up. Syntax errors and requests for
 * help or the version leave as exceptions that point to the parser concerned, so the parser must
 * outlive their handling. The format functions read the registered arguments and change nothing.
 */
#include "commands/argument_parser.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <regex>

#include <fmt/format.h>

#include "utils/text.h"

namespace ostprof::commands {

namespace {

constexpr const char* kBoldOn = "\033[1m";
constexpr const char* kBoldOff = "\033[0m";
constexpr const char* kHelpText = "show this help message and exit";

std::string upper(std::string s) {
    // The cast to unsigned char is required: std::toupper is undefined for negative values, which
    // a plain char can hold for bytes outside ASCII.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A word that reads as a negative number is a value, never an option.
bool looks_like_negative_number(const std::string& w) {
    // Accepts "-5", "-.5" and "-0.25". "-1e3" and "-5s" do not match and so still read as options.
    // The pattern is compiled once, on the first call.
    static const std::regex re(R"(^-\d+$|^-\d*\.\d+$)");
    return std::regex_match(w, re);
}

// A lone "-" is a value because of the size test, while "--" does count as an option here, so
// callers that treat it as a separator must test for it themselves.
bool looks_like_option(const std::string& w) {
    return w.size() > 1 && w[0] == '-' && !looks_like_negative_number(w);
}

// Reads a decimal integer with blanks around it, an optional sign and single underscores between
// digits: " +1_000 " gives 1000, while "1__0", "_1", "1_" and a lone "-" give nullopt. The whole
// word must fit the pattern.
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
            // Clearing last_digit makes the next character prove itself a digit before another
            // underscore can follow.
            last_digit = false;
        } else {
            return std::nullopt;
        }
    }
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would otherwise be taken for a range error.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(digits.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') return std::nullopt;
    return negative ? -v : v;
}

// Reads a whole word as a double. Words with an x are refused up front because strtod would read
// them as hexadecimal; "inf" and "nan" do convert, so an option that can't use them needs its own
// check.
std::optional<double> parse_float(const std::string& raw) {
    const std::string s(trim(raw));
    if (s.empty() || s.find_first_of("xX") != std::string::npos) return std::nullopt;
    std::string cleaned;
    for (size_t i = 0; i < s.size(); ++i) {
        // Drops an underscore only between two digits, so "1_000.5" becomes "1000.5". Any other
        // underscore stays in the text and makes strtod stop early, which the end test below turns
        // into a rejection.
        if (s[i] == '_' && i > 0 && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            continue;
        }
        cleaned += s[i];
    }
    char* end = nullptr;
    double v = std::strtod(cleaned.c_str(), &end);
    // end equal to the start means no number was read at all; a character left at end means
    // trailing text, as in "5s".
    if (end == cleaned.c_str() || *end != '\0') return std::nullopt;
    return v;
}

// Picks the placeholder for one value: the metavar at that index, or the first metavar when there
// are too few; else the choices, as "{1,2}"; else the dest, in capitals for an option. One metavar
// "<n>" on an option with two values therefore shows as "<n> <n>".
std::string value_metavar(const Argument& a, size_t index) {
    if (!a.metavar.empty()) return a.metavar.size() > index ? a.metavar[index] : a.metavar.front();
    if (!a.choices.empty()) {
        std::vector<std::string> parts;
        for (auto c : a.choices) parts.push_back(std::to_string(c));
        return "{" + join(parts, ",") + "}";
    }
    return a.is_positional() ? a.dest : upper(a.dest);
}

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

// Names an option by its first option string only and brackets it unless it is required, as in
// "[-o OUTPUT]". A remainder positional becomes "[workload ...]".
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
    // Splits at blanks and skips empty pieces, so runs of blanks in the text collapse into one.
    // Setting pos to the text's end lets the last word through and then ends the loop.
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= text.size()) {
        size_t pos = text.find(' ', start);
        if (pos == std::string::npos) pos = text.size();
        if (pos > start) words.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    std::string line;
    for (const auto& w : words) {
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

std::string Argument::display_name() const {
    if (is_positional()) return metavar.empty() ? dest : metavar.front();
    return join(option_strings, "/");
}

// A dest that was registered but neither given nor defaulted holds monostate and counts as absent.
// A remainder positional defaults to an empty list, so this returns true for it even when no word
// was given.
bool ParsedArgs::has(const std::string& dest) const {
    auto it = values.find(dest);
    return it != values.end() && !std::holds_alternative<std::monostate>(it->second);
}

// A value of another type gives nullopt, just like an unset one, so the getter must match the type
// the argument was declared with.
std::optional<std::string> ParsedArgs::get_text(const std::string& dest) const {
    auto it = values.find(dest);
    if (it == values.end()) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
}

std::optional<int64_t> ParsedArgs::get_int(const std::string& dest) const {
    auto it = values.find(dest);
    if (it == values.end()) return std::nullopt;
    if (auto* i = std::get_if<int64_t>(&it->second)) return *i;
    return std::nullopt;
}

std::optional<double> ParsedArgs::get_double(const std::string& dest) const {
    auto it = values.find(dest);
    if (it == values.end()) return std::nullopt;
    if (auto* d = std::get_if<double>(&it->second)) return *d;
    // Integers widen to double, so a default set as an int64_t on a Float option is still found.
    if (auto* i = std::get_if<int64_t>(&it->second)) return static_cast<double>(*i);
    return std::nullopt;
}

// Only a stored bool counts: a flag whose const_value is of another type reads as false here.
bool ParsedArgs::get_flag(const std::string& dest) const {
    auto it = values.find(dest);
    if (it == values.end()) return false;
    if (auto* b = std::get_if<bool>(&it->second)) return *b;
    return false;
}

std::vector<std::string> ParsedArgs::get_list(const std::string& dest) const {
    auto it = values.find(dest);
    if (it == values.end()) return {};
    if (auto* l = std::get_if<std::vector<std::string>>(&it->second)) return *l;
    return {};
}

ArgumentParser::ArgumentParser(std::string prog, std::string description, std::optional<std::string> usage_addition)
    : prog_(std::move(prog)), description_(std::move(description)), usage_addition_(std::move(usage_addition)) {
    // Every parser gets -h first, so it leads the synopsis and the option list.
    Argument help;
    help.option_strings = {"-h", "--help"};
    help.dest = "help";
    help.nargs = 0;
    help.is_help = true;
    help.help = kHelpText;
    arguments_.push_back(std::move(help));
}

// The returned reference points into the arguments_ vector and may dangle as soon as another
// argument is added, so finish configuring one argument before adding the next.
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

// Registers a positional that takes the rest of the line. The empty list as default makes get_list
// and a std::get on the stored value work when no words were given.
Argument& ArgumentParser::add_positional(std::string dest) {
    Argument a;
    a.dest = std::move(dest);
    a.remainder = true;
    a.default_value = std::vector<std::string>{};
    arguments_.push_back(std::move(a));
    return arguments_.back();
}

// The parser lives on the heap behind a unique_ptr, so the returned reference stays valid while
// more subcommands are added. entrypoint is a plain pointer that is not owned; it is handed back
// through ParsedArgs when this subcommand is chosen.
ArgumentParser& ArgumentParser::add_subparser(const std::string& name, const std::string& help,
                                              const std::string& description,
                                              std::optional<std::string> usage_addition, Command* entrypoint) {
    subparsers_.push_back(SubParser{name, help, entrypoint,
                                    std::make_unique<ArgumentParser>(prog_ + " " + name, description,
                                                                     std::move(usage_addition))});
    return *subparsers_.back().parser;
}

// Returns nullptr with an empty error for an unknown name, and nullptr with error filled for an
// ambiguous one; callers must look at error before treating the word as unknown. Exact names are
// tried over all arguments first, so "--out" finds itself even when "--output" exists.
const Argument* ArgumentParser::find_option(const std::string& name, std::string& error) const {
    for (const auto& a : arguments_) {
        for (const auto& s : a.option_strings) {
            if (s == name) return &a;
        }
    }
    // A unique prefix of a long option is accepted.
    if (name.rfind("--", 0) == 0 && name.size() > 2) {
        std::vector<std::pair<const Argument*, std::string>> matches;
        for (const auto& a : arguments_) {
            for (const auto& s : a.option_strings) {
                // Counts option strings, not arguments: two long spellings of one argument that
                // share the prefix are ambiguous as well.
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

ParsedArgs ArgumentParser::parse_args(const std::vector<std::string>& words) const {
    ParsedArgs out;
    if (subparsers_.empty()) {
        // Without subcommands this parser reads all the words itself, and out.subcommand and
        // out.entrypoint stay unset.
        parse_into(words, 0, out);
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
            // Cuts off an "=value" part before the lookup; when there is no '=', find returns npos
            // and substr keeps the whole word.
            const Argument* a = find_option(w.substr(0, w.find('=')), error);
            if (!error.empty()) throw ParseFailure{this, error};
            if (a != nullptr && a->is_help) throw HelpRequested{this, true};
            if (a != nullptr && a->is_version) throw VersionRequested{this};
            // Ahead of the subcommand only help and version options have an effect. Other
            // option-like words, known or not, are collected and reported later.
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
            // The sub-parser starts at the word after its name and fills the same result object,
            // whose subcommand and entrypoint are already set.
            it->parser->parse_into(words, i + 1, out);
        } catch (ParseFailure& failure) {
            // Unknown words of a subcommand are the subcommand's error, shown
            // with its usage; unknown words before the subcommand as well
            // make it the program's.
            if (failure.message.rfind("unrecognized arguments: ", 0) == 0 && failure.parser == it->parser.get() &&
                !extras.empty()) {
                std::string rest = failure.message.substr(std::string("unrecognized arguments: ").size());
                throw ParseFailure{this, "unrecognized arguments: " + join(extras, " ") + " " + rest};
            }
            throw;
        }
        // Raised only after the subcommand parsed cleanly, so a subcommand's own error or its help
        // request comes before the complaint about earlier words.
        if (!extras.empty()) throw ParseFailure{this, "unrecognized arguments: " + join(extras, " ")};
        return out;
    }
    // Reached when the words run out before a subcommand, also when unknown options were collected
    // on the way: the missing subcommand is what gets reported.
    throw ParseFailure{this, "the following arguments are required: " + choice_metavar};
}

void ArgumentParser::parse_into(const std::vector<std::string>& words, size_t start, ParsedArgs& out) const {
    // Every dest but help gets an entry, monostate if it has no default, so later lookups can tell
    // unset from given by the value. When arguments share a dest, the last one registered supplies
    // the default.
    for (const auto& a : arguments_) {
        if (a.is_help) continue;
        out.values[a.dest] = a.default_value;
    }
    // Records by dest what was actually given, since out.values holds defaults too and can't
    // answer that. Options sharing a dest count as one for the required and unique tests.
    std::map<std::string, bool> seen;
    std::vector<std::string> extras;
    const Argument* remainder = nullptr;
    for (const auto& a : arguments_) {
        if (a.remainder) remainder = &a;
    }
    // Runs the argument's check first, then converts the text the check returned. A check can
    // therefore translate a word, for instance a unit suffix into a plain number, before Int or
    // Float parsing. Conversion errors quote the word as typed.
    auto convert = [&](const Argument& a, const std::string& raw) -> ArgValue {
        std::string word = raw;
        if (a.check) {
            try {
                word = a.check(raw);
            } catch (const std::exception& e) {
                throw ParseFailure{this, fmt::format("argument {}: {}", a.display_name(), e.what())};
            }
        }
        switch (a.type) {
            case ValueType::Int: {
                auto v = parse_int(word);
                if (!v) throw ParseFailure{this, fmt::format("argument {}: invalid int value: '{}'", a.display_name(), raw)};
                // Choices are compared after conversion, so "+2" or "0_2" matches choice 2. They
                // are tested for Int arguments only.
                if (!a.choices.empty() && std::find(a.choices.begin(), a.choices.end(), *v) == a.choices.end()) {
                    std::vector<std::string> parts;
                    for (auto c : a.choices) parts.push_back(std::to_string(c));
                    throw ParseFailure{this, fmt::format("argument {}: invalid choice: {} (choose from {})", a.display_name(),
                                                         *v, join(parts, ", "))};
                }
                return *v;
            }
            case ValueType::Float: {
                auto v = parse_float(word);
                if (!v) throw ParseFailure{this, fmt::format("argument {}: invalid float value: '{}'", a.display_name(), raw)};
                return *v;
            }
            case ValueType::Text: return word;
        }
        return word;
    };

    size_t i = start;
    bool options_ended = false;
    while (i < words.size()) {
        const std::string& w = words[i];
        // Only the first "--" is dropped. From then on words starting with '-' are no longer
        // options and go to the remainder or the unknown words.
        if (!options_ended && w == "--") {
            options_ended = true;
            ++i;
            continue;
        }
        if (!options_ended && looks_like_option(w)) {
            std::string name = w;
            // An optional keeps "--opt=" (attached, empty value) apart from "--opt" (nothing
            // attached, so the value is the next word).
            std::optional<std::string> attached;
            if (w.rfind("--", 0) == 0) {
                if (auto eq = w.find('='); eq != std::string::npos) {
                    name = w.substr(0, eq);
                    attached = w.substr(eq + 1);
                }
            }
            std::string error;
            const Argument* a = find_option(name, error);
            // Tried only after the whole word failed to match, so a single-dash option with a
            // longer name wins over its first letter plus a value.
            if (a == nullptr && error.empty() && w.rfind("--", 0) != 0 && w.size() > 2) {
                // "-d5": a short option with its value attached.
                a = find_option(w.substr(0, 2), error);
                if (a != nullptr) attached = w.substr(2);
            }
            if (!error.empty()) throw ParseFailure{this, error};
            if (a == nullptr) {
                // Only the option word itself is set aside. A word after it is read on its own, so
                // in "--bogus x" the "x" may begin the remainder.
                extras.push_back(w);
                ++i;
                continue;
            }
            // Help takes effect as soon as it is reached: errors in words further on, and missing
            // required arguments, are not reported.
            if (a->is_help) throw HelpRequested{this, false};
            ++i;
            ArgValue value;
            if (a->nargs == 0) {
                // A flag takes no value, so "--cpu=1" fails here. So does "-cv" when -c is a flag,
                // since short flags can't be bundled.
                if (attached) {
                    throw ParseFailure{this, fmt::format("argument {}: ignored explicit argument '{}'", a->display_name(), *attached)};
                }
                value = a->const_value;
            } else if (a->nargs == 1) {
                std::string raw;
                if (attached) {
                    raw = *attached;
                } else {
                    // An option-like word is not taken as the value, but "-5" and "-" are. A value
                    // starting with a dash can still be given attached, as in "--opt=-x".
                    if (i >= words.size() || looks_like_option(words[i])) {
                        throw ParseFailure{this, fmt::format("argument {}: expected one argument", a->display_name())};
                    }
                    raw = words[i++];
                }
                value = convert(*a, raw);
            } else {
                std::vector<std::string> raws;
                if (attached) {
                    throw ParseFailure{this, fmt::format("argument {}: expected {} arguments", a->display_name(), a->nargs)};
                }
                for (int k = 0; k < a->nargs; ++k) {
                    if (i >= words.size() || looks_like_option(words[i]) || words[i] == "--") {
                        throw ParseFailure{this, fmt::format("argument {}: expected {} arguments", a->display_name(), a->nargs)};
                    }
                    // std::get expects text, so an option with several values must keep type Text;
                    // with Int or Float it would throw std::bad_variant_access. The values can't
                    // be attached with '=' either.
                    raws.push_back(std::get<std::string>(convert(*a, words[i++])));
                }
                value = raws;
            }
            // Tested after the value was converted, so a bad second value is reported as bad
            // rather than as repeated. Without unique, the last occurrence wins.
            if (a->unique && seen[a->dest]) {
                // For "-d5" name is the whole word, so the option is cut out as "-d"; for
                // "--duration=5" name already lacks the value.
                std::string used = attached && w.rfind("--", 0) != 0 ? w.substr(0, 2) : name;
                // Report the full option string when an abbreviation was used.
                if (std::find(a->option_strings.begin(), a->option_strings.end(), used) == a->option_strings.end()) {
                    for (const auto& s : a->option_strings) {
                        if (s.rfind(used, 0) == 0) used = s;
                    }
                }
                throw ParseFailure{this, fmt::format("The argument {} was provided more than once", used)};
            }
            seen[a->dest] = true;
            out.values[a->dest] = std::move(value);
            continue;
        }
        // The first word that is neither an option nor an option's value starts the remainder,
        // which takes everything to the end, option-like words included. This parser's own options
        // must therefore come before it.
        if (remainder != nullptr && !seen[remainder->dest]) {
            std::vector<std::string> rest(words.begin() + static_cast<long>(i), words.end());
            // Only the first word passes through the check; the words after it are kept as typed.
            // The positional must be of type Text for std::get to succeed.
            if (!rest.empty()) rest[0] = std::get<std::string>(convert(*remainder, rest[0]));
            out.values[remainder->dest] = rest;
            seen[remainder->dest] = true;
            break;
        }
        extras.push_back(w);
        ++i;
    }
    std::vector<std::string> missing;
    for (const auto& a : arguments_) {
        if (a.required && !seen[a.dest]) missing.push_back(a.display_name());
    }
    // Missing arguments are reported before unknown words. parse_args recognises the message below
    // by its "unrecognized arguments: " prefix, so the wording must stay the same in both places.
    if (!missing.empty()) throw ParseFailure{this, "the following arguments are required: " + join(missing, ", ")};
    if (!extras.empty()) throw ParseFailure{this, "unrecognized arguments: " + join(extras, " ")};
}

// Options come first and positionals last, whatever order they were registered in, because the
// positional takes the rest of the line.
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

std::string ArgumentParser::format_usage(int width, bool bold) const {
    // A parser with subcommands uses the plain "usage: prog ..." layout and ignores bold; others
    // get a USAGE heading with refilled text.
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
            // Each part moves as a whole, so "[-o OUTPUT]" is never split. The 1 counts the
            // joining blank; a wrapped line is indented to the end of the prefix, 12 columns for
            // "usage: prog ". The first part stays on the first line however wide it is.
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

std::string ArgumentParser::format_help(int width, bool bold) const {
    std::string out = "\n" + format_usage(width, bold) + "\n";
    out += heading("DESCRIPTION", bold);
    // Only the first line of the description appears here; format_top_help prints it whole.
    out += "    " + description_.substr(0, description_.find('\n')) + "\n\n";
    auto section = [&](const char* title, bool positional) {
        std::string body;
        for (const auto& a : arguments_) {
            if (a.is_positional() != positional) continue;
            body += "    " + invocation(a) + "\n";
            size_t pos = 0;
            // Each line of the help text is wrapped on its own, keeping its line breaks and its
            // leading blanks. The <= lets an empty help text or a final newline yield one last
            // empty line before pos passes the end.
            while (pos <= a.help.size()) {
                size_t nl = a.help.find('\n', pos);
                if (nl == std::string::npos) nl = a.help.size();
                std::string line = a.help.substr(pos, nl - pos);
                size_t lead = line.find_first_not_of(' ');
                if (lead == std::string::npos) lead = line.size();
                // The same indent before every line leaves width minus indent
                // for the words.
                const std::string indent = "    " + std::string(lead, ' ');
                // At width 80 a line with two leading blanks has an indent of 6 and room 74. The
                // comparison keeps the unsigned subtraction from wrapping on a very narrow page
                // and leaves at least one column.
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
    // The two 2s are the option indent and the gap before the help column. With width 80 and a
    // longest entry "-h, --help" (10 columns), the column starts at 14 and leaves 66 for text;
    // longer entries push it no further than 24.
    int help_position = std::min(static_cast<int>(longest) + 2 + 2, max_help_position);
    int help_width = std::max(width - help_position, 11);

    auto item = [&](int indent, const std::string& header, const std::string& help) {
        std::string text;
        // The room for the header between its indent and the two-blank gap: with the help column
        // at 14 that is 10 for options and 8 for subcommands. On a narrow page it can be negative,
        // so the comparison with the header's size below is signed.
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
            // A header too wide for its column gets its own line, and the help text starts on the
            // next one at the help column.
            text = std::string(static_cast<size_t>(indent), ' ') + header + "\n";
        }
        for (; first < lines.size(); ++first) {
            text += std::string(static_cast<size_t>(help_position), ' ') + lines[first] + "\n";
        }
        return text;
    };

    std::string out = format_usage(width, false) + "\n" + description_;
    if (out.back() != '\n') out += "\n";
    out += "\npositional arguments:\n";
    out += item(2, choices, "");
    for (const auto& sp : subparsers_) out += item(4, sp.name, sp.help);
    out += "\noptions:\n";
    for (const auto& a : arguments_) out += item(2, invocation(a), a.help);
    // Runs of blank lines collapse into one.
    std::string collapsed;
    for (char c : out) {
        // Skips a newline when the text already ends with two, so "a\n\n\nb" becomes "a\n\nb" and
        // one blank line remains.
        if (c == '\n' && collapsed.size() >= 2 && collapsed[collapsed.size() - 1] == '\n' &&
            collapsed[collapsed.size() - 2] == '\n') {
            continue;
        }
        collapsed += c;
    }
    while (!collapsed.empty() && collapsed.front() == '\n') collapsed.erase(0, 1);
    return collapsed;
}

std::string camel_to_kebab(const std::string& class_name) {
    std::string name = class_name;
    const std::string suffix = "Command";
    // The suffix is removed only at the end and only once; the bare name "Command" leaves an empty
    // string.
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.erase(name.size() - suffix.size());
    }
    std::vector<std::string> words;
    for (size_t i = 0; i < name.size();) {
        if (!std::isupper(static_cast<unsigned char>(name[i]))) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        // A word is one capital with the lowercase letters and digits after it, so each capital in
        // a run stands alone: "IOStatCommand" gives "i-o-stat". Characters outside such a word,
        // such as underscores or a lowercase start, are dropped.
        while (j < name.size() && (std::islower(static_cast<unsigned char>(name[j])) ||
                                   std::isdigit(static_cast<unsigned char>(name[j])))) {
            ++j;
        }
        std::string word = name.substr(i, j - i);
        for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        words.push_back(word);
        i = j;
    }
    return join(words, "-");
}

}  // namespace ostprof::commands
