// A scratch root directory for collector tests: fixture trees are copied in,
// and later fixture files overwrite the same inodes, so descriptors that a
// collector keeps open see the new content as they would under /proc.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "collects/base_collector.h"
#include "support/capture.h"
#include "utils/logger.h"
#include "utils/value.h"

namespace ostprof::testing {

class ProcTree {
public:
    ProcTree() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ostprof_proc_XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
    }
    ~ProcTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ProcTree(const ProcTree&) = delete;
    ProcTree& operator=(const ProcTree&) = delete;

    const std::string& root() const { return root_; }

    // Copies every file of `fixture` (a directory under the fixtures root)
    // into the tree, overwriting existing files in place.
    void load(const std::string& fixture) {
        std::filesystem::path src = std::filesystem::path(OSTPROF_FIXTURES_DIR) / fixture;
        for (auto& entry : std::filesystem::recursive_directory_iterator(src)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            write(std::filesystem::relative(entry.path(), src).string(), ss.str());
        }
    }

    void write(const std::string& rel, const std::string& content) {
        std::filesystem::path p = std::filesystem::path(root_) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }

    void remove(const std::string& rel) {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(root_) / rel, ec);
    }

private:
    std::string root_;
};

// Captures the log lines written while it lives, at debug level.
class DebugLogCapture : public LogCapture {
public:
    DebugLogCapture() { init_log(LogLevel::DEBUG); }
};

inline size_t column(const Table& table, const std::string& name) {
    const Row& header = table.at(0);
    for (size_t i = 0; i < header.size(); ++i)
        if (header[i].is_string() && header[i].as_string() == name) return i;
    throw std::out_of_range("no column " + name);
}

inline std::vector<std::string> header_of(const Table& table) {
    std::vector<std::string> out;
    for (const Value& v : table.at(0)) out.push_back(v.as_string());
    return out;
}

}  // namespace ostprof::testing

#include <functional>
#include <memory>

namespace ostprof::testing {

// A clock that stands still until moved: samples get known distances. `set`
// moves the wall clock and the monotonic clock together (to the same number
// of seconds); `set_wall` and `set_mono` move one of them alone, as a
// stepped wall clock does.
class FakeClock {
public:
    SampleClock fn() const {
        auto t = t_;
        return [t] { return *t; };
    }
    void set(double seconds) { *t_ = {seconds, seconds}; }
    void set_wall(double seconds) { t_->epoch = seconds; }
    void set_mono(double seconds) { t_->mono = seconds; }

private:
    std::shared_ptr<SampleStamp> t_ = std::make_shared<SampleStamp>(SampleStamp{1000.0, 1000.0});
};

// Loads `<fixture>/a` and samples at t=1000, then `<fixture>/b` and samples
// at t=1002; returns the second sample.
template <typename Collector>
auto sample_pair(Collector& collector, ProcTree& tree, const std::string& fixture = "proc_pair") {
    FakeClock clock;
    collector.set_clock(clock.fn());
    tree.load(fixture + "/a");
    collector.collect();
    tree.load(fixture + "/b");
    clock.set(1002.0);
    return collector.collect();
}

}  // namespace ostprof::testing
