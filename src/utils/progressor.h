// The in-place progress line of the parse phase.
#pragma once

#include <iostream>
#include <string>

namespace ostprof {

class Progressor {
public:
    explicit Progressor(int total_main_tasks, std::ostream& out = std::cout);

    void start_main_task(std::string name, int total_sub_tasks);
    void update_sub_progress();
    void finish_progress();

private:
    std::ostream& out_;
    int total_main_tasks_;
    int current_main_task_ = 0;
    std::string current_main_task_name_;
    int current_sub_task_ = 0;
    int total_sub_tasks_ = 0;
    size_t last_length_ = 0;
};

}  // namespace ostprof
