// Two small hand-made results of one 2-CPU machine, "before" and "after" a
// change, for the comparison tests: the CPU got busier, memory use grew,
// disk sda got more requests, disk sdb went away and sdc appeared, the
// network stayed the same; hotspot function a@m vanished, b@m grew and c@m
// (sampled on and off the CPU) appeared.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "report/result_builders.h"
#include "report/result_file.h"
#include "utils/define_constant.h"

namespace ostprof::different::test_results {

using report::test_results::kT0;
using report::test_results::make_table;
using report::test_results::put;

inline HotspotEntry hotspot_entry(const std::string& function, const std::string& type, std::vector<int64_t> periods) {
    HotspotEntry entry;
    entry.id = function + type;
    entry.pid = 10;
    entry.tid = 11;
    entry.command = "app";
    entry.module = "m";
    entry.function = function;
    entry.type = type;
    for (int64_t p : periods) entry.chains.push_back({{"main@m"}, p});
    return entry;
}

inline ResultDocument small_document(bool after, std::vector<std::string> command = {"collect", "-d", "2", "-i", "1"}) {
    using DN = DataNameConstants;
    ResultDocument doc;
    doc.command = std::move(command);
    doc.system_architecture = {"OTHER", after ? "TestCPU v2" : "TestCPU", "GenuineIntel", false, 2, std::nullopt};
    const double user = after ? 60.0 : 10.0;
    put(doc, DN::CPU_METRICS,
        make_table(DN::CPU_PERCENTAGE, {"%user", "%idle"},
                   {{kT0, {{user, 100.0 - user}}}, {kT0 + 1, {{after ? 60.0 : 20.0, after ? 40.0 : 80.0}}}}));
    put(doc, DN::CPU_METRICS,
        make_table(DN::SOFT_IRQS, {"CPU", "NET_RX/s"}, {{kT0, {{"CPU0", 4}, {"CPU1", 6}}}}));
    put(doc, DN::MEMORY_ACCESS_METRICS, make_table(DN::MEMORY_INFO, {"used(GB)"}, {{kT0, {{after ? 6.0 : 4.0}}}}));
    std::vector<Row> disks = {{"IO Device sda", after ? 250.0 : 100.0, 1.0}};
    disks.push_back(after ? Row{"IO Device sdc", 5.0, 0.5} : Row{"IO Device sdb", 0.0, 0.0});
    put(doc, DN::IO_METRICS, make_table(DN::IO_INFO, {"device", "tps", "await"}, {{kT0, disks}}));
    put(doc, DN::NET_METRICS, make_table(DN::NETWORK_INFO, {"IFACE", "rxkB/s"}, {{kT0, {{"Network Device eth0", 10.0}}}}));

    HotspotRecord interval{std::to_string(kT0), kT0, {}};
    if (after) {
        interval.entries = {hotspot_entry("b", "on-cpu", {50, 25}), hotspot_entry("c", "on-cpu", {15}),
                            hotspot_entry("c", "off-cpu", {10})};
    } else {
        interval.entries = {hotspot_entry("a", "on-cpu", {60}), hotspot_entry("b", "on-cpu", {40})};
    }
    doc.hotspot.push_back(std::move(interval));
    return doc;
}

inline void write_document(const std::filesystem::path& path, const ResultDocument& doc) {
    std::ofstream out(path, std::ios::binary);
    write_result_document(out, doc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace ostprof::different::test_results
