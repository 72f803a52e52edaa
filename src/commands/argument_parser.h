// A small option parser with the conventions users of command-line tools
// expect: short and long options, "--opt=value" and "-ovalue", typed values,
// integer choice lists, required options, a positional that takes every
// remaining word, and help pages.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace ostprof::commands {

class Command;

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
    std::map<std::string, ArgValue> values;
    std::string subcommand;
    Command* entrypoint = nullptr;

    bool has(const std::string& dest) const;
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
                                  std::optional<std::string> usage_addition, Command* entrypoint);

    // Parses the words after the program name. Throws ParseFailure (carrying
    // the parser that failed) on a syntax error, HelpRequested for -h,
    // VersionRequested for --version.
    ParsedArgs parse_args(const std::vector<std::string>& words) const;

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
        Command* entrypoint;
        std::unique_ptr<ArgumentParser> parser;
    };
    const std::vector<SubParser>& subparsers() const { return subparsers_; }

private:
    void parse_into(const std::vector<std::string>& words, size_t start, ParsedArgs& out) const;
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

// "StabilityCheckCommand" -> "stability-check".
std::string camel_to_kebab(const std::string& class_name);

}  // namespace ostprof::commands
