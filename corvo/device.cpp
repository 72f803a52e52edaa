/*
 * Turns C++ arguments into the records of the native PMU library, calls it through api(), and
 * wraps what comes back. Records passed in borrow their texts and lists from C++ objects, which
 * must stay alive and unchanged while the library uses them. Results come back either as arrays
 * held by an owner object, as views that only point into such arrays, or as copied vectors.
 * Queries that return a list or array answer a native failure with an empty result, while calls
 * that return a number pass it on unchanged. Tracing and file writing are sequences in which the
 * value returned by the opening call is handed to the later ones.
 */
#include "corvo/device.h"

#include <stdexcept>

#include "corvo/native_api.h"
#include "corvo/text.h"

namespace corvo {

// Values are cast between the two sets of enums without a table, so the numbers must agree.
// Checking the last entry of each catches a native value inserted or removed before it, since that
// would shift the end.
static_assert(static_cast<int>(::PMU_HHA_CROSS_SOCKET) == PMU_HHA_CROSS_SOCKET);
static_assert(static_cast<int>(::PMU_METRIC_CHANNEL) == PMU_METRIC_CHANNEL);

PmuDeviceAttr::PmuDeviceAttr(PmuDeviceMetric metric, std::optional<std::string> bdf, std::optional<std::string> port)
    : metric_(metric), bdf_(std::move(bdf)), port_(std::move(port)) {
    // Dropping empty texts here leaves one form of "not given", so native_device_attrs only has to
    // test for presence.
    if (bdf_ && bdf_->empty()) bdf_.reset();
    if (port_ && port_->empty()) port_.reset();
}

namespace {
// Native records of a list of device attributes; the texts point into `attrs`.
std::vector<::PmuDeviceAttr> native_device_attrs(const std::vector<PmuDeviceAttr>& attrs) {
    std::vector<::PmuDeviceAttr> out;
    out.reserve(attrs.size());
    // The loop must take a reference: with a copy, the c_str() pointers stored below would dangle
    // at the end of each pass.
    for (const auto& a : attrs) {
        ::PmuDeviceAttr n{};
        n.metric = static_cast<::PmuDeviceMetric>(a.metric());
        // The cast is needed because the native field is a plain char*. The text still belongs to
        // the attribute.
        n.bdf = a.bdf() ? const_cast<char*>(a.bdf()->c_str()) : nullptr;
        n.port = a.port() ? const_cast<char*>(a.port()->c_str()) : nullptr;
        out.push_back(n);
    }
    return out;
}
}  // namespace

PmuDeviceMetric ImplPmuDeviceData::metric() const { return static_cast<PmuDeviceMetric>(rec_->metric); }
double ImplPmuDeviceData::count() const { return rec_->count; }
PmuMetricMode ImplPmuDeviceData::mode() const { return static_cast<PmuMetricMode>(rec_->mode); }
// The ids share storage in a union, so `mode` decides which one may be read. With mode
// PMU_METRIC_NUMA, numaId() reads the record and coreId() gives 0. As 0 can also be a real id,
// callers should look at mode() first.
unsigned ImplPmuDeviceData::coreId() const { return rec_->mode == ::PMU_METRIC_CORE ? rec_->coreId : 0; }
unsigned ImplPmuDeviceData::numaId() const { return rec_->mode == ::PMU_METRIC_NUMA ? rec_->numaId : 0; }
unsigned ImplPmuDeviceData::clusterId() const { return rec_->mode == ::PMU_METRIC_CLUSTER ? rec_->clusterId : 0; }
std::string ImplPmuDeviceData::bdf() const {
    // The mode is tested before the pointer: under another mode those bytes could hold an id,
    // which would then be followed as an address.
    return rec_->mode == ::PMU_METRIC_BDF && rec_->bdf != nullptr ? decode_text_or_empty(rec_->bdf) : std::string();
}
std::string ImplPmuDeviceData::port() const {
    return rec_->mode == ::PMU_METRIC_BDF && rec_->port != nullptr ? decode_text_or_empty(rec_->port)
                                                                   : std::string();
}
unsigned ImplPmuDeviceData::channelId() const {
    // The three channel values sit together in ddrInfo and are valid under the same mode.
    return rec_->mode == ::PMU_METRIC_CHANNEL ? rec_->ddrInfo.channelId : 0;
}
unsigned ImplPmuDeviceData::ddrNumaId() const {
    return rec_->mode == ::PMU_METRIC_CHANNEL ? rec_->ddrInfo.ddrNumaId : 0;
}
unsigned ImplPmuDeviceData::socketId() const {
    return rec_->mode == ::PMU_METRIC_CHANNEL ? rec_->ddrInfo.socketId : 0;
}

// Runs from destructors: never loads the libraries, never raises.
void release_device_data(::PmuDeviceData* array) {
    if (const NativeApi* loaded = loaded_api()) loaded->DevDataFree(array);
}

// The elements are pointers into this object's array, not copies, so they must not be used after
// it is gone.
std::vector<ImplPmuDeviceData> PmuDeviceData::iter() const {
    std::vector<ImplPmuDeviceData> out;
    for (size_t i = 0; i < len_; ++i) out.emplace_back(data_ + i);
    return out;
}
ImplPmuDeviceData PmuDeviceData::operator[](long long index) const {
    // The sign is tested before the cast, so a negative index is refused and does not count from
    // the end.
    if (index < 0 || static_cast<size_t>(index) >= len_) throw std::out_of_range("index out of range");
    return ImplPmuDeviceData(data_ + index);
}

int ImplPmuCpuFreqDetail::cpuId() const { return rec_->cpuId; }
uint64_t ImplPmuCpuFreqDetail::minFreq() const { return rec_->minFreq; }
uint64_t ImplPmuCpuFreqDetail::maxFreq() const { return rec_->maxFreq; }
uint64_t ImplPmuCpuFreqDetail::avgFreq() const { return rec_->avgFreq; }
std::vector<ImplPmuCpuFreqDetail> CpuFreqDetail::iter() const {
    std::vector<ImplPmuCpuFreqDetail> out;
    for (size_t i = 0; i < len_; ++i) out.emplace_back(data_ + i);
    return out;
}

PmuTraceAttr::PmuTraceAttr(const std::vector<std::string>& funcs, const std::vector<int>& pidList,
                           const std::vector<int>& cpuList)
    : rec_(std::make_unique<::PmuTraceAttr>()), funcs_(funcs), pids_(pidList), cpus_(cpuList) {
    *rec_ = ::PmuTraceAttr{};
    // The pointers are taken from the member copies, not from the caller's arguments, so the
    // record stays usable after the caller's lists are gone. Changing funcs_ later would leave
    // these pointers stale.
    for (auto& f : funcs_) func_ptrs_.push_back(f.data());
    // An empty list is passed as null with a count of 0, and the pid and CPU lists below follow
    // the same rule.
    rec_->funcs = func_ptrs_.empty() ? nullptr : func_ptrs_.data();
    rec_->numFuncs = static_cast<unsigned>(func_ptrs_.size());
    rec_->pidList = pids_.empty() ? nullptr : pids_.data();
    rec_->numPid = static_cast<unsigned>(pids_.size());
    rec_->cpuList = cpus_.empty() ? nullptr : cpus_.data();
    rec_->numCpu = static_cast<unsigned>(cpus_.size());
}
// Moving keeps the record valid: the vectors hand over their heap buffers, so the strings,
// pointers and ids stay at the addresses already stored in it.
PmuTraceAttr::PmuTraceAttr(PmuTraceAttr&&) noexcept = default;
PmuTraceAttr& PmuTraceAttr::operator=(PmuTraceAttr&&) noexcept = default;
// Defined here because unique_ptr needs the complete native type to delete it, and the header only
// declares that type.
PmuTraceAttr::~PmuTraceAttr() = default;

std::string ImplPmuTraceData::funcs() const { return decode_text_or_empty(rec_->funcs); }
int64_t ImplPmuTraceData::startTs() const { return rec_->startTs; }
double ImplPmuTraceData::elapsedTime() const { return rec_->elapsedTime; }
int ImplPmuTraceData::pid() const { return rec_->pid; }
int ImplPmuTraceData::tid() const { return rec_->tid; }
int ImplPmuTraceData::cpu() const { return rec_->cpu; }
std::string ImplPmuTraceData::comm() const { return decode_text_or_empty(rec_->comm); }

void release_trace_data(::PmuTraceData* array) {
    if (const NativeApi* loaded = loaded_api()) loaded->PmuTraceDataFree(array);
}

std::vector<ImplPmuTraceData> PmuTraceData::iter() const {
    std::vector<ImplPmuTraceData> out;
    for (size_t i = 0; i < len_; ++i) out.emplace_back(data_ + i);
    return out;
}

std::string SampleRawField::field_name() const { return decode_text_or_empty(rec_->fieldName); }
std::string SampleRawField::field_str() const { return decode_text_or_empty(rec_->fieldStr); }
unsigned SampleRawField::offset() const { return rec_->offset; }
unsigned SampleRawField::size() const { return rec_->size; }
bool SampleRawField::is_signed() const { return rec_->isSigned != 0; }

// make_unique zeroes the native record, so fields not set below start as zero. The lists are moved
// into members first, because the record keeps their addresses.
PmuHwMetricAttr::PmuHwMetricAttr(unsigned long metric, std::vector<unsigned> basePeriodList,
                                 std::vector<double> thresholdList, unsigned pid)
    : rec_(std::make_unique<::PmuHwMetricAttr>()),
      periods_(std::move(basePeriodList)),
      thresholds_(std::move(thresholdList)) {
    rec_->metric = metric;
    rec_->basePeriodList = periods_.empty() ? nullptr : periods_.data();
    rec_->thresholdList = thresholds_.empty() ? nullptr : thresholds_.data();
    rec_->pid = pid;
}
// As with PmuTraceAttr, a move carries the list buffers along, so the stored addresses still hold.
PmuHwMetricAttr::PmuHwMetricAttr(PmuHwMetricAttr&&) noexcept = default;
PmuHwMetricAttr& PmuHwMetricAttr::operator=(PmuHwMetricAttr&&) noexcept = default;
PmuHwMetricAttr::~PmuHwMetricAttr() = default;

// ------------------------------------------------------------ operations

int get_field(const ImplPmuData& pmu_data, const std::string& field_name, void* value, uint32_t size) {
    auto raw = pmu_data.rawData();
    // A sample without raw data reaches the library as a null record; the result is the library's
    // own code.
    return api().PmuGetField(raw ? raw->native() : nullptr, field_name.c_str(), value, size);
}

std::optional<SampleRawField> get_field_exp(const ImplPmuData& pmu_data, const std::string& field_name) {
    auto raw = pmu_data.rawData();
    ::SampleRawField* f = api().PmuGetFieldExp(raw ? raw->native() : nullptr, field_name.c_str());
    // A null from the library becomes an empty optional, so a returned SampleRawField can read its
    // record without a test.
    if (f == nullptr) return std::nullopt;
    return SampleRawField(f);
}

namespace {
// Copies the texts so that callers don't depend on the native list. A null list gives an empty
// result whatever the count says.
std::vector<std::string> copy_list(const char** names, unsigned n) {
    std::vector<std::string> out;
    for (unsigned i = 0; names != nullptr && i < n; ++i) out.push_back(decode_text_or_empty(names[i]));
    return out;
}
}  // namespace

std::vector<std::string> device_bdf_list(PmuBdfType bdf_type) {
    unsigned n = 0;
    const char** l = api().PmuDeviceBdfList(static_cast<::PmuBdfType>(bdf_type), &n);
    return copy_list(l, n);
}

// `natives` and `device_attr` both live until the call returns, which keeps the records and the
// texts they point to valid during it.
int device_open(const std::vector<PmuDeviceAttr>& device_attr) {
    auto natives = native_device_attrs(device_attr);
    return api().PmuDeviceOpen(natives.empty() ? nullptr : natives.data(), static_cast<unsigned>(natives.size()));
}

PmuDeviceData get_device_metric(const PmuData& pmu_data, const std::vector<PmuDeviceAttr>& device_attr) {
    // Without samples or attributes there is nothing to derive, so the library isn't called; past
    // this point natives.data() points to at least one record.
    if (pmu_data.len() == 0 || device_attr.empty()) return PmuDeviceData();
    auto natives = native_device_attrs(device_attr);
    ::PmuDeviceData* out = nullptr;
    int n = api().PmuGetDevMetric(pmu_data.pointer(), static_cast<unsigned>(pmu_data.len()), natives.data(),
                                  static_cast<unsigned>(natives.size()), &out);
    // No owner object takes the array on this path, so it has to be freed here. With a positive
    // count, PmuDeviceData takes it over instead.
    if (n <= 0) {
        if (out != nullptr) api().DevDataFree(out);
        return PmuDeviceData();
    }
    return PmuDeviceData(out, static_cast<size_t>(n));
}

int64_t get_cpu_freq(unsigned core) { return api().PmuGetCpuFreq(core); }

std::vector<unsigned> get_cluster_core(unsigned clusterId) {
    unsigned* list = nullptr;
    int n = api().PmuGetClusterCore(clusterId, &list);
    // A negative count must be caught before the copy, since `list + n` would then lie ahead of
    // `list`.
    if (n < 0 || list == nullptr) return {};
    return std::vector<unsigned>(list, list + n);
}

std::vector<unsigned> get_numa_core(unsigned numaId) {
    unsigned* list = nullptr;
    int n = api().PmuGetNumaCore(numaId, &list);
    // Same rule as for clusters: a failure and a node without cores both give an empty vector.
    if (n < 0 || list == nullptr) return {};
    return std::vector<unsigned>(list, list + n);
}

int trace_open(PmuTraceType trace_type, const PmuTraceAttr& pmu_trace_attr) {
    return api().PmuTraceOpen(static_cast<::PmuTraceType>(trace_type), pmu_trace_attr.native());
}
int trace_enable(int pd) { return api().PmuTraceEnable(pd); }
int trace_disable(int pd) { return api().PmuTraceDisable(pd); }
PmuTraceData trace_read(int pd) {
    ::PmuTraceData* out = nullptr;
    int n = api().PmuTraceRead(pd, &out);
    // Only a negative count is dropped. A count of zero still hands the array to its owner, unlike
    // get_device_metric, which frees it by hand.
    if (n < 0) return PmuTraceData();
    return PmuTraceData(out, static_cast<size_t>(n));
}
void trace_close(int pd) { api().PmuTraceClose(pd); }

std::vector<std::string> sys_call_func_list() {
    unsigned n = 0;
    const char** l = api().PmuSysCallFuncList(&n);
    return copy_list(l, n);
}

int open_cpu_freq_sampling(unsigned period) { return api().PmuOpenCpuFreqSampling(period); }
void close_cpu_freq_sampling() { api().PmuCloseCpuFreqSampling(); }
CpuFreqDetail read_cpu_freq_detail() {
    unsigned n = 0;
    ::PmuCpuFreqDetail* d = api().PmuReadCpuFreqDetail(&n);
    // The count is used only when there is an array. The result is a plain view, and nothing here
    // frees the array.
    if (d == nullptr) return CpuFreqDetail();
    return CpuFreqDetail(d, n);
}

// Returns the library's opaque handle, which write_data and end_write take as `file`.
void* begin_write(const std::string& path, const PmuAttr& pattr, bool addIdHdr) {
    return api().PmuBeginWrite(path.c_str(), pattr.native(), addIdHdr ? 1 : 0);
}
// The samples are only lent for the call; `data` goes on owning them.
int write_data(void* file, const PmuData& data) {
    return api().PmuWriteData(file, data.pointer(), static_cast<unsigned>(data.len()));
}
void end_write(void* file) { api().PmuEndWrite(file); }
int pmu_open_with_hw_metric(const PmuHwMetricAttr& attr) { return api().PmuOpenWithHWMetric(attr.native()); }

}  // namespace corvo
