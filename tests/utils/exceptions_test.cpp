// The two coded errors share one base that holds code and info; each stays a
// type of its own (neither is the other), so handlers can tell them apart.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "utils/exceptions.h"

namespace ostprof {
namespace {

TEST(CodedErrors, CodeAndInfoAreReadThroughTheCommonBase) {
    struct Case {
        const char* type;
        std::function<void()> raise;
        std::optional<std::string> code;
        std::string info;
        bool params;  // a ParamsCheckException rather than a CollectError
    };
    const Case cases[] = {
        {"params with code", [] { throw ParamsCheckException(ParamsCheckErrorInfo::PID_ERROR, "No such pid."); },
         "10000020", "No such pid.", true},
        {"params without code", [] { throw ParamsCheckException(std::nullopt, "Bad input."); }, std::nullopt,
         "Bad input.", true},
        {"collect with code",
         [] { throw CollectError(std::string(ReportErrorInfo::JSON_DECODE_ERROR), "Broken file."); }, "10000070",
         "Broken file.", false},
        {"collect with info only", [] { throw CollectError("No data was collected."); }, std::nullopt,
         "No data was collected.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        try {
            c.raise();
            ADD_FAILURE() << "nothing raised";
        } catch (const CodedError& e) {
            EXPECT_EQ(e.error_code, c.code);
            EXPECT_EQ(e.info, c.info);
            EXPECT_EQ(std::string(e.what()), c.info);  // the code is never part of the text
            EXPECT_EQ(dynamic_cast<const ParamsCheckException*>(&e) != nullptr, c.params);
            EXPECT_EQ(dynamic_cast<const CollectError*>(&e) != nullptr, !c.params);
            // Still one of the program's own errors, with the stack of where
            // it was raised.
            EXPECT_NE(dynamic_cast<const OstprofError*>(&e), nullptr);
            EXPECT_FALSE(e.stack_trace().empty());
        }
    }
}

}  // namespace
}  // namespace ostprof
