// SPDX-License-Identifier: Apache-2.0
// The decoded record of this machine's processor against what the kernel
// shows in /proc/cpuinfo.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "osal_cpu.h"

namespace {

// The fields of the first processor block of /proc/cpuinfo.
std::map<std::string, std::string> firstProcessor()
{
    // Reading stops at the first blank line, which ends the block of the first processor. If the
    // file can't be opened the map stays empty, and the test stops at its check for vendor_id.
    std::ifstream in("/proc/cpuinfo");
    std::map<std::string, std::string> fields;
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        // The kernel pads keys with tabs before the colon. For a key of blanks alone the search
        // gives npos, and npos + 1 is 0, so the whole key is erased.
        key.erase(key.find_last_not_of(" \t") + 1);
        const size_t value = line.find_first_not_of(' ', colon + 1);
        fields[key] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

// Flags are compared as whole words, so "sse" isn't found merely because "sse2" is listed.
std::set<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::set<std::string> out;
    for (std::string w; in >> w;)
        out.insert(w);
    return out;
}

TEST(CpuOnThisMachine, AgreesWithTheKernel)
{
    cpuSystemInit();
    const auto fields = firstProcessor();
    // An assertion rather than an expectation, because the at() calls below throw when a key is
    // absent.
    ASSERT_TRUE(fields.count("vendor_id")) << "no /proc/cpuinfo";
    ASSERT_TRUE(cpuIsInitialized());
    EXPECT_EQ(cpuGetVendor(), fields.at("vendor_id"));
    EXPECT_EQ(cpuIsGenuineIntel(), fields.at("vendor_id") == "GenuineIntel");
    EXPECT_EQ(cpuIsAuthenticAMD(), fields.at("vendor_id") == "AuthenticAMD");

    // The kernel adds the extended fields only for base families 6 and 15,
    // as every processor of those families does.
    const int baseFamily = (cpuInfo.signature >> 8) & 0xF;
    if (baseFamily == 6 || baseFamily == 15) {
        EXPECT_EQ(std::to_string(cpuInfo.family), fields.at("cpu family"));
        EXPECT_EQ(std::to_string(cpuInfo.model), fields.at("model"));
    }
    EXPECT_EQ(std::to_string(cpuInfo.stepping), fields.at("stepping"));

    const std::set<std::string> flags = words(fields.at("flags"));
    struct Query {
        const char *flag;
        bool (*query)(void);
    };
    // The names are the kernel's spellings, which is why SSE3 is looked up as "pni".
    const Query queries[] = {
        {"sse", cpuHasSSE},         {"sse2", cpuHasSSE2},
        {"pni", cpuHasSSE3},        {"ssse3", cpuHasSSSE3},
        {"sse4_1", cpuHasSSE4_1},   {"sse4_2", cpuHasSSE4_2},
        {"popcnt", cpuHasPopCount}, {"clflush", cpuHasClflush},
        {"sse4a", cpuHasSSE4A},     {"hypervisor", cpuIsRunningHypervisor},
    };
    for (const Query &q : queries)
        EXPECT_EQ(q.query(), flags.count(q.flag) == 1) << q.flag;

    EXPECT_EQ(cpuGetNotSupportedMessage(), nullptr);
    EXPECT_EQ(cpuGetL1DCacheLineSize(), 64u);
    // The getter counts in units of 8 bytes: a result of 8 stands for the 64 bytes that the kernel
    // prints.
    if (fields.count("clflush size")) {
        EXPECT_EQ(std::to_string(cpuGetClflushSize() * 8), fields.at("clflush size"));
    }
}

}  // namespace
