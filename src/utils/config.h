// config.yaml: the record of collection settings read once per collect run,
// and the finding and loading of the file. Every key has a default; a
// missing file, a symbolic link or a wrong key or value only produces a
// warning and the default. Which keys exist and what they accept is the
// schema's (config_schema.h); how YAML types a value is yaml_scalar.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostprof {

// SPE filters and symbol modes of the PMU binding.
struct SpeConfigConstants {
    static constexpr int64_t TS_ENABLE = 1;
    static constexpr int64_t PA_ENABLE = 2;
    static constexpr int64_t PCT_ENABLE = 4;
    static constexpr int64_t JITTER = 0x10000;
    static constexpr int64_t BRANCH_FILTER = 0x100000000;
    static constexpr int64_t LOAD_FILTER = 0x200000000;
    static constexpr int64_t STORE_FILTER = 0x400000000;
    static constexpr int64_t SPE_DATA_ALL =
        TS_ENABLE | PA_ENABLE | PCT_ENABLE | JITTER | BRANCH_FILTER | LOAD_FILTER | STORE_FILTER;
    static constexpr int64_t SPE_EVENT_NONE = 0;
    static constexpr int64_t SPE_EVENT_RETIRED = 2;
    static constexpr int64_t SPE_EVENT_L1DMISS = 8;
    static constexpr int64_t SPE_EVENT_TLB_WALK = 32;
    static constexpr int64_t SPE_EVENT_MISPREDICTED = 128;
    static constexpr int64_t NO_SYMBOL_RESOLVE = 0;
    static constexpr int64_t RESOLVE_DELAY_ELF = 3;
};

struct CommonConfig {
    int64_t memory = 0;  // GB; 0 chooses the floor automatically
};

struct MacroConfig {
    bool enabled = true;
};

struct MicroConfig {
    bool enabled = true;
    bool ddrc_enabled = true;
    bool hha_enabled = true;
    bool instruction_enabled = true;
    bool memory_enabled = true;
    bool os_enabled = true;
    bool pa_enabled = true;
    bool pcie_enabled = true;
    bool topdown_enabled = true;
    bool sub_report_enabled = true;
};

struct HotspotPmuAttr {
    int64_t sample_rate = 100;
    int64_t symbol_mode = SpeConfigConstants::RESOLVE_DELAY_ELF;  // fixed
};

struct HotspotConfig {
    HotspotPmuAttr pmu_attr;
    bool enabled = false;
};

struct SpePmuAttr {
    int64_t sample_period = 8192;
    int64_t symbol_mode = SpeConfigConstants::NO_SYMBOL_RESOLVE;  // fixed
    int64_t data_filter = SpeConfigConstants::PA_ENABLE | SpeConfigConstants::TS_ENABLE | SpeConfigConstants::JITTER |
                          SpeConfigConstants::LOAD_FILTER;
    int64_t event_filter = SpeConfigConstants::SPE_EVENT_RETIRED;
    int64_t min_latency = 20;
};

struct SpeConfig {
    SpePmuAttr pmu_attr;
    bool enabled = true;
};

// One element of pa_topology.topology; values are kept as written.
struct Topology {
    std::string numa;
    std::string device;
    std::string out_link0;
    std::string out_link1;
    std::string out_link2;
    std::string out_link3;
    std::string in_link0;
    std::string in_link1;
    std::string in_link2;
    std::string in_link3;

    friend bool operator==(const Topology&, const Topology&) = default;
};

struct PaTopologyConfig {
    bool save_pa_interval_data = false;
    int64_t pa_device_num = 0;
    std::vector<Topology> topology;
    bool filt_h2d_d2h = true;
};

struct CollectConfig {
    CommonConfig common;
    MacroConfig macro;
    MicroConfig micro;
    HotspotConfig hotspot;
    SpeConfig spe;
    PaTopologyConfig pa_topology;
    // The file that was used, or "config.yaml" when none was found.
    std::string path = "config.yaml";
};

// A larger configuration file is refused.
inline constexpr size_t CONFIG_FILE_MAX_BYTES = 1024 * 1024;

// Directory of the running program's executable, symbolic links resolved.
std::filesystem::path executable_directory();

// Where an installed program keeps config.yaml: the folder the installation
// puts it in (/etc/ostprof for one under /usr), found from the executable's
// directory, so that a tree installed elsewhere (DESTDIR, another prefix)
// reads its own file.
std::filesystem::path installed_config_directory(const std::filesystem::path& program_directory);

// The config.yaml that collect reads when -c names none: the one beside the
// executable (a build tree, or a copy put there by hand); otherwise, when the
// installed configuration folder exists, the file in it. This is the path
// the "No config file is found" warning names when the file is missing.
std::filesystem::path default_config_file(const std::filesystem::path& program_directory);

class ConfigParser {
public:
    // `config_path` is collect -c (an existing regular file) or absent, in
    // which case default_config_file(program_directory) is used. Locates and
    // loads the file; throws std::runtime_error when a file that is not a
    // symbolic link cannot be read, is larger than CONFIG_FILE_MAX_BYTES, is
    // not YAML, or is not a mapping.
    explicit ConfigParser(const std::optional<std::string>& config_path,
                          const std::filesystem::path& program_directory = executable_directory());
    ~ConfigParser();
    ConfigParser(const ConfigParser&) = delete;
    ConfigParser& operator=(const ConfigParser&) = delete;

    // Builds the record, warning about every key or section that is not
    // accepted and keeping its default.
    CollectConfig parse() const;

private:
    struct Document;
    std::string path_;
    std::unique_ptr<Document> document_;  // absent: all defaults
};

}  // namespace ostprof
