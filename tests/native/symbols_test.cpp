// The symbol library's C interface on this test program itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "libcorvo/pcerrc.h"
#include "libcorvo/symbol.h"

namespace varnel_test {

// Out of line, so that its address and name are ours to look up.
__attribute__((noinline)) int answer_for_symbols(int x) { return x * 6 + 7; }

}  // namespace varnel_test

namespace {

std::string self_exe() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(SymbolLibrary, ResolvesOwnFunctionsDemangledWithSourceLines) {
    const int pid = getpid();
    ASSERT_EQ(SymResolverRecordModule(pid), SUCCESS) << Perror();
    ASSERT_EQ(SymResolverRecordKernel(), SUCCESS) << Perror();
    auto addr = reinterpret_cast<unsigned long>(&varnel_test::answer_for_symbols) + 2;
    Symbol* s = SymResolverMapAddr(pid, addr);
    ASSERT_NE(s, nullptr) << Perror();
    EXPECT_STREQ(s->symbolName, "varnel_test::answer_for_symbols(int)");
    EXPECT_STREQ(s->mangleName, "_ZN11varnel_test18answer_for_symbolsEi");
    EXPECT_STREQ(s->module, self_exe().c_str());
    EXPECT_EQ(s->offset, 2u);
    EXPECT_EQ(s->addr, addr);
    ASSERT_NE(s->fileName, nullptr);
    EXPECT_NE(std::string(s->fileName).find("symbols_test.cpp"), std::string::npos);
    EXPECT_GT(s->lineNum, 0u);

    // A chain: our function, then a libc function; the nodes link both ways.
    unsigned long chain[] = {addr, reinterpret_cast<unsigned long>(&getppid) + 1,
                             reinterpret_cast<unsigned long>(&varnel_test::answer_for_symbols) + 4};
    Stack* st = StackToHash(pid, chain, 3);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(st) % 64, 0u);
    int frames = 0;
    for (Stack* n = st; n != nullptr; n = n->next) ++frames;
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(st->next->prev, st);
    EXPECT_NE(std::string(st->next->symbol->module).find("libc"), std::string::npos);
    // The same chain gives the same nodes.
    EXPECT_EQ(StackToHash(pid, chain, 3), st);

    // Unmapped user addresses are not resolved.
    EXPECT_EQ(SymResolverMapAddr(pid, 16), nullptr);
    EXPECT_EQ(Perrorno(), LIBVARNEL_ERR_MAP_ADDR_MODULE_FAILED);
    // Unknown processes are reported as such.
    EXPECT_EQ(SymResolverMapAddr(999999999, addr), nullptr);
    EXPECT_EQ(Perrorno(), LIBVARNEL_ERR_NOT_FIND_PID);
    EXPECT_EQ(SymResolverRecordModule(-3), LIBVARNEL_ERR_PARAM_PID_INVALID);

    FreeModuleData(pid);
    EXPECT_EQ(SymResolverMapAddr(pid, addr), nullptr);
    SymResolverDestroy();
}

}  // namespace
