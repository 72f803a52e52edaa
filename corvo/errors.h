// Error side of the binding: the library error and warning numbers, the
// PMU open error and its messages, and the calls that read the last error.
#pragma once

#include <optional>
#include <string>

#include "utils/exceptions.h"

namespace corvo {

// Error numbers of the PMU and symbol libraries.
struct Error {
    // Zero is also the default `number` of PmuOpenError, so an error built from a message alone
    // carries this value. Catch the exception, rather than test its number, to learn that an open
    // failed.
    static constexpr int SUCCESS = 0;
    // The COMMON numbers lie below both library runs, so code that sorts a number by range has to
    // handle 1 and 2 apart from 100 to 118 and 1000 to 1088.
    static constexpr int COMMON_ERR_NOMEM = 1;
    static constexpr int COMMON_ERR_WRITE = 2;
    // Lies well above both runs, so new LIBCORVO numbers can follow 1088 without meeting it. Code
    // that takes everything from 1000 upwards as a LIBCORVO number would include it by mistake.
    static constexpr int UNKNOWN_ERROR = 9999;

    // Has the same value as the first error of the LIBVARNEL run. The two names can't be told
    // apart at run time, and a switch with both as case labels doesn't compile.
    static constexpr int LIBVARNEL_ERR_BASE = 100;
    static constexpr int LIBVARNEL_ERR_KALLSYMS_INVALID = 100;
    static constexpr int LIBVARNEL_ERR_DWARF_FORMAT_FAILED = 101;
    static constexpr int LIBVARNEL_ERR_ELFIN_FOMAT_FAILED = 102;
    static constexpr int LIBVARNEL_ERR_OPEN_FILE_FAILED = 103;
    static constexpr int LIBVARNEL_ERR_NOT_FIND_PID = 104;
    static constexpr int LIBVARNEL_ERR_MAP_ADDR_MODULE_FAILED = 105;
    static constexpr int LIBVARNEL_ERR_MAP_KERNAL_ADDR_FAILED = 106;
    // Errors named for a pid have different numbers by library: 107 here, 1004 and 1018 among the
    // LIBCORVO numbers. A check for one doesn't match the others.
    static constexpr int LIBVARNEL_ERR_PARAM_PID_INVALID = 107;
    static constexpr int LIBVARNEL_ERR_STRCPY_OPERATE_FAILED = 108;
    static constexpr int LIBVARNEL_ERR_SNPRINF_OPERATE_FAILED = 109;
    static constexpr int LIBVARNEL_ERR_MAP_CODE_KERNEL_NOT_SUPPORT = 110;
    static constexpr int LIBVARNEL_ERR_MAP_CODE_FIND_ELF_FAILED = 111;
    static constexpr int LIBVARNEL_ERR_CMD_OPERATE_FAILED = 112;
    static constexpr int LIBVARNEL_ERR_FILE_NOT_RGE = 113;
    static constexpr int LIBVARNEL_ERR_START_SMALLER_END = 114;
    static constexpr int LIBVARNEL_ERR_STOUL_OPERATE_FAILED = 115;
    static constexpr int LIBVARNEL_ERR_FILE_INVALID = 116;
    static constexpr int LIBVARNEL_ERR_READ_BUILDID = 117;
    static constexpr int LIBVARNEL_ERR_BUILDID_TOO_LONG = 118;
    // The LIBCORVO run starts here and rises by one per line to 1088. Its first five numbers also
    // occur in Warning, so store with a number the call it came from: 1001 is
    // LIBCORVO_ERR_CHIP_TYPE_INVALID from errorno() but LIBCORVO_WARN_FAIL_GET_PROC from
    // get_warn().
    static constexpr int LIBCORVO_ERR_NO_AVAIL_PD = 1000;
    static constexpr int LIBCORVO_ERR_CHIP_TYPE_INVALID = 1001;
    static constexpr int LIBCORVO_ERR_FAIL_LISTEN_PROC = 1002;
    static constexpr int LIBCORVO_ERR_INVALID_CPULIST = 1003;
    static constexpr int LIBCORVO_ERR_INVALID_PIDLIST = 1004;
    static constexpr int LIBCORVO_ERR_INVALID_EVTLIST = 1005;
    // An error number, not a descriptor value: handle_pmu_open_error recognizes a failed open by
    // the descriptor -1, and the number is read separately.
    static constexpr int LIBCORVO_ERR_INVALID_PD = 1006;
    static constexpr int LIBCORVO_ERR_INVALID_EVENT = 1007;
    static constexpr int LIBCORVO_ERR_SPE_UNAVAIL = 1008;
    static constexpr int LIBCORVO_ERR_FAIL_GET_CPU = 1009;
    static constexpr int LIBCORVO_ERR_FAIL_GET_PROC = 1010;
    static constexpr int LIBCORVO_ERR_NO_PERMISSION = 1011;
    static constexpr int LIBCORVO_ERR_DEVICE_BUSY = 1012;
    static constexpr int LIBCORVO_ERR_DEVICE_INVAL = 1013;
    static constexpr int LIBCORVO_ERR_FAIL_MMAP = 1014;
    static constexpr int LIBCORVO_ERR_FAIL_RESOLVE_MODULE = 1015;
    static constexpr int LIBCORVO_ERR_KERNEL_NOT_SUPPORT = 1016;
    static constexpr int LIBCORVO_ERR_INVALID_METRIC_TYPE = 1017;
    static constexpr int LIBCORVO_ERR_INVALID_PID = 1018;
    static constexpr int LIBCORVO_ERR_INVALID_TASK_TYPE = 1019;
    static constexpr int LIBCORVO_ERR_INVALID_TIME = 1020;
    static constexpr int LIBCORVO_ERR_NO_PROC = 1021;
    static constexpr int LIBCORVO_ERR_TOO_MANY_FD = 1022;
    static constexpr int LIBCORVO_ERR_RAISE_FD = 1023;
    static constexpr int LIBCORVO_ERR_INVALID_PMU_DATA = 1024;
    static constexpr int LIBCORVO_ERR_FAILED_PMU_ENABLE = 1025;
    static constexpr int LIBCORVO_ERR_FAILED_PMU_DISABLE = 1026;
    static constexpr int LIBCORVO_ERR_FAILED_PMU_RESET = 1027;
    static constexpr int LIBCORVO_ERR_NOT_OPENED = 1028;
    static constexpr int LIBCORVO_ERR_QUERY_EVENT_TYPE_INVALID = 1029;
    static constexpr int LIBCORVO_ERR_QUERY_EVENT_LIST_FAILED = 1030;
    static constexpr int LIBCORVO_ERR_PATH_INACCESSIBLE = 1031;
    static constexpr int LIBCORVO_ERR_INVALID_SAMPLE_RATE = 1032;
    static constexpr int LIBCORVO_ERR_INVALID_FIELD_ARGS = 1033;
    static constexpr int LIBCORVO_ERR_FIND_FIELD_LOSS = 1034;
    static constexpr int LIBCORVO_ERR_COUNT_OVERFLOW = 1035;
    static constexpr int LIBCORVO_ERR_INVALID_GROUP_SPE = 1036;
    static constexpr int LIBCORVO_ERR_INVALID_GROUP_ALL_UNCORE = 1037;
    static constexpr int LIBCORVO_ERR_INVALID_TRACE_TYPE = 1038;
    static constexpr int LIBCORVO_ERR_INVALID_SYSCALL_FUN = 1039;
    static constexpr int LIBCORVO_ERR_QUERY_SYSCALL_LIST_FAILED = 1040;
    static constexpr int LIBCORVO_ERR_OPEN_SYSCALL_HEADER_FAILED = 1041;
    static constexpr int LIBCORVO_ERR_INVALID_BRANCH_SAMPLE_FILTER = 1042;
    static constexpr int LIBCORVO_ERR_BRANCH_JUST_SUPPORT_SAMPLING = 1043;
    static constexpr int LIBCORVO_ERR_RESET_FD = 1044;
    static constexpr int LIBCORVO_ERR_SET_FD_RDONLY_NONBLOCK = 1045;
    static constexpr int LIBCORVO_ERR_NOT_SUPPORT_CONFIG_EVENT = 1046;
    static constexpr int LIBCORVO_ERR_INVALID_BLOCKED_SAMPLE = 1047;
    static constexpr int LIBCORVO_ERR_NOT_SUPPORT_GROUP_EVENT = 1048;
    static constexpr int LIBCORVO_ERR_NOT_SUPPORT_SYSTEM_SAMPLE = 1049;
    static constexpr int LIBCORVO_ERR_INVALID_PMU_DEVICES_METRIC = 1050;
    static constexpr int LIBCORVO_ERR_INVALID_PMU_DEVICES_BDF = 1051;
    static constexpr int LIBCORVO_ERR_OPEN_INVALID_FILE = 1052;
    // The INVALID errors that name a BDF are spread over the run, at 1051, 1053 and 1064, so a
    // handler for such input has to list them one by one.
    static constexpr int LIBCORVO_ERR_INVALID_BDF_VALUE = 1053;
    static constexpr int LIBCORVO_ERR_NOT_SUPPORT_PCIE_BDF = 1054;
    static constexpr int LIBCORVO_ERR_NOT_SUPPORT_SMMU_BDF = 1055;
    static constexpr int LIBCORVO_ERR_INVALID_IOSMMU_DIR = 1056;
    static constexpr int LIBCORVO_ERR_INVALID_SMMU_NAME = 1057;
    static constexpr int LIBCORVO_ERR_NOT_SUPPORT_PCIE_COUNTING = 1058;
    static constexpr int LIBCORVO_ERR_OPEN_PCI_FILE_FAILD = 1059;
    static constexpr int LIBCORVO_ERR_INVALID_MTRIC_PARAM = 1060;
    static constexpr int LIBCORVO_ERR_PMU_DEVICES_NULL = 1061;
    static constexpr int LIBCORVO_ERR_CPUFREQ_NOT_CONFIG = 1062;
    static constexpr int LIBCORVO_ERR_CLUSTER_ID_OVERSIZE = 1063;
    static constexpr int LIBCORVO_ERR_INVALID_PMU_BDF_TYPE = 1064;
    static constexpr int LIBCORVO_ERR_INTERFACE_NOT_SUPPORT_X86 = 1065;
    static constexpr int LIBCORVO_ERR_NOT_SUPPORT_METRIC = 1066;
    static constexpr int LIBCORVO_ERR_INVALID_CPU_FREQ_PERIOD = 1067;
    static constexpr int LIBCORVO_ERR_PMU_DATA_NO_FOUND = 1068;
    static constexpr int LIBCORVO_ERR_INVALID_CGROUP_LIST = 1069;
    static constexpr int LIBCORVO_ERR_NOT_SUPPORT_PMU_FILE = 1070;
    static constexpr int LIBCORVO_ERR_INVALID_PMU_FILE = 1071;
    static constexpr int LIBCORVO_ERR_NOT_SUPPORT_PCIE_PORT = 1072;
    static constexpr int LIBCORVO_ERR_INVALID_EVTATTR = 1073;
    static constexpr int LIBCORVO_ERR_COUNT_MMAP_IS_NULL = 1074;
    static constexpr int LIBCORVO_ERR_ENABLE_USER_ACCESS_FAILED = 1075;
    static constexpr int LIBCORVO_ERR_ALLOCATE_REGISTER_FAILED = 1076;
    static constexpr int LIBCORVO_ERR_CHECK_USER_ACCESS = 1077;
    static constexpr int LIBCORVO_ERR_COUNTER_INDEX_IS_ZERO = 1078;
    static constexpr int LIBCORVO_ERR_BPF_ACT_FAILED = 1079;
    static constexpr int LIBCORVO_ERR_INVALID_BPF_PARAM = 1080;
    static constexpr int LIBCORVO_ERR_NULL_POINTER = 1081;
    static constexpr int LIBCORVO_ERR_BUFFER_CORRUPTED = 1082;
    static constexpr int LIBCORVO_ERR_NOT_SUPPORT_HWMETRIC = 1083;
    static constexpr int LIBCORVO_ERR_INVALID_HWMETRIC_ATTR = 1084;
    static constexpr int LIBCORVO_ERR_INVALID_MIN_LATENCY = 1085;
    static constexpr int LIBCORVO_ERR_INVALID_EVT_FILTER = 1086;
    static constexpr int LIBCORVO_ERR_INVALID_DATA_FILTER = 1087;
    // End of the unbroken run. The constants stand for numbers the library itself reports, so a
    // name added after this one needs the library's value, not just the next free number.
    static constexpr int LIBCORVO_ERR_NOT_SUPPORT_EXEC_ON = 1088;
};

// Warning numbers (read through get_warn, so they overlap the errors).
struct Warning {
    static constexpr int LIBCORVO_WARN_CTXID_LOST = 1000;
    static constexpr int LIBCORVO_WARN_FAIL_GET_PROC = 1001;
    static constexpr int LIBCORVO_WARN_INVALID_GROUP_HAS_UNCORE = 1002;
    static constexpr int LIBCORVO_WARN_PCIE_BIOS_NOT_NEWEST = 1003;
    static constexpr int LIBCORVO_WARN_INVALID_SMMU_BDF = 1004;
};

// Last error number and message of the calling thread.
int errorno();
// Returns a string of its own, which later library calls can't change. It describes the last
// error, so read it before another call that may fail.
std::string error();
// Compare the result with the names in Warning, not Error: 1002 is
// LIBCORVO_WARN_INVALID_GROUP_HAS_UNCORE here but LIBCORVO_ERR_FAIL_LISTEN_PROC from errorno().
int get_warn();
std::string get_warn_msg();

// A PMU session that could not be opened. Besides the message shown to the
// user it keeps what the library said: its error number and its own text.
class PmuOpenError : public ostprof::OstprofError {
public:
    // The base class is initialized before the members, so the prefixed text is built while
    // `message` is still intact and the move into error_message comes after. With "no access", the
    // base gets "PMU Open Error: no access" and error_message holds "no access".
    explicit PmuOpenError(std::string message, int number = 0, std::string info = {})
        : ostprof::OstprofError("PMU Open Error: " + message),
          error_message(std::move(message)),
          error_number(number),
          error_info(std::move(info)) {}
    std::string error_message;
    int error_number;
    // Empty unless the thrower passes it. The prefixed text doesn't include it by itself, so a
    // handler that wants the library's wording has to read this field.
    std::string error_info;
};

// Messages of a failed PMU open, keyed by library error number.
struct CorvoErrorMessages {
    // An empty optional marks a number outside the table. get() returns a text in both cases, so
    // use this call where the difference matters.
    static std::optional<std::string> message(int number);
    // "{collector} {message}" for a number of the table, else
    // "{collector} Failed to open PMU session. Error information: {error_info}".
    static std::string get(int number, const std::string& collector, const std::string& error_info);
};

// Called right after an open: reads the library's last error text and number,
// then raises PmuOpenError when `pmu_id` is -1.
void handle_pmu_open_error(int pmu_id, const std::string& collector);

}  // namespace corvo
