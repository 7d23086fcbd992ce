// SPDX-License-Identifier: Apache-2.0
// The load-time measurements and memory questions against files and kernel
// answers of the test's own, and the whole-file reader on files of every
// size.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "sysinfo_internal.h"
#include "vmemory_internal.h"

namespace {

// A private /proc tree under a temporary directory, made the subsystem's
// root for the life of the fixture.
class FakeProc : public ::testing::Test {
protected:
    // Gives each test an empty tree and fresh kernel figures, so a file that a test does not write
    // is really missing.
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/velmo-vmm-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        mkdir((root + "/proc").c_str(), 0755);
        mkdir((root + "/proc/sys").c_str(), 0755);
        mkdir((root + "/proc/sys/vm").c_str(), 0755);
        velmo::sysinfo::systemRoot = root.c_str();
        vmmiSysinfo = fakeSysinfo;
        fakeInfo = {};
        // The memory figures count units of mem_unit bytes: 1000 units of 4096 are 4096000 bytes.
        fakeInfo.totalram = 1000;
        fakeInfo.freeram = 300;
        fakeInfo.bufferram = 20;
        fakeInfo.mem_unit = 4096;
        sysinfoResult = 0;
    }
    void TearDown() override
    {
        // Both hooks go back to the real system before the tree is deleted, so later tests do not
        // look into a directory that is gone.
        velmo::sysinfo::systemRoot = "";
        vmmiSysinfo = sysinfo;
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void write(const std::string &path, const std::string &text)
    {
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the code under test reads it. An existing file is replaced.
        std::ofstream(root + path) << text;
    }
    static int fakeSysinfo(struct sysinfo *info)
    {
        *info = fakeInfo;
        return sysinfoResult;
    }
    static inline struct sysinfo fakeInfo;
    static inline int sysinfoResult;
    std::string root;
};

// Without the Cached line the text still has SwapCached, so a reader that matches part of a name
// would pick up the wrong figure.
std::string meminfo(long memFree, long buffers, long cached, long swapCached,
                    long swapTotal, long swapFree, bool withCached = true)
{
    std::string s = "MemTotal:       16000000 kB\n";
    s += "MemFree:        " + std::to_string(memFree) + " kB\n";
    s += "MemAvailable:   12345 kB\n";
    s += "Buffers:        " + std::to_string(buffers) + " kB\n";
    if (withCached)
        s += "Cached:         " + std::to_string(cached) + " kB\n";
    s += "SwapCached:     " + std::to_string(swapCached) + " kB\n";
    s += "Active:         1 kB\n";
    s += "SwapTotal:      " + std::to_string(swapTotal) + " kB\n";
    s += "SwapFree:       " + std::to_string(swapFree) + " kB\n";
    s += "Dirty:          2 kB\n";
    return s;
}

TEST_F(FakeProc, LowestAddressFollowsMmapMinAddr)
{
    const uintptr_t page = sysconf(_SC_PAGESIZE);
    struct Case {
        const char *text;  // nullptr: no file
        uintptr_t expected;
    } cases[] = {
        {nullptr, 4 * page},
        {"0\n", 4 * page},
        {"65536\n", page == 4096 ? 65536 : 4 * page},
        {"1048576", 1048576 > 4 * page ? 1048576 : 4 * page},
    };
    // The result is the larger of the file's value and four pages. With 4096-byte pages the floor
    // is 16384, so 0 gives 16384 and 65536 stays.
    for (const Case &c : cases) {
        // Removes the previous case's file; the call simply fails when there is none.
        unlink((root + "/proc/sys/vm/mmap_min_addr").c_str());
        if (c.text != nullptr)
            write("/proc/sys/vm/mmap_min_addr", c.text);
        // The address is measured during initialisation, so each case has to run it again.
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(vmmGetLowestAccessibleAddress()), c.expected)
            << (c.text ? c.text : "(missing)");
    }
}

TEST_F(FakeProc, InitTakesMemoryFiguresFromTheKernel)
{
    // Swap counts towards the largest process size but not towards physical memory: 1000 + 500
    // units against 1000.
    fakeInfo.totalswap = 500;
    ASSERT_EQ(vmmiInit(), OSAL_OK);
    EXPECT_EQ(vmmGetTotalPhysicalMemory(), 1000u * 4096);
    EXPECT_EQ(vmmGetMaximumProcessSize(), 1500u * 4096);
    EXPECT_EQ(vmmGetAllocationGranularity(), vmmGetPageSize());
}

TEST_F(FakeProc, InitFailsWhenTheKernelGivesNoFigures)
{
    sysinfoResult = -1;
    EXPECT_EQ(vmmiInit(), OSAL_ERROR);
}

TEST_F(FakeProc, AvailableMemoryFromMeminfo)
{
    // Free, buffers, cached and swap cached add up to 1540 kB; used swap, 1000 - 900 = 100 kB, is
    // taken off, leaving 1440 kB.
    write("/proc/meminfo", meminfo(1000, 200, 300, 40, 1000, 900));
    EXPECT_EQ(vmmGetAvailablePhysicalMemory(), (1540u - 100u) * 1024);
}

TEST_F(FakeProc, UsedSwapAboveAvailableGivesZero)
{
    // 40 kB are available against 900 kB of used swap; an unsigned subtraction would wrap to a
    // huge figure.
    write("/proc/meminfo", meminfo(10, 10, 10, 10, 1000, 100));
    EXPECT_EQ(vmmGetAvailablePhysicalMemory(), 0u);
}

TEST_F(FakeProc, IncompleteOrMissingMeminfoFallsBackToTheKernel)
{
    // The fallback is free plus buffer memory, 300 + 20 units.
    EXPECT_EQ(vmmGetAvailablePhysicalMemory(), 320u * 4096);  // no file
    // One missing line discards the whole file: the figures it does contain are not mixed into the
    // result.
    write("/proc/meminfo", meminfo(1000, 200, 300, 40, 1000, 900, false));
    EXPECT_EQ(vmmGetAvailablePhysicalMemory(), 320u * 4096);
    // With both sources failing the answer is 0.
    sysinfoResult = -1;
    EXPECT_EQ(vmmGetAvailablePhysicalMemory(), 0u);
}

TEST_F(FakeProc, ReaderReturnsFilesOfEverySizeWhole)
{
    // 3 MiB + 1 is more than one batch of 64 segments and much more than
    // IOV_MAX single segments of the caller's buffer would cover.
    const size_t sizes[] = {0, 1, 63, 64, 65, 3071, 3072, 3073, 100000, 3u << 20, (3u << 20) + 1};
    for (size_t size : sizes) {
        std::string text(size, '\0');
        // The letters repeat every 26 bytes, and the second term shifts them at each 3072-byte
        // boundary, so neighbouring blocks that were swapped or repeated would show.
        for (size_t i = 0; i < size; i++)
            text[i] = static_cast<char>('a' + (i * 7 + i / 3072) % 26);
        write("/proc/file", text);
        char sbuf[64];
        // A start value that matches none of the sizes, so a length left unset is noticed.
        size_t len = 12345;
        char *got = read_procfile_fully((root + "/proc/file").c_str(), sbuf, sizeof sbuf, &len);
        ASSERT_NE(got, nullptr) << size;
        EXPECT_EQ(len, size);
        // The terminating zero must fit too: 63 bytes fill the 64-byte buffer, while 64 bytes
        // already need a heap block, which the caller frees.
        EXPECT_EQ(got == sbuf, size < sizeof sbuf) << size;
        EXPECT_EQ(std::string(got, len), text) << size;
        EXPECT_EQ(got[len], '\0');
        if (got != sbuf)
            free(got);
    }
}

TEST_F(FakeProc, ReaderReadsRealProcFiles)
{
    char sbuf[16];
    // The kernel reports size 0 for such files, so the reader cannot rely on the reported size.
    // The text outgrows 16 bytes, hence the unconditional free, and the length pointer may be
    // null.
    char *got = read_procfile_fully("/proc/self/maps", sbuf, sizeof sbuf, nullptr);
    ASSERT_NE(got, nullptr);
    // The map lists the running executable, so this string has to follow the test binary's name.
    EXPECT_NE(strstr(got, "vmemory_internal_test"), nullptr);
    free(got);
}

TEST_F(FakeProc, ReaderFailsOnAMissingFile)
{
    char sbuf[16];
    EXPECT_EQ(read_procfile_fully((root + "/nothing").c_str(), sbuf, sizeof sbuf, nullptr), nullptr);
}

}  // namespace
