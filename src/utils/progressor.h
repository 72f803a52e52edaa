// Progress shown while the program works: the parse phase's progress line,
// and one line of progress that a long phase (collection, the stability
// check) redraws in place. Lines are redrawn with a carriage return only on
// a terminal; a pipe or a file gets plain lines, or none.
#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

namespace ostprof {

class Progressor {
public:
    // `terminal`: whether `out` is a terminal; by default, whether standard
    // output is one when `out` is std::cout, and false otherwise.
    explicit Progressor(int total_main_tasks, std::ostream& out = std::cout, std::optional<bool> terminal = {});

    void start_main_task(std::string name, int total_sub_tasks);
    void update_sub_progress();
    void finish_progress();

private:
    std::string line() const;
    // Without a terminal: the line of the main task that has ended.
    void print_task_line();

    std::ostream& out_;
    bool terminal_;
    int total_main_tasks_;
    int current_main_task_ = 0;
    std::string current_main_task_name_;
    int current_sub_task_ = 0;
    int total_sub_tasks_ = 0;
    size_t last_length_ = 0;
    bool task_line_printed_ = true;
};

// One line that redraws itself in place on a terminal; elsewhere it prints
// nothing (a log gets no carriage returns and no stream of progress lines).
class ProgressLine {
public:
    // `terminal`: as for Progressor.
    explicit ProgressLine(std::ostream& out = std::cout, std::optional<bool> terminal = {});

    // Whether the line is shown at all.
    bool active() const { return terminal_; }
    // Replaces the line's text.
    void show(const std::string& text);
    // Ends the line (its last text stays), so that what follows starts on a
    // line of its own. Nothing when nothing was shown.
    void finish();

private:
    std::ostream& out_;
    bool terminal_;
    size_t last_length_ = 0;
};

// "Collecting: 12 s of 60 s, 11 intervals taken"; without a duration (until
// stopped) "Collecting: 12 s, until stopped, 11 intervals taken".
std::string collection_progress_text(double elapsed_seconds, std::optional<int64_t> duration_seconds,
                                     int64_t intervals);

}  // namespace ostprof
