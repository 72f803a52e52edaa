/*
 * Turns a command line into the run of one subcommand and an exit status. The registry owns the
 * command objects, and the parser built from it holds callbacks into them, so the registry must
 * outlive the parser. dispatch parses first, answering help, version and syntax errors without
 * running a subcommand, then sets up logging and calls the chosen entry point. Exceptions from the
 * subcommand are mapped to a status here.
 */
#include "commands/dispatcher.h"

#include <unistd.h>

#include <iostream>

#include "commands/collect_command.h"
#include "commands/diff_command.h"
#include "commands/report_command.h"
#include "commands/stability_check_command.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/terminal.h"

#ifndef OSTPROF_VERSION
#error "OSTPROF_VERSION must be defined by the build"
#endif

namespace ostprof::commands {

const char* program_version() { return OSTPROF_VERSION; }

std::vector<std::unique_ptr<Command>> make_registry(const RunTarget& target) {
    std::vector<std::unique_ptr<Command>> registry;
    // Only collecting and the stability check are given the target; report and diff are built
    // without one.
    registry.push_back(std::make_unique<CollectCommand>(target));
    registry.push_back(std::make_unique<ReportCommand>());
    registry.push_back(std::make_unique<DiffCommand>());
    registry.push_back(std::make_unique<StabilityCheckCommand>(target.machine));
    return registry;
}

std::unique_ptr<ArgumentParser> get_argumemt_parser(const std::string& prog,
                                                    const std::vector<std::unique_ptr<Command>>& registry) {
    auto parser = std::make_unique<ArgumentParser>(prog, TOP_LEVEL_DESCRIPTION);
    parser->add_version_option(program_version());
    for (const auto& command : registry) {
        // The callback stores this plain pointer and not the owning one, so the command must still
        // exist when the parsed arguments' entry point is called.
        Command* entrypoint = command.get();
        auto& sub = parser->add_subparser(
            camel_to_kebab(command->class_name()), command->description(), command->description(), command->usage(),
            [entrypoint](const ParsedArgs& args, const ArgumentParser& sub_parser) {
                entrypoint->run(args, sub_parser);
            });
        // Each command adds its options to its own sub-parser, so two subcommands can use the same
        // option name independently.
        command->prepare_parser(sub);
    }
    return parser;
}

int main(const std::vector<std::string>& args, const std::string& argv0, const DispatchStreams& streams,
         const RunTarget& target) {
    // The temporary registry lives until dispatch has returned, which covers the parser and its
    // callbacks.
    return dispatch(make_registry(target), args, argv0, streams);
}

int dispatch(const std::vector<std::unique_ptr<Command>>& registry, const std::vector<std::string>& args,
             const std::string& argv0, const DispatchStreams& streams) {
    std::ostream& out = streams.out;
    std::ostream& err = streams.err;
    std::string prog = argv0;
    // Keeps only the part after the last slash: "/usr/bin/ostprof" gives "ostprof". An empty name,
    // or one that ends in a slash, leaves nothing and takes the fallback below.
    if (auto slash = prog.rfind('/'); slash != std::string::npos) prog = prog.substr(slash + 1);
    if (prog.empty()) prog = "ostprof";

    auto parser = get_argumemt_parser(prog, registry);
    const int width = terminal_columns() - 2;

    ParsedArgs parsed;
    try {
        parsed = parser->parse_args(args);
    } catch (const HelpRequested& help) {
        out << (help.top_level ? help.parser->format_top_help(width)
                               : help.parser->format_help(width, streams.out_is_terminal));
        out.flush();
        return CommonError::SUCCESS;
    } catch (const VersionRequested& version) {
        out << version.parser->prog() << " " << version.parser->version() << "\n";
        out.flush();
        return CommonError::SUCCESS;
    } catch (const ParseFailure& failure) {
        err << failure.parser->format_usage(width, streams.err_is_terminal) << failure.parser->prog()
            << ": error: " << failure.message << "\n";
        err.flush();
        return 2;
    }

    // Logging can start only now, because its level is itself an option; without the option the
    // level is 1. Parse errors above are therefore written straight to the stream.
    const Logger& logger = init_root_logger(static_cast<int>(parsed.get_int("log_level").value_or(1)));
    const ArgumentParser* sub = nullptr;
    for (const auto& sp : parser->subparsers()) {
        if (sp.name == parsed.subcommand) sub = sp.parser.get();
    }
    try {
        parsed.entrypoint(parsed, *sub);
        // Handlers are tried from top to bottom, so the one for std::exception has to stay last or
        // it could take errors meant for the typed ones.
        return CommonError::SUCCESS;
    } catch (const ParamsCheckException& e) {
        logger.error("{}", e.info);
        return CommonError::FAIL;
    } catch (const DataSavingError& e) {
        // Reported as a warning with a success status, unlike the other failures here.
        print_exception_warning(logger, e);
        return CommonError::SUCCESS;
    } catch (const CollectError& e) {
        logger.error("{}", e.info);
        return CommonError::FAIL;
    } catch (const std::exception& e) {
        print_exception_error(logger, e);
        return CommonError::FAIL;
    }
}

int main(const std::vector<std::string>& args, const std::string& argv0, const RunTarget& target) {
    return main(args, argv0,
                DispatchStreams{std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1},
                target);
}

}  // namespace ostprof::commands
