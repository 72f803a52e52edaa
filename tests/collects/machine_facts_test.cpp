#include "collects/machine_facts.h"

#include <gtest/gtest.h>

namespace ostprof {
namespace {

TEST(MachineFacts, ModelNameAndVendorComeFromTheFirstMatchingLscpuLines) {
    struct Case {
        const char* name;
        const char* output;
        LscpuFacts facts;
    };
    const Case cases[] = {
        {"plain", "Architecture:  x86_64\nVendor ID:     GenuineIntel\nModel name:    Intel(R) Xeon(R) Gold 6248\n",
         {"Intel(R)Xeon(R)Gold6248", "GenuineIntel"}},
        // The BIOS lines count as well; the first match wins.
        {"BIOS lines first", "BIOS Vendor ID:  Ostrel\nBIOS Model name: Ost 920\nModel name: other\nVendor ID: x\n",
         {"Ost920", "Ostrel"}},
        // Only the text between the first and the second colon is kept.
        {"second colon", "Model name: AMD EPYC: 7763 64-Core\nVendor ID: AuthenticAMD", {"AMDEPYC", "AuthenticAMD"}},
        {"a line must start with the label", "  Model name: indented\nCPU Vendor ID: no\n", {"", ""}},
        {"no output", "", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LscpuFacts facts = parse_lscpu(c.output);
        EXPECT_EQ(facts.model_name, c.facts.model_name);
        EXPECT_EQ(facts.vendor_id, c.facts.vendor_id);
    }
}

}  // namespace
}  // namespace ostprof
