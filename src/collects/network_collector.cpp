#include "collects/network_collector.h"

#include <algorithm>
#include <cmath>

#include "utils/define_constant.h"
#include "utils/number_format.h"
#include "utils/text.h"

namespace ostprof {

namespace {

using procfs::next_field;
using procfs::next_line;

const std::string kNetDev = "/proc/net/dev";

Row header_net() {
    return {"time", "IFACE", "rxpck/s", "txpck/s", "rxkB/s", "txkB/s", "rxcmp/s", "txcmp/s", "rxmcst/s", "%ifutil"};
}

double r1(double v) { return round_half_even(v, 1); }

}  // namespace

NetworkCollector::NetworkCollector(std::string root) : BaseCollector(std::nullopt, std::move(root)) {}

MacroData NetworkCollector::header_only() const { return {{DataNameConstants::NETWORK_INFO, {header_net()}}}; }

const NetworkCollector::Link& NetworkCollector::link_of(std::string_view iface) {
    auto it = links_.find(std::string(iface));
    if (it != links_.end()) return it->second;
    const std::string dir = "/sys/class/net/" + std::string(iface);
    Link link;
    // ARPHRD_LOOPBACK; without sysfs only the name "lo" is taken for it.
    auto type = procfs::parse_int(trim(read_file_quiet(dir + "/type")));
    link.loopback = type ? *type == 772 : iface == "lo";
    if (!link.loopback) {
        link.speed = cat_int(dir + "/speed");
        link.half_duplex = trim(read_file_quiet(dir + "/duplex")) == "half";
    }
    // Read once and kept for the run: the descriptors are not needed again.
    for (const char* name : {"/type", "/speed", "/duplex"}) forget_file(dir + name);
    return links_.emplace(std::string(iface), link).first->second;
}

MacroData NetworkCollector::do_collect() {
    Table table{header_net()};
    std::string_view rest = read_file(kNetDev);
    next_line(rest);  // two lines of column titles
    next_line(rest);
    size_t n = 0;
    while (!rest.empty()) {
        std::string_view line = next_line(rest);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = trim(line.substr(0, colon));
        if (name.empty() || link_of(name).loopback) continue;
        std::string_view fields = line.substr(colon + 1);
        int64_t v[16];
        bool ok = true;
        for (int i = 0; i < 16 && ok; ++i) {
            auto x = procfs::parse_int(next_field(fields));
            ok = x.has_value();
            v[i] = ok ? *x : 0;
        }
        if (!ok) continue;
        if (cur_.size() <= n) cur_.emplace_back();
        NetRecord& r = cur_[n++];
        r.name.assign(name);
        r.rx_bytes = v[0], r.rx_packets = v[1], r.rx_compressed = v[6], r.rx_multicast = v[7];
        r.tx_bytes = v[8], r.tx_packets = v[9], r.tx_compressed = v[15];
    }
    cur_.resize(n);
    if (n == 0) return {{DataNameConstants::NETWORK_INFO, std::move(table)}};

    double ts = now();
    if (has_prev_) {
        double t = ts - prev_time_;
        size_t pairs = std::min(cur_.size(), prev_.size());
        for (size_t i = 0; i < pairs; ++i) {
            const NetRecord& c = cur_[i];
            const NetRecord& p = prev_[i];
            auto rate = [t](int64_t a, int64_t b) { return t > 0 ? static_cast<double>(a - b) / t : 0.0; };
            double util = 0.0;
            const Link& link = link_of(c.name);
            if (link.speed > 0 && t > 0) {
                double rx = static_cast<double>(c.rx_bytes - p.rx_bytes);
                double tx = static_cast<double>(c.tx_bytes - p.tx_bytes);
                double bytes = link.half_duplex ? rx + tx : std::max(rx, tx);
                util = round_half_even(bytes * 8 / (static_cast<double>(link.speed) * 1e6 * t) * 100, 2);
                util = std::min(std::fabs(util), 100.0);
            }
            std::string label = "Network Device ";
            label += drop_invalid_utf8(c.name);
            table.push_back(make_row(ts, std::move(label), r1(rate(c.rx_packets, p.rx_packets)),
                             r1(rate(c.tx_packets, p.tx_packets)), r1(rate(c.rx_bytes, p.rx_bytes) / 1024),
                             r1(rate(c.tx_bytes, p.tx_bytes) / 1024), r1(rate(c.rx_compressed, p.rx_compressed)),
                             r1(rate(c.tx_compressed, p.tx_compressed)), r1(rate(c.rx_multicast, p.rx_multicast)),
                             util));
        }
    }
    std::swap(cur_, prev_);
    prev_time_ = ts;
    has_prev_ = true;
    return {{DataNameConstants::NETWORK_INFO, std::move(table)}};
}

}  // namespace ostprof
