/*
 * Wraps the symbol library's C records in small C++ views and forwards each lookup, load and
 * release to its function table. A view holds a raw pointer and reads or writes the record through
 * it, so a setter on a library record changes the library's own memory. Symbol and Stack can also
 * build records of their own, whose storage is shared between copies of the view. Lookups return
 * views that own nothing, so they are usable only while the library keeps the record.
 */
#include "varnel/varnel.h"

#include <deque>
#include <new>

#include "corvo/native_api.h"
#include "corvo/text.h"

namespace varnel {

// Backing storage shared by copies of a Symbol. For a view of library memory that was given a
// text, only `texts` is used and `record` stays idle.
struct Symbol::Owned {
    ::Symbol record{};
    // A deque keeps existing elements in place on push_back. A growing vector would move the
    // strings, and short ones stored inside the string object would leave record pointers
    // dangling.
    std::deque<std::string> texts;
};

Symbol::Symbol(::Symbol* native) : rec_(native) {}

Symbol::Symbol(const Values& v) : owned_(std::make_shared<Owned>()) {
    // Must come before the setters, which all write through rec_. As owned_ is already set too,
    // set_text adds to this storage instead of creating another.
    rec_ = &owned_->record;
    set_addr(v.addr);
    set_module(v.module);
    set_symbolName(v.symbolName);
    set_fileName(v.fileName);
    set_lineNum(v.lineNum);
    set_offset(v.offset);
    set_codeMapEndAddr(v.codeMapEndAddr);
    set_codeMapAddr(v.codeMapAddr);
    set_mntPoint(v.mntPoint);
}

// Maps a field to the address of its pointer in the record, so reading and writing share one
// switch. MNT_POINT is handled by the default branch.
char** Symbol::slot(TextField f) const {
    switch (f) {
        case MODULE: return &rec_->module;
        case SYMBOL_NAME: return &rec_->symbolName;
        case MANGLE_NAME: return &rec_->mangleName;
        case FILE_NAME: return &rec_->fileName;
        default: return &rec_->mntPoint;
    }
}

std::optional<std::string> Symbol::text(TextField f) const {
    // The outer optional says whether the field was decoded, the inner one whether the text is
    // present. A null text is therefore cached as well, while a decode that throws leaves the
    // entry empty and the next read tries again.
    if (!cache_[f]) cache_[f] = corvo::decode_text(*slot(f));
    return *cache_[f];
}

void Symbol::set_text(TextField f, const std::optional<std::string>& v) {
    // Drops the decoded value so that the next read through this view sees the new pointer.
    cache_[f].reset();
    if (!v) {
        *slot(f) = nullptr;
        return;
    }
    if (!owned_) {
        // Text written into a view of library memory lives with this view.
        owned_ = std::make_shared<Owned>();
    }
    // Earlier texts are kept until the storage dies: setting the module twice leaves two strings,
    // with the record pointing at the second.
    owned_->texts.push_back(*v);
    *slot(f) = owned_->texts.back().data();
}

unsigned long Symbol::addr() const { return rec_->addr; }
void Symbol::set_addr(unsigned long v) { rec_->addr = v; }
std::optional<std::string> Symbol::module() const { return text(MODULE); }
void Symbol::set_module(const std::optional<std::string>& v) { set_text(MODULE, v); }
std::optional<std::string> Symbol::symbolName() const { return text(SYMBOL_NAME); }
void Symbol::set_symbolName(const std::optional<std::string>& v) { set_text(SYMBOL_NAME, v); }
std::optional<std::string> Symbol::mangleName() const { return text(MANGLE_NAME); }
void Symbol::set_mangleName(const std::optional<std::string>& v) { set_text(MANGLE_NAME, v); }
std::optional<std::string> Symbol::fileName() const { return text(FILE_NAME); }
void Symbol::set_fileName(const std::optional<std::string>& v) { set_text(FILE_NAME, v); }
unsigned Symbol::lineNum() const { return rec_->lineNum; }
void Symbol::set_lineNum(unsigned v) { rec_->lineNum = v; }
unsigned long Symbol::offset() const { return rec_->offset; }
void Symbol::set_offset(unsigned long v) { rec_->offset = v; }
unsigned long Symbol::codeMapEndAddr() const { return rec_->codeMapEndAddr; }
void Symbol::set_codeMapEndAddr(unsigned long v) { rec_->codeMapEndAddr = v; }
unsigned long Symbol::codeMapAddr() const { return rec_->codeMapAddr; }
void Symbol::set_codeMapAddr(unsigned long v) { rec_->codeMapAddr = v; }
std::optional<std::string> Symbol::mntPoint() const { return text(MNT_POINT); }
void Symbol::set_mntPoint(const std::optional<std::string>& v) { set_text(MNT_POINT, v); }

// Holds a caller-built frame together with whatever its raw pointers need to stay valid. The
// owners are type-erased because they are only kept, never read.
struct Stack::Owned {
    ::Stack record{};
    std::shared_ptr<void> symbol_owner;
    std::shared_ptr<void> next_owner;
    std::shared_ptr<void> prev_owner;
};

Stack::Stack(::Stack* native) : rec_(native) {}

// Links one way only: building A with next = B makes A.next() lead to B, but B's own prev is
// unchanged.
Stack::Stack(const std::optional<Symbol>& symbol, const std::optional<Stack>& next,
             const std::optional<Stack>& prev)
    : owned_(std::make_shared<Owned>()) {
    rec_ = &owned_->record;
    rec_->symbol = symbol ? symbol->native() : nullptr;
    rec_->next = next ? next->native() : nullptr;
    rec_->prev = prev ? prev->native() : nullptr;
    // Copies the owner, not the record, so the symbol's storage outlives the Symbol passed in. For
    // a pure view the owner is null and the library alone decides the lifetime.
    if (symbol) owned_->symbol_owner = symbol->owner();
    // The neighbour's storage holds its own owners in turn, so keeping the first frame keeps a
    // whole caller-built chain alive.
    if (next) owned_->next_owner = next->owned_;
    if (prev) owned_->prev_owner = prev->owned_;
}

// The returned view carries no owner, even for a caller-built frame, so this frame or another
// owner must outlive it. The same holds for next() and prev().
std::optional<Symbol> Stack::symbol() const {
    if (rec_->symbol == nullptr) return std::nullopt;
    return Symbol(rec_->symbol);
}

std::optional<Stack> Stack::next() const {
    if (rec_->next == nullptr) return std::nullopt;
    return Stack(rec_->next);
}

std::optional<Stack> Stack::prev() const {
    if (rec_->prev == nullptr) return std::nullopt;
    return Stack(rec_->prev);
}

unsigned long AsmCode::addr() const { return rec_->addr; }
// Unlike Symbol, the assembly views have no cache, so the text is decoded again on each call.
std::optional<std::string> AsmCode::code() const { return corvo::decode_text(rec_->code); }
std::optional<std::string> AsmCode::fileName() const { return corvo::decode_text(rec_->fileName); }
unsigned AsmCode::lineNum() const { return rec_->lineNum; }

std::optional<std::string> StackAsm::fileName() const { return corvo::decode_text(rec_->fileName); }
unsigned long StackAsm::funcStartAddr() const { return rec_->funcStartAddr; }
unsigned long StackAsm::functFileOffset() const { return rec_->functFileOffset; }
// Absent marks the end of the list, which lets a caller walk it until nothing is returned.
std::optional<StackAsm> StackAsm::next() const {
    if (rec_->next == nullptr) return std::nullopt;
    return StackAsm(rec_->next);
}
std::optional<AsmCode> StackAsm::asmCode() const {
    if (rec_->asmCode == nullptr) return std::nullopt;
    return AsmCode(rec_->asmCode);
}

void record_kernel() { corvo::api().SymResolverRecordKernel(); }

void record_module(int pid, bool dwarf) {
    if (dwarf) corvo::api().SymResolverRecordModule(pid);
    else corvo::api().SymResolverRecordModuleNoDwarf(pid);
}

std::optional<Stack> get_stack(int pid, const std::vector<unsigned long>& stacks) {
    // The copy gives the library call a writable array and leaves the caller's list untouched.
    std::vector<unsigned long> addrs(stacks);
    ::Stack* s = corvo::api().StackToHash(pid, addrs.data(), static_cast<int>(addrs.size()));
    if (s == nullptr) return std::nullopt;
    return Stack(s);
}

std::optional<Symbol> get_symbol(int pid, unsigned long addr) {
    ::Symbol* s = corvo::api().SymResolverMapAddr(pid, addr);
    if (s == nullptr) return std::nullopt;
    return Symbol(s);
}

void free_module(int pid) { corvo::api().FreeModuleData(pid); }

void destroy() { corvo::api().SymResolverDestroy(); }

}  // namespace varnel
