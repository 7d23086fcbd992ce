// SPDX-License-Identifier: Apache-2.0
// Every library keeps its own counter-frequency copies current, however
// the two libraries come into the process: each copy, read through its
// own library's handle in a probe program, holds the platform tick rate
// (no fast time here) and its multiplier.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

// Runs a probe and returns what it printed; fails the test unless it
// exited with 0.
std::string probeOutput(const std::string &command)
{
    FILE *pipe = popen(("unset LD_LIBRARY_PATH; exec " + command).c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return "";
    }
    std::string out;
    char chunk[256];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << out;
    return out;
}

std::string field(const std::string &out, const std::string &name)
{
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ": ", 0) == 0)
            return line.substr(name.size() + 2);
    return "(none)";
}

void expectOwnCopiesCurrent(const std::string &command)
{
    const std::string out = probeOutput(command);
    const std::string platform = field(out, "platform");
    ASSERT_NE(platform, "(none)") << out;
    ASSERT_NE(platform, "0") << out;
    // Nanosecond or microsecond ticks: the multiplier prints as 1 or 1000.
    // With fast time on, both copies hold the calibrated frequency instead.
    if (field(out, "fast") == "0") {
        const std::string expected = platform + (platform == "1000000000" ? " 1" : " 1000");
        EXPECT_EQ(field(out, "osal"), expected) << out;
    } else {
        EXPECT_EQ(field(out, "fast"), "1") << out;
        std::istringstream osal(field(out, "osal"));
        unsigned long long frequency = 0;
        double multiplier = 0;
        osal >> frequency >> multiplier;
        EXPECT_NE(frequency, 0u) << out;
        EXPECT_EQ(multiplier, 1.0 / (static_cast<double>(frequency) / 1e9)) << out;
    }
    EXPECT_EQ(field(out, "util"), field(out, "osal")) << out;
}

TEST(OwnCopies, LibvelutilOpenedFirst)
{
    expectOwnCopiesCurrent(std::string(VELMO_COPIES_PROBE) + " util-first " VELMO_LIB_DIR);
}

TEST(OwnCopies, LibvelosalOpenedFirst)
{
    expectOwnCopiesCurrent(std::string(VELMO_COPIES_PROBE) + " osal-first " VELMO_LIB_DIR);
}

TEST(OwnCopies, ProgramLinkedAgainstLibvelosalAlone)
{
    expectOwnCopiesCurrent(VELMO_COPIES_LINKED_PROBE);
}

}  // namespace
