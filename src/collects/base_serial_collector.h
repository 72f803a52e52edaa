// The interface of every PMU collector run by the scheduler. Collectors that
// use the performance counters must never count at the same moment, so the
// scheduler gives each one a slice of every interval in turn.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "collects/collected_data.h"

namespace ostprof {

class Progressor;
class WakeEvent;

class BaseSerialCollector {
public:
    // How a collector spends its slice: waits at most `seconds` and gives the
    // seconds it really waited, fewer when a stop cut the wait short.
    using SliceWait = std::function<double(double seconds)>;

    virtual ~BaseSerialCollector() = default;

    // The name shown in progress lines and messages.
    virtual std::string name() const = 0;

    // Stores the collector's slice length in seconds; called before every
    // round.
    void set_interval(double interval) { interval_ = interval; }
    double interval() const { return interval_; }

    // The wait of every slice. The scheduler gives one that also ends on its
    // own stop; without one, a slice ends early only on an interrupt.
    void set_slice_wait(SliceWait wait) { slice_wait_ = std::move(wait); }

    // One measuring slice: enable the PMU session, wait the slice length (or
    // less, when the run is stopped), disable it, note the time stamp.
    virtual void interval_collect() = 0;
    // Reads the PMU data of the last slice and appends it as one raw record.
    virtual void get_raw_data(CollectedList& stored_data) = 0;
    // Turns the list of raw records into the collector's tables.
    virtual CollectedList preprocess_data(CollectedList& data, Progressor& progressor) = 0;
    // Makes a running preprocess_data return early.
    virtual void exit_parse() = 0;
    // Releases the PMU sessions.
    virtual void close_pmu() = 0;

    // The default wait: at most `seconds`, ended at once by an interrupt or
    // when `also` is set. Gives exactly `seconds` when it ran to its end, else
    // the seconds it lasted on the monotonic clock.
    static double interruptible_wait(double seconds, const WakeEvent* also = nullptr);

protected:
    // Waits the slice length; gives the seconds the slice really lasted.
    double wait_slice() const { return slice_wait_ ? slice_wait_(interval_) : interruptible_wait(interval_); }

private:
    double interval_ = 0;
    SliceWait slice_wait_;
};

}  // namespace ostprof
