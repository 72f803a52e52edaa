// The owner of a PMU task against the scripted double: an open either gives
// an open task or throws, and every task that opened is closed exactly once,
// whichever way it leaves (destruction, close, being moved from or over).
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "corvo/fake_corvo.h"
#include "corvo/task.h"

namespace {

using corvo_test::FakeCorvo;
using nlohmann::json;

// Installing the double before each test gives it an empty script. A test then sets its own
// script, which also starts the call log again, so counts cover only calls made after the last
// set_script().
class CorvoTask : public testing::Test {
protected:
    void SetUp() override { FakeCorvo::install(); }

    // The task is returned as a prvalue, so the caller's object is constructed in place and no
    // move takes part; a close seen in a test comes from what that test does.
    static corvo::PmuTask open_counting() {
        return corvo::PmuTask(corvo::COUNTING, corvo::PmuAttr({.evtList = {"cycles"}}), "MicroDataCollector");
    }
};

TEST_F(CorvoTask, ARefusedOpenThrowsAndLeavesNothingToClose) {
    struct Case {
        int number;
        const char* text;
        const char* message;
    };
    // Number 1022 has a message of its own that leaves out the library's text, while 1016 puts the
    // text at the end of the general message. error_info must carry the text in both cases.
    const Case cases[] = {
        {1022, "too many open files",
         "PMU Open Error: MicroDataCollector Failed to open PMU session. Ulimit reaches limit. Execute `ulimit -Hn "
         "$NUM` with root permission to set a bigger limit."},
        {1016, "kernel too old",
         "PMU Open Error: MicroDataCollector Failed to open PMU session. Error information: kernel too old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        FakeCorvo::set_script({{"tasks", {{{"open_error", {{"number", c.number}, {"message", c.text}}}}}}});
        try {
            open_counting();
            ADD_FAILURE() << "no error raised";
        } catch (const corvo::PmuOpenError& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.error_number, c.number);
            EXPECT_EQ(e.error_info, c.text);
        }
        EXPECT_EQ(FakeCorvo::count_calls("PmuOpen"), 1);
        EXPECT_EQ(FakeCorvo::count_calls("PmuClose"), 0);
    }
}

TEST_F(CorvoTask, AnOpenTaskDrivesItsOwnDescriptorAndClosesOnDestruction) {
    // Two tasks (descriptors 0 and 1): the calls must name the right one.
    FakeCorvo::set_script({{"tasks", {json::object(), json::object()}}});
    {
        corvo::PmuTask first = open_counting();
        corvo::PmuTask second = open_counting();
        ASSERT_TRUE(second.is_open());
        EXPECT_EQ(second.pd(), 1);
        EXPECT_EQ(second.enable(), 0);
        EXPECT_EQ(second.disable(), 0);
        { corvo::PmuData data = second.read(); }
        // The number after PmuOpen is not the descriptor: both lines end in 0 although second.pd()
        // is 1. PmuDataFree is already logged because the block above ended the life of data.
        EXPECT_EQ(FakeCorvo::call_log(),
                  "PmuOpen 0\nPmuOpen 0\nPmuEnable 1\nPmuDisable 1\nPmuRead 1\nPmuDataFree\n");
    }
    // Destroyed in reverse order, each closing its own task once.
    EXPECT_EQ(FakeCorvo::count_calls("PmuClose 1\nPmuClose 0\n"), 1);
    // The pair above could also match beside further closes; the total of 2 rules them out.
    EXPECT_EQ(FakeCorvo::count_calls("PmuClose"), 2);
}

// Each way of ending a task's life; the task opened as descriptor 0 must be
// closed once in every one, and nothing else closed.
TEST_F(CorvoTask, EveryOpenedTaskIsClosedExactlyOnce) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas can capture nothing and each must open its own
        // task.
        void (*run)();
    };
    const Case cases[] = {
        {"destroyed", [] { corvo::PmuTask task = open_counting(); }},
        {"closed, then destroyed",
         [] {
             corvo::PmuTask task = open_counting();
             task.close();
             EXPECT_FALSE(task.is_open());
             EXPECT_EQ(FakeCorvo::count_calls("PmuClose"), 1);
             // Neither this second close nor the destructor may reach the library: the loop below
             // still expects one close in total.
             task.close();
         }},
        {"moved into a new owner, both destroyed",
         [] {
             corvo::PmuTask task = open_counting();
             corvo::PmuTask owner(std::move(task));
             EXPECT_FALSE(task.is_open());
             EXPECT_EQ(owner.pd(), 0);
             EXPECT_EQ(FakeCorvo::count_calls("PmuClose"), 0);
         }},
        {"moved over an empty owner, both destroyed",
         [] {
             corvo::PmuTask owner;
             EXPECT_FALSE(owner);
             corvo::PmuTask task = open_counting();
             owner = std::move(task);
             EXPECT_TRUE(owner);
             EXPECT_EQ(task.pd(), -1);
         }},
        {"kept in an optional that is reset",
         [] {
             std::optional<corvo::PmuTask> held;
             // The temporary is moved into the optional and destroyed at the end of this
             // statement, so the single close counted after reset() also shows that a moved-from
             // task closes nothing.
             held.emplace(open_counting());
             held.reset();
             EXPECT_EQ(FakeCorvo::count_calls("PmuClose"), 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCorvo::set_script({{"tasks", {json::object()}}});
        c.run();
        EXPECT_EQ(FakeCorvo::count_calls("PmuClose"), 1);
        EXPECT_EQ(FakeCorvo::count_calls("PmuClose 0"), 1);
    }
}

TEST_F(CorvoTask, MovingOverAnOpenTaskClosesTheOldOneFirst) {
    FakeCorvo::set_script({{"tasks", {json::object(), json::object()}}});
    corvo::PmuTask kept = open_counting();     // descriptor 0
    corvo::PmuTask incoming = open_counting(); // descriptor 1
    kept = std::move(incoming);
    EXPECT_EQ(FakeCorvo::count_calls("PmuClose"), 1);
    EXPECT_EQ(FakeCorvo::count_calls("PmuClose 0"), 1);
    EXPECT_EQ(kept.pd(), 1);
    // Closed explicitly so that the close of descriptor 1 can be counted while the test still
    // runs; the destructors only come after the last check.
    kept.close();
    EXPECT_EQ(FakeCorvo::count_calls("PmuClose 1"), 1);
    EXPECT_EQ(FakeCorvo::count_calls("PmuClose"), 2);
}

}  // namespace
