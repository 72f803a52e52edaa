// The base of every metric group of the microarchitecture collector, and
// the map of one interval's scaled counts that the groups turn into tables.
// A group names the events it needs; after the run, per interval, it builds
// one table from the counts of those events. The groups store counts only:
// ratios (IPC, misses per thousand instructions, top-down shares) are
// derived later, by the report, from the stored columns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "utils/value.h"

namespace ostprof::microarch {

// The counts of one interval, each scaled from the slice to the whole
// interval: event name to the counts of its records in the library's order
// (for a system-wide task one per core, ascending), events in the order of
// their first record.
class ScaledCounts {
public:
    using Entry = std::pair<std::string, std::vector<int64_t>>;

    void append(std::string_view event, int64_t count);
    // Adds a count to the event of the previous append.
    void append_to_last(int64_t count) { entries_[last_].second.push_back(count); }
    // Room for `events` distinct events.
    void reserve(size_t events);
    // The counts of an event; null when no record named it.
    const std::vector<int64_t>* find(std::string_view event) const;
    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    // Length of the first non-empty list: the number of cores of a
    // system-wide task. 0 when every list is empty.
    size_t first_nonempty_length() const;

private:
    void rebuild_index();

    std::vector<Entry> entries_;
    // Event name (a view of its entry's name) to its entry: uncore tasks
    // give one record per event, so every record may be a new event.
    std::unordered_map<std::string_view, size_t> index_;
    // The entry of the last record: a task's records of one event come
    // together, so most records go to the same entry as the one before.
    size_t last_ = 0;
};

class MetricGroupManager {
public:
    virtual ~MetricGroupManager() = default;

    // Name of the group's table in the processed data and the result file.
    virtual const std::string& name() const = 0;
    // The event names the group needs, in its order.
    const std::vector<std::string>& events() const { return events_; }
    // Builds the event list (called by the constructor of each group).
    virtual void generate_events() = 0;
    // The group's table of one interval: header first, every row starting
    // with the interval's time stamp.
    virtual Table compute_metric(double time_stamp, const ScaledCounts& counts) const = 0;

    // Events the machine could not count: their cells hold null (a missing
    // value), never a number.
    void set_unavailable_events(std::unordered_set<std::string> events) { unavailable_ = std::move(events); }
    bool unavailable(const std::string& event) const { return unavailable_.count(event) != 0; }

protected:
    std::vector<std::string> events_;

private:
    std::unordered_set<std::string> unavailable_;
};

}  // namespace ostprof::microarch
