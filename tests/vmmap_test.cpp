// SPDX-License-Identifier: Apache-2.0
// The memory map of this very process: a map far larger than the
// iterator's own buffer, with a mapped file whose path is thousands of
// characters long (the kernel then hands out the text in short pieces),
// and the protection of ranges that the test lays out itself.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "osal_vmemory.h"
#include "scratch_dir.h"

namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

char *at(void *base, size_t pagesIn) { return static_cast<char *>(base) + pagesIn * kPage; }

// A reserved run of pages, given back at the end of the test.
struct PageRun {
    explicit PageRun(size_t n) : pages(n)
    {
        base = mmap(nullptr, n * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    ~PageRun() { munmap(base, pages * kPage); }
    void protect(size_t first, size_t n, int prot)
    {
        ASSERT_EQ(mprotect(at(base, first), n * kPage, prot), 0);
    }
    void *base;
    size_t pages;
};

// A directory path of about length characters under dir, made on disk.
std::string deepDirectory(const std::string &dir, size_t length)
{
    std::string path = dir;
    while (path.size() < length) {
        path += "/" + std::string(200, 'd');
        mkdir(path.c_str(), 0700);
    }
    return path;
}

TEST(MemoryMap, WalkReachesTheEndOfALargeMapWithAVeryLongPath)
{
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = deepDirectory(dir.path(), 2300) + "/mapped-file";
    ASSERT_GE(file.size(), 2300u);
    const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kPage), 0);

    // Four hundred separate mappings (alternating rights, so none merge),
    // then the file in the middle of the run and, made last, a marker
    // after it: the marker's line follows the long one in the text.
    const size_t n = 400;
    PageRun run(n + 3);
    for (size_t i = 0; i < n; i += 2)
        run.protect(i, 1, i % 4 == 0 ? PROT_READ : PROT_READ | PROT_WRITE);
    void *mappedFile = mmap(at(run.base, n), kPage, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0);
    ASSERT_EQ(mappedFile, at(run.base, n));
    close(fd);
    run.protect(n + 2, 1, PROT_READ | PROT_WRITE | PROT_EXEC);
    const pages marker = at(run.base, n + 2);

    ASSERT_GT(readWholeFile("/proc/self/maps").size(), size_t{MAPITER_BUFFER_SIZE - 1});

    VMMapIterP iter = vmMapIterCreate();
    ASSERT_NE(iter, nullptr);
    EXPECT_EQ(vmMapIterGetStart(iter), nullptr);
    EXPECT_EQ(vmMapIterGetName(iter), nullptr);
    size_t lines = 0, ours = 0;
    bool sawFile = false, sawMarker = false;
    pages previous = nullptr;
    while (vmMapIterNext(iter) == OSAL_OK) {
        lines++;
        pages start, end;
        pflags flags;
        const char *name;
        vmMapIterGet(iter, &start, &end, &flags, &name);
        EXPECT_LT(start, end);
        EXPECT_LE(previous, start);
        previous = end;
        // The run's first page may merge with a neighbour below it.
        if (end > run.base && start < at(run.base, n))
            ours++;
        if (start == mappedFile) {
            sawFile = true;
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name, file);
            EXPECT_EQ(flags, pflags{VMF_READ});
        }
        if (start == marker) {
            sawMarker = true;
            EXPECT_EQ(end, at(marker, 1));
            EXPECT_EQ(flags, pflags{VMF_READ | VMF_WRITE | VMF_EXECUTE});
            EXPECT_EQ(name, nullptr);
        }
    }
    EXPECT_TRUE(sawFile);
    EXPECT_TRUE(sawMarker);
    EXPECT_EQ(ours, n);
    EXPECT_GT(lines, n);
    // At the end it stays at the end.
    EXPECT_EQ(vmMapIterNext(iter), OSAL_ERROR);
    vmMapIterDestroy(iter);
}

TEST(MemoryMap, FlagsAndNamesOfKnownMappings)
{
    // An inaccessible page on either side: the readable one merges with
    // no neighbour.
    PageRun run(3);
    run.protect(1, 1, PROT_READ | PROT_WRITE);
    void *page = at(run.base, 1);
    VMMapIterP iter = vmMapIterCreate();
    ASSERT_NE(iter, nullptr);
    bool found = false, sawProgram = false;
    while (vmMapIterNext(iter) == OSAL_OK) {
        const char *name = vmMapIterGetName(iter);
        if (name != nullptr && strstr(name, "vmmap_test") != nullptr)
            sawProgram = true;
        if (vmMapIterGetStart(iter) == page) {
            found = true;
            EXPECT_EQ(vmMapIterGetEnd(iter), at(run.base, 2));
            EXPECT_EQ(vmMapIterGetFlags(iter), pflags{VMF_READ | VMF_WRITE});
            EXPECT_EQ(name, nullptr);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(sawProgram);
    vmMapIterGet(iter, nullptr, nullptr, nullptr, nullptr);
    vmMapIterDestroy(iter);
}

TEST(MemoryMap, LowLevelCursorOnTheStack)
{
    mapiter iter;
    ASSERT_TRUE(mapiter_init(&iter));
    pages start, end;
    int lines = 0;
    while (mapiter_next(&iter, &start, &end))
        lines++;
    EXPECT_GT(lines, 5);
    mapiter_destroy(&iter);
}

TEST(MemoryMap, ProtectionOfRanges)
{
    // rw- | r-- | --- | (unmapped)
    PageRun run(4);
    run.protect(0, 1, PROT_READ | PROT_WRITE);
    run.protect(1, 1, PROT_READ);
    ASSERT_EQ(munmap(at(run.base, 3), kPage), 0);
    run.pages = 3;
    struct Case {
        const char *what;
        void *p;
        size_t size;
        s4 expected;
    } cases[] = {
        {"inside", at(run.base, 0) + 16, 100, 3},
        {"whole mapping", at(run.base, 0), kPage, 3},
        {"up to the end", at(run.base, 1) + kPage - 1, 1, 1},
        {"size zero", at(run.base, 1), 0, 1},
        {"no access", at(run.base, 2), kPage, 0},
        {"across two mappings", at(run.base, 0), 2 * kPage, -1},
        {"past the end", at(run.base, 1), kPage + 1, -1},
        {"unmapped", at(run.base, 3), kPage, 0},
        {"wraps around", at(run.base, 0), SIZE_MAX, -1},
        {"wraps from the top", reinterpret_cast<void *>(~uintptr_t{0} - 10), 100, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get_protection(c.p, c.size), c.expected) << c.what;
}

}  // namespace
