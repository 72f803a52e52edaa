// Decoding rate of SPE record streams on one core: 64 MiB of records as a
// busy machine's AUX areas hold them (retired loads with PC, thread, type,
// events, three latency counters, data address and source, ended by a
// timestamp; some stores, branches and other operations; padding between
// records), decoded in 512 KiB pieces, the size of one core's AUX area.
//
// 1. The decoder alone. 2. The decoder plus what the SPE task does with
//    every record before a read hands it out (the task's filters and the
//    SPE extension). Target for both: at least 200 MB/s, so that the
//    stream of a busy 128-core machine is drained within its interval.
//
// The machine is shared with other work: each figure is the rate over the
// thread's CPU time (the time it actually had a core), the fastest of a few
// runs; the wall-clock rate is shown beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <ctime>
#include <vector>

#include "spe_decoder.h"
#include "support/spe_stream.h"

namespace {

constexpr size_t STREAM_BYTES = 64u << 20;
constexpr size_t PIECE_BYTES = 512u << 10;
constexpr int RUNS = 5;
constexpr double TARGET_MB_S = 200.0;

std::vector<uint8_t> build_stream() {
    std::mt19937_64 rng(2024);
    spe_test::SpeStream s;
    uint64_t ts = 1;
    while (s.size() < STREAM_BYTES) {
        const unsigned kind = static_cast<unsigned>(rng() % 10);
        const auto lat = static_cast<uint16_t>(20 + rng() % 400);
        const auto tid = static_cast<uint32_t>(1000 + rng() % 64);
        if (kind < 7) {
            s.load_record(lat, tid, 0xFFFF00000000ULL + (rng() & 0xFFFFFF), ts += 40);
        } else if (kind == 7) {
            s.pc(0xAAAA00001000ULL).context(tid).store().events(0x16).latency(lat).va(0xFFFF00001000ULL);
            s.timestamp(ts += 40);
        } else if (kind == 8) {
            s.pc(0xAAAA00002000ULL).context(tid).branch(0x1).events(0x42).latency(3).address(1, 0xAAAA00003000ULL);
            s.timestamp(ts += 40);
        } else {
            s.pc(0xAAAA00004000ULL).context(tid).op(0, 0x0).events(0x2).latency(4).timestamp(ts += 40);
        }
        if (rng() % 8 == 0) s.pad(1 + rng() % 7);
    }
    return s.bytes();
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Timing {
    double cpu = 1e30;
    double wall = 1e30;
};

template <typename Body>
Timing best_of_runs(Body body) {
    Timing best;
    for (int run = 0; run < RUNS; ++run) {
        const double c0 = thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        body();
        best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        best.cpu = std::min(best.cpu, thread_cpu_seconds() - c0);
    }
    return best;
}

void report(const char* what, double mb, const Timing& t) {
    const double rate = mb / t.cpu;
    std::printf("%-24s %8.1f MB/s  (target: at least %.0f MB/s)  %s   [wall clock: %.1f MB/s]\n", what, rate,
                TARGET_MB_S, rate >= TARGET_MB_S ? "met" : "NOT MET", mb / t.wall);
}

}  // namespace

int main() {
    const std::vector<uint8_t> stream = build_stream();
    const double mb = static_cast<double>(stream.size()) / 1e6;
    std::vector<corvo_lib::SpeRecord> records;
    records.reserve(PIECE_BYTES / 16);
    size_t decoded = 0, kept = 0;

    const Timing decode_t = best_of_runs([&] {
        corvo_lib::SpeStreamDecoder d;
        decoded = 0;
        for (size_t at = 0; at < stream.size(); at += PIECE_BYTES) {
            records.clear();
            d.feed(stream.data() + at, std::min(PIECE_BYTES, stream.size() - at), records);
            decoded += records.size();
        }
    });

    PmuAttr attr{};
    attr.dataFilter = static_cast<SpeFilter>(8590000131ULL);
    attr.evFilter = SPE_EVENT_RETIRED;
    attr.minLatency = 20;
    const corvo_lib::SpeRecordFilter filter = corvo_lib::SpeRecordFilter::of(attr);
    std::vector<SpeDataExt> exts;
    exts.reserve(PIECE_BYTES / 16);
    const Timing task_t = best_of_runs([&] {
        corvo_lib::SpeStreamDecoder d;
        kept = 0;
        for (size_t at = 0; at < stream.size(); at += PIECE_BYTES) {
            records.clear();
            exts.clear();
            d.feed(stream.data() + at, std::min(PIECE_BYTES, stream.size() - at), records);
            for (const auto& r : records) {
                if (filter.keep(r)) exts.push_back(corvo_lib::spe_data_ext(r));
            }
            kept += exts.size();
        }
    });

    std::printf("SPE stream: %.1f MB, %zu records (%zu kept by the default filters)\n", mb, decoded, kept);
    report("decoding:", mb, decode_t);
    report("decoding, filters, ext:", mb, task_t);
    return 0;
}
