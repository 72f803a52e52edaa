/*
 * Turns the kernel's running soft-interrupt counts into per-second rates by comparing two
 * successive reads of /proc/softirqs. Each collection picks the CPU columns from the title line,
 * fills cur_ with their counts, pairs these with prev_ by CPU name and then swaps the two, so
 * state carries over from call to call. The first collection therefore returns just the header
 * row, and so does one that found no CPU column to report.
 */
#include "collects/softirq_collector.h"

#include <algorithm>

#include "utils/define_constant.h"
#include "utils/number_format.h"
#include "utils/text.h"

namespace ostprof {

namespace {

using procfs::next_field;
using procfs::next_line;

const std::string kSoftIrqs = "/proc/softirqs";

Row header_row(bool process) {
    Row h{"time"};
    if (!process) h.emplace_back(DataNameConstants::CPU);
    for (const auto& name : ReportNewMetrics::SOFT_IRQS) h.emplace_back(name);
    return h;
}

// The result is the slot in CpuRecord::counts. Rows put out slots 0 to 3 in this order, so the
// names in SOFT_IRQS have to come in the same order. -1 makes the caller skip the line.
int kind_of(std::string_view key) {
    if (key == "NET_TX") return 0;
    if (key == "NET_RX") return 1;
    if (key == "BLOCK") return 2;
    if (key == "SCHED") return 3;
    return -1;
}

size_t count_fields(std::string_view line) {
    size_t n = 0;
    while (!next_field(line).empty()) ++n;
    return n;
}

int64_t whole(double v) { return static_cast<int64_t>(round_half_even(v, 0)); }

}  // namespace

SoftIrqCollector::SoftIrqCollector(std::optional<int> pid, std::string root) : BaseCollector(pid, std::move(root)) {}

MacroData SoftIrqCollector::header_only() const {
    return {{DataNameConstants::SOFT_IRQS, {header_row(process_mode())}}};
}

MacroData SoftIrqCollector::do_collect() {
    Table table{header_row(process_mode())};
    // Before the read: reads share one buffer.
    const std::vector<int> online = online_cpus();
    const size_t ncpu = online.empty() ? static_cast<size_t>(online_cpu_count()) : online.size();
    std::string_view rest = read_file(kSoftIrqs);
    bool titles_seen = false;
    size_t n = 0;
    while (!rest.empty()) {
        std::string_view line = next_line(rest);
        // The first line with at least ncpu fields is taken as the titles; shorter lines, blank
        // ones included, are passed over.
        if (count_fields(line) < ncpu) continue;
        std::string_view fields = line;
        if (!titles_seen) {
            titles_seen = true;
            n = select_columns(line, online, ncpu);
            continue;
        }
        std::string_view key = next_field(fields);
        if (key.ends_with(':')) key.remove_suffix(1);
        int kind = kind_of(key);
        if (kind < 0) continue;
        size_t column = 0;
        for (size_t i = 0; i < n; ++i) {
            std::string_view field;
            // The position carries over between CPUs because columns_ ascends. With columns_ {0,
            // 2}, the first CPU takes field 0, and the second reads fields 1 and 2 and keeps the
            // latter.
            for (; column <= columns_[i]; ++column) field = next_field(fields);
            auto v = procfs::parse_int(field);
            cur_[i].counts[static_cast<size_t>(kind)] = v ? *v : 0;
        }
    }
    // After the swap of an earlier call cur_ may hold more CPUs than are reported now, and
    // select_columns does not shrink it.
    cur_.resize(n);
    if (n == 0) return {{DataNameConstants::SOFT_IRQS, std::move(table)}};

    const SampleStamp ts = now();
    if (has_prev_) {
        const double t = ts.mono - prev_time_;
        auto rate = [t](double delta) { return t > 0 ? whole(delta / t) : int64_t{0}; };
        // The kernel counts soft interrupts per CPU in 32 bits: a count that
        // went down has wrapped.
        auto growth = [](const CpuRecord& c, const CpuRecord& p, size_t k) {
            return *counter_growth(c.counts[k], p.counts[k], true);
        };
        NamePairing<CpuRecord> pairing(prev_);
        std::array<double, 4> sum{};
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            const CpuRecord* p = pairing.find(i, cur_[i].name);
            if (!p) continue;  // a CPU that came online: its first rate comes with the next sample
            std::array<double, 4> d{};
            for (size_t k = 0; k < 4; ++k) d[k] = growth(cur_[i], *p, k);
            if (process_mode()) {
                // Growth is summed before the division so that rounding happens once: three CPUs
                // growing by 2 each over 5 s give 6 / 5 = 1.2, hence 1, where rounding each 0.4
                // first would give 0.
                for (size_t k = 0; k < 4; ++k) sum[k] += d[k];
                any = true;
            } else {
                table.push_back(make_row(ts.epoch, drop_invalid_utf8(cur_[i].name), rate(d[0]), rate(d[1]),
                                         rate(d[2]), rate(d[3])));
            }
        }
        if (process_mode() && any)
            table.push_back(make_row(ts.epoch, rate(sum[0]), rate(sum[1]), rate(sum[2]), rate(sum[3])));
    }
    // Must follow the loop above, whose pairing looks records up in prev_.
    std::swap(cur_, prev_);
    prev_time_ = ts.mono;
    has_prev_ = true;
    return {{DataNameConstants::SOFT_IRQS, std::move(table)}};
}

size_t SoftIrqCollector::select_columns(std::string_view titles, const std::vector<int>& online, size_t ncpu) {
    // The kernel lists every possible CPU; the online ones are reported. When
    // the online list is unknown or the titles are not CPU numbers, the
    // first `ncpu` columns are.
    std::vector<std::string_view> names;
    for (std::string_view rest = titles, f = next_field(rest); !f.empty(); f = next_field(rest)) names.push_back(f);
    columns_.clear();
    bool by_number = !online.empty();
    for (size_t j = 0; j < names.size() && by_number; ++j) {
        auto cpu = names[j].starts_with("CPU") ? procfs::parse_int(names[j].substr(3)) : std::nullopt;
        if (!cpu) {
            // One title that is not a CPU number discards the columns chosen so far, and the
            // fallback below starts afresh.
            by_number = false;
        } else if (std::binary_search(online.begin(), online.end(), *cpu)) {
            columns_.push_back(j);
        }
    }
    if (!by_number) {
        columns_.clear();
        for (size_t j = 0; j < names.size() && j < ncpu; ++j) columns_.push_back(j);
    }
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (cur_.size() <= i) cur_.emplace_back();
        cur_[i].name.assign(names[columns_[i]]);
        // The entry may be left from an older sample; without the reset, a kind whose line is
        // absent would keep that sample's count.
        cur_[i].counts.fill(0);
    }
    return columns_.size();
}

}  // namespace ostprof
