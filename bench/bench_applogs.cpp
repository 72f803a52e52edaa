// Parsing a Kafka server.log of 1,000,000 lines, against `grep -cP` with the
// same expression on the same file in the same run. The log is generated
// into a temporary file (a realistic mix of levels, classes and message
// lengths, with a stack-trace line now and then that matches nothing). Two
// figures: the Kafka layout alone (read, match, records) and the whole load
// of `report --parse kafka` (also grouping by time key for a 1 s interval).
// grep runs in the C and the C.UTF-8 locale; the faster is the baseline.
// Target: parsing at most 2x the grep time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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

}  // namespace

int main() {
    using namespace ostprof::application;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("ostprof_bench_kafka_" + std::to_string(::getpid()) + ".log")).string();
    write_log(path);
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
            ApplicationData data = load_application_data(ostprof::SupportedApplication::KAFKA, {path}, 1.0);
            keys = data.logs.empty() ? 0 : data.logs[0].second.data.size();
        }));
    }
    long long count_c = 0, count_utf8 = 0;
    const Timing grep_c = run_grep(expression, path, "C", count_c);
    const Timing grep_utf8 = run_grep(expression, path, "C.UTF-8", count_utf8);
    std::filesystem::remove(path);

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
    return 0;
}
