/*
 * Checks how CPUModel turns a machine name, lscpu text and a register file into a CPU type, a
 * hyperthreading flag and an x86 id, and how CorvoEvent turns a sysfs device tree into ordered
 * event names. CpuProbe carries a root directory and two callables, so tests hand in canned
 * answers in place of the host's. Files come from a TempTree or the fixture directory. A
 * LogCapture has to exist before the call whose message is looked up, because the answers are
 * worked out and logged during that call.
 */
#include "utils/cpu_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "platform_test_support.h"
#include "utils/cpu_model_ids.h"
#include "utils/exceptions.h"

namespace ostprof {
namespace {

using platform_test::LogCapture;
using platform_test::TempTree;

const char* const kIntelLscpu =
    "Architecture:                       x86_64\n"
    "CPU op-mode(s):                     32-bit, 64-bit\n"
    "Vendor ID:                          GenuineIntel\n"
    "Model name:                         Some Xeon(R) CPU @ 2.30GHz\n"
    "CPU family:                         6\n"
    "Model:                              63\n"
    "Thread(s) per core:                 2\n";

// Each lambda holds its own copy of the text, so the probe stays valid after the arguments are
// gone. The default root is meant not to exist, which suits cases that read no register file.
CpuProbe probe(std::string machine, std::string lscpu, std::filesystem::path root = "/nonexistent-root") {
    return CpuProbe{std::move(root), [machine] { return machine; }, [lscpu] { return lscpu; }};
}

// The machine name still answers here; just the lscpu callable throws. Tests look for the text of
// this exception behind the warning prefix, so changing it breaks their expectations.
CpuProbe failing_lscpu(std::string machine) {
    return CpuProbe{"/nonexistent-root", [machine] { return machine; },
                    []() -> std::string { throw std::runtime_error("[Errno 2] No such file or directory"); }};
}

TEST(CpuType, ArmModelsAreToldApartByTheirMainIdRegister) {
    struct Case {
        std::string machine;
        std::string midr;  // empty: no register file
        CPUType expected;
    };
    // Whitespace around the id is ignored, as the T5 and T5C rows show, and the machine name may
    // be aarch64, AArch64 or arm64. The riscv64 row holds a valid id and still gives OTHER, so the
    // register counts only for an ARM machine. Text with an upper-case 0X prefix and digits gives
    // OTHER too.
    const Case cases[] = {
        {"aarch64", std::string(CpuModelIds::OSTRELCPU_T5_ID) + "\n", CPUType::OstrelT5},
        {"aarch64", std::string(CpuModelIds::OSTRELCPU_T5B_ID), CPUType::OstrelT5B},
        {"aarch64", "  " + std::string(CpuModelIds::OSTRELCPU_T5C_ID) + " \n", CPUType::OstrelT5C},
        {"aarch64", std::string(CpuModelIds::OSTRELCPU_T5E_ID), CPUType::OstrelT5E},
        {"aarch64", std::string(CpuModelIds::OSTRELCPU_T5F_ID), CPUType::OstrelT5F},
        {"AArch64", std::string(CpuModelIds::OSTRELCPU_T5G_ID), CPUType::OstrelT5G},
        {"arm64", std::string(CpuModelIds::OSTRELCPU_LARK_BOARD_ID), CPUType::LARK_BOARD},
        {"aarch64", "0x00000000410fd0c0\n", CPUType::OTHER},
        {"aarch64", "0X000000004F1F5A10\n", CPUType::OTHER},
        {"riscv64", std::string(CpuModelIds::OSTRELCPU_T5_ID), CPUType::OTHER},
    };
    for (const auto& c : cases) {
        TempTree tree;
        tree.write(CPUModel::MIDR_PATH, c.midr);
        CPUModel model(probe(c.machine, "", tree.root()));
        EXPECT_EQ(model.get_cpu_type(), c.expected) << c.machine << " " << c.midr;
    }
}

// The 18 characters are "0x" plus 16 lower-case hex digits. Starting j at i + 1 compares each pair
// once, 21 pairs for seven ids; two equal ids would make two models impossible to tell apart.
TEST(CpuType, AllSevenModelIdsAreDistinctRegisterTexts) {
    const std::string_view ids[] = {CpuModelIds::OSTRELCPU_T5_ID,  CpuModelIds::OSTRELCPU_T5B_ID,
                                    CpuModelIds::OSTRELCPU_T5C_ID, CpuModelIds::OSTRELCPU_T5E_ID,
                                    CpuModelIds::OSTRELCPU_T5F_ID, CpuModelIds::OSTRELCPU_T5G_ID,
                                    CpuModelIds::OSTRELCPU_LARK_BOARD_ID};
    for (size_t i = 0; i < std::size(ids); ++i) {
        EXPECT_EQ(ids[i].size(), 18u);
        EXPECT_EQ(ids[i].substr(0, 2), "0x");
        EXPECT_EQ(ids[i].substr(2).find_first_not_of("0123456789abcdef"), std::string_view::npos) << ids[i];
        for (size_t j = i + 1; j < std::size(ids); ++j) EXPECT_NE(ids[i], ids[j]);
    }
}

TEST(CpuType, MissingRegisterFileIsOtherWithAnError) {
    LogCapture log;
    TempTree tree;
    CPUModel model(probe("aarch64", "", tree.root()));
    EXPECT_EQ(model.get_cpu_type(), CPUType::OTHER);
    EXPECT_FALSE(model.is_ostrel_cpu());
    EXPECT_FALSE(model.is_x86_cpu());
    // The message names the full path below the root. MIDR_PATH has to be relative for this:
    // operator/ drops its left side when the right side is absolute, and the lookup would then
    // leave the temporary tree.
    EXPECT_TRUE(log.contains("[ERROR] File was not found: " + (tree.root() / CPUModel::MIDR_PATH).string() + "."));
}

TEST(CpuType, X86VendorIsTheFirstKnownVendorLine) {
    struct Case {
        std::string lscpu;
        CPUType expected;
    };
    // Unknown vendors are skipped until a known one turns up, so SomeOtherVendor followed by
    // AuthenticAMD gives AMD, while of two known vendors the first counts. With no known vendor,
    // or no text at all, the answer is Intel, so an x86 machine never ends up as OTHER here.
    const Case cases[] = {
        {kIntelLscpu, CPUType::TypeIntelX86},
        {"Vendor ID:   AuthenticAMD\nCPU family: 25\n", CPUType::TypeAMDX86},
        {"Vendor ID: SomeOtherVendor\nVendor ID: AuthenticAMD\n", CPUType::TypeAMDX86},
        {"Vendor ID: AuthenticAMD\nVendor ID: GenuineIntel\n", CPUType::TypeAMDX86},
        {"Vendor ID: SomeOtherVendor\n", CPUType::TypeIntelX86},
        {"", CPUType::TypeIntelX86},
    };
    for (const auto& c : cases) {
        CPUModel model(probe("x86_64", c.lscpu));
        EXPECT_EQ(model.get_cpu_type(), c.expected) << c.lscpu;
        EXPECT_TRUE(model.is_x86_cpu());
    }
    // AMD64 is accepted as an x86 machine name just like x86_64.
    CPUModel amd64(probe("AMD64", "Vendor ID: AuthenticAMD\n"));
    EXPECT_EQ(amd64.get_cpu_type(), CPUType::TypeAMDX86);
}

// The lscpu failure is caught separately by each question: the type falls back to Intel and the id
// stays empty, each with its own warning. The final check then treats the empty id as untested and
// warns instead of throwing.
TEST(CpuType, X86WithoutLscpuIsIntelWithAWarningAndAnUntestedModel) {
    LogCapture log;
    CPUModel model(failing_lscpu("x86_64"));
    EXPECT_EQ(model.get_cpu_type(), CPUType::TypeIntelX86);
    EXPECT_TRUE(log.contains("[WARNING] Error getting CPU type: [Errno 2] No such file or directory"));
    EXPECT_EQ(model.get_x86_cpu_id(), std::nullopt);
    EXPECT_TRUE(log.contains("[WARNING] Error getting CPU ID: "));
    model.x86_cpu_check();
    EXPECT_TRUE(log.contains("[WARNING] Current X86 CPU model has not been tested and verified, potential "
                             "compatibility issues may exist."));
}

TEST(CpuType, AnswersAreWorkedOutOnce) {
    int machine_calls = 0;
    int lscpu_calls = 0;
    // The lambdas count through references, so the counters must outlive the model, and the counts
    // add up in the same place even if the probe is copied.
    CpuProbe p{"/", [&] { ++machine_calls; return std::string("x86_64"); },
               [&] { ++lscpu_calls; return std::string(kIntelLscpu); }};
    CPUModel model(p);
    for (int i = 0; i < 3; ++i) {
        model.get_cpu_type();
        model.is_hyperthreading_enabled();
        model.get_x86_cpu_id();
    }
    // Three rounds of three questions make nine calls, yet the machine name is fetched once. The
    // type, the hyperthreading flag and the id each fetch the lscpu text for themselves once and
    // then keep their answer.
    EXPECT_EQ(machine_calls, 1);
    EXPECT_EQ(lscpu_calls, 3);  // one per kind of answer
}

TEST(CpuType, StoredTextsRoundTripAndShowTheirFamily) {
    struct Case {
        CPUType type;
        std::string stored;
        std::string shown;
    };
    // The stored text has to lead back to the exact type, while the shown text may be shared: T5B,
    // T5C and T5E all show the same family. ARM models are stored as their register id, except
    // LARK_BOARD, which is stored by name.
    const Case cases[] = {
        {CPUType::OTHER, "OTHER", "OTHER"},
        {CPUType::OstrelT5, std::string(CpuModelIds::OSTRELCPU_T5_ID), "OstrelT5"},
        {CPUType::OstrelT5B, std::string(CpuModelIds::OSTRELCPU_T5B_ID), "OstrelT5 high-performance"},
        {CPUType::OstrelT5C, std::string(CpuModelIds::OSTRELCPU_T5C_ID), "OstrelT5 high-performance"},
        {CPUType::OstrelT5E, std::string(CpuModelIds::OSTRELCPU_T5E_ID), "OstrelT5 high-performance"},
        {CPUType::OstrelT5F, std::string(CpuModelIds::OSTRELCPU_T5F_ID), "OstrelT5 professional"},
        {CPUType::OstrelT5G, std::string(CpuModelIds::OSTRELCPU_T5G_ID), "OstrelT5 professional"},
        {CPUType::LARK_BOARD, "LARK_BOARD", "LARK_BOARD"},
        {CPUType::TypeIntelX86, "TypeIntelX86", "IntelX86"},
        {CPUType::TypeAMDX86, "TypeAMDX86", "AMDX86"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPUModel::cpu_type_to_string(c.type), c.stored);
        EXPECT_EQ(CPUModel::string_to_cpu_type(c.stored), c.type);
        EXPECT_EQ(CPUModel::cpu_type_string_to_show(c.stored), c.shown);
    }
    // The board's register id is not its stored text, so reading it back gives OTHER. The same
    // holds for the shown text "IntelX86", whose stored form is "TypeIntelX86"; shown texts must
    // not be saved in place of stored ones.
    EXPECT_EQ(CPUModel::string_to_cpu_type(CpuModelIds::OSTRELCPU_LARK_BOARD_ID), CPUType::OTHER);
    EXPECT_EQ(CPUModel::string_to_cpu_type("IntelX86"), CPUType::OTHER);
    EXPECT_EQ(CPUModel::cpu_type_string_to_show("garbage"), "OTHER");
    // The board belongs to the Ostrel family although it is stored and shown under its own name.
    EXPECT_TRUE(CPUModel::is_ostrel_type(CPUType::LARK_BOARD));
    EXPECT_FALSE(CPUModel::is_ostrel_type(CPUType::OTHER));
    EXPECT_FALSE(CPUModel::is_ostrel_type(CPUType::TypeIntelX86));
}

TEST(Hyperthreading, ThreadsPerCoreAboveOne) {
    struct Case {
        std::string lscpu;
        bool expected;
        bool warns;
    };
    // The first thread line decides, so 1 followed by 2 means no hyperthreading. A missing line
    // quietly gives false, whereas a value that is no number gives false with a warning.
    const Case cases[] = {
        {kIntelLscpu, true, false},
        {"Thread(s) per core:  1\nThread(s) per core:  2\n", false, false},
        {"Core(s) per socket: 4\n", false, false},
        {"Thread(s) per core: many\n", false, true},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps a warning from an earlier case from satisfying or
        // spoiling this one's check.
        LogCapture log;
        CPUModel model(probe("aarch64", c.lscpu));
        EXPECT_EQ(model.is_hyperthreading_enabled(), c.expected) << c.lscpu;
        EXPECT_EQ(log.contains("[WARNING] Error getting hyperthreading_enabled: "), c.warns) << c.lscpu;
    }
    LogCapture log;
    CPUModel failing(failing_lscpu("aarch64"));
    EXPECT_FALSE(failing.is_hyperthreading_enabled());
    EXPECT_TRUE(log.contains("[WARNING] Error getting hyperthreading_enabled: [Errno 2]"));
}

TEST(Hyperthreading, InterruptWhileAskingIsPassedOn) {
    // Other lscpu failures become false plus a warning, as the previous test shows.
    // DataSavingError must not be swallowed that way, or an interrupt during the question would be
    // lost.
    CpuProbe p{"/", [] { return std::string("aarch64"); },
               []() -> std::string { throw DataSavingError(2); }};
    CPUModel model(p);
    EXPECT_THROW(model.is_hyperthreading_enabled(), DataSavingError);
}

TEST(X86CpuId, VendorFamilyAndModelWithoutTheModelNameLine) {
    CPUModel model(probe("x86_64", kIntelLscpu));
    EXPECT_EQ(model.get_x86_cpu_id(), "GenuineIntel_6_63");

    // Unlike the vendor used for the type, repeated family and model lines overwrite earlier ones:
    // family 23 then 25 and model 1 then 17 give 25_17. The closing "Model name" line must not be
    // mistaken for "Model", or the id would end in text.
    CPUModel last_wins(probe("x86_64", "Vendor ID: AuthenticAMD\nCPU family: 23\nModel: 1\nCPU family: 25\n"
                                       "Model: 17\nModel name: AMD thing\n"));
    EXPECT_EQ(last_wins.get_x86_cpu_id(), "AuthenticAMD_25_17");

    LogCapture log;
    // An empty "Model:" value counts as missing, and "Model name: X" does not fill the gap. With
    // any part missing there is no id, and the warning lists what was found.
    CPUModel incomplete(probe("x86_64", "Vendor ID: GenuineIntel\nModel name: X\nModel:\n"));
    EXPECT_EQ(incomplete.get_x86_cpu_id(), std::nullopt);
    EXPECT_TRUE(log.contains("[WARNING] Incomplete CPU info - Vendor:GenuineIntel, Family:, Model:"));
}

TEST(X86CpuCheck, WarnsOnlyForUntestedX86Models) {
    struct Case {
        std::string machine;
        std::string lscpu;
        bool warns;
    };
    // GenuineIntel_6_63 and AuthenticAMD_25_17 count as tested, GenuineIntel_6_85 does not. An
    // incomplete id warns as well. The aarch64 row repeats the untested Intel text and stays
    // silent, because the check is for x86 machines only.
    const Case cases[] = {
        {"x86_64", kIntelLscpu, false},
        {"x86_64", "Vendor ID: AuthenticAMD\nCPU family: 25\nModel: 17\n", false},
        {"x86_64", "Vendor ID: GenuineIntel\nCPU family: 6\nModel: 85\n", true},
        {"x86_64", "Vendor ID: GenuineIntel\n", true},
        {"aarch64", "Vendor ID: GenuineIntel\nCPU family: 6\nModel: 85\n", false},
    };
    for (const auto& c : cases) {
        LogCapture log;
        CPUModel model(probe(c.machine, c.lscpu));
        model.x86_cpu_check();
        EXPECT_EQ(log.contains("Current X86 CPU model has not been tested and verified"), c.warns) << c.lscpu;
        if (c.machine == "x86_64") {
            EXPECT_TRUE(log.contains("[DEBUG] cpu_id: ")) << c.lscpu;
        }
    }
}

TEST(RunLscpu, RunsTheRealCommandWhenPresent) {
    // The real command is optional on a test machine, so its absence skips the test rather than
    // failing it.
    if (!std::filesystem::exists("/usr/bin/lscpu")) GTEST_SKIP() << "no /usr/bin/lscpu here";
    std::string out = run_lscpu();
    EXPECT_NE(out.find("Architecture:"), std::string::npos) << out;
}

// The sort goes by event first, then by the CPU number of the sccl, then by device. Two events on
// two sccls with four ddrc devices each make the 16 names below, with all flux_rd entries before
// the first flux_wr.
TEST(CorvoEvent, TwoScclsAreOrderedEventByEventThenByCpumask) {
    CorvoEvent events(std::filesystem::path(OSTPROF_FIXTURES_DIR) / "sys_two_sccl");
    // sccl3 holds CPU 0 and sccl1 CPU 48, so sccl3's devices come first in
    // every event group although sccl1 sorts first by name.
    const std::vector<std::string> ddrc = {
        "vexo_sccl3_ddrc0/flux_rd/", "vexo_sccl3_ddrc1/flux_rd/", "vexo_sccl3_ddrc2/flux_rd/",
        "vexo_sccl3_ddrc3/flux_rd/", "vexo_sccl1_ddrc0/flux_rd/", "vexo_sccl1_ddrc1/flux_rd/",
        "vexo_sccl1_ddrc2/flux_rd/", "vexo_sccl1_ddrc3/flux_rd/", "vexo_sccl3_ddrc0/flux_wr/",
        "vexo_sccl3_ddrc1/flux_wr/", "vexo_sccl3_ddrc2/flux_wr/", "vexo_sccl3_ddrc3/flux_wr/",
        "vexo_sccl1_ddrc0/flux_wr/", "vexo_sccl1_ddrc1/flux_wr/", "vexo_sccl1_ddrc2/flux_wr/",
        "vexo_sccl1_ddrc3/flux_wr/",
    };
    EXPECT_EQ(events.ddrc_events(), ddrc);
    // The HHA devices have no rx_outer event, so there are two groups.
    const std::vector<std::string> hha = {
        "vexo_sccl3_hha0/rx_ops_num/", "vexo_sccl3_hha1/rx_ops_num/", "vexo_sccl1_hha0/rx_ops_num/",
        "vexo_sccl1_hha1/rx_ops_num/", "vexo_sccl3_hha0/rx_sccl/",    "vexo_sccl3_hha1/rx_sccl/",
        "vexo_sccl1_hha0/rx_sccl/",    "vexo_sccl1_hha1/rx_sccl/",
    };
    EXPECT_EQ(events.hha_events(), hha);
    // The value is the CPU number read from the sccl's cpumask, the same number that decides the
    // order of the event lists.
    const std::map<std::string, long long> numa = {{"vexo_sccl1", 48}, {"vexo_sccl3", 0}};
    EXPECT_EQ(events.numa_dict(), numa);
}

TEST(CorvoEvent, DdrcOnlyMachineWithReadDataEventsAndAnUnknownSccl) {
    TempTree tree;
    // These devices offer read_data and write_data in place of flux_rd and flux_wr. The masks put
    // sccl9 at CPU 96 and sccl10 at CPU 32, so with the maskless device at 0 the order in each
    // event group is other, sccl10, sccl9.
    for (std::string sccl : {"vexo_sccl9", "vexo_sccl10"}) {
        for (std::string d : {"0", "1"}) {
            std::string dir = "sys/devices/" + sccl + "_ddrc" + d + "/";
            tree.write(dir + "cpumask", sccl == "vexo_sccl9" ? "96\n" : "32\n");
            tree.write(dir + "events/read_data", "config=0x1");
            tree.write(dir + "events/write_data", "config=0x2");
        }
    }
    // A device of an sccl without a cpumask entry counts as CPU 0.
    tree.write("sys/devices/other_ddrc0/events/read_data", "config=0x1");
    tree.write("sys/devices/other_ddrc0/events/write_data", "config=0x2");
    CorvoEvent events(tree.root());
    const std::vector<std::string> expected = {
        "other_ddrc0/read_data/",       "vexo_sccl10_ddrc0/read_data/",  "vexo_sccl10_ddrc1/read_data/",
        "vexo_sccl9_ddrc0/read_data/",  "vexo_sccl9_ddrc1/read_data/",   "other_ddrc0/write_data/",
        "vexo_sccl10_ddrc0/write_data/", "vexo_sccl10_ddrc1/write_data/", "vexo_sccl9_ddrc0/write_data/",
        "vexo_sccl9_ddrc1/write_data/",
    };
    EXPECT_EQ(events.ddrc_events(), expected);
    EXPECT_TRUE(events.hha_events().empty());
}

TEST(CorvoEvent, NoUncoreDevicesGiveEmptyLists) {
    TempTree tree;
    tree.write("sys/devices/system/uevent", "x");
    CorvoEvent events(tree.root());
    EXPECT_TRUE(events.ddrc_events().empty());
    EXPECT_TRUE(events.hha_events().empty());
    // Even a tree into which nothing was written must give empty lists instead of an exception.
    TempTree empty;
    CorvoEvent nothing(empty.root());
    EXPECT_TRUE(nothing.ddrc_events().empty());
}

TEST(CorvoEvent, UnreadableOrMalformedCpumaskFailsConstruction) {
    // The mask has to be a single CPU number: a range such as 0-3, an empty file and plain text
    // all make the constructor throw, so no object with a guessed order comes into being.
    for (std::string content : {"0-3\n", "", "abc"}) {
        TempTree tree;
        tree.write("sys/devices/vexo_sccl1_hha0/cpumask", content);
        tree.write("sys/devices/vexo_sccl1_hha0/events/rx_outer", "x");
        EXPECT_THROW(CorvoEvent{tree.root()}, std::runtime_error) << content;
    }
    // A vexo_sccl device without a cpumask file throws as well, unlike other_ddrc0 in the test
    // above, which is accepted and counted as CPU 0.
    TempTree missing;
    missing.write("sys/devices/vexo_sccl1_ddrc0/events/flux_rd", "x");
    EXPECT_THROW(CorvoEvent{missing.root()}, std::runtime_error);
}

}  // namespace
}  // namespace ostprof
