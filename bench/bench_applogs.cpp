// Parsing a Kafka server.log of 1,000,000 lines, against `grep -cP` with the
// same expression on the same file in the same run. The log is generated
// into a temporary file (a realistic mix of levels, classes and message
// lengths, with a stack-trace line now and then that matches nothing). Two
// figures: the Kafka layout alone (read, match, records) and the whole load
// of `report --parse kafka` (also grouping by time key for a 1 s interval).
// grep runs in the C and the C.UTF-8 locale; the faster is the baseline.
// Target: parsing at most 2x the grep time.
//
// Then the whole command as users run it, as a separate process:
// `ostprof report -i RESULT -o DIR --parse kafka LOGDIR` with a 30 s result
// whose timeline lies in the log's first minute (parse, group, align, the
// workbook and the service file of every line). Targets: wall time at most
// 4x grep's and peak resident memory at most 2x the log's size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/application_constants.h"
#include "application/application_loader.h"
#include "application/application_parsers.h"
#include "bench_timing.h"

namespace {

using ostprof::bench::Timing;
using ostprof::bench::timed;

constexpr size_t kLines = 1'000'000;
constexpr int kRuns = 3;

void write_log(const std::string& path) {
    static const char* kLevels[] = {"INFO", "INFO", "INFO", "INFO", "WARN", "ERROR", "DEBUG", "INFO"};
    static const char* kClasses[] = {"kafka.server.KafkaServer", "kafka.server.ReplicaFetcherThread",
                                     "kafka.log.LogCleaner", "kafka.coordinator.group.GroupCoordinator",
                                     "state.change.logger", "kafka.controller.KafkaController"};
    static const char* kMessages[] = {
        "[ReplicaFetcher replicaId=1, leaderId=0, fetcherId=0] Error in response for fetch request",
        "[GroupCoordinator 0]: Preparing to rebalance group console-consumer-4711 in state PreparingRebalance",
        "[Log partition=orders-3, dir=/var/lib/kafka] Rolled new log segment at offset 918273 in 2 ms.",
        "started",
        "[Controller id=0] Processing automatic preferred replica leader election",
    };
    std::mt19937 random(42);
    std::ofstream out(path, std::ios::binary);
    std::string line;
    long long millis = 0;
    for (size_t i = 0; i < kLines; ++i) {
        millis += random() % 7;
        const long long seconds = millis / 1000;
        char head[64];
        std::snprintf(head, sizeof head, "[2025-03-01 %02lld:%02lld:%02lld,%03lld] ", 10 + seconds / 3600 % 10,
                      seconds / 60 % 60, seconds % 60, millis % 1000);
        if (i % 50 == 49) {
            out << "\tat kafka.server.KafkaApis.handle(KafkaApis.scala:" << i % 900 << ")\n";
            continue;
        }
        out << head << kLevels[random() % 8] << ' ' << kMessages[random() % 5] << " (" << kClasses[random() % 6]
            << ")\n";
    }
}

// Seconds of `grep -ciP expression path` (the layout ignores letter case)
// in `locale`, and the count it printed.
Timing run_grep(const std::string& expression, const std::string& path, const char* locale, long long& count) {
    Timing best;
    for (int run = 0; run < kRuns; ++run) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) std::exit(1);
        const auto start = ostprof::bench::Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(pipe_fds[1], STDOUT_FILENO);
            ::close(pipe_fds[0]);
            ::setenv("LC_ALL", locale, 1);
            ::execlp("grep", "grep", "-ciP", expression.c_str(), path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        char buffer[64] = {};
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer - 1);
        ::close(pipe_fds[0]);
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        Timing t{ostprof::bench::seconds_since(start), cpu};
        if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            std::printf("grep -cP did not run in %s (status %d)\n", locale, status);
            count = -1;
            return t;
        }
        count = std::atoll(buffer);
        best.keep_fastest(t);
    }
    return best;
}

std::filesystem::path program_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

// A result of 30 samples at 1 s from 2025-03-01 10:00:01.2 (UTC+08:00),
// made from the fixture result's first sample of every table.
void write_result(const std::string& path) {
    std::ifstream in(std::string(OSTPROF_FIXTURES_DIR) + "/app_logs/result_2025_03_01.json");
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(in);
    doc["command"] = {"collect", "-d", "30", "-i", "1", "-o", "/tmp/out"};
    for (const char* category : {"CPU Metrics", "Memory Access Metrics", "IO Metrics", "Net Metrics"}) {
        if (!doc.contains(category)) continue;
        for (auto& [name, table] : doc[category].items()) {
            if (table["data"].empty()) continue;
            const nlohmann::ordered_json rows = table["data"].begin().value();
            nlohmann::ordered_json data = nlohmann::ordered_json::object();
            for (int k = 0; k < 30; ++k) data[std::to_string(1740794401 + k) + ".2"] = rows;
            table["data"] = std::move(data);
        }
    }
    std::ofstream(path) << doc.dump(4);
}

struct CommandRun {
    double wall = 1e9;
    double cpu = 1e9;
    double max_rss_mb = 0;
    int status = -1;
};

// Runs `report --parse kafka` on the log's directory; output to a fresh
// directory each time.
CommandRun run_report(const std::string& result, const std::string& log_dir, const std::string& out_dir) {
    std::filesystem::remove_all(out_dir);
    std::filesystem::create_directories(out_dir);
    const std::string binary = (program_dir() / "ostprof").string();
    const auto start = ostprof::bench::Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execl(binary.c_str(), "ostprof", "report", "-i", result.c_str(), "-o", out_dir.c_str(), "--parse", "kafka",
                log_dir.c_str(), "-l", "2", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    CommandRun run;
    run.wall = ostprof::bench::seconds_since(start);
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.max_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

int main() {
    using namespace ostprof::application;
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("ostprof_bench_kafka_" + std::to_string(::getpid()));
    std::filesystem::create_directories(work / "logs");
    const std::string path = (work / "logs" / "server.log").string();
    write_log(path);
    const std::string result = (work / "result.json").string();
    write_result(result);
    const std::string expression =
        R"(^\[)" + ParserFormat::TIME_STR + "] " + ParserFormat::LEVEL_STR + R"( (.*) (\(.*))";

    size_t records = 0;
    Timing parse;
    for (int run = 0; run < kRuns; ++run) {
        parse.keep_fastest(timed([&] {
            ApplicationInfo info = KafkaParser().get_all({path});
            records = info.logs().empty() ? 0 : info.logs()[0].second.size();
        }));
    }
    Timing load;
    size_t keys = 0;
    for (int run = 0; run < kRuns; ++run) {
        load.keep_fastest(timed([&] {
            ApplicationData data = load_application_data(KafkaParser(), {path}, 1.0);
            keys = data.logs.empty() ? 0 : data.logs[0].second.data.size();
        }));
    }
    long long count_c = 0, count_utf8 = 0;
    const Timing grep_c = run_grep(expression, path, "C", count_c);
    const Timing grep_utf8 = run_grep(expression, path, "C.UTF-8", count_utf8);
    CommandRun command;
    for (int run = 0; run < kRuns; ++run) {
        const CommandRun one = run_report(result, (work / "logs").string(), (work / "out").string());
        if (one.status != 0) {
            command = one;
            break;
        }
        command.wall = std::min(command.wall, one.wall);
        command.cpu = std::min(command.cpu, one.cpu);
        command.max_rss_mb = std::max(command.max_rss_mb, one.max_rss_mb);
        command.status = 0;
    }
    const double log_mb = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    std::filesystem::remove_all(work);

    // The faster grep is the baseline, by wall time and by CPU time (the CPU
    // time is the steadier figure on a machine shared with other work).
    const double grep_wall = std::min(count_c >= 0 ? grep_c.wall : 1e9, count_utf8 >= 0 ? grep_utf8.wall : 1e9);
    const double grep_cpu = std::min(count_c >= 0 ? grep_c.cpu : 1e9, count_utf8 >= 0 ? grep_utf8.cpu : 1e9);
    std::printf("Kafka server.log, %zu lines, %zu records (grep counts: C %lld, C.UTF-8 %lld)\n", kLines, records,
                count_c, count_utf8);
    std::printf("                                wall s    cpu s   wall ratio  cpu ratio\n");
    std::printf("  grep -ciP, C locale         %7.3f  %7.3f\n", grep_c.wall, grep_c.cpu);
    std::printf("  grep -ciP, C.UTF-8 locale   %7.3f  %7.3f\n", grep_utf8.wall, grep_utf8.cpu);
    std::printf("  parse (Kafka layout)        %7.3f  %7.3f   %6.2fx   %6.2fx   target <= 2x: %s\n", parse.wall,
                parse.cpu, parse.wall / grep_wall, parse.cpu / grep_cpu,
                parse.cpu <= 2 * grep_cpu ? "met" : "MISSED");
    std::printf("  load (parse + group by 1 s, %zu keys) %7.3f  %7.3f   %6.2fx   %6.2fx\n", keys, load.wall, load.cpu,
                load.wall / grep_wall, load.cpu / grep_cpu);
    if (static_cast<long long>(records) != count_c) std::printf("  record count differs from grep's count\n");
    if (command.status != 0) {
        std::printf("  report --parse kafka did not run (status %d)\n", command.status);
        return 0;
    }
    std::printf("  report --parse kafka (whole command, 30 s result)\n");
    std::printf("    wall %7.3f s   %6.2fx grep      target <= 4x: %s\n", command.wall, command.wall / grep_wall,
                command.wall <= 4 * grep_wall ? "met" : "MISSED");
    // The steadier figure on a machine shared with other work.
    std::printf("    cpu  %7.3f s   %6.2fx grep's cpu\n", command.cpu, command.cpu / grep_cpu);
    std::printf("    peak memory %7.1f MB   %5.2fx the log's %.1f MB   target <= 2x: %s\n", command.max_rss_mb,
                command.max_rss_mb / log_mb, log_mb, command.max_rss_mb <= 2 * log_mb ? "met" : "MISSED");
    return 0;
}
