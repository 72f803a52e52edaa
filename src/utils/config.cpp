#include "utils/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>

#include "utils/logger.h"
#include "utils/os_error.h"
#include "utils/public_method.h"

namespace ostprof {

namespace fs = std::filesystem;

namespace {

const Logger& logger() {
    static const Logger& l = get_logger("utils.config");
    return l;
}

}  // namespace

fs::path executable_directory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    fs::path resolved = fs::canonical(exe, ec);
    return (ec ? exe : resolved).parent_path();
}

// ---------------------------------------------------------------------------
// Similarity (Ratcliff/Obershelp, longest common blocks)

namespace {

class Matcher {
public:
    Matcher(const std::string& a, const std::string& b) : a_(a), b_(b) {
        for (size_t j = 0; j < b_.size(); ++j) b2j_[static_cast<unsigned char>(b_[j])].push_back(j);
        // Characters that make up more than 1% of a long text do not start
        // matches (they still extend them).
        if (b_.size() >= 200) {
            size_t limit = b_.size() / 100 + 1;
            for (auto it = b2j_.begin(); it != b2j_.end();) {
                it = it->second.size() > limit ? b2j_.erase(it) : std::next(it);
            }
        }
    }

    size_t matching_characters() const {
        size_t total = 0;
        std::vector<std::array<size_t, 4>> queue = {{0, a_.size(), 0, b_.size()}};
        while (!queue.empty()) {
            auto [alo, ahi, blo, bhi] = queue.back();
            queue.pop_back();
            auto [i, j, k] = longest_match(alo, ahi, blo, bhi);
            if (k == 0) continue;
            total += k;
            if (alo < i && blo < j) queue.push_back({alo, i, blo, j});
            if (i + k < ahi && j + k < bhi) queue.push_back({i + k, ahi, j + k, bhi});
        }
        return total;
    }

private:
    std::tuple<size_t, size_t, size_t> longest_match(size_t alo, size_t ahi, size_t blo, size_t bhi) const {
        size_t besti = alo, bestj = blo, bestsize = 0;
        std::map<size_t, size_t> j2len;
        for (size_t i = alo; i < ahi; ++i) {
            std::map<size_t, size_t> next;
            auto found = b2j_.find(static_cast<unsigned char>(a_[i]));
            if (found != b2j_.end()) {
                for (size_t j : found->second) {
                    if (j < blo) continue;
                    if (j >= bhi) break;
                    auto prev = j > 0 ? j2len.find(j - 1) : j2len.end();
                    size_t k = (prev == j2len.end() ? 0 : prev->second) + 1;
                    next[j] = k;
                    if (k > bestsize) {
                        besti = i + 1 - k;
                        bestj = j + 1 - k;
                        bestsize = k;
                    }
                }
            }
            j2len = std::move(next);
        }
        while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
            --besti;
            --bestj;
            ++bestsize;
        }
        while (besti + bestsize < ahi && bestj + bestsize < bhi && a_[besti + bestsize] == b_[bestj + bestsize]) {
            ++bestsize;
        }
        return {besti, bestj, bestsize};
    }

    const std::string& a_;
    const std::string& b_;
    std::map<unsigned char, std::vector<size_t>> b2j_;
};

}  // namespace

double similarity_ratio(const std::string& a, const std::string& b) {
    size_t length = a.size() + b.size();
    if (length == 0) return 1.0;
    return 2.0 * static_cast<double>(Matcher(a, b).matching_characters()) / static_cast<double>(length);
}

std::optional<std::string> closest_match(const std::string& word, const std::vector<std::string>& candidates,
                                         double cutoff) {
    std::optional<std::pair<double, std::string>> best;
    for (const auto& candidate : candidates) {
        double ratio = similarity_ratio(candidate, word);
        if (ratio < cutoff) continue;
        std::pair<double, std::string> entry{ratio, candidate};
        if (!best || entry > *best) best = entry;
    }
    if (!best) return std::nullopt;
    return best->second;
}

// ---------------------------------------------------------------------------
// YAML 1.1 scalars

namespace {

enum class Kind { Null, Bool, Int, Float, Str, Date, DateTime, List, Dict };

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Float: return "float";
        case Kind::Str: return "str";
        case Kind::Date: return "date";
        case Kind::DateTime: return "datetime";
        case Kind::List: return "list";
        case Kind::Dict: return "dict";
    }
    return "str";
}

// A scalar whose explicit tag does not fit its text: the file is malformed.
class YamlValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Scalar {
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;
    bool out_of_range = false;  // an integer beyond 64 bits
    std::string text;
};

const std::regex& bool_pattern() {
    static const std::regex r("yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
    return r;
}
const std::regex& int_pattern() {
    static const std::regex r(
        "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
    return r;
}
const std::regex& float_pattern() {
    static const std::regex r(
        "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9_]+(?:[eE][-+][0-9]+)?|"
        "[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)");
    return r;
}
const std::regex& null_pattern() {
    static const std::regex r("~|null|Null|NULL|");
    return r;
}
const std::regex& date_pattern() {
    static const std::regex r("[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]");
    return r;
}
const std::regex& datetime_pattern() {
    static const std::regex r(
        "[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9]"
        "(?:\\.[0-9]*)?(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?");
    return r;
}

// Value of a YAML 1.1 integer text (already known to match int_pattern).
void convert_int(std::string text, Scalar& out) {
    text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.erase(0, 1);
    }
    __int128 value = 0;
    const __int128 limit = static_cast<__int128>(INT64_MAX) + 1;
    auto accumulate = [&](int base, const std::string& digits) {
        for (char c : digits) {
            int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
            value = value * base + d;
            if (value > limit) {
                out.out_of_range = true;
                return;
            }
        }
    };
    if (text.rfind("0b", 0) == 0) {
        accumulate(2, text.substr(2));
    } else if (text.rfind("0x", 0) == 0) {
        accumulate(16, text.substr(2));
    } else if (text.find(':') != std::string::npos) {
        size_t start = 0;
        while (!out.out_of_range) {
            size_t colon = text.find(':', start);
            __int128 part = std::stoll(text.substr(start, colon - start));
            value = value * 60 + part;
            if (value > limit) out.out_of_range = true;
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    } else if (text.size() > 1 && text[0] == '0') {
        accumulate(8, text.substr(1));
    } else {
        accumulate(10, text);
    }
    if (negative) value = -value;
    if (value > INT64_MAX || value < INT64_MIN) out.out_of_range = true;
    if (!out.out_of_range) out.integer = static_cast<int64_t>(value);
}

Scalar resolve_plain(const std::string& text) {
    Scalar s;
    s.text = text;
    if (std::regex_match(text, bool_pattern())) {
        s.kind = Kind::Bool;
        char c = text[0];
        s.boolean = c == 'y' || c == 'Y' || c == 't' || c == 'T' || text == "on" || text == "On" || text == "ON";
    } else if (std::regex_match(text, float_pattern())) {
        s.kind = Kind::Float;
    } else if (std::regex_match(text, int_pattern())) {
        s.kind = Kind::Int;
        convert_int(text, s);
    } else if (std::regex_match(text, null_pattern())) {
        s.kind = Kind::Null;
    } else if (std::regex_match(text, date_pattern())) {
        s.kind = Kind::Date;
    } else if (std::regex_match(text, datetime_pattern())) {
        s.kind = Kind::DateTime;
    } else {
        s.kind = Kind::Str;
    }
    return s;
}

// The value of a node as a YAML 1.1 safe loader sees it.
Scalar resolve(const YAML::Node& node) {
    Scalar s;
    switch (node.Type()) {
        case YAML::NodeType::Sequence: s.kind = Kind::List; return s;
        case YAML::NodeType::Map: s.kind = Kind::Dict; return s;
        case YAML::NodeType::Null:
        case YAML::NodeType::Undefined: s.kind = Kind::Null; return s;
        case YAML::NodeType::Scalar: break;
    }
    const std::string& tag = node.Tag();
    const std::string& text = node.Scalar();
    if (tag == "!" || tag == "tag:yaml.org,2002:str") {
        s.kind = Kind::Str;
        s.text = text;
        return s;
    }
    if (tag.empty() || tag == "?") return resolve_plain(text);
    static const std::map<std::string, Kind> explicit_tags = {
        {"tag:yaml.org,2002:bool", Kind::Bool}, {"tag:yaml.org,2002:int", Kind::Int},
        {"tag:yaml.org,2002:float", Kind::Float}, {"tag:yaml.org,2002:null", Kind::Null},
        {"tag:yaml.org,2002:timestamp", Kind::DateTime}};
    auto it = explicit_tags.find(tag);
    Scalar plain = resolve_plain(text);
    if (it != explicit_tags.end() &&
        (plain.kind == it->second || (it->second == Kind::DateTime && plain.kind == Kind::Date))) {
        return plain;
    }
    throw YamlValueError(fmt::format("could not construct a value of tag '{}' from '{}'", tag, text));
}

// A mapping's entry by key text; the last one wins when a key repeats.
std::optional<YAML::Node> entry(const YAML::Node& mapping, const std::string& key) {
    if (!mapping.IsMap()) return std::nullopt;
    std::optional<YAML::Node> found;
    for (const auto& kv : mapping) {
        if (kv.first.IsScalar() && kv.first.Scalar() == key) found = kv.second;
    }
    return found;
}

std::string key_text(const YAML::Node& key) {
    if (key.IsScalar()) return key.Scalar();
    if (key.IsNull()) return "None";
    YAML::Emitter out;
    out << YAML::Flow << key;
    return out.c_str();
}

std::string bracket_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "'" + names[i] + "'";
    }
    return out + "]";
}

const char* bool_text(bool b) { return b ? "True" : "False"; }

// Validation rule of an integer key.
struct IntRule {
    std::function<bool(int64_t)> condition;  // empty: any integer
    std::string text;                        // {} is the key name
};

const std::map<std::string, IntRule>& int_rules() {
    static const std::map<std::string, IntRule> rules = {
        {"memory", {[](int64_t v) { return v >= 0; }, "{} should be a positive integer."}},
        {"sample_rate", {[](int64_t v) { return v >= 1 && v <= 500; }, "{} should be a integer between 1 and 500."}},
        {"sample_period",
         {[](int64_t v) { return v >= 1 && v <= 2147483648LL; }, "{} shoule be a integer between 1 and 2^32-1."}},
        {"data_filter",
         {[](int64_t v) { return (v & SpeConfigConstants::SPE_DATA_ALL) == v; },
          "{} must be an integer using allowed bits (mask 0x700010007)."}},
        {"event_filter",
         {[](int64_t v) { return v == 0 || v == 2 || v == 8 || v == 32 || v == 128; },
          "{} must be one of (0, 2, 8, 32, 128)."}},
        {"min_latency", {[](int64_t v) { return v >= 0 && v <= 4095; }, "{} should be a integer between 0 and 4095."}},
        {"pa_device_num", {{}, ""}},
    };
    return rules;
}

std::string condition_text(const std::string& key, const std::string& text) {
    std::string out = text;
    auto pos = out.find("{}");
    if (pos != std::string::npos) out.replace(pos, 2, key);
    return out;
}

const std::vector<std::string>& topology_fields() {
    static const std::vector<std::string> fields = {"numa",      "device",    "out_link0", "out_link1", "out_link2",
                                                    "out_link3", "in_link0",  "in_link1",  "in_link2",  "in_link3"};
    return fields;
}

std::string* topology_field(Topology& t, const std::string& name) {
    static const std::map<std::string, std::string Topology::*> members = {
        {"numa", &Topology::numa},           {"device", &Topology::device},       {"out_link0", &Topology::out_link0},
        {"out_link1", &Topology::out_link1}, {"out_link2", &Topology::out_link2}, {"out_link3", &Topology::out_link3},
        {"in_link0", &Topology::in_link0},   {"in_link1", &Topology::in_link1},   {"in_link2", &Topology::in_link2},
        {"in_link3", &Topology::in_link3}};
    auto it = members.find(name);
    return it == members.end() ? nullptr : &(t.*(it->second));
}

// Reads the keys of one section of the record tree.
class SectionReader {
public:
    // Filters the section's YAML value: a value that is not a mapping counts
    // as an empty section; keys that are not fields are dropped with a warning.
    SectionReader(const std::optional<YAML::Node>& value, const std::string& section,
                  const std::vector<std::string>& fields) {
        if (!value) return;
        if (!value->IsMap()) {
            // An empty entry ("micro:" with every key commented out) is an
            // empty section; any other value cannot hold fields.
            const Kind kind = resolve(*value).kind;
            if (kind != Kind::Null) {
                logger().warning("Expected section {} is type: dict, but got {}. Use default config for all its "
                                 "fields.",
                                 section, kind_name(kind));
            }
            return;
        }
        data_ = *value;
        for (const auto& kv : *value) {
            std::string key = key_text(kv.first);
            // Only field names are ever looked up, so the others need no removal.
            if (kv.first.IsScalar() && std::find(fields.begin(), fields.end(), key) != fields.end()) continue;
            if (auto candidate = closest_match(key, fields)) {
                logger().warning("Invalid config field '{}' in section '{}'. Did you mean {}?", key, section,
                                 bracket_list({*candidate}));
            } else {
                logger().warning("Invalid config field '{}' in section '{}'. Expected fields: {}", key, section,
                                 bracket_list(fields));
            }
        }
    }

    std::optional<YAML::Node> value(const std::string& key) const { return entry(data_, key); }

    bool read_bool(const std::string& key, bool def) const {
        auto node = value(key);
        if (!node) return def;
        Scalar s = resolve(*node);
        if (s.kind != Kind::Bool) {
            logger().warning("Expected field {} is type: {}, but got {}. Use default config: {}.", key, "bool",
                             kind_name(s.kind), bool_text(def));
            return def;
        }
        return s.boolean;
    }

    int64_t read_int(const std::string& key, int64_t def) const {
        auto node = value(key);
        if (!node) return def;
        auto rule = int_rules().find(key);
        if (rule == int_rules().end()) return def;  // fixed keys keep their defaults
        Scalar s = resolve(*node);
        if (s.kind != Kind::Int) {
            logger().warning("Expected field {} is type: {}, but got {}. Use default config: {}.", key, "int",
                             kind_name(s.kind), def);
            return def;
        }
        if (s.out_of_range) {
            // Beyond 64 bits fails a key's own range; a key without one
            // still needs a 64-bit value.
            const std::string& text = rule->second.condition ? rule->second.text : "{} must be a 64-bit integer.";
            logger().warning("Parser error. Condition: {} Use default config: {}.", condition_text(key, text), def);
            return def;
        }
        if (rule->second.condition && !rule->second.condition(s.integer)) {
            logger().warning("Parser error. Condition: {} Use default config: {}.",
                             condition_text(key, rule->second.text), def);
            return def;
        }
        return s.integer;
    }

    // A fixed key: accepted without a warning, never changed.
    int64_t read_fixed(int64_t def) const { return def; }

private:
    YAML::Node data_{YAML::NodeType::Map};
};

std::vector<Topology> read_topology(const std::optional<YAML::Node>& value) {
    std::vector<Topology> result;
    if (!value) return result;
    Scalar kind = resolve(*value);
    if (kind.kind == Kind::Null) return result;
    if (kind.kind != Kind::List) {
        logger().warning("Expected field topology is type: list, but got {}. Use default config: [].",
                         kind_name(kind.kind));
        return result;
    }
    size_t index = 0;
    for (const auto& element : *value) {
        size_t i = index++;
        if (!element.IsMap()) {
            logger().warning(
                "Invalid element topology[{}] in section 'pa_topology': expected a mapping with fields {}, but got "
                "{}. The element is skipped.",
                i, bracket_list(topology_fields()), kind_name(resolve(element).kind));
            continue;
        }
        Topology topology;
        std::vector<std::string> foreign;
        std::vector<std::string> not_text;
        for (const auto& kv : element) {
            std::string key = key_text(kv.first);
            std::string* field = kv.first.IsScalar() ? topology_field(topology, key) : nullptr;
            if (field == nullptr) {
                foreign.push_back(key);
            } else if (kv.second.IsScalar()) {
                *field = kv.second.Scalar();
            } else if (!kv.second.IsNull()) {
                not_text.push_back(key);
            }
        }
        if (!foreign.empty()) {
            logger().warning(
                "Invalid element topology[{}] in section 'pa_topology': invalid fields {}. Expected fields: {}. The "
                "element is skipped.",
                i, bracket_list(foreign), bracket_list(topology_fields()));
            continue;
        }
        if (!not_text.empty()) {
            logger().warning(
                "Invalid element topology[{}] in section 'pa_topology': fields {} must be plain values. The element "
                "is skipped.",
                i, bracket_list(not_text));
            continue;
        }
        result.push_back(std::move(topology));
    }
    return result;
}

// True for the values that count as an empty document.
bool is_empty_document(const YAML::Node& doc) {
    if (!doc.IsDefined() || doc.IsNull()) return true;
    if (doc.IsMap() || doc.IsSequence()) return doc.size() == 0;
    Scalar s = resolve(doc);
    switch (s.kind) {
        case Kind::Null: return true;
        case Kind::Bool: return !s.boolean;
        case Kind::Int: return !s.out_of_range && s.integer == 0;
        case Kind::Float: return std::regex_match(s.text, std::regex("[-+]?0*\\.?0*(?:[eE][-+][0-9]+)?"));
        case Kind::Str: return s.text.empty();
        default: return false;
    }
}

std::runtime_error too_large(const std::string& path) {
    return std::runtime_error(fmt::format(
        "Config file {} is too large: a config file may hold at most 1 MiB ({} bytes).", path, CONFIG_FILE_MAX_BYTES));
}

std::string read_config_file(const std::string& path, bool& is_link) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP) {
            is_link = true;
            return {};
        }
        throw std::runtime_error(os_error_text(errno, path));
    }
    // Refused before reading: a huge file would take seconds and a
    // thousand times its size in memory to parse.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(CONFIG_FILE_MAX_BYTES)) {
        ::close(fd);
        throw too_large(path);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            // The file may grow after the size check.
            if (text.size() > CONFIG_FILE_MAX_BYTES) {
                ::close(fd);
                throw too_large(path);
            }
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            int err = errno;
            ::close(fd);
            throw std::runtime_error(os_error_text(err, path));
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

struct ConfigParser::Document {
    YAML::Node root;
};

ConfigParser::ConfigParser(const std::optional<std::string>& config_path, const fs::path& program_directory) {
    std::string path;
    if (config_path && !config_path->empty()) {
        path = *config_path;
    } else {
        path = (program_directory / "config.yaml").string();
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            logger().warning(
                "No config file is found. Please check whether {} is maliciously modified. Using default config to "
                "collect.",
                path);
            path_ = "config.yaml";
            return;
        }
    }
    path_ = path;

    bool is_link = false;
    try {
        SafeFileHandler::symbolic_link(path);
    } catch (const SymbolicLinkException&) {
        is_link = true;
    }
    // The file is opened without following a link, so a link swapped in
    // after the check is refused as well.
    std::string text;
    if (!is_link) text = read_config_file(path, is_link);
    if (is_link) {
        logger().warning("{} is a soft link file. Using default config to collect.", path);
        return;
    }

    std::vector<YAML::Node> documents;
    try {
        documents = YAML::LoadAll(text);
    } catch (const YAML::Exception& e) {
        throw std::runtime_error(fmt::format("{} is not a valid YAML file: {}", path, e.what()));
    }
    if (documents.size() > 1) {
        throw std::runtime_error(fmt::format("{} is not a valid YAML file: expected a single document", path));
    }
    if (documents.empty()) return;
    YAML::Node root = documents.front();
    try {
        if (is_empty_document(root)) return;
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(fmt::format("{} is not a valid YAML file: {}", path, e.what()));
    }
    if (!root.IsMap()) {
        std::string kind;
        try {
            kind = kind_name(resolve(root).kind);
        } catch (const std::runtime_error&) {
            kind = "str";
        }
        throw std::runtime_error(
            fmt::format("The top level of {} must be a mapping of sections, but it is a {}.", path, kind));
    }
    document_ = std::make_unique<Document>(Document{root});
}

ConfigParser::~ConfigParser() = default;

CollectConfig ConfigParser::parse() const {
    CollectConfig config;
    config.path = path_;
    YAML::Node root = document_ ? document_->root : YAML::Node(YAML::NodeType::Map);
    try {
        // A misspelt section would otherwise leave all its settings at their
        // defaults without a word.
        const std::vector<std::string> sections(CONFIG_SECTIONS.begin(), CONFIG_SECTIONS.end());
        for (const auto& kv : root) {
            std::string key = key_text(kv.first);
            if (kv.first.IsScalar() && std::find(sections.begin(), sections.end(), key) != sections.end()) continue;
            if (auto candidate = closest_match(key, sections)) {
                logger().warning("Invalid config section '{}'. Did you mean {}?", key, bracket_list({*candidate}));
            } else {
                logger().warning("Invalid config section '{}'. Expected sections: {}", key, bracket_list(sections));
            }
        }
        {
            SectionReader common(entry(root, "common"), "common", {"memory"});
            config.common.memory = common.read_int("memory", config.common.memory);
        }
        {
            SectionReader macro(entry(root, "macro"), "macro", {"enabled"});
            config.macro.enabled = macro.read_bool("enabled", config.macro.enabled);
        }
        {
            MicroConfig& m = config.micro;
            const std::vector<std::pair<const char*, bool MicroConfig::*>> keys = {
                {"enabled", &MicroConfig::enabled},
                {"ddrc_enabled", &MicroConfig::ddrc_enabled},
                {"hha_enabled", &MicroConfig::hha_enabled},
                {"instruction_enabled", &MicroConfig::instruction_enabled},
                {"memory_enabled", &MicroConfig::memory_enabled},
                {"os_enabled", &MicroConfig::os_enabled},
                {"pa_enabled", &MicroConfig::pa_enabled},
                {"pcie_enabled", &MicroConfig::pcie_enabled},
                {"topdown_enabled", &MicroConfig::topdown_enabled},
                {"sub_report_enabled", &MicroConfig::sub_report_enabled},
            };
            std::vector<std::string> names;
            for (const auto& k : keys) names.emplace_back(k.first);
            SectionReader micro(entry(root, "micro"), "micro", names);
            for (const auto& [name, member] : keys) m.*member = micro.read_bool(name, m.*member);
        }
        {
            HotspotConfig& h = config.hotspot;
            SectionReader hotspot(entry(root, "hotspot"), "hotspot", {"pmu_attr", "enabled"});
            SectionReader attr(hotspot.value("pmu_attr"), "pmu_attr", {"sample_rate", "symbol_mode"});
            h.pmu_attr.sample_rate = attr.read_int("sample_rate", h.pmu_attr.sample_rate);
            h.pmu_attr.symbol_mode = attr.read_fixed(h.pmu_attr.symbol_mode);
            h.enabled = hotspot.read_bool("enabled", h.enabled);
        }
        {
            SpeConfig& s = config.spe;
            SectionReader spe(entry(root, "spe"), "spe", {"pmu_attr", "enabled"});
            SectionReader attr(spe.value("pmu_attr"), "pmu_attr",
                               {"sample_period", "symbol_mode", "data_filter", "event_filter", "min_latency"});
            s.pmu_attr.sample_period = attr.read_int("sample_period", s.pmu_attr.sample_period);
            s.pmu_attr.symbol_mode = attr.read_fixed(s.pmu_attr.symbol_mode);
            s.pmu_attr.data_filter = attr.read_int("data_filter", s.pmu_attr.data_filter);
            s.pmu_attr.event_filter = attr.read_int("event_filter", s.pmu_attr.event_filter);
            s.pmu_attr.min_latency = attr.read_int("min_latency", s.pmu_attr.min_latency);
            s.enabled = spe.read_bool("enabled", s.enabled);
        }
        {
            PaTopologyConfig& p = config.pa_topology;
            SectionReader pa(entry(root, "pa_topology"), "pa_topology",
                             {"save_pa_interval_data", "pa_device_num", "topology", "filt_h2d_d2h"});
            p.save_pa_interval_data = pa.read_bool("save_pa_interval_data", p.save_pa_interval_data);
            p.pa_device_num = pa.read_int("pa_device_num", p.pa_device_num);
            p.topology = read_topology(pa.value("topology"));
            p.filt_h2d_d2h = pa.read_bool("filt_h2d_d2h", p.filt_h2d_d2h);
        }
    } catch (const YAML::Exception& e) {
        throw std::runtime_error(fmt::format("{} is not a valid YAML file: {}", path_, e.what()));
    } catch (const YamlValueError& e) {
        throw std::runtime_error(fmt::format("{} is not a valid YAML file: {}", path_, e.what()));
    }
    return config;
}

}  // namespace ostprof
