// A stand-in for the PMU and symbol libraries with the same C interface,
// driven by a JSON script that a test hands over with FakeCorvoSetScript.
// Every call is written to a call log that the test can read back.
//
// Script layout (every key optional):
// {
//   "tasks": [                                 // one per PmuOpen/PmuDeviceOpen, in order
//     {"open_error": {"number": 1016, "message": "text"}},
//     {"reads": [ [record, ...],                // one list per PmuRead
//                 {"error": {"number": 1024, "message": "text"}} ]}
//   ],
//   "device_metrics": [[{"metric": 6, "count": 2.5, "mode": 4, "bdf": "7a:01.0"}], ...],  // per PmuGetDevMetric
//   "bdf_list": {"0": ["7a:01.0"]}, "event_list": {"0": ["cycles"]},
//   "numa_cores": {"0": [0, 1]}, "cluster_cores": {"0": [0]}, "cpu_freq": {"0": 2600000000},
//   "symbols": {"<pid>": {"<addr>": frame}}
// }
// record: {"evt", "count", "countPercent", "cpu", "pid", "tid", "ts", "period", "groupId", "comm",
//          "cgroupName", "cpuTopo": {"coreId","numaId","socketId"}, "stack": [frame, ...],
//          "spe": {"pa","va","event","lat","source"}}
// frame:  {"addr", "module", "symbolName", "mangleName", "fileName", "lineNum", "offset",
//          "codeMapEndAddr", "codeMapAddr"}; "module": null gives a null module.
// A task opened with a delayed symbol mode gets its stacks only from
// ResolvePmuDataSymbol.
//
// A simulated machine: every open beyond the scripted "tasks" follows
//   "machine": {
//     "cpus": 64, "numa_nodes": 2,             // cores, split evenly over the nodes
//     "missing_events": ["r7000"],             // an open naming one fails like an unknown event (1007)
//     "counts": {"cpu_cycles": 4000000,        // per read: one value for every core,
//                "r70": [100, 200]},           // or one per core (cycled over the cores)
//     "spe": {"spe_stream": "<hex>", "cpu": 0} // what every read of an SPE task replays
//   }
// Each read of a system-wide counting task gives, for every event of its list
// in order, one record per core in ascending core order; a task following
// processes gives one record per event and process, counting the sum over
// the cores. Events without a count read 0. An SPE task replays the
// machine's "spe" read (below) at every read, or reads nothing without one.
// Other tasks open and read nothing.
//
// Uncore PMUs of the machine, and its PCIe devices:
//   "uncore": {"vexo_sccl1_ddrc0": {"cpu": 0, "counts": {"flux_rd": 3276800}}},
//   "pcie": {"window_ns": 1000000000,
//            "devices": {"01:00.0": {"pmu": "vexo_pcie0", "rx_mrd_flux": 2500000}}}
// An uncore event "<pmu>/<terms>/" gives one record per read, on the PMU's
// cpu, counting the count of its terms text ("flux_rd", "config=0x5C"; 0
// when not listed); naming a PMU the machine lacks fails like an unknown
// event. PmuDeviceBdfList lists the PCIe devices; a device task over
// bandwidth metrics reads, per metric, the device's flux count as a record
// of the library's flux event with the window (nanoseconds the counter was
// enabled) as its period, and PmuGetDevMetric computes the bandwidth from
// those records as the library does.
//
// A read of an SPE task may instead replay raw SPE record streams through
// the library's decoder: {"spe_stream": "<hex>" or ["<hex>", ...], "cpu": 0,
// "partial": false}. Each hex text is one chunk of AUX data; "partial" marks
// the last chunk as cut by lost data. The decoded records that pass the
// open's filters (data filter types, event filter, minimum latency) become
// records of event "arm_spe_0" with the SPE extension, the thread id of
// their Context packet as tid and pid (-1 without one), their raw
// timestamp as ts and the open's period.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "libcorvo/pmu.h"
#include "device_values.h"
#include "spe_decoder.h"

// Answers the library's C calls from one process-wide State, which holds the parsed script, the
// open tasks and the arrays handed out. An open turns the next scripted task, or the simulated
// machine, into a Task under a new pd. A read turns that Task into a Block that owns the record
// array and the texts, symbols and stacks it points to, and the array's address then serves as the
// key for resolving and freeing it. Calls that touch State hold its mutex, while the internal
// helpers rely on their caller holding it. Error and warning values are kept per thread. The
// script has to be set before the opens that should follow it, since setting one drops the open
// tasks and restarts the counters.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using nlohmann::json;

namespace {

// Owns one record array and what its records point to, so erasing the Block releases the lot. The
// containers are chosen for stable addresses: a deque does not move its elements on push_back, and
// each stack sits in its own heap array. The records vector can move while it grows, so its data
// pointer may be handed out only after the last push.
struct Block {
    std::vector<PmuData> records;
    // Runs parallel to records: stacks[i] holds the frames of records[i]. Both must grow together,
    // because ResolvePmuDataSymbol uses one index for the two.
    std::vector<json> stacks;  // per record, attached on resolution when delayed
    std::deque<std::string> texts;
    std::deque<Symbol> symbols;
    std::vector<std::unique_ptr<Stack[]>> nodes;
    std::deque<CpuTopology> topo;
    std::deque<PmuDataExt> ext;
    // Copies the text into the Block and returns a pointer that stays valid until the Block is
    // destroyed. A vector would not do here, since moving a short string also moves its
    // characters.
    const char* keep(const std::string& s) {
        texts.push_back(s);
        return texts.back().c_str();
    }
};

// One event of a simulated machine's counting task: its name and the count
// of each record a read gives.
struct MachineEvent {
    std::string name;
    // One value per core for a core event, so its size equals the task's machine_cpus; a single
    // value for an uncore event.
    std::vector<uint64_t> counts;
    // An uncore event: one record per read on this cpu.
    bool uncore = false;
    // For uncore events only. The default -1 means no cpu, which gives a record without topology;
    // device flux events keep it.
    int cpu = -1;
};

// What an open leaves behind for later reads. The first four fields are set by position in brace
// initialisers, as in Task{json::object(), 0, 0, true}, so their order must not change without
// changing those places too.
struct Task {
    // Holds "reads" for a scripted task, or "every_read" for an SPE task of the machine. Machine
    // counting tasks leave it empty and use machine_events instead.
    json task_script;
    size_t next_read = 0;
    int symbol_mode = 0;
    bool device = false;
    // Opened on the simulated machine: the records of every read.
    bool machine = false;
    std::vector<MachineEvent> machine_events{};
    // When filled, it switches core events from one record per core to one per process; uncore
    // events ignore it.
    std::vector<int> machine_pids{};  // empty: system-wide, one record per core
    int machine_cpus = 0;
    int machine_nodes = 1;
    // Set by PmuOpen after the open succeeded, from the caller's attributes, as is period. Device
    // tasks keep the defaults.
    corvo_lib::SpeRecordFilter spe_filter{};
    unsigned period = 0;
    // The period of uncore and device records: nanoseconds enabled per read.
    uint64_t window_ns = 0;
};

// Shared by all threads and guarded by its mutex. The text and list members are the backing store
// of pointers returned to callers, so a later call that refills one invalidates what the earlier
// call returned.
struct State {
    std::mutex mutex;
    json script = json::object();
    size_t next_task = 0;
    size_t next_dev_metric = 0;
    int next_pd = 0;
    std::map<int, Task> tasks;
    // Keyed by the address of each Block's first record, which is the pointer the caller holds.
    // The unique_ptr keeps the Block itself in place while the map changes.
    std::map<PmuData*, std::unique_ptr<Block>> blocks;
    std::vector<std::string> log;
    std::string log_text;
    json last_attr;
    // Backs the lists of events, devices and system call names alike, so asking for one kind of
    // list invalidates the previous list of another kind.
    std::vector<std::string> list_texts;
    std::vector<const char*> list_ptrs;
    std::vector<unsigned> cores;
    // Symbols and stacks returned by SymResolverMapAddr and StackToHash. Nothing removes entries,
    // so those pointers stay valid until the process ends.
    std::deque<Block> symbol_blocks;
    std::string last_error_text = "success";
};

// The State is created on the first call, which the language makes thread-safe for a local static,
// and is never deleted. Calls during process exit therefore still find it alive.
State& st() {
    static auto* s = new State();
    return *s;
}

// Errors and warnings are thread-local and need no lock: a failure on one thread is not seen by
// Perrorno or Perror on another.
thread_local int t_errno = 0;
thread_local std::string t_error = "success";
thread_local int t_warn = 0;
thread_local std::string t_warn_text = "success";

// Sets the thread's error and returns -1, so that a function with an int result can end with
// "return fail(...)". Functions that return bool must write "return fail(...), false", because -1
// would convert to true.
int fail(int number, const std::string& text) {
    t_errno = number;
    t_error = text;
    return -1;
}
void ok() {
    t_errno = 0;
    t_error = "success";
}

// The caller must hold the State mutex. The mutex is not recursive, so this must not lock it
// again.
void log_call(const std::string& call) { st().log.push_back(call); }

// Falls back when the key is absent and also when its value is not a string, so null or a number
// reads as the fallback.
std::string text_or(const json& j, const char* key, const std::string& fallback = "") {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A value of another JSON type counts as absent. Numbers are converted to T without a range check;
// 2.5 read as int gives 2.
template <typename T>
T num_or(const json& j, const char* key, T fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<T>() : fallback;
}

// Gives a null pointer for an absent or null key, which keeps "no text" apart from an empty text.
// Any other value has to be a string, since get throws on other types. The const_cast only fits
// the library's char* fields; the text belongs to the Block.
char* opt_text(Block& b, const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return const_cast<char*>(b.keep(it->get<std::string>()));
}

// Resets the symbol first, so keys the frame lacks end up as zero or null. A frame may also carry
// "mntPoint". A null JSON value works as a frame without keys.
void fill_symbol(Block& b, const json& f, Symbol& s) {
    s = Symbol{};
    s.addr = num_or<unsigned long>(f, "addr", 0);
    s.module = opt_text(b, f, "module");
    s.symbolName = opt_text(b, f, "symbolName");
    s.mangleName = opt_text(b, f, "mangleName");
    s.fileName = opt_text(b, f, "fileName");
    s.lineNum = num_or<unsigned>(f, "lineNum", 0);
    s.offset = num_or<unsigned long>(f, "offset", 0);
    s.codeMapEndAddr = num_or<unsigned long>(f, "codeMapEndAddr", 0);
    s.codeMapAddr = num_or<unsigned long>(f, "codeMapAddr", 0);
    s.mntPoint = opt_text(b, f, "mntPoint");
}

// Links the frames into a doubly linked list in script order: for three frames, node 0 has no
// prev, node 1 points both ways, and node 2 has no next. Returns node 0, or null when the frames
// are not an array or are empty. The Block owns the nodes and symbols, so callers do not free the
// list piece by piece.
Stack* build_stack(Block& b, const json& frames) {
    if (!frames.is_array() || frames.empty()) return nullptr;
    size_t n = frames.size();
    std::unique_ptr<Stack[]> nodes(new Stack[n]);
    for (size_t i = 0; i < n; ++i) {
        b.symbols.emplace_back();
        fill_symbol(b, frames[i], b.symbols.back());
        // A null frame keeps its place in the chain with a null symbol, so the depth of the stack
        // still matches the script.
        nodes[i].symbol = frames[i].is_null() ? nullptr : &b.symbols.back();
        nodes[i].next = i + 1 < n ? &nodes[i + 1] : nullptr;
        nodes[i].prev = i > 0 ? &nodes[i - 1] : nullptr;
    }
    // The address must be taken before the move, which empties the unique_ptr. The array itself
    // does not move, so the links between nodes stay valid.
    Stack* first = nodes.get();
    b.nodes.push_back(std::move(nodes));
    return first;
}

// Turns the attributes into JSON that outlives the caller's struct. A null list and an empty one
// both come out as [], so a separate "...Null" flag tells them apart. The lists are walked by the
// counts in the struct, which must match their real lengths.
json attr_to_json(const PmuAttr* a) {
    json j;
    auto texts = [](char** l, unsigned n) {
        json out = json::array();
        // A null entry becomes an empty string, because a JSON string cannot be built from a null
        // pointer.
        for (unsigned i = 0; l != nullptr && i < n; ++i) out.push_back(l[i] ? l[i] : "");
        return out;
    };
    auto ints = [](int* l, unsigned n) {
        json out = json::array();
        for (unsigned i = 0; l != nullptr && i < n; ++i) out.push_back(l[i]);
        return out;
    };
    j["evtList"] = texts(a->evtList, a->numEvt);
    j["evtListNull"] = a->evtList == nullptr;
    j["numEvt"] = a->numEvt;
    j["pidList"] = ints(a->pidList, a->numPid);
    j["pidListNull"] = a->pidList == nullptr;
    j["numPid"] = a->numPid;
    j["cpuList"] = ints(a->cpuList, a->numCpu);
    j["cpuListNull"] = a->cpuList == nullptr;
    j["numCpu"] = a->numCpu;
    json ea = json::array();
    for (unsigned i = 0; a->evtAttr != nullptr && i < a->numEvtAttr; ++i) {
        ea.push_back({{"groupId", a->evtAttr[i].groupId},
                      {"period", a->evtAttr[i].period},
                      {"excludeUser", static_cast<bool>(a->evtAttr[i].excludeUser)},
                      {"excludeKernel", static_cast<bool>(a->evtAttr[i].excludeKernel)}});
    }
    j["evtAttr"] = ea;
    j["evtAttrNull"] = a->evtAttr == nullptr;
    j["numEvtAttr"] = a->numEvtAttr;
    j["period"] = a->sampleRate.period;
    j["useFreq"] = static_cast<bool>(a->useFreq);
    j["excludeUser"] = static_cast<bool>(a->excludeUser);
    j["excludeKernel"] = static_cast<bool>(a->excludeKernel);
    j["symbolMode"] = static_cast<int>(a->symbolMode);
    j["callStack"] = static_cast<bool>(a->callStack);
    j["blockedSample"] = static_cast<bool>(a->blockedSample);
    j["dataFilter"] = static_cast<uint64_t>(a->dataFilter);
    j["evFilter"] = static_cast<unsigned>(a->evFilter);
    j["minLatency"] = a->minLatency;
    j["includeNewFork"] = static_cast<bool>(a->includeNewFork);
    j["branchSampleFilter"] = a->branchSampleFilter;
    j["cgroupNameList"] = texts(a->cgroupNameList, a->numCgroup);
    j["cgroupNameListNull"] = a->cgroupNameList == nullptr;
    j["numCgroup"] = a->numCgroup;
    j["enableUserAccess"] = static_cast<bool>(a->enableUserAccess);
    j["enableBpf"] = static_cast<bool>(a->enableBpf);
    j["enableHwMetric"] = static_cast<bool>(a->enableHwMetric);
    j["enableOnExec"] = static_cast<bool>(a->enableOnExec);
    return j;
}

// Nanoseconds a counter of the machine is enabled per read.
uint64_t machine_window_ns(const json& machine) {
    const json pcie = machine.contains("pcie") ? machine["pcie"] : json::object();
    return num_or<uint64_t>(pcie, "window_ns", 1000000000ULL);
}

// Returns a reference into the given machine, or to a shared empty object when it has no devices.
// The machine must outlive the result, so a temporary must not be passed in.
const json& machine_pcie_devices(const json& machine) {
    static const json none = json::object();
    if (!machine.contains("pcie") || !machine["pcie"].contains("devices")) return none;
    return machine["pcie"]["devices"];
}

// The flux event of each requested bandwidth metric on the simulated
// machine, as the library names it; false (with the error set) for another
// metric or an address that no PCIe PMU of the machine covers.
bool machine_plans(const json& machine, const PmuDeviceAttr* attr, unsigned len,
                   std::vector<corvo_lib::DeviceMetricPlan>& plans) {
    plans.clear();
    // The comma expression drops the -1 from fail and returns false; returning fail directly would
    // convert to true and read as success.
    if (attr == nullptr || len == 0) return fail(LIBCORVO_ERR_PMU_DEVICES_NULL, "No device metric was given"), false;
    const json& devices = machine_pcie_devices(machine);
    for (unsigned i = 0; i < len; ++i) {
        if (corvo_lib::pcie_flux_event(attr[i].metric) == nullptr) {
            return fail(LIBCORVO_ERR_NOT_SUPPORT_METRIC, "Device metric " + std::to_string(attr[i].metric) +
                                                             " is not supported on the simulated machine"),
                   false;
        }
        const std::string text = attr[i].bdf != nullptr ? attr[i].bdf : "";
        unsigned rid = 0;
        if (!corvo_lib::parse_bdf(text, rid)) return fail(LIBCORVO_ERR_INVALID_BDF_VALUE, "Invalid device address: " + text), false;
        // The address is parsed and formatted again before the lookup, so different spellings of
        // one address find the same device. The script's keys must therefore be written the way
        // format_bdf writes them.
        auto d = devices.find(corvo_lib::format_bdf(rid));
        if (d == devices.end()) return fail(LIBCORVO_ERR_INVALID_PMU_DEVICES_BDF, "No PCIe PMU covers device " + text), false;
        // The plan keeps the address as the caller spelled it, and this text later comes back in
        // the results. Plan i belongs to attr[i], an order that open_device_on_machine relies on.
        plans.push_back({attr[i].metric, text, {corvo_lib::pcie_flux_event_name(text_or(*d, "pmu"), attr[i].metric, rid)}});
    }
    return true;
}

// A device task of the simulated machine: per read, one record per flux
// event with the device's scripted count.
int open_device_on_machine(const json& machine, const PmuDeviceAttr* attr, unsigned len) {
    auto& s = st();
    std::vector<corvo_lib::DeviceMetricPlan> plans;
    // On failure the error is already set and no pd has been used up.
    if (!machine_plans(machine, attr, len, plans)) return -1;
    Task task{json::object(), 0, 0, true};
    task.machine = true;
    task.machine_cpus = std::max(num_or<int>(machine, "cpus", 1), 1);
    task.machine_nodes = std::max(num_or<int>(machine, "numa_nodes", 1), 1);
    task.window_ns = machine_window_ns(machine);
    const json& devices = machine_pcie_devices(machine);
    for (unsigned i = 0; i < len; ++i) {
        const std::string& name = plans[i].events.front();
        // Metrics that rest on the same flux event share one record per read. Without this check,
        // asking for the same metric of one device twice would put its count into the data twice.
        const bool known = std::any_of(task.machine_events.begin(), task.machine_events.end(),
                                       [&](const MachineEvent& e) { return e.name == name; });
        if (known) continue;
        unsigned rid = 0;
        // The result can be ignored: machine_plans has parsed the same text successfully and has
        // found the device, so the lookup below finds its key as well.
        corvo_lib::parse_bdf(plans[i].target, rid);
        const json& device = devices[corvo_lib::format_bdf(rid)];
        MachineEvent event{name, {num_or<uint64_t>(device, corvo_lib::pcie_flux_event(attr[i].metric), 0)}};
        // Marked as uncore to get a single record per read with the window as its period. The cpu
        // stays -1, as a device belongs to no core.
        event.uncore = true;
        task.machine_events.push_back(std::move(event));
    }
    int pd = s.next_pd++;
    s.tasks[pd] = std::move(task);
    ok();
    return pd;
}

// A counting task of the simulated machine; -1 when its list names an
// event the machine lacks.
int open_on_machine(const json& machine, int collect_type, const PmuAttr* attr, bool device, int symbol_mode) {
    auto& s = st();
    Task task{json::object(), 0, symbol_mode, device};
    task.machine = true;
    task.machine_cpus = std::max(num_or<int>(machine, "cpus", 1), 1);
    task.machine_nodes = std::max(num_or<int>(machine, "numa_nodes", 1), 1);
    task.window_ns = machine_window_ns(machine);
    const json missing = machine.contains("missing_events") ? machine["missing_events"] : json::array();
    const json counts = machine.contains("counts") ? machine["counts"] : json::object();
    if (attr != nullptr && collect_type == COUNTING) {
        for (unsigned i = 0; attr->evtList != nullptr && i < attr->numEvt; ++i) {
            const std::string name = attr->evtList[i] != nullptr ? attr->evtList[i] : "";
            // Names are compared as whole strings, so a missing "r7000" does not affect "r70".
            for (const auto& m : missing) {
                if (m.is_string() && m.get<std::string>() == name) {
                    return fail(LIBCORVO_ERR_INVALID_EVENT, "Invalid event: " + name + " (unknown event)");
                }
            }
            // A slash marks an uncore event. "vexo_sccl1_ddrc0/flux_rd/" splits into the PMU
            // "vexo_sccl1_ddrc0" and the terms "flux_rd"; the closing slash is optional.
            const size_t slash = name.find('/');
            if (slash != std::string::npos) {
                const json uncore = machine.contains("uncore") ? machine["uncore"] : json::object();
                const std::string pmu = name.substr(0, slash);
                std::string terms = name.substr(slash + 1);
                if (!terms.empty() && terms.back() == '/') terms.pop_back();
                auto p = uncore.find(pmu);
                if (p == uncore.end()) return fail(LIBCORVO_ERR_INVALID_EVENT, "Invalid event: " + name + " (no PMU named " + pmu + ")");
                const json pmu_counts = p->contains("counts") ? (*p)["counts"] : json::object();
                auto c = pmu_counts.find(terms);
                // Terms without a numeric count still open and read 0; only an unknown PMU name
                // makes the open fail.
                MachineEvent event{name, {c != pmu_counts.end() && c->is_number() ? c->get<uint64_t>() : 0}};
                event.uncore = true;
                event.cpu = num_or<int>(*p, "cpu", 0);
                task.machine_events.push_back(std::move(event));
                continue;
            }
            // Starts with one zero per core, so an event without a scripted count still has the
            // full length that reads index by cpu.
            MachineEvent event{name, std::vector<uint64_t>(static_cast<size_t>(task.machine_cpus), 0)};
            auto it = counts.find(name);
            for (int cpu = 0; it != counts.end() && cpu < task.machine_cpus; ++cpu) {
                // A list repeats over the cores: with [100, 200] and 4 cores, core 2 takes entry 2
                // % 2 = 0, so the cores get 100, 200, 100, 200. An empty list counts as 0, which
                // also avoids a modulo by zero.
                const json& v = it->is_array() ? (it->empty() ? json(0) : (*it)[static_cast<size_t>(cpu) % it->size()])
                                               : *it;
                event.counts[static_cast<size_t>(cpu)] = v.is_number() ? v.get<uint64_t>() : 0;
            }
            task.machine_events.push_back(std::move(event));
        }
        // Process ids are taken in the caller's order, and records follow that order. With no ids
        // the vector stays empty, and the task reads per core.
        for (unsigned i = 0; attr->pidList != nullptr && i < attr->numPid; ++i) task.machine_pids.push_back(attr->pidList[i]);
    }
    if (collect_type == SPE_SAMPLING && machine.contains("spe")) {
        // Clearing the flag sends reads down the scripted path, where "every_read" is used again
        // at each read. Without a "spe" entry the task stays a machine task with no events and
        // reads nothing.
        task.machine = false;
        task.task_script = json{{"every_read", machine["spe"]}};
    }
    int pd = s.next_pd++;
    s.tasks[pd] = std::move(task);
    ok();
    return pd;
}

// Gives the next open its script. Scripted tasks come first; once they are used up the machine
// takes over, and without a machine the open succeeds with an empty script. With two tasks and a
// machine, the third open is the first to reach the machine.
int open_next(bool device, int symbol_mode, int collect_type = COUNTING, const PmuAttr* attr = nullptr) {
    auto& s = st();
    json task_script = json::object();
    const bool scripted = s.script.contains("tasks") && s.next_task < s.script["tasks"].size();
    if (scripted) task_script = s.script["tasks"][s.next_task];
    // Advances before the outcome is known, so an open that fails by script also uses up its entry
    // and the next open moves on to the following one.
    ++s.next_task;
    if (!scripted && s.script.contains("machine")) {
        return open_on_machine(s.script["machine"], collect_type, attr, device, symbol_mode);
    }
    if (task_script.contains("open_error")) {
        const json& e = task_script["open_error"];
        return fail(num_or<int>(e, "number", UNKNOWN_ERROR), text_or(e, "message"));
    }
    int pd = s.next_pd++;
    s.tasks[pd] = Task{task_script, 0, symbol_mode, device};
    ok();
    return pd;
}

// Copies the list into State and returns a pointer array closed by a null entry that is not part
// of the count. The result is non-null even for an empty list, and anything but an array counts as
// empty. Entries must be strings. The pointers last until the next list call.
const char** publish_list(const json& list, unsigned* count) {
    auto& s = st();
    s.list_texts.clear();
    s.list_ptrs.clear();
    if (list.is_array()) {
        for (const auto& t : list) s.list_texts.push_back(t.get<std::string>());
    }
    // Runs as a second loop because list_texts may reallocate while it grows, and pointers taken
    // during the first loop could then dangle.
    for (const auto& t : s.list_texts) s.list_ptrs.push_back(t.c_str());
    if (count != nullptr) *count = static_cast<unsigned>(s.list_ptrs.size());
    s.list_ptrs.push_back(nullptr);
    return s.list_ptrs.data();
}

// Looks up a script section by a number written as decimal text, so key 0 finds "0". Returns a
// null value when the section or key is absent, which publish_list reads as an empty list. The
// caller must hold the mutex.
json keyed(const char* section, long key) {
    auto& s = st();
    if (!s.script.contains(section)) return json();
    const json& sec = s.script[section];
    auto it = sec.find(std::to_string(key));
    return it == sec.end() ? json() : *it;
}

}  // namespace

// ------------------------------------------------------------ script control

FAKE_EXPORT int FakeCorvoSetScript(const char* script) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    try {
        // Parsing comes before any reset. When the text is not valid JSON, parse throws before the
        // assignment, so the previous script, its tasks and its counters stay in force and the
        // call returns -1.
        s.script = json::parse(script != nullptr ? script : "{}");
    } catch (const std::exception& e) {
        return fail(UNKNOWN_ERROR, e.what());
    }
    s.next_task = 0;
    s.next_dev_metric = 0;
    s.next_pd = 0;
    s.tasks.clear();
    s.log.clear();
    s.last_attr = json();
    return 0;
}

// Calls made since the script was set, one per line ("PmuOpen 1", "PmuRead 0", ...).
FAKE_EXPORT const char* FakeCorvoCallLog(void) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log_text.clear();
    for (const auto& l : s.log) s.log_text += l + "\n";
    return s.log_text.c_str();
}

// The attributes of the last PmuOpen, as JSON text.
FAKE_EXPORT const char* FakeCorvoLastAttr(void) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    static std::string text;
    text = s.last_attr.dump();
    return text.c_str();
}

// Number of arrays handed out and not yet freed.
FAKE_EXPORT int FakeCorvoLiveArrays(void) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.blocks.size());
}

// ------------------------------------------------------------ errors

FAKE_EXPORT int Perrorno(void) { return t_errno; }
FAKE_EXPORT const char* Perror(void) { return t_error.c_str(); }
FAKE_EXPORT int GetWarn(void) { return t_warn; }
FAKE_EXPORT const char* GetWarnMsg(void) { return t_warn_text.c_str(); }
// Lets a caller place its own error in the thread's slot, where Perrorno and Perror then find it.
// A null message becomes an empty text.
FAKE_EXPORT void VarnelSetLastError(int errorNumber, const char* message) { fail(errorNumber, message ? message : ""); }
FAKE_EXPORT void VarnelSetLastWarn(int warnNumber, const char* message) {
    t_warn = warnNumber;
    t_warn_text = message ? message : "";
}

// ------------------------------------------------------------ task path

FAKE_EXPORT int PmuOpen(enum PmuTaskType collectType, struct PmuAttr* attr) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    log_call("PmuOpen " + std::to_string(collectType));
    if (attr == nullptr) return fail(LIBCORVO_ERR_NULL_POINTER, "null attributes");
    s.last_attr = attr_to_json(attr);
    const int pd = open_next(false, attr->symbolMode, collectType, attr);
    if (pd >= 0) {
        // open_next does not put the filter and the period into the Task, so they are added here.
        // Only an SPE replay uses them, at read time.
        s.tasks[pd].spe_filter = corvo_lib::SpeRecordFilter::of(*attr);
        s.tasks[pd].period = attr->sampleRate.period;
    }
    return pd;
}

// An event type that the script does not list gives an empty list, not an error.
FAKE_EXPORT const char** PmuEventList(enum PmuEventType eventType, unsigned* numEvt) {
    std::lock_guard<std::mutex> lock(st().mutex);
    log_call("PmuEventList " + std::to_string(eventType));
    ok();
    return publish_list(keyed("event_list", eventType), numEvt);
}

FAKE_EXPORT void PmuEventListFree(void) {
    std::lock_guard<std::mutex> lock(st().mutex);
    log_call("PmuEventListFree");
}

namespace {
// Shared body of the calls that only need an open task: it logs the name and pd, checks the pd,
// and changes nothing in the Task. Calls that return void drop the result, but the error still
// shows in Perrorno.
int task_call(const char* name, int pd) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    log_call(std::string(name) + " " + std::to_string(pd));
    if (!s.tasks.count(pd)) return fail(LIBCORVO_ERR_INVALID_PD, "invalid pd " + std::to_string(pd));
    ok();
    return 0;
}
}  // namespace

FAKE_EXPORT int PmuEnable(int pd) { return task_call("PmuEnable", pd); }
FAKE_EXPORT int PmuDisable(int pd) { return task_call("PmuDisable", pd); }
// Returns at once without waiting for the given time; what a later read returns does not depend on
// it.
FAKE_EXPORT int PmuCollect(int pd, int milliseconds, unsigned interval) {
    (void)milliseconds;
    (void)interval;
    return task_call("PmuCollect", pd);
}
FAKE_EXPORT void PmuStop(int pd) { task_call("PmuStop", pd); }
FAKE_EXPORT void PmuExit(int pd) { task_call("PmuExit", pd); }

namespace {
// Appends one byte per pair of digits, high digit first: "4f" gives 4 << 4 | 15 = 79. Returns
// false for an odd length or a character that is not a hex digit, possibly after some bytes were
// already appended. Empty text is valid and gives no bytes.
bool hex_bytes(const std::string& text, std::vector<uint8_t>& out) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

// Decodes the scripted SPE chunks of a read into scripted records.
bool replay_spe(const json& read, const Task& t, json& records) {
    const json& stream = read["spe_stream"];
    std::vector<std::string> chunks;
    if (stream.is_string()) {
        chunks.push_back(stream.get<std::string>());
    } else if (stream.is_array()) {
        for (const auto& c : stream) chunks.push_back(c.is_string() ? c.get<std::string>() : "");
    }
    // One decoder takes all chunks in order, so whatever state it keeps carries over from one
    // chunk to the next within a read. Each read starts with a new one.
    corvo_lib::SpeStreamDecoder decoder;
    std::vector<corvo_lib::SpeRecord> decoded;
    for (size_t i = 0; i < chunks.size(); ++i) {
        std::vector<uint8_t> bytes;
        if (!hex_bytes(chunks[i], bytes)) return fail(UNKNOWN_ERROR, "spe_stream chunk is not hex text"), false;
        // Marks where this chunk's records begin in the shared list, so end_chunk can tell them
        // from those of earlier chunks.
        const size_t first = decoded.size();
        decoder.feed(bytes.data(), bytes.size(), decoded);
        decoder.end_chunk(i + 1 == chunks.size() && read.value("partial", false), decoded, first);
    }
    records = json::array();
    for (const auto& r : decoded) {
        // Filters after all chunks are decoded, so a dropped record has no influence on how the
        // stream is decoded.
        if (!t.spe_filter.keep(r)) continue;
        const SpeDataExt ext = corvo_lib::spe_data_ext(r);
        const int tid = r.has(corvo_lib::SPE_HAS_CONTEXT) ? static_cast<int>(r.context) : -1;
        records.push_back({{"evt", "arm_spe_0"},
                           {"ts", r.timestamp},
                           {"pid", tid},
                           {"tid", tid},
                           {"cpu", num_or<int>(read, "cpu", 0)},
                           {"period", t.period},
                           {"spe", {{"pa", ext.pa}, {"va", ext.va}, {"event", ext.event}, {"lat", ext.lat},
                                    {"source", ext.source}}}});
    }
    return true;
}
}  // namespace

// Returns the number of records and hands out an array that belongs to the State until
// PmuDataFree. The output pointer is cleared first, so failures leave it null, while a read
// without records returns 0 with a non-null array.
FAKE_EXPORT int PmuRead(int pd, struct PmuData** pmuData) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    log_call("PmuRead " + std::to_string(pd));
    *pmuData = nullptr;
    auto it = s.tasks.find(pd);
    if (it == s.tasks.end()) return fail(LIBCORVO_ERR_INVALID_PD, "invalid pd " + std::to_string(pd));
    Task& t = it->second;
    if (t.machine) {
        ++t.next_read;
        auto block = std::make_unique<Block>();
        // Enough room for one record per core or process for each event. An uncore event needs
        // just one, so the reserve is an upper bound; the minimum of 1 gives an empty array real
        // storage and thus its own address.
        const size_t per_event = t.machine_pids.empty() ? static_cast<size_t>(t.machine_cpus) : t.machine_pids.size();
        block->records.reserve(std::max<size_t>(t.machine_events.size() * per_event, 1));
        // Sized once, before any record takes a pointer into it.
        block->topo.resize(static_cast<size_t>(t.machine_cpus));
        for (int cpu = 0; cpu < t.machine_cpus; ++cpu) {
            // Integer division splits the cores evenly: with 64 cores and 2 nodes, core 31 gives
            // 62 / 64 = 0 and core 32 gives 64 / 64 = 1. The same number serves as socket id.
            const int node = cpu * t.machine_nodes / t.machine_cpus;
            block->topo[static_cast<size_t>(cpu)] = {cpu, node, node};
        }
        const char* empty = block->keep("");
        for (const MachineEvent& e : t.machine_events) {
            const char* name = block->keep(e.name);
            // Builds one record. A negative cpu means the record belongs to no core and gets no
            // topology; pid -1 means it belongs to no process.
            auto record = [&](int cpu, int pid, uint64_t count) {
                PmuData d{};
                d.evt = name;
                d.pid = pid;
                d.tid = pid;
                d.cpu = cpu;
                d.groupId = -1;
                d.cpuTopo = cpu >= 0 ? &block->topo[static_cast<size_t>(cpu)] : nullptr;
                d.comm = empty;
                d.cgroupName = empty;
                d.count = count;
                // A count of 0 is reported with -1 in place of a percentage, the same default that
                // scripted records get below.
                d.countPercent = count == 0 ? -1.0 : 100.0;
                block->records.push_back(d);
            };
            if (e.uncore) {
                // A cpu beyond the machine's cores becomes -1, because it would otherwise index
                // past the end of the topology.
                record(e.cpu < t.machine_cpus ? e.cpu : -1, -1, e.counts.front());
                // Set on the record just pushed. Only uncore and device records carry the window
                // as period; core records keep 0.
                block->records.back().period = t.window_ns;
            } else if (t.machine_pids.empty()) {
                for (int cpu = 0; cpu < t.machine_cpus; ++cpu) record(cpu, -1, e.counts[static_cast<size_t>(cpu)]);
            } else {
                // Each process gets the sum over all cores, undivided: 4 cores cycling over [100,
                // 200] give 600 for every listed pid.
                uint64_t total = 0;
                for (uint64_t c : e.counts) total += c;
                for (int pid : t.machine_pids) record(-1, pid, total);
            }
        }
        // Null entries keep stacks as long as records. ResolvePmuDataSymbol can then index them
        // and finds no frames to build.
        block->stacks.resize(block->records.size());
        int n = static_cast<int>(block->records.size());
        *pmuData = block->records.data();
        // Moving the unique_ptr leaves the Block where it is, so the pointer just handed out, and
        // those inside the records, stay valid.
        s.blocks[*pmuData] = std::move(block);
        ok();
        return n;
    }
    json reads = t.task_script.contains("reads") ? t.task_script["reads"] : json::array();
    // The task's own list for this read comes first, then "every_read", then nothing. A task with
    // two reads therefore returns no records from the third read on, unless it has "every_read".
    json records = t.next_read < reads.size()           ? reads[t.next_read]
                   : t.task_script.contains("every_read") ? t.task_script["every_read"]
                                                          : json::array();
    // Counts before the error check, so a scripted error is given once and the next read goes on
    // with the following entry.
    ++t.next_read;
    // A plain list of records is a JSON array, so an object here means either an error or an SPE
    // replay.
    if (records.is_object() && records.contains("error")) {
        const json& e = records["error"];
        return fail(num_or<int>(e, "number", UNKNOWN_ERROR), text_or(e, "message"));
    }
    if (records.is_object() && records.contains("spe_stream")) {
        json decoded;
        if (!replay_spe(records, t, decoded)) return -1;
        records = decoded;
    }
    auto block = std::make_unique<Block>();
    // In the delayed modes the frames are stored but not attached, so a caller sees null stacks
    // until it resolves them.
    bool delayed = t.symbol_mode == RESOLVE_DELAY_ELF || t.symbol_mode == RESOLVE_DELAY_DWARF;
    for (const auto& r : records) {
        PmuData d{};
        d.evt = block->keep(text_or(r, "evt"));
        d.ts = num_or<int64_t>(r, "ts", 0);
        d.pid = num_or<int>(r, "pid", -1);
        d.tid = num_or<int>(r, "tid", -1);
        d.cpu = num_or<int>(r, "cpu", -1);
        d.groupId = num_or<int>(r, "groupId", -1);
        if (r.contains("cpuTopo")) {
            const json& c = r["cpuTopo"];
            block->topo.push_back({num_or<int>(c, "coreId", 0), num_or<int>(c, "numaId", 0),
                                   num_or<int>(c, "socketId", 0)});
            d.cpuTopo = &block->topo.back();
        }
        d.comm = block->keep(text_or(r, "comm"));
        d.period = num_or<uint64_t>(r, "period", 0);
        d.count = num_or<uint64_t>(r, "count", 0);
        // An explicit percentage wins; the default depends on the count that was read one line
        // earlier.
        d.countPercent = num_or<double>(r, "countPercent", d.count == 0 ? -1.0 : 100.0);
        if (r.contains("spe")) {
            const json& e = r["spe"];
            PmuDataExt ext{};
            ext.spe.pa = num_or<unsigned long>(e, "pa", 0);
            ext.spe.va = num_or<unsigned long>(e, "va", 0);
            ext.spe.event = num_or<unsigned long>(e, "event", 0);
            ext.spe.lat = num_or<uint16_t>(e, "lat", 0);
            ext.spe.source = num_or<uint16_t>(e, "source", 0);
            // The deque keeps earlier extensions in place, so the ext pointers of previous records
            // survive this push. The same holds for the topology above.
            block->ext.push_back(ext);
            d.ext = &block->ext.back();
        }
        d.cgroupName = block->keep(text_or(r, "cgroupName"));
        json frames = r.contains("stack") ? r["stack"] : json();
        if (!delayed) d.stack = build_stack(*block, frames);
        // Stored in every mode, with null for a record without frames, to keep the index in step
        // with records.
        block->stacks.push_back(frames);
        block->records.push_back(d);
    }
    // A vector without storage may return a null data pointer. Reserving one element gives an
    // empty read a distinct non-null address, so its map entry does not collide with another's.
    if (block->records.empty()) block->records.reserve(1);
    int n = static_cast<int>(block->records.size());
    *pmuData = block->records.data();
    s.blocks[*pmuData] = std::move(block);
    ok();
    return n;
}

// Erasing the Block frees the array and all texts, symbols and stacks reached through it. Null or
// an address not in the map is only logged.
FAKE_EXPORT void PmuDataFree(struct PmuData* pmuData) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    log_call("PmuDataFree");
    if (pmuData != nullptr) s.blocks.erase(pmuData);
}

// Fills the stacks in place, so the caller keeps using the same array. It must be the pointer
// PmuRead returned, as one into the middle of the array is not found.
FAKE_EXPORT int ResolvePmuDataSymbol(struct PmuData* pmuData) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    log_call("ResolvePmuDataSymbol");
    auto it = s.blocks.find(pmuData);
    if (it == s.blocks.end()) return fail(LIBCORVO_ERR_INVALID_PMU_DATA, "unknown array");
    Block& b = *it->second;
    for (size_t i = 0; i < b.records.size(); ++i) {
        // Stacks already attached are left alone, so a repeated call, or one on an array read
        // without delay, does not replace pointers the caller may hold.
        if (b.records[i].stack == nullptr) b.records[i].stack = build_stack(b, b.stacks[i]);
    }
    ok();
    return 0;
}

FAKE_EXPORT int PmuAppendData(struct PmuData* fromData, struct PmuData** toData) {
    (void)fromData;
    (void)toData;
    std::lock_guard<std::mutex> lock(st().mutex);
    log_call("PmuAppendData");
    return fail(LIBCORVO_ERR_INVALID_PMU_DATA, "not scripted");
}

// Removes only the task. Arrays read from it stay valid until PmuDataFree, and its pd is not given
// out again before a new script is set.
FAKE_EXPORT void PmuClose(int pd) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    log_call("PmuClose " + std::to_string(pd));
    s.tasks.erase(pd);
}

FAKE_EXPORT int PmuDumpData(struct PmuData* pmuData, unsigned len, char* filepath, int dumpDwf) {
    (void)pmuData;
    std::lock_guard<std::mutex> lock(st().mutex);
    log_call("PmuDumpData " + std::to_string(len) + " " + (filepath ? filepath : "") + " " + std::to_string(dumpDwf));
    ok();
    return 0;
}

// ------------------------------------------------------------ devices, topology, tracing

FAKE_EXPORT const char** PmuDeviceBdfList(enum PmuBdfType bdfType, unsigned* numBdf) {
    std::lock_guard<std::mutex> lock(st().mutex);
    log_call("PmuDeviceBdfList " + std::to_string(bdfType));
    const json& script = st().script;
    if (!script.contains("bdf_list") && script.contains("machine")) {
        // The machine's PCIe devices in ascending address order.
        std::vector<unsigned> rids;
        for (const auto& [bdf, device] : machine_pcie_devices(script["machine"]).items()) {
            unsigned rid = 0;
            if (corvo_lib::parse_bdf(bdf, rid)) rids.push_back(rid);
        }
        // Sorted by the numeric address, since the JSON object yields its keys in text order.
        std::sort(rids.begin(), rids.end());
        json list = json::array();
        for (unsigned rid : rids) list.push_back(corvo_lib::format_bdf(rid));
        if (bdfType != PMU_BDF_TYPE_PCIE || list.empty()) {
            if (numBdf != nullptr) *numBdf = 0;
            fail(LIBCORVO_ERR_NOT_SUPPORT_PCIE_BDF, "This machine offers no PCIe PMU");
            return nullptr;
        }
        ok();
        return publish_list(list, numBdf);
    }
    ok();
    return publish_list(keyed("bdf_list", bdfType), numBdf);
}

FAKE_EXPORT void PmuDeviceBdfListFree(void) {
    std::lock_guard<std::mutex> lock(st().mutex);
    log_call("PmuDeviceBdfListFree");
}

// Logs each request as metric:bdf:port, with "null" for a missing text; one request for metric 6
// on 7a:01.0 without a port gives "PmuDeviceOpen 1 6:7a:01.0:null".
FAKE_EXPORT int PmuDeviceOpen(struct PmuDeviceAttr* attr, unsigned len) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string call = "PmuDeviceOpen " + std::to_string(len);
    for (unsigned i = 0; attr != nullptr && i < len; ++i) {
        call += " " + std::to_string(attr[i].metric) + ":" + (attr[i].bdf ? attr[i].bdf : "null") + ":" +
                (attr[i].port ? attr[i].port : "null");
    }
    log_call(call);
    // The same test as in open_next, made here because open_next would build a task without flux
    // events. Since that path is bypassed, the open counter has to be advanced by hand.
    const bool scripted = s.script.contains("tasks") && s.next_task < s.script["tasks"].size();
    if (!scripted && s.script.contains("machine")) {
        ++s.next_task;
        return open_device_on_machine(s.script["machine"], attr, len);
    }
    return open_next(true, 0);
}

// Scripted "device_metrics" win over the machine's computed values. The result array belongs to
// the caller and goes back through DevDataFree; on failure, or with nothing to report, the output
// pointer stays null.
FAKE_EXPORT int PmuGetDevMetric(struct PmuData* pmuData, unsigned len, struct PmuDeviceAttr* attr, unsigned attrLen,
                                struct PmuDeviceData** data) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    log_call("PmuGetDevMetric " + std::to_string(len) + " " + std::to_string(attrLen));
    *data = nullptr;
    if (!s.script.contains("device_metrics") && s.script.contains("machine")) {
        std::vector<corvo_lib::DeviceMetricPlan> plans;
        // Derives the plans again from the attributes passed here, so the call depends on the
        // records and the attributes, not on an open device task.
        if (!machine_plans(s.script["machine"], attr, attrLen, plans)) return -1;
        const std::vector<corvo_lib::DeviceValue> values = corvo_lib::compute_device_values(pmuData, len, plans);
        if (values.empty()) return fail(LIBCORVO_ERR_PMU_DATA_NO_FOUND, "The data hold no counts of these device metrics");
        auto* out = new PmuDeviceData[values.size()]();
        // DevDataFree releases the array but not the texts it points to, so they are kept here.
        // The deque leaves earlier texts in place as it grows.
        static std::deque<std::string> targets;  // device texts live for the whole run
        for (size_t i = 0; i < values.size(); ++i) {
            targets.push_back(values[i].target);
            out[i].metric = values[i].metric;
            out[i].count = values[i].value;
            out[i].mode = PMU_METRIC_BDF;
            out[i].bdf = targets.back().data();
        }
        *data = out;
        ok();
        return static_cast<int>(values.size());
    }
    json all = s.script.contains("device_metrics") ? s.script["device_metrics"] : json::array();
    // Each call takes the next list, and calls beyond the last one get an empty list. The counter
    // advances for a scripted error as well.
    json list = s.next_dev_metric < all.size() ? all[s.next_dev_metric] : json::array();
    ++s.next_dev_metric;
    if (list.is_object() && list.contains("error")) {
        return fail(num_or<int>(list["error"], "number", UNKNOWN_ERROR), text_or(list["error"], "message"));
    }
    if (list.empty()) {
        ok();
        return 0;
    }
    // The trailing parentheses zero the array, so fields that the mode below does not select stay
    // zero or null.
    auto* out = new PmuDeviceData[list.size()]();
    static std::deque<std::string> texts;  // device texts live for the whole test run
    for (size_t i = 0; i < list.size(); ++i) {
        const json& m = list[i];
        out[i].metric = static_cast<PmuDeviceMetric>(num_or<int>(m, "metric", 0));
        out[i].count = num_or<double>(m, "count", 0);
        out[i].mode = static_cast<PmuMetricMode>(num_or<int>(m, "mode", 0));
        // The mode decides which target field is filled from the script; a mode without a case
        // leaves them all zero.
        switch (out[i].mode) {
            case PMU_METRIC_CORE: out[i].coreId = num_or<unsigned>(m, "coreId", 0); break;
            case PMU_METRIC_NUMA: out[i].numaId = num_or<unsigned>(m, "numaId", 0); break;
            case PMU_METRIC_CLUSTER: out[i].clusterId = num_or<unsigned>(m, "clusterId", 0); break;
            case PMU_METRIC_BDF:
                if (m.contains("bdf") && m["bdf"].is_string()) {
                    texts.push_back(m["bdf"].get<std::string>());
                    out[i].bdf = texts.back().data();
                }
                break;
            case PMU_METRIC_CHANNEL:
                out[i].ddrInfo = {num_or<unsigned>(m, "channelId", 0), num_or<unsigned>(m, "ddrNumaId", 0),
                                  num_or<unsigned>(m, "socketId", 0)};
                break;
            default: break;
        }
    }
    *data = out;
    ok();
    return static_cast<int>(list.size());
}

// Must stay paired with the new[] in PmuGetDevMetric; null is allowed.
FAKE_EXPORT void DevDataFree(struct PmuDeviceData* data) {
    std::lock_guard<std::mutex> lock(st().mutex);
    log_call("DevDataFree");
    delete[] data;
}

FAKE_EXPORT int64_t PmuGetCpuFreq(unsigned core) {
    std::lock_guard<std::mutex> lock(st().mutex);
    json f = keyed("cpu_freq", core);
    if (!f.is_number()) {
        fail(LIBCORVO_ERR_CPUFREQ_NOT_CONFIG, "no frequency for core " + std::to_string(core));
        return -1;
    }
    ok();
    return f.get<int64_t>();
}

namespace {
// Takes the lock itself, so callers must not hold it. The list lives in State and is shared by the
// cluster and NUMA calls, so the next successful call of either overwrites it and the caller must
// not free it.
int scripted_cores(const char* section, unsigned id, unsigned** coreList) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    json l = keyed(section, id);
    *coreList = nullptr;
    if (!l.is_array()) return fail(LIBCORVO_ERR_INVALID_MTRIC_PARAM, std::string("no ") + section);
    s.cores = l.get<std::vector<unsigned>>();
    *coreList = s.cores.data();
    ok();
    return static_cast<int>(s.cores.size());
}
}  // namespace

FAKE_EXPORT int PmuGetClusterCore(unsigned clusterId, unsigned** coreList) {
    return scripted_cores("cluster_cores", clusterId, coreList);
}
FAKE_EXPORT int PmuGetNumaCore(unsigned numaId, unsigned** coreList) {
    return scripted_cores("numa_cores", numaId, coreList);
}

FAKE_EXPORT int PmuTraceOpen(enum PmuTraceType traceType, struct PmuTraceAttr* traceAttr) {
    (void)traceAttr;
    std::lock_guard<std::mutex> lock(st().mutex);
    log_call("PmuTraceOpen " + std::to_string(traceType));
    return fail(LIBCORVO_ERR_KERNEL_NOT_SUPPORT, "not scripted");
}
FAKE_EXPORT int PmuTraceEnable(int pd) { return fail(LIBCORVO_ERR_INVALID_PD, "invalid pd " + std::to_string(pd)); }
FAKE_EXPORT int PmuTraceDisable(int pd) { return fail(LIBCORVO_ERR_INVALID_PD, "invalid pd " + std::to_string(pd)); }
// No trace task can be opened here, so every pd is invalid, and the output is cleared so that a
// later PmuTraceDataFree on it does nothing.
FAKE_EXPORT int PmuTraceRead(int pd, struct PmuTraceData** traceData) {
    *traceData = nullptr;
    return fail(LIBCORVO_ERR_INVALID_PD, "invalid pd " + std::to_string(pd));
}
FAKE_EXPORT void PmuTraceClose(int pd) { (void)pd; }
FAKE_EXPORT void PmuTraceDataFree(struct PmuTraceData* traceData) { delete[] traceData; }
FAKE_EXPORT const char** PmuSysCallFuncList(unsigned* numFunc) {
    std::lock_guard<std::mutex> lock(st().mutex);
    return publish_list(json::array(), numFunc);
}
FAKE_EXPORT void PmuSysCallFuncListFree(void) {}
FAKE_EXPORT int PmuOpenCpuFreqSampling(unsigned period) {
    (void)period;
    return fail(LIBCORVO_ERR_CPUFREQ_NOT_CONFIG, "not scripted");
}
FAKE_EXPORT struct PmuCpuFreqDetail* PmuReadCpuFreqDetail(unsigned* cpuNum) {
    *cpuNum = 0;
    return nullptr;
}
FAKE_EXPORT void PmuCloseCpuFreqSampling(void) {}
// Returns the error number itself, where most other failing calls here return -1.
FAKE_EXPORT int PmuGetField(struct SampleRawData* rawData, const char* fieldName, void* value, uint32_t vSize) {
    (void)rawData;
    (void)value;
    (void)vSize;
    fail(LIBCORVO_ERR_FIND_FIELD_LOSS, std::string("no field ") + (fieldName ? fieldName : ""));
    return LIBCORVO_ERR_FIND_FIELD_LOSS;
}
FAKE_EXPORT struct SampleRawField* PmuGetFieldExp(struct SampleRawData* rawData, const char* fieldName) {
    (void)rawData;
    fail(LIBCORVO_ERR_FIND_FIELD_LOSS, std::string("no field ") + (fieldName ? fieldName : ""));
    return nullptr;
}
FAKE_EXPORT void* PmuBeginWrite(const char* path, struct PmuAttr* pattr, int addIdHdr) {
    (void)path;
    (void)pattr;
    (void)addIdHdr;
    fail(LIBCORVO_ERR_NOT_SUPPORT_PMU_FILE, "not scripted");
    return nullptr;
}
FAKE_EXPORT int PmuWriteData(void* file, struct PmuData* data, unsigned len) {
    (void)file;
    (void)data;
    (void)len;
    return fail(LIBCORVO_ERR_NOT_SUPPORT_PMU_FILE, "not scripted");
}
FAKE_EXPORT void PmuEndWrite(void* file) { (void)file; }
FAKE_EXPORT int PmuOpenWithHWMetric(struct PmuHwMetricAttr* attr) {
    (void)attr;
    return fail(LIBCORVO_ERR_NOT_SUPPORT_HWMETRIC, "not scripted");
}

// ------------------------------------------------------------ symbols

FAKE_EXPORT int SymResolverRecordKernel(void) { return 0; }
FAKE_EXPORT int SymResolverRecordModule(int pid) {
    (void)pid;
    return 0;
}
FAKE_EXPORT int SymResolverRecordModuleNoDwarf(int pid) {
    (void)pid;
    return 0;
}

namespace {
// Keys are decimal text, so address 0x1000 of pid 7 is looked up as "4096" under "7". Returns null
// when the section, pid or address is absent. The caller must hold the mutex.
json scripted_frame(int pid, unsigned long addr) {
    auto& s = st();
    if (!s.script.contains("symbols")) return json();
    const json& sym = s.script["symbols"];
    auto p = sym.find(std::to_string(pid));
    if (p == sym.end()) return json();
    auto a = p->find(std::to_string(addr));
    return a == p->end() ? json() : *a;
}
}  // namespace

// Builds one node per address in the given order. Despite its name it does not merge equal stacks:
// each call makes a new list, which stays valid until the process ends.
FAKE_EXPORT struct Stack* StackToHash(int pid, unsigned long* stack, int nr) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (stack == nullptr || nr <= 0) {
        fail(LIBVARNEL_ERR_MAP_ADDR_MODULE_FAILED, "empty address list");
        return nullptr;
    }
    json frames = json::array();
    for (int i = 0; i < nr; ++i) {
        json f = scripted_frame(pid, stack[i]);
        // An address the script does not know still gets a node, with the name "UNKNOWN" and no
        // module, so the list keeps all nr entries. SymResolverMapAddr treats the same case as an
        // error.
        if (f.is_null()) f = json{{"addr", stack[i]}, {"symbolName", "UNKNOWN"}, {"module", nullptr}};
        frames.push_back(f);
    }
    s.symbol_blocks.emplace_back();
    return build_stack(s.symbol_blocks.back(), frames);
}

FAKE_EXPORT struct Symbol* SymResolverMapAddr(int pid, unsigned long addr) {
    auto& s = st();
    std::lock_guard<std::mutex> lock(s.mutex);
    json f = scripted_frame(pid, addr);
    if (f.is_null()) {
        fail(LIBVARNEL_ERR_MAP_ADDR_MODULE_FAILED, "not resolved");
        return nullptr;
    }
    // Each symbol gets a Block of its own that is never removed, so the returned pointer and its
    // texts outlast later calls and a change of script.
    s.symbol_blocks.emplace_back();
    Block& b = s.symbol_blocks.back();
    b.symbols.emplace_back();
    fill_symbol(b, f, b.symbols.back());
    return &b.symbols.back();
}

FAKE_EXPORT void FreeModuleData(int pid) { (void)pid; }
FAKE_EXPORT void SymResolverDestroy(void) {}
