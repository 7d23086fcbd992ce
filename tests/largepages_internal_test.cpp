// SPDX-License-Identifier: Apache-2.0
// Large pages for real: each scenario runs in a child with a private mount
// namespace, a huge-page file system of 2 MiB pages at /mnt/hugepages and
// a small pool of huge pages raised for it and restored afterwards.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "osal_internal.h"
#include "private_mounts.h"
#include "smaps.h"
#include "vmemory_internal.h"

namespace {

// Checks how large-page start-up, conversion, commit and release behave on a real mount, judged by
// what the kernel reports and not by return codes alone. A typical test enters withHugePages,
// calls vmmiInitLargePages, converts a range from reserveLarge and then reads the memory map,
// descriptors, free-page count or captured messages. Start-up must come before any conversion that
// is meant to succeed, and file offsets are handed out in order, so the sequence of calls inside a
// body matters. Tests that need a wrong mount or none call runIsolated directly and set up their
// own.
constexpr size_t kLarge = 0x200000;
// At 2 MiB a page, 8 MiB gives four pages. The windows that one test converts have to fit in that
// budget unless failure is what it expects.
constexpr const char *kMountOptions = "pagesize=2M,size=8M";

using private_mounts::meminfo;
using private_mounts::mountAt;

void catchMessages() { log_capture::start(DBG_OSAL, MSG_DEBUG); }

// Finds only messages printed after catchMessages, so the capture has to start before the call
// under test.
bool wasPrinted(MsgLevel level, const std::string &text) { return log_capture::printed(level, text); }

// Runs body in a child with the huge-page mount and four spare huge pages.
void withHugePages(const std::function<void()> &body, const char *options = kMountOptions)
{
    private_mounts::Pool pool(8);
    // GTEST_SKIP returns from this function only. A test with code after its withHugePages call
    // would go on running after the skip.
    if (!pool.reason().empty())
        GTEST_SKIP() << pool.reason();
    private_mounts::runIsolated([&] {
        mountAt("/mnt/hugepages", "hugetlbfs", options);
        // The mount is in place before the library starts, and capture begins after vmmiInit, so
        // bodies see only messages from their own calls.
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        catchMessages();
        body();
    });
}

// A reservation of n large pages on a large-page boundary.
char *reserveLarge(size_t n)
{
    // PROT_NONE with MAP_NORESERVE claims address space without memory behind it. The extra page
    // leaves room to move the start up to a boundary.
    void *raw = mmap(nullptr, (n + 1) * kLarge, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    // Rounds up to the next 2 MiB boundary: 0x7f0000201000 plus 0x1fffff is 0x7f0000400fff, and
    // masking gives 0x7f0000400000. The start moves by less than one page, so n whole pages still
    // fit.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + kLarge - 1) & ~(kLarge - 1);
    return reinterpret_cast<char *>(aligned);
}

// The memory-map line of the mapping that starts at p.
bool lineAt(void *p, velmo::vmm::MapLine *found)
{
    // Only an exact start address matches. An address inside a mapping gives false and leaves
    // found untouched.
    mapiter iter;
    if (!mapiter_init(&iter))
        return false;
    velmo::vmm::MapLine line;
    bool hit = false;
    while (!hit && velmo::vmm::nextMapLine(&iter, &line, true))
        if (line.start == reinterpret_cast<uintptr_t>(p)) {
            *found = line;
            hit = true;
        }
    // Reached on a hit and on a miss alike, so the iterator is released either way.
    mapiter_destroy(&iter);
    return hit;
}

// A directory that can't be opened gives an empty list, the same as an empty directory.
std::vector<std::string> namesIn(const char *dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The descriptors of this process open on files in dir.
std::vector<int> descriptorsIn(const std::string &dir)
{
    std::vector<int> fds;
    for (const std::string &name : namesIn("/proc/self/fd")) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + name;
        // readlink adds no terminating zero, so the string below is built from the returned
        // length.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // The added slash makes this a match on a whole path component: a file in /mnt/hugepages2
        // does not count for /mnt/hugepages. An unlinked file still matches, because its link
        // keeps the old path at the front.
        if (n > 0 && std::string(target, n).rfind(dir + "/", 0) == 0)
            fds.push_back(std::stoi(name));
    }
    return fds;
}

unsigned long coredumpFilter()
{
    // The kernel prints the mask in hexadecimal without a prefix, hence std::hex. The value stays
    // 0 if the file can't be read.
    unsigned long value = 0;
    std::ifstream("/proc/self/coredump_filter") >> std::hex >> value;
    return value;
}

void setCoredumpFilter(unsigned long value)
{
    // The 0x prefix is needed because the kernel picks the number base from the text; a bare 33
    // would be taken as decimal. The temporary stream is flushed when the statement ends, so a
    // read that follows sees the new value.
    std::ofstream("/proc/self/coredump_filter") << "0x" << std::hex << value;
}

TEST(LargePages, StartUpLeavesNoNameAndAPrivateDescriptor)
{
    withHugePages([] {
        ASSERT_EQ(vmmiInitLargePages(), OSAL_OK);
        // The file keeps no name in the mount, so the open descriptor found below is what keeps it
        // alive.
        EXPECT_TRUE(namesIn("/mnt/hugepages").empty());
        const std::vector<int> fds = descriptorsIn("/mnt/hugepages");
        ASSERT_EQ(fds.size(), 1u);
        struct stat st;
        ASSERT_EQ(fstat(fds[0], &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
        // A second start-up makes no second file.
        EXPECT_EQ(vmmiInitLargePages(), OSAL_OK);
        EXPECT_EQ(descriptorsIn("/mnt/hugepages").size(), 1u);
        EXPECT_EQ(vmmiGetLargePageAlignment(12345), kLarge);
        EXPECT_EQ(vmmiInitLargeCodePages(), OSAL_OK);
    });
}

TEST(LargePages, StartUpWithStandardInputClosed)
{
    withHugePages([] {
        // With descriptor 0 free, the next open gets it. The test pins that 0 counts as a valid
        // descriptor for the file, both at start-up and in the conversion.
        close(0);
        ASSERT_EQ(vmmiInitLargePages(), OSAL_OK);
        ASSERT_EQ(descriptorsIn("/mnt/hugepages"), std::vector<int>{0});
        char *p = reserveLarge(1);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(vmmiConvertToAllocatedLarge(p, 0, kLarge, 0, VMF_READ | VMF_WRITE), p);
    });
}

TEST(LargePages, TwoFirstUsersMakeOneFile)
{
    withHugePages([] {
        osalError results[4];
        std::vector<std::thread> threads;
        // Each thread writes its own array element, and the results are read only after the joins,
        // so the test itself adds no race.
        for (osalError &r : results)
            threads.emplace_back([&r] { r = vmmiInitLargePages(); });
        for (std::thread &t : threads)
            t.join();
        for (osalError r : results)
            EXPECT_EQ(r, OSAL_OK);
        EXPECT_EQ(descriptorsIn("/mnt/hugepages").size(), 1u);
    });
}

TEST(LargePages, ConversionsUseConsecutiveOffsetsOfLargePages)
{
    withHugePages([] {
        ASSERT_EQ(vmmiInitLargePages(), OSAL_OK);
        // Taken before any page is touched, since the read through the second window already uses
        // one up.
        const long freeBefore = meminfo("HugePages_Free");
        char *p = reserveLarge(2);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(vmmiConvertToAllocatedLarge(p, 0, kLarge, 0, VMF_READ | VMF_WRITE), p);
        // The second window is mapped read-only: the file is grown for it
        // all the same, so reading it does not fault.
        ASSERT_EQ(vmmiConvertToAllocatedLarge(p, kLarge, kLarge, 0, VMF_READ), p + kLarge);
        EXPECT_EQ(p[kLarge + 100], 0);

        velmo::vmm::MapLine first, second;
        ASSERT_TRUE(lineAt(p, &first));
        // The two windows differ in protection, so the kernel lists them as separate lines and the
        // second can be found by its own start.
        ASSERT_TRUE(lineAt(p + kLarge, &second));
        EXPECT_EQ(first.offset, 0u);
        EXPECT_EQ(second.offset, kLarge);
        EXPECT_EQ(first.inode, second.inode);
        EXPECT_EQ(kernelPageKb(p), 2048);
        EXPECT_EQ(kernelPageKb(p + kLarge), 2048);

        // The second window was mapped read-only; this commit makes it writable, and the memset
        // after it depends on that.
        ASSERT_EQ(vmmiCommitAsLarge(p, 2 * kLarge, 0, VMF_READ | VMF_WRITE), OSAL_OK);
        memset(p, 0x5a, 2 * kLarge);
        EXPECT_EQ(meminfo("HugePages_Free"), freeBefore - 2);

        // Given back, the pages return to the pool; the next window still
        // takes a fresh file offset.
        EXPECT_EQ(vmmiFreeLarge(p, 2 * kLarge), OSAL_OK);
        EXPECT_EQ(meminfo("HugePages_Free"), freeBefore);
        // Protection 0 shows that the range is still mapped without access, not left as a hole.
        EXPECT_EQ(get_protection(p, kLarge), 0);
        char *q = reserveLarge(1);
        ASSERT_EQ(vmmiConvertToAllocatedLarge(q, 0, kLarge, 0, VMF_READ | VMF_WRITE), q);
        velmo::vmm::MapLine third;
        ASSERT_TRUE(lineAt(q, &third));
        // The earlier windows took offsets 0 and 0x200000, so this one gets 0x400000 even though
        // their pages were freed.
        EXPECT_EQ(third.offset, 2 * kLarge);
    });
}

TEST(LargePages, GivingBackPartOfAWindowKeepsTheRest)
{
    withHugePages([] {
        ASSERT_EQ(vmmiInitLargePages(), OSAL_OK);
        const long freeBefore = meminfo("HugePages_Free");
        char *p = reserveLarge(2);
        ASSERT_EQ(vmmiConvertToAllocatedLarge(p, 0, 2 * kLarge, 0, VMF_READ | VMF_WRITE), p);
        memset(p, 1, 2 * kLarge);
        EXPECT_EQ(meminfo("HugePages_Free"), freeBefore - 2);
        EXPECT_EQ(vmmiFreeLarge(p + kLarge, kLarge), OSAL_OK);
        EXPECT_EQ(meminfo("HugePages_Free"), freeBefore - 1);
        // The last byte before the freed half still holds its value, so the release stopped
        // exactly at the boundary.
        EXPECT_EQ(p[kLarge - 1], 1);
        EXPECT_EQ(vmmiFreeLarge(p, kLarge), OSAL_OK);
        EXPECT_EQ(meminfo("HugePages_Free"), freeBefore);
    });
}

TEST(LargePages, MisalignedConversionsFailAndGiveTheRangeBack)
{
    withHugePages([] {
        ASSERT_EQ(vmmiInitLargePages(), OSAL_OK);
        const size_t page = vmmGetPageSize();
        struct Case {
            const char *what;
            size_t at, offset, size;
        } cases[] = {
            {"size not a whole large page", 0, 0, kLarge / 2},
            {"address off the boundary", page, 0, kLarge},
            {"offset off the boundary", 0, page, kLarge},
            {"size zero", 0, 0, 0},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // Two pages are reserved so that the shifted cases stay inside the reservation: one
            // small page plus 2 MiB is less than 4 MiB.
            char *p = reserveLarge(2) + c.at;
            EXPECT_EQ(vmmiConvertToAllocatedLarge(p, c.offset, c.size, 0, VMF_READ), nullptr);
            // Only the size-zero case is left out, as it has no range to give back.
            if (c.offset + c.size > 0) {
                EXPECT_EQ(get_protection(p, 1), 0) << "the range was not given back";
            }
        }
        // Nothing was taken from the file: the next window is at offset 0.
        char *p = reserveLarge(1);
        ASSERT_EQ(vmmiConvertToAllocatedLarge(p, 0, kLarge, 0, VMF_READ), p);
        velmo::vmm::MapLine line;
        ASSERT_TRUE(lineAt(p, &line));
        EXPECT_EQ(line.offset, 0u);
    });
}

TEST(LargePages, WithoutTheFileConversionFails)
{
    withHugePages([] {
        // vmmiInitLargePages is left out on purpose, so there is no file to map from.
        char *p = reserveLarge(1);
        EXPECT_EQ(vmmiConvertToAllocatedLarge(p, 0, kLarge, 0, VMF_READ), nullptr);
    });
}

TEST(LargePages, ConversionBeyondThePoolFailsAndGivesTheRangeBack)
{
    // The mount holds at most four pages.
    withHugePages([] {
        ASSERT_EQ(vmmiInitLargePages(), OSAL_OK);
        char *p = reserveLarge(5);
        // Five pages are 10 MiB against the mount's 8 MiB.
        EXPECT_EQ(vmmiConvertToAllocatedLarge(p, 0, 5 * kLarge, 0, VMF_READ | VMF_WRITE), nullptr);
        EXPECT_EQ(get_protection(p, 1), 0);
    });
}

TEST(LargePages, CommitRepairsAReadOnlyRangeAndZeroesIt)
{
    withHugePages([] {
        ASSERT_EQ(vmmiInitLargePages(), OSAL_OK);
        char *p = reserveLarge(1);
        ASSERT_EQ(vmmiConvertToAllocatedLarge(p, 0, kLarge, 0, VMF_READ | VMF_WRITE), p);
        // Filled with a non-zero pattern so that the zeros read at the end can only come from the
        // commit.
        memset(p, 0x77, kLarge);
        // Changes the protection behind the library's back, to create the mismatch that the commit
        // must notice, report and repair.
        ASSERT_EQ(mprotect(p, kLarge, PROT_READ), 0);
        ASSERT_EQ(vmmiCommitAsLarge(p, kLarge, 0, VMF_READ | VMF_WRITE), OSAL_OK);
        std::ostringstream expected;
        // Protections are printed as PROT bits: 1 is read, 3 is read and write.
        expected << "Large page memory at " << static_cast<void *>(p)
                 << " has protection 0x00000001, expected 0x00000003";
        EXPECT_TRUE(wasPrinted(MSG_WARN, expected.str()));
        EXPECT_EQ(get_protection(p, kLarge), 3);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[kLarge - 1], 0);
    });
}

TEST(LargePages, CommitNeverWritesMemoryThatIsNotWritable)
{
    withHugePages([] {
        ASSERT_EQ(vmmiInitLargePages(), OSAL_OK);
        char *p = reserveLarge(3);
        ASSERT_EQ(vmmiConvertToAllocatedLarge(p, 0, 3 * kLarge, 0, VMF_READ | VMF_WRITE), p);
        memset(p, 0x11, 3 * kLarge);

        // Read-only wanted: zeroed, then read-only.
        ASSERT_EQ(vmmiCommitAsLarge(p, kLarge, 0, VMF_READ), OSAL_OK);
        EXPECT_EQ(get_protection(p, kLarge), 1);
        EXPECT_EQ(p[10], 0);

        // A guard: zeroed and left without access.
        char *guard = p + kLarge;
        // VMF_GUARD wins over VMF_READ: the range ends up with no access at all.
        ASSERT_EQ(vmmiCommitAsLarge(guard, kLarge, 0, VMF_GUARD | VMF_READ), OSAL_OK);
        EXPECT_EQ(get_protection(guard, kLarge), 0);
        // Opened for reading by hand, only so that the test can look at the contents.
        ASSERT_EQ(mprotect(guard, kLarge, PROT_READ), 0);
        EXPECT_EQ(guard[10], 0);

        // Neither readable nor writable now, read and write wanted: refused.
        ASSERT_EQ(mprotect(guard, kLarge, PROT_NONE), 0);
        EXPECT_EQ(vmmiCommitAsLarge(guard, kLarge, 0, VMF_READ | VMF_WRITE), OSAL_ERROR);

        // Spanning three mappings (r--, ---, rw-): all of it given the
        // wanted protection, then zeroed.
        ASSERT_EQ(get_protection(p, 3 * kLarge), -1);
        // The -1 just above stands for mixed protections. The commit has to handle each mapping,
        // since the third page still holds 0x11 and must read as zero afterwards.
        ASSERT_EQ(vmmiCommitAsLarge(p, 3 * kLarge, 0, VMF_READ), OSAL_OK);
        for (size_t i = 0; i < 3; i++)
            EXPECT_EQ(get_protection(p + i * kLarge, kLarge), 1) << i;
        EXPECT_EQ(p[3 * kLarge - 1], 0);

        // Spanning into memory that is not mapped at all: refused.
        char *edge = reserveLarge(1);
        // With the three pages converted above, this one brings the total to the four that the
        // mount allows.
        ASSERT_EQ(vmmiConvertToAllocatedLarge(edge, 0, kLarge, 0, VMF_READ | VMF_WRITE), edge);
        ASSERT_EQ(munmap(edge + kLarge, kLarge), 0);
        EXPECT_EQ(vmmiCommitAsLarge(edge, 2 * kLarge, 0, VMF_READ | VMF_WRITE), OSAL_ERROR);
        // An unmapped range: refused too.
        EXPECT_EQ(vmmiCommitAsLarge(edge + kLarge, kLarge, 0, VMF_GUARD), OSAL_ERROR);
    });
}

TEST(LargePages, CoreDumpFilterGainsTheSharedHugePageBit)
{
    withHugePages([] {
        // Starts with bit 6 clear, the one for shared huge pages. 0x33 with 0x40 added is 0x73, so
        // the other bits must survive.
        setCoredumpFilter(0x33);
        ASSERT_EQ(coredumpFilter(), 0x33u);
        ASSERT_EQ(vmmiInitLargePages(), OSAL_OK);
        EXPECT_EQ(coredumpFilter(), 0x73u);
        EXPECT_TRUE(wasPrinted(MSG_DEBUG, "The coredump_filter flag hugetlb shared memory bit not set"));
        EXPECT_TRUE(wasPrinted(MSG_DEBUG, "Successfully set the hugetlb shared memory bit"));
    });
}

TEST(LargePages, CoreDumpFilterWithTheBitIsLeftAlone)
{
    withHugePages([] {
        setCoredumpFilter(0x73);
        ASSERT_EQ(vmmiInitLargePages(), OSAL_OK);
        EXPECT_EQ(coredumpFilter(), 0x73u);
        // Looks at every captured line whatever its level, so even a debug message about the
        // filter fails the test.
        for (const std::string &line : log_capture::lines)
            EXPECT_EQ(line.find("coredump_filter"), std::string::npos) << line;
    });
}

// A start-up refused with message, printed at MSG_ERROR.
void expectRefused(const char *message)
{
    EXPECT_EQ(vmmiInitLargePages(), OSAL_ERROR);
    EXPECT_TRUE(wasPrinted(MSG_ERROR, message)) << message;
    // Searching all of /mnt also covers a file opened in a wrong directory beside the mount point.
    EXPECT_TRUE(descriptorsIn("/mnt").empty());
}

TEST(LargePages, TmpdirElsewhereIsRefused)
{
    withHugePages([] {
        mkdir("/mnt/elsewhere", 0755);
        // Has to be set before start-up, which takes the directory from it. It is changed in the
        // child, so other tests keep their environment.
        setenv("TMPDIR", "/mnt/elsewhere", 1);
        expectRefused("Large file not targeting /mnt/hugepages.. Check TMPDIR env");
        EXPECT_TRUE(namesIn("/mnt/elsewhere").empty());
    });
}

TEST(LargePages, ANeighbourOfTheMountPointIsNotIt)
{
    withHugePages([] {
        // This is a proper huge-page mount with the right page size, so only the path can be the
        // cause of the refusal. A plain prefix comparison would let it through.
        mountAt("/mnt/hugepages2", "hugetlbfs", kMountOptions);
        setenv("TMPDIR", "/mnt/hugepages2", 1);
        expectRefused("Large file not targeting /mnt/hugepages.. Check TMPDIR env");
    });
}

TEST(LargePages, APathLeavingTheMountIsRefusedByTheFileItself)
{
    withHugePages([] {
        mkdir("/mnt/elsewhere", 0755);
        // The text begins with the mount point but resolves to /mnt/elsewhere. The different
        // message shows that the path check passed and the file system check refused it.
        setenv("TMPDIR", "/mnt/hugepages/../elsewhere", 1);
        expectRefused("Large page filesystem not mounted at /mnt/hugepages");
        EXPECT_TRUE(namesIn("/mnt/elsewhere").empty());
    });
}

TEST(LargePages, TmpdirInsideTheMountIsAccepted)
{
    withHugePages([] {
        // The trailing slash must not upset the path comparison.
        setenv("TMPDIR", "/mnt/hugepages/", 1);
        EXPECT_EQ(vmmiInitLargePages(), OSAL_OK);
    });
}

TEST(LargePages, ATmpfsAtTheMountPointIsRefused)
{
    // withHugePages would put a proper mount here, so the child is set up directly. No huge pages
    // are needed, as start-up is expected to fail.
    private_mounts::runIsolated([] {
        mountAt("/mnt/hugepages", "tmpfs", "size=1M");
        catchMessages();
        expectRefused("Large page filesystem not mounted at /mnt/hugepages");
    });
}

TEST(LargePages, NoMountPointIsRefused)
{
    private_mounts::runIsolated([] {
        // Nothing is mounted first; the test counts on /mnt/hugepages not existing in the child.
        catchMessages();
        expectRefused("Unable to discover information about /mnt/hugepages");
    });
}

TEST(LargePages, AMountOfGigabytePagesIsRefused)
{
    // The kernel has this directory only when it supports the size; without it the mount would
    // fail.
    if (access("/sys/kernel/mm/hugepages/hugepages-1048576kB", F_OK) != 0)
        GTEST_SKIP() << "the kernel has no 1 GiB pages";
    private_mounts::runIsolated([] {
        mountAt("/mnt/hugepages", "hugetlbfs", "pagesize=1G");
        catchMessages();
        // The file system type is right and only the page size is wrong, yet the message is the
        // same as for tmpfs.
        expectRefused("Large page filesystem not mounted at /mnt/hugepages");
    });
}

TEST(LargePages, MaxLargePageSizeSettingIsStored)
{
    // Runs in the test process itself, so the 64 MiB setting stays in force for tests that run
    // later in the same process.
    vmmSetMaxLargePageSize(64u << 20);
    EXPECT_EQ(vmmiMaxLargePageSizeSetting, 64u << 20);
}

}  // namespace
