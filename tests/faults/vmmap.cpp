// SPDX-License-Identifier: Apache-2.0
// The memory-map walk under failing system calls: the iterator, the
// low-level cursor and the protection of a range, over a map far larger
// than the iterator's own buffer (hundreds of one-page mappings of
// alternating protection, and a mapped file), so that reading it grows a
// heap buffer more than once.
//
// A walk that cannot read the map fails as a whole (null, false or -1)
// with the system's reason in the last error, leaving nothing allocated;
// an interrupted or short read changes nothing: the walk is whole.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "osal_vmemory.h"
#include "scenario.h"

namespace {

using fault::Outcome;

const size_t kPage = vmmGetPageSize();
constexpr size_t kPages = 400;  // 400 lines: about 20 KB of text

// The pages the walk must find: kPages one-page mappings, readable and
// not by turns, and a file mapped by name.
struct Layout {
    uintptr_t base = 0;
    uintptr_t file = 0;
    char path[256] = {};
};
Layout layout;

// What one walk saw.
struct Walk {
    bool read = false;         // the map could be read
    size_t pages = 0;          // of the layout's pages, as laid out
    bool ordered = true;       // ascending, no overlaps
    bool named = false;        // the file's line carries its path
    bool endsForGood = false;  // after the end, the end again
};

// Takes one line of the map into w.
void see(Walk *w, uintptr_t start, uintptr_t end, s4 prot, const char *name, uintptr_t *last)
{
    if (start < *last || end <= start)
        w->ordered = false;
    *last = end;
    const uintptr_t runEnd = layout.base + kPages * kPage;
    if (start >= layout.base && start < runEnd) {
        const size_t i = (start - layout.base) / kPage;
        if (start == layout.base + i * kPage && end == start + kPage &&
            prot == (i % 2 ? PROT_READ : 0))
            w->pages++;
    }
    if (start == layout.file && name != nullptr && strcmp(name, layout.path) == 0)
        w->named = true;
}

bool whole(const Walk &w)
{
    return w.read && w.pages == kPages && w.ordered && w.named && w.endsForGood;
}

// The iterator's flags as kernel protection bits.
s4 protOf(pflags f) { return (f & VMF_READ ? PROT_READ : 0) | (f & VMF_WRITE ? PROT_WRITE : 0) |
                             (f & VMF_EXECUTE ? PROT_EXEC : 0); }

Walk walkIterator()
{
    Walk w;
    VMMapIterP iter = vmMapIterCreate();
    if (iter == nullptr)
        return w;
    w.read = true;
    uintptr_t last = 0;
    while (vmMapIterNext(iter) == OSAL_OK)
        see(&w, reinterpret_cast<uintptr_t>(vmMapIterGetStart(iter)),
            reinterpret_cast<uintptr_t>(vmMapIterGetEnd(iter)), protOf(vmMapIterGetFlags(iter)),
            vmMapIterGetName(iter), &last);
    w.endsForGood = vmMapIterNext(iter) == OSAL_ERROR;
    vmMapIterDestroy(iter);
    return w;
}

Walk walkCursor()
{
    Walk w;
    mapiter iter;
    if (!mapiter_init(&iter))
        return w;
    w.read = true;
    uintptr_t last = 0;
    pages s, e;
    s4 prot;
    char *name;
    while (mapiter_next2(&iter, &s, &e, &prot, &name))
        see(&w, reinterpret_cast<uintptr_t>(s), reinterpret_cast<uintptr_t>(e), prot, name, &last);
    w.endsForGood = !mapiter_next2(&iter, &s, &e, &prot, &name);
    mapiter_destroy(&iter);
    return w;
}

// A walk that failed: it read nothing, and says why.
void expectUnread(const Walk &w, const Outcome &o, bool iterator)
{
    o.expect(!w.read, "the walk failed part of the way");
    o.expectInjectedError();
    const std::string call = fault::faultCall();
    if (call == "calloc" && iterator)
        o.expectOsReport("vmMapIterCreate");
    if (call == "open" || call == "realloc")
        o.expectOsReport("read_procfile_fully");
}

template <class WalkFn>
void walk(const char *step, WalkFn walker, bool iterator)
{
    fault::attempt(step, walker, whole,
                   [&](const Walk &w, const Outcome &o) { expectUnread(w, o, iterator); });
}

// Lays out the pages and the file; false when the test cannot.
bool layOut(const char *dir)
{
    void *run = mmap(nullptr, kPages * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (run == MAP_FAILED)
        return false;
    layout.base = reinterpret_cast<uintptr_t>(run);
    for (size_t i = 1; i < kPages; i += 2)
        if (mprotect(static_cast<char *>(run) + i * kPage, kPage, PROT_READ) != 0)
            return false;
    snprintf(layout.path, sizeof layout.path, "%s/mapped-file", dir);
    const int fd = open(layout.path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kPage)) != 0)
        return false;
    void *file = mmap(nullptr, kPage, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (file == MAP_FAILED)
        return false;
    layout.file = reinterpret_cast<uintptr_t>(file);
    return true;
}

void clearUp()
{
    munmap(reinterpret_cast<void *>(layout.base), kPages * kPage);
    munmap(reinterpret_cast<void *>(layout.file), kPage);
    unlink(layout.path);
}

}  // namespace

int main(int, char **argv)
{
    fault::begin(argv[0]);
    char dir[] = "/tmp/velmo-fault-vmmap-XXXXXX";
    if (mkdtemp(dir) == nullptr || !layOut(dir))
        fault::fail("setup", "cannot lay out the pages to walk");

    walk("vmMapIterCreate", walkIterator, true);
    walk("mapiter_init", walkCursor, false);

    pages readable = reinterpret_cast<pages>(layout.base + kPage);
    fault::attempt("get_protection", [&] { return get_protection(readable, kPage); },
        [](s4 prot) { return prot == PROT_READ; },
        [](s4 prot, const Outcome &o) {
            o.expect(prot == -1, "a failed read of the map gave %d", prot);
            o.expectInjectedError();
        });

    clearUp();
    rmdir(dir);
    return fault::finish();
}
