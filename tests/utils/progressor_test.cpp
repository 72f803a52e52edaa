/*
 * Checks what the two progress writers send to a stream, by giving them a string stream and
 * comparing the whole text at the end. The last constructor argument picks the mode: true redraws
 * one line after a carriage return, false is for output such as a log file. Progressor counts
 * tasks and the steps within a task, while ProgressLine shows the text it is handed. In both, the
 * finishing call ends a drawn line with a newline and writes nothing if nothing was shown.
 */
#include "utils/progressor.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace ostprof {
namespace {

TEST(Progressor, OnATerminalOverwritesItsLineInPlace) {
    std::ostringstream out;
    Progressor progress(2, out, true);
    progress.start_main_task("micro data", 2);
    progress.update_sub_progress();
    progress.update_sub_progress();
    progress.update_sub_progress();  // never beyond the total
    progress.start_main_task("spe", 1);
    progress.update_sub_progress();
    progress.finish_progress();
    const std::string a = "Progress: 1/2 | Sub-progress(micro data): 1/2.";
    const std::string b = "Progress: 1/2 | Sub-progress(micro data): 2/2.";
    const std::string c = "Progress: 2/2 | Sub-progress(spe): 1/1.";
    // Four updates give four draws; starting a task draws nothing by itself. The last text is 7
    // characters shorter than the one before it ("spe" against "micro data"), so 7 blanks wipe the
    // old tail before the newline.
    EXPECT_EQ(out.str(), "\r" + a + "\r" + b + "\r" + b + "\r" + c + std::string(b.size() - c.size(), ' ') + "\n");
    // Nothing to parse: no empty line.
    std::ostringstream none;
    Progressor idle(0, none, true);
    idle.finish_progress();
    EXPECT_EQ(none.str(), "");
}

// A log file gets one plain line per task, with where it ended (an
// interrupted parse ends short of its total), and no carriage return.
TEST(Progressor, ElsewhereWritesOneLinePerTask) {
    std::ostringstream out;
    Progressor progress(3, out, false);
    progress.start_main_task("micro data", 3);
    for (int i = 0; i < 3; ++i) progress.update_sub_progress();
    progress.start_main_task("spe data", 4);
    progress.update_sub_progress();
    // A task without steps still gets its line, as 0/0.
    progress.start_main_task("hotspot data", 0);
    progress.finish_progress();
    EXPECT_EQ(out.str(),
              "Progress: 1/3 | Sub-progress(micro data): 3/3.\n"
              "Progress: 2/3 | Sub-progress(spe data): 1/4.\n"
              "Progress: 3/3 | Sub-progress(hotspot data): 0/0.\n");
    // Nothing to parse: nothing printed.
    std::ostringstream none;
    Progressor idle(0, none, false);
    idle.finish_progress();
    EXPECT_EQ(none.str(), "");
    // A stream other than standard output is no terminal.
    std::ostringstream other;
    Progressor by_default(1, other);
    by_default.start_main_task("micro data", 1);
    by_default.update_sub_progress();
    by_default.finish_progress();
    EXPECT_EQ(other.str(), "Progress: 1/1 | Sub-progress(micro data): 1/1.\n");
}

TEST(ProgressLine, RedrawsOnATerminalAndStaysQuietElsewhere) {
    std::ostringstream terminal;
    ProgressLine line(terminal, true);
    EXPECT_TRUE(line.active());
    line.finish();  // nothing shown yet: nothing to end
    line.show("Collecting: 9 s of 10 s");
    line.show("Collecting: 10 s of 10 s");
    line.show("short");
    line.finish();
    // The second text has 24 characters and "short" has 5, so 19 blanks cover what is left of the
    // longer line. Growing from 23 to 24 characters needs no padding.
    EXPECT_EQ(terminal.str(), "\rCollecting: 9 s of 10 s\rCollecting: 10 s of 10 s\rshort" + std::string(19, ' ') + "\n");

    std::ostringstream file;
    ProgressLine quiet(file, false);
    EXPECT_FALSE(quiet.active());
    quiet.show("Collecting: 1 s of 10 s");
    quiet.finish();
    EXPECT_EQ(file.str(), "");
}

TEST(ProgressLine, CollectionTextNamesTheSpanAndTheIntervals) {
    struct Case {
        double elapsed;
        std::optional<int64_t> duration;
        int64_t intervals;
        const char* text;
    };
    // Seconds are cut to whole ones (1.999 gives 1), a negative time shows as 0, and a time past
    // the duration is not capped (61 s of 60 s). A count of 1 takes the singular "interval".
    const Case cases[] = {
        {0, 60, 0, "Collecting: 0 s of 60 s, 0 intervals taken"},
        {1.999, 60, 1, "Collecting: 1 s of 60 s, 1 interval taken"},
        {61.2, 60, 60, "Collecting: 61 s of 60 s, 60 intervals taken"},
        {-0.5, 5, 0, "Collecting: 0 s of 5 s, 0 intervals taken"},
        {3725, std::nullopt, 3724, "Collecting: 3725 s, until stopped, 3724 intervals taken"},
    };
    for (const auto& c : cases) EXPECT_EQ(collection_progress_text(c.elapsed, c.duration, c.intervals), c.text);
}

}  // namespace
}  // namespace ostprof
