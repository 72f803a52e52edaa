// Build-time generator of the manual page and the bash completion: builds
// the program's own parser and writes both files from it. Never installed.
//
//   ostprof_docgen --man FILE --completion FILE --date YYYY-MM-DD
//                  --config-file PATH --library-dir DIR
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "commands/dispatcher.h"
#include "manual/bash_completion.h"
#include "manual/manual_page.h"
#include "utils/atomic_file.h"

namespace {

// Returns the status instead of exiting, so main can pass it straight on: 2 for a bad command
// line, against 1 for a failure while generating.
int usage_error(const std::string& message) {
    std::cerr << "ostprof_docgen: " << message
              << "\nusage: ostprof_docgen --man FILE --completion FILE --date YYYY-MM-DD --config-file PATH "
                 "--library-dir DIR\n";
    return 2;
}

// Creates missing parent directories first, then replaces a file left by an earlier build.
void write(const std::string& path, const std::string& text, mode_t mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ostprof::write_file_atomically(path, mode, [&](std::ostream& out) { out << text; },
                                   ostprof::ExistingFile::Replace);
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> values;
    const char* names[] = {"--man", "--completion", "--date", "--config-file", "--library-dir"};
    // Arguments come in name/value pairs, hence the step of 2. The word after a name is taken as
    // its value even if it starts with "--", and a repeated name keeps its last value.
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        bool known = false;
        for (const char* n : names) known = known || name == n;
        if (!known) return usage_error("unknown argument " + name);
        if (i + 1 >= argc) return usage_error(name + " needs a value");
        values[name] = argv[i + 1];
    }
    // All five names must be present, so the values[...] lookups below find an entry and never
    // insert an empty one.
    for (const char* n : names) {
        if (values.count(n) == 0) return usage_error(std::string("missing ") + n);
    }

    try {
        const auto registry = ostprof::commands::make_registry();
        const auto parser = ostprof::commands::get_argumemt_parser("ostprof", registry);
        const ostprof::manual::ManualFacts facts{ostprof::commands::program_version(), values["--date"],
                                                 values["--config-file"], values["--library-dir"]};
        // Keyed by the kebab-case class name because manual_page looks additions up by subcommand
        // name; a key that matches no subcommand is silently left out of the page.
        std::map<std::string, std::string> usage_additions;
        for (const auto& command : registry) {
            if (auto usage = command->usage()) usage_additions[ostprof::commands::camel_to_kebab(command->class_name())] = *usage;
        }
        // The page text is built in full before write runs, so an exception while building it
        // leaves the old page untouched.
        write(values["--man"],
              ostprof::manual::manual_page(*parser, ostprof::commands::TOP_LEVEL_DESCRIPTION, usage_additions, facts),
              0644);
        // If this step throws, the manual page written above stays and the exit status is 1.
        write(values["--completion"], ostprof::manual::bash_completion(*parser), 0644);
    } catch (const std::exception& e) {
        std::cerr << "ostprof_docgen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
