// How a collection was started, recovered from the "command" a result
// document stores: the interval, whether a process (-p) was followed, the
// launched workload, and so whether the tables cover the whole system.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostprof {

struct ResultDocument;

struct CommandOptions {
    explicit CommandOptions(const ResultDocument& document);
    // The stored words, first word the subcommand; empty words are a
    // document without a command.
    explicit CommandOptions(const std::vector<std::string>& command);

    std::optional<std::vector<std::string>> cmd;
    double interval = 1.0;
    bool pid = false;
    std::string launch_app;
    std::string type = "system";
    bool is_sys_collect = true;
};

}  // namespace ostprof
