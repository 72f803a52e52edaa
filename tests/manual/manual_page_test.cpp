#include "manual/manual_page.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/dispatcher.h"
#include "support/program_run.h"
#include "utils/text.h"

namespace ostprof::manual {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

// The page the build wrote, which the package installs.
const fs::path kManualPage = fs::path(OSTPROF_BIN_DIR) / "../share/man/man1/ostprof.1";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

// Words separated by single blanks.
std::string collapsed(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The page as a reader sees it, on lines too long to break (so no word is
// hyphenated), with the typographic minus, hyphen and quotes the terminal
// device uses turned back into the ASCII characters --help prints.
std::string rendered_page() {
    auto run = run_program({"/usr/bin/groff", "-man", "-Tutf8", "-P-cbou", "-rLL=5000n", kManualPage.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    std::string text = run.out;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"\u2212", "-"}, {"\u2010", "-"}, {"\u2019", "'"}, {"\u2018", "'"}, {"\u201C", "\""},
             {"\u201D", "\""}, {"\u00A0", " "}}) {
        text = replace_all(text, from, to);
    }
    return text;
}

// The text of the section headed `heading` up to the next section heading
// (a line that starts at the left margin).
std::string section(const std::string& page, const std::string& heading) {
    const size_t start = page.find("\n" + heading + "\n");
    if (start == std::string::npos) return {};
    size_t end = start + heading.size() + 2;
    while (end < page.size()) {
        const size_t nl = page.find('\n', end);
        if (nl == std::string::npos) return page.substr(start);
        if (nl > end && page[end] != ' ') break;
        end = nl + 1;
    }
    return page.substr(start, end - start);
}

// What a subcommand's help page says, read back from the page itself on
// lines too wide to wrap.
struct HelpPage {
    std::string usage_addition;  // the usage block after the synopsis
    // Each entry's first line ("-d <sec>, --duration <sec>") and its help
    // text in words separated by single blanks.
    std::vector<std::pair<std::string, std::string>> entries;
};

HelpPage read_help_page(const ArgumentParser& parser) {
    const std::string text = parser.format_help(5000, false);
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    HelpPage page;
    std::string heading;
    bool entry_open = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty()) {
            entry_open = false;
            continue;
        }
        if (line[0] != ' ') {
            heading = line;
            continue;
        }
        if (heading == "USAGE" && i > 0 && lines[i - 1] != "USAGE") {
            page.usage_addition += collapsed(line) + " ";
        } else if (heading.find("ARGUMENTS") != std::string::npos) {
            if (!entry_open) {
                page.entries.push_back({collapsed(line), ""});
                entry_open = true;
            } else {
                page.entries.back().second = collapsed(page.entries.back().second + " " + line);
            }
        }
    }
    page.usage_addition = collapsed(page.usage_addition);
    return page;
}

TEST(RoffText, EscapesWhatRoffWouldReadOtherwise) {
    const std::pair<const char*, const char*> cases[] = {
        {"Ctrl+ \\ to cancel", "Ctrl+ \\e to cancel"},
        {"collected using the -p option", "collected using the \\-p option"},
        {"Consider using the [--parse general] option", "Consider using the [\\-\\-parse general] option"},
        {"as --log-utc-offset=-05:00.", "as \\-\\-log\\-utc\\-offset=\\-05:00."},
        {"(-o) and on-cpu/off-cpu", "(\\-o) and on-cpu/off-cpu"},
        {"Kafka 2.8.2-1 to 2.13-4, 2^32-1", "Kafka 2.8.2-1 to 2.13-4, 2^32-1"},
        {"\xC2\xB1HH:MM", "\\[u00B1]HH:MM"},
        {".hidden\n'quoted\nmid.dle", "\\&.hidden\n\\&'quoted\nmid.dle"},
        {"bad \xFF byte", "bad \\[uFFFD] byte"},
    };
    for (const auto& [text, roff] : cases) EXPECT_EQ(roff_text(text), roff) << text;
}

TEST(ManualPage, RendersWithoutWarningsAndHasANameLine) {
    ASSERT_TRUE(fs::exists(kManualPage)) << kManualPage;
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"/usr/bin/groff", "-ww", "-z", "-man", kManualPage.string()},
             {"/usr/bin/groff", "-ww", "-z", "-man", "-Tutf8", kManualPage.string()}}) {
        auto run = run_program(command);
        EXPECT_EQ(run.status, 0) << command[4];
        EXPECT_EQ(run.err, "") << command[4];
    }
    // The check package linters make: man-db's own rendering with warnings on.
    testing::RunOptions options;
    options.env = {{"LC_ALL", "C.UTF-8"}, {"MANWIDTH", "80"}, {"MANROFFSEQ", ""}};
    auto man = run_program({"/usr/bin/man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", kManualPage.string()}, options);
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "");
    // What apropos and whatis index.
    auto lexgrog = run_program({"/usr/bin/lexgrog", kManualPage.string()});
    EXPECT_EQ(lexgrog.status, 0) << lexgrog.out;
    EXPECT_NE(lexgrog.out.find("\"ostprof - performance profiler for Linux servers\""), std::string::npos)
        << lexgrog.out;
}

// Every argument of every subcommand is in the subcommand's section with
// the help text --help prints, and every section the README's topics need
// is there.
TEST(ManualPage, SaysWhatTheHelpPagesSay) {
    const std::string page = rendered_page();
    const auto registry = commands::make_registry();
    const auto parser = commands::get_argumemt_parser("ostprof", registry);

    const std::string options = collapsed(section(page, "OPTIONS"));
    for (const auto& a : parser->arguments()) {
        EXPECT_NE(options.find(join(a.option_strings, ", ") + " " + collapsed(a.help)), std::string::npos)
            << a.option_strings.front();
    }
    ASSERT_EQ(parser->subparsers().size(), 4u);
    for (const auto& sub : parser->subparsers()) {
        const std::string text = collapsed(section(page, ascii_upper(sub.name)));
        ASSERT_FALSE(text.empty()) << sub.name;
        EXPECT_NE(text.find(sub.help), std::string::npos) << sub.name;
        const HelpPage help = read_help_page(*sub.parser);
        EXPECT_NE(text.find(help.usage_addition), std::string::npos) << sub.name << ": " << help.usage_addition;
        // Every argument has an entry, and its entry says what --help says.
        EXPECT_EQ(help.entries.size(), sub.parser->arguments().size()) << sub.name;
        for (const auto& [invocation, help_text] : help.entries) {
            EXPECT_NE(text.find(invocation + " " + help_text), std::string::npos) << sub.name << ": " << invocation;
        }
        for (const auto& a : sub.parser->arguments()) {
            for (const auto& option : a.option_strings) {
                EXPECT_NE(text.find(option), std::string::npos) << sub.name << ": " << option;
            }
        }
    }
    for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "CONFIGURATION", "FILES", "EXIT STATUS",
                                "SIGNALS", "ENVIRONMENT"}) {
        EXPECT_FALSE(section(page, heading).empty()) << heading;
    }
    EXPECT_NE(section(page, "FILES").find(OSTPROF_INSTALL_CONFIG_DIR "/config.yaml"), std::string::npos);
}

// Help lines that --help indents stand as much deeper than the entry's
// text, each on a line of its own.
TEST(ManualPage, KeepsTheLineBreaksOfHelpTexts) {
    const std::string report = section(rendered_page(), "REPORT");
    // The column where the line holding `text` starts its text.
    auto indent_of = [&](const std::string& text) -> long {
        const size_t at = report.find(text);
        if (at == std::string::npos) return -1;
        const size_t line = report.rfind('\n', at) + 1;
        return static_cast<long>(report.find_first_not_of(' ', line) - line);
    };
    const long entry = indent_of("Input the report type and directory.");
    ASSERT_GT(entry, 0);
    EXPECT_EQ(indent_of("mysql: errorlog"), entry + 4);
    EXPECT_EQ(indent_of("openMerrow: system-level logs"), entry + 4);
    EXPECT_EQ(indent_of("Other reports can also be generated"), entry + 13);
    // A line break without indentation keeps the entry's indentation.
    EXPECT_EQ(indent_of("If the input JSON file is collected using the -p option"), entry);
}

}  // namespace
}  // namespace ostprof::manual
