/*
 * Finds out which processor the program runs on and, for uncore devices, which event paths exist
 * and in what order. CPUModel takes the machine name and then either matches an ID register file
 * against a table or parses lscpu output; each answer is detected at the first question and cached
 * under a mutex. The free functions near the end share one process-wide model. CorvoEvent builds
 * on CPUModel but does its work in the constructor, scanning the device directory and storing one
 * sorted event list per kind. Child programs run through one helper that captures their standard
 * output.
 */
#include "utils/cpu_check.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "utils/cpu_model_ids.h"
#include "utils/exceptions.h"
#include "utils/logger.h"
#include "utils/os_error.h"
#include "utils/text.h"
#include "utils/unique_handles.h"

// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;

namespace ostprof {

namespace fs = std::filesystem;

namespace {

const Logger& cpu_check_logger() {
    static const Logger& l = get_logger("utils.cpu_check");
    return l;
}

std::string to_lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The text after the first colon of a line, surrounding blanks removed.
std::string line_value(std::string_view line) {
    // Later colons stay in the value; a line without a colon, or with nothing after it, gives an
    // empty string.
    auto colon = line.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(trim(line.substr(colon + 1)));
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// `stored` is the text that cpu_type_to_string gives and string_to_cpu_type accepts; `shown` is
// for display. Several models share a shown text, so a type cannot be recovered from it.
struct TypeEntry {
    CPUType type;
    std::string_view stored;
    std::string_view shown;
};

// A type without a row here converts to "OTHER", so a new CPUType needs an entry in this table as
// well as in the detection.
const std::array<TypeEntry, 10>& type_table() {
    static const std::array<TypeEntry, 10> table = {{
        {CPUType::OTHER, "OTHER", "OTHER"},
        {CPUType::OstrelT5, CpuModelIds::OSTRELCPU_T5_ID, CpuModelIds::OSTRELT5},
        {CPUType::OstrelT5B, CpuModelIds::OSTRELCPU_T5B_ID, CpuModelIds::OSTRELT5_HIGH_PERFORMANCE},
        {CPUType::OstrelT5C, CpuModelIds::OSTRELCPU_T5C_ID, CpuModelIds::OSTRELT5_HIGH_PERFORMANCE},
        {CPUType::OstrelT5E, CpuModelIds::OSTRELCPU_T5E_ID, CpuModelIds::OSTRELT5_HIGH_PERFORMANCE},
        {CPUType::OstrelT5F, CpuModelIds::OSTRELCPU_T5F_ID, CpuModelIds::OSTRELT5_PROFESSIONAL},
        {CPUType::OstrelT5G, CpuModelIds::OSTRELCPU_T5G_ID, CpuModelIds::OSTRELT5_PROFESSIONAL},
        {CPUType::LARK_BOARD, "LARK_BOARD", "LARK_BOARD"},
        {CPUType::TypeIntelX86, "TypeIntelX86", "IntelX86"},
        {CPUType::TypeAMDX86, "TypeAMDX86", "AMDX86"},
    }};
    return table;
}

// Main ID register text to ARM model.
const std::array<std::pair<std::string_view, CPUType>, 7>& model_id_table() {
    // Kept apart from type_table because the texts differ: LARK_BOARD is stored under its name
    // there but recognised by its register ID here.
    static const std::array<std::pair<std::string_view, CPUType>, 7> table = {{
        {CpuModelIds::OSTRELCPU_T5_ID, CPUType::OstrelT5},
        {CpuModelIds::OSTRELCPU_T5B_ID, CPUType::OstrelT5B},
        {CpuModelIds::OSTRELCPU_T5C_ID, CPUType::OstrelT5C},
        {CpuModelIds::OSTRELCPU_T5E_ID, CPUType::OstrelT5E},
        {CpuModelIds::OSTRELCPU_T5F_ID, CPUType::OstrelT5F},
        {CpuModelIds::OSTRELCPU_T5G_ID, CPUType::OstrelT5G},
        {CpuModelIds::OSTRELCPU_LARK_BOARD_ID, CPUType::LARK_BOARD},
    }};
    return table;
}

}  // namespace

namespace {

// Runs one program without a shell, its standard input from /dev/null, in
// the C locale, and returns its standard output. `search_path` looks the
// name up on PATH.
std::string run_program_output(const char* program, bool search_path) {
    int fds[2];
    // Close-on-exec keeps both original pipe ends out of the child. The dup2 action below makes a
    // copy on standard output without that flag, so the copy survives the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(os_error_text(errno));
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

    // The labels we look for are the English ones, so the command runs in the
    // C locale whatever the user's locale is.
    std::vector<std::string> env_text;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        // Any inherited LC_ALL is left out so that the child sees a single entry, the one appended
        // below.
        if (!starts_with(*e, "LC_ALL=")) env_text.emplace_back(*e);
    }
    env_text.emplace_back("LC_ALL=C");
    std::vector<char*> envp;
    // The pointers are taken only once env_text is complete, since a later append could move the
    // strings and leave them dangling.
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};

    pid_t pid = -1;
    int rc = search_path ? ::posix_spawnp(&pid, program, &actions, nullptr, argv, envp.data())
                         : ::posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, so rc is what gets
    // translated.
    if (rc != 0) throw std::runtime_error(os_error_text(rc, program));
    // The parent must give up its own write end here; while it stays open, the read loop would
    // never see end of file.
    write_end.reset();

    // Output is drained before waiting for the child. In the reverse order, a child that fills the
    // pipe would block on writing while the parent blocks in waitpid.
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(read_end.get(), buffer, sizeof(buffer));
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    // Collects the child so that no zombie remains, and retries when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A child ended by a signal is reported as the negative signal number: an exit with 1
        // gives 1, a kill by signal 9 gives -9.
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        throw std::runtime_error(fmt::format("Command '['{}']' returned non-zero exit status {}.", program, code));
    }
    return output;
}

}  // namespace

// Uses a fixed path, so PATH has no influence here, unlike in run_lspci.
std::string run_lscpu() { return run_program_output("/usr/bin/lscpu", false); }

std::string run_lspci() { return run_program_output("lspci", true); }

// Only the root is set; the empty callbacks make machine_name and lscpu_output fall back to uname
// and the real lscpu.
CPUModel::CPUModel(fs::path root) : CPUModel(CpuProbe{std::move(root), {}, {}}) {}

CPUModel::CPUModel(CpuProbe probe) : probe_(std::move(probe)) {}

std::string CPUModel::machine_name() const {
    if (probe_.machine) return probe_.machine();
    struct utsname name {};
    if (::uname(&name) != 0) return {};
    return name.machine;
}

// The output is not cached, only the results derived from it, so each separate detection may start
// lscpu again.
std::string CPUModel::lscpu_output() const { return probe_.lscpu ? probe_.lscpu() : run_lscpu(); }

// The lock is held during detection, so simultaneous first callers cause a single run. The detect
// functions must therefore not call the public getters, which would lock the same mutex again. If
// detection throws, nothing is cached and the next call tries again.
CPUType CPUModel::get_cpu_type() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cpu_type_) cpu_type_ = detect_cpu_type();
    return *cpu_type_;
}

bool CPUModel::is_x86_cpu() const { return is_x86_type(get_cpu_type()); }
bool CPUModel::is_ostrel_cpu() const { return is_ostrel_type(get_cpu_type()); }

bool CPUModel::is_x86_type(CPUType type) { return type == CPUType::TypeIntelX86 || type == CPUType::TypeAMDX86; }

// Relies on the declaration order of CPUType: a new model of this family must lie between OstrelT5
// and LARK_BOARD to be counted.
bool CPUModel::is_ostrel_type(CPUType type) {
    int n = static_cast<int>(type);
    return n >= static_cast<int>(CPUType::OstrelT5) && n <= static_cast<int>(CPUType::LARK_BOARD);
}

CPUType CPUModel::detect_cpu_type() const {
    // The name is lowered before comparison, so the architecture lists must hold lower-case names
    // to match.
    std::string machine = to_lower(machine_name());
    const auto& arm = CpuModelIds::ARM_ARCHITECTURES;
    const auto& x86 = CpuModelIds::X86_ARCHITECTURES;
    if (std::find(arm.begin(), arm.end(), machine) != arm.end()) return detect_arm_type();
    if (std::find(x86.begin(), x86.end(), machine) != x86.end()) return detect_x86_vendor();
    return CPUType::OTHER;
}

// A file that cannot be opened is logged and gives OTHER; an ID that is not in the table gives
// OTHER without a message.
CPUType CPUModel::detect_arm_type() const {
    fs::path path = probe_.root / MIDR_PATH;
    std::ifstream in(path);
    if (!in) {
        // Saved at once, because the existence check below may overwrite errno.
        int err = errno;
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            cpu_check_logger().error("File was not found: {}.", path.string());
        } else {
            cpu_check_logger().error("Error: {}.", os_error_text(err, path.string()));
        }
        return CPUType::OTHER;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        cpu_check_logger().error("Error: {}.", os_error_text(EIO, path.string()));
        return CPUType::OTHER;
    }
    // The match is on the whole text, so surrounding blanks, such as a closing newline, have to go
    // first.
    std::string midr(trim(text.str()));
    for (const auto& [id, type] : model_id_table()) {
        if (id == midr) return type;
    }
    return CPUType::OTHER;
}

// Intel is the fallback: a missing vendor line, a vendor other than the two tested, or a failed
// lscpu all end there, the last with a warning.
CPUType CPUModel::detect_x86_vendor() const {
    try {
        for (const auto& line : split_lines(lscpu_output())) {
            if (!starts_with(line, "Vendor ID:")) continue;
            std::string vendor = line_value(line);
            if (vendor == "GenuineIntel") return CPUType::TypeIntelX86;
            if (vendor == "AuthenticAMD") return CPUType::TypeAMDX86;
        }
    } catch (const DataSavingError&) {
        // Handled ahead of std::exception so that the general handler cannot reduce it to a
        // warning; callers see it.
        throw;
    } catch (const std::exception& e) {
        cpu_check_logger().warning("Error getting CPU type: {}", e.what());
    }
    return CPUType::TypeIntelX86;
}

// Cached like the CPU type. The false that stands for a failed detection is cached too, so lscpu
// is not tried again afterwards.
bool CPUModel::is_hyperthreading_enabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hyperthreading_) hyperthreading_ = detect_hyperthreading();
    return *hyperthreading_;
}

bool CPUModel::detect_hyperthreading() const {
    try {
        for (const auto& line : split_lines(lscpu_output())) {
            if (!starts_with(line, "Thread(s) per core:")) continue;
            std::string value = line_value(line);
            size_t used = 0;
            long long threads = std::stoll(value, &used);
            // stoll stops at the first character that is not a digit, so "2 x" would pass as 2;
            // comparing the consumed length with the whole value refuses it. The exception is
            // caught below and ends as a warning and false.
            if (used != value.size()) throw std::invalid_argument("invalid literal for int(): '" + value + "'");
            return threads > 1;
        }
        return false;
    } catch (const DataSavingError&) {
        throw;
    } catch (const std::exception& e) {
        cpu_check_logger().warning("Error getting hyperthreading_enabled: {}", e.what());
        return false;
    }
}

// The cache is an optional within an optional: an empty outer one means not asked yet, an empty
// inner one means asked but not identified. The second case is thus remembered and not detected
// again.
std::optional<std::string> CPUModel::get_x86_cpu_id() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!x86_cpu_id_) x86_cpu_id_ = detect_x86_cpu_id();
    return *x86_cpu_id_;
}

std::optional<std::string> CPUModel::detect_x86_cpu_id() const {
    try {
        std::string vendor, family, model;
        for (const auto& line : split_lines(lscpu_output())) {
            if (starts_with(line, "Vendor ID:")) {
                vendor = line_value(line);
            } else if (starts_with(line, "CPU family:")) {
                family = line_value(line);
            } else if (starts_with(line, "Model:")) {
                // The prefix includes the colon, which keeps lscpu's "Model name:" line from being
                // taken for the model number.
                model = line_value(line);
            }
        }
        if (vendor.empty() || family.empty() || model.empty()) {
            cpu_check_logger().warning("Incomplete CPU info - Vendor:{}, Family:{}, Model:{}", vendor, family, model);
            return std::nullopt;
        }
        // Vendor GenuineIntel, family 6 and model 85 give "GenuineIntel_6_85", the form compared
        // with SUPPORTED_X86_CPU_ID.
        return fmt::format("{}_{}_{}", vendor, family, model);
    } catch (const DataSavingError&) {
        throw;
    } catch (const std::exception& e) {
        cpu_check_logger().warning("Error getting CPU ID: {}", e.what());
        return std::nullopt;
    }
}

// Only warns, never stops the run. The early return spares other machines the lscpu call, and an
// ID that could not be determined counts as untested.
void CPUModel::x86_cpu_check() const {
    if (!is_x86_cpu()) return;
    auto cpu_id = get_x86_cpu_id();
    cpu_check_logger().debug("cpu_id: {}", cpu_id.value_or("None"));
    const auto& tested = CpuModelIds::SUPPORTED_X86_CPU_ID;
    if (!cpu_id || std::find(tested.begin(), tested.end(), *cpu_id) == tested.end()) {
        cpu_check_logger().warning(
            "Current X86 CPU model has not been tested and verified, potential compatibility issues may exist.");
    }
}

std::string CPUModel::cpu_type_to_string(CPUType type) {
    for (const auto& entry : type_table()) {
        if (entry.type == type) return std::string(entry.stored);
    }
    return "OTHER";
}

CPUType CPUModel::string_to_cpu_type(std::string_view text) {
    for (const auto& entry : type_table()) {
        if (entry.stored == text) return entry.type;
    }
    return CPUType::OTHER;
}

// Goes through the enum, so a text that matches no stored entry is shown as "OTHER".
std::string CPUModel::cpu_type_string_to_show(std::string_view text) {
    CPUType type = string_to_cpu_type(text);
    for (const auto& entry : type_table()) {
        if (entry.type == type) return std::string(entry.shown);
    }
    return "OTHER";
}

const CPUModel& cpu_model() {
    // Initialisation of a local static is thread-safe, and constructing the model detects nothing
    // yet; that waits for the first question.
    static const CPUModel model{CpuProbe{}};
    return model;
}

CPUType get_cpu_type() { return cpu_model().get_cpu_type(); }
bool is_x86_cpu() { return cpu_model().is_x86_cpu(); }
bool is_ostrel_cpu() { return cpu_model().is_ostrel_cpu(); }
bool is_hyperthreading_enabled() { return cpu_model().is_hyperthreading_enabled(); }
std::optional<std::string> get_x86_cpu_id() { return cpu_model().get_x86_cpu_id(); }
void x86_cpu_check() { cpu_model().x86_cpu_check(); }

// ---------------------------------------------------------------------------
// Uncore device discovery

const std::vector<std::pair<std::string, std::vector<std::string>>>& CorvoEvent::PATH_SUFFIXES() {
    // The key is looked for in device names, and the values are candidate event files, of which
    // discover keeps those that exist.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> suffixes = {
        {"hha", {"rx_ops_num", "rx_outer", "rx_sccl"}},
        {"ddrc", {"flux_rd", "read_data", "flux_wr", "write_data"}},
    };
    return suffixes;
}

namespace {

// A cpumask file of an uncore device holds one CPU number.
long long read_cpumask(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(os_error_text(errno, path.string()));
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text(trim(buffer.str()));
    // At most 18 digits are allowed because any such number fits a long long, so stoll cannot
    // overflow. A list or range such as "0-3" is refused.
    bool digits = !text.empty() && text.size() <= 18 &&
                  std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits) throw std::runtime_error(fmt::format("Invalid cpumask in {}: '{}'", path.string(), text));
    return std::stoll(text);
}

}  // namespace

CorvoEvent::CorvoEvent(fs::path root, const std::string& only_kind) : CPUModel(std::move(root)) {
    // Joining with an absolute path would discard the root: "/tmp/x" / "/sys/a" is "/sys/a".
    // relative_path strips the leading slash so the root stays in front.
    fs::path device_root = this->root() / fs::path(DEVICE_PATH).relative_path();
    std::vector<fs::path> devices;
    std::error_code ec;
    // Errors go into ec instead of being thrown, so a missing device directory simply yields no
    // devices and empty event lists.
    for (fs::directory_iterator it(device_root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dir_ec;
        if (it->is_directory(dir_ec)) devices.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the choice of the first device in discover
    // repeatable.
    std::sort(devices.begin(), devices.end());

    for (const auto& [kind, suffixes] : PATH_SUFFIXES()) {
        if (!only_kind.empty() && kind != only_kind) continue;
        auto events = discover(devices, kind, suffixes);
        if (kind == "hha") {
            hha_events_ = std::move(events);
        } else {
            ddrc_events_ = std::move(events);
        }
    }
}

// Maps the sccl part of a device name to the CPU number in its cpumask: vexo_sccl3_hha0 is filed
// under "vexo_sccl3". Names without that part are skipped unread, and for devices sharing one sccl
// the last in order wins. A bad cpumask throws, which ends the constructor as well.
std::map<std::string, long long> CorvoEvent::kind_numa(const std::vector<fs::path>& kind_devices) {
    static const std::regex sccl_pattern("vexo_sccl\\d+");
    std::map<std::string, long long> numa;
    for (const auto& device : kind_devices) {
        std::string name = device.filename().string();
        std::smatch match;
        if (!std::regex_search(name, match, sccl_pattern)) continue;
        numa[match.str()] = read_cpumask(device / "cpumask");
    }
    return numa;
}

std::vector<std::string> CorvoEvent::discover(const std::vector<fs::path>& devices, const std::string& kind,
                                              const std::vector<std::string>& suffixes) {
    std::vector<fs::path> kind_devices;
    for (const auto& device : devices) {
        if (device.filename().string().find(kind) != std::string::npos) kind_devices.push_back(device);
    }
    if (kind_devices.empty()) return {};

    // Each kind is ordered by its own devices' cpumasks, so a faulty file of
    // one kind fails the discovery of that kind only, under its own name.
    const std::map<std::string, long long> numa = kind_numa(kind_devices);
    // Keeps the first non-empty map, with hha tried before ddrc; the sorting below uses this
    // kind's own map instead.
    if (numa_dict_.empty()) numa_dict_ = numa;

    std::vector<std::string> valid;
    for (const auto& suffix : suffixes) {
        std::error_code ec;
        // The first device stands for its whole kind: the suffixes found there are used for each
        // of its devices.
        if (fs::exists(kind_devices.front() / "events" / suffix, ec)) valid.push_back(suffix);
    }
    const size_t step = valid.size();
    if (step == 0) return {};

    std::set<std::string> unique;
    for (const auto& suffix : valid) {
        for (const auto& device : kind_devices) unique.insert(device.filename().string() + "/" + suffix + "/");
    }
    // Sorting puts a device's entries next to each other, in the same suffix order for each
    // device. The stride below depends on this.
    std::vector<std::string> sorted(unique.begin(), unique.end());

    const std::string separator = "_" + kind;
    // For kind hha, "vexo_sccl3_hha0/rx_outer/" is cut to "vexo_sccl3_hha0" and then to
    // "vexo_sccl3" for the lookup. A device without an entry ranks as 0.
    auto numa_of = [&](const std::string& event_path) -> long long {
        std::string device = event_path.substr(0, event_path.find('/'));
        std::string sccl = device.substr(0, device.find(separator));
        auto it = numa.find(sccl);
        return it == numa.end() ? 0 : it->second;
    };

    std::vector<std::string> result;
    result.reserve(sorted.size());
    // Collects one suffix per pass. With two devices and two suffixes, step is 2: the first pass
    // takes entries 0 and 2, the second 1 and 3, so the result lists one event across the devices
    // before the next.
    for (size_t offset = 0; offset < step; ++offset) {
        std::vector<std::string> group;
        for (size_t i = offset; i < sorted.size(); i += step) group.push_back(sorted[i]);
        // Orders devices by CPU number rather than by name: if sccl1 has 48 and sccl3 has 0, sccl3
        // comes first. The stable sort keeps name order among equal numbers.
        std::stable_sort(group.begin(), group.end(),
                         [&](const std::string& a, const std::string& b) { return numa_of(a) < numa_of(b); });
        result.insert(result.end(), group.begin(), group.end());
    }
    return result;
}

}  // namespace ostprof
