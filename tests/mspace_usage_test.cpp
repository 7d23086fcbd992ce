// SPDX-License-Identifier: Apache-2.0
// Allocation tracing and usage databases as a user of libvelosal.so sees
// them: the records, counts and flags of one mspace and of all of them over
// traced and untraced, locking and non-locking mspaces; tracing switched
// with live blocks; the system allocator as the report's allocator; a
// report on its own allocator; reuse of a freed database; and a report
// whose allocator runs out of memory.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "osal.h"
#include "osal_msmalloc.h"
#include "osal_vmemory.h"

namespace {

// Invented call sites, used only as numbers to compare. Site B is the lower address, so it sorts
// ahead of site A in a report even where A's block was allocated first.
const auto kSiteA = reinterpret_cast<CallSite>(0x5000);
const auto kSiteB = reinterpret_cast<CallSite>(0x3000);

// Records that an assertion was reported, and lets the reporter go on.
int reports = 0;
bool countReport(const char *, const char *, s4, const char *, const char *)
{
    reports++;
    return false;
}

// What a report should hold. The totals are kept apart from the records because they need not be
// the records' sum: a report made without tracing adds a record at address 0 for the whole amount,
// on top of the sites it still finds.
struct Expected {
    std::map<uintptr_t, std::pair<u8, u8>> records;  // address -> (size, count)
    u8 malloced = 0, count = 0;
};

// The chunk size of a block: its usable size, the head word and, when it
// carries one, the call-site word.
u8 chunkOf(mspace msp, void *p, bool traced) { return msBlockSize(msp, p) + 8 + (traced ? 8 : 0); }

void expectRecords(const MSpaceDatabase &db, const Expected &want)
{
    // The map alone would hide a duplicate address, since a later record overwrites the earlier
    // one. The strict comparison of neighbours in the loop is what catches duplicates and wrong
    // order.
    std::map<uintptr_t, std::pair<u8, u8>> got;
    for (u8 i = 0; i < db.num_records; i++) {
        const auto address = reinterpret_cast<uintptr_t>(db.records[i].address);
        if (i > 0) {
            EXPECT_LT(reinterpret_cast<uintptr_t>(db.records[i - 1].address), address)
                << "records sorted by address, no duplicates";
        }
        got[address] = {db.records[i].size, db.records[i].count};
    }
    EXPECT_EQ(got, want.records);
    EXPECT_LE(db.num_records, db.max_num_records);
}

// Compares an entry with the mspace as it is now, so call it before anything is allocated or freed
// that could change the footprint, including the freeing of the report itself.
void expectSums(const MSpaceDatabase &db)
{
    EXPECT_EQ(db.overhead, db.mmapped - db.malloced - db.available);
    // The overhead above is an unsigned difference. Without this bound, a report whose parts
    // exceed the mapped size would wrap around and still satisfy the equality.
    EXPECT_LE(db.malloced + db.available, db.mmapped);
    u8 segments = 0;
    for (u8 i = 0; i < db.num_segments; i++)
        segments += db.segments[i].size;
    EXPECT_EQ(segments, db.mmapped);
    EXPECT_EQ(db.mmapped, msFootprint(db.msp));
}

// The result points into the report and is valid only until that is freed. An mspace without an
// entry gives nullptr, which several tests use to show that it is absent.
const MSpaceDatabase *entryOf(const MSpacesUsageDatabase *mu, mspace msp)
{
    for (u8 i = 0; i < mu->num_mspaces; i++)
        if (mu->mspaces[i].msp == msp)
            return &mu->mspaces[i];
    return nullptr;
}

class Usage : public ::testing::Test {
protected:
    // Runs ahead of each test, before any mspace is created, so a repeated call in the same
    // process has to return OSAL_OK as well.
    void SetUp() override { ASSERT_EQ(vmmiInit(), OSAL_OK); }
};

// ---- One mspace under every tracing history ---------------------------------

enum class History {
    Untraced,        // never traced
    TracedFromStart, // traced before its first block
    OnWithLiveBlocks,  // two untraced blocks live when tracing starts
    OffWithLiveBlocks, // traced blocks live when tracing stops, one block after
};

struct Case {
    // Serves both as the mspace's name, which the reports must repeat, and as the suffix of the
    // test's name. Googletest accepts only letters, digits and underscores there.
    const char *name;
    bool locking;
    History history;
};

// Googletest finds this by overload and prints the case's name in failures instead of the bytes of
// the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Builds one mspace with a known tracing history and keeps its own account of each block in add().
// The tests compare the reports with that account, so blocks must be allocated through add() to be
// expected.
class UsageHistory : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(vmmiInit(), OSAL_OK);
        const Case &c = GetParam();
        msp = c.locking ? msCreateStdMSpace(0, c.name) : msCreateStdMSpaceThreadUnsafe(0, c.name);
        ASSERT_NE(msp, nullptr);
        // A second mspace supplies the report's arrays, so that taking a report does not alter the
        // blocks and sizes of the mspace being measured.
        alloc = msCreateStdMSpace(0, "report allocator");
        ASSERT_NE(alloc, nullptr);
        build();
    }
    void TearDown() override
    {
        for (void *p : blocks)
            msFree(msp, p);
        // Both start at 1 so that a statistics call that wrote nothing would fail the check for 0.
        u8 amount = 1, count = 1;
        msMSpaceStats(msp, &amount, &count);
        EXPECT_EQ(count, 0u);
        msDestroyMSpace(msp);
        msMSpaceStats(alloc, &amount, &count);
        EXPECT_EQ(count, 0u) << "every array of the reports went back to the allocator";
        msDestroyMSpace(alloc);
    }

    void add(size_t size, CallSite site)
    {
        void *p = msMallocAt(msp, size, site);
        ASSERT_NE(p, nullptr);
        // Whether a block carries a call-site word is settled when it is allocated. The chunk size
        // is therefore worked out here, under the tracing state of this moment, and not later when
        // tracing may have been switched.
        const bool traced = msIsTracingAllocSites(msp);
        const u8 chunk = chunkOf(msp, p, traced);
        blocks.push_back(p);
        // "all" counts each block, "traced_" only those allocated while tracing was on. The two
        // differ for histories that switch with live blocks: 7 against 5 blocks when tracing is
        // switched on late, 6 against 5 when it is switched off.
        all.malloced += chunk;
        all.count++;
        if (traced) {
            auto &r = traced_.records[reinterpret_cast<uintptr_t>(site)];
            r.first += chunk;
            r.second++;
            traced_.malloced += chunk;
            traced_.count++;
        }
    }

    // The order of switching and allocating is what sets the histories apart. The five blocks in
    // the middle are common to all four: three from site A and two from site B.
    void build()
    {
        switch (GetParam().history) {
        case History::Untraced:
            break;
        case History::TracedFromStart:
            msSetTracing(msp, true);
            break;
        case History::OnWithLiveBlocks:
            add(100, kSiteA);
            add(3000, kSiteB);
            msSetTracing(msp, true);
            break;
        case History::OffWithLiveBlocks:
            msSetTracing(msp, true);
            break;
        }
        for (size_t size : {24, 200, 5000})
            add(size, kSiteA);
        for (size_t size : {8, 70000})
            add(size, kSiteB);
        if (GetParam().history == History::OffWithLiveBlocks) {
            // The five blocks above keep their call sites, while the one added next has none. This
            // gives the walk a mixture of both kinds.
            msSetTracing(msp, false);
            add(40, kSiteA);
        }
    }

    // Derived from the history and not asked of the mspace, so that expectFlags compares the
    // report with an independent answer.
    bool tracingNow() const
    {
        const History h = GetParam().history;
        return h == History::TracedFromStart || h == History::OnWithLiveBlocks;
    }

    // What a walk of the chunks reports.
    Expected walked() const
    {
        // With tracing on, the walk covers only blocks that carry a site. After a late start, the
        // blocks of 100 and 3000 bytes are thus missing from both the records and the totals, and
        // the count is 5, not 7.
        if (tracingNow())
            return traced_;
        Expected e = traced_;  // blocks still carrying their call site
        u8 amount, count;
        msMSpaceStats(msp, &amount, &count);
        // With tracing off, the whole allocated amount goes under address 0 as a single entry. For
        // OffWithLiveBlocks this gives site A with count 3, site B with count 2 and address 0 with
        // count 1, while the total is 6 blocks. Traced blocks are thus in the records twice, but
        // in the totals once.
        e.records[0].first += amount;
        e.records[0].second++;
        e.malloced = amount;
        e.count = count;
        return e;
    }

    void expectFlags(const MSpaceDatabase &db)
    {
        EXPECT_EQ(db.msp, msp);
        EXPECT_STREQ(db.name, GetParam().name);
        EXPECT_EQ(db.is_tracing, tracingNow());
        // Being traced now is not enough: OnWithLiveBlocks is tracing too, but has blocks that
        // were allocated before it started.
        EXPECT_EQ(db.always_traced, GetParam().history == History::TracedFromStart);
        EXPECT_EQ(db.thread_safe, GetParam().locking);
    }

    mspace msp = nullptr, alloc = nullptr;
    std::vector<void *> blocks;
    Expected all, traced_;
};

TEST_P(UsageHistory, OneMspaceIsWalked)
{
    // The arrays must start null with zero counts, because the call adds to whatever records the
    // structure already holds.
    MSpaceDatabase db = {};
    msGetMSpaceDatabase(alloc, msp, &db);
    expectFlags(db);
    const Expected want = walked();
    expectRecords(db, want);
    EXPECT_EQ(db.malloced, want.malloced);
    EXPECT_EQ(db.num_mallocs, want.count);
    // Free space as the statistics see it, less the top foot they count.
    EXPECT_EQ(db.available, msMallinfo(msp).fordblks - 72);
    expectSums(db);
    msFreeMSpaceDatabase(alloc, &db);
}

TEST_P(UsageHistory, AllMspacesWalkOnlyTheLockingOnes)
{
    // Asked for with hard locks. A soft report may return nullptr when a mutex is busy.
    MSpacesUsageDatabase *mu = msGatherMSpacesUsageDatabase(alloc, true);
    ASSERT_NE(mu, nullptr);
    EXPECT_EQ(mu->alloc, alloc);
    const MSpaceDatabase *db = entryOf(mu, msp);
    ASSERT_NE(db, nullptr);
    expectFlags(*db);
    if (GetParam().locking) {
        const Expected want = walked();
        expectRecords(*db, want);
        EXPECT_EQ(db->malloced, want.malloced);
        EXPECT_EQ(db->num_mallocs, want.count);
        EXPECT_EQ(db->available, msMallinfo(msp).fordblks - 72);
    } else {
        // From the counters alone: every block under the pseudo-site 0.
        Expected want;
        // The record's count is 1 however many blocks there are, while num_mallocs gives the real
        // number. An untraced mspace with five blocks thus shows one record with count 1 and
        // num_mallocs 5.
        want.records[0] = {all.malloced, 1};
        expectRecords(*db, want);
        EXPECT_EQ(db->malloced, all.malloced);
        EXPECT_EQ(db->num_mallocs, all.count);
        // Free space is not measured without a walk. It ends up in the overhead instead, so the
        // sums checked below still add up to the mapped size.
        EXPECT_EQ(db->available, 0u);
    }
    expectSums(*db);
    msFreeMSpacesUsageDatabase(mu);
}

// Four histories, each with and without locking. Locking matters to the report on all mspaces,
// which walks only those that lock.
const Case kCases[] = {
    {"untraced", false, History::Untraced},
    {"untraced_locking", true, History::Untraced},
    {"traced", false, History::TracedFromStart},
    {"traced_locking", true, History::TracedFromStart},
    {"on_with_live_blocks", false, History::OnWithLiveBlocks},
    {"on_with_live_blocks_locking", true, History::OnWithLiveBlocks},
    {"off_with_live_blocks", false, History::OffWithLiveBlocks},
    {"off_with_live_blocks_locking", true, History::OffWithLiveBlocks},
};

INSTANTIATE_TEST_SUITE_P(Histories, UsageHistory, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Tracing switches ---------------------------------------------------------------

TEST_F(Usage, AlwaysTracedOnlyWhenTracingStartsWithNoLiveBlock)
{
    mspace msp = msCreateStdMSpace(0, "switch");
    ASSERT_FALSE(msIsTracingAllocSites(msp));
    // This block exists before tracing starts, which is enough to keep always_traced false for the
    // switch that follows.
    void *p = msMalloc(msp, 10);
    msSetTracing(msp, true);
    EXPECT_TRUE(msIsTracingAllocSites(msp));
    MSpaceDatabase db = {};
    // A null allocator takes the arrays from the system allocator, so the report adds no block to
    // any mspace.
    msGetMSpaceDatabase(nullptr, msp, &db);
    EXPECT_FALSE(db.always_traced);
    msFree(msp, p);
    msGetMSpaceDatabase(nullptr, msp, &db);
    EXPECT_FALSE(db.always_traced) << "freeing the last block changes nothing by itself";
    // The flag is decided when tracing is switched on. Only a new start, now that no block is
    // live, can turn it to true.
    msSetTracing(msp, false);
    msSetTracing(msp, true);
    // Freeing between reports matters for the records, which would otherwise add up. The flags are
    // simply set anew by each report.
    msFreeMSpaceDatabase(nullptr, &db);
    msGetMSpaceDatabase(nullptr, msp, &db);
    EXPECT_TRUE(db.always_traced);
    EXPECT_TRUE(db.is_tracing);
    msSetTracing(msp, false);
    msFreeMSpaceDatabase(nullptr, &db);
    msGetMSpaceDatabase(nullptr, msp, &db);
    EXPECT_FALSE(db.always_traced);
    EXPECT_FALSE(db.is_tracing);
    msFreeMSpaceDatabase(nullptr, &db);
    msDestroyMSpace(msp);
}

TEST_F(Usage, TracingForAllSwitchesLockingMspacesAndTheDefault)
{
    mspace lockingEmpty = msCreateStdMSpace(0, "locking empty");
    mspace lockingBusy = msCreateStdMSpace(0, "locking busy");
    mspace own = msCreateStdMSpaceThreadUnsafe(0, "not locking");
    // One live block is the only difference between the two locking mspaces, and it makes one of
    // them always traced and the other not.
    void *p = msMalloc(lockingBusy, 10);
    msSetTracingForAll(true);
    EXPECT_TRUE(msIsTracingAllocSites(lockingEmpty));
    EXPECT_TRUE(msIsTracingAllocSites(lockingBusy));
    EXPECT_FALSE(msIsTracingAllocSites(own)) << "mspaces that do not lock are left alone";
    // New mspaces start tracing, and so lock, even the thread-unsafe kind.
    mspace later = msCreateStdMSpaceThreadUnsafe(0, "later");
    EXPECT_TRUE(msIsTracingAllocSites(later));
    MSpacesUsageDatabase *mu = msGatherMSpacesUsageDatabase(nullptr, true);
    ASSERT_NE(mu, nullptr);
    // The entries are used without a null check, as a report with hard locks lists each mspace
    // that is live here.
    EXPECT_TRUE(entryOf(mu, lockingEmpty)->always_traced);
    EXPECT_FALSE(entryOf(mu, lockingBusy)->always_traced);
    EXPECT_TRUE(entryOf(mu, later)->thread_safe);
    EXPECT_TRUE(entryOf(mu, later)->always_traced);
    EXPECT_FALSE(entryOf(mu, own)->is_tracing);
    msFreeMSpacesUsageDatabase(mu);

    // Switched on by itself, so that the call for all has something to leave alone: this mspace
    // does not lock and must keep tracing, while "later" locks and must stop.
    msSetTracing(own, true);
    msSetTracingForAll(false);
    EXPECT_FALSE(msIsTracingAllocSites(lockingEmpty));
    EXPECT_FALSE(msIsTracingAllocSites(later));
    EXPECT_TRUE(msIsTracingAllocSites(own));
    mspace after = msCreateStdMSpaceThreadUnsafe(0, "after");
    EXPECT_FALSE(msIsTracingAllocSites(after));
    msSetDefaultTracing(true);
    mspace traced = msCreateStdMSpace(0, "default on");
    EXPECT_TRUE(msIsTracingAllocSites(traced));
    // The default belongs to the process. Left on, it would make mspaces of later tests start with
    // tracing, and those tests rely on it being off.
    msSetDefaultTracing(false);
    msFree(lockingBusy, p);
    for (mspace m : {lockingEmpty, lockingBusy, own, later, after, traced})
        msDestroyMSpace(m);
}

// The forms without At record the address their call returns to: the same
// call instruction gives the same site, two call instructions two sites,
// each inside the function that made the call.
// (The empty statement after each call keeps it from becoming a tail call,
// which would return straight to the test.)
[[gnu::noinline]] void *allocateHere(mspace msp)
{
    void *p = msMalloc(msp, 32);
    asm volatile("" ::: "memory");
    return p;
}
[[gnu::noinline]] void *callocHere(mspace msp)
{
    void *p = msCalloc(msp, 2, 16);
    asm volatile("" ::: "memory");
    return p;
}

TEST_F(Usage, ImplicitSitesAreTheCallersReturnAddresses)
{
    mspace msp = msCreateStdMSpace(0, "sites");
    msSetTracing(msp, true);
    std::vector<void *> blocks;
    // Six blocks come from two call instructions, so the report should have two records with a
    // count of 3 each.
    for (int i = 0; i < 3; i++) {
        blocks.push_back(allocateHere(msp));
        blocks.push_back(callocHere(msp));
    }
    MSpaceDatabase db = {};
    msGetMSpaceDatabase(nullptr, msp, &db);
    ASSERT_EQ(db.num_records, 2u);
    for (u8 i = 0; i < 2; i++) {
        EXPECT_EQ(db.records[i].count, 3u);
        const auto site = reinterpret_cast<uintptr_t>(db.records[i].address);
        const auto a = reinterpret_cast<uintptr_t>(&allocateHere);
        const auto c = reinterpret_cast<uintptr_t>(&callocHere);
        // A return address lies just after the call, so it is above the function's start; 256
        // bytes is taken as room enough for either function. Records are sorted by address, and
        // which function lies lower is up to the linker, so either one is accepted.
        EXPECT_TRUE((site > a && site < a + 256) || (site > c && site < c + 256))
            << std::hex << site << " not inside " << a << " or " << c;
    }
    for (void *p : blocks)
        msFree(msp, p);
    msFreeMSpaceDatabase(nullptr, &db);
    msDestroyMSpace(msp);
}

// ---- Databases ---------------------------------------------------------------------

// Maps each piece with an inaccessible page after it, so that no two
// mappings touch and every growth makes a segment of its own. (The guard
// pages stay mapped until the process ends.)
void *mapApart(void *, size_t *size)
{
    void *p = mmap(nullptr, *size + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null, so it is translated for the caller.
    if (p == MAP_FAILED)
        return nullptr;
    // mprotect needs a page-aligned address, so *size has to be a multiple of the page size. *size
    // is left as it was: the guard page is extra and the mspace never learns of it.
    mprotect(static_cast<char *>(p) + *size, 4096, PROT_NONE);
    return p;
}
int unmapApart(void *, void *mem, size_t size) { return munmap(mem, size); }

TEST_F(Usage, RecordsAndSegmentsGrowAsNeeded)
{
    mspace msp = msCreateMSpace(mapApart, unmapApart, nullptr, 0, "many sites");
    mspace alloc = msCreateStdMSpaceThreadUnsafe(0, "alloc");
    // Tracing has to be on before the first block, as the test expects a record for each site
    // used.
    msSetTracing(msp, true);
    std::vector<void *> blocks;
    for (uintptr_t i = 250; i > 0; i--)  // descending: every insert moves records
        blocks.push_back(msMallocAt(msp, 16 + i % 7, reinterpret_cast<CallSite>(i * 16)));
    for (int i = 0; i < 120; i++)  // a segment of its own for each
        blocks.push_back(msMallocAt(msp, 300000, reinterpret_cast<CallSite>(8)));
    MSpaceDatabase db = {};
    msGetMSpaceDatabase(alloc, msp, &db);
    // The 250 sites at multiples of 16, plus site 8, which all the large blocks share. Site 8 is
    // the lowest and comes first, so record i is the site i * 16; record 250, for example, is
    // address 4000.
    ASSERT_EQ(db.num_records, 251u);
    EXPECT_EQ(db.records[0].address, reinterpret_cast<CallSite>(8));
    EXPECT_EQ(db.records[0].count, 120u);
    for (u8 i = 1; i < db.num_records; i++) {
        EXPECT_EQ(db.records[i].address, reinterpret_cast<CallSite>(i * 16));
        EXPECT_EQ(db.records[i].count, 1u);
    }
    // A lower bound and not 120, so that the test does not depend on how the mspace sizes each
    // growth.
    EXPECT_GT(db.num_segments, 100u);
    EXPECT_GE(db.max_num_segments, db.num_segments);
    expectSums(db);
    // The arrays go back while their allocator still exists; it is destroyed last.
    msFreeMSpaceDatabase(alloc, &db);
    for (void *p : blocks)
        msFree(msp, p);
    msDestroyMSpace(msp);
    msDestroyMSpace(alloc);
}

TEST_F(Usage, AReusedDatabaseAccumulatesSitesUntilFreed)
{
    mspace msp = msCreateStdMSpace(0, "reuse");
    msSetTracing(msp, true);
    void *p = msMallocAt(msp, 10, kSiteA);
    MSpaceDatabase db = {};
    msGetMSpaceDatabase(nullptr, msp, &db);
    // The second call on the same structure finds the one live block again and adds it to the
    // existing record, giving 2. Segments start over, as doubling them would break their sum with
    // the mapped size.
    msGetMSpaceDatabase(nullptr, msp, &db);
    ASSERT_EQ(db.num_records, 1u);
    EXPECT_EQ(db.records[0].count, 2u) << "call sites add up over reuse";
    EXPECT_EQ(db.num_segments, 1u) << "segments are refilled";
    msFreeMSpaceDatabase(nullptr, &db);
    EXPECT_EQ(db.records, nullptr);
    EXPECT_EQ(db.segments, nullptr);
    EXPECT_EQ(db.num_records, 0u);
    EXPECT_EQ(db.max_num_records, 0u);
    EXPECT_EQ(db.num_segments, 0u);
    EXPECT_EQ(db.max_num_segments, 0u);
    msGetMSpaceDatabase(nullptr, msp, &db);  // a freed database starts empty
    ASSERT_EQ(db.num_records, 1u);
    EXPECT_EQ(db.records[0].count, 1u);
    msFreeMSpaceDatabase(nullptr, &db);
    // A null array is empty whatever its counts say.
    db.num_records = db.max_num_records = 7;
    db.num_segments = db.max_num_segments = 7;
    msGetMSpaceDatabase(nullptr, msp, &db);
    EXPECT_EQ(db.num_records, 1u);
    EXPECT_EQ(db.num_segments, 1u);
    msFreeMSpaceDatabase(nullptr, &db);
    msFreeMSpaceDatabase(nullptr, nullptr);
    msFreeMSpacesUsageDatabase(nullptr);
    msFree(msp, p);
    msDestroyMSpace(msp);
}

TEST_F(Usage, AReportOnItsOwnAllocatorUsesOnlyTheArraysPassed)
{
    // Both kinds are tried because they can fail differently: a locking mspace could wait for its
    // own mutex, and any mspace could change under the walk by allocating from itself.
    for (bool locking : {true, false}) {
        mspace msp = locking ? msCreateStdMSpace(0, "self") : msCreateStdMSpaceThreadUnsafe(0, "self");
        msSetTracing(msp, true);
        void *a = msMallocAt(msp, 50, kSiteA);
        void *b = msMallocAt(msp, 50, kSiteB);
        u8 chunks, before;
        msMSpaceStats(msp, &chunks, &before);
        MSpaceDatabase db = {};
        msGetMSpaceDatabase(msp, msp, &db);  // would deadlock or grow into itself
        // Without arrays there is nowhere to put records or segments and none may be allocated,
        // but the totals need no room and are still right.
        EXPECT_EQ(db.num_records, 0u);
        EXPECT_EQ(db.num_segments, 0u);
        EXPECT_EQ(db.num_mallocs, 2u);
        EXPECT_EQ(db.mmapped, msFootprint(msp));
        // Arrays the caller made room in are filled.
        db.records = static_cast<CallSiteRecord *>(
            msCallocAt(msp, 4, sizeof(CallSiteRecord), kSiteB));
        db.max_num_records = 4;
        db.segments = static_cast<SegmentRecord *>(
            msCallocAt(msp, 4, sizeof(SegmentRecord), kSiteA));
        db.max_num_segments = 4;
        msGetMSpaceDatabase(msp, msp, &db);
        ASSERT_EQ(db.num_records, 2u);
        EXPECT_EQ(db.records[0].address, kSiteB);
        EXPECT_EQ(db.records[0].count, 2u);
        EXPECT_EQ(db.records[1].address, kSiteA);
        EXPECT_EQ(db.records[1].count, 2u);
        EXPECT_EQ(db.num_segments, 1u);
        EXPECT_EQ(db.max_num_records, 4u);
        EXPECT_EQ(db.num_mallocs, 4u) << "the two arrays are blocks of it too";
        // Hands both arrays back to the mspace they came from. The count of 0 at the end depends
        // on it.
        msFreeMSpaceDatabase(msp, &db);
        msFree(msp, a);
        msFree(msp, b);
        u8 count;
        msMSpaceStats(msp, &chunks, &count);
        EXPECT_EQ(count, 0u);
        msDestroyMSpace(msp);
    }
}

TEST_F(Usage, TheSystemAllocatorServesReportsWithoutAGlobalMspace)
{
    // The test needs a process without a global mspace, so that globalMSpace() below passes null
    // and selects the system allocator.
    ASSERT_EQ(globalMSpace(), nullptr);
    mspace a = msCreateStdMSpace(0, "a");
    mspace b = msCreateStdMSpaceThreadUnsafe(0, "b");
    void *p = msMalloc(a, 1000);
    // The counter is shared by the whole process and is cleared before the hook is set.
    reports = 0;
    setAssertHook(countReport);
    MSpacesUsageDatabase *mu = msGatherMSpacesUsageDatabase(globalMSpace(), false);
    setAssertHook(nullptr);
    ASSERT_NE(mu, nullptr);
    EXPECT_EQ(reports, 0) << "the system allocator has no entry to find";
    EXPECT_EQ(mu->alloc, nullptr);
    // At least 2, not exactly 2, as the process may hold other mspaces.
    ASSERT_GE(mu->num_mspaces, 2u);
    // Newest first, every entry filled.
    EXPECT_EQ(mu->mspaces[0].msp, b);
    EXPECT_EQ(mu->mspaces[1].msp, a);
    for (u8 i = 0; i < mu->num_mspaces; i++) {
        EXPECT_NE(mu->mspaces[i].msp, nullptr);
        expectSums(mu->mspaces[i]);
    }
    EXPECT_EQ(mu->mspaces[1].num_mallocs, 1u);
    EXPECT_GT(mu->mspaces[1].available, 0u);
    msFreeMSpacesUsageDatabase(mu);
    msFree(a, p);
    msDestroyMSpace(b);
    // The surviving mspace is looked up too, so that an empty report could not pass as proof that
    // the destroyed one is gone.
    mu = msGatherMSpacesUsageDatabase(nullptr, true);
    EXPECT_EQ(entryOf(mu, b), nullptr) << "a destroyed mspace leaves the reports";
    EXPECT_NE(entryOf(mu, a), nullptr);
    msFreeMSpacesUsageDatabase(mu);
    msDestroyMSpace(a);
}

TEST_F(Usage, TheAllocatorsOwnEntryIsFilledThoughItGrew)
{
    for (bool locking : {true, false}) {
        mspace alloc = locking ? msCreateStdMSpace(0, "alloc") : msCreateStdMSpaceThreadUnsafe(0, "alloc");
        std::vector<mspace> others;
        std::vector<void *> blocks;
        for (int i = 0; i < 5; i++) {
            others.push_back(msCreateStdMSpace(0, "other"));
            msSetTracing(others.back(), true);
            for (uintptr_t s = 1; s <= 300; s++)  // enough sites to grow each entry's records
                blocks.push_back(msMallocAt(others.back(), 20, reinterpret_cast<CallSite>(s)));
        }
        // Taken before the report, as the later comparison must show growth caused by the report
        // itself.
        const size_t footprint = msFootprint(alloc);
        MSpacesUsageDatabase *mu = msGatherMSpacesUsageDatabase(alloc, true);
        ASSERT_NE(mu, nullptr);
        EXPECT_GT(msFootprint(alloc), footprint) << "the report's arrays grew the allocator";
        const MSpaceDatabase *own = entryOf(mu, alloc);
        ASSERT_NE(own, nullptr);
        EXPECT_STREQ(own->name, "alloc");
        EXPECT_EQ(own->thread_safe, locking);
        // The allocator's own arrays cannot grow during its walk, since that would change what is
        // being walked. They keep these capacities, unlike those of the other mspaces, which must
        // reach 300 records.
        EXPECT_EQ(own->max_num_segments, 1024u);
        EXPECT_EQ(own->max_num_records, 100u);
        // Holds only if this entry was filled after the last growth: an earlier snapshot would
        // give the smaller footprint from before the other entries got their arrays.
        EXPECT_EQ(own->mmapped, msFootprint(alloc));
        EXPECT_EQ(own->num_segments, 2u);
        EXPECT_GT(own->num_mallocs, 5u) << "the report's own blocks";
        expectSums(*own);
        for (mspace m : others) {
            const MSpaceDatabase *db = entryOf(mu, m);
            ASSERT_NE(db, nullptr);
            EXPECT_EQ(db->num_records, 300u);
            EXPECT_EQ(db->num_mallocs, 300u);
        }
        msFreeMSpacesUsageDatabase(mu);
        u8 amount, count;
        msMSpaceStats(alloc, &amount, &count);
        EXPECT_EQ(count, 0u);
        // Runs on across the mspaces, because the blocks were stored in order, 300 for each. The
        // first mspace owns 0 to 299, the second 300 to 599.
        size_t k = 0;
        for (mspace m : others) {
            for (int s = 0; s < 300; s++)
                msFree(m, blocks[k++]);
            msDestroyMSpace(m);
        }
        msDestroyMSpace(alloc);
    }
}

TEST_F(Usage, AReportThatCannotBeAllocatedReleasesEverything)
{
    mspace other = msCreateStdMSpace(0, "other");
    mspace alloc = msCreateStdMSpace(64 << 10, "small alloc");
    // With the limit at the present footprint the allocator cannot map more, so the filling loop
    // ends when msMalloc returns null.
    msSetFootprintLimit(alloc, msFootprint(alloc));
    // Fill the allocator, then leave it about 4 KiB in one piece: room for
    // the report and its entries, not for the allocator's own segment array.
    std::vector<void *> blocks;
    while (void *p = msMalloc(alloc, 1000))
        blocks.push_back(p);
    ASSERT_GT(blocks.size(), 10u);
    // Frees four neighbours and keeps the last block. With 60 blocks, for example, 55 to 58 are
    // freed and 59 stays live behind them.
    for (size_t i = blocks.size() - 5; i < blocks.size() - 1; i++)
        msFree(alloc, blocks[i]);
    u8 amount, before;
    msMSpaceStats(alloc, &amount, &before);
    // Hard locks are requested, so nullptr here comes from the lack of memory and not from a busy
    // mutex.
    EXPECT_EQ(msGatherMSpacesUsageDatabase(alloc, true), nullptr);
    u8 after;
    msMSpaceStats(alloc, &amount, &after);
    EXPECT_EQ(after, before) << "what was allocated is freed";
    // Nothing is left locked: a soft report with room succeeds.
    msSetFootprintLimit(alloc, 0);
    MSpacesUsageDatabase *mu = msGatherMSpacesUsageDatabase(alloc, false);
    ASSERT_NE(mu, nullptr);
    EXPECT_NE(entryOf(mu, other), nullptr);
    msFreeMSpacesUsageDatabase(mu);
    // Skips the four blocks that were already freed above, so that none is freed twice.
    for (size_t i = 0; i < blocks.size(); i++)
        if (i < blocks.size() - 5 || i == blocks.size() - 1)
            msFree(alloc, blocks[i]);
    msDestroyMSpace(alloc);
    msDestroyMSpace(other);
}

TEST_F(Usage, MallinfoOfTheSystemAllocatorIsZero)
{
    // One sum covers all seven fields.
    const ms_mallinfo info = msMallinfo(nullptr);
    EXPECT_EQ(info.arena + info.ordblks + info.hblkhd + info.usmblks + info.uordblks +
                  info.fordblks + info.keepcost,
              0u);
}

}  // namespace
