/*
 * Builds four tables per sample: load average, CPU frequency, CPU shares and switch rates. Without
 * a pid the last two come from /proc/stat; with one they come from the stat data of the process or
 * its tree and from the per-thread files. Those two tables hold differences, so a sample is
 * compared with values kept from an earlier one and the first sample leaves both at their header.
 * In process mode read_threads has to run before the two table builders, which read the totals it
 * leaves in thread_counts_.
 */
#include "collects/cpu_collector.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "utils/define_constant.h"
#include "utils/logger.h"
#include "utils/number_format.h"
#include "utils/text.h"

namespace ostprof {

namespace {

using procfs::next_field;
using procfs::next_line;

const Logger& cpu_collector_logger() {
    static const Logger& l = get_logger("collects.cpu_collector");
    return l;
}

const std::string kLoadAvg = "/proc/loadavg";
const std::string kStat = "/proc/stat";
const std::string kCpuInfo = "/proc/cpuinfo";
const std::string kCpuDir = "/sys/devices/system/cpu";

// Threads whose two files are kept open at most; beyond this they are read
// by opening and closing each time, so a process with very many threads
// cannot exhaust our descriptors.
constexpr size_t kMaxThreadFiles = 2048;

// The header functions serve both header_only and the table builders, so a failed sample keeps the
// same columns.
Row header_load_avg() { return {"time", "recent 1 min", "recent 5 min", "recent 15 min"}; }
Row header_cpu_freq() { return {"time", "current(MHz)", "min(MHz)", "max(MHz)"}; }
Row header_percent_system() {
    return {"time", "%user", "%nice", "%system", "%idle", "%iowait", "%irq", "%softirq", "%steal", "%guest",
            "%guest_nice"};
}
Row header_stat_system() { return {"time", "ctx_switches/s", "interrupts/s", "soft_interrupts/s"}; }
Row header_percent_process() { return {"time", "%usr", "%system", "%guest", "%wait", "%CPU"}; }
Row header_stat_process() { return {"time", "cswch/s", "nvcswch/s"}; }

// Whether no counter of `cur` is below its value in `pre`.
template <size_t N>
bool grew(const std::array<double, N>& cur, const std::array<double, N>& pre) {
    for (size_t i = 0; i < N; ++i)
        if (cur[i] < pre[i]) return false;
    return true;
}

// Numbered subdirectories `prefix`N of `dir` (N = 0, 1, ...), ordered by N.
std::vector<std::pair<long, std::string>> numbered_dirs(const std::string& dir, std::string_view prefix) {
    std::vector<std::pair<long, std::string>> out;
    std::error_code ec;
    // A directory that cannot be opened ends the loop at once and gives an empty list.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        // Only a pure number may follow the prefix, which keeps out neighbours of cpu0 such as
        // cpufreq and cpuidle.
        auto n = procfs::parse_int(std::string_view(name).substr(prefix.size()));
        if (!n || *n < 0) continue;
        std::error_code dir_ec;
        if (!std::filesystem::is_directory(it->path(), dir_ec)) continue;
        out.emplace_back(static_cast<long>(*n), name);
    }
    // Directory order is arbitrary; sorting by number puts cpu2 before cpu10, which sorting by
    // name would not. cpu_freq relies on this order when it pairs entries with /proc/cpuinfo by
    // position.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

CpuCollector::CpuCollector(std::optional<int> pid, std::string root, ProcessScope scope,
                           std::shared_ptr<ProcessTree> shared_tree)
    : BaseCollector(pid, std::move(root)) {
    std::error_code ec;
    // Frequency sources are looked up once here, so CPUs or policies that appear later are not
    // picked up.
    bool has_policy0 = std::filesystem::exists(full_path(kCpuDir + "/cpufreq/policy0"), ec);
    bool has_cpu0 = std::filesystem::exists(full_path(kCpuDir + "/cpu0/cpufreq"), ec);
    use_cpufreq_ = has_policy0 || has_cpu0;
    if (use_cpufreq_) {
        std::vector<std::string> dirs;
        for (auto& [n, name] : numbered_dirs(full_path(kCpuDir + "/cpufreq"), "policy"))
            dirs.push_back(kCpuDir + "/cpufreq/" + name);
        if (dirs.empty()) {
            for (auto& [n, name] : numbered_dirs(full_path(kCpuDir), "cpu")) {
                std::string d = kCpuDir + "/" + name + "/cpufreq";
                if (std::filesystem::is_directory(full_path(d), ec)) dirs.push_back(d);
            }
        }
        for (auto& d : dirs)
            freq_entries_.push_back(FreqEntry{d + "/scaling_cur_freq", d + "/cpuinfo_cur_freq", d + "/scaling_min_freq",
                                     d + "/scaling_max_freq"});
    }
    // Thread files get a buffer of their own, so reading them leaves views into the base class's
    // buffer intact.
    thread_buf_.resize(8192);
    if (process_mode()) {
        stat_path_ = proc_pid_dir() + "/stat";
        if (scope == ProcessScope::Tree) {
            // A tree that was passed in is never refreshed by this collector; its own is refreshed
            // at each sample. The flag is set before the move below empties shared_tree.
            refresh_tree_ = !shared_tree;
            tree_ = shared_tree ? std::move(shared_tree) : std::make_shared<ProcessTree>(*pid, this->root());
        }
    }
}

CpuCollector::~CpuCollector() = default;

MacroData CpuCollector::header_only() const {
    MacroData out;
    out[DataNameConstants::LOAD_AVERAGE] = {header_load_avg()};
    out[DataNameConstants::CPU_FREQUENCY] = {header_cpu_freq()};
    if (process_mode()) {
        out[DataNameConstants::CPU_PERCENTAGE] = {header_percent_process()};
        out[DataNameConstants::CPU_STATUS] = {header_stat_process()};
    } else {
        out[DataNameConstants::CPU_PERCENTAGE] = {header_percent_system()};
        out[DataNameConstants::CPU_STATUS] = {header_stat_system()};
    }
    return out;
}

MacroData CpuCollector::do_collect() {
    MacroData out;
    out[DataNameConstants::LOAD_AVERAGE] = load_avg();
    out[DataNameConstants::CPU_FREQUENCY] = cpu_freq();
    if (process_mode()) {
        // Refreshed before anything is read, so that thread counts and process times use the same
        // members.
        if (refresh_tree_) tree_->refresh();
        ThreadRound threads = read_threads();
        out[DataNameConstants::CPU_PERCENTAGE] = cpu_percent_process(threads);
        out[DataNameConstants::CPU_STATUS] = cpu_stat_process(threads);
    } else {
        cpu_system(out);
    }
    return out;
}

Table CpuCollector::load_avg() {
    Table table{header_load_avg()};
    std::string_view rest = read_file(kLoadAvg);
    double v[3];
    for (double& x : v) {
        auto d = procfs::parse_double(next_field(rest));
        // All three averages or no row: a missing or malformed field leaves the header alone.
        if (!d) return table;
        x = *d;
    }
    table.push_back(make_row(now().epoch, v[0], v[1], v[2]));
    return table;
}

Table CpuCollector::cpu_freq() {
    Table table{header_cpu_freq()};
    cpuinfo_mhz_.clear();
    std::string_view rest = read_file(kCpuInfo);
    while (!rest.empty()) {
        std::string_view line = next_line(rest);
        if (!procfs::starts_with_icase(line, "cpu mhz")) continue;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (auto mhz = procfs::parse_double(trim(line.substr(colon + 1)))) cpuinfo_mhz_.push_back(*mhz);
    }

    double sum_cur = 0, sum_min = 0, sum_max = 0;
    size_t count = 0;
    if (use_cpufreq_) {
        // The MHz lines are used only when there is one for each entry. Eight CPUs sharing two
        // policies give 8 against 2, so the current frequency is then read from the policy files.
        bool from_cpuinfo = cpuinfo_mhz_.size() == freq_entries_.size();
        bool all_positive = true;
        for (size_t i = 0; i < freq_entries_.size() && all_positive; ++i) {
            const FreqEntry& e = freq_entries_[i];
            double cur;
            if (from_cpuinfo) {
                cur = cpuinfo_mhz_[i];
            } else {
                // cat_int gives -1 on failure, so the second file is tried; if that fails too, -1
                // / 1000 is not positive and the check below rejects the sample. 2400000 kHz
                // becomes 2400 MHz.
                int64_t khz = cat_int(e.scaling_cur);
                if (khz < 0) khz = cat_int(e.cpuinfo_cur);
                if (khz < 0) cpu_collector_logger().warning("macro data cpu frequency: can't read current frequency file");
                cur = static_cast<double>(khz) / 1000;
            }
            double min = static_cast<double>(cat_int(e.scaling_min)) / 1000;
            double max = static_cast<double>(cat_int(e.scaling_max)) / 1000;
            if (!(cur > 0 && min > 0 && max > 0)) all_positive = false;
            sum_cur += cur, sum_min += min, sum_max += max;
            ++count;
        }
        // One unusable entry discards the whole sample instead of giving a mean over part of the
        // CPUs.
        if (!all_positive) count = 0;
    } else {
        // Without cpufreq no limits are known, and min and max stay 0 in the row.
        for (double mhz : cpuinfo_mhz_) sum_cur += mhz;
        count = cpuinfo_mhz_.size();
    }
    if (count == 0) return table;
    double n = static_cast<double>(count);
    table.push_back(make_row(now().epoch, sum_cur / n, sum_min / n, sum_max / n));
    return table;
}

void CpuCollector::cpu_system(MacroData& out) {
    Table percent{header_percent_system()};
    Table stat{header_stat_system()};
    int ncpu = online_cpu_count();  // before the read below: reads share one buffer
    std::string_view rest = read_file(kStat);

    std::array<double, 10> secs{};
    bool have_cpu = false;
    std::array<double, 3> counts{};  // ctxt, intr, softirq
    bool first_line = true;
    int found = 0;
    // Stops once ctxt, intr and softirq are found, so the rest of a long file is not scanned.
    while (!rest.empty() && found < 3) {
        std::string_view line = next_line(rest);
        if (first_line) {
            first_line = false;
            std::string_view fields = line;
            // Only the first line, the sum over the CPUs, is named exactly "cpu"; the per-CPU
            // lines start with cpu0 and so on.
            if (next_field(fields) == "cpu") {
                have_cpu = true;
                // Ticks become seconds: 250 ticks at 100 per second are 2.5. Fields the kernel
                // does not give count as 0.
                for (double& s : secs) {
                    auto v = procfs::parse_int(next_field(fields));
                    s = v ? static_cast<double>(*v) / static_cast<double>(clk_tck()) : 0.0;
                }
            }
            continue;
        }
        int slot = -1;
        if (line.starts_with("ctxt ")) slot = 0;
        else if (line.starts_with("intr ")) slot = 1;
        else if (line.starts_with("softirq ")) slot = 2;
        if (slot < 0) continue;
        std::string_view fields = line;
        next_field(fields);
        auto v = procfs::parse_int(next_field(fields));
        counts[static_cast<size_t>(slot)] = v ? static_cast<double>(*v) : 0.0;
        ++found;
    }

    if (have_cpu) {
        const SampleStamp ts = now();
        if (cpu_times_.valid) {
            double t = ts.mono - cpu_times_.time;
            Row row{ts.epoch};
            for (size_t i = 0; i < secs.size(); ++i) {
                // The kernel's iowait (and with it idle) may step back a
                // little on tickless CPUs: time it had counted as waiting
                // for I/O is counted as idle once the I/O is done. A state
                // that went down had no time of its own in the interval.
                double delta = std::max(secs[i] - cpu_times_.values[i], 0.0);
                // Dividing by a hundredth of the interval gives percent of one CPU, and ncpu
                // spreads it over the machine: 3 s of user time in 1 s on 4 CPUs is 300, then 75.
                double rate = t > 0 ? round_half_even(delta / (t / 100), 2) : 0.0;
                double share = round_half_even(rate / ncpu, 2);
                // Ticks and the clock are not read at the same instant, so a share can come out
                // slightly above 100 and is capped.
                row.emplace_back(std::min(share, 100.0));
            }
            percent.push_back(std::move(row));
        }
        // Becomes the reference of the next sample, also when this was the first and gave no row.
        cpu_times_ = {secs, ts.mono, true};
    }
    // Three zeros mean that nothing was read; the old reference then stays and the next interval
    // spans the gap.
    if (counts[0] != 0 || counts[1] != 0 || counts[2] != 0) {
        const SampleStamp ts = now();
        if (cpu_counts_.valid) {
            const auto& pre = cpu_counts_.values;
            auto as_int = [](double v) { return static_cast<int64_t>(v); };
            // Switches and interrupts are 64-bit counts; the soft-interrupt
            // total is a sum of 32-bit counts, each of which wraps.
            auto ctxt = counter_growth(as_int(counts[0]), as_int(pre[0]));
            auto intr = counter_growth(as_int(counts[1]), as_int(pre[1]));
            auto soft = counter_growth(as_int(counts[2]), as_int(pre[2]), true);
            double t = ts.mono - cpu_counts_.time;
            auto rate = [t](double delta) { return t > 0 ? round_half_even(delta / t, 0) : 0.0; };
            // Context switches or interrupts that went down give no row. soft has a value in each
            // case, because counter_growth with the wrap flag never returns nullopt.
            if (ctxt && intr) stat.push_back(make_row(ts.epoch, rate(*ctxt), rate(*intr), rate(*soft)));
        }
        cpu_counts_ = {counts, ts.mono, true};
    }
    out[DataNameConstants::CPU_PERCENTAGE] = std::move(percent);
    out[DataNameConstants::CPU_STATUS] = std::move(stat);
}

// Fills cur with user, system and guest seconds; false leaves it unfilled and means that the
// process or tree is gone or unreadable.
bool CpuCollector::process_times(std::array<double, 3>& cur) {
    const double tck = static_cast<double>(clk_tck());
    if (tree_) {
        if (!tree_->alive()) return false;
        for (const TreeProcess& p : tree_->members()) {
            // The c fields hold the time of children that ended and were waited for, which are no
            // longer members themselves.
            tree_times_.add(p.pid, p.start_time, p.ppid,
                            {static_cast<double>(p.utime + p.cutime), static_cast<double>(p.stime + p.cstime),
                             static_cast<double>(p.guest_time + p.cguest_time)});
        }
        tree_times_.finish_round(true);
        for (size_t i = 0; i < cur.size(); ++i) cur[i] = tree_times_.total()[i] / tck;
        return true;
    }
    // A single process is charged with its own time only, without that of its children.
    TreeProcess own;
    if (!parse_proc_stat(read_file(stat_path_), own)) return false;
    cur = {static_cast<double>(own.utime) / tck, static_cast<double>(own.stime) / tck,
           static_cast<double>(own.guest_time) / tck};
    return true;
}

Table CpuCollector::cpu_percent_process(const ThreadRound& threads) {
    Table table{header_percent_process()};
    std::array<double, 3> times{};
    // process_times stands first so that it runs, and closes its tree round, even when no wait
    // time was read. The early return keeps the old reference.
    if (!process_times(times) || !threads.any_wait) return table;
    std::array<double, 4> cur{times[0], times[1], times[2], thread_counts_.total()[0]};
    const SampleStamp ts = now();
    // Times of one process only grow: times that went down belong to
    // another process that got the same pid, and give no row this time.
    if (proc_times_.valid && grew(cur, proc_times_.values)) {
        double t = ts.mono - proc_times_.time;
        // Not divided by the number of CPUs: 2 s of CPU time in 1 s gives 200.
        auto pct = [&](double delta) { return t > 0 ? round_half_even(delta / (t / 100), 2) : 0.0; };
        const auto& pre = proc_times_.values;
        // The kernel already counts guest time inside user time, so the
        // process total is user + system time.
        double total = (cur[0] - pre[0]) + (cur[1] - pre[1]);
        table.push_back(make_row(ts.epoch, pct(cur[0] - pre[0]), pct(cur[1] - pre[1]), pct(cur[2] - pre[2]),
                                 pct(cur[3] - pre[3]), pct(total)));
    }
    // Stored also when the times went down, so the next sample is measured against the new
    // process.
    proc_times_ = {cur, ts.mono, true};
    return table;
}

CpuCollector::ThreadRound CpuCollector::read_threads() {
    ThreadRound round;
    // Each thread found gets this round number in seen, and what still carries an older one is
    // dropped after the listing.
    ++thread_round_;
    if (tree_) {
        if (tree_->alive())
            for (const TreeProcess& p : tree_->members()) read_threads_of(p.pid, round);
    } else {
        read_threads_of(*pid(), round);
    }
    // Threads that were not listed this round have ended.
    for (auto it = thread_files_.begin(); it != thread_files_.end();) {
        if (it->second.seen != thread_round_) {
            it = thread_files_.erase(it);
        } else {
            ++it;
        }
    }
    // Nothing read (the process is gone): the counts of the last round stay
    // the reference.
    if (round.any_thread)
        thread_counts_.finish_round(false);
    else
        thread_counts_.abandon_round();
    return round;
}

void CpuCollector::read_threads_of(int process, ThreadRound& round) {
    path_buf_ = full_path("/proc/" + std::to_string(process) + "/task");
    UniqueDir dir = UniqueDir::open(path_buf_.c_str());
    if (!dir) {
        int err = errno;
        cpu_collector_logger().debug("Failed to collect context switches for all threads in PID mode. Due to {}",
                       std::system_category().message(err));
        return;
    }
    // Length of the prefix up to "/task"; the buffer is cut back to it before each file name is
    // added.
    const size_t dir_len = path_buf_.size();
    // Each call overwrites thread_buf_, so a view must be used up before the next call; status is
    // parsed before schedstat is read. An empty read counts as a failure.
    auto read_all = [this](int fd) -> std::optional<std::string_view> {
        ssize_t n;
        do {
            n = ::pread(fd, thread_buf_.data(), thread_buf_.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return std::nullopt;
        return std::string_view(thread_buf_.data(), static_cast<size_t>(n));
    };
    while (struct dirent* ent = ::readdir(dir.get())) {
        auto tid = procfs::parse_int(ent->d_name);
        if (!tid) continue;
        int key = static_cast<int>(*tid);
        // A thread's files are kept open across rounds up to a limit; past
        // it they are opened for this round only.
        ThreadFile fresh;
        ThreadFile* file = nullptr;
        auto it = thread_files_.find(key);
        if (it != thread_files_.end()) {
            it->second.seen = thread_round_;
            file = &it->second;
        } else {
            path_buf_.resize(dir_len);
            path_buf_.append("/").append(ent->d_name).append("/status");
            fresh.status_fd.reset(::open(path_buf_.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fresh.status_fd) continue;  // the thread ended meanwhile
            path_buf_.resize(dir_len);
            path_buf_.append("/").append(ent->d_name).append("/schedstat");
            // May fail without dropping the thread: its switches are still counted, its wait stays
            // 0 and any_wait is not set by it.
            fresh.schedstat_fd.reset(::open(path_buf_.c_str(), O_RDONLY | O_CLOEXEC));
            fresh.seen = thread_round_;
            file = &fresh;
            // Below the limit the descriptors move into the map and file points there; otherwise
            // fresh closes them at the end of this loop pass.
            if (thread_files_.size() < kMaxThreadFiles) file = &thread_files_.emplace(key, std::move(fresh)).first->second;
        }
        const bool kept = file != &fresh;

        std::array<double, 3> counts{};  // wait (s), voluntary, involuntary
        bool ok = false;
        if (auto text = read_all(file->status_fd.get())) {
            std::string_view rest = *text;
            int found = 0;
            while (!rest.empty() && found < 2) {
                std::string_view line = next_line(rest);
                size_t slot = 0;
                // The two names do not clash, since a line starting with "nonvoluntary" does not
                // start with "voluntary".
                if (line.starts_with("voluntary_ctxt_switches:")) slot = 1;
                else if (line.starts_with("nonvoluntary_ctxt_switches:")) slot = 2;
                if (slot == 0) continue;
                std::string_view fields = line.substr(line.find(':') + 1);
                if (auto v = procfs::parse_int(next_field(fields))) counts[slot] = static_cast<double>(*v);
                ++found;
            }
            ok = true;
        }
        // The second number of schedstat: nanoseconds spent waiting on a
        // run queue.
        if (ok && file->schedstat_fd) {
            auto text = read_all(file->schedstat_fd.get());
            std::string_view rest = text.value_or(std::string_view{});
            next_field(rest);
            auto wait = procfs::parse_int(next_field(rest));
            if (wait) {
                // 2500000000 ns become 2.5 s, the unit of the process times it is shown with.
                counts[0] = static_cast<double>(*wait) / 1e9;
                round.any_wait = true;
            } else {
                ok = false;
            }
        }
        // Closing a kept file that failed lets a later thread with the same id be opened afresh.
        if (!ok) {
            // Ended between the listing and the reads.
            if (kept) thread_files_.erase(key);
            continue;
        }
        round.any_thread = true;
        // Reached only after the reads of this thread succeeded, so half-read counts never enter
        // the totals.
        thread_counts_.add(key, 0, 0, counts);
    }
}

Table CpuCollector::cpu_stat_process(const ThreadRound& threads) {
    Table table{header_stat_process()};
    if (!threads.any_thread) return table;
    double voluntary = thread_counts_.total()[1], involuntary = thread_counts_.total()[2];
    // Both totals at 0 count as nothing read, and the reference stays.
    if (voluntary == 0 && involuntary == 0) return table;
    const SampleStamp ts = now();
    std::array<double, 2> cur{voluntary, involuntary};
    if (proc_switches_.valid && grew(cur, proc_switches_.values)) {
        // 300 more voluntary switches over 2 s give 150 per second, rounded to whole numbers.
        auto rates = calculate(cur, proc_switches_.values, ts.mono - proc_switches_.time, 0);
        table.push_back(make_row(ts.epoch, rates[0], rates[1]));
    }
    proc_switches_ = {cur, ts.mono, true};
    return table;
}

}  // namespace ostprof
