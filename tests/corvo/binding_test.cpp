// The binding driven by the scripted double: what reaches the library, what
// comes back, and who frees what.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "corvo/corvo.h"
#include "corvo/fake_corvo.h"
#include "libcorvo/pmu.h"

namespace {

using corvo_test::FakeCorvo;
using nlohmann::json;

// GoogleTest builds a new fixture object and calls SetUp before every TEST_F body, so each binding
// test begins by installing the double again. The exact call counts and logs checked further down
// depend on that, since they include no calls from earlier tests. Tests that need no double use
// plain TEST under other suite names, because GoogleTest refuses to mix TEST and TEST_F in one
// suite.
class CorvoBinding : public testing::Test {
protected:
    void SetUp() override { FakeCorvo::install(); }
};

TEST_F(CorvoBinding, FailedLoadKeepsTheLibrariesInUseAndSaysWhy) {
    // Reused for both failing loads. Each check looks for a text that only its own failure would
    // explain, so the second load has to replace the first message.
    std::string error;
    // Both paths are missing, yet the error is expected to name libvarnel.so, which fixes the
    // order: varnel is tried before corvo.
    EXPECT_FALSE(corvo::load_native_libraries("/nonexistent/libvarnel.so", "/nonexistent/libcorvo.so", &error));
    EXPECT_NE(error.find("/nonexistent/libvarnel.so"), std::string::npos) << error;
    // A library without the entry points is refused as well.
    EXPECT_FALSE(corvo::load_native_libraries(FakeCorvo::library_path(), "libm.so.6", &error));
    // libm.so.6 opens without trouble but exports no PmuOpen, so the refusal must come from the
    // symbol lookup, and the message names the missing entry point.
    EXPECT_NE(error.find("PmuOpen"), std::string::npos) << error;
    // The double still answers.
    EXPECT_EQ(corvo::open(corvo::COUNTING, corvo::PmuAttr()), 0);
    // A count of one shows the open went to the double, so neither failed load replaced the
    // function table already in use.
    EXPECT_EQ(FakeCorvo::count_calls("PmuOpen"), 1);
}

TEST_F(CorvoBinding, LibrariesThatCannotBeLoadedRaiseATypedErrorWithPathAndReason) {
    const std::string fake = FakeCorvo::library_path();
    // Each row pairs two library paths with the file the error must blame and a fragment of the
    // expected reason.
    struct Case {
        std::string varnel, corvo;
        std::string failing;  // the file named by the error
        std::string reason;   // a part of the reason
    };
    // The rows fail one stage later each time: varnel cannot be opened; varnel opens but corvo
    // cannot; both open but corvo lacks PmuOpen. The blamed file moves accordingly from the first
    // path to the second.
    const Case cases[] = {
        {"/nonexistent/lib/libvarnel.so", "/nonexistent/lib/libcorvo.so", "/nonexistent/lib/libvarnel.so",
         "cannot open shared object file"},
        {fake, "/nonexistent/lib/libcorvo.so", "/nonexistent/lib/libcorvo.so", "cannot open shared object file"},
        {fake, "libm.so.6", "libm.so.6", "PmuOpen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.corvo);
        try {
            corvo::require_native_libraries(c.varnel, c.corvo);
            // Reached only when the call returns normally. ADD_FAILURE records the failure without
            // leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "no error raised";
        } catch (const corvo::NativeLibraryError& e) {
            EXPECT_EQ(e.library_path, c.failing);
            // Only a fragment is compared because the rest of the reason is worded by the dynamic
            // loader. The path above it is compared exactly.
            EXPECT_NE(e.reason.find(c.reason), std::string::npos) << e.reason;
            const std::string text = e.what();
            EXPECT_NE(text.find(c.failing), std::string::npos) << text;
            // what() has to carry both the path and the full reason, so a caller that logs nothing
            // but the exception text still learns which file failed and why.
            EXPECT_NE(text.find(e.reason), std::string::npos) << text;
        }
    }
    // The program goes on with the libraries it had.
    EXPECT_EQ(corvo::open(corvo::COUNTING, corvo::PmuAttr()), 0);
}

// Runs in a fresh process (the test binary started again for this test
// alone), where nothing is loaded before the first call into the binding.
TEST(CorvoLoaderDeathTest, FirstCallWithoutTheLibrariesRaisesInsteadOfEndingTheProgram) {
    // The style is a process-wide flag. It is saved here and put back after the check so that
    // other death tests in this binary keep the style they were started with.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // "threadsafe" makes GoogleTest start the binary again for the child instead of only forking.
    // A plain fork would inherit libraries the parent had already loaded, and the first call would
    // then succeed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so its variables and any assertion in it are
    // invisible to the parent. The verdict travels through the exit code, 0 for success, and
    // through stderr, which must match the pattern in the last argument.
    EXPECT_EXIT(
        {
            corvo::set_library_dir("/nonexistent/lib");
            int typed = 0;
            // Each call tries again and raises again; the error is an
            // ordinary exception that a guarded caller logs and survives.
            for (int attempt = 0; attempt < 2; ++attempt) {
                // Only NativeLibraryError is caught. Any other exception would escape the
                // statement, and GoogleTest counts that as a failed death test.
                try {
                    corvo::open(corvo::COUNTING, corvo::PmuAttr());
                } catch (const corvo::NativeLibraryError& e) {
                    // Counts an attempt only if the error names the varnel library inside the
                    // directory set above and gives a reason. Both attempts must count, so typed
                    // has to reach 2 for exit code 0.
                    if (e.library_path == "/nonexistent/lib/libvarnel.so" && !e.reason.empty()) ++typed;
                    std::fprintf(stderr, "%s\n", e.what());
                }
            }
            std::fprintf(stderr, "still running\n");
            std::exit(typed == 2 && !corvo::native_libraries_loaded() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "Failed to load /nonexistent/lib/libvarnel.so: ");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(CorvoLoader, ProgramsFindTheLibrariesBesideTheirDirectory) {
    // Executables live in <build>/bin, the libraries in <build>/lib.
    const std::string dir = corvo::default_library_dir();
    // access returns 0 when the file exists and is readable. The test therefore needs both
    // libraries in place in the build tree, and prints the directory searched if one is absent.
    EXPECT_EQ(access((dir + "/" + corvo::CORVO_LIBRARY_NAME).c_str(), R_OK), 0) << dir;
    EXPECT_EQ(access((dir + "/" + corvo::VARNEL_LIBRARY_NAME).c_str(), R_OK), 0) << dir;
}

TEST(CorvoAttr, AttributesWithoutListsCarryNullPointersAndZeroCounts) {
    corvo::PmuAttr attr;
    // The leading :: picks the C struct from the library's header; corvo::PmuAttr is the C++
    // wrapper that fills it.
    const ::PmuAttr* n = attr.native();
    EXPECT_EQ(n->evtList, nullptr);
    EXPECT_EQ(n->numEvt, 0u);
    EXPECT_EQ(n->pidList, nullptr);
    EXPECT_EQ(n->numPid, 0u);
    EXPECT_EQ(n->cpuList, nullptr);
    EXPECT_EQ(n->numCpu, 0u);
    EXPECT_EQ(n->evtAttr, nullptr);
    EXPECT_EQ(n->numEvtAttr, 0u);
    EXPECT_EQ(n->cgroupNameList, nullptr);
    EXPECT_EQ(n->numCgroup, 0u);
    EXPECT_EQ(n->sampleRate.period, 0u);
    EXPECT_EQ(n->enableHwMetric, 0u);
}

TEST(CorvoAttr, SampleRateLandsInTheMemberTheFlagSelects) {
    // Runs the same checks with the flag off and on. With 100 and useFreq true the value is read
    // from freq, otherwise from period, while the wrapper's getter gives 100 either way.
    for (bool use_freq : {false, true}) {
        corvo::PmuAttr attr({.sampleRate = 100, .useFreq = use_freq});
        EXPECT_EQ(attr.native()->useFreq, use_freq ? 1u : 0u);
        EXPECT_EQ(use_freq ? attr.native()->sampleRate.freq : attr.native()->sampleRate.period, 100u);
        EXPECT_EQ(attr.sampleRate(), 100u);
        // Setting the rate later must follow the flag chosen at construction, so the getter has to
        // see 250 in both rounds.
        attr.set_sampleRate(250);
        EXPECT_EQ(attr.sampleRate(), 250u);
    }
}

TEST(CorvoAttr, SixtyFourBitFiltersAndListReplacement) {
    // The value is 7 * 2^32 + 65543, so it does not fit in 32 bits. Narrowing it anywhere on the
    // way would leave 65543, which the check on the native record below would catch.
    EXPECT_EQ(corvo::SpeFilter::SPE_DATA_ALL, 30064836615ULL);
    corvo::PmuAttr attr({.evtList = {"cycles", "instructions"},
                         .pidList = {42},
                         .evtAttr = {corvo::EvtAttr(3, 0, true, false), corvo::EvtAttr(-1)},
                         .dataFilter = corvo::SpeFilter::SPE_DATA_ALL});
    EXPECT_EQ(static_cast<uint64_t>(attr.native()->dataFilter), 30064836615ULL);
    EXPECT_EQ(attr.native()->numEvt, 2u);
    EXPECT_STREQ(attr.native()->evtList[1], "instructions");
    EXPECT_EQ(attr.native()->evtAttr[0].groupId, 3);
    // The third constructor argument, true, arrives as excludeUser 1 in the C record.
    EXPECT_EQ(attr.native()->evtAttr[0].excludeUser, 1u);
    // Replacing two events by one must update pointer and count together. A stale count of 2 would
    // let the library read past the new list.
    attr.set_evtList({"context-switches"});
    EXPECT_EQ(attr.native()->numEvt, 1u);
    EXPECT_STREQ(attr.native()->evtList[0], "context-switches");
    // Clearing a list brings back the null pointer that an attribute object has when no list was
    // given.
    attr.set_pidList({});
    EXPECT_EQ(attr.native()->pidList, nullptr);
    // A moved attribute object keeps valid arrays.
    corvo::PmuAttr moved(std::move(attr));
    // The native record holds raw pointers, so after the move the storage behind them must still
    // be alive under the new owner. One replaced list and one list untouched since construction
    // are both checked.
    EXPECT_STREQ(moved.native()->evtList[0], "context-switches");
    EXPECT_EQ(moved.native()->evtAttr[1].groupId, -1);
}

TEST_F(CorvoBinding, OpenPassesTheNativeRecord) {
    corvo::PmuAttr attr({.evtList = {"cycles"},
                         .cpuList = {0, 2},
                         .evtAttr = {corvo::EvtAttr(5)},
                         .sampleRate = 99,
                         .useFreq = true,
                         .symbolMode = corvo::RESOLVE_DELAY_ELF,
                         .callStack = true,
                         .blockedSample = true,
                         .dataFilter = corvo::SpeFilter::SPE_DATA_ALL,
                         .minLatency = 12,
                         .enableOnExec = true});
    EXPECT_EQ(corvo::open(corvo::SAMPLING, attr), 0);
    // The double's JSON account of the record it received, so the checks below see the values
    // after they crossed the C interface.
    json a = FakeCorvo::last_attr();
    EXPECT_EQ(a["evtList"], json::array({"cycles"}));
    EXPECT_EQ(a["cpuList"], json::array({0, 2}));
    // No pidList was given, and the library must receive a null pointer for it, not a pointer to
    // an empty array.
    EXPECT_TRUE(a["pidListNull"].get<bool>());
    EXPECT_EQ(a["evtAttr"][0]["groupId"], 5);
    // The double reports the rate under "period" even though useFreq is set; the flag itself is
    // checked separately.
    EXPECT_EQ(a["period"], 99);
    EXPECT_TRUE(a["useFreq"].get<bool>());
    EXPECT_EQ(a["symbolMode"], 3);
    EXPECT_TRUE(a["callStack"].get<bool>());
    EXPECT_TRUE(a["blockedSample"].get<bool>());
    EXPECT_EQ(a["dataFilter"].get<uint64_t>(), 30064836615ULL);
    EXPECT_EQ(a["minLatency"], 12);
    EXPECT_TRUE(a["enableOnExec"].get<bool>());
    EXPECT_FALSE(a["enableHwMetric"].get<bool>());
    // The whole log is compared, so an extra native call made by open would fail here as well.
    EXPECT_EQ(FakeCorvo::call_log(), "PmuOpen 1\n");
}

TEST_F(CorvoBinding, ReadGivesViewsOfCountsAndFreesOnce) {
    // One task with a single scripted read of two records. The second record leaves out
    // countPercent and cpuTopo on purpose, to show what the views return for missing values.
    FakeCorvo::set_script({{"tasks",
                            {{{"reads",
                               {{{{"evt", "r11"}, {"count", 1000}, {"cpu", 0}, {"countPercent", 50.0},
                                  {"cpuTopo", {{"coreId", 0}, {"numaId", 1}, {"socketId", 2}}}},
                                 {{"evt", "r11"}, {"count", 0}, {"cpu", 1}}}}}}}}});
    corvo::PmuAttr attr({.evtList = {"r11"}});
    int pd = corvo::open(corvo::COUNTING, attr);
    // ASSERT stops the test here, as everything after it needs a valid descriptor.
    ASSERT_EQ(pd, 0);
    {
        // The inner block ends the lifetime of both collections before the frees are counted.
        corvo::PmuData data = corvo::read(pd);
        ASSERT_EQ(data.len(), 2u);
        std::vector<int> cpus;
        for (corvo::ImplPmuData d : data) cpus.push_back(d.cpu());
        EXPECT_EQ(cpus, (std::vector<int>{0, 1}));
        auto first = data.iter()[0];
        EXPECT_EQ(first.evt(), "r11");
        EXPECT_EQ(first.count(), 1000u);
        EXPECT_DOUBLE_EQ(first.countPercent(), 50.0);
        ASSERT_TRUE(first.cpuTopo().has_value());
        EXPECT_EQ(first.cpuTopo()->numaId(), 1);
        EXPECT_EQ(first.cpuTopo()->socketId(), 2);
        EXPECT_FALSE(data[1].cpuTopo().has_value());
        // The record without a percentage reads as -1, which cannot be mistaken for a real share
        // of 0.
        EXPECT_DOUBLE_EQ(data[1].countPercent(), -1.0);
        EXPECT_FALSE(first.stack().has_value());
        EXPECT_FALSE(first.ext().has_value());
        EXPECT_EQ(first.comm(), "");

        // Moving hands over the array; explicit free then destruction frees once.
        corvo::PmuData moved = std::move(data);
        // The source of a move must end up empty with a null pointer; otherwise its destructor
        // would free the array a second time.
        EXPECT_EQ(data.len(), 0u);
        EXPECT_EQ(data.pointer(), nullptr);
        EXPECT_EQ(FakeCorvo::live_arrays(), 1);
        moved.free();
        EXPECT_EQ(moved.pointer(), nullptr);
        EXPECT_EQ(FakeCorvo::live_arrays(), 0);
    }
    // One explicit free and two destructors have run by now, the moved-from object's included, yet
    // the library saw a single PmuDataFree.
    EXPECT_EQ(FakeCorvo::count_calls("PmuDataFree"), 1);
    // The second read is not scripted: an empty array, still freed once.
    { corvo::PmuData data = corvo::read(pd); EXPECT_EQ(data.len(), 0u); }
    EXPECT_EQ(FakeCorvo::count_calls("PmuDataFree"), 2);
    EXPECT_EQ(FakeCorvo::live_arrays(), 0);
    corvo::close(pd);
}

TEST_F(CorvoBinding, FailedReadGivesEmptyCollectionThatFreesNothing) {
    FakeCorvo::set_script(
        {{"tasks", {{{"reads", {{{"error", {{"number", 1024}, {"message", "bad data"}}}}}}}}}});
    int pd = corvo::open(corvo::COUNTING, corvo::PmuAttr({.evtList = {"cycles"}}));
    {
        corvo::PmuData data = corvo::read(pd);
        EXPECT_EQ(data.len(), 0u);
        // The scripted number 1024 is the value of this constant, so the library's error passes
        // through unchanged.
        EXPECT_EQ(corvo::errorno(), corvo::Error::LIBCORVO_ERR_INVALID_PMU_DATA);
        EXPECT_EQ(corvo::error(), "bad data");
    }
    // The collection from the failed read has already been destroyed, so this covers the
    // destructor; the default-constructed one below covers an explicit free.
    EXPECT_EQ(FakeCorvo::count_calls("PmuDataFree"), 0);
    corvo::PmuData empty;
    empty.free();
    EXPECT_EQ(FakeCorvo::count_calls("PmuDataFree"), 0);
}

TEST_F(CorvoBinding, DelayedStacksAppearAfterResolution) {
    // Frames are listed from the innermost function outwards, leaf to main. The middle one has a
    // null module to exercise the absent case.
    json frames = json::array({{{"addr", 4096}, {"symbolName", "leaf"}, {"module", "/bin/app"}, {"lineNum", 7}},
                               {{"addr", 8192}, {"symbolName", "middle"}, {"module", nullptr}},
                               {{"addr", 12288}, {"symbolName", "main"}, {"module", "/bin/app"}}});
    FakeCorvo::set_script(
        {{"tasks",
          {{{"reads",
             {{{{"evt", "cycles"}, {"pid", 10}, {"tid", 11}, {"period", 3}, {"comm", "app"}, {"stack", frames}}}}}}}}});
    int pd = corvo::open(corvo::SAMPLING,
                         corvo::PmuAttr({.evtList = {"cycles"}, .symbolMode = corvo::RESOLVE_DELAY_ELF}));
    corvo::PmuData data = corvo::read(pd);
    ASSERT_EQ(data.len(), 1u);
    // The script already holds the frames, but the session was opened with delayed symbol
    // resolution, so no stack shows until resolvePmuDataSymbol has run on this data.
    EXPECT_FALSE(data[0].stack().has_value());
    EXPECT_EQ(corvo::resolvePmuDataSymbol(data), 0);
    auto stack = data[0].stack();
    ASSERT_TRUE(stack.has_value());
    std::vector<std::string> names;
    // Walks with a separate variable so that `stack` still stands at the leaf for the checks after
    // the loop.
    std::optional<varnel::Stack> node = stack;
    int visited = 0;
    // next() gives an empty optional after the outermost frame, which ends the loop; three frames
    // must give three visits.
    for (; node; node = node->next()) {
        ++visited;
        names.push_back(node->symbol()->symbolName().value_or(""));
    }
    EXPECT_EQ(visited, 3);
    EXPECT_EQ(names, (std::vector<std::string>{"leaf", "middle", "main"}));
    EXPECT_EQ(stack->symbol()->module(), std::optional<std::string>("/bin/app"));
    EXPECT_EQ(stack->symbol()->lineNum(), 7u);
    EXPECT_EQ(stack->next()->symbol()->module(), std::nullopt);  // null module reads as absent
    // Going one step out and one step back must land on the leaf again, at address 4096.
    EXPECT_EQ(stack->next()->prev()->symbol()->addr(), 4096u);
    EXPECT_FALSE(stack->prev().has_value());
    EXPECT_EQ(data[0].comm(), "app");
    EXPECT_EQ(data[0].period(), 3u);
}

TEST_F(CorvoBinding, SpeRecordsComeThroughTheExtension) {
    FakeCorvo::set_script(
        {{"tasks",
          {{{"reads",
             {{{{"evt", "spe"}, {"spe", {{"pa", 1}, {"va", 2}, {"event", 8}, {"lat", 300}, {"source", 9}}}}}}}}}}});
    int pd = corvo::open(corvo::SPE_SAMPLING, corvo::PmuAttr({.dataFilter = corvo::SpeFilter::LOAD_FILTER}));
    corvo::PmuData data = corvo::read(pd);
    ASSERT_EQ(data.len(), 1u);
    auto ext = data[0].ext();
    ASSERT_TRUE(ext.has_value());
    EXPECT_EQ(ext->pa(), 1u);
    EXPECT_EQ(ext->va(), 2u);
    // The raw scripted numbers are read back as named constants: event 8 here and source 9 below.
    EXPECT_EQ(ext->event(), corvo::SpeEvent::SPE_EV_L1D_REFILL);
    EXPECT_EQ(ext->lat(), 300);
    EXPECT_EQ(ext->source(), corvo::HIP_REMOTE_MEM);
}

TEST_F(CorvoBinding, OpenFailuresBecomePmuOpenErrors) {
    struct Case {
        int number;
        const char* text;
        const char* expected;
    };
    // The first three numbers have advice of their own, and the library's message is dropped:
    // "mmap failed" does not appear in the expected text. 1016 has none, so it falls back to the
    // general sentence with the library's message at the end.
    const Case cases[] = {
        {1014, "mmap failed",
         "PMU Open Error: HotspotInfo Failed to open PMU session. Mmap count reaches limit. Execute `echo $NUM > "
         "/proc/sys/vm/max_map_count` to set a bigger limit."},
        {1022, "too many",
         "PMU Open Error: HotspotInfo Failed to open PMU session. Ulimit reaches limit. Execute `ulimit -Hn $NUM` "
         "with root permission to set a bigger limit."},
        {1018, "gone", "PMU Open Error: HotspotInfo The PID or application has been running for too short a time."},
        {1016, "kernel too old",
         "PMU Open Error: HotspotInfo Failed to open PMU session. Error information: kernel too old"},
    };
    for (const auto& c : cases) {
        FakeCorvo::set_script({{"tasks", {{{"open_error", {{"number", c.number}, {"message", c.text}}}}}}});
        int pd = corvo::open(corvo::SAMPLING, corvo::PmuAttr());
        EXPECT_EQ(pd, -1);
        try {
            // Gets only the descriptor and the caller's name; the number and message come from the
            // library's error state left by the failed open.
            corvo::handle_pmu_open_error(pd, "HotspotInfo");
            ADD_FAILURE() << "no error for " << c.number;
        } catch (const corvo::PmuOpenError& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
        // Reading the error state leaves it as it was.
        EXPECT_EQ(corvo::errorno(), c.number);
    }
    // The error state still holds 1016 from the last row, so a valid descriptor alone must be
    // enough to keep this from throwing.
    EXPECT_NO_THROW(corvo::handle_pmu_open_error(0, "HotspotInfo"));
}

TEST(CorvoErrors, NumbersOfTheErrorTable) {
    EXPECT_EQ(corvo::Error::LIBCORVO_ERR_KERNEL_NOT_SUPPORT, 1016);
    EXPECT_EQ(corvo::Error::LIBCORVO_ERR_FAIL_MMAP, 1014);
    EXPECT_EQ(corvo::Error::LIBCORVO_ERR_TOO_MANY_FD, 1022);
    EXPECT_EQ(corvo::Error::LIBCORVO_ERR_INVALID_PID, 1018);
    EXPECT_EQ(corvo::Error::LIBCORVO_ERR_NOT_SUPPORT_EXEC_ON, 1088);
    EXPECT_EQ(corvo::Error::LIBVARNEL_ERR_KALLSYMS_INVALID, corvo::Error::LIBVARNEL_ERR_BASE);
    EXPECT_EQ(corvo::Error::LIBVARNEL_ERR_BUILDID_TOO_LONG, 118);
    EXPECT_EQ(corvo::Warning::LIBCORVO_WARN_INVALID_SMMU_BDF, 1004);
    // Number 1 has no text of its own and gets the general sentence. The "PMU Open Error: " prefix
    // is missing here, so it is added on the way to PmuOpenError, not by this lookup.
    EXPECT_EQ(corvo::CorvoErrorMessages::get(1, "SpeInfo", "x"),
              "SpeInfo Failed to open PMU session. Error information: x");
}

TEST(CorvoTracePoints, TablesOfFieldNames) {
    auto rx = corvo::PointerEvt::NetNetifRx::field_names();
    // Vector comparison also fixes the order of the names. The larger tables below are pinned by
    // their size only.
    EXPECT_EQ(rx, (std::vector<std::string>{"common_type", "common_flags", "common_preempt_count", "common_pid",
                                            "name", "skbaddr", "len"}));
    EXPECT_STREQ(corvo::NetNetifRx::EVENT_NAME, "net:netif_rx");
    EXPECT_EQ(corvo::SkebSkbCopyDatagramIovec::field_names().size(), 6u);
    EXPECT_EQ(corvo::NetApiGroReceiveEntry::field_names().size(), 23u);
    EXPECT_STREQ(corvo::NetApiGroReceiveEntry::GSO_TYPE, "gso_type");
}

TEST_F(CorvoBinding, DeviceMetricsAndTopology) {
    // Three device records, each with a different mode and only the fields that go with it. The
    // scripted task read is needed too, because the metrics are derived from data read from an
    // open session.
    FakeCorvo::set_script({{"device_metrics",
                            {{{{"metric", 14}, {"count", 2.5}, {"mode", 2}, {"numaId", 3}},
                              {{"metric", 6}, {"count", 7.0}, {"mode", 4}, {"bdf", "7a:01.0"}},
                              {{"metric", 0}, {"count", 1.0}, {"mode", 5}, {"channelId", 2}, {"ddrNumaId", 1},
                               {"socketId", 1}}}}},
                           {"bdf_list", {{"0", {"7a:01.0", "7b:00.0"}}}},
                           {"numa_cores", {{"0", {0, 1}}}},
                           {"tasks", {{{"reads", {{{{"evt", "x"}}}}}}}}});
    // Without data, no call at all.
    corvo::PmuData none;
    std::vector<corvo::PmuDeviceAttr> attrs = {corvo::PmuDeviceAttr(corvo::PMU_PCIE_RX_MRD_BW, "7a:01.0")};
    EXPECT_EQ(corvo::get_device_metric(none, attrs).len(), 0u);
    EXPECT_EQ(FakeCorvo::count_calls("PmuGetDevMetric"), 0);

    int pd = corvo::device_open(attrs);
    ASSERT_EQ(pd, 0);
    // The logged attribute reads as metric 6, then the bdf, then null for the port that was not
    // given.
    EXPECT_NE(FakeCorvo::call_log().find("PmuDeviceOpen 1 6:7a:01.0:null"), std::string::npos);
    corvo::PmuData data = corvo::read(pd);
    corvo::PmuDeviceData dev = corvo::get_device_metric(data, attrs);
    ASSERT_EQ(dev.len(), 3u);
    auto numa = dev[0];
    EXPECT_EQ(numa.mode(), corvo::PMU_METRIC_NUMA);
    EXPECT_EQ(numa.numaId(), 3u);
    // Fields the record does not carry read as zero or empty text, so a caller must look at mode()
    // to know which ones mean something.
    EXPECT_EQ(numa.coreId(), 0u);
    EXPECT_EQ(numa.clusterId(), 0u);
    EXPECT_EQ(numa.channelId(), 0u);
    EXPECT_EQ(numa.ddrNumaId(), 0u);
    EXPECT_EQ(numa.socketId(), 0u);
    EXPECT_EQ(numa.bdf(), "");
    EXPECT_EQ(numa.port(), "");
    EXPECT_EQ(dev[1].bdf(), "7a:01.0");
    EXPECT_DOUBLE_EQ(dev[1].count(), 7.0);
    EXPECT_EQ(dev[2].channelId(), 2u);
    EXPECT_EQ(dev[2].socketId(), 1u);
    // Index 3 is one past the end, and -1 does not count back from the last element; both must
    // throw.
    EXPECT_THROW(dev[3], std::out_of_range);
    EXPECT_THROW(dev[-1], std::out_of_range);
    try {
        // No failure is recorded if this does not throw, because the check above already covers
        // that; only the message matters here.
        dev[3];
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "index out of range");
    }
    // The device values outlive the data they came from.
    data.free();
    EXPECT_EQ(dev[0].numaId(), 3u);
    // The second call must find nothing left to release, so DevDataFree is counted once.
    dev.free();
    dev.free();
    EXPECT_EQ(FakeCorvo::count_calls("DevDataFree"), 1);

    EXPECT_EQ(corvo::device_bdf_list(corvo::PMU_BDF_TYPE_PCIE), (std::vector<std::string>{"7a:01.0", "7b:00.0"}));
    EXPECT_EQ(corvo::get_numa_core(0), (std::vector<unsigned>{0, 1}));
    // Nodes and frequencies the script does not mention come back as an empty list and -1, not as
    // exceptions.
    EXPECT_TRUE(corvo::get_numa_core(9).empty());
    EXPECT_EQ(corvo::get_cpu_freq(0), -1);
}

TEST(CorvoDeviceAttr, EmptyTextsBecomeAbsent) {
    // An empty bdf is treated like one never given, so the library can receive null for it; the
    // port beside it is kept.
    corvo::PmuDeviceAttr a(corvo::PMU_PCIE_RX_MRD_LAT, "", "port0");
    EXPECT_FALSE(a.bdf().has_value());
    EXPECT_EQ(a.port(), std::optional<std::string>("port0"));
    EXPECT_FALSE(corvo::PmuDeviceAttr(corvo::PMU_SMMU_TRAN).port().has_value());
}

TEST_F(CorvoBinding, SymbolViews) {
    // The script maps a process id to addresses, so only 4096 in process 7 has a symbol.
    FakeCorvo::set_script(json::parse(R"({"symbols": {"7": {"4096": {"addr": 4096, "symbolName": "f", "module": "/m"}}}})"));
    EXPECT_FALSE(varnel::get_symbol(7, 8192).has_value());
    auto s = varnel::get_symbol(7, 4096);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->symbolName(), std::optional<std::string>("f"));
    auto stack = varnel::get_stack(7, {4096, 9999});
    ASSERT_TRUE(stack.has_value());
    // Address 9999 is not scripted. A single lookup gives nothing for an unknown address, but a
    // stack keeps the frame and names it "UNKNOWN", so the depth stays right.
    EXPECT_EQ(stack->next()->symbol()->symbolName(), std::optional<std::string>("UNKNOWN"));

    // Records of the caller's own, linked like the library's.
    varnel::Symbol bad({.addr = 1, .symbolName = std::string("\xff\xfe")});
    // The bytes ff fe are not valid UTF-8. Building the record accepts them, and the error comes
    // only when the text is read.
    EXPECT_THROW(bad.symbolName(), corvo::DecodeError);
    EXPECT_FALSE(bad.mangleName().has_value());
    varnel::Symbol leaf({.addr = 16, .module = std::string("/lib/x.so"), .symbolName = std::string("g")});
    varnel::Stack tail(std::nullopt, std::nullopt, std::nullopt);
    varnel::Stack head(leaf, tail, std::nullopt);
    EXPECT_EQ(head.symbol()->module(), std::optional<std::string>("/lib/x.so"));
    // The link must point at the tail's own native record, not at a copy of it.
    EXPECT_EQ(head.native()->next, tail.native());
    EXPECT_FALSE(head.next()->symbol().has_value());

    corvo::ImplPmuData own;
    own.set_evt("context-switches");
    own.set_period(5);
    own.set_stack(head);
    EXPECT_EQ(own.evt(), "context-switches");
    EXPECT_EQ(own.stack()->symbol()->symbolName(), std::optional<std::string>("g"));
}

}  // namespace
