/*
 * Translates event names into the type and config numbers that perf_event_open takes, and lists
 * the names a machine offers. resolve() tries the spellings in a fixed order: PMU with slashes,
 * trace point with a colon, generic name, cache name, raw code, and last a bare event of a core
 * PMU. PMU names are resolved through the type, format and events files of sysfs, trace points
 * through the format files of tracefs. Parsed trace formats go into a process-wide cache behind a
 * mutex, and resolved events point into it. On failure resolve() sets the last error, while the
 * helpers only report false or null.
 */
#include "events.h"

#include <linux/perf_event.h>
#include <sys/mount.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "common.h"

namespace corvo_lib {

namespace {

struct NamedConfig {
    const char* name;
    uint32_t type;
    uint64_t config;
};

// Several names may share one config, such as cycles and cpu-cycles. resolve() accepts each of
// them and list() prints each of them.
const NamedConfig GENERIC_EVENTS[] = {
    {"cpu-cycles", PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES},
    {"cycles", PERF_TYPE_HARDWARE, PERF_COUNT_HW_CPU_CYCLES},
    {"instructions", PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS},
    {"cache-references", PERF_TYPE_HARDWARE, PERF_COUNT_HW_CACHE_REFERENCES},
    {"cache-misses", PERF_TYPE_HARDWARE, PERF_COUNT_HW_CACHE_MISSES},
    {"branch-instructions", PERF_TYPE_HARDWARE, PERF_COUNT_HW_BRANCH_INSTRUCTIONS},
    {"branches", PERF_TYPE_HARDWARE, PERF_COUNT_HW_BRANCH_INSTRUCTIONS},
    {"branch-misses", PERF_TYPE_HARDWARE, PERF_COUNT_HW_BRANCH_MISSES},
    {"bus-cycles", PERF_TYPE_HARDWARE, PERF_COUNT_HW_BUS_CYCLES},
    {"stalled-cycles-frontend", PERF_TYPE_HARDWARE, PERF_COUNT_HW_STALLED_CYCLES_FRONTEND},
    {"idle-cycles-frontend", PERF_TYPE_HARDWARE, PERF_COUNT_HW_STALLED_CYCLES_FRONTEND},
    {"stalled-cycles-backend", PERF_TYPE_HARDWARE, PERF_COUNT_HW_STALLED_CYCLES_BACKEND},
    {"idle-cycles-backend", PERF_TYPE_HARDWARE, PERF_COUNT_HW_STALLED_CYCLES_BACKEND},
    {"ref-cycles", PERF_TYPE_HARDWARE, PERF_COUNT_HW_REF_CPU_CYCLES},
    {"cpu-clock", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_CLOCK},
    {"task-clock", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK},
    {"page-faults", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS},
    {"faults", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS},
    {"minor-faults", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS_MIN},
    {"major-faults", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS_MAJ},
    {"context-switches", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES},
    {"cs", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES},
    {"cpu-migrations", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_MIGRATIONS},
    {"migrations", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_MIGRATIONS},
    {"alignment-faults", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_ALIGNMENT_FAULTS},
    {"emulation-faults", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_EMULATION_FAULTS},
    {"dummy", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_DUMMY},
};

struct CacheName {
    const char* name;
    uint64_t id;
};

const CacheName CACHES[] = {
    {"L1-dcache", PERF_COUNT_HW_CACHE_L1D}, {"L1-icache", PERF_COUNT_HW_CACHE_L1I},
    {"LLC", PERF_COUNT_HW_CACHE_LL},        {"dTLB", PERF_COUNT_HW_CACHE_DTLB},
    {"iTLB", PERF_COUNT_HW_CACHE_ITLB},     {"branch", PERF_COUNT_HW_CACHE_BPU},
    {"node", PERF_COUNT_HW_CACHE_NODE},
};

// The spelling carries meaning: resolve_cache uses the plural for accesses and the singular only
// in front of "-misses".
const CacheName CACHE_OPS[] = {
    {"loads", PERF_COUNT_HW_CACHE_OP_READ},          {"load", PERF_COUNT_HW_CACHE_OP_READ},
    {"stores", PERF_COUNT_HW_CACHE_OP_WRITE},        {"store", PERF_COUNT_HW_CACHE_OP_WRITE},
    {"prefetches", PERF_COUNT_HW_CACHE_OP_PREFETCH}, {"prefetch", PERF_COUNT_HW_CACHE_OP_PREFETCH},
};

// Accepts "LLC-loads" and "LLC-load-misses" but neither "LLC-load" nor "LLC-loads-misses".
// resolved is written only on a match, so a miss leaves it ready for the next form that resolve()
// tries.
bool resolve_cache(const std::string& name, ResolvedEvent& resolved) {
    for (const auto& c : CACHES) {
        std::string prefix = std::string(c.name) + "-";
        if (name.rfind(prefix, 0) != 0) continue;
        std::string rest = name.substr(prefix.size());
        for (const auto& op : CACHE_OPS) {
            std::string o = op.name;
            uint64_t result = 0;
            bool ok = false;
            if (rest == o && (o.back() == 's')) {
                result = PERF_COUNT_HW_CACHE_RESULT_ACCESS;
                ok = true;
            } else if (rest == o + "-misses" && o.back() != 's') {
                result = PERF_COUNT_HW_CACHE_RESULT_MISS;
                ok = true;
            }
            if (ok) {
                resolved.kind = EventKind::Cache;
                resolved.type = PERF_TYPE_HW_CACHE;
                // The kernel's layout is cache id, operation and result in one byte each.
                // dTLB-store-misses is 3 | 1 << 8 | 1 << 16 = 0x10103.
                resolved.config = c.id | (op.id << 8) | (result << 16);
                return true;
            }
        }
    }
    return false;
}

// Puts `value` into the bits that a PMU format file ("config:0-7,32-35")
// names.
bool apply_format(const std::string& format, uint64_t value, ResolvedEvent& resolved) {
    auto colon = format.find(':');
    if (colon == std::string::npos) return false;
    std::string field = trim(format.substr(0, colon));
    uint64_t* target = field == "config" ? &resolved.config
                       : field == "config1" ? &resolved.config1
                       : field == "config2" ? &resolved.config2
                                            : nullptr;
    if (target == nullptr) return false;
    std::stringstream ss(format.substr(colon + 1));
    std::string range;
    // Counts the bits of value already placed, so the ranges take it from the low end up. With
    // "config:0-7,32-35" the value 0xabc puts 0xbc into bits 0-7 and 0xa into bits 32-35.
    int shift_in = 0;
    while (std::getline(ss, range, ',')) {
        range = trim(range);
        int lo = 0, hi = 0;
        auto dash = range.find('-');
        lo = std::atoi(range.c_str());
        // A range without a dash is a single bit, so "config:21" has the width 1.
        hi = dash == std::string::npos ? lo : std::atoi(range.c_str() + dash + 1);
        if (lo < 0 || hi > 63 || hi < lo) return false;
        int width = hi - lo + 1;
        // Shifting a 64-bit number by 64 is undefined, so a range over the whole word gets its
        // mask separately.
        uint64_t mask = width == 64 ? ~0ULL : ((1ULL << width) - 1);
        *target |= ((value >> shift_in) & mask) << lo;
        shift_in += width;
    }
    return true;
}

std::mutex& format_mutex() {
    static std::mutex m;
    return m;
}

// Entries are not removed and each format sits in its own allocation, so pointers handed out by
// trace_format stay valid while the map grows. Access needs format_mutex.
std::map<std::string, std::unique_ptr<TraceFormat>>& format_cache() {
    static auto* cache = new std::map<std::string, std::unique_ptr<TraceFormat>>();
    return *cache;
}

}  // namespace

const SampleRawField* TraceFormat::find(const std::string& field) const {
    for (const auto& f : fields) {
        if (field == f.fieldName) return &f;
    }
    return nullptr;
}

// Reads the ID line and the field lines of a tracefs format file and skips the rest. out may be
// partly filled when this returns false, so the caller must discard it.
bool parse_trace_format(const std::string& name, const std::string& text, TraceFormat& out) {
    out.name = name;
    std::stringstream ss(text);
    std::string line;
    bool have_id = false;
    while (std::getline(ss, line)) {
        std::string t = trim(line);
        if (t.rfind("ID:", 0) == 0) {
            have_id = parse_u64(t.substr(3), out.id);
            continue;
        }
        if (t.rfind("field:", 0) != 0) continue;
        // field:<declaration>;\toffset:N;\tsize:N;\tsigned:N;
        std::string decl, offset, size, sign;
        std::stringstream parts(t);
        std::string part;
        while (std::getline(parts, part, ';')) {
            part = trim(part);
            if (part.rfind("field:", 0) == 0) decl = trim(part.substr(6));
            else if (part.rfind("offset:", 0) == 0) offset = part.substr(7);
            else if (part.rfind("size:", 0) == 0) size = part.substr(5);
            else if (part.rfind("signed:", 0) == 0) sign = part.substr(7);
        }
        uint64_t off = 0, sz = 0, sg = 0;
        // A field without a usable position or size would make raw sample data unreadable, so it
        // rejects the whole format. A missing signed part does not.
        if (decl.empty() || !parse_u64(offset, off) || !parse_u64(size, sz)) return false;
        parse_u64(sign, sg);
        // The name is the last identifier of the declaration, before any "[".
        std::string d = decl.substr(0, decl.find('['));
        d = trim(d);
        size_t e = d.size();
        size_t b = e;
        while (b > 0 && (std::isalnum(static_cast<unsigned char>(d[b - 1])) || d[b - 1] == '_')) --b;
        if (b == e) return false;
        // Each text has its own heap string because the field records keep bare pointers to the
        // characters. Short strings store them inside the string object, so a plain vector of
        // strings would leave those pointers dangling when it grows.
        out.texts.push_back(std::make_unique<std::string>(d.substr(b, e - b)));
        char* fname = out.texts.back()->data();
        out.texts.push_back(std::make_unique<std::string>(decl));
        char* fstr = out.texts.back()->data();
        out.fields.push_back(
            {fname, fstr, static_cast<unsigned>(off), static_cast<unsigned>(sz), static_cast<unsigned>(sg != 0)});
    }
    // The id becomes the config of the perf event, so a format without one is useless even if its
    // fields were read.
    return have_id;
}

EventResolver::EventResolver(std::string root) : root_(std::move(root)) {}

std::string EventResolver::pmu_dir() const { return under_root(root_, "/sys/bus/event_source/devices"); }

// Looks for the tracefs directory at its own mount point first, then below debugfs. This may
// change the system, since it can mount tracefs.
std::string EventResolver::tracefs_events_dir() const {
    const std::string candidates[] = {under_root(root_, "/sys/kernel/tracing/events"),
                                      under_root(root_, "/sys/kernel/debug/tracing/events")};
    for (const auto& c : candidates) {
        if (is_dir(c)) return c;
    }
    // Only the real root may trigger a mount; with another root directory the mount would touch
    // the running machine instead of that tree.
    if (root_ == "/" || root_.empty()) {
        // tracefs is not mounted yet; mount it where the kernel expects it,
        // as the kernel's own tools do.
        if (mount("nodev", "/sys/kernel/tracing", "tracefs", 0, nullptr) == 0 && is_dir(candidates[0])) {
            return candidates[0];
        }
    }
    // The path is returned even when the directory is absent, so a result is no proof that tracefs
    // is available.
    return candidates[0];
}

std::vector<std::string> EventResolver::core_pmus() const {
    std::vector<std::string> out;
    for (const auto& name : list_dir(pmu_dir())) {
        const std::string dir = pmu_dir() + "/" + name;
        // Besides the known names, a PMU counts as a core PMU if it has a cpus file but no
        // cpumask; resolve() and list() take a cpumask as the sign of an uncore PMU.
        if (name == "cpu" || name == "cpu_core" || name == "cpu_atom" || name.rfind("armv8_", 0) == 0 ||
            (exists(dir + "/cpus") && !exists(dir + "/cpumask"))) {
            if (is_dir(dir + "/events")) out.push_back(name);
        }
    }
    return out;
}

const TraceFormat* EventResolver::trace_format(const std::string& name) const {
    auto colon = name.find(':');
    // Both sides of the colon must be non-empty. The split is at the first colon, so a further one
    // belongs to the event.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= name.size()) return nullptr;
    std::string system = name.substr(0, colon), event = name.substr(colon + 1);
    // The two parts become directory names, so separators and parent references are refused to
    // keep the path below the events directory.
    if (system.find('/') != std::string::npos || event.find('/') != std::string::npos || system == ".." ||
        event == "..") {
        return nullptr;
    }
    const std::string path = tracefs_events_dir() + "/" + system + "/" + event + "/format";
    // Held from lookup to insertion, including the file read, so two threads asking for the same
    // trace point cannot parse it twice.
    std::lock_guard<std::mutex> lock(format_mutex());
    auto& cache = format_cache();
    // Resolvers with different roots share the cache, so the root has to be part of the key.
    const std::string key = root_ + "\n" + name;
    auto it = cache.find(key);
    if (it != cache.end()) return it->second.get();
    std::string text;
    // Failures are not cached, so a trace point that appears later, for example with a loaded
    // module, can still be found.
    if (!read_text(path, text)) return nullptr;
    auto fmt = std::make_unique<TraceFormat>();
    if (!parse_trace_format(name, text, *fmt)) return nullptr;
    const TraceFormat* out = fmt.get();
    cache.emplace(key, std::move(fmt));
    return out;
}

// Works in two passes: event names are first replaced by their own terms, then each term is merged
// into the config words. why is set on each failure for the caller's message; resolved may be
// partly filled by then.
bool EventResolver::resolve_pmu_terms(const std::string& pmu, const std::string& terms, ResolvedEvent& resolved,
                                      std::string& why) const {
    const std::string dir = pmu_dir() + "/" + pmu;
    long long type = 0;
    if (!read_int(dir + "/type", type)) {
        why = "no PMU named " + pmu;
        return false;
    }
    resolved.type = static_cast<uint32_t>(type);
    // A term without a value that names one of the PMU's events stands for
    // that event's own terms ("rx_flux,bdf=0x7a08" = "event=0x804,bdf=0x7a08").
    std::vector<std::string> list;
    {
        std::stringstream ss(terms);
        std::string term;
        while (std::getline(ss, term, ',')) {
            term = trim(term);
            if (term.empty()) continue;
            // The format directory is checked first, so a name that is both a format term and an
            // event is taken as the format term.
            const bool plain = term.find('=') == std::string::npos && term != "config" && term != "config1" &&
                               term != "config2" && !exists(dir + "/format/" + term);
            if (!plain) {
                list.push_back(term);
                continue;
            }
            std::string text;
            if (!read_line(dir + "/events/" + term, text)) {
                why = "PMU " + pmu + " has no event " + term;
                return false;
            }
            // The terms of an event are appended as they are, without another event lookup, so the
            // expansion cannot recurse.
            std::stringstream es(text);
            std::string sub;
            while (std::getline(es, sub, ',')) {
                if (!trim(sub).empty()) list.push_back(trim(sub));
            }
        }
    }
    for (const std::string& term : list) {
        auto eq = term.find('=');
        std::string key = trim(term.substr(0, eq));
        // A term without "=" acts as a flag and sets its format bits to 1.
        uint64_t value = 1;
        if (eq != std::string::npos && !parse_u64(term.substr(eq + 1), value)) {
            why = "bad value in term " + term;
            return false;
        }
        // These terms address a whole config word and need no format file. The value is merged
        // with OR, so it adds to bits set by other terms instead of replacing them.
        if (key == "config" || key == "config1" || key == "config2") {
            (key == "config" ? resolved.config : key == "config1" ? resolved.config1 : resolved.config2) |= value;
            continue;
        }
        std::string format;
        // The format file decides where a value lands. If event is "config:0-15" and bdf is
        // "config1:0-15", then "event=0x804,bdf=0x7a08" gives config 0x804 and config1 0x7a08.
        if (!read_line(dir + "/format/" + key, format) || !apply_format(format, value, resolved)) {
            why = "PMU " + pmu + " has no format term " + key;
            return false;
        }
    }
    return true;
}

bool EventResolver::resolve(const std::string& name, ResolvedEvent& resolved) const {
    // The reset is needed because terms are merged with OR; bits left from an earlier event would
    // otherwise mix into the new one.
    resolved = ResolvedEvent{};
    resolved.name = name;
    // Sets the last error and returns false, so a failing branch can report and leave in one
    // statement.
    auto invalid = [&](const std::string& why) {
        fail(LIBCORVO_ERR_INVALID_EVENT, "Invalid event: " + name + (why.empty() ? "" : " (" + why + ")"));
        return false;
    };
    if (name.empty()) return invalid("empty name");

    // "<pmu>/<event>/" or "<pmu>/<term>=<value>,.../"
    auto slash = name.find('/');
    if (slash != std::string::npos) {
        // The last condition refuses an empty middle: "pmu//" has its first slash at 3 and size 5,
        // so 4 >= 4 fails, as does "pmu/".
        if (name.back() != '/' || slash == 0 || slash + 1 >= name.size() - 1) return invalid("expected <pmu>/<event>/");
        std::string pmu = name.substr(0, slash);
        std::string terms = name.substr(slash + 1, name.size() - slash - 2);
        // Both parts are used in sysfs paths, so text that could lead out of the PMU's directory
        // is refused before a file is opened.
        if (pmu.find("..") != std::string::npos || terms.find('/') != std::string::npos ||
            terms.find("..") != std::string::npos) {
            return invalid("malformed");
        }
        std::string why;
        if (!resolve_pmu_terms(pmu, terms, resolved, why)) return invalid(why);
        const std::string dir = pmu_dir() + "/" + pmu;
        std::string mask;
        // A non-empty cpumask names the CPUs through which a shared PMU must be opened. Without
        // one the event is treated as a core event and cpus stays as the reset left it.
        if (read_line(dir + "/cpumask", mask) && !mask.empty()) {
            if (!parse_cpu_list(mask, resolved.cpus)) return invalid("bad cpumask of " + pmu);
            resolved.kind = EventKind::Uncore;
        } else {
            resolved.kind = EventKind::CorePmu;
        }
        return true;
    }

    // "<system>:<event>"
    if (name.find(':') != std::string::npos) {
        const TraceFormat* fmt = trace_format(name);
        if (fmt == nullptr) return invalid("no such trace point");
        resolved.kind = EventKind::Tracepoint;
        resolved.type = PERF_TYPE_TRACEPOINT;
        resolved.config = fmt->id;
        // Points into the process-wide cache, so it remains valid after this resolver is gone.
        resolved.format = fmt;
        return true;
    }

    for (const auto& g : GENERIC_EVENTS) {
        if (name == g.name) {
            resolved.kind = g.type == PERF_TYPE_HARDWARE ? EventKind::Hardware : EventKind::Software;
            resolved.type = g.type;
            resolved.config = g.config;
            // The type has to be compared too, because config numbers repeat between types:
            // cpu-clock and cpu-cycles both have config 0.
            resolved.is_cycles = g.type == PERF_TYPE_HARDWARE && g.config == PERF_COUNT_HW_CPU_CYCLES;
            return true;
        }
    }
    if (resolve_cache(name, resolved)) return true;

    // Up to 16 hexadecimal digits fit the 64-bit config, which makes 17 characters with the "r";
    // "r11" gives config 0x11. This comes before the PMU lookup, so such a name is taken as a raw
    // code even if a PMU has an event of that name.
    if (name.size() > 1 && name[0] == 'r' &&
        name.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos && name.size() <= 17) {
        resolved.kind = EventKind::Raw;
        resolved.type = PERF_TYPE_RAW;
        resolved.config = std::strtoull(name.c_str() + 1, nullptr, 16);
        return true;
    }

    for (const auto& pmu : core_pmus()) {
        std::string why;
        // The check for the event file comes first because resolve_pmu_terms also accepts bare
        // format terms; a name such as "event" could otherwise resolve as a flag. The first core
        // PMU that succeeds decides the type.
        if (exists(pmu_dir() + "/" + pmu + "/events/" + name) && resolve_pmu_terms(pmu, name, resolved, why)) {
            resolved.kind = EventKind::CorePmu;
            return true;
        }
    }
    return invalid("unknown event");
}

// Names are neither sorted nor made unique, so an event found on two core PMUs appears twice.
// ALL_EVENT runs the three sections in turn.
std::vector<std::string> EventResolver::list(PmuEventType type) const {
    std::vector<std::string> out;
    if (type == CORE_EVENT || type == ALL_EVENT) {
        for (const auto& g : GENERIC_EVENTS) out.push_back(g.name);
        for (const auto& c : CACHES) {
            // These are the spellings resolve_cache accepts. They are listed for each cache
            // without asking whether the processor can count them.
            for (const char* op : {"loads", "load-misses", "stores", "store-misses", "prefetches", "prefetch-misses"}) {
                out.push_back(std::string(c.name) + "-" + op);
            }
        }
        for (const auto& pmu : core_pmus()) {
            for (const auto& e : list_dir(pmu_dir() + "/" + pmu + "/events")) {
                // Files with a dot, such as "name.scale" and "name.unit", describe an event and
                // are not events themselves.
                if (e.find('.') == std::string::npos) out.push_back(e);
            }
        }
    }
    if (type == UNCORE_EVENT || type == ALL_EVENT) {
        for (const auto& pmu : list_dir(pmu_dir())) {
            if (!exists(pmu_dir() + "/" + pmu + "/cpumask")) continue;
            for (const auto& e : list_dir(pmu_dir() + "/" + pmu + "/events")) {
                // Uncore events are written with their PMU and both slashes, the form that
                // resolve() takes back; the bare name would be searched on core PMUs only.
                if (e.find('.') == std::string::npos) out.push_back(pmu + "/" + e + "/");
            }
        }
    }
    if (type == TRACE_EVENT || type == ALL_EVENT) {
        const std::string dir = tracefs_events_dir();
        for (const auto& system : list_dir(dir)) {
            if (!is_dir(dir + "/" + system)) continue;
            for (const auto& event : list_dir(dir + "/" + system)) {
                // A system's directory also holds control files such as "enable" and "filter";
                // only subdirectories are trace points.
                if (is_dir(dir + "/" + system + "/" + event)) out.push_back(system + ":" + event);
            }
        }
    }
    return out;
}

}  // namespace corvo_lib
