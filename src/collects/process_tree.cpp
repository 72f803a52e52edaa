#include "collects/process_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "collects/base_collector.h"
#include "utils/logger.h"

namespace ostprof {

namespace {

const Logger& process_tree_logger() {
    static const Logger& l = get_logger("collects.process_tree");
    return l;
}

// Stat descriptors of members kept open at most; the others are opened for
// each pass, so a workload that forks without end cannot use up our
// descriptors.
constexpr size_t kMaxKeptStatFiles = 1024;

}  // namespace

bool parse_proc_stat(std::string_view text, TreeProcess& out) {
    // Field 2, the command name, ends at the last closing parenthesis.
    size_t close = text.rfind(')');
    if (close == std::string_view::npos) return false;
    std::string_view rest = text.substr(close + 1);
    int64_t v[45] = {};
    int field = 3;
    for (; field <= 44; ++field) {
        std::string_view f = procfs::next_field(rest);
        if (f.empty()) break;
        if (field == 3) continue;  // state
        auto x = procfs::parse_int(f);
        if (!x) {
            // Unsigned fields beyond int64 (a signal mask on some kernels)
            // are not among those used.
            if (field == 4 || (field >= 14 && field <= 17) || field == 22 || field >= 43) return false;
            continue;
        }
        v[field] = *x;
    }
    if (field <= 22) return false;
    out.ppid = static_cast<int>(v[4]);
    out.utime = v[14], out.stime = v[15], out.cutime = v[16], out.cstime = v[17];
    out.start_time = static_cast<uint64_t>(v[22]);
    out.guest_time = v[43], out.cguest_time = v[44];
    return true;
}

ProcessTree::ProcessTree(int root_pid, std::string root) : root_pid_(root_pid) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/") root.clear();
    proc_dir_ = root + "/proc";
    buf_.resize(4096);
}

ProcessTree::~ProcessTree() = default;

void ProcessTree::close_all() { member_fds_.clear(); }

bool ProcessTree::read_stat(int pid, TreeProcess& out, UniqueFd& fresh) {
    auto read_fd = [&](int fd) {
        ssize_t n;
        do {
            n = ::pread(fd, buf_.data(), buf_.size(), 0);
        } while (n < 0 && errno == EINTR);
        return n > 0 && parse_proc_stat(std::string_view(buf_.data(), static_cast<size_t>(n)), out);
    };
    auto kept = member_fds_.find(pid);
    if (kept != member_fds_.end()) {
        if (read_fd(kept->second.fd.get()) && out.start_time == kept->second.start_time) return true;
        // The member ended; the pid may belong to a new process by now.
        member_fds_.erase(kept);
    }
    char name[32];
    std::snprintf(name, sizeof name, "%d/stat", pid);
    UniqueFd fd(::openat(::dirfd(dir_.get()), name, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;  // ended since the directory was listed
    if (!read_fd(fd.get())) return false;
    fresh = std::move(fd);
    return true;
}

bool ProcessTree::refresh() {
    members_.clear();
    alive_ = false;
    if (!dir_) {
        dir_ = UniqueDir::open(proc_dir_.c_str());
        if (!dir_) {
            process_tree_logger().debug("Failed to list the processes in {}: {}", proc_dir_,
                           std::system_category().message(errno));
            return false;
        }
    } else {
        ::rewinddir(dir_.get());
    }

    all_.clear();
    fds_.clear();
    size_t root_index = SIZE_MAX;
    while (struct dirent* ent = ::readdir(dir_.get())) {
        if (ent->d_name[0] < '1' || ent->d_name[0] > '9') continue;
        auto pid = procfs::parse_int(ent->d_name);
        if (!pid || *pid <= 0 || *pid > INT32_MAX) continue;
        TreeProcess p;
        UniqueFd fd;
        if (!read_stat(static_cast<int>(*pid), p, fd)) continue;
        p.pid = static_cast<int>(*pid);
        if (p.pid == root_pid_) root_index = all_.size();
        all_.push_back(p);
        fds_.push_back(std::move(fd));
    }

    // The workload is gone when its pid is absent or now names a process
    // that started later.
    bool root_alive = root_index != SIZE_MAX;
    if (root_alive) {
        if (!root_start_) root_start_ = all_[root_index].start_time;
        root_alive = *root_start_ == all_[root_index].start_time;
    }

    // Members: the workload, the members of the last pass that still live,
    // and every process whose parent is a member. Children mostly have
    // larger pids than their parents and /proc lists pids in order, so the
    // passes below usually end after the second.
    std::vector<char> member(all_.size(), 0);
    member_pids_.clear();
    if (root_alive) {
        for (size_t i = 0; i < all_.size(); ++i) {
            auto prev = previous_members_.find(all_[i].pid);
            if (i == root_index || (prev != previous_members_.end() && prev->second == all_[i].start_time)) {
                member[i] = 1;
                member_pids_.insert(all_[i].pid);
            }
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = 0; i < all_.size(); ++i) {
                if (member[i] || !member_pids_.count(all_[i].ppid)) continue;
                member[i] = 1;
                member_pids_.insert(all_[i].pid);
                changed = true;
            }
        }
    }

    previous_members_.clear();
    for (size_t i = 0; i < all_.size(); ++i) {
        const TreeProcess& p = all_[i];
        // An empty entry means the member's kept descriptor served.
        const bool is_kept = !fds_[i];
        if (member[i]) {
            members_.push_back(p);
            previous_members_.emplace(p.pid, p.start_time);
            if (!is_kept && member_fds_.size() < kMaxKeptStatFiles)
                member_fds_[p.pid] = KeptFile{std::move(fds_[i]), p.start_time};
        } else if (is_kept) {
            member_fds_.erase(p.pid);
        }
    }
    // Descriptors of processes outside the tree are not kept.
    fds_.clear();
    // Kept descriptors of members that were not listed this time.
    for (auto it = member_fds_.begin(); it != member_fds_.end();) {
        if (!previous_members_.count(it->first)) {
            it = member_fds_.erase(it);
        } else {
            ++it;
        }
    }
    if (!root_alive) return false;
    alive_ = true;
    std::sort(members_.begin(), members_.end(), [this](const TreeProcess& a, const TreeProcess& b) {
        if ((a.pid == root_pid_) != (b.pid == root_pid_)) return a.pid == root_pid_;
        return a.pid < b.pid;
    });
    return true;
}

}  // namespace ostprof
