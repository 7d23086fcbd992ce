// SPDX-License-Identifier: Apache-2.0
// Per-thread caches change nothing a caller of a locking mspace can see.
// Four threads run a random mix of malloc, calloc, realloc and free at a
// few call sites each, freeing blocks that other threads made too; between
// rounds, with every thread idle, the main thread switches tracing, sets a
// footprint limit and runs into it, and reads every observable. The same
// run (each thread's steps fixed by its seed) with the caches switched off
// must read the same. Block sizes are whole multiples of 32 bytes, so the
// chunk a request gets has one size whichever free chunk serves it, and
// the mspace never grows: then every observable is fixed by the steps
// alone, except how free space is cut into chunks (the count of free
// chunks and the top chunk's size), which is compared once everything has
// been freed.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mspace_arena.h"
#include "mspace_heapcheck.h"
#include "mspace_thread_cache.h"
#include "osal_vmemory.h"
#include "worker_thread.h"

namespace {

using namespace velmo::ms;
using velmo::testing::Arena;
using velmo::testing::WorkerThread;

constexpr int kThreads = 4;
constexpr int kRounds = 12;
constexpr int kStepsPerRound = 400;
constexpr size_t kSlots = 200;
constexpr size_t kInitial = 32u << 20;

// A request whose chunk is k * 32 bytes, traced or not.
size_t requestFor(size_t k, bool tracing) { return 32 * k - 8 - (tracing ? kCallSiteWord : 0); }

struct Thread {
    std::mt19937 rng;
    std::vector<void *> slots = std::vector<void *>(kSlots, nullptr);
    std::vector<void *> inbox;  // blocks another thread handed over
    std::vector<void *> outbox;
};

// Half a round of one thread's steps on m, after taking in what other
// threads handed over.
void runSteps(mspace m, Thread &t, int index)
{
    const bool tracing = msIsTracingAllocSites(m);
    for (void *p : t.inbox) {
        for (void *&slot : t.slots)
            if (slot == nullptr) {
                slot = p;
                p = nullptr;
                break;
            }
        msFree(m, p);  // no free slot: freed at once
    }
    t.inbox.clear();
    for (int step = 0; step < kStepsPerRound / 2; step++) {
        void *&slot = t.slots[t.rng() % kSlots];
        const unsigned op = t.rng() % 100;
        const size_t k = t.rng() % 8 == 0 ? 8 + t.rng() % 120 : 1 + t.rng() % 7;
        const auto site = reinterpret_cast<CallSite>(static_cast<uintptr_t>(0x1000 * (index + 1) + 16 * (t.rng() % 4)));
        if (slot == nullptr) {
            if (op < 10) {
                slot = msCallocAt(m, 1, requestFor(k, tracing), site);
            } else {
                slot = msMallocAt(m, requestFor(k, tracing), site);
                ASSERT_NE(slot, nullptr);
                memset(slot, index, requestFor(k, tracing));
            }
        } else if (op < 15) {
            t.outbox.push_back(slot);
            slot = nullptr;
        } else if (op < 30) {
            slot = msReallocAt(m, slot, requestFor(k, tracing), site);
            ASSERT_NE(slot, nullptr);
        } else {
            msFree(m, slot);
            slot = nullptr;
        }
    }
}

struct Snapshot {
    u8 amount, count;
    ms_mallinfo info;
    size_t footprint, maxFootprint;
    s4 limitReached;
    bool tracing, alwaysTraced;
    u8 mmapped, malloced, available, overhead, mallocs, segments;
    std::vector<CallSiteRecord> records;
    u8 gatheredMalloced, gatheredMallocs;

    bool operator==(const Snapshot &o) const
    {
        auto sameRecords = [&] {
            if (records.size() != o.records.size())
                return false;
            for (size_t i = 0; i < records.size(); i++)
                if (records[i].address != o.records[i].address || records[i].size != o.records[i].size ||
                    records[i].count != o.records[i].count)
                    return false;
            return true;
        };
        return amount == o.amount && count == o.count && memcmp(&info, &o.info, sizeof info) == 0 &&
               footprint == o.footprint && maxFootprint == o.maxFootprint &&
               limitReached == o.limitReached && tracing == o.tracing &&
               alwaysTraced == o.alwaysTraced && mmapped == o.mmapped && malloced == o.malloced &&
               available == o.available && overhead == o.overhead && mallocs == o.mallocs &&
               segments == o.segments && sameRecords() && gatheredMalloced == o.gatheredMalloced &&
               gatheredMallocs == o.gatheredMallocs;
    }
};

std::ostream &operator<<(std::ostream &os, const Snapshot &s)
{
    return os << "{count " << s.count << " amount " << s.amount << " uordblks " << s.info.uordblks
              << " fordblks " << s.info.fordblks << " ordblks " << s.info.ordblks << " keepcost "
              << s.info.keepcost << " footprint " << s.footprint << " limit " << s.limitReached
              << " tracing " << s.tracing << "/" << s.alwaysTraced << " malloced " << s.malloced
              << " available " << s.available << " mallocs " << s.mallocs << " records "
              << s.records.size() << "}";
}

// Reads every observable of m; how free space is cut into chunks only
// when nothing is live (whole).
Snapshot observe(mspace m, mspace reports, bool whole)
{
    Snapshot s{};
    msMSpaceStats(m, &s.amount, &s.count);
    s.footprint = msFootprint(m);
    s.maxFootprint = msMaxFootprint(m);
    s.limitReached = msFootprintLimitReached(m);
    s.tracing = msIsTracingAllocSites(m);
    MSpaceDatabase db = {};
    msGetMSpaceDatabase(reports, m, &db);
    s.alwaysTraced = db.always_traced;
    s.mmapped = db.mmapped;
    s.malloced = db.malloced;
    s.available = db.available;
    s.overhead = db.overhead;
    s.mallocs = db.num_mallocs;
    s.segments = db.num_segments;
    s.records.assign(db.records, db.records + db.num_records);
    msFreeMSpaceDatabase(reports, &db);
    MSpacesUsageDatabase *all = msGatherMSpacesUsageDatabase(reports, true);
    EXPECT_NE(all, nullptr);
    for (u8 i = 0; all != nullptr && i < all->num_mspaces; i++)
        if (all->mspaces[i].msp == m) {
            s.gatheredMalloced = all->mspaces[i].malloced;
            s.gatheredMallocs = all->mspaces[i].num_mallocs;
        }
    msFreeMSpacesUsageDatabase(all);
    s.info = msMallinfo(m);
    if (!whole) {
        s.info.ordblks = 0;
        s.info.keepcost = 0;
    }
    EXPECT_EQ(velmo::ms::testing::checkHeap(m), "");
    return s;
}

std::vector<Snapshot> run(bool caches)
{
    velmo::ms::testing::setThreadCachesEnabled(caches);
    Arena arena(kInitial);  // the mspace's initial mapping fills it: it never grows
    mspace m = msCreateMSpace(Arena::map, Arena::unmap, &arena, kInitial, "differential");
    mspace reports = msCreateStdMSpaceThreadUnsafe(1 << 20, "reports");
    EXPECT_NE(m, nullptr);
    std::vector<Snapshot> seen;
    std::vector<Thread> threads(kThreads);
    for (int i = 0; i < kThreads; i++)
        threads[i].rng.seed(1000 + i);
    {
        std::vector<WorkerThread> workers(kThreads);
        auto steps = [&] {
            for (int i = 0; i < kThreads; i++)
                workers[i].start([&, i] { runSteps(m, threads[i], i); });
            for (int i = 0; i < kThreads; i++)
                workers[i].wait();
        };
        for (int round = 0; round < kRounds; round++) {
            // Half the steps first, so that the caches serve again before
            // the switches below.
            steps();
            if (caches && round == 0) {
                EXPECT_EQ(toState(m)->armed_caches, u4{kThreads}) << "the run goes through caches";
            }
            if (round == 3 || round == 9)
                msSetTracing(m, true);
            if (round == 6)
                msSetTracing(m, false);
            if (round == 5) {
                msSetFootprintLimit(m, msFootprint(m));
                EXPECT_EQ(msMallocAt(m, kInitial, nullptr), nullptr);
            }
            steps();
            for (int i = 0; i < kThreads; i++) {
                Thread &to = threads[(i + 1) % kThreads];
                to.inbox.insert(to.inbox.end(), threads[i].outbox.begin(), threads[i].outbox.end());
                threads[i].outbox.clear();
            }
            seen.push_back(observe(m, reports, false));
        }
        for (int i = 0; i < kThreads; i++)
            workers[i].run([&, i] {
                for (void *p : threads[i].slots)
                    msFree(m, p);
                for (void *p : threads[i].inbox)
                    msFree(m, p);
            });
        seen.push_back(observe(m, reports, true));
    }  // the workers end: their caches go back
    seen.push_back(observe(m, reports, true));
    EXPECT_EQ(seen.back().count, 0u);
    msDestroyMSpace(m);
    msDestroyMSpace(reports);
    return seen;
}

TEST(ThreadCacheDifferential, EveryObservableAsWithoutCaches)
{
    ASSERT_EQ(vmmiInit(), OSAL_OK);
    const std::vector<Snapshot> cached = run(true);
    const std::vector<Snapshot> plain = run(false);
    ASSERT_EQ(cached.size(), plain.size());
    for (size_t i = 0; i < cached.size(); i++)
        EXPECT_EQ(cached[i], plain[i]) << "at quiescent point " << i;
    EXPECT_EQ(plain[5].limitReached, 1) << "the limit was run into";
    EXPECT_TRUE(plain[3].tracing);
    EXPECT_FALSE(plain[10].alwaysTraced) << "tracing turned on with live blocks";
}

}  // namespace
