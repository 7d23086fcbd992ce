// SPDX-License-Identifier: Apache-2.0
// Page-level memory and virtual memory spaces under failing system calls:
// reserve, commit, protect, decommit and free of pages, placed
// reservations and allocations, the available-memory figure; spaces that
// reserve on demand, in advance as regions, below 4 GB and in the window
// above it, with their pieces committed, decommitted and freed, the region
// iterator, and destruction.
//
// A failed page operation returns null or OSAL_ERROR, reports the failed
// call at the info level of module osal, and leaves the range as it was
// (a placed reservation or allocation leaves nothing behind). A space's
// failed operation leaves what it had handed out as it was.

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "osal_vmemory.h"
#include "page_state.h"
#include "scenario.h"
#include "space_regions.h"

namespace {

using fault::Outcome;
using page_state::protection;
using page_state::unmapped;

constexpr size_t kMiB = size_t{1} << 20;
const size_t kPage = vmmGetPageSize();
// AddressSanitizer's shadow fills the address space below 16 TiB, where the
// windows below 4 GB and from 4 GB to 32 GB lie.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLowWindowsFree = false;
#else
constexpr bool kLowWindowsFree = true;
#endif
constexpr int kNone = 0, kRead = PROT_READ, kReadWrite = PROT_READ | PROT_WRITE;

// The report of a failed page operation: the mapping call's, then the
// operation's own where it has one.
void expectPageReport(const Outcome &o, const char *operation)
{
    const std::string call = fault::faultCall();
    if (call == "mmap")
        o.expectOsReport("mmap_anon");
    else if (call == "mprotect")
        o.expectOsReport("vmmProtect");
    else if (call == "munmap")
        o.expectOsReport("vmmFree");
    if (operation != nullptr)
        o.expectLogged(std::string(operation) + " Failed at ");
}

// A pages result: null after a failure, with the call's errno.
void expectNull(const Outcome &o, pages p, const char *operation)
{
    o.expect(p == nullptr, "a failed operation returned %p", p);
    o.expectInjectedError();
    expectPageReport(o, operation);
}

// A free address range of size bytes: reserved and given back at once.
pages freeRange(size_t size)
{
    pages p = vmmReserve(size);
    vmmFree(p, size);
    return p;
}

void pageLevel()
{
    const size_t size = 3 * kPage + 1;  // four pages
    pages r = fault::attempt("vmmReserve", [&] { return vmmReserve(size); },
        [&](pages p) { return p != nullptr && protection(p, 4 * kPage) == kNone; },
        [&](pages p, const Outcome &o) { expectNull(o, p, "vmmReserve"); });

    auto commit = [&] { return vmmCommit(r, 2 * kPage); };
    fault::attempt("vmmCommit", commit,
        [&](osalError e) { return e == OSAL_OK && protection(r, 2 * kPage) == kReadWrite; },
        [&](osalError e, const Outcome &o) {
            o.expect(e == OSAL_ERROR, "a failed commit returned %d", e);
            o.expectInjectedError();
            expectPageReport(o, nullptr);
            o.expect(protection(r, 4 * kPage) == kNone, "a failed commit changed the range");
        });
    memset(r, 0x3c, 2 * kPage);

    fault::attempt("vmmProtect", [&] { return vmmProtect(r, kPage, VMF_READ); },
        [&](osalError e) { return e == OSAL_OK && protection(r, kPage) == kRead; },
        [&](osalError e, const Outcome &o) {
            o.expect(e == OSAL_ERROR, "a failed protect returned %d", e);
            o.expectInjectedError();
            expectPageReport(o, nullptr);
            o.expect(protection(r, 2 * kPage) == kReadWrite,
                     "a failed protect changed the protection");
        });

    fault::attempt("vmmDecommit", [&] { return vmmDecommit(r, 2 * kPage); },
        [&](osalError e) { return e == OSAL_OK && protection(r, 4 * kPage) == kNone; },
        [&](osalError e, const Outcome &o) {
            o.expect(e == OSAL_ERROR, "a failed decommit returned %d", e);
            o.expectInjectedError();
            expectPageReport(o, nullptr);
            o.expect(protection(r, 4 * kPage) != -1, "a failed decommit unmapped pages");
        });

    fault::attempt("vmmFree", [&] { return vmmFree(r, size); },
        [&](osalError e) { return e == OSAL_OK && unmapped(r, 4 * kPage); },
        [&](osalError e, const Outcome &o) {
            o.expect(e == OSAL_ERROR, "a failed free returned %d", e);
            o.expectInjectedError();
            expectPageReport(o, nullptr);
            o.expect(protection(r, 4 * kPage) == kNone, "a failed free changed the range");
        });

    pages a = fault::attempt("vmmAllocate", [&] { return vmmAllocate(5 * kPage); },
        [&](pages p) { return p != nullptr && protection(p, 5 * kPage) == kReadWrite; },
        [&](pages p, const Outcome &o) { expectNull(o, p, nullptr); });
    vmmFree(a, 5 * kPage);

    pages hint = freeRange(8 * kPage);
    pages placed = fault::attempt("vmmxReserveAt", [&] { return vmmxReserveAt(hint, 8 * kPage); },
        [&](pages p) { return p == hint && protection(p, 8 * kPage) == kNone; },
        [&](pages p, const Outcome &o) {
            expectNull(o, p, "vmmxReserveAt");
            o.expect(unmapped(hint, 8 * kPage), "a failed placed reservation left pages");
        });
    vmmFree(placed, 8 * kPage);

    pages allocated = fault::attempt("vmmxAllocateAt",
        [&] { return vmmxAllocateAt(hint, 8 * kPage); },
        [&](pages p) { return p == hint && protection(p, 8 * kPage) == kReadWrite; },
        [&](pages p, const Outcome &o) {
            expectNull(o, p, nullptr);
            o.expect(unmapped(hint, 8 * kPage), "a failed placed allocation left pages");
        });
    vmmFree(allocated, 8 * kPage);

    // /proc/meminfo, or the kernel's figures when it cannot be read.
    fault::attempt("vmmGetAvailablePhysicalMemory", [] { return vmmGetAvailablePhysicalMemory(); },
        [](u8 bytes) { return bytes > 0; },
        [](u8 bytes, const Outcome &o) { o.expect(false, "no available memory (%llu)", bytes); });
}

// A space made and set up: null from a failed creation, with ENOMEM.
VMSpaceP createSpace(const char *step)
{
    return fault::attempt(step, [] { return vmsCreate(); },
        [](VMSpaceP ps) { return ps != nullptr && vmsGetReserved(ps) == 0; },
        [](VMSpaceP ps, const Outcome &o) {
            o.expect(ps == nullptr, "a failed creation returned a space");
            o.expectInjectedError();
        });
}

// A piece of want bytes: null with nothing more reserved on failure.
pages reservePiece(const char *step, VMSpaceP ps, size_t want, size_t align, bool commit)
{
    const size_t before = vmsGetReserved(ps);
    size_t got = 0;
    pages p = fault::attempt(step,
        [&] {
            got = want;
            return commit ? vmsAllocate(ps, &got) : vmsReserve(ps, &got);
        },
        [&](pages q) {
            return q != nullptr && got == want && reinterpret_cast<uintptr_t>(q) % align == 0 &&
                   vmsGetReserved(ps) == before + want &&
                   protection(q, want) == (commit ? kReadWrite : kNone);
        },
        [&](pages q, const Outcome &o) {
            o.expect(q == nullptr, "a failed reservation returned %p", q);
            o.expect(vmsGetReserved(ps) == before, "a failed reservation changed what is reserved");
        });
    return p;
}

void commitPiece(const char *step, VMSpaceP ps, pages p, size_t size)
{
    fault::attempt(step, [&] { return vmsCommit(ps, p, size); },
        [&](osalError e) { return e == OSAL_OK && protection(p, size) == kReadWrite; },
        [&](osalError e, const Outcome &o) {
            o.expect(e == OSAL_ERROR, "a failed commit returned %d", e);
            o.expect(protection(p, size) == kNone, "a failed commit changed the piece");
        });
    memset(p, 0x6b, size);
}

void decommitPiece(const char *step, VMSpaceP ps, pages p, size_t size)
{
    fault::attempt(step, [&] { return vmsDecommit(ps, p, size); },
        [&](osalError e) { return e == OSAL_OK && protection(p, size) == kNone; },
        [&](osalError e, const Outcome &o) {
            o.expect(e == OSAL_ERROR, "a failed decommit returned %d", e);
            o.expect(protection(p, size) >= 0, "a failed decommit unmapped the piece");
        });
}

// A piece given back: on failure it stays the caller's, still reserved.
void freePiece(const char *step, VMSpaceP ps, pages p, size_t size, bool regions)
{
    const size_t before = vmsGetReserved(ps);
    fault::attempt(step, [&] { return vmsFree(ps, p, size); },
        [&](osalError e) {
            return e == OSAL_OK && vmsGetReserved(ps) == before - size &&
                   (regions ? protection(p, size) == kNone
                            : unmapped(p, size));
        },
        [&](osalError e, const Outcome &o) {
            o.expect(e == OSAL_ERROR, "a failed free returned %d", e);
            o.expect(vmsGetReserved(ps) == before, "a failed free changed what is reserved");
            o.expect(protection(p, size) >= 0, "a failed free unmapped the piece");
        });
}

// Destruction gives back every range; one whose unmap fails is lost, and
// the scenario returns it itself.
void destroySpace(const char *step, VMSpaceP ps)
{
    fault::perform(step, [&] { vmsDestroy(ps); }, [&](const Outcome &o) {
        void *p;
        size_t size;
        if (o.injected && fault::controls().refusedUnmap(&p, &size))
            munmap(p, size);
    });
}

// Reserved on demand: one aligned mapping per piece.
void onDemandSpace()
{
    VMSpaceP ps = createSpace("vmsCreate");
    vmsSetMaxFootprint(ps, 64 * kMiB);
    vmsSetAlignment(ps, 4 * kMiB);
    fault::attempt("vmsFindRegions on demand", [&] { return vmsFindRegions(ps); },
        [](osalError e) { return e == OSAL_OK; },
        [](osalError e, const Outcome &o) { o.expect(false, "returned %d", e); });
    pages p = reservePiece("vmsReserve", ps, 8 * kMiB, 4 * kMiB, false);
    commitPiece("vmsCommit", ps, p, 8 * kMiB);
    pages q = reservePiece("vmsAllocate", ps, 6 * kMiB, 4 * kMiB, true);
    decommitPiece("vmsDecommit", ps, p, 8 * kMiB);
    freePiece("vmsFree", ps, p, 8 * kMiB, false);
    freePiece("vmsFree allocated", ps, q, 6 * kMiB, false);
    destroySpace("vmsDestroy on demand", ps);
}

// A region search: on failure nothing stays reserved and the footprint is
// as it was, so that the search can be run again.
void findRegions(const char *step, VMSpaceP ps, size_t footprint, size_t minChunk)
{
    fault::attempt(step, [&] { return vmsFindRegions2(ps, minChunk, 0); },
        [&](osalError e) {
            return e == OSAL_OK && vmsGetMaxFootprint(ps) == footprint &&
                   regionTotal(ps) == footprint;
        },
        [&](osalError e, const Outcome &o) {
            o.expect(e == OSAL_ERROR, "a failed search returned %d", e);
            o.expect(vmsGetMaxFootprint(ps) == footprint, "a failed search changed the footprint");
            o.expect(regionTotal(ps) == 0, "a failed search left regions");
        });
}

// Pieces given back apart from each other: each becomes a region of its
// own, more than the region list first holds, so that the list must grow
// (a free that finds no room leaves the piece the caller's). The pieces
// between them then merge the regions again. The checks of the page
// tables are left to the failures: there are many pieces.
void fragment(VMSpaceP ps)
{
    constexpr size_t kPieces = 64;
    const size_t size = 16 * kPage;
    pages pieces[kPieces];
    for (pages &p : pieces) {
        size_t got = size;
        p = vmsReserve(ps, &got);  // from the regions: no system call
        if (p == nullptr || got != size)
            fault::fail("vmsReserve small", "no piece of %zu bytes", size);
    }
    auto give = [&](const char *step, size_t first) {
        for (size_t i = first; i < kPieces; i += 2) {
            const size_t before = vmsGetReserved(ps);
            fault::attempt(step, [&] { return vmsFree(ps, pieces[i], size); },
                [&](osalError e) { return e == OSAL_OK && vmsGetReserved(ps) == before - size; },
                [&](osalError e, const Outcome &o) {
                    o.expect(e == OSAL_ERROR, "a failed free returned %d", e);
                    o.expect(vmsGetReserved(ps) == before, "a failed free changed what is reserved");
                    o.expect(protection(pieces[i], size) >= 0, "a failed free unmapped the piece");
                });
        }
    };
    give("vmsFree apart", 0);
    give("vmsFree between", 1);
}

// Reserved in advance: pieces carved from the regions and given back.
void inAdvanceSpace(const char *what, PMAspect placement, size_t footprint)
{
    VMSpaceP ps = createSpace("vmsCreate");
    vmsSetMaxFootprint(ps, footprint);
    vmsSetAspect(ps, VMS_RESERVE, true);
    vmsSetAspect(ps, placement, true);
    findRegions(what, ps, footprint, 2 * kMiB);
    pages pieces[3];
    for (pages &p : pieces)
        p = reservePiece("vmsReserve from regions", ps, footprint / 4, kPage, false);
    commitPiece("vmsCommit from regions", ps, pieces[0], footprint / 4);
    pages q = reservePiece("vmsAllocate from regions", ps, footprint / 8, kPage, true);
    VMSRegionIterP iter = fault::attempt("vmsRegionIterCreate",
        [&] { return vmsRegionIterCreate(ps); },
        [](VMSRegionIterP i) { return i != nullptr; },
        [](VMSRegionIterP i, const Outcome &o) {
            o.expect(i == nullptr, "a failed creation returned an iterator");
            o.expectInjectedError();
            o.expectOsReport("vmsRegionIterCreate");
        });
    vmsRegionIterDestroy(iter);
    for (pages p : pieces)
        freePiece("vmsFree to regions", ps, p, footprint / 4, true);
    freePiece("vmsFree allocated to regions", ps, q, footprint / 8, true);
    fragment(ps);
    if (regionTotal(ps) != footprint)
        fault::fail(what, "the regions hold %zu bytes after every piece came back, not %zu",
                    regionTotal(ps), footprint);
    destroySpace("vmsDestroy in advance", ps);
}

// The window from 4 GB to 32 GB, searched for each piece.
void windowSpace()
{
    VMSpaceP ps = createSpace("vmsCreate");
    vmsSetMaxFootprint(ps, 16 * kMiB);
    vmsSetAspect(ps, VMS_ALLOCAT4GB, true);
    vmsSetShiftedAmount(ps, 3);
    pages p = reservePiece("vmsReserve above 4 GB", ps, 4 * kMiB, kPage, false);
    const auto start = reinterpret_cast<uintptr_t>(p);
    if (start < (u8{1} << 32) || start + 4 * kMiB > (u8{32} << 30))
        fault::fail("vmsReserve above 4 GB", "the piece at %p lies outside [4 GB, 32 GB)", p);
    freePiece("vmsFree above 4 GB", ps, p, 4 * kMiB, false);
    destroySpace("vmsDestroy above 4 GB", ps);
}

}  // namespace

int main(int, char **argv)
{
    fault::begin(argv[0]);
    pageLevel();
    onDemandSpace();
    inAdvanceSpace("vmsFindRegions2 in advance", VMS_RESERVE, 32 * kMiB);
    if (kLowWindowsFree) {
        inAdvanceSpace("vmsFindRegions2 below 4 GB", VMS_LOW4GB, 16 * kMiB);
        windowSpace();
    }
    return fault::finish();
}
