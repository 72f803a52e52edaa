/*
 * Reports per-interface network rates from the growth of the /proc/net/dev counters between two
 * samples. Each sample is parsed into cur_, matched by name with prev_, and then swapped into its
 * place, so the first one yields only the header. links_ caches what sysfs says about an
 * interface, and round_ marks which entries the current sample saw so that the others can be
 * dropped.
 */
#include "collects/network_collector.h"

#include <algorithm>

#include "utils/define_constant.h"
#include "utils/number_format.h"
#include "utils/text.h"

namespace ostprof {

namespace {

using procfs::next_field;
using procfs::next_line;

const std::string kNetDev = "/proc/net/dev";

// The order must match the values that do_collect() puts in each row.
Row header_net() {
    return {"time", "IFACE", "rxpck/s", "txpck/s", "rxkB/s", "txkB/s", "rxcmp/s", "txcmp/s", "rxmcst/s", "%ifutil"};
}

double r1(double v) { return round_half_even(v, 1); }

}  // namespace

NetworkCollector::NetworkCollector(std::string root) : BaseCollector(std::nullopt, std::move(root)) {}

MacroData NetworkCollector::header_only() const { return {{DataNameConstants::NETWORK_INFO, {header_net()}}}; }

namespace {

std::string link_dir(std::string_view iface) { return "/sys/class/net/" + std::string(iface); }

}  // namespace

// The interface type is read once, when the entry is made, so its file is released at once. Speed
// and duplex can change and are read again by read_speed().
NetworkCollector::Link& NetworkCollector::link_of(std::string_view iface) {
    auto it = links_.find(std::string(iface));
    if (it != links_.end()) return it->second;
    const std::string dir = link_dir(iface);
    Link link;
    // ARPHRD_LOOPBACK; without sysfs only the name "lo" is taken for it.
    auto type = procfs::parse_int(trim(read_file_quiet(dir + "/type")));
    link.loopback = type ? *type == 772 : iface == "lo";
    forget_file(dir + "/type");
    return links_.emplace(std::string(iface), link).first->second;
}

void NetworkCollector::read_speed(std::string_view iface, Link& link) {
    const std::string dir = link_dir(iface);
    // Both files are kept open like the others; a link that is down answers
    // the speed read with an error, which drops the descriptor until the
    // next sample opens it again.
    std::string_view speed = trim(read_file_quiet(dir + "/speed"));
    // A value such as "-1" fails the digit test, so an unknown speed is stored as -1 and yields no
    // utilisation.
    bool digits = !speed.empty() && speed.find_first_not_of("0123456789") == std::string_view::npos;
    auto mbit = digits ? procfs::parse_int(speed) : std::nullopt;
    // The speed must be turned into a number before the duplex read, which reuses the buffer the
    // view points into.
    link.speed = mbit ? *mbit : -1;
    link.half_duplex = link.speed > 0 && trim(read_file_quiet(dir + "/duplex")) == "half";
}

// Needs the seen marks of the current round, so it runs after the whole file is parsed. Releasing
// the files here keeps descriptors from piling up as interfaces come and go.
void NetworkCollector::drop_vanished() {
    for (auto it = links_.begin(); it != links_.end();) {
        if (it->second.seen == round_) {
            ++it;
            continue;
        }
        const std::string dir = link_dir(it->first);
        forget_file(dir + "/speed");
        forget_file(dir + "/duplex");
        it = links_.erase(it);
    }
}

MacroData NetworkCollector::do_collect() {
    Table table{header_net()};
    ++round_;
    // Copied out of the read buffer: the sysfs reads of an interface seen
    // for the first time reuse that buffer.
    text_.assign(read_file(kNetDev));
    std::string_view rest = text_;
    next_line(rest);  // two lines of column titles
    next_line(rest);
    size_t n = 0;
    while (!rest.empty()) {
        std::string_view line = next_line(rest);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = trim(line.substr(0, colon));
        if (name.empty()) continue;
        Link& link = link_of(name);
        // Marked before the loopback test, so the loopback entry survives drop_vanished() and its
        // type is not read again each sample.
        link.seen = round_;
        if (link.loopback) continue;
        std::string_view fields = line.substr(colon + 1);
        int64_t v[16];
        bool ok = true;
        // Fields 0 to 7 are the receive counters and 8 to 15 the transmit ones. A field that does
        // not parse ends the loop and the line is skipped, so the unset rest of v is never used.
        for (int i = 0; i < 16 && ok; ++i) {
            auto x = procfs::parse_int(next_field(fields));
            ok = x.has_value();
            v[i] = ok ? *x : 0;
        }
        if (!ok) continue;
        // Records left from an earlier sample are overwritten in place; the resize after the loop
        // cuts off those beyond n.
        if (cur_.size() <= n) cur_.emplace_back();
        NetRecord& r = cur_[n++];
        r.name.assign(name);
        r.rx_bytes = v[0], r.rx_packets = v[1], r.rx_compressed = v[6], r.rx_multicast = v[7];
        r.tx_bytes = v[8], r.tx_packets = v[9], r.tx_compressed = v[15];
    }
    cur_.resize(n);
    // Returning here leaves prev_ and prev_time_ alone, so the next rates cover the longer span
    // since the last sample that had interfaces.
    if (n == 0) return {{DataNameConstants::NETWORK_INFO, std::move(table)}};
    drop_vanished();

    const SampleStamp ts = now();
    if (has_prev_) {
        const double t = ts.mono - prev_time_;
        NamePairing<NetRecord> pairing(prev_);
        for (size_t i = 0; i < cur_.size(); ++i) {
            const NetRecord& c = cur_[i];
            const NetRecord* p = pairing.find(i, c.name);
            if (!p) continue;  // first seen now: its first rate comes with the next sample
            // The kernel keeps these counters in 64 bits: one that went down
            // belongs to an interface re-created under the same name.
            auto rx_bytes = counter_growth(c.rx_bytes, p->rx_bytes);
            auto tx_bytes = counter_growth(c.tx_bytes, p->tx_bytes);
            auto rx_packets = counter_growth(c.rx_packets, p->rx_packets);
            auto tx_packets = counter_growth(c.tx_packets, p->tx_packets);
            auto rx_cmp = counter_growth(c.rx_compressed, p->rx_compressed);
            auto tx_cmp = counter_growth(c.tx_compressed, p->tx_compressed);
            auto rx_mcst = counter_growth(c.rx_multicast, p->rx_multicast);
            // One fallen counter drops the whole row for this sample; the new values still become
            // the baseline for the next.
            if (!rx_bytes || !tx_bytes || !rx_packets || !tx_packets || !rx_cmp || !tx_cmp || !rx_mcst) continue;
            auto rate = [t](double delta) { return t > 0 ? delta / t : 0.0; };
            Link& link = link_of(c.name);
            read_speed(c.name, link);
            double util = 0.0;
            if (link.speed > 0 && t > 0) {
                // Half duplex shares the link between both directions, so their bytes add up;
                // otherwise the busier direction counts. At 1000 Mbit/s over 5 seconds, 125000000
                // bytes are 1e9 of 5e9 possible bits, which is 20.0 percent.
                double bytes = link.half_duplex ? *rx_bytes + *tx_bytes : std::max(*rx_bytes, *tx_bytes);
                util = round_half_even(bytes * 8 / (static_cast<double>(link.speed) * 1e6 * t) * 100, 2);
                util = std::min(util, 100.0);
            }
            // Only the label is cleaned of invalid UTF-8; matching and sysfs paths use the raw
            // name.
            std::string label = "Network Device ";
            label += drop_invalid_utf8(c.name);
            table.push_back(make_row(ts.epoch, std::move(label), r1(rate(*rx_packets)), r1(rate(*tx_packets)),
                                     r1(rate(*rx_bytes) / 1024), r1(rate(*tx_bytes) / 1024), r1(rate(*rx_cmp)),
                                     r1(rate(*tx_cmp)), r1(rate(*rx_mcst)), util));
        }
    }
    // The swap makes this sample the baseline and hands the old records to the next one for reuse.
    std::swap(cur_, prev_);
    prev_time_ = ts.mono;
    has_prev_ = true;
    return {{DataNameConstants::NETWORK_INFO, std::move(table)}};
}

}  // namespace ostprof
