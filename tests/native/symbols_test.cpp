// The symbol library's C interface on this test program itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <elf.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libvarnel/symbols.h"

#include "libcorvo/pcerrc.h"
#include "libcorvo/symbol.h"

namespace varnel_test {

// Out of line, so that its address and name are ours to look up.
__attribute__((noinline)) int answer_for_symbols(int x) { return x * 6 + 7; }

// Calls a C library function through the procedure linkage table (not as
// a tail call: the result is used).
__attribute__((noinline)) long calls_through_plt() { return static_cast<long>(getppid()) + 1; }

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

// The address of `name` in this process's vDSO, read from the image's own
// dynamic symbol table (independently of the library under test); 0 when
// absent. `text_start` receives the start of its code section.
uint64_t vdso_symbol(const char* name, uint64_t& text_start) {
    const auto base = static_cast<uintptr_t>(getauxval(AT_SYSINFO_EHDR));
    if (base == 0) return 0;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
    const auto* ph = reinterpret_cast<const Elf64_Phdr*>(base + eh->e_phoff);
    uint64_t load = 0;
    for (int i = 0; i < eh->e_phnum; ++i) {
        if (ph[i].p_type == PT_LOAD) {
            load = ph[i].p_vaddr - ph[i].p_offset;
            break;
        }
    }
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(base + eh->e_shoff);
    const char* section_names = reinterpret_cast<const char*>(base + sh[eh->e_shstrndx].sh_offset);
    uint64_t found = 0;
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (std::strcmp(section_names + sh[i].sh_name, ".text") == 0) text_start = sh[i].sh_addr;
        if (sh[i].sh_type != SHT_DYNSYM) continue;
        const auto* syms = reinterpret_cast<const Elf64_Sym*>(base + sh[i].sh_offset);
        const char* strings = reinterpret_cast<const char*>(base + sh[sh[i].sh_link].sh_offset);
        for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
            if (std::strcmp(strings + syms[k].st_name, name) == 0) found = base + syms[k].st_value - load;
        }
    }
    return found;
}

// The target of the first direct call in the code at `fn`; 0 when none is
// found in its first bytes.
uint64_t first_call_target(const void* fn) {
    const auto* code = static_cast<const unsigned char*>(fn);
#if defined(__x86_64__)
    for (int i = 0; i < 64; ++i) {
        if (code[i] != 0xe8) continue;
        int32_t rel = 0;
        std::memcpy(&rel, code + i + 1, 4);
        return reinterpret_cast<uint64_t>(code + i + 5) + static_cast<int64_t>(rel);
    }
#elif defined(__aarch64__)
    for (int i = 0; i < 64; i += 4) {
        uint32_t insn = 0;
        std::memcpy(&insn, code + i, 4);
        if ((insn & 0xfc000000u) != 0x94000000u) continue;  // bl
        const int64_t rel = static_cast<int64_t>(static_cast<int32_t>(insn << 6) >> 6) * 4;
        return reinterpret_cast<uint64_t>(code + i) + rel;
    }
#endif
    return 0;
}

// The names the kernel's own profiling tool gives these frames on this
// machine: "__vdso_clock_gettime" in "[vdso]" (the global name of the pair
// of aliases), "getppid@plt" for the stub, and the vDSO's helpers without
// symbols under one name that stays the same from run to run.
TEST(SymbolLibrary, VdsoAndPltFramesHaveNames) {
    const int pid = getpid();
    ASSERT_EQ(SymResolverRecordModule(pid), SUCCESS) << Perror();
    uint64_t text_start = 0;
    const uint64_t vdso_fn = vdso_symbol("__vdso_clock_gettime", text_start);
    if (vdso_fn == 0) GTEST_SKIP() << "this kernel's vDSO has no __vdso_clock_gettime";
    Symbol* s = SymResolverMapAddr(pid, vdso_fn + 3);
    ASSERT_NE(s, nullptr) << Perror();
    EXPECT_STREQ(s->symbolName, "__vdso_clock_gettime");
    EXPECT_STREQ(s->module, "[vdso]");
    EXPECT_EQ(s->offset, 3u);
    // Code before the first symbol of the vDSO (its internal helpers).
    const auto base = static_cast<uintptr_t>(getauxval(AT_SYSINFO_EHDR));
    uint64_t first_symbol = UINT64_MAX;
    {
        uint64_t ignored = 0;
        for (const char* n : {"__vdso_clock_gettime", "__vdso_gettimeofday", "__vdso_time", "__vdso_clock_getres",
                              "__vdso_getcpu", "__kernel_clock_gettime", "__kernel_gettimeofday"}) {
            const uint64_t a = vdso_symbol(n, ignored);
            if (a != 0) first_symbol = std::min<uint64_t>(first_symbol, a - base);
        }
    }
    if (text_start != 0 && text_start + 8 < first_symbol) {
        Symbol* helper = SymResolverMapAddr(pid, base + text_start + 5);
        ASSERT_NE(helper, nullptr) << Perror();
        char expected[64];
        std::snprintf(expected, sizeof expected, "[vdso]+0x%llx", static_cast<unsigned long long>(text_start));
        EXPECT_STREQ(helper->symbolName, expected);
        Symbol* next = SymResolverMapAddr(pid, base + text_start + 7);
        ASSERT_NE(next, nullptr);
        EXPECT_STREQ(next->symbolName, expected);  // one name for the whole stretch
    }

    const uint64_t stub = first_call_target(reinterpret_cast<const void*>(&varnel_test::calls_through_plt));
    if (stub == 0) GTEST_SKIP() << "no direct call found (built without a procedure linkage table?)";
    Symbol* plt = SymResolverMapAddr(pid, stub);
    ASSERT_NE(plt, nullptr) << Perror();
    if (std::string(plt->symbolName) == "getppid") GTEST_SKIP() << "the call is bound directly";
    EXPECT_STREQ(plt->symbolName, "getppid@plt");
    EXPECT_STREQ(plt->module, self_exe().c_str());
    EXPECT_EQ(varnel_test::calls_through_plt(), static_cast<long>(getppid()) + 1);
    FreeModuleData(pid);
}

// The sorted table answers every address of a file as elfutils' own search
// of the symbol table does: name and start. Files with a full symbol table
// (this program), with only dynamic symbols (the C library) and with many
// aliases and nested names (the C++ library).
TEST(SymbolLibrary, TheSortedSymbolTableAgreesWithTheElfLibrarysSearch) {
    std::vector<std::string> files{self_exe()};
    for (const char* lib : {"/lib/x86_64-linux-gnu/libc.so.6", "/lib/aarch64-linux-gnu/libc.so.6",
                            "/lib/x86_64-linux-gnu/libstdc++.so.6", "/lib/aarch64-linux-gnu/libstdc++.so.6"}) {
        if (::access(lib, R_OK) == 0) files.emplace_back(lib);
    }
    ASSERT_GE(files.size(), 3u);
    for (const std::string& file : files) {
        varnel::ElfModule module(file);
        ASSERT_TRUE(module.valid()) << file;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        // About 4000 probes spread over the loaded part of the file, at odd
        // strides so that symbol starts, middles and ends are all hit.
        uint64_t loaded = 0, vaddr = 0;
        for (uint64_t offset = 0; offset < size; offset += 512) {
            if (module.offset_to_vaddr(offset, vaddr)) loaded = offset;
        }
        const uint64_t stride = std::max<uint64_t>(loaded / 4000, 1) | 1;
        int compared = 0, found = 0, mismatches = 0;
        // Address 0 (the ELF header) is left out: only absolute version
        // names sit there, and which of them elfutils names is its own quirk.
        for (uint64_t offset = stride; offset <= loaded; offset += stride) {
            if (!module.offset_to_vaddr(offset, vaddr)) continue;
            varnel::SymbolInfo fast, reference;
            const bool has_fast = module.lookup(vaddr, false, fast);
            const bool has_reference = module.lookup_by_library(vaddr, reference);
            ++compared;
            found += has_reference ? 1 : 0;
            // PLT stubs have no symbols; the table names them "name@plt".
            const bool plt_stub = has_fast && !has_reference && fast.name.size() > 4 &&
                                  fast.name.compare(fast.name.size() - 4, 4, "@plt") == 0;
            if (plt_stub) continue;
            if (has_fast != has_reference || (has_fast && (fast.name != reference.name || fast.start != reference.start))) {
                if (++mismatches <= 5) {
                    ADD_FAILURE() << file << " at 0x" << std::hex << vaddr << ": table "
                                  << (has_fast ? fast.name : "-") << "@0x" << fast.start << ", library "
                                  << (has_reference ? reference.name : "-") << "@0x" << reference.start;
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << file;
        EXPECT_GT(compared, 1000) << file;
        EXPECT_GT(found, 200) << file;  // the agreement is not only on empty answers
    }
}

// The file offset of `code` in this program, from its mapping.
uint64_t file_offset_of(const void* code) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<uint64_t>(code);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0, pgoff = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %llx", &start, &end, &pgoff) == 3 && at >= start && at < end) {
            return at - start + pgoff;
        }
    }
    return 0;
}

// Stripped copies of this program: one whose symbols are in a separate debug
// file named by its debug link, one with no debug file anywhere. The first
// is resolved through the file next to it; for neither is a debuginfod
// server asked, although DEBUGINFOD_URLS names one (a local listener that
// would see the connection).
TEST(SymbolLibrary, SeparateDebugFilesAreLookedForOnThisMachineOnly) {
    if (std::system("objcopy --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "objcopy is not installed";
    char pattern[] = "/tmp/varnel_debuglink_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string self = self_exe();
    ASSERT_EQ(std::system(("objcopy --only-keep-debug '" + self + "' " + dir + "/linked.debug").c_str()), 0);
    ASSERT_EQ(std::system(("objcopy --strip-all --add-gnu-debuglink=" + dir + "/linked.debug '" + self + "' " + dir +
                           "/linked")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("objcopy --strip-all '" + self + "' " + dir + "/bare").c_str()), 0);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::setenv("DEBUGINFOD_URLS", ("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), 1);
    ::setenv("DEBUGINFOD_CACHE_PATH", (dir + "/cache").c_str(), 1);
    ::setenv("DEBUGINFOD_TIMEOUT", "2", 1);  // a regression then fails instead of hanging

    const uint64_t offset = file_offset_of(reinterpret_cast<const void*>(&varnel_test::answer_for_symbols));
    ASSERT_NE(offset, 0u);
    {
        varnel::ElfModule linked(dir + "/linked");
        ASSERT_TRUE(linked.valid());
        uint64_t vaddr = 0;
        ASSERT_TRUE(linked.offset_to_vaddr(offset + 2, vaddr));
        varnel::SymbolInfo info;
        ASSERT_TRUE(linked.lookup(vaddr, false, info));
        EXPECT_EQ(info.demangled, "varnel_test::answer_for_symbols(int)");
    }
    {
        varnel::ElfModule bare(dir + "/bare");
        ASSERT_TRUE(bare.valid());
        uint64_t vaddr = 0;
        ASSERT_TRUE(bare.offset_to_vaddr(offset + 2, vaddr));
        varnel::SymbolInfo info;
        if (bare.lookup(vaddr, false, info)) {
            EXPECT_NE(info.demangled, "varnel_test::answer_for_symbols(int)");
        }
    }
    errno = 0;
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "a debuginfod server was asked";
    EXPECT_EQ(errno, EAGAIN);
    ::close(listener);
    ::unsetenv("DEBUGINFOD_URLS");
    ::unsetenv("DEBUGINFOD_CACHE_PATH");
    ::unsetenv("DEBUGINFOD_TIMEOUT");
    std::filesystem::remove_all(dir);
}

// A kallsyms file larger than one read block, with lines cut by the blocks'
// ends, data symbols that are skipped, module symbols, addresses out of
// order and no line feed after the last line.
TEST(SymbolLibrary, KernelSymbolsReadEveryCodeSymbolOfALargeKallsyms) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("kallsyms_" + std::to_string(::getpid()));
    fs::create_directories(root / "proc");
    const uint64_t base = 0xffffffff81000000ULL;
    const int functions = 6000;  // about 300 KB of text
    {
        std::ofstream out(root / "proc" / "kallsyms");
        char line[160];
        for (int i = functions - 1; i >= 0; --i) {  // descending: the table must sort
            std::snprintf(line, sizeof line, "%016llx T kernel_function_with_a_long_name_%05d\n",
                          static_cast<unsigned long long>(base + 0x100ULL * static_cast<uint64_t>(i)), i);
            out << line;
            if (i % 1000 == 0) {
                std::snprintf(line, sizeof line, "%016llx d kernel_data_%05d\n",
                              static_cast<unsigned long long>(base + 0x100ULL * static_cast<uint64_t>(i) + 0x80), i);
                out << line;
            }
        }
        out << "ffffffffc0001000 t module_probe\t[vexo_driver]\n";
        out << "ffffffffc0002000 W module_remove\t[vexo_driver]";
    }
    varnel::KernelSymbols kernel(root.string());
    ASSERT_TRUE(kernel.load());
    struct Case {
        uint64_t addr;
        const char* name;
        uint64_t start;
        const char* module;
    };
    const Case cases[] = {
        {base, "kernel_function_with_a_long_name_00000", base, "[kernel.kallsyms]"},
        // Data symbols are not code: the function before them holds the address.
        {base + 0x80, "kernel_function_with_a_long_name_00000", base, "[kernel.kallsyms]"},
        {base + 0x100 * 2999 + 0x42, "kernel_function_with_a_long_name_02999", base + 0x100 * 2999, "[kernel.kallsyms]"},
        {base + 0x100 * 5999, "kernel_function_with_a_long_name_05999", base + 0x100 * 5999, "[kernel.kallsyms]"},
        {0xffffffffc0001010ULL, "module_probe", 0xffffffffc0001000ULL, "[vexo_driver]"},
        {0xffffffffc0002004ULL, "module_remove", 0xffffffffc0002000ULL, "[vexo_driver]"},
    };
    for (const Case& c : cases) {
        std::string name, module;
        uint64_t start = 0, end = 0;
        ASSERT_TRUE(kernel.lookup(c.addr, name, start, end, module)) << std::hex << c.addr;
        EXPECT_EQ(name, c.name) << std::hex << c.addr;
        EXPECT_EQ(start, c.start) << std::hex << c.addr;
        EXPECT_EQ(module, c.module) << std::hex << c.addr;
    }
    // Every function is found at its own start.
    int found = 0;
    for (int i = 0; i < functions; ++i) {
        std::string name, module;
        uint64_t start = 0, end = 0;
        const uint64_t addr = base + 0x100ULL * static_cast<uint64_t>(i);
        if (kernel.lookup(addr, name, start, end, module) && start == addr) ++found;
    }
    EXPECT_EQ(found, functions);
    std::string name, module;
    uint64_t start = 0, end = 0;
    EXPECT_FALSE(kernel.lookup(base - 1, name, start, end, module));
    fs::remove_all(root);
}

}  // namespace
