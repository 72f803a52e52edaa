// The interface of every PMU collector run by the scheduler. Collectors that
// use the performance counters must never count at the same moment, so the
// scheduler gives each one a slice of every interval in turn.
#pragma once

#include <string>

#include "collects/collected_data.h"

namespace ostprof {

class Progressor;

class BaseSerialCollector {
public:
    virtual ~BaseSerialCollector() = default;

    // The name shown in progress lines and messages.
    virtual std::string name() const = 0;

    // Stores the collector's slice length in seconds; called before every
    // round.
    void set_interval(double interval) { interval_ = interval; }
    double interval() const { return interval_; }

    // One measuring slice: enable the PMU session, sleep the slice length,
    // disable it, note the time stamp.
    virtual void interval_collect() = 0;
    // Reads the PMU data of the last slice and appends it as one raw record.
    virtual void get_raw_data(CollectedList& stored_data) = 0;
    // Turns the list of raw records into the collector's tables.
    virtual CollectedList preprocess_data(CollectedList& data, Progressor& progressor) = 0;
    // Makes a running preprocess_data return early.
    virtual void exit_parse() = 0;
    // Releases the PMU sessions.
    virtual void close_pmu() = 0;

private:
    double interval_ = 0;
};

}  // namespace ostprof
