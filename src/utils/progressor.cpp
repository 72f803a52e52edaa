/*
 * Formats progress as text and writes it to a stream in one of two ways. On a terminal each redraw
 * returns to the start of the line and pads over the previous text; elsewhere Progressor writes
 * one finished line per main task. Progressor expects start_main_task before a task's
 * update_sub_progress calls and finish_progress at the end, which writes the line still pending.
 */
#include "utils/progressor.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "utils/terminal.h"

namespace ostprof {

Progressor::Progressor(int total_main_tasks, std::ostream& out, std::optional<bool> terminal)
    : out_(out), terminal_(terminal.value_or(is_terminal_stdout(out))), total_main_tasks_(total_main_tasks) {}

std::string Progressor::line() const {
    return fmt::format("Progress: {}/{} | Sub-progress({}): {}/{}.", current_main_task_, total_main_tasks_,
                       current_main_task_name_, current_sub_task_, total_sub_tasks_);
}

// The flag starts out true, so the first start_main_task prints no line for a task that never ran.
void Progressor::print_task_line() {
    if (task_line_printed_) return;
    task_line_printed_ = true;
    out_ << line() << '\n' << std::flush;
}

void Progressor::start_main_task(std::string name, int total_sub_tasks) {
    // The previous task's line has to go out before the counters below are overwritten.
    if (!terminal_) print_task_line();
    ++current_main_task_;
    current_main_task_name_ = std::move(name);
    current_sub_task_ = 0;
    total_sub_tasks_ = total_sub_tasks;
    task_line_printed_ = false;
}

void Progressor::update_sub_progress() {
    if (current_sub_task_ < total_sub_tasks_) ++current_sub_task_;
    if (!terminal_) return;
    std::string text = line();
    size_t length = text.size();
    // Trailing blanks wipe what a longer earlier text left: after 40 characters, a text of 37 gets
    // 3. last_length_ keeps the unpadded length.
    if (length < last_length_) text.append(last_length_ - length, ' ');
    last_length_ = length;
    out_ << '\r' << text << std::flush;
}

void Progressor::finish_progress() {
    if (!terminal_) {
        print_task_line();
        return;
    }
    // Nothing drawn (nothing to parse): no empty line either.
    if (last_length_ > 0) out_ << '\n' << std::flush;
}

ProgressLine::ProgressLine(std::ostream& out, std::optional<bool> terminal)
    : out_(out), terminal_(terminal.value_or(is_terminal_stdout(out))) {}

void ProgressLine::show(const std::string& text) {
    if (!terminal_) return;
    std::string padded = text;
    if (padded.size() < last_length_) padded.append(last_length_ - padded.size(), ' ');
    // At least 1, so that finish still ends the line after an empty text was shown.
    last_length_ = std::max<size_t>(text.size(), 1);
    out_ << '\r' << padded << std::flush;
}

void ProgressLine::finish() {
    if (!terminal_ || last_length_ == 0) return;
    out_ << '\n' << std::flush;
    last_length_ = 0;
}

std::string collection_progress_text(double elapsed_seconds, std::optional<int64_t> duration_seconds,
                                     int64_t intervals) {
    // A negative elapsed time counts as 0, and a started second is not counted: 12.9 shows as 12.
    const auto elapsed = static_cast<int64_t>(std::floor(std::max(elapsed_seconds, 0.0)));
    const std::string span = duration_seconds ? fmt::format("{} s of {} s", elapsed, *duration_seconds)
                                              : fmt::format("{} s, until stopped", elapsed);
    return fmt::format("Collecting: {}, {} interval{} taken", span, intervals, intervals == 1 ? "" : "s");
}

}  // namespace ostprof
