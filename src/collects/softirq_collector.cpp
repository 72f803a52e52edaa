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
    size_t ncpu = static_cast<size_t>(online_cpu_count());  // before the read: reads share one buffer
    std::string_view rest = read_file(kSoftIrqs);
    bool titles_seen = false;
    size_t n = 0;
    while (!rest.empty()) {
        std::string_view line = next_line(rest);
        if (count_fields(line) < ncpu) continue;
        std::string_view fields = line;
        if (!titles_seen) {
            titles_seen = true;
            for (n = 0; n < ncpu; ++n) {
                if (cur_.size() <= n) cur_.emplace_back();
                cur_[n].name.assign(next_field(fields));
                cur_[n].counts.fill(0);
            }
            continue;
        }
        std::string_view key = next_field(fields);
        if (key.ends_with(':')) key.remove_suffix(1);
        int kind = kind_of(key);
        if (kind < 0) continue;
        for (size_t i = 0; i < n; ++i) {
            auto v = procfs::parse_int(next_field(fields));
            cur_[i].counts[static_cast<size_t>(kind)] = v ? *v : 0;
        }
    }
    cur_.resize(n);
    if (n == 0) return {{DataNameConstants::SOFT_IRQS, std::move(table)}};

    double ts = now();
    if (has_prev_) {
        double t = ts - prev_time_;
        auto rate = [t](double delta) { return t > 0 ? whole(delta / t) : int64_t{0}; };
        size_t pairs = std::min(cur_.size(), prev_.size());
        if (process_mode()) {
            std::array<double, 4> sum{};
            for (size_t i = 0; i < pairs; ++i)
                for (size_t k = 0; k < 4; ++k)
                    sum[k] += static_cast<double>(cur_[i].counts[k] - prev_[i].counts[k]);
            table.push_back(make_row(ts, rate(sum[0]), rate(sum[1]), rate(sum[2]), rate(sum[3])));
        } else {
            for (size_t i = 0; i < pairs; ++i) {
                const auto& c = cur_[i].counts;
                const auto& p = prev_[i].counts;
                table.push_back(make_row(ts, drop_invalid_utf8(cur_[i].name), rate(double(c[0] - p[0])),
                                 rate(double(c[1] - p[1])), rate(double(c[2] - p[2])), rate(double(c[3] - p[3]))));
            }
        }
    }
    std::swap(cur_, prev_);
    prev_time_ = ts;
    has_prev_ = true;
    return {{DataNameConstants::SOFT_IRQS, std::move(table)}};
}

}  // namespace ostprof
