#include "utils/progressor.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ostprof {
namespace {

TEST(Progressor, OverwritesItsLineInPlace) {
    std::ostringstream out;
    Progressor progress(2, out);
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
    EXPECT_EQ(out.str(), "\r" + a + "\r" + b + "\r" + b + "\r" + c + std::string(b.size() - c.size(), ' ') + "\n");
}

}  // namespace
}  // namespace ostprof
