// SPDX-License-Identifier: Apache-2.0
// Page-level memory as a user of libvelosal.so sees it: reserve, commit,
// decommit, protect and free in whole pages, the exact-address variants,
// the flag mapping, the load-time measurements and the memory questions.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "osal.h"
#include "osal_vmemory.h"

namespace {

// Takes the measurements before each test and keeps the page size, so the tests count in pages and
// do not depend on one particular size.
class VMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        page = vmmGetPageSize();
    }
    size_t page = 0;
};

// True when addr lies in some mapping of the process.
bool isMapped(const void *addr)
{
    unsigned char v;
    // mincore accepts only page-aligned addresses. With 4096-byte pages the mask clears the low 12
    // bits: 0x12345 becomes 0x12000.
    auto base = reinterpret_cast<uintptr_t>(addr) & ~uintptr_t(sysconf(_SC_PAGESIZE) - 1);
    // The call fails for an unmapped page but succeeds for one without access rights, so reserved
    // memory counts as mapped. Whether the page is resident, reported in v, does not matter.
    return mincore(reinterpret_cast<void *>(base), 1, &v) == 0;
}

// The number of mappings of the process. Reads into static storage so that
// counting allocates nothing (an allocator may map memory of its own).
int countMappings()
{
    static char text[1 << 20];
    const int fd = open("/proc/self/maps", O_RDONLY);
    size_t len = 0;
    ssize_t n;
    // One read may return just part of the text, so it goes on until end of file, an error or a
    // full buffer. The kernel writes one line per mapping, which is why newlines are counted
    // below.
    while (len < sizeof text && (n = read(fd, text + len, sizeof text - len)) > 0)
        len += static_cast<size_t>(n);
    close(fd);
    return static_cast<int>(std::count(text, text + len, '\n'));
}

char *at(pages p, size_t offset) { return static_cast<char *>(p) + offset; }

TEST_F(VMemory, MeasurementsAreSane)
{
    EXPECT_EQ(page, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(vmmGetAllocationGranularity(), page);
    EXPECT_EQ(vmmPageSize, page);
    EXPECT_GE(reinterpret_cast<uintptr_t>(vmmGetLowestAccessibleAddress()), 4 * page);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(vmmGetHighestAccessibleAddress()),
              0xFFFFFFFFFF600000u);
    EXPECT_EQ(vmmGetMaxPossiblePageSize(), 0x200000u);
    EXPECT_GT(vmmGetTotalPhysicalMemory(), 0u);
    EXPECT_GT(vmmGetMaximumProcessSize(), 0u);
    EXPECT_LE(vmmGetAvailablePhysicalMemory(),
              vmmGetTotalPhysicalMemory() + vmmGetMaximumProcessSize());
    EXPECT_FALSE(vmmiUsesVariablePageSize);
    EXPECT_TRUE(vmmiCanMapLow4GDynamic);
    EXPECT_FALSE(vmmiCanCommitAsLargePages);
}

TEST(VMemoryFlags, MapToKernelProtection)
{
    // Guard overrides the access flags given with it: guard, read and write together still give
    // PROT_NONE.
    struct Case {
        pflags flags;
        int prot;
    } cases[] = {
        {0, PROT_NONE},
        {VMF_READ, PROT_READ},
        {VMF_WRITE, PROT_WRITE},
        {VMF_EXECUTE, PROT_EXEC},
        {VMF_READ | VMF_WRITE, PROT_READ | PROT_WRITE},
        {VMF_READ | VMF_WRITE | VMF_EXECUTE, PROT_READ | PROT_WRITE | PROT_EXEC},
        {VMF_GUARD, PROT_NONE},
        {VMF_GUARD | VMF_READ | VMF_WRITE, PROT_NONE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(flags2prot(c.flags), c.prot) << "flags " << c.flags;
}

TEST_F(VMemory, OneByteIsExactlyOnePage)
{
    // Reserving and freeing two pages finds an address range that is free, so the page after the
    // one-byte reservation can be checked as unmapped.
    pages two = vmmReserve(2 * page);
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(vmmFree(two, 2 * page), OSAL_OK);
    pages p = vmmxReserveAt(two, 1);
    ASSERT_EQ(p, two);
    EXPECT_TRUE(isMapped(p));
    EXPECT_FALSE(isMapped(at(p, page)));
    ASSERT_EQ(vmmCommit(p, 1), OSAL_OK);
    // The last byte of the page must be writable although one byte was asked for.
    at(p, page - 1)[0] = 'x';
    ASSERT_EQ(vmmFree(p, 1), OSAL_OK);
    EXPECT_FALSE(isMapped(p));
}

TEST_F(VMemory, FreeOfZeroBytesUnmapsNothing)
{
    pages p = vmmAllocate(page);
    ASSERT_NE(p, nullptr);
    // munmap itself rejects a length of 0, so success here means that the zero size is handled
    // before the system call.
    EXPECT_EQ(vmmFree(p, 0), OSAL_OK);
    EXPECT_TRUE(isMapped(p));
    EXPECT_EQ(vmmFree(p, page), OSAL_OK);
}

TEST_F(VMemory, CommitGivesZeroedPagesEvenWhenCommittedBefore)
{
    pages p = vmmReserve(3 * page);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(vmmCommit(p, 3 * page), OSAL_OK);
    // Fills the pages so that the zeros found later prove that the second commit replaced them. A
    // caller must not commit a range again if it wants to keep its contents.
    memset(p, 0xAB, 3 * page);
    ASSERT_EQ(vmmCommit(p, 3 * page), OSAL_OK);
    for (size_t i = 0; i < 3 * page; i++)
        ASSERT_EQ(at(p, i)[0], 0) << "byte " << i;
    EXPECT_EQ(vmmFree(p, 3 * page), OSAL_OK);
}

TEST_F(VMemory, DecommittedRangeFaultsAndCanBeCommittedAgain)
{
    pages p = vmmAllocate(2 * page);
    ASSERT_NE(p, nullptr);
    memset(p, 7, 2 * page);
    // Decommitting gives up the contents and the access but keeps the address range, so the range
    // still counts as mapped and no other mapping is placed there by chance.
    ASSERT_EQ(vmmDecommit(p, 2 * page), OSAL_OK);
    EXPECT_TRUE(isMapped(p));
    // The death test runs the access in a child process, so this process goes on. The volatile
    // pointer keeps the compiler from dropping the access.
    EXPECT_DEATH(*reinterpret_cast<volatile char *>(p) = 1, "");
    ASSERT_EQ(vmmCommit2(p, 2 * page, VMF_READ | VMF_WRITE), OSAL_OK);
    // Zero instead of the earlier 7 shows that the old contents did not come back.
    EXPECT_EQ(at(p, page)[0], 0);
    EXPECT_EQ(vmmFree(p, 2 * page), OSAL_OK);
}

TEST_F(VMemory, GuardWithReadCommitsAnInaccessibleRange)
{
    pages p = vmmReserve(page);
    ASSERT_NE(p, nullptr);
    // The commit succeeds although the range stays unreadable, because the guard flag wins over
    // the read flag.
    ASSERT_EQ(vmmCommit2(p, page, VMF_GUARD | VMF_READ), OSAL_OK);
    EXPECT_DEATH((void)*reinterpret_cast<volatile char *>(p), "");
    EXPECT_EQ(vmmFree(p, page), OSAL_OK);
}

TEST_F(VMemory, ProtectChangesAccess)
{
    pages p = vmmAllocate(page);
    ASSERT_NE(p, nullptr);
    // Written before the change so that the read below shows that protecting a page, unlike
    // committing it again, keeps its data.
    at(p, 0)[0] = 5;
    ASSERT_EQ(vmmProtect(p, page, VMF_READ), OSAL_OK);
    EXPECT_EQ(at(p, 0)[0], 5);
    EXPECT_DEATH(*reinterpret_cast<volatile char *>(p) = 1, "");
    ASSERT_EQ(vmmProtect(p, page, VMF_READ | VMF_WRITE), OSAL_OK);
    at(p, 0)[0] = 6;
    EXPECT_EQ(vmmFree(p, page), OSAL_OK);
}

TEST_F(VMemory, ReserveAtAMappedAddressFailsAndLeavesNothing)
{
    pages taken = vmmReserve(4 * page);
    ASSERT_NE(taken, nullptr);
    // The kernel may treat a wanted address as a hint and map elsewhere. Such a mapping must be
    // undone before null is returned, and a leftover one would raise this count.
    const int before = countMappings();
    EXPECT_EQ(vmmxReserveAt(taken, page), nullptr);
    EXPECT_EQ(countMappings(), before);
    EXPECT_EQ(vmmxAllocateAt(taken, page), nullptr);
    EXPECT_EQ(countMappings(), before);
    // A null address asks for no particular place, so any address is a success.
    pages anywhere = vmmxReserveAt(nullptr, page);
    EXPECT_NE(anywhere, nullptr);
    EXPECT_EQ(vmmFree(anywhere, page), OSAL_OK);
    EXPECT_EQ(vmmFree(taken, 4 * page), OSAL_OK);
}

TEST_F(VMemory, AllocateAtAFreeAddressIsCommitted)
{
    pages hole = vmmReserve(2 * page);
    ASSERT_NE(hole, nullptr);
    ASSERT_EQ(vmmFree(hole, 2 * page), OSAL_OK);
    pages p = vmmxAllocateAt2(hole, 2 * page, VMF_READ | VMF_WRITE);
    ASSERT_EQ(p, hole);
    // Writing the last byte of the second page shows that the allocation is committed to its end,
    // not just reserved.
    at(p, 2 * page - 1)[0] = 1;
    EXPECT_EQ(vmmFree(p, 2 * page), OSAL_OK);
}

TEST_F(VMemory, SizesThatWrapWhenRoundedAreErrors)
{
    // Rounding up wraps: with 4096-byte pages, adding 4095 to SIZE_MAX - 10 gives 4084, which
    // masks down to 0.
    const size_t huge = SIZE_MAX - 10;
    // Cleared first so that ENOMEM can be put down to the call below and not to an earlier
    // failure.
    errno = 0;
    EXPECT_EQ(mmap_anon(nullptr, huge, PROT_NONE, MAP_NORESERVE), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(vmmReserve(huge), nullptr);
    EXPECT_EQ(vmmAllocate(huge), nullptr);
    pages p = vmmAllocate(page);
    ASSERT_NE(p, nullptr);
    // A size wrapped to 0 would look like the harmless free of zero bytes and report success, so
    // the overflow has to be caught before that case.
    EXPECT_EQ(vmmFree(p, huge), OSAL_ERROR);
    EXPECT_EQ(vmmProtect(p, huge, VMF_READ), OSAL_ERROR);
    EXPECT_EQ(vmmDecommit(p, huge), OSAL_ERROR);
    EXPECT_EQ(vmmCommit(p, huge), OSAL_ERROR);
    // The refused calls must have had no effect: the page is still mapped here and takes a write
    // below.
    EXPECT_TRUE(isMapped(p));
    at(p, 0)[0] = 1;  // still committed and writable
    EXPECT_EQ(vmmFree(p, page), OSAL_OK);
}

TEST_F(VMemory, FailuresReturnErrors)
{
    // page + 1 is not a multiple of the page size, and the kernel refuses to unmap or protect from
    // such an address.
    EXPECT_EQ(vmmFree(reinterpret_cast<pages>(page + 1), page), OSAL_ERROR);
    EXPECT_EQ(vmmProtect(reinterpret_cast<pages>(page + 1), page, VMF_READ), OSAL_ERROR);
    EXPECT_EQ(mmap_anon_aggresive_search(page, PROT_NONE, 0), nullptr);
}

TEST_F(VMemory, FinalizeSetsStarted)
{
    // The flag belongs to the whole process, so no earlier test may call vmmFinalize. It stays
    // true after this test.
    EXPECT_FALSE(started);
    vmmFinalize();
    EXPECT_TRUE(started);
}

// The limit is set in a child: a process of the sanitizer builds already
// holds far more address space than 1 GB.
TEST(VMemoryLimits, AddressSpaceLimitCapsMaximumProcessSize)
{
    // The child's exit code tells the outcomes apart: 0 when the cap holds, 1 when the size
    // exceeds 1 GB, 2 when setting the limit or initialising fails. The limit must be set before
    // vmmiInit, which takes the measurement.
    EXPECT_EXIT(
        {
            struct rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = 1ull << 30;
            if (setrlimit(RLIMIT_AS, &limit) != 0 || vmmiInit() != OSAL_OK)
                _exit(2);
            _exit(vmmGetMaximumProcessSize() <= (1ull << 30) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
