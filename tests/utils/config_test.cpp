/*
 * Runs YAML files through ConfigParser and checks both the CollectConfig that comes out and the
 * log lines written on the way. A wrong key or value costs a warning and leaves the default in
 * place, while a file that cannot be read, parsed or accepted as a mapping throws. Most value
 * tests go through parse_text, which writes a temporary file and captures the log around
 * construction and parsing. The location tests build the parser themselves, because they depend on
 * which directory or path it is given.
 */
#include "utils/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform_test_support.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;
using platform_test::LogCapture;
using platform_test::TempTree;

// Lines the logger wrote, without the trailing line break.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Text without a final line break still yields its last line. With one, the loop ends
        // right after it, so "a\nb\n" gives two entries and no empty third; empty text gives none.
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

struct Parsed {
    CollectConfig config;
    std::vector<std::string> log;
};

// Gives each text a directory of its own, which is removed on return, so the results must not
// depend on the file still being there.
Parsed parse_text(const std::string& yaml) {
    TempTree tree;
    auto file = tree.write("config.yaml", yaml);
    // The capture starts before the parser is built, so that warnings from the constructor are
    // caught as well as those from parse.
    LogCapture log;
    Parsed parsed{ConfigParser(file.string(), tree.root()).parse(), {}};
    // The log is read only after parse has returned; the empty braces above just hold its place.
    parsed.log = lines_of(log.text());
    return parsed;
}

// The warning lists the fields in this order and is compared as a whole, so a new or moved field
// in the micro section must be changed here too.
const std::string kMicroFields =
    "['enabled', 'ddrc_enabled', 'hha_enabled', 'instruction_enabled', 'memory_enabled', 'os_enabled', "
    "'pa_enabled', 'pcie_enabled', 'topdown_enabled', 'sub_report_enabled']";

TEST(ConfigLocation, NoFileBesideTheProgramMeansDefaults) {
    TempTree tree;
    LogCapture log;
    CollectConfig config = ConfigParser(std::nullopt, tree.root()).parse();
    // With no file found, the path is the bare name and not the full path that the warning gives.
    EXPECT_EQ(config.path, "config.yaml");
    EXPECT_EQ(lines_of(log.text()),
              std::vector<std::string>{"[WARNING] No config file is found. Please check whether " +
                                       (tree.root() / "config.yaml").string() +
                                       " is maliciously modified. Using default config to collect."});
    EXPECT_TRUE(config.micro.enabled);
    EXPECT_FALSE(config.hotspot.enabled);
    // The default is 0x200010003, which lies within the mask 0x700010007 that the value tests
    // below check against.
    EXPECT_EQ(config.spe.pmu_attr.data_filter, 8590000131LL);
}

TEST(ConfigLocation, FileBesideTheProgramOrGivenWithC) {
    TempTree tree;
    auto beside = tree.write("bin/config.yaml", "hotspot:\n  enabled: yes\n");
    auto given = tree.write("elsewhere/mine.yaml", "macro:\n  enabled: no\n");
    CollectConfig from_dir = ConfigParser(std::nullopt, tree.path("bin")).parse();
    EXPECT_EQ(from_dir.path, beside.string());
    EXPECT_TRUE(from_dir.hotspot.enabled);
    CollectConfig from_c = ConfigParser(given.string(), tree.path("bin")).parse();
    EXPECT_EQ(from_c.path, given.string());
    EXPECT_FALSE(from_c.macro.enabled);
    // The file beside the program enables hotspot. Its absence here shows that a file given
    // explicitly replaces that one and is not merged with it.
    EXPECT_FALSE(from_c.hotspot.enabled);
}

// An installed program has no config.yaml beside it; it reads the one of
// its installation, found from its own directory.
TEST(ConfigLocation, InstalledProgramReadsItsInstalledFile) {
    TempTree tree;
    const fs::path bin = tree.mkdir("usr/bin");
    const fs::path installed_dir = installed_config_directory(bin);
    // Searching backwards from position 0 makes this a test for a prefix. It is an assertion
    // because the next lines create folders and files there, and they must stay inside the
    // temporary tree.
    ASSERT_EQ(installed_dir.string().rfind(tree.root().string(), 0), 0u) << installed_dir;
    fs::create_directories(installed_dir);
    {
        // The folder exists but the file is gone: the warning names it.
        LogCapture log;
        EXPECT_EQ(ConfigParser(std::nullopt, bin).parse().path, "config.yaml");
        EXPECT_TRUE(log.contains("Please check whether " + (installed_dir / "config.yaml").string() +
                                 " is maliciously modified."))
            << log.text();
    }
    // The tree takes paths relative to its root, so the absolute installation path is converted
    // first.
    const fs::path installed = tree.write(fs::relative(installed_dir / "config.yaml", tree.root()).string(),
                                          "hotspot:\n  enabled: yes\n");
    CollectConfig config = ConfigParser(std::nullopt, bin).parse();
    EXPECT_EQ(config.path, installed.string());
    EXPECT_TRUE(config.hotspot.enabled);
    // A file beside the program comes first.
    const fs::path beside = tree.write("usr/bin/config.yaml", "macro:\n  enabled: no\n");
    config = ConfigParser(std::nullopt, bin).parse();
    EXPECT_EQ(config.path, beside.string());
    // The installed file still enables hotspot, so the default here proves that only the file
    // beside the program was read.
    EXPECT_FALSE(config.hotspot.enabled);
    EXPECT_FALSE(config.macro.enabled);
}

TEST(ConfigLocation, SymbolicLinksAreRefused) {
    TempTree tree;
    auto real = tree.write("real.yaml", "macro:\n  enabled: false\n");
    fs::create_symlink(real, tree.path("link.yaml"));
    {
        LogCapture log;
        CollectConfig config = ConfigParser(tree.path("link.yaml").string(), tree.root()).parse();
        // The target of the link disables macro; the default value shows that the link was not
        // followed.
        EXPECT_TRUE(config.macro.enabled);
        // The path still names the link, although none of its content is used. That differs from
        // the missing file, where the path falls back to the bare name.
        EXPECT_EQ(config.path, tree.path("link.yaml").string());
        EXPECT_EQ(lines_of(log.text()), std::vector<std::string>{"[WARNING] " + tree.path("link.yaml").string() +
                                                                 " is a soft link file. Using default config to "
                                                                 "collect."});
    }
    // The same for the file beside the program.
    tree.mkdir("bin");
    fs::create_symlink(real, tree.path("bin/config.yaml"));
    LogCapture log;
    CollectConfig config = ConfigParser(std::nullopt, tree.path("bin")).parse();
    EXPECT_TRUE(config.macro.enabled);
    EXPECT_TRUE(log.contains("bin/config.yaml is a soft link file. Using default config to collect."));
    // A dangling link beside the program is no file at all.
    TempTree other;
    // The target is never created, so this link leads nowhere and gives the "No config file"
    // warning, not the one about soft links.
    fs::create_symlink(other.path("gone.yaml"), other.path("config.yaml"));
    LogCapture log2;
    EXPECT_EQ(ConfigParser(std::nullopt, other.root()).parse().path, "config.yaml");
    EXPECT_TRUE(log2.contains("No config file is found."));
}

// Each case changes one thing and pairs the exact warnings with the value that results. Accepted
// values must leave the log empty, and refused ones must leave the default.
TEST(ConfigValues, OneKeyAtATime) {
    struct Case {
        std::string yaml;
        // Complete log lines in order; an empty list means that the text must pass without a
        // warning.
        std::vector<std::string> warnings;
        // Looks at the field that the text tries to set, since a warning alone does not prove that
        // the default was kept.
        std::function<bool(const CollectConfig&)> check;
    };
    // Scalars follow YAML 1.1: yes, on and off are booleans, but y is a string. 010 is octal 8,
    // 1:30 is base sixty (1 * 60 + 30 = 90), and 1e3 is a string because it has no decimal point.
    // In 3000000000000000:00:00 the leading part fits into 64 bits, but multiplying by 3600 gives
    // about 1.08e19, beyond the limit of about 9.22e18. A null section counts as empty, while a
    // null value for a field gives a type warning. An empty document, false and [] all mean
    // defaults.
    const Case cases[] = {
        {"micro: false\n",
         {"[WARNING] Expected section micro is type: dict, but got bool. Use default config for all its fields."},
         [](const CollectConfig& c) { return c.micro.enabled && c.micro.sub_report_enabled; }},
        {"macro: 5\n",
         {"[WARNING] Expected section macro is type: dict, but got int. Use default config for all its fields."},
         [](const CollectConfig& c) { return c.macro.enabled; }},
        {"hotspot: [enabled]\npa_topology: text\n",
         {"[WARNING] Expected section hotspot is type: dict, but got list. Use default config for all its fields.",
          "[WARNING] Expected section pa_topology is type: dict, but got str. Use default config for all its "
          "fields."},
         [](const CollectConfig& c) { return !c.hotspot.enabled; }},
        // A section with every key commented out is just empty.
        {"micro:\ncommon: {}\n", {}, [](const CollectConfig& c) { return c.micro.enabled; }},
        {"mirco:\n  enabled: false\n", {"[WARNING] Invalid config section 'mirco'. Did you mean ['micro']?"},
         [](const CollectConfig& c) { return c.micro.enabled; }},
        {"Spe:\n  enabled: false\n", {"[WARNING] Invalid config section 'Spe'. Did you mean ['spe']?"},
         [](const CollectConfig& c) { return c.spe.enabled; }},
        {"micro:\n  enabeld: false\n",
         {"[WARNING] Invalid config field 'enabeld' in section 'micro'. Did you mean ['enabled']?"},
         [](const CollectConfig& c) { return c.micro.enabled; }},
        {"micro:\n  zzz: false\n",
         {"[WARNING] Invalid config field 'zzz' in section 'micro'. Expected fields: " + kMicroFields},
         [](const CollectConfig& c) { return c.micro.enabled; }},
        {"hotspot:\n  pmu_attr:\n    sample_rate: 1000\n",
         {"[WARNING] Parser error. Condition: sample_rate should be a integer between 1 and 500. Use default "
          "config: 100."},
         [](const CollectConfig& c) { return c.hotspot.pmu_attr.sample_rate == 100; }},
        {"hotspot:\n  pmu_attr:\n    sample_rate: 500\n", {},
         [](const CollectConfig& c) { return c.hotspot.pmu_attr.sample_rate == 500; }},
        {"spe:\n  enabled: 1\n",
         {"[WARNING] Expected field enabled is type: bool, but got int. Use default config: True."},
         [](const CollectConfig& c) { return c.spe.enabled; }},
        {"spe:\n  pmu_attr:\n    data_filter: 8\n",
         {"[WARNING] Parser error. Condition: data_filter must be an integer using allowed bits (mask "
          "0x700010007). Use default config: 8590000131."},
         [](const CollectConfig& c) { return c.spe.pmu_attr.data_filter == 8590000131LL; }},
        {"spe:\n  pmu_attr:\n    data_filter: 0x700010007\n", {},
         [](const CollectConfig& c) { return c.spe.pmu_attr.data_filter == 0x700010007LL; }},
        {"hotspot:\n  pmu_attr:\n    symbol_mode: 0\n", {},
         [](const CollectConfig& c) { return c.hotspot.pmu_attr.symbol_mode == 3; }},
        {"spe:\n  pmu_attr:\n    symbol_mode: 3\n", {},
         [](const CollectConfig& c) { return c.spe.pmu_attr.symbol_mode == 0; }},
        {"macro:\n  enabled: \"true\"\n",
         {"[WARNING] Expected field enabled is type: bool, but got str. Use default config: True."},
         [](const CollectConfig& c) { return c.macro.enabled; }},
        {"macro:\n  enabled: off\n", {}, [](const CollectConfig& c) { return !c.macro.enabled; }},
        {"hotspot:\n  enabled: On\n", {}, [](const CollectConfig& c) { return c.hotspot.enabled; }},
        {"hotspot:\n  enabled: YES\n", {}, [](const CollectConfig& c) { return c.hotspot.enabled; }},
        {"hotspot:\n  enabled: y\n",
         {"[WARNING] Expected field enabled is type: bool, but got str. Use default config: False."},
         [](const CollectConfig& c) { return !c.hotspot.enabled; }},
        {"common:\n  memory: -1\n",
         {"[WARNING] Parser error. Condition: memory should be a positive integer. Use default config: 0."},
         [](const CollectConfig& c) { return c.common.memory == 0; }},
        {"common:\n  memory: 0x10\n", {}, [](const CollectConfig& c) { return c.common.memory == 16; }},
        {"common:\n  memory: 1_000\n", {}, [](const CollectConfig& c) { return c.common.memory == 1000; }},
        {"common:\n  memory: 010\n", {}, [](const CollectConfig& c) { return c.common.memory == 8; }},
        {"common:\n  memory: 0b101\n", {}, [](const CollectConfig& c) { return c.common.memory == 5; }},
        {"common:\n  memory: 1:30\n", {}, [](const CollectConfig& c) { return c.common.memory == 90; }},
        {"common:\n  memory: 1.5\n",
         {"[WARNING] Expected field memory is type: int, but got float. Use default config: 0."},
         [](const CollectConfig& c) { return c.common.memory == 0; }},
        {"common:\n  memory: 1e3\n",
         {"[WARNING] Expected field memory is type: int, but got str. Use default config: 0."},
         [](const CollectConfig& c) { return c.common.memory == 0; }},
        {"common:\n  memory: yes\n",
         {"[WARNING] Expected field memory is type: int, but got bool. Use default config: 0."},
         [](const CollectConfig& c) { return c.common.memory == 0; }},
        {"common:\n  memory:\n",
         {"[WARNING] Expected field memory is type: int, but got null. Use default config: 0."},
         [](const CollectConfig& c) { return c.common.memory == 0; }},
        {"common:\n  memory: [1]\n",
         {"[WARNING] Expected field memory is type: int, but got list. Use default config: 0."},
         [](const CollectConfig& c) { return c.common.memory == 0; }},
        {"macro:\n  enabled: {a: 1}\n",
         {"[WARNING] Expected field enabled is type: bool, but got dict. Use default config: True."},
         [](const CollectConfig& c) { return c.macro.enabled; }},
        {"spe:\n  pmu_attr:\n    event_filter: 4\n",
         {"[WARNING] Parser error. Condition: event_filter must be one of (0, 2, 8, 32, 128). Use default "
          "config: 2."},
         [](const CollectConfig& c) { return c.spe.pmu_attr.event_filter == 2; }},
        {"spe:\n  pmu_attr:\n    event_filter: 128\n", {},
         [](const CollectConfig& c) { return c.spe.pmu_attr.event_filter == 128; }},
        {"spe:\n  pmu_attr:\n    sample_period: 2147483648\n", {},
         [](const CollectConfig& c) { return c.spe.pmu_attr.sample_period == 2147483648LL; }},
        {"spe:\n  pmu_attr:\n    sample_period: 2147483649\n",
         {"[WARNING] Parser error. Condition: sample_period shoule be a integer between 1 and 2^32-1. Use "
          "default config: 8192."},
         [](const CollectConfig& c) { return c.spe.pmu_attr.sample_period == 8192; }},
        {"spe:\n  pmu_attr:\n    min_latency: 4096\n",
         {"[WARNING] Parser error. Condition: min_latency should be a integer between 0 and 4095. Use default "
          "config: 20."},
         [](const CollectConfig& c) { return c.spe.pmu_attr.min_latency == 20; }},
        {"pa_topology:\n  pa_device_num: -7\n  save_pa_interval_data: true\n  filt_h2d_d2h: false\n", {},
         [](const CollectConfig& c) {
             // A negative count is accepted here without a warning, whereas common.memory refuses
             // -1.
             return c.pa_topology.pa_device_num == -7 && c.pa_topology.save_pa_interval_data &&
                    !c.pa_topology.filt_h2d_d2h;
         }},
        {"pa_topology:\n  pa_device_num: 99999999999999999999\n",
         {"[WARNING] Parser error. Condition: pa_device_num must be a 64-bit integer. Use default config: 0."},
         [](const CollectConfig& c) { return c.pa_topology.pa_device_num == 0; }},
        {"spe:\n  pmu_attr:\n    sample_period: 99999999999999999999\n",
         {"[WARNING] Parser error. Condition: sample_period shoule be a integer between 1 and 2^32-1. Use "
          "default config: 8192."},
         [](const CollectConfig& c) { return c.spe.pmu_attr.sample_period == 8192; }},
        // A sexagesimal integer beyond 64 bits, in its leading or a later part.
        {"common:\n  memory: 99999999999999999999:00\n",
         {"[WARNING] Parser error. Condition: memory should be a positive integer. Use default config: 0."},
         [](const CollectConfig& c) { return c.common.memory == 0; }},
        {"pa_topology:\n  pa_device_num: 3000000000000000:00:00\n",
         {"[WARNING] Parser error. Condition: pa_device_num must be a 64-bit integer. Use default config: 0."},
         [](const CollectConfig& c) { return c.pa_topology.pa_device_num == 0; }},
        {"common:\n  memory: -99999999999999999999\n",
         {"[WARNING] Parser error. Condition: memory should be a positive integer. Use default config: 0."},
         [](const CollectConfig& c) { return c.common.memory == 0; }},
        {"spe:\n  pmu_attr: 5\n",
         {"[WARNING] Expected section pmu_attr is type: dict, but got int. Use default config for all its fields."},
         [](const CollectConfig& c) { return c.spe.pmu_attr.sample_period == 8192; }},
        {"foo: 1\nbar: {enabled: nope}\n",
         {"[WARNING] Invalid config section 'foo'. Expected sections: ['common', 'macro', 'micro', 'hotspot', "
          "'spe', 'pa_topology']",
          "[WARNING] Invalid config section 'bar'. Expected sections: ['common', 'macro', 'micro', 'hotspot', "
          "'spe', 'pa_topology']"},
         [](const CollectConfig& c) { return c.macro.enabled; }},
        {"", {}, [](const CollectConfig& c) { return c.micro.enabled; }},
        {"false\n", {}, [](const CollectConfig& c) { return c.micro.enabled; }},
        {"[]\n", {}, [](const CollectConfig& c) { return c.micro.enabled; }},
        {"# only a comment\n", {}, [](const CollectConfig& c) { return c.micro.enabled; }},
    };
    for (const auto& c : cases) {
        Parsed parsed = parse_text(c.yaml);
        // The whole list is compared, so an extra, missing or reordered warning fails the case;
        // the text is printed to tell which one.
        EXPECT_EQ(parsed.log, c.warnings) << c.yaml;
        EXPECT_TRUE(c.check(parsed.config)) << c.yaml;
    }
}

TEST(ConfigValues, WarningsFollowDeclarationOrderDepthFirst) {
    // The file names the sections in the reverse of the order in which they are reported, so
    // following the file's own order would fail.
    Parsed parsed = parse_text(
        "pa_topology:\n  topologee: []\n"
        "hotspot:\n  enabled: 3\n  pmu_attr:\n    sample_rte: 5\n    sample_rate: 0\n  enabeld: true\n"
        "common:\n  memory: abc\n");
    // Sections come in declaration order: common, hotspot, pa_topology. Within a section, unknown
    // keys are reported before its values are checked. The nested pmu_attr is finished before the
    // enabled field of hotspot, which is why the warning about enabled follows both lines on the
    // sample settings.
    const std::vector<std::string> expected = {
        "[WARNING] Expected field memory is type: int, but got str. Use default config: 0.",
        "[WARNING] Invalid config field 'enabeld' in section 'hotspot'. Did you mean ['enabled']?",
        "[WARNING] Invalid config field 'sample_rte' in section 'pmu_attr'. Did you mean ['sample_rate']?",
        "[WARNING] Parser error. Condition: sample_rate should be a integer between 1 and 500. Use default "
        "config: 100.",
        "[WARNING] Expected field enabled is type: bool, but got int. Use default config: False.",
        "[WARNING] Invalid config field 'topologee' in section 'pa_topology'. Did you mean ['topology']?",
    };
    EXPECT_EQ(parsed.log, expected);
}

TEST(ConfigValues, MisspeltSectionsAreReportedBeforeTheSectionsAreRead) {
    // The misspelt section stands last in the file but is reported first, because section names
    // are checked before any section's fields are read.
    Parsed parsed = parse_text("hotspot:\n  enabeld: true\nmicro_:\n  enabled: false\n");
    const std::vector<std::string> expected = {
        "[WARNING] Invalid config section 'micro_'. Did you mean ['micro']?",
        "[WARNING] Invalid config field 'enabeld' in section 'hotspot'. Did you mean ['enabled']?",
    };
    EXPECT_EQ(parsed.log, expected);
    // The value false under the misspelt name must not reach the real section, even though the
    // warning suggests that name.
    EXPECT_TRUE(parsed.config.micro.enabled);
}

TEST(ConfigValues, TopologyElementsAreKeptAsWrittenOrSkipped) {
    // Of the five elements, the first and the last are kept. The plain text, the one with an
    // unknown key and the one with a list as a value are each dropped whole with one warning, so
    // device pa1 and pa2 do not survive.
    Parsed parsed = parse_text(
        "pa_topology:\n"
        "  topology:\n"
        "    - numa: 0\n"
        "      device: vexo_sicl10_pa0\n"
        "      out_link0: cpu0-cpu1\n"
        "      in_link3:\n"
        "    - just text\n"
        "    - device: pa1\n"
        "      colour: red\n"
        "    - device: pa2\n"
        "      in_link3: [1, 2]\n"
        "    - {}\n");
    ASSERT_EQ(parsed.config.pa_topology.topology.size(), 2u);
    Topology first;
    // The file has the number 0, which is kept as text. The empty in_link3 is not set here because
    // a null leaves that field at its default.
    first.numa = "0";
    first.device = "vexo_sicl10_pa0";
    first.out_link0 = "cpu0-cpu1";
    EXPECT_EQ(parsed.config.pa_topology.topology[0], first);
    // The empty mapping is a valid element with every field at its default, so it follows the
    // first one directly once the three between them are dropped.
    EXPECT_EQ(parsed.config.pa_topology.topology[1], Topology{});
    ASSERT_EQ(parsed.log.size(), 3u);
    // The warnings number the elements as they stand in the file, from zero, and not by their
    // place in the resulting list.
    EXPECT_NE(parsed.log[0].find("topology[1]"), std::string::npos) << parsed.log[0];
    EXPECT_NE(parsed.log[1].find("topology[2]"), std::string::npos) << parsed.log[1];
    EXPECT_NE(parsed.log[1].find("['colour']"), std::string::npos) << parsed.log[1];
    EXPECT_NE(parsed.log[2].find("topology[3]"), std::string::npos) << parsed.log[2];

    // A value that is not a list gives one type warning for the whole field, without any element
    // being looked at.
    Parsed scalar = parse_text("pa_topology:\n  topology: 5\n");
    EXPECT_TRUE(scalar.config.pa_topology.topology.empty());
    EXPECT_EQ(scalar.log, std::vector<std::string>{"[WARNING] Expected field topology is type: list, but got int. "
                                                   "Use default config: []."});
}

TEST(ConfigFile, UnreadableOrMalformedFilesEndTheRun) {
    // In turn: broken syntax, a list and a plain string at the top level, text tagged as an
    // integer that is not one, two documents in one file, and an unknown tag. Unlike a wrong
    // value, each of these ends the run.
    const std::string bad[] = {
        "micro: [unclosed\n",
        "- a\n- b\n",
        "hello\n",
        "common:\n  memory: !!int abc\n",
        "a: 1\n---\nb: 2\n",
        "macro:\n  enabled: !custom yes\n",
    };
    for (const auto& text : bad) {
        TempTree tree;
        auto file = tree.write("config.yaml", text);
        // Construction and parsing stand in one expression because the test does not care which of
        // the two throws.
        EXPECT_THROW(ConfigParser(file.string(), tree.root()).parse(), std::runtime_error) << text;
    }
    // Aliases are shared, not copied: a file of nested aliases is read at once.
    std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Every level lists the one before it ten times. The first holds 10 items, b stands for 100
    // and k, the eleventh, for 10^11, so copying each alias would exhaust memory.
    for (char c = 'b'; c <= 'k'; ++c) {
        std::string prev(1, static_cast<char>(c - 1));
        laughs += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" +
                  prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
    }
    // Pointing a real field at the last level makes the parser handle that value: it must
    // recognise a list, warn and keep the default, all without walking through the items.
    laughs += "micro:\n  enabled: *k\n";
    TempTree tree_laughs;
    auto file = tree_laughs.write("config.yaml", laughs);
    LogCapture log;
    EXPECT_TRUE(ConfigParser(file.string(), tree_laughs.root()).parse().micro.enabled);
    EXPECT_TRUE(log.contains("Expected field enabled is type: bool, but got list."));
    TempTree tree;
    // Other users may pass through the directory, so that the refusal comes from the file's own
    // mode and not from the path leading to it.
    fs::permissions(tree.root(), fs::perms::owner_all | fs::perms::others_exec);
    auto secret = tree.write("secret.yaml", "macro:\n  enabled: false\n");
    fs::permissions(secret, fs::perms::owner_read);
    // Root can read the file whatever its mode, so the check runs under another user. Its result
    // is 0 for the expected error, 2 for a different error and 1 if nothing was thrown; -1 means
    // that the switch of user was not possible, and the test is skipped.
    int rc = platform_test::run_unprivileged([&] {
        try {
            // No call to parse is needed, because the constructor already opens the file.
            ConfigParser parser(secret.string(), tree.root());
        } catch (const std::runtime_error& e) {
            return std::string(e.what()).find("Permission denied") != std::string::npos ? 0 : 2;
        }
        return 1;
    });
    if (rc == -1) GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_EQ(rc, 0);
}

TEST(ConfigFile, FilesLargerThanOneMebibyteAreRefusedUnread) {
    // A valid file padded with one comment line to an exact size.
    auto padded = [](size_t size) {
        std::string text = "macro:\n  enabled: false\n#";
        // The subtraction leaves one byte for the final line break. The start is 25 bytes long, so
        // a file of 1048576 bytes gets 1048550 filler characters. The size must be at least 26, or
        // the unsigned subtraction would wrap round.
        text += std::string(size - text.size() - 1, 'x');
        return text + "\n";
    };
    TempTree tree;
    auto at_limit = tree.write("at_limit.yaml", padded(CONFIG_FILE_MAX_BYTES));
    // The number is written out so that changing the constant fails here, as the error message
    // below also spells out the limit.
    ASSERT_EQ(fs::file_size(at_limit), 1048576u);
    // False is not the default, so this shows that a file of exactly the limit is really read and
    // does not just fall back to the defaults.
    EXPECT_FALSE(ConfigParser(at_limit.string(), tree.root()).parse().macro.enabled);

    // One byte too many checks the exact boundary, and 4 MiB a file well beyond it.
    for (size_t size : {CONFIG_FILE_MAX_BYTES + 1, size_t{4} * 1024 * 1024}) {
        auto big = tree.write("big.yaml", padded(size));
        try {
            ConfigParser parser(big.string(), tree.root());
            // Reached only if the constructor accepts the file; the size tells which of the two
            // rounds failed.
            ADD_FAILURE() << "a file of " << size << " bytes was read";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Config file " + big.string() +
                                                 " is too large: a config file may hold at most 1 MiB (1048576 "
                                                 "bytes).");
        }
    }
    // The file beside the program is held to the same limit.
    tree.write("bin/config.yaml", padded(CONFIG_FILE_MAX_BYTES + 1));
    // Only the constructor runs here, so the size must be refused before parse is ever called.
    EXPECT_THROW(ConfigParser(std::nullopt, tree.path("bin")), std::runtime_error);
}

TEST(ConfigFile, ShippedSampleHoldsEveryKeyAtItsDefault) {
    // The sample lies in the config folder two levels above the fixtures directory.
    fs::path sample = fs::path(OSTPROF_FIXTURES_DIR).parent_path().parent_path() / "config" / "config.yaml";
    LogCapture log;
    CollectConfig config = ConfigParser(sample.string(), sample.parent_path()).parse();
    // An empty log means that the sample has no unknown key and no value that the parser would
    // replace.
    EXPECT_EQ(log.text(), "");
    // The expected values come from a record built without any file, so a default changed in the
    // code but not in the sample fails the matching comparison below.
    CollectConfig defaults;
    EXPECT_EQ(config.common.memory, defaults.common.memory);
    EXPECT_EQ(config.micro.enabled, defaults.micro.enabled);
    EXPECT_EQ(config.hotspot.pmu_attr.sample_rate, defaults.hotspot.pmu_attr.sample_rate);
    EXPECT_EQ(config.hotspot.enabled, defaults.hotspot.enabled);
    EXPECT_EQ(config.spe.pmu_attr.sample_period, defaults.spe.pmu_attr.sample_period);
    EXPECT_EQ(config.spe.pmu_attr.data_filter, defaults.spe.pmu_attr.data_filter);
    EXPECT_EQ(config.spe.pmu_attr.event_filter, defaults.spe.pmu_attr.event_filter);
    EXPECT_EQ(config.spe.pmu_attr.min_latency, defaults.spe.pmu_attr.min_latency);
    EXPECT_EQ(config.pa_topology.filt_h2d_d2h, defaults.pa_topology.filt_h2d_d2h);
    EXPECT_TRUE(config.pa_topology.topology.empty());
    // Every key of the record appears in the sample (none is silently left out).
    std::ifstream in(sample);
    std::stringstream text;
    text << in.rdbuf();
    const std::string sample_text = text.str();
    // The comparisons above cannot notice a key missing from the sample, because the parser would
    // fill in the same default. The text itself is therefore searched; a new field needs an entry
    // here as well.
    for (std::string key : {"memory:", "ddrc_enabled:", "hha_enabled:", "instruction_enabled:", "memory_enabled:",
                            "os_enabled:", "pa_enabled:", "pcie_enabled:", "topdown_enabled:",
                            "sub_report_enabled:", "sample_rate:", "symbol_mode:", "sample_period:",
                            "data_filter:", "event_filter:", "min_latency:", "save_pa_interval_data:",
                            "pa_device_num:", "topology:", "filt_h2d_d2h:"}) {
        // The pattern wants a line break, blanks, the key and another blank. A key that is
        // commented out does not match, nor does the unindented section name pa_topology when
        // topology is looked for.
        EXPECT_TRUE(std::regex_search(sample_text, std::regex("\n +" + key + " "))) << key;
    }
}

}  // namespace
}  // namespace ostprof
