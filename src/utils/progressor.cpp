#include "utils/progressor.h"

#include <fmt/core.h>

namespace ostprof {

Progressor::Progressor(int total_main_tasks, std::ostream& out) : out_(out), total_main_tasks_(total_main_tasks) {}

void Progressor::start_main_task(std::string name, int total_sub_tasks) {
    ++current_main_task_;
    current_main_task_name_ = std::move(name);
    current_sub_task_ = 0;
    total_sub_tasks_ = total_sub_tasks;
}

void Progressor::update_sub_progress() {
    if (current_sub_task_ < total_sub_tasks_) ++current_sub_task_;
    std::string line = fmt::format("Progress: {}/{} | Sub-progress({}): {}/{}.", current_main_task_,
                                   total_main_tasks_, current_main_task_name_, current_sub_task_, total_sub_tasks_);
    size_t length = line.size();
    if (length < last_length_) line.append(last_length_ - length, ' ');
    last_length_ = length;
    out_ << '\r' << line << std::flush;
}

void Progressor::finish_progress() { out_ << '\n' << std::flush; }

}  // namespace ostprof
