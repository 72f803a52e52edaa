/* Records, enumerations and calls of the PMU collection library (libcorvo).
 * All text is NUL-terminated UTF-8; widths follow LP64. */
#ifndef LIBCORVO_PMU_H
#define LIBCORVO_PMU_H

#include <stdint.h>

#include "libcorvo/pcerrc.h"
#include "libcorvo/symbol.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LIBCORVO_MAJOR 1
#define LIBCORVO_MINOR 0
#define LIBCORVO_PATCH 0

/* MAX_TASK_TYPE equals the number of kinds before it, so a new kind must go in front of it and
   raise it. */
enum PmuTaskType { COUNTING = 0, SAMPLING = 1, SPE_SAMPLING = 2, MAX_TASK_TYPE = 3 };

/* PmuEventList accepts the whole range from CORE_EVENT to ALL_EVENT, so the values must stay
   contiguous with these two at the ends. */
enum PmuEventType { CORE_EVENT = 0, UNCORE_EVENT = 1, TRACE_EVENT = 2, ALL_EVENT = 3 };

enum SymbolMode {
    NO_SYMBOL_RESOLVE = 0,
    RESOLVE_ELF = 1,
    RESOLVE_ELF_DWARF = 2,
    RESOLVE_DELAY_ELF = 3,
    RESOLVE_DELAY_DWARF = 4
};

/* Bits to be ORed. Those from 1UL << 32 up need a 64-bit enum, so this type is wider than int,
   unlike the enums that enum_number in corvo_api.cpp accepts. SPE_DATA_ALL comes to 0x700010007:
   0x7 for the three low bits, 0x10000 for JITTER and 0x700000000 for the three filters. */
enum SpeFilter {
    SPE_FILTER_NONE = 0,
    TS_ENABLE = 1UL << 0,
    PA_ENABLE = 1UL << 1,
    PCT_ENABLE = 1UL << 2,
    JITTER = 1UL << 16,
    BRANCH_FILTER = 1UL << 32,
    LOAD_FILTER = 1UL << 33,
    STORE_FILTER = 1UL << 34,
    SPE_DATA_ALL = TS_ENABLE | PA_ENABLE | PCT_ENABLE | JITTER | BRANCH_FILTER | LOAD_FILTER | STORE_FILTER
};

/* Each non-zero value is also a bit of SpeEvent: 0x2 is 1 << 1, 0x8 is 1 << 3, 0x20 is 1 << 5 and
   0x80 is 1 << 7. Keep the two enums in step. */
enum SpeEventFilter {
    SPE_EVENT_NONE = 0,
    SPE_EVENT_RETIRED = 0x2,
    SPE_EVENT_L1DMISS = 0x8,
    SPE_EVENT_TLB_WALK = 0x20,
    SPE_EVENT_MISPREDICTED = 0x80
};

/* One bit per event, so a mask can hold several: SPE_EV_RETIRED | SPE_EV_MISPRED is 0x82. Bits 12
   to 16 have no name here, so code that walks a mask must expect gaps. */
enum SpeEvent {
    SPE_EV_EXCEPT = 1 << 0,
    SPE_EV_RETIRED = 1 << 1,
    SPE_EV_L1D_ACCESS = 1 << 2,
    SPE_EV_L1D_REFILL = 1 << 3,
    SPE_EV_TLB_ACCESS = 1 << 4,
    SPE_EV_TLB_WALK = 1 << 5,
    SPE_EV_NOT_TAKEN = 1 << 6,
    SPE_EV_MISPRED = 1 << 7,
    SPE_EV_LLC_ACCESS = 1 << 8,
    SPE_EV_LLC_MISS = 1 << 9,
    SPE_EV_REMOTE_ACCESS = 1 << 10,
    SPE_EV_ALIGNMENT = 1 << 11,
    SPE_EV_PARTIAL_PRED = 1 << 17,
    SPE_EV_EMPTY_PRED = 1 << 18
};

/* Plain codes, not bits: compare them for equality. 10 to 12, 14 and 15 are unassigned, so a table
   indexed by code needs a default for them. */
enum HitDataSource {
    HIP_PEER_CPU = 0,
    HIP_PEER_CPU_HITM = 1,
    HIP_L3 = 2,
    HIP_L3_HITM = 3,
    HIP_PEER_CLUSTER = 4,
    HIP_PEER_CLUSTER_HITM = 5,
    HIP_REMOTE_SOCKET = 6,
    HIP_REMOTE_SOCKET_HITM = 7,
    HIP_LOCAL_MEM = 8,
    HIP_REMOTE_MEM = 9,
    HIP_NC_DEV = 13,
    HIP_L2 = 16,
    HIP_L2_HITM = 17,
    HIP_L1 = 18
};

/* Bit for bit the branch_sample_type flags of Linux perf events, so the numbers follow the kernel
   interface and must not be rearranged. CORVO_NO_BRANCH_SAMPLE is the empty mask. */
enum BranchSampleFilter {
    CORVO_NO_BRANCH_SAMPLE = 0,
    CORVO_SAMPLE_BRANCH_USER = 1U << 0,
    CORVO_SAMPLE_BRANCH_KERNEL = 1U << 1,
    CORVO_SAMPLE_BRANCH_HV = 1U << 2,
    CORVO_SAMPLE_BRANCH_ANY = 1U << 3,
    CORVO_SAMPLE_BRANCH_ANY_CALL = 1U << 4,
    CORVO_SAMPLE_BRANCH_ANY_RETURN = 1U << 5,
    CORVO_SAMPLE_BRANCH_IND_CALL = 1U << 6,
    CORVO_SAMPLE_BRANCH_ABORT_TX = 1U << 7,
    CORVO_SAMPLE_BRANCH_IN_TX = 1U << 8,
    CORVO_SAMPLE_BRANCH_NO_TX = 1U << 9,
    CORVO_SAMPLE_BRANCH_COND = 1U << 10,
    CORVO_SAMPLE_BRANCH_CALL_STACK = 1U << 11,
    CORVO_SAMPLE_BRANCH_IND_JUMP = 1U << 12,
    CORVO_SAMPLE_BRANCH_CALL = 1U << 13,
    CORVO_SAMPLE_BRANCH_NO_FLAGES = 1U << 14,
    CORVO_SAMPLE_BRANCH_NO_CYCLES = 1U << 15,
    CORVO_SAMPLE_BRANCH_TYPE_SAVE = 1U << 16
};

struct EvtAttr {
    int groupId;
    unsigned period;
    unsigned excludeUser : 1;
    unsigned excludeKernel : 1;
};

/* Both members have the same type and storage, so the union holds one number and does not record
   which of the two was meant. */
union SampleRateUnion {
    unsigned period;
    unsigned freq;
};

/* Zero the whole record before filling it: PmuOpen tests flags and lengths, and a stray non-zero
   value can make it refuse the task. The event, process and CPU lists may be null as long as their
   length is 0. */
struct PmuAttr {
    char** evtList;
    unsigned numEvt;
    int* pidList;
    unsigned numPid;
    int* cpuList;
    unsigned numCpu;
    struct EvtAttr* evtAttr;
    unsigned numEvtAttr;
    union SampleRateUnion sampleRate;
    unsigned useFreq : 1;
    unsigned excludeUser : 1;
    unsigned excludeKernel : 1;
    enum SymbolMode symbolMode;
    unsigned callStack : 1;
    unsigned blockedSample : 1;
    enum SpeFilter dataFilter;
    enum SpeEventFilter evFilter;
    unsigned long minLatency;
    unsigned includeNewFork : 1;
    unsigned long branchSampleFilter;
    char** cgroupNameList;
    /* Any value above 0 makes PmuOpen fail before a task is created; a set enableBpf or
       enableHwMetric does the same. */
    unsigned numCgroup;
    unsigned enableUserAccess : 1;
    unsigned enableBpf : 1;
    unsigned enableHwMetric : 1;
    unsigned enableOnExec : 1;
};

struct CpuTopology {
    int coreId;
    int numaId;
    int socketId;
};

/* PmuGetFieldExp and PmuGetField cast a pointer to this back to a larger library record. Pass on
   the pointer found in a PmuData; a copy of this struct made by the caller lacks the rest. */
struct SampleRawData {
    char* data;
};

struct SpeDataExt {
    unsigned long pa;
    unsigned long va;
    unsigned long event;
    uint16_t lat;
    uint16_t source;
};

struct BranchSampleRecord {
    unsigned long fromAddr;
    unsigned long toAddr;
    unsigned long cycles;
    uint8_t misPred;
    uint8_t predicted;
};

/* nr lies over spe.pa and branchRecords over spe.va, so reading the wrong half takes an address
   for a pointer. The union has no tag; the reader must know from elsewhere which half was filled. */
struct PmuDataExt {
    union {
        struct SpeDataExt spe;
        struct {
            unsigned long nr;
            struct BranchSampleRecord* branchRecords;
        };
    };
};

/* Copying a record copies its pointers, not what they lead to. PmuDumpData allows for a null
   stack, evt and comm, and other readers should too. */
struct PmuData {
    struct Stack* stack;
    const char* evt;
    int64_t ts;
    int pid;
    int tid;
    int cpu;
    int groupId;
    struct CpuTopology* cpuTopo;
    const char* comm;
    uint64_t period;
    uint64_t count;
    double countPercent;
    struct PmuDataExt* ext;
    struct SampleRawData* rawData;
    const char* cgroupName;
};

int PmuOpen(enum PmuTaskType collectType, struct PmuAttr* attr);
const char** PmuEventList(enum PmuEventType eventType, unsigned* numEvt);
void PmuEventListFree(void);
int PmuEnable(int pd);
int PmuDisable(int pd);
/* Blocks the calling thread for the whole collection time; interval has no effect. */
int PmuCollect(int pd, int milliseconds, unsigned interval);
void PmuStop(int pd);
void PmuExit(int pd);
int PmuRead(int pd, struct PmuData** pmuData);
void PmuDataFree(struct PmuData* pmuData);
int ResolvePmuDataSymbol(struct PmuData* pmuData);
/* Returns the number of records in the target after the append. The target array may move, so go
   on with the pointer left in *toData and drop older copies of it. */
int PmuAppendData(struct PmuData* fromData, struct PmuData** toData);
void PmuClose(int pd);
int PmuDumpData(struct PmuData* pmuData, unsigned len, char* filepath, int dumpDwf);

/* Device metrics, topology, frequency, tracing and data files. */
enum PmuDeviceMetric {
    /* The values after this one count up by themselves to PMU_HHA_CROSS_SOCKET = 15. Add new
       metrics at the end, or callers built with the old numbers would ask for a different metric. */
    PMU_DDR_READ_BW = 0,
    PMU_DDR_WRITE_BW,
    PMU_L3_TRAFFIC,
    PMU_L3_MISS,
    PMU_L3_REF,
    PMU_L3_LAT,
    PMU_PCIE_RX_MRD_BW,
    PMU_PCIE_RX_MWR_BW,
    PMU_PCIE_TX_MRD_BW,
    PMU_PCIE_TX_MWR_BW,
    PMU_PCIE_RX_MRD_LAT,
    PMU_PCIE_RX_MWR_LAT,
    PMU_PCIE_TX_MRD_LAT,
    PMU_SMMU_TRAN,
    PMU_HHA_CROSS_NUMA,
    PMU_HHA_CROSS_SOCKET
};

enum PmuMetricMode {
    PMU_METRIC_INVALID = 0,
    PMU_METRIC_CORE = 1,
    PMU_METRIC_NUMA = 2,
    PMU_METRIC_CLUSTER = 3,
    PMU_METRIC_BDF = 4,
    PMU_METRIC_CHANNEL = 5
};

enum PmuBdfType { PMU_BDF_TYPE_PCIE = 0, PMU_BDF_TYPE_SMMU = 1 };

enum PmuTraceType { TRACE_SYS_CALL = 0 };

/* One bit per metric, so a set fits in one number: PMU_HWM_CPI | PMU_HWM_L3_CACHE_MISS is 5. */
enum PmuHwMetric {
    PMU_HWM_CPI = 1 << 0,
    PMU_HWM_CACHE_MISS = 1 << 1,
    PMU_HWM_L3_CACHE_MISS = 1 << 2,
    PMU_HWM_L2D_CACHE_MISS = 1 << 3,
    PMU_HWM_L1_DCACHE_MISS = 1 << 4,
    PMU_HWM_L1_ICACHE_LOAD_MISS = 1 << 5,
    PMU_HWM_DTLB_LOAD_MISS = 1 << 6,
    PMU_HWM_ITLD_LOAD_MISS = 1 << 7,
    PMU_HWM_BRACH_LOADS_MISS = 1 << 8
};

struct PmuDeviceAttr {
    enum PmuDeviceMetric metric;
    char* bdf;
    char* port;
};

struct DdrDataStructure {
    unsigned channelId;
    unsigned ddrNumaId;
    unsigned socketId;
};

struct PmuDeviceData {
    enum PmuDeviceMetric metric;
    double count;
    enum PmuMetricMode mode;
    union {
        unsigned coreId;
        unsigned numaId;
        unsigned clusterId;
        char* bdf;
        char* port;
        struct DdrDataStructure ddrInfo;
    };
};

/* One CPU's readings since the previous PmuReadCpuFreqDetail. The three frequencies are 0 when no
   reading arrived in that window; avgFreq is the integer mean, rounded down. */
struct PmuCpuFreqDetail {
    int cpuId;
    uint64_t minFreq;
    uint64_t maxFreq;
    uint64_t avgFreq;
};

struct PmuTraceAttr {
    char** funcs;
    unsigned numFuncs;
    int* pidList;
    unsigned numPid;
    int* cpuList;
    unsigned numCpu;
};

struct PmuTraceData {
    const char* funcs;
    int64_t startTs;
    double elapsedTime;
    int pid;
    int tid;
    int cpu;
    const char* comm;
};

struct SampleRawField {
    char* fieldName;
    char* fieldStr;
    unsigned offset;
    unsigned size;
    unsigned isSigned;
};

struct PmuHwMetricAttr {
    unsigned long metric;
    unsigned* basePeriodList;
    double* thresholdList;
    unsigned pid;
};

const char** PmuDeviceBdfList(enum PmuBdfType bdfType, unsigned* numBdf);
void PmuDeviceBdfListFree(void);
int PmuDeviceOpen(struct PmuDeviceAttr* attr, unsigned len);
int PmuGetDevMetric(struct PmuData* pmuData, unsigned len, struct PmuDeviceAttr* attr, unsigned attrLen,
                    struct PmuDeviceData** data);
void DevDataFree(struct PmuDeviceData* data);
int64_t PmuGetCpuFreq(unsigned core);
/* The list belongs to the library and to the calling thread: do not free it, and copy it before
   calling the same function again on that thread. */
int PmuGetClusterCore(unsigned clusterId, unsigned** coreList);
int PmuGetNumaCore(unsigned numaId, unsigned** coreList);
int PmuTraceOpen(enum PmuTraceType traceType, struct PmuTraceAttr* traceAttr);
int PmuTraceEnable(int pd);
int PmuTraceDisable(int pd);
int PmuTraceRead(int pd, struct PmuTraceData** traceData);
void PmuTraceClose(int pd);
void PmuTraceDataFree(struct PmuTraceData* traceData);
const char** PmuSysCallFuncList(unsigned* numFunc);
void PmuSysCallFuncListFree(void);
int PmuOpenCpuFreqSampling(unsigned period);
/* The array stays owned by the library and the next read replaces it. cpuNum may be null. */
struct PmuCpuFreqDetail* PmuReadCpuFreqDetail(unsigned* cpuNum);
void PmuCloseCpuFreqSampling(void);
int PmuGetField(struct SampleRawData* rawData, const char* fieldName, void* value, uint32_t vSize);
struct SampleRawField* PmuGetFieldExp(struct SampleRawData* rawData, const char* fieldName);
void* PmuBeginWrite(const char* path, struct PmuAttr* pattr, int addIdHdr);
int PmuWriteData(void* file, struct PmuData* data, unsigned len);
void PmuEndWrite(void* file);
int PmuOpenWithHWMetric(struct PmuHwMetricAttr* attr);

#ifdef __cplusplus
}
#endif

#endif
