// Packet and byte rates and link utilisation of the network interfaces
// (always system-wide). The loopback device (its device type in sysfs) is
// left out; every other interface is reported.
//
// %ifutil compares the traffic with the link's capacity, speed x 1,000,000
// bits per second: a full-duplex link carries that much each way, so the
// busier direction counts; a half-duplex link shares it, so both directions
// add up. A link whose duplex is unknown is taken as full duplex.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "collects/base_collector.h"

namespace ostprof {

class NetworkCollector : public BaseCollector {
public:
    explicit NetworkCollector(std::string root = "/");

protected:
    MacroData do_collect() override;
    MacroData header_only() const override;

private:
    struct NetRecord {
        std::string name;
        int64_t rx_bytes = 0, rx_packets = 0, rx_compressed = 0, rx_multicast = 0;
        int64_t tx_bytes = 0, tx_packets = 0, tx_compressed = 0;
    };
    // What sysfs says of an interface. Whether it is the loopback device is
    // read when the interface is first seen; its speed and duplex with every
    // sample, so a link that comes up or renegotiates is measured at the
    // rate it runs now.
    struct Link {
        bool loopback = false;
        int64_t speed = -1;  // Mbit/s, -1 when unknown (a link that is down)
        bool half_duplex = false;
        unsigned seen = 0;  // the last sample that listed it
    };
    Link& link_of(std::string_view iface);
    void read_speed(std::string_view iface, Link& link);
    // Forgets what was read of the interfaces that are gone, so that one
    // re-created under the same name is read afresh.
    void drop_vanished();

    std::vector<NetRecord> cur_, prev_;
    double prev_time_ = 0;  // monotonic stamp of prev_
    bool has_prev_ = false;
    std::unordered_map<std::string, Link> links_;
    unsigned round_ = 0;
    std::string text_;  // this sample's /proc/net/dev
};

}  // namespace ostprof
