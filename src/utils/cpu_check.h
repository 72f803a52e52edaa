// Processor detection (the processor type every platform decision starts
// from) and discovery of the memory-side uncore PMU devices in sysfs.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostprof {

// Processor type. The numbers are fixed.
enum class CPUType : int {
    OTHER = 0,
    OstrelT5 = 1,
    OstrelT5B = 2,
    OstrelT5C = 3,
    OstrelT5E = 4,
    OstrelT5F = 5,
    OstrelT5G = 6,
    LARK_BOARD = 7,
    TypeIntelX86 = 8,
    TypeAMDX86 = 9,
};

// Where processor detection gets its facts. The defaults read the running
// machine: `root` prefixes every sysfs path, an empty `machine` uses the
// kernel's machine name and an empty `lscpu` runs /usr/bin/lscpu. `lscpu`
// returns the command's output and throws when the command fails.
struct CpuProbe {
    std::filesystem::path root = "/";
    std::function<std::string()> machine;
    std::function<std::string()> lscpu;
};

// Runs /usr/bin/lscpu directly (no shell) in the C locale and returns its
// standard output. Throws std::runtime_error when it cannot be started or
// does not end with status 0.
std::string run_lscpu();

// Runs lspci, found on the command search path, the same way; throws the
// same way.
std::string run_lspci();

class CPUModel {
public:
    explicit CPUModel(std::filesystem::path root = "/");
    explicit CPUModel(CpuProbe probe);
    virtual ~CPUModel() = default;
    CPUModel(const CPUModel&) = delete;
    CPUModel& operator=(const CPUModel&) = delete;

    // Each answer is worked out on first use and kept for the object's life.
    CPUType get_cpu_type() const;
    bool is_x86_cpu() const;
    bool is_ostrel_cpu() const;
    bool is_hyperthreading_enabled() const;
    std::optional<std::string> get_x86_cpu_id() const;

    // Warns on an x86 machine whose model has not been verified.
    void x86_cpu_check() const;

    // Stored text of a type (result files) and back; unknown texts are OTHER.
    static std::string cpu_type_to_string(CPUType type);
    static CPUType string_to_cpu_type(std::string_view text);
    // Display name of a stored text.
    static std::string cpu_type_string_to_show(std::string_view text);

    static bool is_x86_type(CPUType type);
    static bool is_ostrel_type(CPUType type);

    // Fixed sysfs path of the main ID register of CPU 0.
    static constexpr const char* MIDR_PATH = "sys/devices/system/cpu/cpu0/regs/identification/midr_el1";

protected:
    const std::filesystem::path& root() const { return probe_.root; }

private:
    CPUType detect_cpu_type() const;
    CPUType detect_arm_type() const;
    CPUType detect_x86_vendor() const;
    bool detect_hyperthreading() const;
    std::optional<std::string> detect_x86_cpu_id() const;
    std::string machine_name() const;
    std::string lscpu_output() const;

    CpuProbe probe_;
    mutable std::mutex mutex_;
    mutable std::optional<CPUType> cpu_type_;
    mutable std::optional<bool> hyperthreading_;
    mutable std::optional<std::optional<std::string>> x86_cpu_id_;
};

// The running machine's processor model, determined once per process.
const CPUModel& cpu_model();
CPUType get_cpu_type();
bool is_x86_cpu();
bool is_ostrel_cpu();
bool is_hyperthreading_enabled();
std::optional<std::string> get_x86_cpu_id();
void x86_cpu_check();

// Discovers the DDRC and HHA uncore PMU devices under {root}/sys/devices and
// orders their event paths ("{device}/{event}/") event by event, each event's
// devices ordered by the CPU number of their sccl.
class CorvoEvent : public CPUModel {
public:
    // Event suffixes looked for, per device kind, in this order.
    static const std::vector<std::pair<std::string, std::vector<std::string>>>& PATH_SUFFIXES();
    static constexpr const char* DEVICE_PATH = "/sys/devices";

    // Reads sysfs now: the devices of every kind, or of `kind` ("hha",
    // "ddrc") alone. Each kind's devices are ordered by their own cpumasks.
    // Throws std::runtime_error, naming the file, when a cpumask of a kind
    // being discovered cannot be read or does not hold a single CPU number.
    explicit CorvoEvent(std::filesystem::path root = "/", const std::string& kind = {});

    const std::vector<std::string>& ddrc_events() const { return ddrc_events_; }
    const std::vector<std::string>& hha_events() const { return hha_events_; }
    // sccl name (for example "vexo_sccl1") to the CPU number of its cpumask,
    // as the first kind discovered with devices has it.
    const std::map<std::string, long long>& numa_dict() const { return numa_dict_; }

private:
    std::vector<std::string> discover(const std::vector<std::filesystem::path>& devices, const std::string& kind,
                                      const std::vector<std::string>& suffixes);
    // The kind's own sccl to cpumask map, read from its devices.
    static std::map<std::string, long long> kind_numa(const std::vector<std::filesystem::path>& kind_devices);

    std::vector<std::string> ddrc_events_;
    std::vector<std::string> hha_events_;
    std::map<std::string, long long> numa_dict_;
};

}  // namespace ostprof
