// SPDX-License-Identifier: Apache-2.0
// Memory spaces under failing system calls: creation with the page layer's
// hooks and with hooks of the caller's, growth by allocation, reallocation,
// aligned and zeroed allocation, trimming on free, usage databases from
// the system allocator and from an mspace, and destruction.
//
// A failed growth returns null with ENOMEM and changes nothing: the block
// counters, the footprint and (for realloc) the old block stay as they
// were. A failed unmap while trimming keeps that memory in the mspace. A
// database array that cannot grow leaves sites out of an otherwise whole
// report. The caller's hooks are counted, so that every byte they mapped
// is seen to come back.

#include <cstdint>
#include <cstring>
#include <vector>

#include "osal_msmalloc.h"
#include "osal_mspace.h"
#include "osal_vmemory.h"
#include "scenario.h"

namespace {

using fault::Outcome;

constexpr size_t kMiB = size_t{1} << 20;

// The caller's hooks, over the page layer, with what they hold.
struct Book {
    size_t mapped = 0;
};

void *countingMap(void *data, size_t *size)
{
    void *p = vmmAllocate(*size);
    if (p != nullptr)
        static_cast<Book *>(data)->mapped += *size;
    return p;
}

int countingUnmap(void *data, void *mem, size_t size)
{
    if (vmmFree(mem, size) != OSAL_OK)
        return -1;
    static_cast<Book *>(data)->mapped -= size;
    return 0;
}

struct Stats {
    u8 amount = 0, count = 0;
    size_t footprint = 0;
    bool operator==(const Stats &) const = default;
};

Stats statsOf(mspace m)
{
    Stats s;
    msMSpaceStats(m, &s.amount, &s.count);
    s.footprint = msFootprint(m);
    return s;
}

// The mspace's own report of itself (from the system allocator).
MSpaceDatabase databaseOf(mspace m)
{
    MSpaceDatabase db{};
    msGetMSpaceDatabase(nullptr, m, &db);
    return db;
}

// The footprint is what the segments hold, and a report adds up.
void expectConsistent(const Outcome &o, mspace m)
{
    MSpaceDatabase db = databaseOf(m);
    o.expect(db.mmapped == msFootprint(m), "footprint %zu but the segments hold %llu",
             msFootprint(m), static_cast<unsigned long long>(db.mmapped));
    o.expect(db.overhead == db.mmapped - db.malloced - db.available,
             "the report does not add up");
    msFreeMSpaceDatabase(nullptr, &db);
}

size_t liveMSpaces()
{
    MSpacesUsageDatabase *mu = msGatherMSpacesUsageDatabase(nullptr, true);
    const size_t n = mu != nullptr ? mu->num_mspaces : 0;
    msFreeMSpacesUsageDatabase(mu);
    return n;
}

bool filled(const void *p, size_t n, unsigned char byte)
{
    const auto *c = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++)
        if (c[i] != byte)
            return false;
    return true;
}

// A creation: null with the failed call's errno, and no mspace listed.
template <class Create>
mspace create(const char *step, const char *name, Create make)
{
    const size_t before = liveMSpaces();
    return fault::attempt(step, make,
        [&](mspace m) { return m != nullptr && strcmp(msName(m), name) == 0; },
        [&](mspace m, const Outcome &o) {
            o.expect(m == nullptr, "a failed creation returned an mspace");
            o.expectInjectedError();
            o.expect(liveMSpaces() == before, "a failed creation left an mspace in the list");
        });
}

// An allocation that may need growth: null with ENOMEM, nothing changed.
template <class Alloc>
void *allocate(const char *step, mspace m, Alloc alloc, size_t size, unsigned char byte)
{
    const Stats before = statsOf(m);
    void *p = fault::attempt(step, alloc,
        [&](void *q) { return q != nullptr && msBlockSize(m, q) >= size; },
        [&](void *q, const Outcome &o) {
            o.expect(q == nullptr, "a failed allocation returned a block");
            o.expect(o.error == ENOMEM, "last error %d, not ENOMEM", o.error);
            o.expect(statsOf(m) == before, "a failed allocation changed the counters or footprint");
            if (fault::faultCall() == "mmap")
                o.expectOsReport("mmap_anon");
            expectConsistent(o, m);
        });
    memset(p, byte, size);
    return p;
}

// A free that may trim: whatever the unmap does, the accounts agree.
void release(const char *step, mspace m, void *p, const Book *book)
{
    fault::perform(step, [&] { msFree(m, p); }, [&](const Outcome &o) {
        if (o.injected && fault::faultCall() == "munmap")
            o.expectOsReport("vmmFree");
        expectConsistent(o, m);
        if (book != nullptr)
            o.expect(msFootprint(m) == book->mapped, "footprint %zu, but the hooks hold %zu",
                     msFootprint(m), book->mapped);
    });
}

// Grows m with blocks of the given sizes, then gives them back.
void growAndTrim(const char *what, mspace m, const Book *book)
{
    std::vector<void *> blocks;
    for (size_t size : {300000u, 70000u, 900000u, 2500000u}) {
        blocks.push_back(allocate(what, m, [&] { return msMalloc(m, size); }, size, 0x5a));
    }
    // Realloc that must move or grow: the old block stays whole on failure.
    void *old = blocks[0];
    const Stats before = statsOf(m);
    blocks[0] = fault::attempt("msRealloc", [&] { return msRealloc(m, old, 3000000); },
        [&](void *q) { return q != nullptr && filled(q, 300000, 0x5a); },
        [&](void *q, const Outcome &o) {
            o.expect(q == nullptr, "a failed realloc returned a block");
            o.expect(o.error == ENOMEM, "last error %d, not ENOMEM", o.error);
            o.expect(filled(old, 300000, 0x5a), "a failed realloc spoilt the old block");
            o.expect(statsOf(m) == before, "a failed realloc changed the counters or footprint");
        });
    void *aligned = allocate("msMemalignAt", m,
        [&] { return msMemalignAt(m, 65536, 1500000, nullptr); }, 1500000, 0x11);
    if (reinterpret_cast<uintptr_t>(aligned) % 65536 != 0)
        fault::fail("msMemalignAt", "block %p not aligned to 64 KiB", aligned);
    blocks.push_back(aligned);
    void *zeroed = fault::attempt("msCalloc", [&] { return msCalloc(m, 1000, 1200); },
        [&](void *q) { return q != nullptr && filled(q, 1200000, 0); },
        [&](void *q, const Outcome &o) {
            o.expect(q == nullptr && o.error == ENOMEM, "a failed calloc: block %p, error %d", q,
                     o.error);
        });
    blocks.push_back(zeroed);
    for (void *p : blocks)
        release("msFree", m, p, book);
    u8 amount, count;
    msMSpaceStats(m, &amount, &count);
    if (count != 0 || amount != 0)
        fault::fail("msFree", "%llu blocks of %llu bytes counted after every block was freed",
                    static_cast<unsigned long long>(count),
                    static_cast<unsigned long long>(amount));
}

// A report with a site for each of sites blocks: when an array could not
// grow it leaves sites out, but is otherwise whole.
bool wholeReport(const MSpaceDatabase &db, u8 sites)
{
    if (db.num_records != sites)
        return false;
    for (u8 i = 0; i < db.num_records; i++)
        if (db.records[i].count != 1)
            return false;
    return true;
}

void expectSitesLeftOut(const MSpaceDatabase &db, u8 sites, const Outcome &o)
{
    o.expect(db.num_records <= db.max_num_records && db.num_records < sites,
             "records %llu of %llu for %llu sites", static_cast<unsigned long long>(db.num_records),
             static_cast<unsigned long long>(db.max_num_records),
             static_cast<unsigned long long>(sites));
    for (u8 i = 1; i < db.num_records; i++)
        o.expect(reinterpret_cast<uintptr_t>(db.records[i - 1].address) <
                     reinterpret_cast<uintptr_t>(db.records[i].address),
                 "the records are not sorted by site");
    o.expect(db.num_mallocs == sites, "num_mallocs %llu, not %llu",
             static_cast<unsigned long long>(db.num_mallocs),
             static_cast<unsigned long long>(sites));
    o.expect(db.overhead == db.mmapped - db.malloced - db.available, "the report does not add up");
}

// Reports on one traced mspace with more sites than an array first holds.
void reportOnOne(const char *step, mspace alloc, mspace traced, u8 sites)
{
    MSpaceDatabase db = fault::attempt(step,
        [&] {
            MSpaceDatabase d{};
            msGetMSpaceDatabase(alloc, traced, &d);
            return d;
        },
        [&](const MSpaceDatabase &d) { return wholeReport(d, sites); },
        [&](MSpaceDatabase d, const Outcome &o) {
            expectSitesLeftOut(d, sites, o);
            msFreeMSpaceDatabase(alloc, &d);
        });
    msFreeMSpaceDatabase(alloc, &db);
}

// The report on all mspaces: null, holding no lock, or whole but for sites
// left out of the traced mspace's entry.
void reportOnAll(const char *step, mspace alloc, mspace traced, u8 sites)
{
    const size_t live = liveMSpaces();
    auto entryOf = [&](MSpacesUsageDatabase *mu) -> const MSpaceDatabase * {
        for (u8 i = 0; mu != nullptr && i < mu->num_mspaces; i++)
            if (mu->mspaces[i].msp == traced)
                return &mu->mspaces[i];
        return nullptr;
    };
    MSpacesUsageDatabase *mu = fault::attempt(step,
        // Without hard locks: a mutex that a failure left held shows as null.
        [&] { return msGatherMSpacesUsageDatabase(alloc, false); },
        [&](MSpacesUsageDatabase *m) {
            return m != nullptr && m->num_mspaces == live && entryOf(m) != nullptr &&
                   wholeReport(*entryOf(m), sites);
        },
        [&](MSpacesUsageDatabase *m, const Outcome &o) {
            if (m == nullptr) {
                o.expect(o.error == ENOMEM, "a failed report: last error %d, not ENOMEM", o.error);
                return;
            }
            o.expect(m->num_mspaces == live && entryOf(m) != nullptr,
                     "a report of %llu mspaces, not %zu",
                     static_cast<unsigned long long>(m->num_mspaces), live);
            expectSitesLeftOut(*entryOf(m), sites, o);
            msFreeMSpacesUsageDatabase(m);
        });
    msFreeMSpacesUsageDatabase(mu);
}

// Destruction gives back every mapping; one whose unmap fails is lost (the
// walk goes on), and the scenario returns it itself.
void destroy(const char *step, mspace m, const Book *book)
{
    const size_t before = liveMSpaces();
    fault::perform(step, [&] { msDestroyMSpace(m); }, [&](const Outcome &o) {
        o.expect(liveMSpaces() == before - 1, "the destroyed mspace is still listed");
        void *p;
        size_t size;
        const bool refused = o.injected && fault::controls().refusedUnmap(&p, &size);
        if (book != nullptr)
            o.expect(book->mapped == (refused ? size : 0), "the hooks still hold %zu bytes",
                     book->mapped);
        if (refused)
            vmmFree(p, size);
    });
}

// The global mspace, or the system allocator when there is none (the
// default): a failed allocation is null with ENOMEM and changes nothing,
// a failed realloc keeps the old block.
void globalAllocations()
{
    const mspace global = globalMSpace();
    const Stats before = global != nullptr ? statsOf(global) : Stats{};
    auto unchanged = [&] { return global == nullptr || statsOf(global) == before; };
    constexpr size_t kBig = 12 * kMiB;
    void *big = fault::attempt("gsMalloc", [&] { return gsMalloc(kBig); },
        [](void *p) { return p != nullptr; },
        [&](void *p, const Outcome &o) {
            o.expect(p == nullptr && o.error == ENOMEM, "a failed gsMalloc: %p, error %d", p,
                     o.error);
            o.expect(unchanged(), "a failed gsMalloc changed the global mspace");
        });
    memset(big, 0x42, kBig);
    const Stats held = global != nullptr ? statsOf(global) : Stats{};
    void *bigger = fault::attempt("gsRealloc", [&] { return gsRealloc(big, 3 * kBig); },
        [&](void *p) { return p != nullptr && filled(p, kBig, 0x42); },
        [&](void *p, const Outcome &o) {
            o.expect(p == nullptr && o.error == ENOMEM, "a failed gsRealloc: %p, error %d", p,
                     o.error);
            o.expect(filled(big, kBig, 0x42), "a failed gsRealloc spoilt the old block");
            o.expect(global == nullptr || statsOf(global) == held,
                     "a failed gsRealloc changed the global mspace");
        });
    void *zeroed = fault::attempt("gsCalloc", [&] { return gsCalloc(1000, 20000); },
        [](void *p) { return p != nullptr && filled(p, 20000000, 0); },
        [&](void *p, const Outcome &o) {
            o.expect(p == nullptr && o.error == ENOMEM, "a failed gsCalloc: %p, error %d", p,
                     o.error);
        });
    gsFree(bigger);
    gsFree(zeroed);
}

}  // namespace

int main(int, char **argv)
{
    fault::begin(argv[0]);

    mspace plain = create("msCreateStdMSpace", "fault std",
                          [] { return msCreateStdMSpace(100000, "fault std"); });
    growAndTrim("msMalloc std", plain, nullptr);

    Book book;
    mspace hooked = create("msCreateMSpaceThreadUnsafe", "fault hooked", [&] {
        return msCreateMSpaceThreadUnsafe(countingMap, countingUnmap, &book, 65536, "fault hooked");
    });
    growAndTrim("msMalloc hooked", hooked, &book);

    Book tracedBook;
    mspace traced = create("msCreateMSpaceTraced", "fault traced", [&] {
        return msCreateMSpaceTraced(countingMap, countingUnmap, &tracedBook, 4096, "fault traced");
    });
    constexpr u8 kSites = 150;  // more than a report's arrays first hold
    std::vector<void *> blocks;
    for (u8 i = 0; i < kSites; i++)
        blocks.push_back(allocate("msMallocAt traced", traced,
            [&] { return msMallocAt(traced, 40, reinterpret_cast<CallSite>(0x1000 + 16 * i)); },
            40, 0x77));
    mspace reporter = create("msCreateStdMSpace reporter", "fault reporter",
                             [] { return msCreateStdMSpace(0, "fault reporter"); });
    reportOnOne("msGetMSpaceDatabase system", nullptr, traced, kSites);
    reportOnOne("msGetMSpaceDatabase mspace", reporter, traced, kSites);
    reportOnAll("msGatherMSpacesUsageDatabase system", nullptr, traced, kSites);
    reportOnAll("msGatherMSpacesUsageDatabase mspace", reporter, traced, kSites);
    for (void *p : blocks)
        msFree(traced, p);

    destroy("msDestroyMSpace reporter", reporter, nullptr);
    destroy("msDestroyMSpace traced", traced, &tracedBook);
    destroy("msDestroyMSpace hooked", hooked, &book);
    destroy("msDestroyMSpace std", plain, nullptr);

    globalAllocations();
    return fault::finish();
}
