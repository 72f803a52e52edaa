// Off-CPU time of followed threads, from the kernel's switch records.
//
// A thread that leaves its core produces, in this order, a context-switch
// sample (its call chain) and a switch-out record, which says whether the
// thread was still runnable (preempted: it waits for a core, which is not
// off-CPU time) or went to sleep (blocked). Its switch-in record ends the
// stretch. Only blocked stretches are off-CPU time, and only their parts
// inside the sampling windows (the enabled slices, where the on-CPU samples
// are taken too) count, so that both kinds of time share one base. A
// stretch that outlasts a read is carried to the next one with its chain: a
// thread that stays blocked across three reads is off-CPU in each of them.
//
// Records may come in out of time order (one ring buffer per core); each
// `take` puts the records it collected in time order before pairing them.
// Times are nanoseconds of the clock the kernel stamps records with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvo_lib {

class OffCpuTracker {
public:
    // A blocked stretch's time inside the windows of one take.
    struct Piece {
        int pid = 0;
        int tid = 0;
        int cpu = 0;
        size_t event = 0;
        uint64_t time = 0;  // where the counted time starts
        uint64_t ns = 0;    // blocked time inside the windows
        std::vector<uint64_t> chain;
    };

    // The context-switch sample of a thread leaving its core.
    void sample(int pid, int tid, int cpu, size_t event, uint64_t time, std::vector<uint64_t> chain);
    // The kernel's switch records of a thread.
    void switch_out(int tid, uint64_t time, bool preempted);
    void switch_in(int tid, uint64_t time);
    // The thread ended: a stretch it left open ends here.
    void exit(int tid, uint64_t time);

    // The sampling windows: the task was enabled from `open` to `close`.
    void window_open(uint64_t time);
    void window_close(uint64_t time);

    // Blocked time up to `now` inside the windows since the previous take,
    // per stretch, in the order the stretches started. Stretches still open
    // at `now` are kept for the next take.
    std::vector<Piece> take(uint64_t now);

    // Threads with an open stretch (for tests and bounds).
    size_t open_count() const { return open_.size(); }

private:
    enum class Kind { Sample, SwitchOut, SwitchIn, Exit };
    struct Record {
        Kind kind;
        int tid;
        uint64_t time;
        bool preempted = false;
        size_t sample = 0;  // index into samples_ for Kind::Sample
    };
    struct SampleData {
        int pid, cpu;
        size_t event;
        std::vector<uint64_t> chain;
    };
    enum class State { Unknown, Blocked, Preempted };
    struct Open {
        int pid = 0, cpu = 0;
        size_t event = 0;
        uint64_t start = 0;
        State state = State::Unknown;
        std::vector<uint64_t> chain;
    };

    uint64_t overlap(uint64_t from, uint64_t to, uint64_t& first) const;
    void finish(int tid, const Open& open, uint64_t end, std::vector<Piece>& out) const;

    std::vector<Record> records_;
    std::vector<SampleData> samples_;
    std::unordered_map<int, Open> open_;
    std::vector<std::pair<uint64_t, uint64_t>> windows_;  // closed since the previous take
    std::optional<uint64_t> open_since_;                  // the window now open
    uint64_t now_ = 0;                                    // of the take in progress
};

}  // namespace corvo_lib
