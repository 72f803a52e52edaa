// The manual page ostprof(1), written from the parser the program builds.
// Each subcommand gets a section with its synopsis, its description and
// every argument with the help text --help prints, so the page cannot
// disagree with the program; the sections about the configuration file,
// the files written, exit statuses, signals and the environment are fixed
// text that follows the README. The output is roff for the man macros.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "utils/argument_parser.h"

namespace ostprof::manual {

// Facts of the installation the page names.
struct ManualFacts {
    std::string version;      // "0.1.0"
    std::string date;         // the footer's date, "2026-12-18"
    std::string config_file;  // the config.yaml an installed program reads
    std::string library_dir;  // the folder of libcorvo.so and libvarnel.so
};

// Text as roff input for a filled paragraph: backslashes become \e, the
// dashes of option words (a word that starts with "-", or with "[" or "("
// and then "-") become minus signs, non-ASCII characters become \[uXXXX],
// and a line that would start with a control character is protected by \&.
// Line breaks are kept.
std::string roff_text(std::string_view text);

// The whole page for the top-level parser `top` (whose description is
// `top_description`, as the top-level help prints it) and its sub-parsers;
// `usage_additions` holds, by subcommand, the text its help page appends to
// the usage synopsis.
std::string manual_page(const ArgumentParser& top, std::string_view top_description,
                        const std::map<std::string, std::string>& usage_additions, const ManualFacts& facts);

}  // namespace ostprof::manual
