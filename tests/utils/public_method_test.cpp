/*
 * Exercises the shared helpers: numbering events into groups, turning epoch seconds into UTC+8
 * text, saving a JSON document and running a callable without letting its exception out. The
 * grouping and time tests compare plain return values. The saving tests work in a scratch
 * directory of their own and look at what is left on disk after a success, an interrupt or a
 * failure, so both the returned path and the directory content count.
 */
#include "utils/public_method.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/capture.h"
#include "utils/define_constant.h"
#include "utils/json_io.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(EventGrouper, NumbersGroupsAcrossCallsWithTheModelsGroupSize) {
    std::vector<std::string> thirteen;
    for (int i = 0; i < 13; ++i) thirteen.push_back("e" + std::to_string(i));
    EventGrouper t5(1);
    // The group size here is 12, so e0 to e11 fill group 1 and e12 opens group 2. The next call
    // starts at group 3 although group 2 holds a single event: a group is not shared between
    // calls.
    auto first = t5.assign_group_dict(thirteen);
    EXPECT_EQ(first["e0"], 1);
    EXPECT_EQ(first["e11"], 1);
    EXPECT_EQ(first["e12"], 2);
    auto second = t5.assign_group_dict({"a", "b", "c"});
    EXPECT_EQ(second, (std::map<std::string, int>{{"a", 3}, {"b", 3}, {"c", 3}}));
    EXPECT_TRUE(t5.assign_group_dict({}).empty());
    EXPECT_EQ(EventGrouper(2).group_size(), 8);
    EXPECT_EQ(EventGrouper(6).group_size(), 6);
    EXPECT_EQ(EventGrouper(9).group_size(), 12);
    EventGrouper t5g(6);
    t5g.assign_group_dict({"x"});  // group 1
    // Thirteen events at six per group, starting from 2: e0 to e5 get 2, e6 to e11 get 3 and e12
    // gets 4.
    auto g = t5g.assign_group_dict(thirteen);  // six per group from 2
    EXPECT_EQ(g["e0"], 2);
    EXPECT_EQ(g["e5"], 2);
    EXPECT_EQ(g["e6"], 3);
    EXPECT_EQ(g["e12"], 4);
}

// Each grouper counts on its own: the numbers of one task (or one run) do
// not depend on how many groups other groupers handed out before it.
TEST(EventGrouper, GroupersDoNotShareTheirCounter) {
    EventGrouper busy(1);
    // Each call uses up one number even for two events, so these five take 1 to 5 and the next
    // call on this grouper gets 6.
    for (int i = 0; i < 5; ++i) busy.assign_group_dict({"a", "b"});
    EventGrouper fresh(1);
    EXPECT_EQ(fresh.assign_group_dict({"a"}), (std::map<std::string, int>{{"a", 1}}));
    EXPECT_EQ(busy.assign_group_dict({"a"}), (std::map<std::string, int>{{"a", 6}}));
    EXPECT_EQ(fresh.assign_group_dict({"b"}), (std::map<std::string, int>{{"b", 2}}));
}

TEST(TimeTexts, UseUtcPlusEightWhateverTheMachineZone) {
    // 2025-01-09 07:04:05.25 UTC is 15:04:05.25 at UTC+8.
    const double t = 1736406245.25;
    // A zone far from UTC+8 makes any use of local time show up as a wrong hour. The setting holds
    // for the whole process, and tzset() makes the C library read it.
    setenv("TZ", "America/New_York", 1);
    tzset();
    EXPECT_EQ(utc8_file_time_text(t), "2025_01_09_15_04_05");
    struct Case {
        double interval;
        const char* label;
    };
    // The interval decides how many decimals are shown: none for whole seconds, one for 0.5, two
    // for 0.25, and no more than six even for 1e-07. The .25 becomes .2 at one decimal.
    const Case cases[] = {{1.0, "2025-01-09 15:04:05"}, {2.0, "2025-01-09 15:04:05"},
                          {0.5, "2025-01-09 15:04:05.2"}, {0.25, "2025-01-09 15:04:05.25"},
                          {1e-07, "2025-01-09 15:04:05.250000"}};
    for (const auto& c : cases) EXPECT_EQ(PublicMethod::format_time_with_precision(t, c.interval), c.label);
    // Digits are cut, not rounded; the microseconds themselves are rounded.
    EXPECT_EQ(PublicMethod::format_time_with_precision(1736406245.999, 0.5), "2025-01-09 15:04:05.9");
    // The fraction .9999996 rounds to 1000000 microseconds, which carries into the next second,
    // hence 06.00 and not 05.99.
    EXPECT_EQ(PublicMethod::format_time_with_precision(1736406245.9999996, 0.25), "2025-01-09 15:04:06.00");
    unsetenv("TZ");
    tzset();
    // The result is in whole microseconds, 16 digits; the remaining .8 is cut, so it ends in 345
    // and not 346.
    EXPECT_EQ(PublicMethod::convert_to_16bit_timestamp(1765633722.5123458), 1765633722512345);
}

class SaveToJson : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory. Leftovers under the same name are removed first, because the tests count the
        // entries.
        dir_ = fs::temp_directory_path() / ("ostprof_save_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Lists every entry, dangling links included, in no particular order; callers should rely on
    // the count alone.
    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path());
        return out;
    }
    fs::path dir_;
};

TEST_F(SaveToJson, WritesAPrivateFileNamedByTimeAndType) {
    Json doc = {{"command", {"collect"}}};
    auto path = PublicMethod::save_to_json(dir_.string(), doc, "report");
    ASSERT_TRUE(path.has_value());
    EXPECT_THAT(*path, ::testing::MatchesRegex(".*/[0-9]{4}(_[0-9]{2}){5}_report\\.json"));
    struct stat st {};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // The mask drops the file type bits, leaving owner read and write and nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ostprof::testing::read_file(*path), "{\n    \"command\": [\n        \"collect\"\n    ]\n}");
    EXPECT_EQ(files().size(), 1u);
    // An empty document is not an error: no path comes back and the directory still holds one
    // file.
    EXPECT_FALSE(PublicMethod::save_to_json(dir_.string(), Json::object(), "report").has_value());
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(SaveToJson, InterruptWhileWritingLeavesNoFile) {
    Json doc = Json::object();
    for (int i = 0; i < 3000; ++i) doc[std::to_string(i)] = i;
    int calls = 0;
    // The callback is called repeatedly during the save. Throwing on its second call stops the
    // save part way, the exception reaches the caller, and the partly written file must be gone.
    EXPECT_THROW(PublicMethod::save_to_json(dir_.string(), doc, "report",
                                            [&] {
                                                if (++calls == 2) throw DataSavingError(2);
                                            }),
                 DataSavingError);
    EXPECT_TRUE(files().empty());
}

TEST_F(SaveToJson, NeverFollowsOrReplacesWhatIsThereAndReportsFailures) {
    // Links for this second and the next few stand where the file would go:
    // each is a taken name, never followed, so the file gets a numbered one.
    fs::path target = dir_ / "target";
    const double now = static_cast<double>(::time(nullptr));
    // Five names, from this second to four seconds ahead, so the test still meets a taken name if
    // the clock ticks before the save.
    for (int k = 0; k < 5; ++k) fs::create_symlink(target, dir_ / (utc8_file_time_text(now + k) + "_report.json"));
    Json doc = {{"a", 1}};
    auto path = PublicMethod::save_to_json(dir_.string(), doc, "report");
    ASSERT_TRUE(path.has_value());
    EXPECT_THAT(*path, ::testing::EndsWith("_report_1.json"));
    EXPECT_FALSE(fs::is_symlink(*path));
    // A write through one of the links would have created the target. The six entries are the five
    // links and the new file.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(files().size(), 6u);

    // A plain try block is used because the message sits in the info member, which EXPECT_THROW
    // cannot look at.
    try {
        PublicMethod::save_to_json((dir_ / "no" / "such").string(), doc, "report");
        ADD_FAILURE() << "a save into a missing directory succeeded";
    } catch (const CollectError& e) {
        EXPECT_THAT(e.info, HasSubstr("Error saving data: [Errno 2] No such file or directory"));
    }
}

TEST(PublicMethodHelpers, SmallServices) {
    // The inner handler checks the message and rethrows, so that the outer macro can still check
    // the exception type.
    EXPECT_THROW(
        {
            try {
                PublicMethod::event_check({}, "MicroarchInfo");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "MicroarchInfo has no events to collect.");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_NO_THROW(PublicMethod::event_check({"cpu_cycles"}, "MicroarchInfo"));

    ostprof::testing::LogCapture capture;
    init_log(LogLevel::INFO);
    // A callable with a result gives a pair of success flag and optional value; one returning void
    // gives just the flag.
    auto ok = PublicMethod::no_except_execute([](int a, int b) { return a + b; }, 2, 3);
    EXPECT_TRUE(ok.first);
    EXPECT_EQ(ok.second, 5);
    auto bad = PublicMethod::no_except_execute([]() -> int { throw std::runtime_error("collector broke"); });
    EXPECT_FALSE(bad.first);
    EXPECT_FALSE(bad.second.has_value());
    EXPECT_TRUE(PublicMethod::no_except_execute([] {}));
    // The comparison is on the whole log: one warning with the exception's text, and no line for
    // the calls that succeeded.
    EXPECT_EQ(capture.text(), "[WARNING] collector broke\n");

    EXPECT_EQ(DataNameConstants::get_description("IO_info"), std::nullopt);
    EXPECT_EQ(DataNameConstants::get_description("Top diff"),
              "Note:\n    At most 20 Top diffs are listed, please check the generated xlsx file for the rest of "
              "report.\n");
}

}  // namespace
}  // namespace ostprof
