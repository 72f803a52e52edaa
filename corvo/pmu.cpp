/*
 * Wraps the PMU library's C records and calls in C++ types. A PmuAttr keeps a native record
 * together with the vectors that record points into; open() passes it to the library and returns
 * the descriptor that enable(), read(), close() and the like take. read() yields a PmuData that
 * owns the library's array, while the items taken from it are views into that array and are valid
 * until it is freed. The operations reach the library through api(), so the first of them may load
 * it and raise NativeLibraryError.
 */
#include "corvo/pmu.h"

#include <deque>

#include "corvo/native_api.h"
#include "corvo/text.h"

namespace corvo {

static_assert(sizeof(unsigned long) == 8 && sizeof(void*) == 8, "the libraries use the LP64 model");
// The binding's enums are converted to the library's with plain casts, for example in open() and
// set_symbolMode(), so their values have to match. These checks stop the build when the tested
// ones drift apart.
static_assert(static_cast<int>(::SAMPLING) == SAMPLING && static_cast<int>(::SPE_SAMPLING) == SPE_SAMPLING);
static_assert(static_cast<int>(::RESOLVE_DELAY_DWARF) == RESOLVE_DELAY_DWARF);
static_assert(static_cast<uint64_t>(::SPE_DATA_ALL) == SpeFilter::SPE_DATA_ALL);
// set_dataFilter casts a uint64_t to this field's type; a narrower field would drop the upper bits
// of the filter without notice.
static_assert(sizeof(::PmuAttr::dataFilter) == 8, "the data filter is a 64-bit field");
static_assert(sizeof(::PmuAttr::branchSampleFilter) == 8);

// ------------------------------------------------------------ EvtAttr

EvtAttr::EvtAttr(int groupId, unsigned period, bool excludeUser, bool excludeKernel)
    : rec_(std::make_unique<::EvtAttr>()) {
    rec_->groupId = groupId;
    rec_->period = period;
    rec_->excludeUser = excludeUser;
    rec_->excludeKernel = excludeKernel;
}
// Makes a second native record, so changing the copy leaves `other` as it was.
EvtAttr::EvtAttr(const EvtAttr& other) : rec_(std::make_unique<::EvtAttr>(*other.rec_)) {}
EvtAttr& EvtAttr::operator=(const EvtAttr& other) {
    *rec_ = *other.rec_;
    return *this;
}
EvtAttr::~EvtAttr() = default;
int EvtAttr::groupId() const { return rec_->groupId; }
void EvtAttr::set_groupId(int v) { rec_->groupId = v; }
unsigned EvtAttr::period() const { return rec_->period; }
void EvtAttr::set_period(unsigned v) { rec_->period = v; }
bool EvtAttr::excludeUser() const { return rec_->excludeUser; }
void EvtAttr::set_excludeUser(bool v) { rec_->excludeUser = v; }
bool EvtAttr::excludeKernel() const { return rec_->excludeKernel; }
void EvtAttr::set_excludeKernel(bool v) { rec_->excludeKernel = v; }

// ------------------------------------------------------------ PmuAttr

PmuAttr::PmuAttr() : PmuAttr(Params{}) {}

PmuAttr::PmuAttr(const Params& p) : rec_(std::make_unique<::PmuAttr>()) {
    *rec_ = ::PmuAttr{};
    set_evtList(p.evtList);
    set_pidList(p.pidList);
    set_cpuList(p.cpuList);
    set_evtAttr(p.evtAttr);
    // Has to come before set_sampleRate, which picks the member to write by this flag. With
    // useFreq true and a rate of 4000, the order here stores 4000 in sampleRate.freq; the reverse
    // order would store it in sampleRate.period.
    set_useFreq(p.useFreq);
    set_sampleRate(p.sampleRate);
    set_excludeUser(p.excludeUser);
    set_excludeKernel(p.excludeKernel);
    set_symbolMode(p.symbolMode);
    set_callStack(p.callStack);
    set_blockedSample(p.blockedSample);
    set_dataFilter(p.dataFilter);
    set_evFilter(p.evFilter);
    set_minLatency(p.minLatency);
    set_includeNewFork(p.includeNewFork);
    set_branchSampleFilter(p.branchSampleFilter);
    set_cgroupNameList(p.cgroupNameList);
    set_enableUserAccess(p.enableUserAccess);
    set_enableBpf(p.enableBpf);
    set_enableOnExec(p.enableOnExec);
}

// Moving the vectors keeps their heap buffers, so the record's pointers stay valid.
PmuAttr::PmuAttr(PmuAttr&&) noexcept = default;
// This holds for short strings too: the string objects stay in the moved buffer, so characters
// stored inside them keep their address. The moved-from object has no record left, so it may be
// assigned to or destroyed, but its getters and setters must not be called.
PmuAttr& PmuAttr::operator=(PmuAttr&&) noexcept = default;
PmuAttr::~PmuAttr() = default;

namespace {
// Gives the C record an array of char pointers backed by storage the PmuAttr owns. The strings are
// copied into `store` first and the pointers are taken from those copies, so the caller's vector
// may go away. For two names, `field` points at two pointers and `count` is 2; for an empty list
// they are null and 0.
void text_array(const std::vector<std::string>& in, std::vector<std::string>& store, std::vector<char*>& ptrs,
                char**& field, unsigned& count) {
    store = in;
    ptrs.clear();
    for (auto& s : store) ptrs.push_back(s.data());
    // Read after the loop, because push_back may move the pointer array while it grows.
    field = ptrs.empty() ? nullptr : ptrs.data();
    count = static_cast<unsigned>(ptrs.size());
}
}  // namespace

void PmuAttr::set_evtList(const std::vector<std::string>& v) {
    text_array(v, evt_list_, evt_ptrs_, rec_->evtList, rec_->numEvt);
}

void PmuAttr::set_pidList(const std::vector<int>& v) {
    pid_list_ = v;
    // The record borrows the buffer of pid_list_, so pointer and count have to be renewed together
    // whenever the vector changes. An empty list is passed as null with a count of 0.
    rec_->pidList = pid_list_.empty() ? nullptr : pid_list_.data();
    rec_->numPid = static_cast<unsigned>(pid_list_.size());
}

void PmuAttr::set_cpuList(const std::vector<int>& v) {
    cpu_list_ = v;
    rec_->cpuList = cpu_list_.empty() ? nullptr : cpu_list_.data();
    rec_->numCpu = static_cast<unsigned>(cpu_list_.size());
}

void PmuAttr::set_evtAttr(const std::vector<EvtAttr>& v) {
    evt_attr_ = v;
    evt_attr_native_.clear();
    // The EvtAttr objects keep their records in separate allocations, while the library's record
    // takes one pointer and a count, so the native values are gathered into one contiguous array.
    for (const auto& e : evt_attr_) evt_attr_native_.push_back(e.native());
    rec_->evtAttr = evt_attr_native_.empty() ? nullptr : evt_attr_native_.data();
    rec_->numEvtAttr = static_cast<unsigned>(evt_attr_native_.size());
}

void PmuAttr::set_cgroupNameList(const std::vector<std::string>& v) {
    text_array(v, cgroup_list_, cgroup_ptrs_, rec_->cgroupNameList, rec_->numCgroup);
}

unsigned PmuAttr::sampleRate() const { return rec_->useFreq ? rec_->sampleRate.freq : rec_->sampleRate.period; }
void PmuAttr::set_sampleRate(unsigned v) {
    if (rec_->useFreq) rec_->sampleRate.freq = v;
    else rec_->sampleRate.period = v;
}
bool PmuAttr::useFreq() const { return rec_->useFreq; }
// Changes the flag and leaves the stored rate alone. Call set_sampleRate again afterwards, or a
// number meant as a period is taken as a frequency, or the other way round.
void PmuAttr::set_useFreq(bool v) { rec_->useFreq = v; }
bool PmuAttr::excludeUser() const { return rec_->excludeUser; }
void PmuAttr::set_excludeUser(bool v) { rec_->excludeUser = v; }
bool PmuAttr::excludeKernel() const { return rec_->excludeKernel; }
void PmuAttr::set_excludeKernel(bool v) { rec_->excludeKernel = v; }
SymbolMode PmuAttr::symbolMode() const { return static_cast<SymbolMode>(rec_->symbolMode); }
void PmuAttr::set_symbolMode(SymbolMode v) { rec_->symbolMode = static_cast<::SymbolMode>(v); }
bool PmuAttr::callStack() const { return rec_->callStack; }
void PmuAttr::set_callStack(bool v) { rec_->callStack = v; }
bool PmuAttr::blockedSample() const { return rec_->blockedSample; }
void PmuAttr::set_blockedSample(bool v) { rec_->blockedSample = v; }
uint64_t PmuAttr::dataFilter() const { return static_cast<uint64_t>(rec_->dataFilter); }
void PmuAttr::set_dataFilter(uint64_t v) { rec_->dataFilter = static_cast<::SpeFilter>(v); }
unsigned PmuAttr::evFilter() const { return static_cast<unsigned>(rec_->evFilter); }
void PmuAttr::set_evFilter(unsigned v) { rec_->evFilter = static_cast<::SpeEventFilter>(v); }
unsigned long PmuAttr::minLatency() const { return rec_->minLatency; }
void PmuAttr::set_minLatency(unsigned long v) { rec_->minLatency = v; }
bool PmuAttr::includeNewFork() const { return rec_->includeNewFork; }
void PmuAttr::set_includeNewFork(bool v) { rec_->includeNewFork = v; }
unsigned long PmuAttr::branchSampleFilter() const { return rec_->branchSampleFilter; }
void PmuAttr::set_branchSampleFilter(unsigned long v) { rec_->branchSampleFilter = v; }
bool PmuAttr::enableUserAccess() const { return rec_->enableUserAccess; }
void PmuAttr::set_enableUserAccess(bool v) { rec_->enableUserAccess = v; }
bool PmuAttr::enableBpf() const { return rec_->enableBpf; }
void PmuAttr::set_enableBpf(bool v) { rec_->enableBpf = v; }
bool PmuAttr::enableOnExec() const { return rec_->enableOnExec; }
void PmuAttr::set_enableOnExec(bool v) { rec_->enableOnExec = v; }

// ------------------------------------------------------------ views

int CpuTopology::coreId() const { return rec_->coreId; }
int CpuTopology::numaId() const { return rec_->numaId; }
int CpuTopology::socketId() const { return rec_->socketId; }

unsigned long ImplBranchRecords::fromAddr() const { return rec_->fromAddr; }
unsigned long ImplBranchRecords::toAddr() const { return rec_->toAddr; }
unsigned long ImplBranchRecords::cycles() const { return rec_->cycles; }
uint8_t ImplBranchRecords::misPred() const { return rec_->misPred; }
uint8_t ImplBranchRecords::predicted() const { return rec_->predicted; }

std::vector<ImplBranchRecords> BranchRecords::iter() const {
    std::vector<ImplBranchRecords> out;
    out.reserve(len_);
    // The elements point into the library's array rather than copy it, so the returned vector
    // doesn't keep the records alive.
    for (size_t i = 0; i < len_; ++i) out.emplace_back(recs_ + i);
    return out;
}

unsigned long PmuDataExt::pa() const { return rec_->spe.pa; }
unsigned long PmuDataExt::va() const { return rec_->spe.va; }
unsigned long PmuDataExt::event() const { return rec_->spe.event; }
uint16_t PmuDataExt::lat() const { return rec_->spe.lat; }
uint16_t PmuDataExt::source() const { return rec_->spe.source; }
// A null pointer gives an empty optional, which tells a sample without branch data from one whose
// list has length 0.
std::optional<BranchRecords> PmuDataExt::branchRecords() const {
    if (rec_->branchRecords == nullptr) return std::nullopt;
    return BranchRecords(rec_->branchRecords, rec_->nr);
}

// Storage for what an ImplPmuData holds itself, as opposed to what it views. It sits behind a
// shared_ptr, so several holders can share one record and its texts.
struct ImplPmuData::Owned {
    ::PmuData record{};
    // A deque, because push_back leaves existing elements where they are and the record keeps
    // pointers to their characters. A vector would move the strings as it grows, and short ones
    // would change address.
    std::deque<std::string> texts;
    std::shared_ptr<void> stack_owner;
};

// Views a record owned by someone else: owned_ stays empty, and the setters write straight into
// that record.
ImplPmuData::ImplPmuData(::PmuData* native) : rec_(native) {}
ImplPmuData::ImplPmuData() : owned_(std::make_shared<Owned>()) { rec_ = &owned_->record; }

// Copies a text and returns a pointer that lasts as long as the Owned storage. A view gets such
// storage on its first text, though its rec_ still points at the foreign record, so keep the
// object while that record's text is in use. Setting a field twice adds a second string; the first
// stays until the storage goes.
const char* ImplPmuData::keep(const std::string& v) {
    if (!owned_) owned_ = std::make_shared<Owned>();
    owned_->texts.push_back(v);
    return owned_->texts.back().c_str();
}

std::optional<varnel::Stack> ImplPmuData::stack() const {
    if (rec_->stack == nullptr) return std::nullopt;
    return varnel::Stack(rec_->stack);
}
void ImplPmuData::set_stack(const std::optional<varnel::Stack>& v) {
    // Stores the pointer alone, so the stack behind `v` has to outlive its use through this
    // record. set_cpuTopo, set_ext and set_rawData work the same way.
    rec_->stack = v ? v->native() : nullptr;
}
std::string ImplPmuData::evt() const { return decode_text_or_empty(rec_->evt); }
void ImplPmuData::set_evt(const std::string& v) { rec_->evt = keep(v); }
int64_t ImplPmuData::ts() const { return rec_->ts; }
void ImplPmuData::set_ts(int64_t v) { rec_->ts = v; }
int ImplPmuData::pid() const { return rec_->pid; }
void ImplPmuData::set_pid(int v) { rec_->pid = v; }
int ImplPmuData::tid() const { return rec_->tid; }
void ImplPmuData::set_tid(int v) { rec_->tid = v; }
int ImplPmuData::cpu() const { return rec_->cpu; }
void ImplPmuData::set_cpu(int v) { rec_->cpu = v; }
int ImplPmuData::groupId() const { return rec_->groupId; }
void ImplPmuData::set_groupId(int v) { rec_->groupId = v; }
std::optional<CpuTopology> ImplPmuData::cpuTopo() const {
    if (rec_->cpuTopo == nullptr) return std::nullopt;
    return CpuTopology(rec_->cpuTopo);
}
void ImplPmuData::set_cpuTopo(const std::optional<CpuTopology>& v) { rec_->cpuTopo = v ? v->native() : nullptr; }
void ImplPmuData::set_ext(const std::optional<PmuDataExt>& v) { rec_->ext = v ? v->native() : nullptr; }
void ImplPmuData::set_rawData(const std::optional<SampleRawData>& v) { rec_->rawData = v ? v->native() : nullptr; }
std::string ImplPmuData::comm() const { return decode_text_or_empty(rec_->comm); }
void ImplPmuData::set_comm(const std::string& v) { rec_->comm = keep(v); }
uint64_t ImplPmuData::period() const { return rec_->period; }
void ImplPmuData::set_period(uint64_t v) { rec_->period = v; }
uint64_t ImplPmuData::count() const { return rec_->count; }
void ImplPmuData::set_count(uint64_t v) { rec_->count = v; }
double ImplPmuData::countPercent() const { return rec_->countPercent; }
void ImplPmuData::set_countPercent(double v) { rec_->countPercent = v; }
std::optional<PmuDataExt> ImplPmuData::ext() const {
    if (rec_->ext == nullptr) return std::nullopt;
    return PmuDataExt(rec_->ext);
}
std::optional<SampleRawData> ImplPmuData::rawData() const {
    if (rec_->rawData == nullptr) return std::nullopt;
    return SampleRawData(rec_->rawData);
}
std::string ImplPmuData::cgroupName() const { return decode_text_or_empty(rec_->cgroupName); }
void ImplPmuData::set_cgroupName(const std::string& v) { rec_->cgroupName = keep(v); }

// ------------------------------------------------------------ collection

// Runs from destructors: it never loads the libraries (an array exists only
// when they are loaded) and so never raises.
void release_pmu_data(::PmuData* array) {
    // With no table loaded, this does nothing.
    if (const NativeApi* loaded = loaded_api()) loaded->PmuDataFree(array);
}

// No range check: `i` has to be below len(). The result is a view, so writing through its setters
// changes the array itself.
ImplPmuData PmuData::operator[](size_t i) const { return ImplPmuData(data_ + i); }

std::vector<ImplPmuData> PmuData::iter() const {
    std::vector<ImplPmuData> out;
    out.reserve(len_);
    // After free() the length is 0, so the loop yields nothing, but views handed out earlier still
    // point at the released array.
    for (size_t i = 0; i < len_; ++i) out.emplace_back(data_ + i);
    return out;
}

// ------------------------------------------------------------ operations

int open(PmuTaskType collect_type, const PmuAttr& pmu_attr) {
    // `native()` hands over the record whose lists point into pmu_attr's vectors, so pmu_attr has
    // to stay alive and unchanged during the call.
    return api().PmuOpen(static_cast<::PmuTaskType>(collect_type), pmu_attr.native());
}

std::vector<std::string> event_list(PmuEventType event_type) {
    unsigned n = 0;
    const char** names = api().PmuEventList(static_cast<::PmuEventType>(event_type), &n);
    std::vector<std::string> out;
    // The null test sits in the loop condition, so a null list gives an empty result whatever `n`
    // says. The names are turned into strings, so the caller doesn't depend on the library's
    // array.
    for (unsigned i = 0; names != nullptr && i < n; ++i) out.push_back(decode_text_or_empty(names[i]));
    return out;
}

int enable(int pd) { return api().PmuEnable(pd); }
int disable(int pd) { return api().PmuDisable(pd); }

PmuData read(int pd) {
    ::PmuData* array = nullptr;
    int n = api().PmuRead(pd, &array);
    // Checked before the cast to size_t, where -1 would become 18446744073709551615 and be taken
    // as a length. The caller gets an empty PmuData on failure, which looks like a read without
    // samples; errorno() holds the library's reason.
    if (n < 0) return PmuData();
    return PmuData(array, static_cast<size_t>(n));
}

// Passes the array without its length and leaves ownership with pmuData, which still frees it.
int resolvePmuDataSymbol(const PmuData& pmuData) { return api().ResolvePmuDataSymbol(pmuData.pointer()); }

void stop(int pd) { api().PmuStop(pd); }
void close(int pd) { api().PmuClose(pd); }
// Has the same signature as the C library's exit(int). Inside namespace corvo an unqualified
// exit(1) means this function and doesn't end the process; write ::exit for that. The same care
// applies to open, read and close.
void exit(int pd) { api().PmuExit(pd); }

void dump(const PmuData& pmuData, const std::string& filepath, bool dump_dwf) {
    // The library takes a non-const char pointer, which the const parameter can't supply, so it
    // gets a local copy that lives until the call returns.
    std::string path = filepath;
    api().PmuDumpData(pmuData.pointer(), static_cast<unsigned>(pmuData.len()), path.data(), dump_dwf ? 1 : 0);
}

// Returns the library's result unchanged and raises nothing for a failed collection, so the caller
// has to check the value.
int collect(int pd, int milliseconds, unsigned interval) { return api().PmuCollect(pd, milliseconds, interval); }

}  // namespace corvo
