// The golden result files under tests/fixtures/results were written, and
// their terminal summaries printed, by the saver before the result document
// became a typed one. The same collector output must still give the same
// file and the same terminal text, and the files must read back into the
// same summaries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "collects/data_saver.h"
#include "report/data_processing/summary_metrics_processor.h"
#include "report/result_file.h"
#include "report/table_printer.h"
#include "support/golden_runs.h"
#include "utils/normalized_topdown.h"
#include "utils/signal_handle.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using namespace ostprof::testing;

// Runs fixed collector samples through DataSaver and compares the results, character for
// character, with stored golden files. The document tests go through build(), which neither prints
// nor writes; the summary test loads the stored JSON and renders it at two widths. The save test
// covers the whole path at once, from samples to file and captured stdout, and the last test
// captures what golden_x86_rounds prints while it collects. All tests share the process-wide
// signal handler and the fake Corvo, which the fixture sets up afresh before each one.
SystemArchitecture os_only_architecture() {
    return {"OTHER", "TestCPU\u00ae", "GenuineIntel", false, 2, std::nullopt};
}

SystemArchitecture x86_architecture() {
    return {"TypeIntelX86", "Intel(R)Xeon(R)TestCPU", "GenuineIntel", true, 2, std::nullopt};
}

// The -o here is only text in the recorded command. Where a save really writes comes from
// golden_run's output argument, so the save test can use its own directory and still expect
// os_only.json.
const std::vector<std::string> kOsOnlyCommand = {"collect", "-d", "2", "-i", "1", "-o", "/tmp/out"};

// The golden runs: `command` typed, one sample a second for `duration`
// seconds, the result written into `output`.
CollectContext golden_run(const std::vector<std::string>& command, int64_t duration,
                          std::optional<std::string> output = std::nullopt) {
    CollectContext context;
    context.command = command;
    context.interval = 1.0;
    context.duration = duration;
    context.output = std::move(output);
    return context;
}

// The document the saver builds from the collectors' lists, without
// printing or writing.
ResultDocument build(const CollectContext& run, SystemArchitecture arch, CollectedList counting, MacroList macro) {
    DataSaver saver(run);
    // Replaces the lookup of the machine's architecture, so the document does not depend on the
    // host running the test.
    saver.system_architecture = [arch] { return arch; };
    CollectedList none;
    saver.build_document(counting, macro, none, none);
    // The saver is local to this function, so its document is moved into the returned value
    // instead of being referred to.
    return std::move(saver.document());
}

std::string summary_at(const ResultDocument& doc, int width) {
    report::SummaryMetricsProcessor processor(doc);
    std::ostringstream out;
    report::LogPrinter(processor.processing_summary_data(), width).generate_report(out, processor.command_options());
    return out.str();
}

class GoldenResults : public ::testing::Test {
protected:
    void SetUp() override {
        signal_handler.reset();
        corvo_test::FakeCorvo::install();
    }
};

TEST_F(GoldenResults, TheSaverStillWritesTheGoldenFiles) {
    const MacroList os = golden_os_samples();
    EXPECT_EQ(dump_result_document(build(golden_run(kOsOnlyCommand, 2), os_only_architecture(), {}, os)),
              read_file(golden_file("os_only.json")));

    CollectConfig config;
    // With the sub-report on, golden_x86_rounds also prints to stdout, which the last test
    // captures; only the collected rounds matter here.
    config.micro.sub_report_enabled = false;
    CollectedList rounds;
    golden_x86_rounds(rounds, config);
    // Three rounds match the three seconds at one sample a second given to golden_run below.
    ASSERT_EQ(rounds.size(), 3u);
    EXPECT_EQ(dump_result_document(build(golden_run(golden_x86_platform().cmd, 3), x86_architecture(), rounds, os)),
              read_file(golden_file("x86.json")));
}

TEST_F(GoldenResults, GoldenFilesGiveTheGoldenSummaries) {
    for (const std::string name : {"os_only", "x86"}) {
        SCOPED_TRACE(name);
        const auto doc = DataLoader::load_json_data(golden_file(name + ".json"));
        ASSERT_TRUE(doc.has_value());
        EXPECT_EQ(summary_at(*doc, 80), read_file(golden_file(name + ".summary80.txt")));
        EXPECT_EQ(summary_at(*doc, 160), read_file(golden_file(name + ".summary160.txt")));
    }
}

TEST_F(GoldenResults, ASaveOfTheOsOnlyRunPrintsAndWritesWhatItDidBefore) {
    const fs::path dir = fs::temp_directory_path() / ("ostprof_golden_" + std::to_string(::getpid()));
    // The name holds the process id, which the system can reuse, and a failed ASSERT below returns
    // before the final clean-up, so an old directory may still be there.
    fs::remove_all(dir);
    fs::create_directories(dir);
    DataSaver saver(golden_run(kOsOnlyCommand, 2, dir.string()));
    saver.system_architecture = [] { return os_only_architecture(); };
    ::setenv("COLUMNS", "80", 1);
    ::testing::internal::CaptureStdout();
    MacroList samples = golden_os_samples();
    CollectedList none;
    // save takes no width, so COLUMNS is set to 80 above to match the 80-column golden summary.
    const auto path = saver.save(none, samples, none, none);
    // Capture and COLUMNS are both undone before the first ASSERT, because a failed ASSERT leaves
    // the test at once and would pass them on to later tests.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::unsetenv("COLUMNS");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(read_file(*path), read_file(golden_file("os_only.json")));
    EXPECT_EQ(out,
              "Starting processing and printing data. You can press Ctrl+C to stop and all result will not be saved.\n" +
                  read_file(golden_file("os_only.summary80.txt")) +
                  "Starting to save data. You can press Ctrl+C to stop and all result will not be saved.\n"
                  "Data saved successfully at " +
                  *path + "\n");
    fs::remove_all(dir);
}

TEST_F(GoldenResults, TheX86SubReportOfAnIntervalIsPrintedAsBefore) {
    CollectConfig config;
    config.micro.sub_report_enabled = true;
    CollectedList rounds;
    ::setenv("COLUMNS", "80", 1);
    ::testing::internal::CaptureStdout();
    golden_x86_rounds(rounds, config);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::unsetenv("COLUMNS");
    ASSERT_EQ(out.rfind("Report-1  Time:", 0), 0u) << out;
    // Keeps the first report only; if no second heading is found, substr runs to the end of the
    // output.
    const std::string first = out.substr(0, out.find("Report-2  Time:"));
    // The heading line with the time is cut off, since the golden text starts on the line after
    // it.
    EXPECT_EQ(first.substr(first.find('\n') + 1), read_file(golden_file("x86.subreport.txt")));
}

}  // namespace
}  // namespace ostprof
