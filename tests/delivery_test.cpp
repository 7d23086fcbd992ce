// SPDX-License-Identifier: Apache-2.0
// The two libraries are delivered as two files, libvelosal.so and
// libvelutil.so, each named by its file name: the build puts exactly these
// two into its library directory, and copied alone into any directory they
// work from there, as a runtime that ships them in its library directory
// uses them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

const char *const kLibraries[] = {"libvelosal.so", "libvelutil.so"};

// The values of one tag of a library's dynamic section ("SONAME",
// "NEEDED", "RUNPATH", "RPATH"), as readelf shows them.
std::vector<std::string> dynamicEntries(const std::string &library, const std::string &tag)
{
    std::vector<std::string> values;
    FILE *pipe = popen(("readelf -d " + library).c_str(), "r");
    if (pipe == nullptr)
        return values;
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text(line);
        const size_t open = text.find('['), close = text.rfind(']');
        if (text.find("(" + tag + ")") != std::string::npos && open != std::string::npos &&
            close != std::string::npos && close > open)
            values.push_back(text.substr(open + 1, close - open - 1));
    }
    pclose(pipe);
    return values;
}

TEST(Delivery, LibraryDirectoryHoldsExactlyTheTwoFiles)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(VELMO_LIB_DIR)) {
        names.insert(entry.path().filename());
        EXPECT_TRUE(entry.is_regular_file() && !entry.is_symlink()) << entry.path();
    }
    EXPECT_EQ(names, (std::set<std::string>{"libvelosal.so", "libvelutil.so"}));
}

TEST(Delivery, EachLibraryIsNamedByItsFileNameAndFindsTheOtherBesideIt)
{
    for (const char *name : kLibraries) {
        const std::string path = std::string(VELMO_LIB_DIR) + "/" + name;
        EXPECT_EQ(dynamicEntries(path, "SONAME"), std::vector<std::string>{name});
        // Searched after LD_LIBRARY_PATH, before the system's directories.
        EXPECT_EQ(dynamicEntries(path, "RUNPATH"), std::vector<std::string>{"$ORIGIN"}) << name;
    }
    const std::vector<std::string> needed =
        dynamicEntries(std::string(VELMO_LIB_DIR) + "/libvelutil.so", "NEEDED");
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libvelosal.so"), needed.end());
    for (const std::string &n : needed)
        EXPECT_EQ(n.find("libvel"), n == "libvelosal.so" ? 0u : std::string::npos) << n;
}

class TwoFilesAlone : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(libs.ok() && work.ok());
        for (const char *name : kLibraries)
            fs::copy_file(std::string(VELMO_LIB_DIR) + "/" + name, libs / name);
    }
    ScratchDir libs, work;
};

TEST_F(TwoFilesAlone, ProgramLinkedAgainstBothStartsAndPrintsNothing)
{
    // The program sits beside the two files and searches only its own
    // directory; it checks that both libraries came from there and started.
    fs::copy_file(VELMO_DELIVERY_LINKED, libs / "program");
    const Child child = runChild(libs / "program", work);
    EXPECT_TRUE(child.exitedWith(0)) << child.status << "\n" << child.err;
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err, "");
}

TEST_F(TwoFilesAlone, OpeningLibvelosalByItsPathBringsUpBoth)
{
    const Child child = runChild(std::string(VELMO_DELIVERY_OPENER) + " " + libs.path(), work);
    ASSERT_TRUE(child.exitedWith(0)) << child.status << "\n" << child.err;
    EXPECT_EQ(lineStartingWith(child.out, "libvelutil from: "), fs::canonical(libs.path()).string());
    for (const char *module : {"cpuid", "cpuinfo", "osal", "timing", "util"})
        EXPECT_NE(child.out.find(std::string("\t") + module + ": level=WARN"), std::string::npos)
            << module << "\n" << child.out;
    EXPECT_EQ(child.err, "");
}

TEST_F(TwoFilesAlone, WithoutLibvelutilLoadingLibvelosalAbortsWithTheSystemsReason)
{
    fs::remove(libs / "libvelutil.so");
    const Child child = runChild(std::string(VELMO_DELIVERY_OPENER) + " " + libs.path(), work);
    EXPECT_TRUE(child.aborted()) << child.status;
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(child.err, std::string(strerror(ENOENT)) + "\n");
}

}  // namespace
