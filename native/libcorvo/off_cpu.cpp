#include "off_cpu.h"

#include <algorithm>

namespace corvo_lib {

void OffCpuTracker::sample(int pid, int tid, int cpu, size_t event, uint64_t time, std::vector<uint64_t> chain) {
    records_.push_back(Record{Kind::Sample, tid, time, false, samples_.size()});
    samples_.push_back(SampleData{pid, cpu, event, std::move(chain)});
}

void OffCpuTracker::switch_out(int tid, uint64_t time, bool preempted) {
    records_.push_back(Record{Kind::SwitchOut, tid, time, preempted, 0});
}

void OffCpuTracker::switch_in(int tid, uint64_t time) { records_.push_back(Record{Kind::SwitchIn, tid, time, false, 0}); }

void OffCpuTracker::exit(int tid, uint64_t time) { records_.push_back(Record{Kind::Exit, tid, time, false, 0}); }

void OffCpuTracker::window_open(uint64_t time) {
    if (!open_since_) open_since_ = time;
}

void OffCpuTracker::window_close(uint64_t time) {
    if (!open_since_) return;
    if (time > *open_since_) windows_.emplace_back(*open_since_, time);
    open_since_.reset();
}

uint64_t OffCpuTracker::overlap(uint64_t from, uint64_t to, uint64_t& first) const {
    uint64_t sum = 0;
    bool any = false;
    auto add = [&](uint64_t start, uint64_t end) {
        const uint64_t a = std::max(from, start);
        const uint64_t b = std::min(to, end);
        if (b <= a) return;
        sum += b - a;
        if (!any) first = a;
        any = true;
    };
    for (const auto& [start, end] : windows_) add(start, end);
    if (open_since_) add(*open_since_, now_);
    return sum;
}

void OffCpuTracker::finish(int tid, const Open& open, uint64_t end, std::vector<Piece>& out) const {
    if (open.state != State::Blocked || end <= open.start) return;
    uint64_t first = 0;
    const uint64_t ns = overlap(open.start, end, first);
    if (ns == 0) return;
    out.push_back(Piece{open.pid, tid, open.cpu, open.event, first, ns, open.chain});
}

std::vector<OffCpuTracker::Piece> OffCpuTracker::take(uint64_t now) {
    now_ = now;
    // The sample of a switch precedes its switch-out record on the same
    // core; the arrival order settles equal times.
    std::stable_sort(records_.begin(), records_.end(),
                     [](const Record& a, const Record& b) { return a.time < b.time; });
    std::vector<Piece> out;
    for (Record& r : records_) {
        if (r.time > now) continue;  // written after the take began: not seen yet
        auto it = open_.find(r.tid);
        switch (r.kind) {
            case Kind::Sample: {
                // A stretch whose switch-in was lost ends where the next one starts.
                if (it != open_.end()) finish(r.tid, it->second, r.time, out);
                SampleData& s = samples_[r.sample];
                Open o;
                o.pid = s.pid;
                o.cpu = s.cpu;
                o.event = s.event;
                o.start = r.time;
                o.chain = std::move(s.chain);
                open_[r.tid] = std::move(o);
                break;
            }
            case Kind::SwitchOut:
                if (it != open_.end() && it->second.state == State::Unknown) {
                    it->second.state = r.preempted ? State::Preempted : State::Blocked;
                }
                break;
            case Kind::SwitchIn:
            case Kind::Exit:
                if (it != open_.end()) {
                    finish(r.tid, it->second, r.time, out);
                    open_.erase(it);
                }
                break;
        }
    }
    // Records stamped after `now` wait for the next take.
    std::vector<Record> later;
    std::vector<SampleData> later_samples;
    for (Record& r : records_) {
        if (r.time <= now) continue;
        if (r.kind == Kind::Sample) {
            later_samples.push_back(std::move(samples_[r.sample]));
            r.sample = later_samples.size() - 1;
        }
        later.push_back(r);
    }
    records_ = std::move(later);
    samples_ = std::move(later_samples);
    // Stretches still open count up to now; the rest of them counts in the
    // windows of later takes. A preempted one is dropped: it is no off-CPU
    // time, and its switch-in has nothing to close.
    for (auto it = open_.begin(); it != open_.end();) {
        if (it->second.state == State::Preempted) {
            it = open_.erase(it);
            continue;
        }
        finish(it->first, it->second, now, out);
        ++it;
    }
    windows_.clear();
    if (open_since_) open_since_ = now;
    std::stable_sort(out.begin(), out.end(), [](const Piece& a, const Piece& b) { return a.time < b.time; });
    return out;
}

}  // namespace corvo_lib
