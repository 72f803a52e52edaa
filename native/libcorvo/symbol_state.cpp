// Module maps, command names and symbols a sampling task learned from the
// kernel and from /proc.
#include <fstream>

#include "../libvarnel/symbols.h"
#include "common.h"
#include "symbol_state.h"

namespace corvo_lib {

struct SymbolState::Proc {
    std::vector<varnel::ModuleMap> maps;
    std::unique_ptr<varnel::ProcessSymbols> symbols;
    size_t applied = 0;  // maps already handed to `symbols`
    const char* comm = "";
    bool seen = false;
};

SymbolState::SymbolState(std::string root)
    : root_(std::move(root)), kernel_(std::make_unique<varnel::KernelSymbols>(root_)) {}
SymbolState::~SymbolState() = default;

SymbolState::Proc& SymbolState::proc(int pid) {
    auto& p = procs_[pid];
    if (!p) p = std::make_unique<Proc>();
    return *p;
}

const char* SymbolState::intern(const std::string& text) {
    auto it = texts_.find(text);
    if (it != texts_.end()) return it->second->c_str();
    auto owned = std::make_unique<std::string>(text);
    const char* p = owned->c_str();
    texts_.emplace(text, std::move(owned));
    return p;
}

void SymbolState::ensure_process(int pid) {
    Proc& p = proc(pid);
    if (p.seen) return;
    p.seen = true;
    if (pid <= 0) return;
    std::vector<varnel::ModuleMap> maps;
    if (varnel::read_process_maps(root_, pid, maps)) {
        for (auto& m : maps) p.maps.push_back(std::move(m));
    }
    std::string comm;
    if (read_line(under_root(root_, "/proc/" + std::to_string(pid) + "/comm"), comm) && p.comm[0] == '\0') {
        p.comm = intern(comm);
    }
}

void SymbolState::add_map(int pid, uint64_t start, uint64_t len, uint64_t pgoff, const std::string& path) {
    Proc& p = proc(pid);
    p.maps.push_back(varnel::ModuleMap{start, start + len, pgoff, path});
}

void SymbolState::exec_process(int pid) {
    Proc& p = proc(pid);
    p.maps.clear();
    p.applied = 0;
    // Records resolved before the exec keep pointing at the old symbols.
    if (p.symbols) retired_.push_back(std::move(p.symbols));
}

void SymbolState::set_comm(int pid, const std::string& comm) {
    Proc& p = proc(pid);
    p.seen = true;
    p.comm = intern(comm);
}

void SymbolState::exit_process(int pid) { exited_.push_back(pid); }

void SymbolState::forget_exited() {
    // A process is forgotten one call after its end was seen: a sample it
    // took on another CPU just before may come with the next read.
    for (int pid : exited_before_) procs_.erase(pid);
    exited_before_.swap(exited_);
    exited_.clear();
    retired_.clear();
}

void SymbolState::fork_process(int parent, int child) {
    // A pid used again is a new process, not the one that ended.
    std::erase(exited_, child);
    std::erase(exited_before_, child);
    Proc& c = proc(child);
    auto it = procs_.find(parent);
    if (it != procs_.end()) {
        c.maps = it->second->maps;
        c.comm = it->second->comm;
    }
    c.seen = true;
}

const char* SymbolState::comm(int pid) {
    auto it = procs_.find(pid);
    return it == procs_.end() ? "" : it->second->comm;
}

Stack* SymbolState::stack_for(int pid, const uint64_t* addrs, int n, bool dwarf) {
    Proc& p = proc(pid);
    if (!p.symbols) {
        p.symbols = std::make_unique<varnel::ProcessSymbols>(pid, p.maps);
        p.applied = p.maps.size();
    }
    // Maps learned after the first resolution.
    for (; p.applied < p.maps.size(); ++p.applied) p.symbols->add_map(p.maps[p.applied]);
    return p.symbols->stack_for(addrs, n, dwarf, kernel_.get());
}

void SymbolState::load_kernel_symbols() const { kernel_->load(); }

}  // namespace corvo_lib
