// The four category processors of the summary: each reduces the groups of
// one category of a result document with the aggregation fixed per group.
#pragma once

#include <functional>
#include <string>

#include "report/data_processing/statistical_value_calculation.h"

namespace ostprof::report {

// Maps the processor-type text stored in a result file to the type number.
using CpuTypeResolver = std::function<int(const std::string&)>;

// Resolves the stored texts of the non-Ostrel types ("OTHER", "LARK_BOARD",
// "TypeIntelX86", "TypeAMDX86"); any other text is OTHER.
int resolve_named_cpu_type(const std::string& stored_text);

class CPUSummaryMetricsProcessor : public StatisticalValueCalculation {
public:
    // Reads "Cpu Type" and "Hyper Thread" of "System Architecture"; a result
    // without them cannot be summarised and the construction throws.
    explicit CPUSummaryMetricsProcessor(const ResultDocument& result, const CpuTypeResolver& resolver = resolve_named_cpu_type);
    SummaryGroups process_data() const override;

    int cpu_type() const { return cpu_type_; }
    bool hyper_thread() const { return hyper_thread_; }

private:
    int cpu_type_ = 0;
    bool hyper_thread_ = false;
};

class MemorySummaryMetricsProcessor : public StatisticalValueCalculation {
public:
    using StatisticalValueCalculation::StatisticalValueCalculation;
    SummaryGroups process_data() const override;
};

class IOSummaryMetricsProcessor : public StatisticalValueCalculation {
public:
    // "IO_info" is averaged per device in a system-wide collection and as a
    // plain table otherwise.
    IOSummaryMetricsProcessor(const ResultDocument& result, bool is_sys_collect)
        : StatisticalValueCalculation(result), is_sys_collect_(is_sys_collect) {}
    SummaryGroups process_data() const override;

private:
    bool is_sys_collect_;
};

class NetSummaryMetricsProcessor : public StatisticalValueCalculation {
public:
    using StatisticalValueCalculation::StatisticalValueCalculation;
    SummaryGroups process_data() const override;
};

}  // namespace ostprof::report
