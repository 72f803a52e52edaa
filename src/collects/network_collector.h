// Packet and byte rates and link utilisation of the network interfaces
// (always system-wide).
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
    // Link speed in Mbit/s (-1 when unknown), read once per interface.
    int64_t speed_of(const std::string& iface);

    std::vector<NetRecord> cur_, prev_;
    double prev_time_ = 0;
    bool has_prev_ = false;
    std::unordered_map<std::string, int64_t> speeds_;
};

}  // namespace ostprof
