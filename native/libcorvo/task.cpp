#include "task.h"

#include "common.h"
#include "counting_task.h"
#include "events.h"
#include "sampling_task.h"

namespace corvo_lib {

std::unique_ptr<Task> open_task(int type, const PmuAttr& attr, const std::string& root) {
    switch (type) {
        case COUNTING: return open_counting_task(attr, root);
        case SAMPLING: return open_sampling_task(attr, root);
        case SPE_SAMPLING: {
            EventResolver resolver(root);
            for (const auto& pmu : list_dir(resolver.pmu_dir())) {
                if (pmu.rfind("arm_spe", 0) == 0) {
                    fail(LIBCORVO_ERR_SPE_UNAVAIL,
                         "SPE PMU " + pmu + " exists, but SPE sampling is not supported by this library yet");
                    return nullptr;
                }
            }
            fail(LIBCORVO_ERR_SPE_UNAVAIL, "SPE is unavailable: the kernel offers no SPE PMU (arm_spe) on this machine");
            return nullptr;
        }
        default:
            fail(LIBCORVO_ERR_INVALID_TASK_TYPE, "Invalid task type " + std::to_string(type));
            return nullptr;
    }
}

}  // namespace corvo_lib
