// Application logs laid over the collection timeline. Every timeline
// timestamp becomes a target, labelled by its clock text at UTC+08:00 with
// as many decimals as the interval has. Each time key of the parsed logs,
// read as a clock time at the logs' UTC offset with all its decimals, goes
// to the first target t (the sample's own instant, not its cut label) with
// t - interval < key <= t, or, when two targets are more than an interval
// apart, to the later one of the pair it falls between (so no row between
// two samples is lost). Per target the rows are then counted, joined or
// summed into the application tables, each starting with "time_num" and
// "time" like the system time series.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/application_loader.h"
#include "report/system_data.h"
#include "utils/define_constant.h"

namespace ostprof::report {

// The collection timeline as the alignment uses it.
struct AlignmentTargets {
    std::vector<std::string> texts;  // clock texts at UTC+08:00
    std::vector<int64_t> micros;     // the samples' instants, microseconds since the epoch
    double interval = 1.0;
    int64_t interval_micros = 1'000'000;
};

AlignmentTargets make_alignment_targets(const std::vector<double>& timeline, double interval);

// Per target (in timeline order) the rows whose keys fall into its window;
// nothing, with the no-overlap warning, when no key falls into any window.
// Keys that cannot be read as clock times are dropped.
template <typename RowT>
using AlignedRows = std::vector<std::vector<const RowT*>>;

// With `rows_carry_time` every row is laid by its own full time key
// (application::row_time) rather than by its group's key.
std::optional<AlignedRows<application::TextRow>> align_time(const AlignmentTargets& targets,
                                                            const application::TimeKeyedRows& data,
                                                            int log_utc_offset_seconds, bool rows_carry_time = false);
std::optional<AlignedRows<Row>> align_time(const AlignmentTargets& targets,
                                           const std::vector<std::pair<std::string, std::vector<Row>>>& data,
                                           int log_utc_offset_seconds);

struct ApplicationKind;
struct ApplicationTableInput;

// The table builders of the application kinds (each kind's descriptor names
// its own, see application_kinds.h).
// MySQL: a table per level of the error log ("SystemLog-Error", ...), the
// slow log's times and the general log's statements.
NamedTables mysql_log_tables(const ApplicationTableInput& in);
// Redis: per file the PIDs and their messages, with their count.
NamedTables redis_log_tables(const ApplicationTableInput& in);
// Flink, Kafka, Spark: per file and level the messages, with their count.
NamedTables level_log_tables(const ApplicationTableInput& in);
// openMerrow: per file the fields of its lines, with their count.
NamedTables openmerrow_log_tables(const ApplicationTableInput& in);
// The general template: per file its KPI, level and text tables.
NamedTables general_log_tables(const ApplicationTableInput& in);

class ServiceDataProcessor {
public:
    ServiceDataProcessor(const application::ApplicationData& data, const std::vector<double>& timeline,
                         double interval, int log_utc_offset_seconds);

    // The application's display name and its tables; nothing when no table
    // could be aligned.
    std::optional<std::pair<std::string, NamedTables>> process_service_data(const ApplicationKind& kind) const;

private:
    const application::ApplicationData& data_;
    AlignmentTargets targets_;
    int log_utc_offset_seconds_;
};

// The aligned tables of parsed application data (`get_device_data`).
std::optional<ApplicationTables> get_device_data(const application::ApplicationData& data,
                                                 const std::vector<double>& timeline, const ApplicationKind& kind,
                                                 double interval, int log_utc_offset_seconds);

}  // namespace ostprof::report
