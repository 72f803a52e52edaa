/*
 * Turns a task type number into the matching kind of task by handing the attributes and root to
 * its opener; a number outside the three kinds sets the last error and yields null.
 */
#include "task.h"

#include "common.h"
#include "counting_task.h"
#include "sampling_task.h"
#include "spe_task.h"

namespace corvo_lib {

std::unique_ptr<Task> open_task(int type, const PmuAttr& attr, const std::string& root) {
    switch (type) {
        case COUNTING: return open_counting_task(attr, root);
        case SAMPLING: return open_sampling_task(attr, root);
        case SPE_SAMPLING: return open_spe_task(attr, root);
        default:
            fail(LIBCORVO_ERR_INVALID_TASK_TYPE, "Invalid task type " + std::to_string(type));
            return nullptr;
    }
}

}  // namespace corvo_lib
