// The program's vocabulary: keys and group names of the result file, table
// names, metric row names, PMU event names per processor model and numeric
// constants. Changing a text here changes the result file format.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostprof {

// KILO, MILLION and BILLION are 64-bit, so a product with an int is computed in 64 bits: 3 *
// BILLION gives 3000000000, which a 32-bit int could not hold. ONE_THOUSAND is a plain int, so
// 3000000 * ONE_THOUSAND overflows unless one side is widened first.
struct DataFormatConstants {
    static constexpr int64_t KILO = 1024;
    static constexpr int64_t MILLION = 1048576;
    // A decimal 10^9, whereas KILO and MILLION are the binary 1024 and 1024 * 1024. The three are
    // not steps of one ladder: MILLION * KILO is 1073741824, not this value.
    static constexpr int64_t BILLION = 1000000000;
    static constexpr int DECIMAL_PLACES_4 = 4;
    static constexpr int DECIMAL_PLACES_2 = 2;
    static constexpr int DECIMAL_PLACES_0 = 0;
    static constexpr int TOPDOWN_L1_SUM = 100;
    static constexpr int ONE_THOUSAND = 1000;
    static constexpr int L2_LATENCY_MIN = 20;
    static constexpr int L2_LATENCY_MAX = 80;
    static constexpr int L3_LATENCY_THRESHOLD = 100;
    static constexpr int WARN_THREAD_NUM = 1000;
    static constexpr int64_t INT32_MAX_VALUE = 2147483647;
};

struct CommandLineArgument {
    // The largest 32-bit signed value, 2147483647. It survives narrowing to int, but adding a
    // start time to it in int would overflow, so do such sums in 64 bits.
    static constexpr int64_t COLLECT_DURATION = DataFormatConstants::INT32_MAX_VALUE;
    static constexpr double COLLECT_INTERVAL = 1.0;
};

// Call-tree drawing of the hotspot report.
struct ReportStr {
    // This prefix, the two branch prefixes and HOTSPOT_SUB_BRANCH_SPACE are each four columns
    // wide, which keeps nested levels aligned. In UTF-8 a box character takes three bytes, so this
    // text has 6 bytes and a branch prefix 10; pad by displayed columns, not by size().
    inline static const std::string HOTSPOT_MID_FUNC = "\u2502   ";
    inline static const std::string HOTSPOT_MID_BRANCH = "\u251c\u2500\u2500 ";
    inline static const std::string HOTSPOT_LAST_BRANCH = "\u2514\u2500\u2500 ";
    inline static const std::string HOTSPOT_SUB_BRANCH_SPACE = "    ";
    inline static const std::string HOTSPOT_DEFAULT_SAPCE = "         ";
};

// Excel limits a sheet name to 31 characters. The longest name here, "Hotspot Time Callstack", has
// 22, which leaves 9 for a suffix.
struct SheetNameConstants {
    inline static const std::string C_HOTSPOT_SUMMARY = "Hotspot Summary";
    inline static const std::string C_HOTSPOT_TIME_SERIES = "Hotspot Time";
    inline static const std::string C_HOTSPOT_TIME_CALLSTACK = "Hotspot Time Callstack";
};

// String comparison is exact, so use the constant instead of retyping its text: HYPTER_THREAD
// holds "Hyper Thread" and CPU_TYPE holds "Cpu Type". The order of declaration matters too. The
// lists further down are built from the strings above them, and an initialiser here can name only
// members already declared, so a string has to stay above each list that uses it.
struct DataNameConstants {
    // Result-file structure keys.
    inline static const std::string COMMAND = "command";
    inline static const std::string SYSTEM_ARCHITECTURE = "System Architecture";
    inline static const std::string SYSTEM_INFO = "System Info";
    inline static const std::string CPU_TYPE = "Cpu Type";
    inline static const std::string HYPTER_THREAD = "Hyper Thread";
    inline static const std::string CPU_NUM = "CPU-NUM";
    inline static const std::string MODEL_NAME = "Model Name";
    inline static const std::string VENDOR_ID = "Vendor ID";
    inline static const std::string MICRO_INDICATOR = "Micro Indicator";
    inline static const std::string MACRO_INDICATOR = "Macro Indicator";
    inline static const std::string COUNTING_METRICS = "Counting Metrics";
    inline static const std::string SPE_METRICS = "SPE Metrics";
    inline static const std::string CORE_METRICS = "Core Metric";
    inline static const std::string UNCORE_METRICS = "Uncore Metric";
    inline static const std::string DEVICE_METRICS = "Device Metric";
    inline static const std::string HEADER = "header";
    inline static const std::string DATA = "data";
    inline static const std::string TIME = "time";
    inline static const std::string TIME_NUM = "time_num";
    inline static const std::string CPU = "CPU";
    inline static const std::string NA = "N/A";

    // Categories.
    inline static const std::string CPU_METRICS = "CPU Metrics";
    inline static const std::string MEMORY_ACCESS_METRICS = "Memory Access Metrics";
    inline static const std::string IO_METRICS = "IO Metrics";
    inline static const std::string NET_METRICS = "Net Metrics";

    // Table names.
    inline static const std::string LOAD_AVERAGE = "Load_avg";
    inline static const std::string CPU_PERCENTAGE = "CPU_percent";
    inline static const std::string CPU_STATUS = "CPU_stat";
    inline static const std::string CPU_FREQUENCY = "CPU_freq";
    inline static const std::string MEMORY_INFO = "Mem_info";
    inline static const std::string SWAP_MEMORY = "Swap_mem";
    inline static const std::string IO_INFO = "IO_info";
    inline static const std::string NETWORK_INFO = "Net_info";
    inline static const std::string SOFT_IRQS = "Softirqs";
    inline static const std::string COMMON_MICROARCH = "Common Microarchitecture Metrics";
    inline static const std::string TOPDOWN = "Topdown";
    inline static const std::string OS_METRICS = "OS Metrics";
    inline static const std::string INSTRUCTION = "INSTRUCTION";
    inline static const std::string DDRC = "DDRC";
    inline static const std::string HHA = "HHA";
    inline static const std::string PA = "PA";
    inline static const std::string PCIE = "PCIE";
    inline static const std::string MISS_LATENCY = "Miss Latency";
    inline static const std::string L2_MISS_LATENCY = "L2 Miss Latency";
    inline static const std::string L3_MISS_LATENCY = "L3 Miss Latency";
    inline static const std::string HOTSPOT = "Hotspot";
    inline static const std::string HOTSPOT_C = "hotspot_c";

    // The four category lists do not overlap: 9 tables here, 7 for memory access, 3 for IO and 1
    // for net, 20 in all. Put a new table in exactly one of them, since CATEGORY_TABLES copies the
    // lists and would otherwise carry it under two categories. HOTSPOT and HOTSPOT_C are in none.
    inline static const std::vector<std::string> CPU_METRICS_LIST = {
        COMMON_MICROARCH, TOPDOWN, OS_METRICS, INSTRUCTION, LOAD_AVERAGE,
        SOFT_IRQS, CPU_STATUS, CPU_FREQUENCY, CPU_PERCENTAGE};
    inline static const std::vector<std::string> MEMORY_ACCESS_METRICS_LIST = {
        DDRC, HHA, MISS_LATENCY, L2_MISS_LATENCY, L3_MISS_LATENCY, MEMORY_INFO, SWAP_MEMORY};
    inline static const std::vector<std::string> IO_METRICS_LIST = {PCIE, PA, IO_INFO};
    inline static const std::vector<std::string> NET_METRICS_LIST = {NETWORK_INFO};
    // The same four names in the same order as the keys of CATEGORY_TABLES. The two are written
    // out separately, so a new category has to be added to both to keep them in step.
    inline static const std::vector<std::string> GET_TIME_GROUP_LIST = {
        CPU_METRICS, MEMORY_ACCESS_METRICS, IO_METRICS, NET_METRICS};
    // Category name and its tables, in file order.
    inline static const std::vector<std::pair<std::string, std::vector<std::string>>> CATEGORY_TABLES = {
        {CPU_METRICS, CPU_METRICS_LIST},
        {MEMORY_ACCESS_METRICS, MEMORY_ACCESS_METRICS_LIST},
        {IO_METRICS, IO_METRICS_LIST},
        {NET_METRICS, NET_METRICS_LIST}};

    // Holds the plain MISS_LATENCY alone; a search for "L2 Miss Latency" or "L3 Miss Latency"
    // finds nothing here, though both are tables of the memory access category.
    inline static const std::vector<std::string> SPE_COLLECT_INDICATORS = {MISS_LATENCY};

    // Chart titles of the common microarchitecture table.
    inline static const std::string COMMON_MICROARCH_IPC = "Common Microarchitecture Metrics - IPC";
    inline static const std::string COMMON_MICROARCH_INSTRUCTIONS = "Common Microarchitecture Metrics - INSTRUCTIONS";
    inline static const std::string COMMON_MICROARCH_MPKI_AND_BPKI = "Common Microarchitecture Metrics - MPKI & BPKI";
    inline static const std::string COMMON_MICROARCH_L1_AND_L2_MPKI = "Common Microarchitecture Metrics - L1 & L2 MPKI";
    inline static const std::string COMMON_MICROARCH_TLB_MPKI = "Common Microarchitecture Metrics - TLB MPKI";

    // Device labels and column names.
    inline static const std::string DDRC_DEVICE = "DDRC DEVICE";
    inline static const std::string HHA_DEVICE = "HHA DEVICE";
    inline static const std::string PA_DEVICE = "PA DEVICE";
    inline static const std::string PCIE_DEVICE = "PCIE DEVICE";
    inline static const std::string NUMA = "NUMA";
    // Differs from NUMA only in case, which string comparison respects, so "numa" and "NUMA" are
    // two different keys. The same holds for DEVICE and LOWER_DEVICE.
    inline static const std::string LOWER_NUMA = "numa";
    inline static const std::string DEVICE = "DEVICE";
    inline static const std::string LOWER_DEVICE = "device";
    // The unit is part of the column name, so values stored under it have to be in MB/s already,
    // and a lookup needs the whole text "PA2Ring_bw MB/s". The link0 to link3 names are separate
    // columns.
    inline static const std::string PA2RING_BW_NAME = "PA2Ring_bw MB/s";
    inline static const std::string PA2RING_LINK0_BW_NAME = "PA2Ring_link0_bw MB/s";
    inline static const std::string PA2RING_LINK1_BW_NAME = "PA2Ring_link1_bw MB/s";
    inline static const std::string PA2RING_LINK2_BW_NAME = "PA2Ring_link2_bw MB/s";
    inline static const std::string PA2RING_LINK3_BW_NAME = "PA2Ring_link3_bw MB/s";
    inline static const std::string RING2PA_BW_NAME = "Ring2PA_bw MB/s";
    inline static const std::string RING2PA_LINK0_BW_NAME = "Ring2PA_link0_bw MB/s";
    inline static const std::string RING2PA_LINK1_BW_NAME = "Ring2PA_link1_bw MB/s";
    inline static const std::string RING2PA_LINK2_BW_NAME = "Ring2PA_link2_bw MB/s";
    inline static const std::string RING2PA_LINK3_BW_NAME = "Ring2PA_link3_bw MB/s";
    inline static const std::string PCIE_RX_RD_BW_NAME = "rx_rd_bw MB/s";
    inline static const std::string PCIE_RX_WR_BW_NAME = "rx_wr_bw MB/s";
    inline static const std::string DDRC_RD_BW_METRIC_NAME = "ddrc_rd_bw MB/s";
    inline static const std::string DDRC_WR_BW_METRIC_NAME = "ddrc_wr_bw MB/s";

    // PA interval file keys.
    inline static const std::string NAME = "name";
    inline static const std::string QRLK_BANDWIDTH = "qrlk_bandwidth";
    inline static const std::string TIMESTAMP = "timestamp";
    inline static const std::string DATA_LIST = "data_list";
    inline static const std::string VALUE = "value";
    inline static const std::string LABEL = "label";
    inline static const std::string LINK = "link";
    inline static const std::string DIRECTION = "direction";
    inline static const std::string PATH = "path";
    inline static const std::string H2D = "h2d";
    inline static const std::string D2H = "d2h";
    inline static const std::string VERSION = "version";
    inline static const std::string DESC = "desc";
    inline static const std::string PA_DESC = "qrlk bandwidth info, unit is 'MB/s'.";
    // The in_ fields pair with the PA2Ring columns and the out_ fields with the Ring2PA columns:
    // in PA_COLUMN_ATTR_MAP, "PA2Ring_link2_bw MB/s" goes to in_link2 and "Ring2PA_link2_bw MB/s"
    // to out_link2. The two bandwidth names without a link number have no entry in that map.
    inline static const std::string IN_LINK0 = "in_link0";
    inline static const std::string IN_LINK1 = "in_link1";
    inline static const std::string IN_LINK2 = "in_link2";
    inline static const std::string IN_LINK3 = "in_link3";
    inline static const std::string OUT_LINK0 = "out_link0";
    inline static const std::string OUT_LINK1 = "out_link1";
    inline static const std::string OUT_LINK2 = "out_link2";
    inline static const std::string OUT_LINK3 = "out_link3";
    // Per-link PA column to its topology field, in column order.
    inline static const std::vector<std::pair<std::string, std::string>> PA_COLUMN_ATTR_MAP = {
        {PA2RING_LINK0_BW_NAME, IN_LINK0}, {PA2RING_LINK1_BW_NAME, IN_LINK1},
        {PA2RING_LINK2_BW_NAME, IN_LINK2}, {PA2RING_LINK3_BW_NAME, IN_LINK3},
        {RING2PA_LINK0_BW_NAME, OUT_LINK0}, {RING2PA_LINK1_BW_NAME, OUT_LINK1},
        {RING2PA_LINK2_BW_NAME, OUT_LINK2}, {RING2PA_LINK3_BW_NAME, OUT_LINK3}};

    // Top-down and instruction keys used inside computations.
    inline static const std::string RETIRNG = "retiring";
    inline static const std::string FRONTEND_BOUND = "frontend_bound";
    inline static const std::string BACKEND_BOUND = "backend_bound";
    inline static const std::string BAD_SPECULATION = "bad_speculation";
    inline static const std::string FETCH_LATENCY_BOUND = "fetch_latency_bound";
    inline static const std::string FETCH_BANDWIDTH_BOUND = "fetch_bandwidth_bound";
    inline static const std::string BRANCH_MISPREDICTS = "branch_mispredicts";
    inline static const std::string MACHINE_CLEARS = "machine_clears";
    inline static const std::string INST_SPEC = "inst_spec";
    inline static const std::string INST_RETIRED = "inst_retired";
    // From here to DMB_SPEC the texts are keys for counts, while CollectEvents uses the same
    // identifiers for the events themselves: LD_SPEC is "ld_spec" here and "r70" there. Qualify
    // the name with the right struct; a mix-up still compiles, since both are strings.
    inline static const std::string LD_SPEC = "ld_spec";
    inline static const std::string ST_SPEC = "st_spec";
    // The Memory(%) row takes this single count. It is not the sum of LD_SPEC and ST_SPEC, which
    // feed only their own indented rows.
    inline static const std::string LDST_SPEC = "ldst_spec";
    inline static const std::string DP_SPEC = "dp_spec";
    inline static const std::string ASE_SPEC = "ase_spec";
    inline static const std::string VFP_SPEC = "vfp_spec";
    inline static const std::string CRYPTO_SPEC = "crypto_spec";
    // INSTRUCTION_MAPPING uses each of the three branch keys twice, once for its own row and once
    // in the Branches(%) total: counts of 10, 3 and 2 give 15 for the total. The three barrier
    // keys below work the same way, so adding up the whole table would count them twice.
    inline static const std::string BR_IMMED_SPEC = "br_immed_spec";
    inline static const std::string BR_RETURN_SPEC = "br_return_spec";
    inline static const std::string BR_INDIRECT_SPEC = "br_indirect_spec";
    inline static const std::string ISB_SPEC = "isb_spec";
    inline static const std::string DSB_SPEC = "dsb_spec";
    inline static const std::string DMB_SPEC = "dmb_spec";

    // Comparison vocabulary.
    inline static const std::vector<std::string> DEFAULT_TABLE_HEADER = {"Metric", "Before", "After", "Diff"};
    inline static const std::vector<std::string> HOTSPOT_TABLE_HEADER = {"Function", "Percent Before", "Percent After", "Diff"};
    inline static const std::string TOP_TEN_DIFF_TABLE_NAME = "Top diff";
    inline static const std::string DDRC_TABLE_NAME = "DDRC";
    inline static const std::string DDRC_SUMMARY_TABLE_NAME = "DDRC summary";
    inline static const std::vector<std::pair<std::string, std::string>> TABLE_WITH_SUMMARY = {
        {IO_INFO, "IO_info Summary"}, {NETWORK_INFO, "Net_info Summary"}, {PCIE, "PCIe Summary"}, {PA, "PA Summary"}};
    // Has the same four keys in the same order as TABLE_WITH_SUMMARY, which gives the title while
    // this gives the metrics. A title cannot be made by appending a word to the key: PCIE is
    // "PCIE" but its title is "PCIe Summary". Being a vector of pairs, this has no lookup by key;
    // a search walks it and has to cope with a table that is not listed.
    inline static const std::vector<std::pair<std::string, std::vector<std::string>>> SUMMARY_TABLE_METRIC_DICT = {
        {IO_INFO, {"tps", "rkB/s", "wkB/s", "dkB/s", "areq-sz", "aqu-sz", "await", "%util"}},
        {NETWORK_INFO, {"rxpck/s", "txpck/s", "rxkB/s", "txkB/s", "rxcmp/s", "txcmp/s", "rxmcst/s", "%ifutil"}},
        {PCIE, {PCIE_RX_RD_BW_NAME, PCIE_RX_WR_BW_NAME}},
        {PA, {PA2RING_BW_NAME, RING2PA_BW_NAME}}};

    // The note printed under a terminal table, or nothing for tables without one.
    static std::optional<std::string> get_description(const std::string& table_name);
};

// The two leading blanks of a sub-row are part of its text, so "  Load(%)" is found only with
// them, and trimming a name before a lookup breaks the match. Some identifiers also exist in
// DataNameConstants: inside this struct SOFT_IRQS is a list of rows, while
// DataNameConstants::SOFT_IRQS is the table name "Softirqs".
struct ReportNewMetrics {
    // The rows of TOPDOWN_METRICS without the last one, "  Resource Bound(%)". This agrees with
    // CollectEvents::NOT_SUPPORT_RESOURCE, which lists types 2 and 6, so change the two together.
    inline static const std::vector<std::string> TOPDOWN_METRICS_B_AND_G = {
        "Retiring(%)", "Frontend Bound(%)", "  Fetch Latency Bound(%)", "  Fetch Bandwidth Bound(%)",
        "Bad Speculation(%)", "  Branch Mispredicts(%)", "  Machine Clears(%)", "Backend Bound(%)",
        "  Core Bound(%)", "  Memory Bound(%)"};
    inline static const std::vector<std::string> TOPDOWN_METRICS = {
        "Retiring(%)", "Frontend Bound(%)", "  Fetch Latency Bound(%)", "  Fetch Bandwidth Bound(%)",
        "Bad Speculation(%)", "  Branch Mispredicts(%)", "  Machine Clears(%)", "Backend Bound(%)",
        "  Core Bound(%)", "  Memory Bound(%)", "  Resource Bound(%)"};
    inline static const std::vector<std::string> TOPDOWN_METRICS_INTEL_X86 = {
        "Retiring(%)", "Frontend Bound(%)", "Bad Speculation(%)", "Backend Bound(%)"};
    // Holds the four rows of the Intel list in the same order and adds a fifth, so the first four
    // indexes mean the same in both.
    inline static const std::vector<std::string> TOPDOWN_METRICS_AMD_X86 = {
        "Retiring(%)", "Frontend Bound(%)", "Bad Speculation(%)", "Backend Bound(%)", "SMT Contention(%)"};
    inline static const std::vector<std::string> BASIC_MICROARCH_METRICS = {
        "IPC", "INSTRUCTIONS", "MPKI", "BPKI", "L1D MPKI", "L1I MPKI", "L2D MPKI", "L2I MPKI", "DTLB MPKI", "ITLB MPKI"};
    // One L2 MPKI row replaces the separate L2D and L2I rows, leaving 9 rows instead of 10. What
    // follows it shifts: DTLB MPKI is at index 8 in BASIC_MICROARCH_METRICS and at 7 here, so an
    // index is valid only with the list it was taken from.
    inline static const std::vector<std::string> BASIC_MICROARCH_METRICS_X86 = {
        "IPC", "INSTRUCTIONS", "MPKI", "BPKI", "L1D MPKI", "L1I MPKI", "L2 MPKI", "DTLB MPKI", "ITLB MPKI"};
    inline static const std::vector<std::string> SOFT_IRQS = {"NET_TX/s", "NET_RX/s", "BLOCK/s", "SCHED/s"};
    inline static const std::vector<std::string> OS_METRICS = {"context-switches", "migrations", "page-faults"};
    inline static const std::vector<std::string> HOTSPOT_METRICS = {
        "percentage", "function", "type", "cycles", "call stack", "stack percent"};
    // Sixteen rows, of which INSTRUCTION_MAPPING covers the first fifteen in the same order. Not
    // Retired(%) has no instruction keys there, so its value cannot come from adding up mapped
    // counts.
    inline static const std::vector<std::string> INSTRUCTION_METRICS = {
        "Memory(%)", "  Load(%)", "  Store(%)", "Integer(%)", "Floating Point(%)", "Advanced SIMD(%)",
        "Crypto(%)", "Branches(%)", "  Immediate(%)", "  Return(%)", "  Indirect(%)", "Barriers(%)",
        "  Instruction Synchronization(%)", "  Data Synchronization(%)", "  Data Memory(%)", "Not Retired(%)"};

    // Per-CPU tables of the report and their rows.
    inline static const std::vector<std::pair<std::string, std::vector<std::string>>> PER_CPU_METRICS_MAP = {
        {DataNameConstants::COMMON_MICROARCH, BASIC_MICROARCH_METRICS},
        {DataNameConstants::SOFT_IRQS, SOFT_IRQS},
        {DataNameConstants::OS_METRICS, OS_METRICS}};
    // Differs from PER_CPU_METRICS_MAP only in the microarchitecture rows; the table names are the
    // same, so a search by table name works on either.
    inline static const std::vector<std::pair<std::string, std::vector<std::string>>> PER_CPU_METRICS_MAP_X86 = {
        {DataNameConstants::COMMON_MICROARCH, BASIC_MICROARCH_METRICS_X86},
        {DataNameConstants::SOFT_IRQS, SOFT_IRQS},
        {DataNameConstants::OS_METRICS, OS_METRICS}};

    // Instruction-mix row to the instruction keys whose counts it adds up.
    inline static const std::vector<std::pair<std::string, std::vector<std::string>>> INSTRUCTION_MAPPING = {
        {"Memory(%)", {DataNameConstants::LDST_SPEC}},
        {"  Load(%)", {DataNameConstants::LD_SPEC}},
        {"  Store(%)", {DataNameConstants::ST_SPEC}},
        {"Integer(%)", {DataNameConstants::DP_SPEC}},
        {"Floating Point(%)", {DataNameConstants::VFP_SPEC}},
        {"Advanced SIMD(%)", {DataNameConstants::ASE_SPEC}},
        {"Crypto(%)", {DataNameConstants::CRYPTO_SPEC}},
        {"Branches(%)", {DataNameConstants::BR_IMMED_SPEC, DataNameConstants::BR_RETURN_SPEC, DataNameConstants::BR_INDIRECT_SPEC}},
        {"  Immediate(%)", {DataNameConstants::BR_IMMED_SPEC}},
        {"  Return(%)", {DataNameConstants::BR_RETURN_SPEC}},
        {"  Indirect(%)", {DataNameConstants::BR_INDIRECT_SPEC}},
        {"Barriers(%)", {DataNameConstants::ISB_SPEC, DataNameConstants::DSB_SPEC, DataNameConstants::DMB_SPEC}},
        {"  Instruction Synchronization(%)", {DataNameConstants::ISB_SPEC}},
        {"  Data Synchronization(%)", {DataNameConstants::DSB_SPEC}},
        {"  Data Memory(%)", {DataNameConstants::DMB_SPEC}}};
};

// PMU event names as the PMU library accepts them ("r" + hex is a raw code).
struct CollectEvents {
    // The constants down to DMB_SPEC have one text whatever the processor type; events whose code
    // varies by type are in the maps below and are looked up with for_model.
    inline static const std::string CPU_CYCLES = "cpu_cycles";
    inline static const std::string INST_RETIRED = "inst_retired";
    inline static const std::string INST_SPEC = "inst_spec";
    inline static const std::string EXEC_STALL_CYCLE = "r7001";
    inline static const std::string BR_MIS_PRED = "br_mis_pred";
    inline static const std::string RESOURCE_BOUND = "r7000";
    inline static const std::string INSTRUCTIONS = "instructions";
    inline static const std::string L1I_CACHE_REFILL = "l1i_cache_refill";
    inline static const std::string L1I_CACHE_PFETCH_REFILL = "r102f";
    inline static const std::string L1D_CACHE_REFILL = "l1d_cache_refill";
    inline static const std::string L2I_CACHE_REFILL = "l2i_cache_refill";
    inline static const std::string L2D_CACHE_REFILL = "l2d_cache_refill";
    inline static const std::string CACHE_MISSES = "cache-misses";
    inline static const std::string BRANCH_MISSES = "branch-misses";
    inline static const std::string DTLB_LOAD_MISSES = "dTLB-load-misses";
    inline static const std::string ITLB_LOAD_MISSES = "iTLB-load-misses";
    inline static const std::string CONTEXT_SWITCHES = "context-switches";
    inline static const std::string MIGRATIONS = "migrations";
    inline static const std::string PAGE_FAULTS = "page-faults";
    inline static const std::string LD_SPEC = "r70";
    inline static const std::string ST_SPEC = "r71";
    inline static const std::string LDST_SPEC = "r72";
    inline static const std::string DP_SPEC = "r73";
    inline static const std::string ASE_SPEC = "r74";
    inline static const std::string VFP_SPEC = "r75";
    inline static const std::string CRYPTO_SPEC = "r77";
    inline static const std::string BR_IMMED_SPEC = "r78";
    inline static const std::string BR_RETURN_SPEC = "r79";
    inline static const std::string BR_INDIRECT_SPEC = "r7a";
    inline static const std::string ISB_SPEC = "r7c";
    inline static const std::string DSB_SPEC = "r7d";
    inline static const std::string DMB_SPEC = "r7e";

    // Model-dependent events, keyed by the processor type's fixed number
    // (1 OstrelT5, 2 OstrelT5B, 3 OstrelT5C, 4 OstrelT5E, 5 OstrelT5F,
    // 6 OstrelT5G); the board and x86 types have no entry.
    using ModelEvents = std::map<int, std::string>;
    // Types 2 and 4 share a code, as do types 3 and 6, and the same pairs recur in FETCH_BUBBLE
    // and ROB_FLUSH. A new type needs its own entry in each of the five maps; without one,
    // for_model gives nullopt for that event.
    inline static const ModelEvents FETCH_BUBBLE_EQ_6 = {
        {1, "r201d"}, {2, "r2012"}, {3, "r1f22"}, {4, "r2012"}, {5, "r200f"}, {6, "r1f22"}};
    // Type 1 has a named event where the others have raw codes, so treat an entry as text and do
    // not parse it as a number.
    inline static const ModelEvents FETCH_BUBBLE = {
        {1, "fetch_bubble"}, {2, "r2011"}, {3, "r1f21"}, {4, "r2011"}, {5, "r200e"}, {6, "r1f21"}};
    inline static const ModelEvents ROB_FLUSH = {
        {1, "r2013"}, {2, "r2010"}, {3, "r2040"}, {4, "r2010"}, {5, "r2a17"}, {6, "r2040"}};
    // Read together with MEMSTALL_STORE: type 1 has "r7004" here and "r7005" there, while types 2
    // to 6 have "r7005" here and "r7006" there. The text "r7005" therefore stands for the load
    // event on types 2 to 6 and the store event on type 1, and cannot be interpreted without the
    // processor type.
    inline static const ModelEvents MEMSTALL_ANYLOAD = {
        {1, "r7004"}, {2, "r7005"}, {3, "r7005"}, {4, "r7005"}, {5, "r7005"}, {6, "r7005"}};
    inline static const ModelEvents MEMSTALL_STORE = {
        {1, "r7005"}, {2, "r7006"}, {3, "r7006"}, {4, "r7006"}, {5, "r7006"}, {6, "r7006"}};
    // Models without the resource-bound event "r7000" (OstrelT5B, OstrelT5G).
    inline static const std::vector<int> NOT_SUPPORT_RESOURCE = {2, 6};

    // The event of `events` for the processor type number, if it has one.
    static std::optional<std::string> for_model(const ModelEvents& events, int cpu_type_number);
};

struct EventGroup {
    // Negative, so it cannot collide with group numbers counted from 0. Keep it in a signed type:
    // converted to 32-bit unsigned it becomes 4294967295.
    static constexpr int DEFAULT_GROUP = -1;
};

}  // namespace ostprof
