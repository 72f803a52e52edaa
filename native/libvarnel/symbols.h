// Address-to-symbol resolution shared by the symbol and PMU libraries:
// kernel symbols from kallsyms, user symbols and source lines through
// elfutils, per-process module maps that outlive the process they describe.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "libcorvo/symbol.h"

struct Dwfl;
struct Dwfl_Module;
typedef struct Elf Elf;

namespace varnel {

// One executable mapping of a process, as /proc/<pid>/maps or an mmap record
// of the kernel describes it.
struct ModuleMap {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t pgoff = 0;
    std::string path;
};

// Parses the executable mappings of /proc/<pid>/maps under `root`.
// Returns false when the file cannot be read.
bool read_process_maps(const std::string& root, int pid, std::vector<ModuleMap>& maps);

// What a lookup in one file or in the kernel found.
struct SymbolInfo {
    std::string name;       // as stored (mangled)
    std::string demangled;  // filled by ElfModule::lookup
    uint64_t start = 0;     // symbol start, file address
    uint64_t size = 0;
    std::string file;       // source file, with line information only
    unsigned line = 0;
};

// One ELF file opened for symbol lookups. Its code symbols are read once
// into a table sorted by address, so a lookup is a binary search instead of
// elfutils' walk over the whole symbol table; source lines still come from
// elfutils, which indexes them itself.
class ElfModule {
public:
    // Opens the file at `path`, or, with `fd` (taken over), the image it
    // holds under the name `path`.
    explicit ElfModule(const std::string& path, int fd = -1);
    ~ElfModule();
    ElfModule(const ElfModule&) = delete;
    ElfModule& operator=(const ElfModule&) = delete;

    bool valid() const { return module_ != nullptr; }
    // Bytes of an image read from memory (the vDSO); 0 for a file.
    uint64_t image_size = 0;
    // File virtual address of a byte at `file_offset`.
    bool offset_to_vaddr(uint64_t file_offset, uint64_t& vaddr) const;
    // The symbol holding `vaddr` (a file address) and, with `dwarf`, its
    // source line. `demangled` is filled too.
    bool lookup(uint64_t vaddr, bool dwarf, SymbolInfo& info);
    // The same question answered by elfutils' own search (slow; a reference
    // for checking the table).
    bool lookup_by_library(uint64_t vaddr, SymbolInfo& info);
    // Where the stretch of code without a symbol that holds `vaddr` starts:
    // the end of the symbols before it, or the start of its section. False
    // outside the code sections.
    bool unnamed_code_start(uint64_t vaddr, uint64_t& start) const;

private:
    struct Segment {
        uint64_t offset;
        uint64_t filesz;
        uint64_t vaddr;
    };
    struct Code {
        uint64_t start;  // file address
        uint64_t size;
        const char* name;  // in the ELF file's string table, alive with the session
        int rank;          // binding preference at equal addresses: global, weak, local
        uint64_t section_start;  // labels without size: the addresses they may name
        uint64_t section_end;
    };
    struct DwflEnd {
        void operator()(::Dwfl* dwfl) const;
    };
    void read_symbols();
    void read_plt_entries(Elf* elf);
    const Code* find(uint64_t vaddr) const;

    std::string path_;
    // The session that holds the open file and its debug information.
    std::unique_ptr<::Dwfl, DwflEnd> dwfl_;
    ::Dwfl_Module* module_ = nullptr;
    uint64_t bias_ = 0;
    std::vector<Segment> segments_;
    std::vector<Code> code_;         // sorted by start, then by rank
    std::vector<uint64_t> max_end_;  // furthest end of code_[0..i]
    std::deque<std::string> made_names_;                      // "name@plt" of the PLT entries
    std::vector<std::pair<uint64_t, uint64_t>> code_ranges_;  // executable sections, file addresses
    std::unordered_map<const char*, std::string> demangled_;
    std::mutex mutex_;
};

// Kernel symbols of one kallsyms file, sorted by address.
class KernelSymbols {
public:
    // The file is read on the first lookup (or `load`), not before.
    explicit KernelSymbols(const std::string& root = "/");
    bool load() const;
    // Name, start and module ("[kernel.kallsyms]" or "[module]") of `addr`.
    bool lookup(uint64_t addr, std::string& name, uint64_t& start, uint64_t& end, std::string& module) const;

private:
    // Names live back to back in one buffer; entries are small and sort fast.
    struct Entry {
        uint64_t addr;
        uint32_t name;    // offset in names_
        uint32_t module;  // index in modules_
    };
    std::string root_;
    mutable std::once_flag once_;
    mutable std::vector<Entry> entries_;
    mutable std::vector<char> names_;
    mutable std::vector<std::string> modules_;
};

// Process-wide cache of opened ELF files by path.
std::shared_ptr<ElfModule> open_elf_module(const std::string& path);

// The name the kernel gives the vDSO mapping.
inline constexpr const char* VDSO_NAME = "[vdso]";

// The vDSO image of this process, for resolving a [vdso] mapping of
// `length` bytes: the kernel maps the same image into every process of the
// same kind, so a mapping of another length (another kind) gets nothing.
std::shared_ptr<ElfModule> vdso_module(uint64_t length);

// Symbols of one process: its module maps and the symbols resolved so far.
// The Symbol records it hands out stay valid as long as the object lives.
class ProcessSymbols {
public:
    ProcessSymbols(int pid, std::vector<ModuleMap> maps);
    int pid() const { return pid_; }
    // Adds or replaces the mapping that starts at `map.start`.
    void add_map(const ModuleMap& map);
    // Resolves `addr`; null when no module holds it (unless `always`, then a
    // record named "UNKNOWN" comes back).
    Symbol* resolve(uint64_t addr, bool dwarf, bool always, const KernelSymbols* kernel);
    // Frames of a chain, first = the sampled frame.
    Stack* stack_for(const uint64_t* addrs, int n, bool dwarf, const KernelSymbols* kernel);

private:
    const ModuleMap* find_map(uint64_t addr) const;
    char* keep(const std::string& text);

    int pid_;
    std::vector<ModuleMap> maps_;  // sorted by start
    std::unordered_map<uint64_t, Symbol*> cache_;
    std::unordered_map<uint64_t, Symbol*> dwarf_cache_;
    std::deque<Symbol> symbols_;
    std::deque<std::string> texts_;
    std::unordered_map<std::string, char*> interned_;
    std::unordered_map<uint64_t, Stack*> stacks_;
    std::vector<std::unique_ptr<Stack[]>> stack_blocks_;
};

// Demangles a C++ name; other names come back unchanged.
std::string demangle(const std::string& name);

// True for a kernel-space address on this architecture.
inline bool is_kernel_address(uint64_t addr) { return addr >= 0xffff000000000000ULL; }

}  // namespace varnel
