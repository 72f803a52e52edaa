// A small option parser with the conventions users of command-line tools
// expect: short and long options, unique prefixes of long options,
// "--opt=value" and "-ovalue", typed values, integer choice lists, required
// options, a positional that takes every remaining word, sub-parsers and help
// pages.
//
// It reads words in one of two modes. A strict parse, for the program's own
// command line, stops at the first syntax error. A tolerant reading, for
// command lines stored in result files, never fails: it reads them with the
// same rules and reports what a strict parse would have refused (see
// read_tolerantly).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace ostprof {

class ArgumentParser;
struct ParsedArgs;

// What runs when a sub-parser's subcommand is chosen.
using SubcommandEntrypoint = std::function<void(const ParsedArgs&, const ArgumentParser&)>;

using ArgValue = std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<std::string>>;

// A syntax error on the command line; the parser that raised it prints its
// usage and the message, and the program ends with status 2.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by a value check to reject a value; becomes
// "argument {name}: {message}".
class ArgumentTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ValueType { Text, Int, Float };

struct Argument {
    std::vector<std::string> option_strings;  // empty for a positional
    std::string dest;
    int nargs = 1;             // values taken; 0 for a flag
    bool remainder = false;    // positional taking every remaining word
    bool is_help = false;
    bool is_version = false;   // prints the program's version and exits
    ValueType type = ValueType::Text;
    std::vector<std::string> metavar;  // one per value, or one shared
    std::vector<int64_t> choices;
    // The words the first value may be, offered by the shell completion.
    std::vector<std::string> words;
    ArgValue default_value;
    ArgValue const_value;      // stored by a flag
    bool required = false;
    bool unique = false;       // a second occurrence is an error
    std::string help;
    // Checks and converts one value (the first word of a remainder); throws
    // ArgumentTypeError or any exception with a message to reject it.
    std::function<std::string(const std::string&)> check;

    Argument& set_type(ValueType t) { type = t; return *this; }
    Argument& set_default(ArgValue v) { default_value = std::move(v); return *this; }
    Argument& set_metavar(std::string m) { metavar = {std::move(m)}; return *this; }
    Argument& set_metavars(std::vector<std::string> m) { metavar = std::move(m); return *this; }
    Argument& set_choices(std::vector<int64_t> c) { choices = std::move(c); return *this; }
    Argument& set_words(std::vector<std::string> w) { words = std::move(w); return *this; }
    Argument& set_required(bool r = true) { required = r; return *this; }
    Argument& set_unique(bool u = true) { unique = u; return *this; }
    Argument& set_help(std::string h) { help = std::move(h); return *this; }
    Argument& set_nargs(int n) { nargs = n; return *this; }
    Argument& set_flag(ArgValue constant) { nargs = 0; const_value = std::move(constant); return *this; }
    Argument& set_check(std::function<std::string(const std::string&)> c) { check = std::move(c); return *this; }

    bool is_positional() const { return option_strings.empty(); }
    // "-d/--duration" or the dest of a positional, as error messages name it.
    std::string display_name() const;
};

// Parsed option values of one run, by dest, plus the chosen subcommand.
struct ParsedArgs {
    // The words parse_args was given, as typed (without the program name).
    std::vector<std::string> words;
    std::map<std::string, ArgValue> values;
    // Dests whose option or positional occurred with its value words.
    std::set<std::string> given;
    std::string subcommand;
    SubcommandEntrypoint entrypoint;
    // Tolerant reading only: what a strict parse would have refused, in order.
    std::vector<std::string> problems;

    bool has(const std::string& dest) const;
    bool was_given(const std::string& dest) const { return given.count(dest) > 0; }
    std::optional<std::string> get_text(const std::string& dest) const;
    std::optional<int64_t> get_int(const std::string& dest) const;
    std::optional<double> get_double(const std::string& dest) const;
    bool get_flag(const std::string& dest) const;
    std::vector<std::string> get_list(const std::string& dest) const;
};

class ArgumentParser {
public:
    // `prog` is the program name for the top-level parser and
    // "{program} {subcommand}" for a sub-parser.
    ArgumentParser(std::string prog, std::string description, std::optional<std::string> usage_addition = {});

    Argument& add_option(std::vector<std::string> option_strings, std::string dest);
    Argument& add_positional(std::string dest);
    // "--version": parse_args throws VersionRequested when it is given.
    Argument& add_version_option(std::string version);

    const std::string& version() const { return version_; }

    const std::string& prog() const { return prog_; }
    const std::vector<Argument>& arguments() const { return arguments_; }

    // Sub-parsers (only for the top-level parser).
    ArgumentParser& add_subparser(const std::string& name, const std::string& help, const std::string& description,
                                  std::optional<std::string> usage_addition, SubcommandEntrypoint entrypoint);

    // Parses the words after the program name. Throws ParseFailure (carrying
    // the parser that failed) on a syntax error, HelpRequested for -h,
    // VersionRequested for --version.
    ParsedArgs parse_args(const std::vector<std::string>& words) const;

    // Reads words[start..] with this parser's own options (sub-parsers are
    // not looked at) and never fails. It follows the rules of a strict parse
    // (options, prefixes, attached values, "--", the remainder); where a
    // strict parse would fail, the message joins `problems` and the reading
    // goes on:
    // - an unknown or ambiguous option word, and a flag given a value, are
    //   skipped; -h and --version are skipped without a problem;
    // - an option takes the word after it as its value whatever that word
    //   looks like, and takes nothing at the end of the words;
    // - value checks are off, so every word is kept as written;
    // - a value its type or choices refuse is kept all the same, as the
    //   number it reads as by the C library's rules (a duration of 2.5, an
    //   interval of 0x10) or else as its text, which the typed getters do
    //   not return;
    // - a repeated option keeps its first accepted value; a refused value
    //   never replaces an accepted one.
    // Defaults are filled in as by a strict parse; `given` tells which
    // options occurred.
    ParsedArgs read_tolerantly(const std::vector<std::string>& words, size_t start = 0) const;

    // Help page of a sub-parser, laid out for `width` columns of text. With
    // `bold` the headings carry the terminal's bold escape codes, which only
    // a terminal shows as such.
    std::string format_help(int width, bool bold) const;
    // Top-level help page.
    std::string format_top_help(int width) const;
    // The usage block printed before an error message.
    std::string format_usage(int width, bool bold) const;
    // One-line synopsis without any heading, e.g. "prog [-h] [-o OUTPUT]".
    std::string synopsis() const;

    struct SubParser {
        std::string name;
        std::string help;
        SubcommandEntrypoint entrypoint;
        std::unique_ptr<ArgumentParser> parser;
    };
    const std::vector<SubParser>& subparsers() const { return subparsers_; }

private:
    enum class Mode { Strict, Tolerant };
    void parse_into(const std::vector<std::string>& words, size_t start, ParsedArgs& out, Mode mode) const;
    const Argument* find_option(const std::string& name, std::string& error) const;

    std::string prog_;
    std::string description_;
    std::optional<std::string> usage_addition_;
    std::vector<Argument> arguments_;
    std::vector<SubParser> subparsers_;
    std::string version_;
};

// Thrown out of parse_args: which parser failed and why.
struct ParseFailure {
    const ArgumentParser* parser;
    std::string message;
};

// Thrown out of parse_args when -h/--help was given.
struct HelpRequested {
    const ArgumentParser* parser;
    bool top_level;
};

// Thrown out of parse_args when --version was given.
struct VersionRequested {
    const ArgumentParser* parser;
};

}  // namespace ostprof
