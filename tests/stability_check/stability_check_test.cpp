/*
 * Tests the stability check from its arithmetic up to whole runs. Collector tables become records,
 * the records feed one series per field and device, each series gets a coefficient of variation,
 * and the result goes to a terminal table and a log. The early tests feed each stage by hand; the
 * later ones drive the solver with replayed or simulated data and a sleep function that returns at
 * once. Signal state belongs to the process, so each test that runs the solver first resets the
 * handler or installs it.
 */
#include "stability_check/stability_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>

#include "collects/macro_collector.h"
#include "collects/proc_tree.h"
#include "support/capture.h"
#include "utils/logger.h"
#include "utils/public_method.h"
#include "utils/signal_handle.h"

namespace ostprof::stability_check {
namespace {

using CVReport = std::vector<std::pair<std::string, FieldReport>>;

double cv_of(std::initializer_list<double> samples, std::optional<double> range = std::nullopt) {
    CVCalculator calc(range);
    for (double x : samples) calc.add(x);
    return calc.cv().second;
}

// The result is the population deviation over the mean of the non-zero samples. With a usual range
// it is also scaled by observed spread over that range, by a factor that stops at 1, so small
// moves on a wide scale count for little.
TEST(CVCalculator, AdaptedCoefficientOfVariation) {
    struct Case {
        const char* name;
        std::vector<double> samples;
        std::optional<double> range;
        double cv;
    };
    // 10 and 14 have mean 12 and deviation 2, so 2/12; against a usual range of 20 the factor is
    // 4/20, giving 0.033. For 10 and 50 it would be 40/20 and stays at 1. In {0, 100} the zero
    // drops out and a single value has no spread. A mean of 0 must give 0, not a division by it.
    const std::vector<Case> cases = {
        {"steady", {10, 10, 10}, std::nullopt, 0.0},
        {"all zero", {0, 0, 0}, std::nullopt, 0.0},
        {"zeros do not count", {0, 10, 10, 10}, std::nullopt, 0.0},
        {"no range: plain CV", {10, 14}, std::nullopt, 2.0 / 12.0},
        {"moves within a fifth of the range", {10, 14}, 20.0, 2.0 / 12.0 * 4.0 / 20.0},
        {"whole range of util", {0, 100}, 100.0, 0.0},
        {"observed range above the usual one", {10, 50}, 20.0, 20.0 / 30.0},
        {"only negatives cancelling out", {-5, 5}, std::nullopt, 0.0},
        // Large counters moving by a few units: the mean of the squares minus
        // the square of the mean cancels every digit here (it gave 0 or a
        // spread dozens of times too large); the running form keeps them.
        {"large values close together", {1e9 + 1, 1e9 + 2, 1e9 + 3}, std::nullopt, std::sqrt(2.0 / 3.0) / (1e9 + 2)},
    };
    for (const auto& c : cases) {
        CVCalculator calc(c.range);
        for (double x : c.samples) calc.add(x);
        auto [samples, cv] = calc.cv();
        EXPECT_EQ(samples, c.samples) << c.name;
        EXPECT_NEAR(cv, c.cv, 1e-12) << c.name;
        // The large counters expect about 8e-10, where the absolute tolerance above would let an
        // error of a tenth of a percent pass. The ratio holds them to one part in a billion; a
        // zero expectation is divided by 1 and compared with 0 instead.
        EXPECT_NEAR(cv / (c.cv == 0.0 ? 1.0 : c.cv), c.cv == 0.0 ? 0.0 : 1.0, 1e-9) << c.name;
    }
    // CPU utilisation moving by 4 points is not flagged.
    EXPECT_LT(cv_of({10, 14}, 20.0), StableEnvironmentSolver::THRESHOLD);
}

Table table(std::initializer_list<Row> rows) { return Table(rows); }

// Each data row gives one record, so two devices in a table give two, and the time and device
// columns are not among the values. A table that is missing or has only a header gives a DEBUG
// line instead and does not stop the others.
TEST(MacroParser, TurnsCollectorTablesIntoRecords) {
    MacroData data;
    data["CPU_freq"] = table({{"time", "current(MHz)", "min(MHz)", "max(MHz)"}, {1.0, 2400.0, Value(), Value()}});
    data["Load_avg"] = table({{"time", "recent 1 min", "recent 5 min", "recent 15 min"}, {1.0, 0.5, 0.25, 0.125}});
    data["CPU_stat"] = table({{"time", "ctx_switches/s", "interrupts/s", "soft_interrupts/s"}});  // header only
    data["IO_info"] = table({{"time", "device", "tps"}, {1.0, "IO Device sda", 3.0}, {1.0, "IO Device sdb", 4.0}});
    data["Net_info"] = table({{"time", "IFACE", "rxpck/s"}, {1.0, "Network Device eth0", 7.5}});
    testing::LogCapture logs;
    init_log(LogLevel::DEBUG);
    std::vector<SampleRecord> records = MacroParser().parse(data);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].layout->name, "CPUFreq");
    EXPECT_EQ(records[0].values, (std::vector<std::optional<double>>{2400.0, std::nullopt, std::nullopt}));
    EXPECT_EQ(records[1].layout->name, "CPULoad");
    EXPECT_EQ(records[1].values[2], 0.125);
    EXPECT_EQ(records[2].device_label, "IO Device sda");
    EXPECT_EQ(records[2].values[0], 3.0);
    EXPECT_EQ(records[2].values.size(), 8u);  // short rows leave the rest absent
    EXPECT_EQ(records[3].device_label, "IO Device sdb");
    EXPECT_EQ(records[4].layout->name, "NetInfo");
    EXPECT_NE(logs.text().find("[DEBUG] CPU_stat Data format error: The data is empty or incomplete"),
              std::string::npos);
    EXPECT_NE(logs.text().find("[DEBUG] CPU_percent Data format error"), std::string::npos);
}

// The record points at the layout instead of copying it, so record_spec has to return a reference
// to something that outlives the record.
SampleRecord record(const std::string& name, std::vector<std::optional<double>> values, std::string label = "") {
    return SampleRecord{&record_spec(name), std::move(label), std::move(values)};
}

// Series are kept per kind and per device, in the order they first appear, so sdb and CPUFreq
// follow what the first batch brought. The report shortens the label: IO Device sda becomes IO
// sda.
TEST(CVTracker, OneTrackerPerKindAndPerDevice) {
    CVTracker tracker;
    std::vector<std::optional<double>> disk(8, 1.0);
    tracker.add_samples({record("CPULoad", {1.0, 2.0, 3.0}), record("DiskInfo", disk, "IO Device sda")});
    // record takes the vector by value, so the first batch keeps its 1.0 and only tps, the first
    // field, moves.
    disk[0] = 3.0;
    tracker.add_samples({record("CPULoad", {1.0, 2.0, 3.0}), record("DiskInfo", disk, "IO Device sda"),
                         record("DiskInfo", disk, "IO Device sdb"),
                         record("NetInfo", std::vector<std::optional<double>>(8, 2.0), "Network Device eth0"),
                         record("CPUFreq", {2400.0, std::nullopt, 3000.0})});
    auto report = tracker.get_cv_report();
    ASSERT_EQ(report.size(), 5u);
    EXPECT_EQ(report[0].first, "CPULoad");
    EXPECT_EQ(report[1].first, "IO sda");
    EXPECT_EQ(report[2].first, "IO sdb");
    EXPECT_EQ(report[3].first, "Network eth0");
    EXPECT_EQ(report[4].first, "CPUFreq");
    // tps of sda: 1 and 3 against the usual range 100.
    EXPECT_EQ(report[1].second[0].first, "tps");
    EXPECT_EQ(report[1].second[0].second.first, (std::vector<double>{1.0, 3.0}));
    // Mean 2 and deviation 1 give 0.5; the values moved by 2 out of 100, which scales it to 0.01.
    EXPECT_NEAR(report[1].second[0].second.second, 0.5 * 2.0 / 100.0, 1e-12);
    // A late device has a shorter series; a field without a value is skipped.
    EXPECT_EQ(report[2].second[0].second.first.size(), 1u);
    EXPECT_TRUE(report[4].second[1].second.first.empty());
}

// The coefficients are made up, not computed from the series, so the log tests depend on layout
// alone. load1 rises by 1 each sample, which shows what landed in which column.
CVReport sample_report(int samples) {
    FieldReport load;
    std::vector<double> a, b, c;
    for (int i = 0; i < samples; ++i) {
        a.push_back(1.0 + i);
        b.push_back(0.5);
        c.push_back(2.125);
    }
    load.push_back({"load1", {a, 0.1}});
    load.push_back({"load5", {b, 0.15}});
    load.push_back({"load15", {c, 0.4}});
    FieldReport disk = {{"tps", {a, 0.15000001}}, {"util", {b, 0.0}}};
    return {{"CPULoad", load}, {"IO sda", disk}};
}

// Fields within a group are sorted by falling coefficient, while the groups keep their order.
// Column heads are the interval times the sample number. 2.125 is exact in binary and a tie at two
// decimals, so it prints as 2.12. The 126 dashes span a full row: 16 for the name, 10 for the
// coefficient and ten columns of 10.
TEST(StabilityLog, LayoutForThreeSamples) {
    const std::string dashes(126, '-');
    std::string text = StableEnvironmentSolver::log_text(sample_report(3), 10, 3);
    std::string expected =
        "OS Metrics                          cv value(>=0.15)\n"
        "CPULoad[load15]                     0.400\n"
        "IO sda[tps]                         0.150\n"
        "\n" +
        dashes +
        "\n\n"
        "CPULoad                 cv       10s       20s       30s\n"
        "load15              0.4000      2.12      2.12      2.12\n"
        "load5               0.1500      0.50      0.50      0.50\n"
        "load1               0.1000      1.00      2.00      3.00\n"
        "\n" +
        dashes +
        "\n\n"
        "IO sda                  cv       10s       20s       30s\n"
        "tps                 0.1500      1.00      2.00      3.00\n"
        "util                0.0000      0.50      0.50      0.50\n"
        "\n" +
        dashes + "\n\n";
    EXPECT_EQ(text, expected);
}

// Later chunks leave the coefficient column blank but keep its width, so the samples stay aligned.
// load1 has the lowest coefficient and comes third in a chunk; its eleventh sample is 1 + 10,
// hence the 11.00 that opens its row in the second chunk.
TEST(StabilityLog, ThirtySamplesComeInChunksOfTen) {
    std::string text = StableEnvironmentSolver::log_text({sample_report(30)[0]}, 1, 30);
    std::vector<std::string> lines;
    // This splitting needs a newline at the very end of the text: without one, end would be npos
    // and end + 1 would wrap to 0, starting over.
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
    }
    // Summary (header + 1 flagged), blank, dashes, blank, then three chunks
    // of 1 header + 3 fields + 1 blank, then the closing dashes and a blank.
    ASSERT_EQ(lines.size(), 2u + 3u + 15u + 2u);
    EXPECT_EQ(lines[5], "CPULoad                 cv        1s        2s        3s        4s        5s        6s        7s"
                        "        8s        9s       10s");
    EXPECT_EQ(lines[10], "CPULoad                          11s       12s       13s       14s       15s       16s       17s"
                         "       18s       19s       20s");
    EXPECT_EQ(lines[13], "load1                          11.00     12.00     13.00     14.00     15.00     16.00     17.00"
                         "     18.00     19.00     20.00");
    EXPECT_EQ(lines[15], "CPULoad                          21s       22s       23s       24s       25s       26s       27s"
                         "       28s       29s       30s");
    EXPECT_EQ(lines[19], "");
    EXPECT_EQ(lines[20], std::string(126, '-'));
}

TEST(StabilityLog, FewerThanTwoSamplesCannotBeJudged) {
    // One sample has no spread: its CVs would all read 0, "stable".
    const std::string line = "Fewer than two samples were taken; stability cannot be judged.\n";
    EXPECT_EQ(StableEnvironmentSolver::log_text({}, 1, 0), line);
    EXPECT_EQ(StableEnvironmentSolver::log_text(sample_report(1), 1, 1), line);
    for (int samples : {0, 1}) {
        ::testing::internal::CaptureStdout();
        StableEnvironmentSolver::report(sample_report(samples), samples);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), line);
    }
}

// IO sda and IO sdb become rows of one IO table with the device in the last column; CPULoad has no
// device and gets no such column. Coefficients are rounded to four decimals without padding, so
// 0.123456 prints as 0.1235 and 0.25 stays 0.25.
TEST(StabilityReport, DevicesShareOneTablePerKind) {
    ::setenv("COLUMNS", "200", 1);
    ::testing::internal::CaptureStdout();
    StableEnvironmentSolver::report(
        {{"CPULoad", {{"load1", {{1.0, 2.0}, 0.123456}}, {"load5", {{1.0, 1.0}, 0.0}}, {"load15", {{1.0, 1.0}, 0.5}}}},
         {"IO sda", {{"tps", {{1.0, 1.0}, 0.25}}}},
         {"IO sdb", {{"tps", {{1.0, 1.0}, 0.0}}}}},
        2);
    std::string out = ::testing::internal::GetCapturedStdout();
    ::unsetenv("COLUMNS");
    EXPECT_EQ(out,
              "CPULoad\n"
              "+--------+--------+-------+--------+\n"
              "| metric | load1  | load5 | load15 |\n"
              "+--------+--------+-------+--------+\n"
              "| cv     | 0.1235 |   0.0 |    0.5 |\n"
              "+--------+--------+-------+--------+\n"
              "IO\n"
              "+--------+------+--------+\n"
              "| metric | tps  | DEVICE |\n"
              "+--------+------+--------+\n"
              "| cv     | 0.25 | sda    |\n"
              "|        |  0.0 | sdb    |\n"
              "+--------+------+--------+\n");
}

// Replays prepared samples; every collection takes the next one.
class ScriptedCollector : public BaseCollector {
public:
    explicit ScriptedCollector(std::deque<MacroData> script) : script_(std::move(script)) {}
    int collections = 0;

protected:
    MacroData do_collect() override {
        // Counted before the script is checked, so a collection beyond its end shows up too; it
        // gets empty data.
        ++collections;
        if (script_.empty()) return {};
        MacroData next = std::move(script_.front());
        script_.pop_front();
        return next;
    }
    MacroData header_only() const override { return {}; }

private:
    std::deque<MacroData> script_;
};

MacroData load_sample(double load1) {
    MacroData data;
    data["Load_avg"] = table({{"time", "recent 1 min", "recent 5 min", "recent 15 min"}, {1.0, load1, 1.0, 1.0}});
    return data;
}

// mkdtemp fills in the X characters in place, hence the writable array. Tests declare this before
// the solver, so the folder is removed after the solver is gone.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/ostprof_stability_XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// 25 s at 10 s intervals rounds up to three samples, and the priming one comes on top: four
// collections and four sleeps. No other sample has a load of 100.0, so its absence from the log
// shows that the priming one was dropped.
TEST(StableEnvironmentSolver, DropsThePrimingSampleAndWritesAnOwnerOnlyLog) {
    TempDir dir;
    std::deque<MacroData> script = {load_sample(100.0), load_sample(1.0), load_sample(2.0), load_sample(3.0)};
    auto collector = std::make_unique<ScriptedCollector>(script);
    ScriptedCollector* raw = collector.get();
    std::vector<double> sleeps;
    // An interrupt left over from another test would end this run early.
    signal_handler.reset();
    ::testing::internal::CaptureStdout();
    StableEnvironmentSolver solver(25, 10, dir.path.string(), std::move(collector), [&](double s) { sleeps.push_back(s); });
    std::string path = solver.run();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(raw->collections, 4);
    EXPECT_EQ(sleeps, (std::vector<double>{10, 10, 10, 10}));
    EXPECT_EQ(solver.sample_count(), 3);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path);
    EXPECT_TRUE(path.ends_with("_stability.log"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text = testing::read_file(path);
    EXPECT_NE(text.find("CPULoad                 cv       10s       20s       30s\n"), std::string::npos);
    EXPECT_NE(text.find("      1.00      2.00      3.00\n"), std::string::npos);
    EXPECT_EQ(text.find("100.00"), std::string::npos);
}

// Up to two minutes of sampling: a terminal sees the loop advance on one
// line; a pipe or a file gets none of it.
TEST(StableEnvironmentSolver, SamplingShowsOneProgressLineOnATerminalOnly) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        TempDir dir;
        std::deque<MacroData> script = {load_sample(5.0), load_sample(1.0), load_sample(2.0), load_sample(3.0)};
        signal_handler.reset();
        std::ostringstream progress;
        StableEnvironmentSolver solver(30, 10, dir.path.string(), std::make_unique<ScriptedCollector>(script),
                                       [](double) {});
        solver.set_progress_output(progress, terminal);
        ::testing::internal::CaptureStdout();
        solver.run();
        ::testing::internal::GetCapturedStdout();
        if (!terminal) {
            EXPECT_EQ(progress.str(), "");
            continue;
        }
        // Each update starts with a carriage return to overwrite the one before, and only the last
        // ends the line. 0 s appears twice because the priming sample counts neither as time nor
        // as an interval.
        EXPECT_EQ(progress.str(),
                  "\rCollecting: 0 s of 30 s, 0 intervals taken"    // before the priming sample
                  "\rCollecting: 0 s of 30 s, 0 intervals taken"
                  "\rCollecting: 10 s of 30 s, 1 interval taken"
                  "\rCollecting: 20 s of 30 s, 2 intervals taken"
                  "\rCollecting: 30 s of 30 s, 3 intervals taken\n");
    }
}

// The interrupt in the third sleep leaves three collections, the priming one and two samples,
// where a full run would keep ten. They are still reported and logged.
TEST(StableEnvironmentSolver, InterruptEndsSamplingAndKeepsWhatWasTaken) {
    TempDir dir;
    std::deque<MacroData> script = {load_sample(5.0), load_sample(1.0), load_sample(2.0), load_sample(3.0),
                                    load_sample(4.0)};
    auto collector = std::make_unique<ScriptedCollector>(script);
    ScriptedCollector* raw = collector.get();
    signal_handler.setup_collect_parse_handlers();
    int sleeps = 0;
    ::testing::internal::CaptureStdout();
    StableEnvironmentSolver solver(10, 1, dir.path.string(), std::move(collector), [&](double) {
        // raise runs the handler in this thread before it returns, so the solver can see the
        // interrupt as soon as the sleep is over.
        if (++sleeps == 3) std::raise(SIGINT);
    });
    std::string path = solver.run();
    std::string out = ::testing::internal::GetCapturedStdout();
    signal_handler.reset();
    EXPECT_EQ(raw->collections, 3);
    EXPECT_EQ(solver.sample_count(), 2);
    EXPECT_NE(out.find("CPULoad\n"), std::string::npos);
    EXPECT_NE(testing::read_file(path).find("CPULoad                 cv        1s        2s\n"), std::string::npos);
}

TEST(StableEnvironmentSolver, InterruptBeforeTheSecondSampleSaysStabilityCannotBeJudged) {
    // Ctrl+C during the first or the second sleep: no sample or one.
    for (int interrupt_at : {1, 2}) {
        SCOPED_TRACE(interrupt_at);
        TempDir dir;
        std::deque<MacroData> script = {load_sample(5.0), load_sample(1.0), load_sample(2.0)};
        signal_handler.setup_collect_parse_handlers();
        int sleeps = 0;
        ::testing::internal::CaptureStdout();
        StableEnvironmentSolver solver(10, 1, dir.path.string(), std::make_unique<ScriptedCollector>(script),
                                       [&](double) {
                                           if (++sleeps == interrupt_at) std::raise(SIGINT);
                                       });
        std::string path = solver.run();
        std::string out = ::testing::internal::GetCapturedStdout();
        signal_handler.reset();
        // The priming sample does not count, so an interrupt in sleep n leaves n - 1 samples: 0 or
        // 1, both short of the two a spread needs.
        EXPECT_EQ(solver.sample_count(), interrupt_at - 1);
        const std::string line = "Fewer than two samples were taken; stability cannot be judged.\n";
        EXPECT_EQ(out, line);
        EXPECT_EQ(testing::read_file(path), line);
    }
}

TEST(StableEnvironmentSolver, AStepOfTheWallClockLeavesASteadyMachineSteady) {
    // The check's own collectors on a machine that switches context 1000
    // times a second while its wall clock jumps an hour forward and back:
    // the rates, and so their variation, do not move.
    TempDir dir;
    ::ostprof::testing::ProcTree tree;
    // Each step adds 100 ticks of user time, 100 of idle time and 1000 context switches, so at one
    // second per step the rates are 50 % and 1000/s.
    auto stat = [&](int k) {
        tree.write("proc/stat", "cpu  " + std::to_string(100 * k) + " 0 0 " + std::to_string(100 * k) +
                                    " 0 0 0 0 0 0\nintr 5\nctxt " + std::to_string(10000 + 1000 * k) +
                                    "\nsoftirq 5\n");
    };
    tree.write("sys/devices/system/cpu/online", "0-1\n");
    stat(0);
    auto collector = std::make_unique<MacroCollector>(std::nullopt, MacroCollector::WORKLOAD, tree.root());
    ::ostprof::testing::FakeClock clock;
    // The collector reads the clock through this function, so the clock has to outlive the solver,
    // which is declared after it and destroyed first.
    collector->set_clock(clock.fn());
    // One wall time per sleep: four samples and the priming one. From 1001 to 4601 is 3600 s, so a
    // rate taken from this clock would be about 0.28, and the step back to 1003 would give a
    // negative time.
    const std::vector<double> walls = {1001.0, 4601.0, 1003.0, 1004.0, 1005.0};
    int k = 0;
    signal_handler.reset();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The sleep moves the counters and both clocks together; the monotonic clock advances by
    // exactly 1 s, whatever the wall clock does.
    StableEnvironmentSolver solver(4, 1, dir.path.string(), std::move(collector), [&](double) {
        ++k;
        stat(k);
        clock.set_wall(walls[static_cast<size_t>(k - 1)]);
        clock.set_mono(1000.0 + k);
    });
    const std::string path = solver.run();
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(solver.sample_count(), 4);
    const std::string text = testing::read_file(path);
    EXPECT_NE(text.find(fmt::format("{:<16}{:>10.4f}", "cswch", 0.0) + "   1000.00   1000.00   1000.00   1000.00\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(fmt::format("{:<16}{:>10.4f}", "user", 0.0) + "     50.00     50.00     50.00     50.00\n"),
              std::string::npos)
        << text;
}

// The links dangle, as target does not exist. A check that follows links would take such a name
// for free, and opening it for writing could create target; save has to notice the link itself and
// move on to the suffix _1.
TEST(StableEnvironmentSolver, NeverWritesThroughOrOverWhatHoldsTheName) {
    TempDir dir;
    std::filesystem::path target = dir.path / "target";
    // Every name the next few seconds could produce points elsewhere.
    for (int s = 0; s < 3; ++s) {
        std::string name = utc8_file_time_text(static_cast<double>(::time(nullptr) + s)) + "_stability.log";
        std::filesystem::create_symlink(target, dir.path / name);
    }
    const std::string written = StableEnvironmentSolver::save(dir.path.string(), "x\n");
    EXPECT_TRUE(written.ends_with("_stability_1.log")) << written;
    EXPECT_FALSE(std::filesystem::is_symlink(written));
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace ostprof::stability_check
