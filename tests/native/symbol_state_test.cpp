// What the sampling task remembers of processes: an ended process is
// forgotten, but only one forget_exited() after its end was seen, and a pid
// taken again by a new process in between is not.
#include <gtest/gtest.h>

#include "libcorvo/symbol_state.h"

namespace {

TEST(SymbolState, AnEndedProcessIsForgottenOneRoundAfterItsEnd) {
    corvo_lib::SymbolState state(std::string(OSTPROF_FIXTURES_DIR) + "/machines/OstrelT5");
    state.set_comm(4242, "db_server");
    state.set_comm(4343, "worker");
    state.set_comm(4444, "reused");
    state.exit_process(4242);
    state.exit_process(4444);
    state.forget_exited();
    // A sample taken just before the end may still come with the next read.
    EXPECT_STREQ(state.comm(4242), "db_server");
    // The pid is taken by a new process before the old one is forgotten.
    state.fork_process(4343, 4444);
    state.forget_exited();
    EXPECT_STREQ(state.comm(4242), "");
    EXPECT_STREQ(state.comm(4343), "worker");
    EXPECT_STREQ(state.comm(4444), "worker");
    state.forget_exited();
    EXPECT_STREQ(state.comm(4444), "worker");
}

}  // namespace
