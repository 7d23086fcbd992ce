// SPDX-License-Identifier: Apache-2.0
// Large pages under failing system calls: the start-up that makes the
// huge-page file, the conversion of a space's regions to large pages, the
// commit that checks and zeroes them, and giving them back, in a private
// mount namespace with a huge-page file system at /mnt/hugepages (as root;
// the sweep raises the huge-page pool for it).
//
// A failed start-up reports what failed, leaves no descriptor and no file
// behind, and the spaces that wanted large pages use ordinary pages from
// then on (the start-up is made once per process). A failed conversion
// gives its range back and the space goes on with ordinary pages.

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hugepage_pool.h"
#include "osal_vmemory.h"
#include "page_state.h"
#include "scenario.h"
#include "space_regions.h"

namespace {

using fault::Outcome;

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kLarge = 2 * kMiB;
constexpr size_t kFootprint = 4 * kLarge;
constexpr const char *kMount = "/mnt/hugepages";

// Mounts a huge-page file system at /mnt/hugepages in a mount namespace of
// this process's own. The reason when it cannot, else "".
std::string mountHugePages()
{
    if (geteuid() != 0)
        return "not root";
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "no private mount namespace";
    if (mount("none", "/mnt", "tmpfs", 0, "size=1M") != 0)
        return "cannot mount a tmpfs on /mnt";
    mkdir(kMount, 0755);
    if (mount("none", kMount, "hugetlbfs", 0, "pagesize=2M,size=16M") != 0)
        return "cannot mount a huge-page file system";
    return "";
}

size_t namesIn(const char *dir)
{
    size_t n = 0;
    DIR *d = opendir(dir);
    while (const dirent *e = d != nullptr ? readdir(d) : nullptr)
        n += e->d_name[0] != '.';
    if (d != nullptr)
        closedir(d);
    return n;
}

// Descriptors open on the huge-page file.
size_t largeFileDescriptors()
{
    size_t n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (const dirent *e = d != nullptr ? readdir(d) : nullptr)
        n += e->d_name[0] != '.' && fault::fdTarget(atoi(e->d_name)).rfind(kMount, 0) == 0;
    if (d != nullptr)
        closedir(d);
    return n;
}

VMSpaceP largeSpace()
{
    VMSpaceP ps = vmsCreate();
    if (ps == nullptr)
        fault::fail("vmsCreate", "no space");
    vmsSetMaxFootprint(ps, kFootprint);
    vmsSetAspect(ps, VMS_WANT_LARGEPAGES, true);
    return ps;
}

// The report of a failed start-up: what failed, at the error level.
const char *startUpMessage(const std::string &call)
{
    if (call == "statfs")
        return "Unable to discover information about /mnt/hugepages";
    if (call == "malloc")
        return "Unable to create temporary file in /mnt/hugepages";
    if (call == "mkostemp")
        return "Unable to open temporary file /mnt/hugepages/velmo";
    if (call == "fstatfs" || call == "fstat")
        return "Large page filesystem not mounted at /mnt/hugepages";
    if (call == "stat")  // the mount point is not seen: the file would go elsewhere
        return "Large file not targeting /mnt/hugepages.. Check TMPDIR env";
    return nullptr;
}

// The first large-page space makes the start-up in its option check:
// large pages from then on, or, when it fails, ordinary pages for good.
bool startUp(VMSpaceP ps, bool mounted)
{
    fault::attemptOnce("vmsCheckOptions large", [&] { return vmsCheckOptions(ps); },
        [&](osalError r) {
            return r == OSAL_OK && vmsCheckAspect(ps, VMS_WANT_LARGEPAGES) == mounted;
        },
        [&](osalError r, const Outcome &o) {
            o.expect(r == OSAL_OK, "the option check returned %d", r);
            o.expect(!vmsCheckAspect(ps, VMS_WANT_LARGEPAGES),
                     "the space still wants large pages after their start-up failed");
            if (const char *message = startUpMessage(fault::faultCall()))
                o.expectLogged(std::string("[ERROR][osal   ] ") + message);
            o.expect(largeFileDescriptors() == 0, "a failed start-up left its file open");
            o.expect(namesIn(kMount) == 0, "a failed start-up left its file's name");
        });
    const bool large = vmsCheckAspect(ps, VMS_WANT_LARGEPAGES);
    if (largeFileDescriptors() != (large ? 1u : 0u))
        fault::fail("vmsCheckOptions large", "%zu descriptors on the huge-page file",
                    largeFileDescriptors());
    // An unlink the sweep refused leaves the name: the start-up goes on.
    const bool nameKept = fault::faultCall() == "unlink" && fault::controls().injected();
    if (namesIn(kMount) != (nameKept ? 1u : 0u))
        fault::fail("vmsCheckOptions large", "%zu names left in %s", namesIn(kMount), kMount);
    return large;
}

// The space's regions, of large pages still to be converted or ordinary
// ones. A failed search leaves nothing and may be made again.
void findRegions(const char *step, VMSpaceP ps)
{
    fault::attempt(step, [&] { return vmsFindRegions(ps); },
        [&](osalError e) {
            return e == OSAL_OK &&
                   regionTotal(ps) == (vmsCheckAspect(ps, VMS_WANT_LARGEPAGES) ? kFootprint : 0);
        },
        [&](osalError e, const Outcome &o) {
            o.expect(e == OSAL_ERROR, "a failed search returned %d", e);
            o.expect(regionTotal(ps) == 0, "a failed search left regions");
            o.expect(vmsGetMaxFootprint(ps) == kFootprint, "a failed search changed the footprint");
        });
}

// A piece of the space: large pages, or ordinary ones after a conversion
// failed (the space then no longer wants large pages).
pages reserve(VMSpaceP ps, size_t want)
{
    size_t got = 0;
    return fault::attempt("vmsReserve large",
        [&] {
            got = want;
            return vmsReserve(ps, &got);
        },
        [&](pages p) {
            return p != nullptr && got == want && vmsGetReserved(ps) == want &&
                   page_state::protection(p, want) >= 0;
        },
        [&](pages p, const Outcome &o) {
            o.expect(p == nullptr, "a failed reservation returned %p", p);
            o.expect(vmsGetReserved(ps) == 0, "a failed reservation changed what is reserved");
        });
}

void commit(VMSpaceP ps, pages p, size_t size)
{
    fault::attempt("vmsCommit large", [&] { return vmsCommit(ps, p, size); },
        [&](osalError e) {
            if (e != OSAL_OK || page_state::protection(p, size) != (PROT_READ | PROT_WRITE))
                return false;
            for (size_t i = 0; i < size; i += 4096)
                if (static_cast<char *>(p)[i] != 0)
                    return false;
            return true;
        },
        [&](osalError e, const Outcome &o) {
            o.expect(e == OSAL_ERROR, "a failed commit returned %d", e);
        });
    memset(p, 0x5c, size);
}

void release(VMSpaceP ps, pages p, size_t size)
{
    fault::attempt("vmsFree large", [&] { return vmsFree(ps, p, size); },
        [&](osalError e) { return e == OSAL_OK && vmsGetReserved(ps) == 0; },
        [&](osalError e, const Outcome &o) {
            o.expect(e == OSAL_ERROR, "a failed free returned %d", e);
            o.expect(vmsGetReserved(ps) == size, "a failed free changed what is reserved");
        });
}

// Destruction gives back every range and its huge pages; a range whose
// unmap fails is lost, and the scenario returns it itself.
void destroy(VMSpaceP ps)
{
    fault::perform("vmsDestroy large", [&] { vmsDestroy(ps); }, [&](const Outcome &o) {
        void *p;
        size_t size;
        if (o.injected && fault::controls().refusedUnmap(&p, &size))
            munmap(p, size);
    });
}

// One space through its life: its regions, a piece committed, written,
// decommitted (large pages stay) and freed, and the space destroyed.
void useSpace(VMSpaceP ps)
{
    pages p = reserve(ps, kFootprint / 2);
    commit(ps, p, kFootprint / 2);
    fault::attempt("vmsDecommit large", [&] { return vmsDecommit(ps, p, kFootprint / 2); },
        [](osalError e) { return e == OSAL_OK; },
        [](osalError e, const Outcome &o) { o.expect(e == OSAL_ERROR, "returned %d", e); });
    release(ps, p, kFootprint / 2);
    destroy(ps);
}

}  // namespace

int main(int, char **argv)
{
    // The file goes to TMPDIR when that names a directory.
    unsetenv("TMPDIR");
    const std::string why = mountHugePages();
    const bool mounted = why.empty();
    fault::begin(argv[0]);
    if (!mounted)
        fprintf(stderr, "%s: without large pages: %s\n", argv[0], why.c_str());
    else if (hugepage_pool::meminfo("HugePages_Free") < long{kFootprint / kLarge})
        fprintf(stderr, "%s: too few free huge pages: every conversion fails\n", argv[0]);

    VMSpaceP first = largeSpace();
    const bool large = startUp(first, mounted);
    findRegions("vmsFindRegions large", first);
    useSpace(first);
    // A later space: the start-up is not made again.
    VMSpaceP second = largeSpace();
    findRegions("vmsFindRegions large again", second);
    if (vmsCheckAspect(second, VMS_WANT_LARGEPAGES) != large)
        fault::fail("vmsFindRegions large again", "a later space did not follow the start-up");
    useSpace(second);

    fault::keepFdsTo(kMount);  // the huge-page file lives as long as the process
    return fault::finish();
}
