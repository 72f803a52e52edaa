// Symbol side of the binding: views of the symbol and call-stack records of
// the symbol library, and one operation per library call.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct Symbol;
struct Stack;
struct AsmCode;
struct StackAsm;

namespace varnel {

// View of a `Symbol` record. Texts are decoded on first read and cached; a
// null text reads as absent; invalid UTF-8 throws corvo::DecodeError.
class Symbol {
public:
    struct Values {
        unsigned long addr = 0;
        std::optional<std::string> module{};
        std::optional<std::string> symbolName{};
        std::optional<std::string> fileName{};
        unsigned lineNum = 0;
        unsigned long offset = 0;
        unsigned long codeMapEndAddr = 0;
        unsigned long codeMapAddr = 0;
        std::optional<std::string> mntPoint{};
    };

    // A view of library memory.
    explicit Symbol(::Symbol* native);
    // A record of the caller's own (its `mangleName` stays empty).
    explicit Symbol(const Values& values);

    unsigned long addr() const;
    void set_addr(unsigned long v);
    std::optional<std::string> module() const;
    void set_module(const std::optional<std::string>& v);
    std::optional<std::string> symbolName() const;
    void set_symbolName(const std::optional<std::string>& v);
    std::optional<std::string> mangleName() const;
    void set_mangleName(const std::optional<std::string>& v);
    std::optional<std::string> fileName() const;
    void set_fileName(const std::optional<std::string>& v);
    unsigned lineNum() const;
    void set_lineNum(unsigned v);
    unsigned long offset() const;
    void set_offset(unsigned long v);
    unsigned long codeMapEndAddr() const;
    void set_codeMapEndAddr(unsigned long v);
    unsigned long codeMapAddr() const;
    void set_codeMapAddr(unsigned long v);
    std::optional<std::string> mntPoint() const;
    void set_mntPoint(const std::optional<std::string>& v);

    ::Symbol* native() const { return rec_; }
    // Storage of a record built by the caller (null for a pure view).
    std::shared_ptr<void> owner() const { return owned_; }

private:
    enum TextField { MODULE, SYMBOL_NAME, MANGLE_NAME, FILE_NAME, MNT_POINT, TEXT_FIELDS };
    std::optional<std::string> text(TextField f) const;
    void set_text(TextField f, const std::optional<std::string>& v);
    char** slot(TextField f) const;

    struct Owned;
    ::Symbol* rec_ = nullptr;
    std::shared_ptr<Owned> owned_;
    mutable std::array<std::optional<std::optional<std::string>>, TEXT_FIELDS> cache_;
};

// View of one call-stack frame; `next` leads to the caller.
class Stack {
public:
    explicit Stack(::Stack* native);
    // A frame of the caller's own, linked to the given frames' records.
    Stack(const std::optional<Symbol>& symbol, const std::optional<Stack>& next, const std::optional<Stack>& prev);

    std::optional<Symbol> symbol() const;
    std::optional<Stack> next() const;
    std::optional<Stack> prev() const;

    ::Stack* native() const { return rec_; }

private:
    struct Owned;
    ::Stack* rec_ = nullptr;
    std::shared_ptr<Owned> owned_;
};

class AsmCode {
public:
    explicit AsmCode(::AsmCode* native) : rec_(native) {}
    unsigned long addr() const;
    std::optional<std::string> code() const;
    std::optional<std::string> fileName() const;
    unsigned lineNum() const;

private:
    ::AsmCode* rec_;
};

class StackAsm {
public:
    explicit StackAsm(::StackAsm* native) : rec_(native) {}
    std::optional<std::string> fileName() const;
    unsigned long funcStartAddr() const;
    unsigned long functFileOffset() const;
    std::optional<StackAsm> next() const;
    std::optional<AsmCode> asmCode() const;

private:
    ::StackAsm* rec_;
};

// Loads the kernel's symbols (status dropped).
void record_kernel();
// Loads the symbols of a process's modules, with line information when
// `dwarf` (status dropped).
void record_module(int pid, bool dwarf = true);
// The resolved stack of an address list, first address = first frame.
std::optional<Stack> get_stack(int pid, const std::vector<unsigned long>& stacks);
// The symbol of one address, absent when not resolved.
std::optional<Symbol> get_symbol(int pid, unsigned long addr);
void free_module(int pid);
void destroy();

}  // namespace varnel
