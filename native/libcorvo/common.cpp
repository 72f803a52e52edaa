/*
 * Supplies the small building blocks under the PMU library: recording errors and warnings, reading
 * and parsing short text files, looking at directories and reading the clock. The file helpers
 * report trouble through a bool or an empty list and leave the last error alone, so the caller
 * decides whether it matters. Numbers and CPU lists pass through trim before they are parsed,
 * which removes the newline that kernel files end with.
 */
#include "common.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kernel_handles.h"

namespace corvo_lib {

int fail(int number, const std::string& message) {
    VarnelSetLastError(number, message.c_str());
    return -1;
}

void succeed() { VarnelSetLastError(SUCCESS, "success"); }

void warn(int number, const std::string& message) { VarnelSetLastWarn(number, message.c_str()); }

std::string under_root(const std::string& root, const std::string& path) {
    if (root.empty() || root == "/") return path;
    // The slash ending root replaces the one starting path: "/r/" and "/sys" give "/r/sys".
    if (root.back() == '/') return root + path.substr(1);
    return root + path;
}

bool read_text(const std::string& path, std::string& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return !in.bad();
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool parse_u64(const std::string& text, uint64_t& out) {
    const std::string t = trim(text);
    // strtoull would accept "-1" and wrap it to the largest value, so signs are refused first.
    if (t.empty() || t[0] == '-' || t[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(t.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

bool read_line(const std::string& path, std::string& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    // An empty file leaves line empty and still counts as success; read_int refuses it.
    std::getline(in, line);
    out = trim(line);
    return true;
}

bool read_int(const std::string& path, long long& out) {
    std::string text;
    if (!read_line(path, text) || text.empty()) return false;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 0);
    // Trailing text is allowed here, unlike in parse_u64: "64K" gives 64.
    return end != text.c_str();
}

bool parse_cpu_list(const std::string& text, std::vector<int>& out) {
    std::string t = trim(text);
    if (t.empty()) return true;
    std::stringstream ss(t);
    std::string part;
    while (std::getline(ss, part, ',')) {
        part = trim(part);
        if (part.empty()) continue;
        char* end = nullptr;
        long a = std::strtol(part.c_str(), &end, 10);
        if (end == part.c_str() || a < 0) return false;
        long b = a;
        if (*end == '-') {
            const char* s = end + 1;
            b = std::strtol(s, &end, 10);
            if (end == s || b < a) return false;
        }
        if (*end != '\0') return false;
        // For "8-9" a is 8 and b is 9, both included. Values are appended at once, so out can hold
        // a partial list when a later part fails.
        for (long i = a; i <= b; ++i) out.push_back(static_cast<int>(i));
    }
    std::sort(out.begin(), out.end());
    // Overlaps such as "0-3,2" leave each CPU once; unique needs the sort before it.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return true;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    auto dir = native_common::UniqueDir::open(path.c_str());
    if (!dir) return names;
    while (dirent* e = readdir(dir.get())) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        names.push_back(n);
    }
    // readdir promises no order; sorting makes results repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace corvo_lib
