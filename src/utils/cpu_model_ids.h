// Processor identification texts: the main ID register values of the ARM
// models we support, the display names used in reports, the architecture
// names of the kernel and the tested x86 models.
#pragma once

#include <array>
#include <string_view>

namespace ostprof {

// Main ID register values as the kernel shows them in
// /sys/devices/system/cpu/cpu0/regs/identification/midr_el1: "0x" and 16
// lower-case hexadecimal digits. For the six Ostrel models this text is also
// the processor type stored in result files.
struct CpuModelIds {
    static constexpr std::string_view OSTRELCPU_T5_ID = "0x000000004f1f5a10";
    static constexpr std::string_view OSTRELCPU_T5B_ID = "0x000000004f1f5a21";
    static constexpr std::string_view OSTRELCPU_T5C_ID = "0x000000004f2f5a30";
    static constexpr std::string_view OSTRELCPU_T5E_ID = "0x000000004f2f5a41";
    static constexpr std::string_view OSTRELCPU_T5F_ID = "0x000000004f3f5a50";
    static constexpr std::string_view OSTRELCPU_T5G_ID = "0x000000004f3f5a61";
    static constexpr std::string_view OSTRELCPU_LARK_BOARD_ID = "0x000000004f0f5b00";

    // Display names of the model families in reports.
    static constexpr std::string_view OSTRELT5 = "OstrelT5";
    static constexpr std::string_view OSTRELT5_HIGH_PERFORMANCE = "OstrelT5 high-performance";
    static constexpr std::string_view OSTRELT5_PROFESSIONAL = "OstrelT5 professional";

    // Kernel machine names (lower-cased) of the two architecture families.
    static constexpr std::array<std::string_view, 2> ARM_ARCHITECTURES = {"aarch64", "arm64"};
    static constexpr std::array<std::string_view, 2> X86_ARCHITECTURES = {"x86_64", "amd64"};

    // x86 models ("{vendor}_{family}_{model}") that have been verified.
    static constexpr std::array<std::string_view, 2> SUPPORTED_X86_CPU_ID = {"GenuineIntel_6_63",
                                                                             "AuthenticAMD_25_17"};
};

}  // namespace ostprof
