/*
 * Recovers how a collection was started from the command words stored with its result. Without
 * words it warns and keeps the defaults, which describe a system-wide collection at an interval of
 * 1.0.
 */
#include "report/command_options.h"

#include "report/result_document.h"
#include "utils/logger.h"
#include "utils/process_args.h"
#include "utils/public_method.h"

namespace ostprof {

CommandOptions::CommandOptions(const ResultDocument& document) : CommandOptions(document.command) {}

CommandOptions::CommandOptions(const std::vector<std::string>& command) {
    if (command.empty()) {
        get_logger("public_method").warning("Failed to obtain the command.");
    } else {
        cmd = command;
    }
    if (cmd) {
        StoredCollectCommand stored = read_stored_collect_command(*cmd);
        interval = stored.interval.value_or(1.0);
        pid = stored.pid;
        if (pid) type = "PID";
        for (size_t k = 0; k < stored.workload.size(); ++k) {
            if (k) launch_app += ' ';
            launch_app += stored.workload[k];
        }
        // Set after the PID case, so a launched workload wins when the command has both.
        if (!launch_app.empty()) type = "application";
    }
    is_sys_collect = !pid && launch_app.empty();
}

}  // namespace ostprof
