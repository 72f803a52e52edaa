#include "manual/manual_page.h"

#include <fmt/format.h>

#include <cctype>
#include <map>
#include <vector>

#include "utils/text.h"

namespace ostprof::manual {

namespace {

bool is_option_start(std::string_view text, size_t pos) {
    while (pos < text.size() && (text[pos] == '[' || text[pos] == '(')) ++pos;
    return pos + 1 < text.size() && text[pos] == '-' &&
           (text[pos + 1] == '-' || std::isalnum(static_cast<unsigned char>(text[pos + 1])));
}

// `text` with blanks at its end removed.
std::string_view trim_end(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string bold(std::string_view text) { return "\\fB" + roff_text(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff_text(text) + "\\fR"; }

// The name the help page gives value `index` of an argument, by the
// parser's rule: its metavar, else its choices in braces, else its dest (in
// capitals for an option).
std::string value_name(const Argument& a, size_t index = 0) {
    if (!a.metavar.empty()) return a.metavar.size() > index ? a.metavar[index] : a.metavar.front();
    if (!a.choices.empty()) {
        std::vector<std::string> choices;
        for (int64_t c : a.choices) choices.push_back(std::to_string(c));
        return "{" + join(choices, ",") + "}";
    }
    return a.is_positional() ? a.dest : ascii_upper(a.dest);
}

// The values an option takes, space separated ("TYPE LOG_DIRECTORY").
std::string value_names(const Argument& a) {
    std::vector<std::string> names;
    for (int i = 0; i < a.nargs; ++i) names.push_back(value_name(a, static_cast<size_t>(i)));
    return join(names, " ");
}

// The tag of an argument's entry, as --help shows it: "-d <sec>, --duration
// <sec>", "-c, --cpu" or "workload", with option words in bold and values
// in italics.
std::string entry_tag(const Argument& a) {
    if (a.is_positional()) return italic(value_name(a));
    std::vector<std::string> forms;
    for (const auto& option : a.option_strings) {
        std::string form = bold(option);
        if (a.nargs > 0) form += " " + italic(value_names(a));
        forms.push_back(form);
    }
    return join(forms, ", ");
}

// A help text as the body of an entry: its own line breaks kept, a line
// with leading blanks indented by as many more columns. Every line after
// the first stands in an inset at the entry's indentation, which also breaks
// the line before it.
std::string help_body(const std::string& help) {
    std::string out;
    bool first = true;
    size_t pos = 0;
    while (pos <= help.size()) {
        size_t nl = help.find('\n', pos);
        if (nl == std::string::npos) nl = help.size();
        std::string_view line = trim_end(std::string_view(help).substr(pos, nl - pos));
        pos = nl + 1;
        const size_t lead = line.find_first_not_of(' ');
        if (lead == std::string_view::npos) continue;
        const std::string text = roff_text(line.substr(lead));
        if (first && lead == 0) {
            out += text + "\n";
        } else if (lead == 0) {
            out += ".RS\n" + text + "\n.RE\n";
        } else {
            out += fmt::format(".RS\n.RS {}n\n{}\n.RE\n.RE\n", lead, text);
        }
        first = false;
    }
    return out;
}

// The synopsis of one sub-parser, in the order of --help: options, then
// the positional.
std::string synopsis(const ArgumentParser& parser) {
    std::string out = ".SY \"" + roff_text(parser.prog()) + "\"\n";
    auto add = [&](const Argument& a) {
        if (a.is_positional()) {
            out += a.remainder ? ".RI [ " + roff_text(value_name(a)) + " \" ...]\"\n" : ".I " + roff_text(value_name(a)) + "\n";
        } else if (a.required) {
            out += bold(a.option_strings.front()) + (a.nargs > 0 ? " " + italic(value_names(a)) : "") + "\n";
        } else if (a.nargs > 0) {
            out += ".OP " + roff_text(a.option_strings.front()) + " \"" + roff_text(value_names(a)) + "\"\n";
        } else {
            out += ".OP " + roff_text(a.option_strings.front()) + "\n";
        }
    };
    for (const auto& a : parser.arguments()) {
        if (!a.is_positional()) add(a);
    }
    for (const auto& a : parser.arguments()) {
        if (a.is_positional()) add(a);
    }
    return out + ".YS\n";
}

std::string entries(const ArgumentParser& parser, bool positional) {
    std::string out;
    for (const auto& a : parser.arguments()) {
        if (a.is_positional() != positional) continue;
        out += ".TP\n" + entry_tag(a) + "\n" + help_body(a.help);
    }
    return out;
}

// What each subcommand does, beyond its one-line description.
const std::map<std::string, std::string>& subcommand_overviews() {
    static const std::map<std::string, std::string> overviews = {
        {"collect",
         "Samples the machine, prints a summary and writes {time}_report.json. OS metrics (load, CPU time "
         "shares, context switches, frequency, memory, swap, disks, network interfaces, soft interrupts) are "
         "sampled every interval; hardware events are counted through the PMU library where the processor "
         "offers them. Options must stand before the workload: every word after the first word that is not an "
         "option belongs to the workload, which starts once every counter is open and whose whole process "
         "group gets SIGTERM when the collection ends."},
        {"report",
         "Reads a result file that collect wrote, prints its summary tables and writes {time}_report.xlsx "
         "with summary, time-series, per-device and hotspot sheets and their charts."},
        {"diff",
         "Compares two result files (\"Before\" and \"After\"), prints each metric's change with a \"Top diff\" "
         "table of the largest changes and writes {time}_diff.xlsx."},
        {"stability-check",
         "Samples OS metrics for 10 to 120 seconds, prints the coefficient of variation of every metric and "
         "writes {time}_stability.log listing the unstable ones."},
    };
    return overviews;
}

// One paragraph of running text from lines laid out for a terminal.
std::string reflowed(std::string_view text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        size_t end = pos;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (end > pos) words.emplace_back(text.substr(pos, end - pos));
        pos = end;
    }
    return join(words, " ");
}

std::string section_name(const std::string& subcommand) { return ascii_upper(subcommand); }

}  // namespace

std::string roff_text(std::string_view text) {
    std::string out;
    bool line_start = true;
    bool word_start = true;
    bool option_word = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\n') {
            out += '\n';
            line_start = word_start = true;
            option_word = false;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t') {
            out += c;
            word_start = true;
            option_word = false;
            ++i;
            continue;
        }
        if (word_start) {
            option_word = is_option_start(text, i);
            word_start = false;
        }
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        line_start = false;
        if (static_cast<unsigned char>(c) >= 0x80) {
            const Utf8Unit unit = decode_utf8(text, i);
            out += fmt::format("\\[u{:04X}]", static_cast<uint32_t>(unit.valid ? unit.code_point : 0xFFFD));
            i += unit.size;
            continue;
        }
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-' && option_word) {
            out += "\\-";
        } else {
            out += c;
        }
        ++i;
    }
    return out;
}

std::string manual_page(const ArgumentParser& top, std::string_view top_description,
                        const std::map<std::string, std::string>& usage_additions, const ManualFacts& facts) {
    const std::string program = top.prog();
    std::string out;
    out += ".\\\" Written at build time from the option tables of " + program + "; do not edit.\n";
    out += fmt::format(".TH {} 1 {} \"{} {}\" \"User Commands\"\n", ascii_upper(program), facts.date, program,
                       facts.version);
    out += ".SH NAME\n" + program + " \\- performance profiler for Linux servers\n";

    out += ".SH SYNOPSIS\n";
    out += ".SY \"" + roff_text(program) + "\"\n";
    for (const auto& a : top.arguments()) out += ".OP " + roff_text(a.option_strings.front()) + "\n";
    out += ".YS\n";
    for (const auto& sub : top.subparsers()) out += synopsis(*sub.parser);

    out += ".SH DESCRIPTION\n" + roff_text(reflowed(top_description)) + "\n";
    out += ".PP\n" + roff_text(
        program +
        " samples OS metrics from procfs and sysfs and hardware events through the kernel's perf_event "
        "interface, puts every sample on one timeline, prints summary tables and writes one JSON result file. It "
        "is built for ARM servers of the Ostrel family first and for Intel and AMD servers second, and is meant "
        "to be run as root on the machine being measured, against the whole system, an existing process (-p) or "
        "a workload it launches.") + "\n";
    out += ".PP\nThe subcommands:\n";
    for (const auto& sub : top.subparsers()) {
        out += ".TP\n" + bold(sub.name) + "\n" + roff_text(sub.help) + " See " + bold(section_name(sub.name)) +
               " below.\n";
    }

    out += ".SH OPTIONS\n" + entries(top, false);

    for (const auto& sub : top.subparsers()) {
        const ArgumentParser& parser = *sub.parser;
        out += ".SH " + roff_text(section_name(sub.name)) + "\n";
        out += synopsis(parser);
        if (auto it = usage_additions.find(sub.name); it != usage_additions.end()) {
            out += ".PP\n" + roff_text(it->second) + "\n";
        }
        out += ".PP\n" + roff_text(sub.help) + "\n";
        if (auto it = subcommand_overviews().find(sub.name); it != subcommand_overviews().end()) {
            out += ".PP\n" + roff_text(it->second) + "\n";
        }
        const std::string positionals = entries(parser, true);
        if (!positionals.empty()) out += ".SS \"Positional arguments\"\n" + positionals;
        out += ".SS Options\n" + entries(parser, false);
    }

    // \% keeps paths from being hyphenated.
    const std::string config = "\\%" + roff_text(facts.config_file);
    out += ".SH CONFIGURATION\n";
    out += roff_text("collect reads its settings from the file that -c names, else from config.yaml beside the "
                     "executable, else from ") +
           "\\fI" + config + "\\fR" +
           roff_text(", the commented sample that lists every key with its default. Every key has a default; an "
                     "unknown or misspelt key or section, or a section that is not a mapping, only produces a "
                     "warning. A file larger than 1 MiB is refused. A configuration path that is a symbolic link "
                     "is not read: a warning says so and the defaults are used.") +
           "\n";

    out += ".SH FILES\n";
    out += ".TP\n\\fI" + config + "\\fR\nThe configuration " + bold("collect") + " reads by default.\n";
    out += ".TP\n\\fI\\%" + roff_text(facts.library_dir) + "/libcorvo.so\\fR, \\fI\\%" + roff_text(facts.library_dir) +
           "/libvarnel.so\\fR\nThe PMU collection library and the symbol library, loaded by the hardware-event "
           "collectors.\n";
    const std::vector<std::pair<std::string, std::string>> written = {
        {"{time}_report.json", "Written by collect: the result file that report and diff read."},
        {"{time}_report.xlsx", "Written by report."},
        {"{time}_flamegraph.svg, {time}_hotspot.folded", "Written by report --flamegraph."},
        {"{time}_service.json", "Written by report --parse: the parsed application logs."},
        {"{time}_diff.xlsx", "Written by diff."},
        {"{time}_stability.log", "Written by stability-check."},
        {"pa_data.json",
         "Written by collect on Ostrel machines with pa_topology.save_pa_interval_data, rewritten each "
         "interval."},
    };
    for (const auto& [name, what] : written) out += ".TP\n" + italic(name) + "\n" + roff_text(what) + "\n";
    out += ".PP\n" + roff_text(
        "{time} is the time of writing at UTC+08:00, whatever the machine's time zone, as "
        "year_month_day_hour_minute_second (2025_01_09_15_04_05). Files go to the -o directory or the current "
        "directory, with mode 0600. They are written under a temporary name, flushed to disk and renamed into "
        "place when complete, so no reader sees a partial file and an interrupted save leaves nothing behind. No "
        "output file replaces an existing one: when two runs finish in the same second, the second file is named "
        "{time}_report_1.json (then _2, ...). pa_data.json alone is replaced in place each interval.") + "\n";

    out += ".SH \"EXIT STATUS\"\n";
    out += ".TP\n.B 0\n" + roff_text(
        "Success; also for -h, --help and --version, and when an interrupt abandons the saving of a result, "
        "which then writes nothing.") + "\n";
    out += ".TP\n.B 1\n" + roff_text(
        "A check or the run failed: a rejected parameter, no result could be written, or the workload that "
        "collect launched failed (its result is still saved).") + "\n";
    out += ".TP\n.B 2\n" + roff_text(
        "A command-line syntax error: an unknown option, a missing or malformed value, a value outside a choice "
        "list, or an option given twice.") + "\n";

    out += ".SH SIGNALS\n" + roff_text(
        "SIGINT (Ctrl+C), SIGQUIT (Ctrl+\\), SIGTERM and SIGHUP act alike. During collection the slice of "
        "hardware counting that has started runs to its end, no further OS sample is taken, and the run goes on "
        "to parse and save what it has; during parsing the collector being parsed stops early and the rest is "
        "dropped; from \"Starting processing and printing data\" on, the save is abandoned, nothing is left on "
        "disk, and the exit status is 0. A run that writes no result file says why in one line.") + "\n";
    out += ".PP\n" + roff_text(
        "A workload that collect launched runs in a session of its own: when the collection ends, however it "
        "ends, its whole process group gets SIGTERM (SIGKILL after 10 seconds), and the kernel kills it if " +
        program + " itself dies. stability-check stops sampling on Ctrl+C and still reports what it sampled.") +
           "\n";

    out += ".SH ENVIRONMENT\n";
    out += ".TP\n.B COLUMNS\n" + roff_text("The width of the terminal tables and help pages.") + "\n";
    out += ".TP\n.B PATH\n" + roff_text("Where the workload's program and lspci are looked for.") + "\n";

    out += ".SH EXAMPLES\n";
    const std::vector<std::pair<std::string, std::string>> examples = {
        {"Whole system for 60 s, sampled every 2 s:", "collect -d 60 -i 2 -o /tmp/out"},
        {"One running process:", "collect -d 30 -p 1234 -o /tmp/out"},
        {"Launch and profile a workload:", "collect -d 30 -o /tmp/out -- ./bench -n 4"},
        {"A workbook with per-CPU sheets from a result:",
         "report -i 2025_01_09_15_04_05_report.json -c -o /tmp/out"},
        {"Compare two results:", "diff -i idle_report.json busy_report.json -o /tmp/out"},
        {"Check that the machine is quiet enough to measure:", "stability-check -d 30 -i 1 -o /tmp/out"},
    };
    for (const auto& [what, command] : examples) {
        out += ".PP\n" + roff_text(what) + "\n.RS 4n\n.EX\n" + roff_text(program + " " + command) + "\n.EE\n.RE\n";
    }

    out += ".SH \"SEE ALSO\"\n.BR perf_event_open (2),\n.BR proc (5)\n";
    return out;
}

}  // namespace ostprof::manual
