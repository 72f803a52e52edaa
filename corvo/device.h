// PMU binding extensions: device metrics, topology, CPU frequency sampling,
// system-call tracing, trace point fields, data files and hardware metrics.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvo/pmu.h"

// Declaring the native records here spares users of this header the native one. They have the same
// names as classes in corvo, so inside the namespace the leading `::` is what selects the native
// type; without it the name would mean the wrapper.
struct PmuDeviceAttr;
struct PmuDeviceData;
struct PmuCpuFreqDetail;
struct PmuTraceAttr;
struct PmuTraceData;
struct SampleRawField;
struct PmuHwMetricAttr;

namespace corvo {

enum PmuDeviceMetric : int {
    PMU_DDR_READ_BW = 0,
    PMU_DDR_WRITE_BW = 1,
    PMU_L3_TRAFFIC = 2,
    PMU_L3_MISS = 3,
    PMU_L3_REF = 4,
    PMU_L3_LAT = 5,
    PMU_PCIE_RX_MRD_BW = 6,
    PMU_PCIE_RX_MWR_BW = 7,
    PMU_PCIE_TX_MRD_BW = 8,
    PMU_PCIE_TX_MWR_BW = 9,
    PMU_PCIE_RX_MRD_LAT = 10,
    PMU_PCIE_RX_MWR_LAT = 11,
    PMU_PCIE_TX_MRD_LAT = 12,
    PMU_SMMU_TRAN = 13,
    PMU_HHA_CROSS_NUMA = 14,
    PMU_HHA_CROSS_SOCKET = 15
};

// Tells which ids of a device record are filled in. For example, PMU_METRIC_BDF makes bdf() and
// port() readable, while PMU_METRIC_CHANNEL selects the channel, its NUMA node and its socket.
enum PmuMetricMode : int {
    PMU_METRIC_INVALID = 0,
    PMU_METRIC_CORE = 1,
    PMU_METRIC_NUMA = 2,
    PMU_METRIC_CLUSTER = 3,
    PMU_METRIC_BDF = 4,
    PMU_METRIC_CHANNEL = 5
};

// Both enums below are cast to their native counterparts as they are, so the values must match
// there too.
enum PmuBdfType : int { PMU_BDF_TYPE_PCIE = 0, PMU_BDF_TYPE_SMMU = 1 };
enum PmuTraceType : int { TRACE_SYS_CALL = 0 };

// Each constant is a bit of its own, so several can be joined without clashing: PMU_HWM_CPI |
// PMU_HWM_L3_CACHE_MISS is 1 + 4 = 5.
struct PmuHwMetric {
    static constexpr unsigned long PMU_HWM_CPI = 1UL << 0;
    static constexpr unsigned long PMU_HWM_CACHE_MISS = 1UL << 1;
    static constexpr unsigned long PMU_HWM_L3_CACHE_MISS = 1UL << 2;
    static constexpr unsigned long PMU_HWM_L2D_CACHE_MISS = 1UL << 3;
    static constexpr unsigned long PMU_HWM_L1_DCACHE_MISS = 1UL << 4;
    static constexpr unsigned long PMU_HWM_L1_ICACHE_LOAD_MISS = 1UL << 5;
    static constexpr unsigned long PMU_HWM_DTLB_LOAD_MISS = 1UL << 6;
    static constexpr unsigned long PMU_HWM_ITLD_LOAD_MISS = 1UL << 7;
    static constexpr unsigned long PMU_HWM_BRACH_LOADS_MISS = 1UL << 8;
};

// One device metric to collect. An absent or empty text becomes null.
class PmuDeviceAttr {
public:
    explicit PmuDeviceAttr(PmuDeviceMetric metric, std::optional<std::string> bdf = std::nullopt,
                           std::optional<std::string> port = std::nullopt);
    PmuDeviceMetric metric() const { return metric_; }
    // An empty optional is the one form of "no text", since the constructor turns "" into it.
    const std::optional<std::string>& bdf() const { return bdf_; }
    const std::optional<std::string>& port() const { return port_; }

private:
    PmuDeviceMetric metric_;
    std::optional<std::string> bdf_;
    std::optional<std::string> port_;
};

// A view of one record in an array owned elsewhere, usually by PmuDeviceData. Copying it copies a
// pointer, and it must not outlive that array.
class ImplPmuDeviceData {
public:
    explicit ImplPmuDeviceData(::PmuDeviceData* native) : rec_(native) {}
    PmuDeviceMetric metric() const;
    double count() const;
    PmuMetricMode mode() const;
    // Each union member reads as 0 or empty text unless `mode` selects it.
    unsigned coreId() const;
    unsigned numaId() const;
    unsigned clusterId() const;
    std::string bdf() const;
    std::string port() const;
    unsigned channelId() const;
    unsigned ddrNumaId() const;
    unsigned socketId() const;

private:
    ::PmuDeviceData* rec_;
};

// Declared ahead of the class because its address is a template argument of the base, which uses
// it to release the array.
void release_device_data(::PmuDeviceData* array);

// Derived device metrics; owns the library's array (move-only).
class PmuDeviceData : public detail::OwnedArray<::PmuDeviceData, &release_device_data> {
public:
    using OwnedArray::OwnedArray;

    // Gives views into this object's array, so keep the object alive while using them. Looping
    // over iter() of a temporary's result is the case to avoid.
    std::vector<ImplPmuDeviceData> iter() const;
    // Throws std::out_of_range("index out of range") outside [0, len).
    ImplPmuDeviceData operator[](long long index) const;
};

// A view like ImplPmuDeviceData, but over an array that the library itself keeps.
class ImplPmuCpuFreqDetail {
public:
    explicit ImplPmuCpuFreqDetail(::PmuCpuFreqDetail* native) : rec_(native) {}
    int cpuId() const;
    uint64_t minFreq() const;
    uint64_t maxFreq() const;
    uint64_t avgFreq() const;

private:
    ::PmuCpuFreqDetail* rec_;
};

// Per-core frequency summary; the library keeps the array.
class CpuFreqDetail {
public:
    // The empty state, also returned by read_cpu_freq_detail when the library has no array to
    // give.
    CpuFreqDetail() = default;
    // Takes no ownership: copies of this object refer to the same array, and none of them frees
    // it.
    CpuFreqDetail(::PmuCpuFreqDetail* array, size_t len) : data_(array), len_(len) {}
    size_t len() const { return len_; }
    std::vector<ImplPmuCpuFreqDetail> iter() const;

private:
    ::PmuCpuFreqDetail* data_ = nullptr;
    size_t len_ = 0;
};

// Holds the native trace request together with the data it points to. The unique_ptr makes it
// move-only, which matters because a copied record would still point into the lists of the first
// object.
class PmuTraceAttr {
public:
    // The arguments are copied, so temporaries are fine. A list left empty reaches the library as
    // null with a count of 0.
    explicit PmuTraceAttr(const std::vector<std::string>& funcs = {}, const std::vector<int>& pidList = {},
                          const std::vector<int>& cpuList = {});
    // The moves and the destructor are only declared here, because the native type is incomplete
    // in this header and unique_ptr must see all of it to delete it.
    PmuTraceAttr(PmuTraceAttr&&) noexcept;
    PmuTraceAttr& operator=(PmuTraceAttr&&) noexcept;
    ~PmuTraceAttr();
    ::PmuTraceAttr* native() const { return rec_.get(); }

private:
    // Points into the vectors below, so none of them may be changed after construction.
    std::unique_ptr<::PmuTraceAttr> rec_;
    std::vector<std::string> funcs_;
    // One pointer per string in funcs_, in the same order; the native record needs an array of
    // char* and can't read std::string.
    std::vector<char*> func_ptrs_;
    std::vector<int> pids_;
    std::vector<int> cpus_;
};

// A view of one traced call, valid as long as the PmuTraceData it came from.
class ImplPmuTraceData {
public:
    explicit ImplPmuTraceData(::PmuTraceData* native) : rec_(native) {}
    std::string funcs() const;
    int64_t startTs() const;
    double elapsedTime() const;
    int pid() const;
    int tid() const;
    int cpu() const;
    std::string comm() const;

private:
    ::PmuTraceData* rec_;
};

void release_trace_data(::PmuTraceData* array);

// Traced calls; owns the library's array (move-only).
class PmuTraceData : public detail::OwnedArray<::PmuTraceData, &release_trace_data> {
public:
    using OwnedArray::OwnedArray;

    std::vector<ImplPmuTraceData> iter() const;
};

// A view of a field description held by the library. It is normally obtained from get_field_exp,
// which returns no object when the library gives null.
class SampleRawField {
public:
    explicit SampleRawField(::SampleRawField* native) : rec_(native) {}
    std::string field_name() const;
    std::string field_str() const;
    unsigned offset() const;
    unsigned size() const;
    bool is_signed() const;

private:
    ::SampleRawField* rec_;
};

// Built like PmuTraceAttr: the native record points into the two vectors kept beside it, so the
// object can be moved but not copied.
class PmuHwMetricAttr {
public:
    explicit PmuHwMetricAttr(unsigned long metric, std::vector<unsigned> basePeriodList = {},
                             std::vector<double> thresholdList = {}, unsigned pid = 0);
    PmuHwMetricAttr(PmuHwMetricAttr&&) noexcept;
    PmuHwMetricAttr& operator=(PmuHwMetricAttr&&) noexcept;
    ~PmuHwMetricAttr();
    ::PmuHwMetricAttr* native() const { return rec_.get(); }

private:
    std::unique_ptr<::PmuHwMetricAttr> rec_;
    // These lists back the addresses in rec_ and must keep their buffers for the life of the
    // object.
    std::vector<unsigned> periods_;
    std::vector<double> thresholds_;
};

// Reads a trace point field of a sample into `value` (of `size` bytes);
// 0 on success.
int get_field(const ImplPmuData& pmu_data, const std::string& field_name, void* value, uint32_t size);
// Returns no value when the library gives no record for that name.
std::optional<SampleRawField> get_field_exp(const ImplPmuData& pmu_data, const std::string& field_name);

std::vector<std::string> device_bdf_list(PmuBdfType bdf_type);
int device_open(const std::vector<PmuDeviceAttr>& device_attr);
// The result is empty for missing input, a native error or no metrics alike, so callers can't tell
// these cases apart from it. The samples in `pmu_data` stay with the caller.
PmuDeviceData get_device_metric(const PmuData& pmu_data, const std::vector<PmuDeviceAttr>& device_attr);
int64_t get_cpu_freq(unsigned core);
// An empty vector can mean a failed query as well as no cores, here and in get_numa_core.
std::vector<unsigned> get_cluster_core(unsigned clusterId);
std::vector<unsigned> get_numa_core(unsigned numaId);
// The int returned is the `pd` that the trace calls below take. Check it before use, since a
// native failure code comes back the same way.
int trace_open(PmuTraceType trace_type, const PmuTraceAttr& pmu_trace_attr);
int trace_enable(int pd);
int trace_disable(int pd);
// Each result owns its array and frees it, so it can be read after the next trace_read.
PmuTraceData trace_read(int pd);
void trace_close(int pd);
std::vector<std::string> sys_call_func_list();
int open_cpu_freq_sampling(unsigned period);
void close_cpu_freq_sampling();
CpuFreqDetail read_cpu_freq_detail();
// The handle goes to write_data for each batch of samples and last to end_write, after which it
// must not be used.
void* begin_write(const std::string& path, const PmuAttr& pattr, bool addIdHdr);
int write_data(void* file, const PmuData& data);
void end_write(void* file);
int pmu_open_with_hw_metric(const PmuHwMetricAttr& pmu_hw_metric_attr);

}  // namespace corvo
