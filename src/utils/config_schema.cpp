/*
 * Turns a loaded YAML tree into a CollectConfig that starts out holding the defaults.
 * read_collect_config first warns about section names it does not know, then takes the sections
 * one after another, wrapping each in a SectionReader that warns about foreign keys and answers
 * typed reads. A read gets the record's present value as its fallback, so a refused value leaves
 * the record as it was. The nested pmu_attr mappings get a second reader built from the outer one,
 * and the topology list goes through read_topology. Integer limits sit in one table looked up by
 * key name.
 */
#include "utils/config_schema.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "utils/closest_match.h"
#include "utils/logger.h"
#include "utils/text.h"
#include "utils/yaml_scalar.h"

namespace ostprof {

namespace {

const Logger& config_schema_logger() {
    static const Logger& l = get_logger("utils.config");
    return l;
}

// A mapping's entry by key text; the last one wins when a key repeats.
std::optional<YAML::Node> entry(const YAML::Node& mapping, const std::string& key) {
    // A node that is not a mapping has no entries, so an empty root makes each section look absent
    // and its defaults stand.
    if (!mapping.IsMap()) return std::nullopt;
    std::optional<YAML::Node> found;
    for (const auto& kv : mapping) {
        if (kv.first.IsScalar() && kv.first.Scalar() == key) found = kv.second;
    }
    return found;
}

// Gives a key of any shape a printable text for the warnings; a list used as a key is emitted in
// flow style. Since such a text, or the "None" of a null key, could equal a field name, callers
// also test IsScalar before they accept a key.
std::string key_text(const YAML::Node& key) {
    if (key.IsScalar()) return key.Scalar();
    if (key.IsNull()) return "None";
    YAML::Emitter out;
    out << YAML::Flow << key;
    return out.c_str();
}

// Capitalised spelling of the default that read_bool names in its warning.
const char* bool_text(bool b) { return b ? "True" : "False"; }

// Validation rule of an integer key.
struct IntRule {
    std::function<bool(int64_t)> condition;  // empty: any integer
    std::string text;                        // {} is the key name
};

// Rules are found by the bare key name, without the section, so two sections using the same
// integer key would share one rule. A key with no row here is never taken from the file: read_int
// returns its default.
const std::map<std::string, IntRule>& int_rules() {
    // The data_filter test accepts a value when masking with the allowed bits changes nothing: 3 &
    // 0x700010007 is 3 and passes, whereas 8 & 0x700010007 is 0 and is refused. Zero passes too,
    // having no bits set.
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

// Fills in the key name before the text reaches the logger, which receives the result as an
// argument and not as a format string. Only the first {} is replaced; a text without one comes
// back unchanged.
std::string condition_text(const std::string& key, const std::string& text) {
    std::string out = text;
    auto pos = out.find("{}");
    if (pos != std::string::npos) out.replace(pos, 2, key);
    return out;
}

// The names quoted in warnings as the expected fields. They have to agree with the map in
// topology_field: a name listed only here would be advertised as valid and still cause its element
// to be skipped.
const std::vector<std::string>& topology_fields() {
    static const std::vector<std::string> fields = {"numa",      "device",    "out_link0", "out_link1", "out_link2",
                                                    "out_link3", "in_link0",  "in_link1",  "in_link2",  "in_link3"};
    return fields;
}

// Maps a key to the matching string inside `t` through member pointers, or to nullptr for an
// unknown key. The result points into `t`, so it must not be used after `t` is gone.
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
        // An absent section leaves data_ as the empty mapping it was initialised with, so later
        // reads find nothing and return their defaults without a warning.
        if (!value) return;
        if (!value->IsMap()) {
            // An empty entry ("micro:" with every key commented out) is an
            // empty section; any other value cannot hold fields.
            const YamlKind kind = resolve_yaml_node(*value).kind;
            if (kind != YamlKind::Null) {
                config_schema_logger().warning("Expected section {} is type: dict, but got {}. Use default config for all its "
                                 "fields.",
                                 section, yaml_kind_name(kind));
            }
            return;
        }
        // Assigning a YAML::Node shares the underlying tree and does not copy it, so the reader
        // looks at the same nodes as the root.
        data_ = *value;
        for (const auto& kv : *value) {
            std::string key = key_text(kv.first);
            // Only field names are ever looked up, so the others need no removal.
            if (kv.first.IsScalar() && std::find(fields.begin(), fields.end(), key) != fields.end()) continue;
            if (auto candidate = closest_match(key, fields)) {
                config_schema_logger().warning("Invalid config field '{}' in section '{}'. Did you mean {}?", key, section,
                                 quoted_list({*candidate}));
            } else {
                config_schema_logger().warning("Invalid config field '{}' in section '{}'. Expected fields: {}", key, section,
                                 quoted_list(fields));
            }
        }
    }

    // Hands out the node unconverted. This is how a nested pmu_attr mapping gets a reader of its
    // own and how the topology list reaches read_topology.
    std::optional<YAML::Node> value(const std::string& key) const { return entry(data_, key); }

    // A missing key gives the default silently. A value of another kind, for instance an integer,
    // is not converted: it produces a warning and the default.
    bool read_bool(const std::string& key, bool def) const {
        auto node = value(key);
        if (!node) return def;
        YamlScalar s = resolve_yaml_node(*node);
        if (s.kind != YamlKind::Bool) {
            config_schema_logger().warning("Expected field {} is type: {}, but got {}. Use default config: {}.", key, "bool",
                             yaml_kind_name(s.kind), bool_text(def));
            return def;
        }
        return s.boolean;
    }

    // A value must pass several tests in turn: the key has a rule, the value is an integer, it
    // fits 64 bits, and the rule's condition holds. With sample_rate, 500 is returned, while 600
    // fails the condition, is named in a warning and leaves 100 in place.
    int64_t read_int(const std::string& key, int64_t def) const {
        auto node = value(key);
        if (!node) return def;
        auto rule = int_rules().find(key);
        if (rule == int_rules().end()) return def;  // fixed keys keep their defaults
        YamlScalar s = resolve_yaml_node(*node);
        if (s.kind != YamlKind::Int) {
            config_schema_logger().warning("Expected field {} is type: {}, but got {}. Use default config: {}.", key, "int",
                             yaml_kind_name(s.kind), def);
            return def;
        }
        // Has to come before the condition is tried, because s.integer cannot hold a number that
        // does not fit 64 bits.
        if (s.out_of_range) {
            // Beyond 64 bits fails a key's own range; a key without one
            // still needs a 64-bit value.
            const std::string& text = rule->second.condition ? rule->second.text : "{} must be a 64-bit integer.";
            config_schema_logger().warning("Parser error. Condition: {} Use default config: {}.", condition_text(key, text), def);
            return def;
        }
        // An empty std::function throws when called, so a key without a condition, such as
        // pa_device_num, must be let through by the first half of this test.
        if (rule->second.condition && !rule->second.condition(s.integer)) {
            config_schema_logger().warning("Parser error. Condition: {} Use default config: {}.",
                             condition_text(key, rule->second.text), def);
            return def;
        }
        return s.integer;
    }

    // A fixed key: accepted without a warning, never changed.
    int64_t read_fixed(int64_t def) const { return def; }

private:
    // Starts as an empty mapping so that the constructor can return early and still leave a reader
    // that works.
    YAML::Node data_{YAML::NodeType::Map};
};

// Accepts or skips each element as a whole: one bad field drops its element, while the others are
// kept in file order. An absent or null value gives an empty list without a warning.
std::vector<Topology> read_topology(const std::optional<YAML::Node>& value) {
    std::vector<Topology> result;
    if (!value) return result;
    YamlScalar kind = resolve_yaml_node(*value);
    if (kind.kind == YamlKind::Null) return result;
    if (kind.kind != YamlKind::List) {
        config_schema_logger().warning("Expected field topology is type: list, but got {}. Use default config: [].",
                         yaml_kind_name(kind.kind));
        return result;
    }
    size_t index = 0;
    for (const auto& element : *value) {
        // Counted before any check, so skipped elements keep their number and the warning gives
        // the position in the file. If the first element is skipped, the second is still reported
        // as topology[1] although it becomes result[0].
        size_t i = index++;
        if (!element.IsMap()) {
            config_schema_logger().warning(
                "Invalid element topology[{}] in section 'pa_topology': expected a mapping with fields {}, but got "
                "{}. The element is skipped.",
                i, quoted_list(topology_fields()), yaml_kind_name(resolve_yaml_node(element).kind));
            continue;
        }
        Topology topology;
        std::vector<std::string> foreign;
        std::vector<std::string> not_text;
        for (const auto& kv : element) {
            std::string key = key_text(kv.first);
            // Points into the local `topology`, which is filled as the loop goes and thrown away
            // if the element turns out to be bad. A key that is not a scalar counts as foreign
            // whatever its text.
            std::string* field = kv.first.IsScalar() ? topology_field(topology, key) : nullptr;
            if (field == nullptr) {
                foreign.push_back(key);
            } else if (kv.second.IsScalar()) {
                *field = kv.second.Scalar();
            } else if (!kv.second.IsNull()) {
                // Reached by a list or a mapping. A null value is neither stored nor reported, so
                // its field stays an empty string.
                not_text.push_back(key);
            }
        }
        // Tested before not_text, so an element with both kinds of fault gets this one warning.
        if (!foreign.empty()) {
            config_schema_logger().warning(
                "Invalid element topology[{}] in section 'pa_topology': invalid fields {}. Expected fields: {}. The "
                "element is skipped.",
                i, quoted_list(foreign), quoted_list(topology_fields()));
            continue;
        }
        if (!not_text.empty()) {
            config_schema_logger().warning(
                "Invalid element topology[{}] in section 'pa_topology': fields {} must be plain values. The element "
                "is skipped.",
                i, quoted_list(not_text));
            continue;
        }
        result.push_back(std::move(topology));
    }
    return result;
}

}  // namespace

CollectConfig read_collect_config(const YAML::Node& root) {
    CollectConfig config;
    // A misspelt section would otherwise leave all its settings at their
    // defaults without a word.
    const std::vector<std::string> sections(CONFIG_SECTIONS.begin(), CONFIG_SECTIONS.end());
    for (const auto& kv : root) {
        std::string key = key_text(kv.first);
        if (kv.first.IsScalar() && std::find(sections.begin(), sections.end(), key) != sections.end()) continue;
        if (auto candidate = closest_match(key, sections)) {
            config_schema_logger().warning("Invalid config section '{}'. Did you mean {}?", key, quoted_list({*candidate}));
        } else {
            config_schema_logger().warning("Invalid config section '{}'. Expected sections: {}", key, quoted_list(sections));
        }
    }
    {
        SectionReader common(entry(root, "common"), "common", {"memory"});
        // Passing the record's own value as the fallback keeps the initialisers in config.h the
        // single source of the defaults.
        config.common.memory = common.read_int("memory", config.common.memory);
    }
    {
        SectionReader macro(entry(root, "macro"), "macro", {"enabled"});
        config.macro.enabled = macro.read_bool("enabled", config.macro.enabled);
    }
    {
        MicroConfig& m = config.micro;
        // One table supplies both the accepted names and the members they fill, so the two cannot
        // drift apart. A new switch in MicroConfig needs one row here.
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
        // Built from the outer reader's value, so a missing or malformed pmu_attr leaves the
        // attributes at their defaults while `enabled` is still read from the file.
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
        // Each attribute is judged on its own. An event_filter of 3, say, is refused and stays at
        // 2, while a valid min_latency beside it is still taken.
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
    return config;
}

}  // namespace ostprof
