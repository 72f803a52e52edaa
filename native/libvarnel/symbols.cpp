/*
 * Turns sampled addresses into symbols and call stacks. ProcessSymbols::stack_for takes a chain of
 * addresses and has resolve look up each one: kernel addresses go to KernelSymbols, read once from
 * /proc/kallsyms, and others go through the process's module maps to an ElfModule, which turns a
 * file offset into a virtual address and finds the symbol there. ElfModule objects are shared
 * between processes and lock themselves during lookups, while ProcessSymbols takes no lock, so its
 * callers must serialise their calls. The symbols, texts and stacks handed out belong to the
 * ProcessSymbols that made them.
 */
#include "symbols.h"

#include <cxxabi.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gelf.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kernel_handles.h"

namespace varnel {

namespace {

const char* const UNKNOWN = "UNKNOWN";

// `path` must start with a slash: when the root ends in one, the first character of the path is
// dropped, so "/mnt/" and "/proc/kallsyms" give "/mnt/proc/kallsyms".
std::string join_root(const std::string& root, const std::string& path) {
    if (root.empty() || root == "/") return path;
    if (root.back() == '/') return root + path.substr(1);
    return root + path;
}

}  // namespace

std::string demangle(const std::string& name) {
    // Only names starting with "_Z" are C++ mangled names; C names come back unchanged, as do
    // names the demangler rejects.
    if (name.size() < 2 || name[0] != '_' || name[1] != 'Z') return name;
    int status = 0;
    char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || out == nullptr) return name;
    std::string result(out);
    // __cxa_demangle allocates its result with malloc, so it has to be released with free after
    // the copy.
    std::free(out);
    return result;
}

// Appends the executable, named mappings of a process to `maps` and leaves what is already there.
// False means only that the file could not be opened; a process without such mappings gives true
// and adds nothing.
bool read_process_maps(const std::string& root, int pid, std::vector<ModuleMap>& maps) {
    auto file = native_common::UniqueFile::open(join_root(root, "/proc/" + std::to_string(pid) + "/maps").c_str(), "re");
    if (!file) return false;
    char line[4096 + 256];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        unsigned long start = 0, end = 0, pgoff = 0, inode = 0;
        char perms[8] = {0};
        int path_pos = 0;
        // Five conversions count towards the result: the skipped device field (%*s) and the
        // position (%n) do not. %n follows the blanks after the inode, so `path_pos` is where the
        // path begins, and a path containing spaces is taken whole.
        if (std::sscanf(line, "%lx-%lx %7s %lx %*s %lu %n", &start, &end, perms, &pgoff, &inode, &path_pos) < 5) {
            continue;
        }
        if (std::strchr(perms, 'x') == nullptr) continue;
        std::string path = path_pos > 0 ? std::string(line + path_pos) : std::string();
        while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
        // Anonymous mappings have no path, hence no file to take symbols from. Bracketed names
        // such as the vDSO's are kept, because resolve recognises that one by name.
        if (path.empty()) continue;
        maps.push_back({start, end, pgoff, path});
    }
    return true;
}

// ---------------------------------------------------------------- kernel

KernelSymbols::KernelSymbols(const std::string& root) : root_(root) {}

// Reads the symbol table on the first call; concurrent callers wait in call_once for that read to
// end. A file that cannot be opened is not tried again, and every later call returns false because
// `entries_` stays empty.
bool KernelSymbols::load() const {
    std::call_once(once_, [this] {
        native_common::UniqueFd fd(::open(join_root(root_, "/proc/kallsyms").c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return;
        // Index 0 is the kernel proper, the module of each symbol whose line names none. Loadable
        // modules get the following indexes as they first appear, and keep the brackets around
        // their names.
        modules_.push_back("[kernel.kallsyms]");
        std::unordered_map<std::string, uint32_t> module_ids;
        bool sorted = true;
        // "<hex address> <type> <name>[\t[<module>]]"; only code symbols are kept.
        auto take = [&](const char* p, const char* eol) {
            uint64_t addr = 0;
            const char* q = p;
            for (; q < eol && std::isxdigit(static_cast<unsigned char>(*q)); ++q) {
                addr = (addr << 4) | static_cast<uint64_t>(*q <= '9' ? *q - '0' : (*q | 0x20) - 'a' + 10);
            }
            // Address 0 is what the kernel shows to readers it hides addresses from; if all lines
            // are like that, no entry is kept and load reports failure. The length test makes sure
            // that at least one character of a name follows the type.
            if (addr == 0 || q + 3 >= eol || q[0] != ' ' || q[2] != ' ' ||
                !(q[1] == 't' || q[1] == 'T' || q[1] == 'w' || q[1] == 'W')) {
                return;
            }
            const char* name = q + 3;
            const char* name_end = name;
            while (name_end < eol && *name_end != '\t' && *name_end != ' ') ++name_end;
            uint32_t module = 0;
            if (name_end + 1 < eol && *name_end == '\t' && name_end[1] == '[') {
                std::string m(name_end + 1, eol);
                auto it = module_ids.find(m);
                if (it == module_ids.end()) {
                    it = module_ids.emplace(m, static_cast<uint32_t>(modules_.size())).first;
                    modules_.push_back(m);
                }
                module = it->second;
            }
            if (!entries_.empty() && addr < entries_.back().addr) sorted = false;
            // The name is stored as an offset into `names_`, not as a pointer, because that buffer
            // moves as it grows. Each name is ended with a zero byte so that lookup can read it as
            // a C string.
            entries_.push_back({addr, static_cast<uint32_t>(names_.size()), module});
            names_.insert(names_.end(), name, name_end);
            names_.push_back('\0');
        };
        // The file is several megabytes on a large kernel: lines are taken
        // from each block as it is read, not from a copy of the whole text.
        std::string partial;  // a line cut by the end of a block
        char buf[1 << 16];
        for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) {
            const char* p = buf;
            const char* end = buf + n;
            while (p < end) {
                const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
                if (eol == nullptr) {
                    partial.append(p, end);
                    break;
                }
                // A line that lies wholly in the block is parsed in place. Otherwise its beginning
                // waits in `partial`, and the part up to this line end completes it.
                if (partial.empty()) {
                    take(p, eol);
                } else {
                    partial.append(p, eol);
                    take(partial.data(), partial.data() + partial.size());
                    partial.clear();
                }
                p = eol + 1;
            }
        }
        // The last line may lack a newline, in which case it is still waiting here.
        if (!partial.empty()) take(partial.data(), partial.data() + partial.size());
        // lookup searches by halves and needs ascending addresses. The sort is skipped when the
        // file was already in order, and being stable it keeps symbols of equal address in file
        // order.
        if (!sorted) {
            std::stable_sort(entries_.begin(), entries_.end(),
                             [](const Entry& a, const Entry& b) { return a.addr < b.addr; });
        }
    });
    return !entries_.empty();
}

// Finds the last symbol starting at or before `addr`; of several at one address, the last in file
// order. The table has no sizes, so a symbol ends where the next begins: with symbols at 0x1000
// and 0x1080, address 0x1010 gives start 0x1000 and end 0x1080. The final symbol has no successor
// and gets an end equal to its start.
bool KernelSymbols::lookup(uint64_t addr, std::string& name, uint64_t& start, uint64_t& end,
                           std::string& module) const {
    if (!load()) return false;
    auto it = std::upper_bound(entries_.begin(), entries_.end(), addr,
                               [](uint64_t a, const Entry& e) { return a < e.addr; });
    if (it == entries_.begin()) return false;
    auto next = it;
    --it;
    name = names_.data() + it->name;
    start = it->addr;
    end = next != entries_.end() ? next->addr : it->addr;
    module = modules_[it->module];
    return true;
}

// ---------------------------------------------------------------- ELF files

namespace {

// The CRC-32 that a debug link records of its debug file.
uint32_t file_crc32(int fd) {
    // Built once: entry i is the remainder of the byte i after eight steps of the bit-reversed
    // polynomial, so the loop below can take a whole byte per step.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    unsigned char buf[1 << 16];
    off_t at = 0;
    // pread leaves the descriptor's own position alone, so whoever uses `fd` next still finds it
    // where it was.
    for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) {
        for (ssize_t i = 0; i < n; ++i) crc = table[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// Whether the file open at `fd` is the debug file of `mod`: the same build
// ID when the module has one, else the CRC its debug link records.
bool debug_file_matches(Dwfl_Module* mod, int fd, uint32_t debuglink_crc) {
    const unsigned char* bits = nullptr;
    GElf_Addr vaddr = 0;
    const int len = dwfl_module_build_id(mod, &bits, &vaddr);
    // Without a build ID the whole file has to be read for its checksum, so this is the slow way.
    if (len <= 0) return file_crc32(fd) == debuglink_crc;
    Elf* elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    if (elf == nullptr) return false;
    const void* id = nullptr;
    const ssize_t id_len = dwelf_elf_gnu_build_id(elf, &id);
    // `len` is positive here, while a missing ID gives 0 and an error -1, so the length test also
    // keeps memcmp away from an unset `id`.
    const bool same = id_len == len && std::memcmp(id, bits, static_cast<size_t>(len)) == 0;
    elf_end(elf);
    return same;
}

// Separate debug files are looked for on this machine only: under
// /usr/lib/debug/.build-id by build ID, then by the file's debug link next
// to it, in its .debug directory and under /usr/lib/debug. elfutils' standard
// search would go on to the debuginfod servers that DEBUGINFOD_URLS names,
// i.e. download from the network in the middle of a parse; a profiler on a
// production server must not do that.
int find_local_debuginfo(Dwfl_Module* mod, void** userdata, const char* modname, Dwarf_Addr base,
                         const char* file_name, const char* debuglink_file, GElf_Word debuglink_crc,
                         char** debuginfo_file_name) {
    const int by_id = dwfl_build_id_find_debuginfo(mod, userdata, modname, base, file_name, debuglink_file,
                                                   debuglink_crc, debuginfo_file_name);
    // A descriptor found by build ID is final. Without a file name or a debug link there is
    // nothing to build further candidates from, so the negative answer is passed on.
    if (by_id >= 0 || file_name == nullptr || debuglink_file == nullptr || debuglink_file[0] == '\0') return by_id;
    const std::string file(file_name);
    const size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
    const std::string link(debuglink_file);
    // The debug tree mirrors the file's directory: for /opt/app/libx.so with the link libx.debug
    // this is /usr/lib/debug/opt/app/libx.debug. A relative directory gets a slash put before it.
    const std::string under_debug = "/usr/lib/debug" + (dir[0] == '/' ? dir : "/" + dir) + "/" + link;
    for (const std::string& candidate : {dir + "/" + link, dir + "/.debug/" + link, under_debug}) {
        // A debug link may carry the file's own name. The candidate beside it is then the file
        // itself, whose build ID would match although it is not a separate debug file.
        if (candidate == file) continue;
        const int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (!debug_file_matches(mod, fd, debuglink_crc)) {
            ::close(fd);
            continue;
        }
        *debuginfo_file_name = ::strdup(candidate.c_str());
        // The open descriptor and the strdup'ed path both pass to elfutils, which closes and frees
        // them; neither may be released here.
        return fd;
    }
    errno = ENOENT;
    return -1;
}

}  // namespace

void ElfModule::DwflEnd::operator()(Dwfl* dwfl) const { dwfl_end(dwfl); }

// Opens one ELF file in a libdwfl session of its own and gathers its load segments and symbols.
// With a negative `fd` libdwfl opens `path` itself; otherwise it reads the descriptor and `path`
// is just a label. On failure `module_` stays or becomes null, which makes both lookup methods
// return false.
ElfModule::ElfModule(const std::string& path, int fd) : path_(path) {
    static const Dwfl_Callbacks callbacks = {
        .find_elf = dwfl_build_id_find_elf,
        .find_debuginfo = find_local_debuginfo,
        .section_address = dwfl_offline_section_address,
        .debuginfo_path = nullptr,
    };
    dwfl_.reset(dwfl_begin(&callbacks));
    if (!dwfl_) {
        // No session exists to take the descriptor over, so it has to be closed here.
        if (fd >= 0) ::close(fd);
        return;
    }
    dwfl_report_begin(dwfl_.get());
    // The session owns `fd` from here on.
    module_ = dwfl_report_elf(dwfl_.get(), path.c_str(), path.c_str(), fd, 0, true);
    dwfl_report_end(dwfl_.get(), nullptr, nullptr);
    if (module_ == nullptr) return;
    GElf_Addr bias = 0;
    Elf* elf = dwfl_module_getelf(module_, &bias);
    if (elf == nullptr) {
        module_ = nullptr;
        return;
    }
    // libdwfl may place the module at addresses shifted from those in the file. `bias_` is that
    // shift: it is subtracted from what libdwfl reports and added to what it is asked, so the rest
    // of the class works with the file's own addresses.
    bias_ = bias;
    size_t phnum = 0;
    if (elf_getphdrnum(elf, &phnum) != 0) phnum = 0;
    for (size_t i = 0; i < phnum; ++i) {
        GElf_Phdr phdr;
        if (gelf_getphdr(elf, static_cast<int>(i), &phdr) == nullptr) continue;
        // Only loadable segments tie file offsets to virtual addresses, which is what
        // offset_to_vaddr needs.
        if (phdr.p_type == PT_LOAD) segments_.push_back({phdr.p_offset, phdr.p_filesz, phdr.p_vaddr});
    }
    read_symbols();
}

ElfModule::~ElfModule() = default;

void ElfModule::read_symbols() {
    // The symbols elfutils answers with: defined ones that are not sections,
    // files or thread-local data, from the full table when there is one
    // (also from separate debug files), else from the dynamic one.
    const int count = dwfl_module_getsymtab(module_);
    // Entry 0 of an ELF symbol table is the reserved null symbol. A failed count is negative, so
    // the loop then does not run.
    for (int i = 1; i < count; ++i) {
        GElf_Sym sym;
        GElf_Addr addr = 0;
        GElf_Word shndx = 0;
        Elf* elf = nullptr;
        Dwarf_Addr bias = 0;
        const char* name = dwfl_module_getsym_info(module_, i, &sym, &addr, &shndx, &elf, &bias);
        if (name == nullptr || name[0] == '\0' || shndx == SHN_UNDEF) continue;
        const int type = GELF_ST_TYPE(sym.st_info);
        if (type == STT_SECTION || type == STT_FILE || type == STT_TLS) continue;
        const int bind = GELF_ST_BIND(sym.st_info);
        // The rank orders bindings for find: 0 for global, 1 for weak, 2 for the others. `name` is
        // not copied; it points into tables that the libdwfl session keeps mapped.
        Code code{addr - bias_, sym.st_size, name, bind == STB_GLOBAL ? 0 : bind == STB_WEAK ? 1 : 2, 0, 0};
        // A label without size only names addresses of its own section; an
        // absolute one only its own address.
        code.section_start = code.start;
        code.section_end = code.start + 1;
        if (sym.st_size == 0 && shndx < SHN_LORESERVE && elf != nullptr) {
            GElf_Shdr shdr;
            Elf_Scn* scn = elf_getscn(elf, shndx);
            if (scn != nullptr && gelf_getshdr(scn, &shdr) != nullptr) {
                // `bias` belongs to the file this symbol came from, perhaps a separate debug file,
                // and `bias_` to the main one. Adding the first and taking off the second puts the
                // section in the main file's addresses.
                code.section_start = shdr.sh_addr + bias - bias_;
                code.section_end = code.section_start + shdr.sh_size;
            }
        }
        code_.push_back(code);
    }
    GElf_Addr bias = 0;
    // The made-up stub names have to be added before the sort and before `max_end_` is computed,
    // since both cover all of `code_`.
    if (Elf* elf = dwfl_module_getelf(module_, &bias); elf != nullptr) read_plt_entries(elf);
    // Ascending start for the binary searches, the better binding first at equal starts. The
    // stable sort keeps the symbol table's order for the rest, on which find's last tie-break
    // relies.
    std::stable_sort(code_.begin(), code_.end(), [](const Code& a, const Code& b) {
        return a.start != b.start ? a.start < b.start : a.rank < b.rank;
    });
    max_end_.resize(code_.size());
    // `max_end_[i]` is the furthest end among symbols 0 to i, so a search going backwards knows
    // when to stop. With one symbol at 0x100 of size 0x100 and one at 0x120 of size 0x10, both
    // entries are 0x200: the first still covers addresses after the second has ended.
    uint64_t reach = 0;
    for (size_t i = 0; i < code_.size(); ++i) {
        reach = std::max(reach, code_[i].start + code_[i].size);
        max_end_[i] = reach;
    }
}

// The stubs of the procedure linkage table have no symbols; each is named
// after the function it jumps to, "name@plt". The n-th relocation of the
// PLT's relocation section belongs to the n-th stub: in .plt.sec when the
// file has one (16 bytes each), else in .plt after its header (16 bytes on
// x86, 32 on ARM; stubs of sh_entsize or 16 bytes). The stubs of .plt.got
// (x86-64: functions whose address is also taken) each jump through a GOT
// slot, which a dynamic relocation names.
void ElfModule::read_plt_entries(Elf* elf) {
    size_t shstrndx = 0;
    if (elf_getshdrstrndx(elf, &shstrndx) != 0) return;
    GElf_Ehdr ehdr;
    if (gelf_getehdr(elf, &ehdr) == nullptr) return;
    Elf_Scn *plt = nullptr, *plt_sec = nullptr, *plt_got = nullptr, *rela_plt = nullptr, *rela_dyn = nullptr;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) == nullptr) continue;
        // Beside finding the PLT, this pass records each executable section for
        // unnamed_code_start, whether or not the section has a readable name.
        if ((shdr.sh_flags & SHF_EXECINSTR) && shdr.sh_size > 0) {
            code_ranges_.emplace_back(shdr.sh_addr, shdr.sh_addr + shdr.sh_size);
        }
        const char* name = elf_strptr(elf, shstrndx, shdr.sh_name);
        if (name == nullptr) continue;
        const std::string_view n(name);
        const bool relocations = shdr.sh_type == SHT_RELA || shdr.sh_type == SHT_REL;
        if (n == ".plt") plt = scn;
        else if (n == ".plt.sec") plt_sec = scn;
        else if (n == ".plt.got") plt_got = scn;
        else if ((n == ".rela.plt" || n == ".rel.plt") && relocations) rela_plt = scn;
        else if ((n == ".rela.dyn" || n == ".rel.dyn") && relocations) rela_dyn = scn;
    }
    std::sort(code_ranges_.begin(), code_ranges_.end());
    auto header = [](Elf_Scn* scn) {
        GElf_Shdr shdr{};
        if (scn != nullptr) gelf_getshdr(scn, &shdr);
        return shdr;
    };
    auto add = [&](uint64_t start, uint64_t size, const char* name) {
        // `code_` keeps a pointer to the text of this string, so the strings in `made_names_` must
        // not move when more are added. Stubs get the local rank 2 and lose to global or weak
        // symbols at the same address.
        made_names_.push_back(std::string(name) + "@plt");
        code_.push_back(Code{start, size, made_names_.back().c_str(), 2, start, start + size});
    };
    // The symbol named by relocation `i` of `scn` and the place it patches.
    auto relocation = [&](Elf_Scn* scn, size_t i, uint64_t& offset) -> const char* {
        const GElf_Shdr shdr = header(scn);
        Elf_Data* data = elf_getdata(scn, nullptr);
        Elf_Scn* sym_scn = elf_getscn(elf, shdr.sh_link);
        Elf_Data* syms = sym_scn != nullptr ? elf_getdata(sym_scn, nullptr) : nullptr;
        if (data == nullptr || syms == nullptr) return nullptr;
        uint64_t sym_index = 0;
        if (shdr.sh_type == SHT_RELA) {
            GElf_Rela r;
            if (gelf_getrela(data, static_cast<int>(i), &r) == nullptr) return nullptr;
            sym_index = GELF_R_SYM(r.r_info);
            offset = r.r_offset;
        } else {
            GElf_Rel r;
            if (gelf_getrel(data, static_cast<int>(i), &r) == nullptr) return nullptr;
            sym_index = GELF_R_SYM(r.r_info);
            offset = r.r_offset;
        }
        GElf_Sym sym;
        // Symbol index 0 means that the relocation names no symbol. The caller then adds no name,
        // but the relocation still counts for its position.
        if (sym_index == 0 || gelf_getsym(syms, static_cast<int>(sym_index), &sym) == nullptr) return nullptr;
        const char* name = elf_strptr(elf, header(sym_scn).sh_link, sym.st_name);
        return name != nullptr && name[0] != '\0' ? name : nullptr;
    };
    auto count = [&](Elf_Scn* scn) {
        const GElf_Shdr shdr = header(scn);
        return shdr.sh_entsize != 0 ? shdr.sh_size / shdr.sh_entsize : 0;
    };

    if (rela_plt != nullptr && (plt != nullptr || plt_sec != nullptr)) {
        const GElf_Shdr stubs = header(plt_sec != nullptr ? plt_sec : plt);
        uint64_t first = stubs.sh_addr, entry = 16;
        // .plt.sec has no header and keeps the values above; only a plain .plt needs its first
        // stub moved past one.
        if (plt_sec == nullptr) {
            entry = stubs.sh_entsize != 0 ? stubs.sh_entsize : 16;
            first += ehdr.e_machine == EM_AARCH64 ? 32 : 16;
        }
        const uint64_t end = stubs.sh_addr + stubs.sh_size;
        // The index advances for nameless relocations too, or all later stubs would get the wrong
        // names. For an x86 .plt at 0x1020 with 16-byte entries, relocation 2 belongs to the stub
        // at 0x1020 + 16 + 2 * 16 = 0x1050. A stub that would run past the section ends the loop.
        for (size_t i = 0, n = count(rela_plt); i < n; ++i) {
            const uint64_t start = first + i * entry;
            if (start + entry > end) break;
            uint64_t slot = 0;
            if (const char* name = relocation(rela_plt, i, slot)) add(start, entry, name);
        }
    }
    if (plt_got != nullptr && rela_dyn != nullptr && ehdr.e_machine == EM_X86_64) {
        // Maps the address of each GOT slot to the function its relocation names; for a repeated
        // slot the first name stays.
        std::unordered_map<uint64_t, const char*> slot_names;
        for (size_t i = 0, n = count(rela_dyn); i < n; ++i) {
            uint64_t slot = 0;
            if (const char* name = relocation(rela_dyn, i, slot)) slot_names.emplace(slot, name);
        }
        const GElf_Shdr stubs = header(plt_got);
        Elf_Data* code = elf_getdata(plt_got, nullptr);
        const uint64_t entry = stubs.sh_entsize != 0 ? stubs.sh_entsize : 8;
        if (code == nullptr || code->d_buf == nullptr) return;
        const auto* bytes = static_cast<const unsigned char*>(code->d_buf);
        for (uint64_t at = 0; at + entry <= code->d_size; at += entry) {
            // "jmp *disp32(%rip)", after an endbr64 and a bnd prefix if any.
            for (uint64_t j = 0; j + 6 <= entry; ++j) {
                if (bytes[at + j] != 0xff || bytes[at + j + 1] != 0x25) continue;
                int32_t disp = 0;
                std::memcpy(&disp, bytes + at + j + 2, 4);
                // The displacement counts from the end of the six-byte jump. For a stub at 0x1100
                // whose jump comes first (j = 0) with displacement 0x2ed2, the slot is 0x1106 +
                // 0x2ed2 = 0x3fd8. An endbr64 before it makes j 4.
                const uint64_t slot = stubs.sh_addr + at + j + 6 + static_cast<int64_t>(disp);
                auto it = slot_names.find(slot);
                if (it != slot_names.end()) add(stubs.sh_addr + at, entry, it->second);
                break;
            }
        }
    }
}

// For code that no symbol names, gives the start of the stretch around `vaddr`: the end of the
// symbols before it, or the start of its executable section if that is later. In a section from
// 0x600 to 0x900 whose last symbol ends at 0x700, address 0x750 gives 0x700. False means that the
// address is in no executable section.
bool ElfModule::unnamed_code_start(uint64_t vaddr, uint64_t& start) const {
    auto range = std::upper_bound(code_ranges_.begin(), code_ranges_.end(), vaddr,
                                  [](uint64_t a, const std::pair<uint64_t, uint64_t>& r) { return a < r.first; });
    if (range == code_ranges_.begin()) return false;
    --range;
    if (vaddr >= range->second) return false;
    start = range->first;
    const size_t last = static_cast<size_t>(
        std::upper_bound(code_.begin(), code_.end(), vaddr, [](uint64_t a, const Code& c) { return a < c.start; }) -
        code_.begin());
    if (last > 0 && max_end_[last - 1] <= vaddr) start = std::max(start, max_end_[last - 1]);
    return true;
}

// Maps a file offset through the load segment that holds it: with a segment at offset 0x1000 and
// address 0x401000, offset 0x1234 gives 0x401234. A segment without file bytes is treated as one
// byte long, so it matches its own offset only.
bool ElfModule::offset_to_vaddr(uint64_t file_offset, uint64_t& vaddr) const {
    for (const auto& s : segments_) {
        if (file_offset >= s.offset && file_offset < s.offset + std::max<uint64_t>(s.filesz, 1)) {
            vaddr = file_offset - s.offset + s.vaddr;
            return true;
        }
    }
    return false;
}

const ElfModule::Code* ElfModule::find(uint64_t vaddr) const {
    // Symbols starting at or before the address: [0, last].
    const size_t last = static_cast<size_t>(
        std::upper_bound(code_.begin(), code_.end(), vaddr, [](uint64_t a, const Code& c) { return a < c.start; }) -
        code_.begin());
    if (last == 0) return nullptr;
    // Of the sized symbols holding the address, global before weak before
    // local, then the one starting last, then the shorter one, then the
    // first in the file. The walk back ends where no earlier symbol reaches
    // the address.
    const Code* best = nullptr;
    auto at_least_as_good = [](const Code& c, const Code& b) {
        if (c.rank != b.rank) return c.rank < b.rank;
        if (c.start != b.start) return c.start > b.start;
        // Equality counts as better because the walk goes backwards: of equal symbols the one met
        // last is the one that came first in the file.
        return c.size <= b.size;
    };
    for (size_t i = last; i > 0 && max_end_[i - 1] > vaddr; --i) {
        const Code& c = code_[i - 1];
        if (c.size == 0 || vaddr - c.start >= c.size) continue;
        if (best == nullptr || at_least_as_good(c, *best)) best = &c;
    }
    if (best != nullptr) return best;
    // Otherwise the closest label without size, if no symbol reaches past
    // its start (such a symbol would own the addresses after the label).
    size_t first = last - 1;
    const uint64_t label = code_[first].start;
    while (first > 0 && code_[first - 1].start == label) --first;
    const Code* sizeless = nullptr;
    // A sized symbol at this start did not hold the address, or the walk above would have found
    // it. It shows where the code ends, so a label beside it must not claim what follows, and the
    // address stays unnamed.
    for (size_t i = first; i < last; ++i) {
        if (code_[i].size != 0) return nullptr;
        if (sizeless == nullptr && vaddr >= code_[i].section_start && vaddr < code_[i].section_end) {
            sizeless = &code_[i];  // the best bound comes first
        }
    }
    if (first > 0 && max_end_[first - 1] > label) return nullptr;
    return sizeless;
}

// Fills `info` for an address in the file's own numbering; false when the module is invalid or no
// symbol fits. The lock covers the demangling cache and the libdwfl session, because one module
// serves many processes. With `dwarf` the source position is added if there is one; a missing one
// does not make the lookup fail.
bool ElfModule::lookup(uint64_t vaddr, bool dwarf, SymbolInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (module_ == nullptr) return false;
    const Code* code = find(vaddr);
    if (code == nullptr) return false;
    info.name = code->name;
    auto d = demangled_.find(code->name);
    if (d == demangled_.end()) d = demangled_.emplace(code->name, demangle(code->name)).first;
    info.demangled = d->second;
    info.start = code->start;
    info.size = code->size;
    if (dwarf) {
        // libdwfl expects its own shifted addresses, hence the bias.
        Dwfl_Line* line = dwfl_module_getsrc(module_, vaddr + bias_);
        if (line != nullptr) {
            int lineno = 0;
            const char* file = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr);
            if (file != nullptr) {
                info.file = file;
                info.line = static_cast<unsigned>(lineno);
            }
        }
    }
    return true;
}

// Asks elfutils' own symbol search instead of find, so the stub names made by read_plt_entries are
// not considered. It fills only name, start and size.
bool ElfModule::lookup_by_library(uint64_t vaddr, SymbolInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (module_ == nullptr) return false;
    GElf_Off offset = 0;
    GElf_Sym sym;
    const char* name = dwfl_module_addrinfo(module_, vaddr + bias_, &offset, &sym, nullptr, nullptr, nullptr);
    if (name == nullptr) return false;
    info.name = name;
    // `offset` is the distance from the symbol's start, which leads back to that start in the
    // file's numbering.
    info.start = vaddr - offset;
    info.size = sym.st_size;
    return true;
}

// Gives the symbols of the vDSO, which has no file on disk, from the copy mapped into this
// process. The image is built once and a failure is remembered. It answers only for a mapping of
// the same length as its own; any other length gives null, since such a mapping holds a different
// image.
std::shared_ptr<ElfModule> vdso_module(uint64_t length) {
    static const std::shared_ptr<ElfModule> own = []() -> std::shared_ptr<ElfModule> {
        const auto base = static_cast<uintptr_t>(getauxval(AT_SYSINFO_EHDR));
        if (base == 0) return nullptr;
        // The image's length is its mapping's, from this process's map.
        std::vector<ModuleMap> maps;
        if (!read_process_maps("/", static_cast<int>(::getpid()), maps)) return nullptr;
        uint64_t size = 0;
        for (const auto& m : maps) {
            if (m.path == VDSO_NAME && m.start == base) size = m.end - m.start;
        }
        if (size == 0) return nullptr;
        // ElfModule reads from a descriptor, so the image is copied into an anonymous memory file.
        // The new module takes that descriptor over, and it is closed here only when the copying
        // fails.
        const int fd = static_cast<int>(::syscall(SYS_memfd_create, "vdso", MFD_CLOEXEC));
        if (fd < 0) return nullptr;
        const char* bytes = reinterpret_cast<const char*>(base);
        for (uint64_t done = 0; done < size;) {
            const ssize_t n = ::write(fd, bytes + done, size - done);
            if (n <= 0) {
                ::close(fd);
                return nullptr;
            }
            done += static_cast<uint64_t>(n);
        }
        auto module = std::make_shared<ElfModule>(VDSO_NAME, fd);
        if (!module->valid()) return nullptr;
        module->image_size = size;
        return module;
    }();
    if (!own || own->image_size != length) return nullptr;
    return own;
}

// Returns one shared module per path, so processes using the same library parse it once. The lock
// is held while a file is parsed: a second caller for that file waits instead of parsing it again,
// and so do callers for other files.
std::shared_ptr<ElfModule> open_elf_module(const std::string& path) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<ElfModule>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
    std::shared_ptr<ElfModule> module;
    if (!path.empty() && path[0] == '/') {
        module = std::make_shared<ElfModule>(path);
        if (!module->valid()) module.reset();
    }
    // Failures are stored as null too, so a path that cannot be opened or is not absolute costs
    // one attempt and not one per sample.
    cache.emplace(path, module);
    return module;
}

// ---------------------------------------------------------------- processes

ProcessSymbols::ProcessSymbols(int pid, std::vector<ModuleMap> maps) : pid_(pid), maps_(std::move(maps)) {
    // find_map and add_map search by halves and need the maps in ascending order of start.
    std::sort(maps_.begin(), maps_.end(), [](const ModuleMap& a, const ModuleMap& b) { return a.start < b.start; });
}

// Puts a map in its sorted place, or replaces the one with the same start. Repeating a known map
// changes nothing and keeps the caches.
void ProcessSymbols::add_map(const ModuleMap& map) {
    auto it = std::lower_bound(maps_.begin(), maps_.end(), map.start,
                               [](const ModuleMap& m, uint64_t s) { return m.start < s; });
    if (it != maps_.end() && it->start == map.start) {
        if (it->path != map.path || it->end != map.end || it->pgoff != map.pgoff) {
            *it = map;
            // The cached answers may come from the replaced map. The Symbol objects themselves
            // stay in `symbols_`, because stacks already handed out point at them.
            cache_.clear();
            dwarf_cache_.clear();
        }
        return;
    }
    maps_.insert(it, map);
}

// Only the last map starting at or before the address is considered; an address at or past its end
// lies in a gap and gives null.
const ModuleMap* ProcessSymbols::find_map(uint64_t addr) const {
    auto it = std::upper_bound(maps_.begin(), maps_.end(), addr,
                               [](uint64_t a, const ModuleMap& m) { return a < m.start; });
    if (it == maps_.begin()) return nullptr;
    --it;
    return addr < it->end ? &*it : nullptr;
}

// Stores each distinct text once and returns a pointer that Symbol fields keep. The strings in
// `texts_` must therefore not move when more are added, nor be changed through the pointer.
char* ProcessSymbols::keep(const std::string& text) {
    auto it = interned_.find(text);
    if (it != interned_.end()) return it->second;
    texts_.push_back(text);
    char* p = texts_.back().data();
    interned_.emplace(text, p);
    return p;
}

// Resolves one address and remembers the answer. An address in no known map, or a kernel address
// without a symbol, gives null, unless `always` asks for a placeholder named UNKNOWN. An address
// inside a map has at least its module filled in, even if no symbol is found.
Symbol* ProcessSymbols::resolve(uint64_t addr, bool dwarf, bool always, const KernelSymbols* kernel) {
    // Answers with and without source lines are kept apart, so that one made without them is not
    // returned to a caller who wants them.
    auto& cache = dwarf ? dwarf_cache_ : cache_;
    auto hit = cache.find(addr);
    if (hit != cache.end()) {
        // A remembered null satisfies only callers that accept null. With `always` the address is
        // resolved again, and the placeholder replaces the null below.
        if (hit->second != nullptr || !always) return hit->second;
    }
    Symbol sym{};
    sym.addr = addr;
    bool found = false;
    if (is_kernel_address(addr)) {
        std::string name, module;
        uint64_t start = 0, end = 0;
        if (kernel != nullptr && kernel->lookup(addr, name, start, end, module)) {
            sym.symbolName = keep(name);
            sym.mangleName = sym.symbolName;
            sym.module = keep(module);
            sym.offset = addr - start;
            sym.codeMapEndAddr = end;
            sym.codeMapAddr = addr;
            found = true;
        }
    } else if (const ModuleMap* map = find_map(addr)) {
        sym.module = keep(map->path);
        found = true;
        uint64_t vaddr = 0;
        SymbolInfo info;
        const bool vdso = map->path == VDSO_NAME;
        auto elf = vdso ? vdso_module(map->end - map->start) : open_elf_module(map->path);
        // The vDSO's mapping starts at its image.
        const uint64_t offset = addr - map->start + (vdso ? 0 : map->pgoff);
        // For a map at 0x7f0000001000 with pgoff 0x1000, address 0x7f0000001234 has file offset
        // 0x1234. If that segment has offset 0x1000 and address 0x2000, `vaddr` is 0x2234.
        if (elf && elf->offset_to_vaddr(offset, vaddr)) {
            sym.codeMapAddr = vaddr;
            uint64_t unnamed = 0;
            if (elf->lookup(vaddr, dwarf, info)) {
                sym.mangleName = keep(info.name);
                sym.symbolName = keep(info.demangled);
                sym.offset = vaddr - info.start;
                // The end is an address in the running process, while codeMapAddr is one in the
                // file. Continuing the example, a function at 0x2200 of size 0x80 gives offset
                // 0x34 and the end 0x7f0000001234 - 0x34 + 0x80 = 0x7f0000001280.
                sym.codeMapEndAddr = addr - sym.offset + info.size;
                if (!info.file.empty()) {
                    sym.fileName = keep(info.file);
                    sym.lineNum = info.line;
                }
            } else if (vdso && elf->unnamed_code_start(vaddr, unnamed)) {
                // The vDSO's own helpers have no symbols in the image: one
                // name for each stretch of them, the same in every run.
                char text[48];
                std::snprintf(text, sizeof text, "%s+0x%llx", VDSO_NAME, static_cast<unsigned long long>(unnamed));
                sym.symbolName = keep(text);
                sym.mangleName = sym.symbolName;
                sym.offset = vaddr - unnamed;
            }
        }
    }
    if (!found && !always) {
        cache.emplace(addr, nullptr);
        return nullptr;
    }
    if (sym.symbolName == nullptr) {
        sym.symbolName = keep(UNKNOWN);
        sym.mangleName = sym.symbolName;
    }
    if (sym.codeMapAddr == 0 && !found) sym.codeMapAddr = 0;
    symbols_.push_back(sym);
    // The caches and stack nodes keep this pointer, so elements of `symbols_` must stay in place
    // as it grows.
    Symbol* out = &symbols_.back();
    cache[addr] = out;
    return out;
}

namespace {
// Caller frames hold return addresses, which may lie just past the end of
// the calling function (a call as its last instruction): look them up one
// byte earlier, inside the call instruction.
uint64_t caller_lookup(uint64_t addr, int frame) { return frame > 0 && addr > 0 ? addr - 1 : addr; }
}  // namespace

// Builds a linked list of one node per address, from the sampled frame (index 0) through `next` to
// its callers, or returns the list made earlier for the same chain. The list stays owned by this
// object and callers must not free it. An empty chain gives null.
Stack* ProcessSymbols::stack_for(const uint64_t* addrs, int n, bool dwarf, const KernelSymbols* kernel) {
    if (n <= 0) return nullptr;
    // Chains repeat a lot; the same chain gives the same nodes.
    uint64_t hash = 1469598103934665603ULL ^ static_cast<uint64_t>(dwarf);
    for (int i = 0; i < n; ++i) hash = (hash ^ addrs[i]) * 1099511628211ULL;
    // The length goes into the top byte, so that chains of different depth are less likely to
    // share a hash.
    hash ^= static_cast<uint64_t>(n) << 56;
    auto it = stacks_.find(hash);
    if (it != stacks_.end()) {
        // Verify the chain really matches (hash collisions are possible).
        Stack* s = it->second;
        int i = 0;
        for (; s != nullptr && i < n; s = s->next, ++i) {
            // Symbols hold the address that was looked up, not the one passed in: a return address
            // 0x401005 in frame 1 is stored as 0x401004. The comparison has to make the same
            // adjustment.
            if (s->symbol->addr != caller_lookup(addrs[i], i)) break;
        }
        if (s == nullptr && i == n) return it->second;
    }
    std::unique_ptr<Stack[]> nodes(new Stack[n]);
    for (int i = 0; i < n; ++i) {
        // `always` is true, so each node gets a symbol; the comparison above reads it without a
        // null check.
        nodes[i].symbol = resolve(caller_lookup(addrs[i], i), dwarf, true, kernel);
        nodes[i].next = i + 1 < n ? &nodes[i + 1] : nullptr;
        nodes[i].prev = i > 0 ? &nodes[i - 1] : nullptr;
    }
    Stack* first = nodes.get();
    stack_blocks_.push_back(std::move(nodes));
    // After a hash collision the newer chain takes the entry. The older nodes stay in
    // `stack_blocks_`, so pointers to them remain valid.
    stacks_[hash] = first;
    return first;
}

}  // namespace varnel
