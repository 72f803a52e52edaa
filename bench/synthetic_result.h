// The synthetic result of the benchmarks that read large result files: one
// hour at 1 s (3,600 timestamps) of a 128-CPU x86 machine, every OS table
// (per-CPU soft interrupts, 16 disks, 8 interfaces) and the x86 counting
// tables (per-CPU microarchitecture, kernel and top-down events, 8 memory
// controllers), with varied values drawn from a fixed seed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/result_document.h"
#include "utils/define_constant.h"
#include "utils/value.h"

namespace ostprof::bench {

// With 128 CPUs this gives 3600 * 128 = 460,800 rows in each per-CPU table.
inline constexpr int kTimestamps = 3600;
inline constexpr int kCpus = 128;
inline constexpr int kDisks = 16;
inline constexpr int kInterfaces = 8;
inline constexpr int kMemoryControllers = 8;
// Adding whole seconds up to 3599 to this double is exact, so all timestamps share the same
// fraction.
inline constexpr double kStart = 1765633722.5223458;

// A cheap deterministic source of varied cell values, so numbers have the
// digits real samples have.
struct Noise {
    Noise() = default;
    // A different seed gives other values of the same shapes.
    explicit Noise(uint64_t seed) : state(seed | 1) {}
    // The state must never be zero, because shifts and XORs of zero stay zero and each value would
    // then be 0. That is why the seeded constructor sets the lowest bit; as a result seeds 4 and 5
    // give the same sequence.
    uint64_t state = 0x9e3779b97f4a7c15ull;
    // A xorshift step: each of the three lines can be undone, so a non-zero state stays non-zero.
    // Changing a shift or their order changes all the generated data.
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Gives 0 to scale - 1, so count(5000) ends at 4999. The scale must be positive, as zero would
    // divide by zero.
    int64_t count(int64_t scale) { return static_cast<int64_t>(next() % static_cast<uint64_t>(scale)); }
    // A rate with two decimals, as the OS collectors round them.
    double rate(double scale) {
        // Draws a whole number of hundredths and then divides: rate(1000.0) takes a remainder
        // below 100,000 and gives 0.00 to 999.99. The scale must be at least 0.01, or the divisor
        // becomes zero.
        return static_cast<double>(next() % static_cast<uint64_t>(scale * 100.0)) / 100.0;
    }
};

// `category` is a reference, so the string passed in must outlive the Shape; the name and header
// are copies of its own.
struct Shape {
    const std::string& category;
    std::string name;
    std::vector<std::string> header;
};

// Appends one timestamp of rows to every table of the document.
class Generator {
public:
    // Registers the shape of each table. The order of the calls sets the order of tables within a
    // category, and with it the order in which noise is drawn, so a new or moved table changes the
    // values of others too.
    explicit Generator(Noise noise = Noise()) : noise_(noise) {
        using D = DataNameConstants;
        add(D::CPU_METRICS, D::COMMON_MICROARCH,
            {"CPU", "cpu-cycles", "instructions", "L1-icache-load-misses", "L1-dcache-load-misses", "r3f24",
             "cache-misses", "branch-misses", "dTLB-load-misses", "iTLB-load-misses", "r964", "rff71", "rff72"});
        add(D::CPU_METRICS, D::TOPDOWN,
            {"CPU", "r3c", "r20003c", "r2c2", "r19c", "r10e", "r100030d", "r120030d", "r7aa", "r76", "rc1",
             "r1000060a0", "r1000001a0", "r100001ea0"});
        add(D::CPU_METRICS, D::OS_METRICS, {"CPU", "context-switches", "migrations", "page-faults"});
        add(D::CPU_METRICS, D::LOAD_AVERAGE, {"recent 1 min", "recent 5 min", "recent 15 min"});
        add(D::CPU_METRICS, D::SOFT_IRQS, {"CPU", "NET_TX/s", "NET_RX/s", "BLOCK/s", "SCHED/s"});
        add(D::CPU_METRICS, D::CPU_STATUS, {"ctx_switches/s", "interrupts/s", "soft_interrupts/s"});
        add(D::CPU_METRICS, D::CPU_FREQUENCY, {"current(MHz)", "min(MHz)", "max(MHz)"});
        add(D::CPU_METRICS, D::CPU_PERCENTAGE,
            {"%user", "%nice", "%system", "%idle", "%iowait", "%irq", "%softirq", "%steal", "%guest", "%guest_nice"});
        // The one table with two text columns. rows() writes its four cells by hand, so a change
        // to this header needs a matching change there.
        add(D::MEMORY_ACCESS_METRICS, D::DDRC, {"DDRC DEVICE", "NUMA", "ddrc_rd_bw MB/s", "ddrc_wr_bw MB/s"});
        add(D::MEMORY_ACCESS_METRICS, D::MEMORY_INFO,
            {"total(GB)", "available(GB)", "%percent", "used(GB)", "free(GB)", "active(GB)", "inactive(GB)",
             "buffers(GB)", "cached(GB)", "shared(GB)", "slab(GB)"});
        add(D::MEMORY_ACCESS_METRICS, D::SWAP_MEMORY,
            {"total(GB)", "used(GB)", "free(GB)", "%percent", "sin(GB)", "sout(GB)"});
        add(D::IO_METRICS, D::IO_INFO,
            {"device", "tps", "rkB/s", "wkB/s", "dkB/s", "areq-sz", "aqu-sz", "await", "%util"});
        add(D::NET_METRICS, D::NETWORK_INFO,
            {"IFACE", "rxpck/s", "txpck/s", "rxkB/s", "txkB/s", "rxcmp/s", "txcmp/s", "rxmcst/s", "%ifutil"});
    }

    // First creates the empty tables, then fills them one timestamp at a time. The noise state
    // carries on between calls, so a second document from the same generator has other values,
    // while a new generator with the same seed repeats the first.
    ResultDocument document() {
        ResultDocument doc;
        doc.command = {"collect", "-d", std::to_string(kTimestamps), "-i", "1"};
        doc.system_architecture = {"TypeIntelX86", "Synthetic", "GenuineIntel", true, kCpus, std::nullopt};
        for (const auto& shape : shapes_) {
            ResultTable table{shape.name, shape.header, {}};
            // The final size is known, so reserving it avoids moving the samples again and again
            // as the table grows.
            table.data.reserve(kTimestamps);
            doc.find_category(shape.category)->tables.push_back(std::move(table));
        }
        for (int t = 0; t < kTimestamps; ++t) {
            const double time = kStart + t;
            // The shortest text of the time, as the writer keys it.
            std::string text = Value(time).to_text();
            for (auto& category : doc.categories) {
                for (auto& table : category.tables) table.data.push_back({text, time, rows(table)});
            }
        }
        return doc;
    }

private:
    void add(const std::string& category, const std::string& name, std::vector<std::string> header) {
        shapes_.push_back({category, name, std::move(header)});
    }

    // Picks the kind of row by table name and sizes it by the header. A name without a branch of
    // its own gets one unlabelled row, so a new table with labelled rows needs a branch here.
    std::vector<Row> rows(const ResultTable& table) {
        using D = DataNameConstants;
        const size_t width = table.header.size();
        std::vector<Row> out;
        // Starts at column 1 because the label fills column 0.
        auto counts = [&](const std::string& label, int64_t scale) {
            Row row{Value(label)};
            for (size_t c = 1; c < width; ++c) row.emplace_back(noise_.count(scale));
            out.push_back(std::move(row));
        };
        // Fills up to the header width, whether or not a label came first: a disk row is a label
        // and 8 rates, a load average row is 3 rates.
        auto rates = [&](std::optional<std::string> label, double scale) {
            Row row;
            if (label) row.emplace_back(*label);
            while (row.size() < width) row.emplace_back(noise_.rate(scale));
            out.push_back(std::move(row));
        };
        if (table.name == D::COMMON_MICROARCH || table.name == D::TOPDOWN) {
            // The scale is above the range of a 32-bit integer, which is why counts take int64_t.
            for (int c = 0; c < kCpus; ++c) counts("cpu" + std::to_string(c), 4000000000);
        } else if (table.name == D::OS_METRICS) {
            for (int c = 0; c < kCpus; ++c) counts("cpu" + std::to_string(c), 5000);
        } else if (table.name == D::SOFT_IRQS) {
            // Soft interrupt labels are in upper case, "CPU0", while the other per-CPU tables use
            // "cpu0".
            for (int c = 0; c < kCpus; ++c) counts("CPU" + std::to_string(c), 100000);
        } else if (table.name == D::DDRC) {
            for (int d = 0; d < kMemoryControllers; ++d) {
                // Integer division puts controllers 0 to 3 on "Node 0" and 4 to 7 on "Node 1".
                Row row{Value("DDRC DEVICE uncore_imc_" + std::to_string(d)), Value("Node " + std::to_string(d / 4))};
                row.emplace_back(noise_.rate(20000.0));
                row.emplace_back(noise_.rate(20000.0));
                out.push_back(std::move(row));
            }
        } else if (table.name == D::IO_INFO) {
            for (int d = 0; d < kDisks; ++d) rates("IO Device nvme" + std::to_string(d) + "n1", 50000.0);
        } else if (table.name == D::NETWORK_INFO) {
            for (int n = 0; n < kInterfaces; ++n) rates("Network Device eth" + std::to_string(n), 100000.0);
        } else {
            rates(std::nullopt, 1000.0);
        }
        return out;
    }

    std::vector<Shape> shapes_;
    Noise noise_;
};

}  // namespace ostprof::bench
