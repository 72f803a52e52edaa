// No C++ exception leaves an exported call of the libraries: the guard maps
// each kind to an error number and text, and a real exported call that
// throws inside returns its failure result with that error.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <new>
#include <stdexcept>
#include <string>

#include "c_boundary.h"
#include "libcorvo/pcerrc.h"
#include "libcorvo/pmu.h"
#include "native_support.h"

namespace {

using native_common::guarded_call;
using native_common::guarded_errno_call;

TEST(CBoundary, EachKindOfExceptionBecomesTheLastError) {
    struct Case {
        const char* name;
        void (*raise)();
        int number;
        std::string text;
    };
    const Case cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, COMMON_ERR_NOMEM, "PmuProbe: out of memory"},
        {"std::exception", [] { throw std::runtime_error("index 7 out of range"); }, UNKNOWN_ERROR,
         "PmuProbe: internal error: index 7 out of range"},
        {"anything else", [] { throw 42; }, UNKNOWN_ERROR, "PmuProbe: internal error: unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VarnelSetLastError(SUCCESS, "success");
        EXPECT_EQ(guarded_call("PmuProbe", -1, [&]() -> int {
                      c.raise();
                      return 5;
                  }),
                  -1);
        EXPECT_EQ(Perrorno(), c.number);
        EXPECT_EQ(std::string(Perror()), c.text);

        VarnelSetLastError(SUCCESS, "success");
        EXPECT_EQ(guarded_call("PmuProbe", nullptr, [&]() -> const char** {
                      c.raise();
                      return nullptr;
                  }),
                  nullptr);
        EXPECT_EQ(Perrorno(), c.number);

        // Calls whose result is an error number return the recorded one.
        VarnelSetLastError(SUCCESS, "success");
        EXPECT_EQ(guarded_errno_call("PmuProbe", [&] {
                      c.raise();
                      return static_cast<int>(SUCCESS);
                  }),
                  c.number);
        EXPECT_EQ(std::string(Perror()), c.text);

        VarnelSetLastError(SUCCESS, "success");
        guarded_call("PmuProbe", [&] { c.raise(); });
        EXPECT_EQ(Perrorno(), c.number);
    }
}

TEST(CBoundary, ACallThatDoesNotThrowKeepsItsResultAndErrorState) {
    VarnelSetLastError(LIBCORVO_ERR_INVALID_PD, "earlier failure");
    EXPECT_EQ(guarded_call("PmuProbe", -1, [] { return 3; }), 3);
    EXPECT_EQ(guarded_errno_call("PmuProbe", [] { return static_cast<int>(LIBCORVO_ERR_INVALID_EVENT); }),
              LIBCORVO_ERR_INVALID_EVENT);
    EXPECT_EQ(Perrorno(), LIBCORVO_ERR_INVALID_PD);
    EXPECT_STREQ(Perror(), "earlier failure");
}

TEST(CBoundary, AnOverlongTextIsCutNotOverrun) {
    const std::string what(2000, 'x');
    guarded_call("PmuProbe", [&] { throw std::runtime_error(what); });
    EXPECT_EQ(Perrorno(), UNKNOWN_ERROR);
    const std::string text = Perror();
    EXPECT_EQ(text.rfind("PmuProbe: internal error: xxx", 0), 0u) << text;
    EXPECT_LT(text.size(), what.size());
}

// Sets the soft address-space limit for the life of the object.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t bytes) {
        ok_ = getrlimit(RLIMIT_AS, &saved_) == 0;
        rlimit lower = saved_;
        lower.rlim_cur = bytes;
        ok_ = ok_ && setrlimit(RLIMIT_AS, &lower) == 0;
    }
    ~AddressSpaceLimit() {
        if (ok_) setrlimit(RLIMIT_AS, &saved_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

TEST(CBoundary, PmuOpenThatRunsOutOfMemoryReturnsTheErrorNumber) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process instead of raising std::bad_alloc";
#else
    // An event count far beyond the list makes the library size its tables
    // for four billion events; under a 64 GiB address-space limit that
    // allocation fails inside the call.
    native_test::Attr a({"context-switches"});
    a.attr.numEvt = UINT_MAX;
    int pd = 0;
    {
        AddressSpaceLimit limit(rlim_t{64} << 30);
        ASSERT_TRUE(limit.ok());
        pd = PmuOpen(COUNTING, &a.attr);
    }
    EXPECT_EQ(pd, -1);
    EXPECT_EQ(Perrorno(), COMMON_ERR_NOMEM);
    EXPECT_STREQ(Perror(), "PmuOpen: out of memory");
    // The library goes on working.
    native_test::Attr ok({"context-switches"});
    pd = PmuOpen(COUNTING, &ok.attr);
    ASSERT_GE(pd, 0) << Perror();
    PmuClose(pd);
#endif
}

}  // namespace
