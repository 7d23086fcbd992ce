// SPDX-License-Identifier: Apache-2.0
/*
 * injector.cpp - the fault injector: a library preloaded into a scenario
 * program (LD_PRELOAD) that wraps the system calls and C library functions
 * the two libraries import (fault_calls.h lists them) and makes one of
 * them fail. Test use only; never installed.
 *
 * What it does, from the environment:
 *   VELMO_FAULT_CALL    the call to fail (a name of fault_calls.h);
 *   VELMO_FAULT_NTH     which of its calls, counting from 1;
 *   VELMO_FAULT_MODE    an errno name (the call fails with it, doing
 *                       nothing, except close, which closes and then
 *                       fails) or "short" (a read or write of n > 1 bytes
 *                       moves n / 2);
 *   VELMO_FAULT_TRACE   when set, the failed call and its caller are named
 *                       on stderr;
 *   VELMO_FAULT_REPORT  a file the injector maps shared and keeps current:
 *                       the calls it saw per call name, and whether it
 *                       injected (fault_calls.h, Report).
 * Without VELMO_FAULT_CALL it only counts (the sweep's census run).
 *
 * Calls are counted, and the fault can go in, only while the scenario has
 * armed the injector (velmo_fault_arm), which it does around the library
 * calls of each step and nothing else: the program's own calls and the
 * libraries' load-time start-up are never counted, nor are the sanitizer
 * runtime's (it makes its system calls directly). Counted are the calls
 * the libraries make and those the C library makes for them through its
 * own exported names (opendir's malloc, for one), so a failure deep in
 * the C library is injected too. The count is process-wide, across
 * threads; velmo_fault_arm_thread arms for the calling thread's calls
 * only, for a step that starts a thread whose own start (a sanitizer
 * runtime's set-up of it, for one) must not be counted.
 *
 * It also keeps a ledger of the mappings made with mmap and given back
 * with munmap (by any caller) from velmo_fault_track_mappings on, so that
 * a scenario can show that nothing it had the libraries map was lost.
 *
 * Under the sanitizers: build the injector without them and preload it
 * before the runtime, with ASAN_OPTIONS=verify_asan_link_order=0 (the
 * sweep does both). Every call of the libraries then reaches the injector
 * first; it forwards (dlsym RTLD_NEXT) to the runtime's interceptor, which
 * forwards to glibc, and its malloc family forwards to the sanitizer's
 * allocator, so LeakSanitizer still sees every block. Preloading the
 * runtime first instead would let its malloc win, uncounted. This holds
 * for g++'s shared runtime; clang links its runtime into the program,
 * whose interceptors then come before any preload: the I/O calls still
 * reach the injector (from the interceptors), the malloc family does not.
 *
 * The traps it avoids: dlsym may allocate, so the malloc family serves a
 * thread that is resolving a name from a small static arena (whose blocks
 * free ignores); its thread-local flag uses the initial-exec model, which
 * never allocates; and dlopen forwards with a tail call, so that glibc
 * still sees the library as the caller and searches its run path.
 *
 * To wrap a further call: add it to fault_calls.h, then a wrapper here,
 * usually one WRAP line giving its signature, the value it returns on
 * failure and whether glibc declares it noexcept.
 */

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fault_calls.h"

using namespace velmo_fault;

#define VELMO_FAULT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---- Configuration and the report -------------------------------------------

struct ErrorName {
    const char *name;
    int value;
};
constexpr ErrorName kErrors[] = {
    {"ENOMEM", ENOMEM}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"EINTR", EINTR},
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EAGAIN", EAGAIN}, {"EINVAL", EINVAL},
    {"ENOENT", ENOENT}, {"EFAULT", EFAULT}, {"EACCES", EACCES}, {"EFBIG", EFBIG},
};

Report localReport;
Report *report = &localReport;

uint32_t target = kCalls;  // none
uint64_t targetNth = 0;
bool shortMode = false;
int targetError = 0;
char modeName[16];
std::atomic<bool> armed{false};
__attribute__((tls_model("initial-exec"))) __thread bool armedThread = false;
bool traceInjection = false;  // VELMO_FAULT_TRACE

int errorNamed(const char *name)
{
    for (const ErrorName &e : kErrors)
        if (strcmp(e.name, name) == 0)
            return e.value;
    return 0;
}

[[noreturn]] void die(const char *text)
{
    syscall(SYS_write, 2L, text, strlen(text));
    _exit(125);
}

// Maps the report file shared. Raw system calls: nothing here may pass
// through the wrappers.
void mapReport(const char *path)
{
    // Every argument a long: syscall() reads each as one.
    const long fd = syscall(SYS_openat, long{AT_FDCWD}, path, long{O_RDWR | O_CREAT | O_CLOEXEC},
                            long{0600});
    if (fd < 0 || syscall(SYS_ftruncate, fd, 0L) != 0 ||
        syscall(SYS_ftruncate, fd, static_cast<long>(sizeof(Report))) != 0)
        die("fault injector: cannot open VELMO_FAULT_REPORT\n");
    const long p = syscall(SYS_mmap, 0L, static_cast<long>(sizeof(Report)),
                           long{PROT_READ | PROT_WRITE}, long{MAP_SHARED}, fd, 0L);
    syscall(SYS_close, fd);
    if (p < 0 && p > -4096)
        die("fault injector: cannot map VELMO_FAULT_REPORT\n");
    report = reinterpret_cast<Report *>(p);
}

__attribute__((constructor)) void configure()
{
    if (const char *path = getenv("VELMO_FAULT_REPORT"))
        mapReport(path);
    memcpy(report->magic, kReportMagic, sizeof report->magic);
    const char *call = getenv("VELMO_FAULT_CALL");
    if (call == nullptr || *call == '\0')
        return;
    for (uint32_t i = 0; i < kCalls; i++)
        if (strcmp(kCallInfo[i].name, call) == 0)
            target = i;
    const char *nth = getenv("VELMO_FAULT_NTH");
    const char *mode = getenv("VELMO_FAULT_MODE");
    if (target == kCalls || nth == nullptr || mode == nullptr)
        die("fault injector: VELMO_FAULT_CALL needs a known call, VELMO_FAULT_NTH and "
            "VELMO_FAULT_MODE\n");
    targetNth = strtoull(nth, nullptr, 10);
    shortMode = strcmp(mode, "short") == 0;
    targetError = errorNamed(mode);
    if (!shortMode && targetError == 0)
        die("fault injector: VELMO_FAULT_MODE is neither an errno name nor \"short\"\n");
    snprintf(modeName, sizeof modeName, "%s", mode);
    traceInjection = getenv("VELMO_FAULT_TRACE") != nullptr;
}

// What a wrapper is to do with one call.
struct Verdict {
    bool fail = false;     // fail with error
    bool shorten = false;  // move half, if there is more than one byte
    int error = 0;
    Call call = kCalls;            // for a shortened transfer: the call
    const void *caller = nullptr;  // and its caller
};

// "fault injector: <call> #<n> (<mode>) failed for <function>+<offset> in
// <library>" on stderr.
void traceCaller(Call call, const void *caller)
{
    Dl_info info{};
    dladdr(caller, &info);
    const auto offset = static_cast<unsigned long>(static_cast<const char *>(caller) -
                                                   static_cast<const char *>(info.dli_saddr));
    char line[512];
    const int n = snprintf(line, sizeof line,
                           "fault injector: %s #%llu (%s) failed for %s+%#lx in %s\n",
                           kCallInfo[call].name, static_cast<unsigned long long>(targetNth),
                           modeName, info.dli_sname != nullptr ? info.dli_sname : "?", offset,
                           info.dli_fname != nullptr ? info.dli_fname : "?");
    syscall(SYS_write, 2L, line, n > 0 ? static_cast<size_t>(n) : size_t{0});
}

void markInjected(Call call, const void *caller)
{
    __atomic_store_n(&report->injected, 1u, __ATOMIC_RELAXED);
    if (traceInjection)
        traceCaller(call, caller);
}

Verdict judge(const void *caller, Call call)
{
    Verdict v;
    if (!armed.load(std::memory_order_relaxed) && !armedThread)
        return v;
    const uint64_t n = __atomic_add_fetch(&report->calls[call], 1, __ATOMIC_RELAXED);
    if (call != target || n != targetNth)
        return v;
    if (shortMode) {
        v.shorten = true;
        v.call = call;
        v.caller = caller;
        return v;
    }
    markInjected(call, caller);
    v.fail = true;
    v.error = targetError;
    return v;
}

// ---- Resolving the real functions -------------------------------------------

__attribute__((tls_model("initial-exec"))) __thread int resolving = 0;

// Blocks for dlsym's own allocations while a name is being resolved.
alignas(16) char arena[1 << 16];
std::atomic<size_t> arenaUsed{0};

bool inArena(const void *p)
{
    const char *c = static_cast<const char *>(p);
    return c >= arena && c < arena + sizeof arena;
}

void *arenaAlloc(size_t n)
{
    const size_t need = 16 + ((n + 15) & ~size_t{15});
    const size_t at = arenaUsed.fetch_add(need);
    if (at + need > sizeof arena)
        die("fault injector: bootstrap arena exhausted\n");
    memcpy(arena + at, &n, sizeof n);
    return arena + at + 16;
}

size_t arenaSize(const void *p)
{
    size_t n;
    memcpy(&n, static_cast<const char *>(p) - 16, sizeof n);
    return n;
}

void *resolve(const char *name, std::atomic<void *> *slot)
{
    void *f = slot->load(std::memory_order_acquire);
    if (f != nullptr)
        return f;
    const int saved = errno;
    resolving++;
    f = dlsym(RTLD_NEXT, name);
    resolving--;
    errno = saved;
    if (f == nullptr)
        die("fault injector: a wrapped function has no next definition\n");
    slot->store(f, std::memory_order_release);
    return f;
}

#define REAL(name)                                                            \
    ([] {                                                                     \
        static std::atomic<void *> slot{nullptr};                             \
        return reinterpret_cast<decltype(&::name)>(resolve(#name, &slot));    \
    }())

// The functions the C library calls inside its own dl calls (the malloc
// family, while glibc's dlerror formats a report it holds) and dlerror
// itself are looked up at load, free first: a lookup inside such a call
// would be a dlsym, which replaces the report that call is making.
#define VELMO_FAULT_EARLY(X) X(free) X(malloc) X(calloc) X(realloc) X(posix_memalign) X(dlerror)
#define EARLY_SLOT(name) std::atomic<void *> early_##name{nullptr};
VELMO_FAULT_EARLY(EARLY_SLOT)
#undef EARLY_SLOT
#define EARLY(name) reinterpret_cast<decltype(&::name)>(resolve(#name, &early_##name))

__attribute__((constructor)) void resolveEarly()
{
#define EARLY_RESOLVE(name) EARLY(name);
    VELMO_FAULT_EARLY(EARLY_RESOLVE)
#undef EARLY_RESOLVE
}

// ---- The mapping ledger -------------------------------------------------------

struct Range {
    uintptr_t start, end;
};
constexpr size_t kMaxRanges = 8192;
Range ranges[kMaxRanges];
size_t rangeCount = 0;
bool tracking = false;
std::atomic_flag ledgerLock = ATOMIC_FLAG_INIT;
uintptr_t refusedStart = 0;
size_t refusedLength = 0;

struct LedgerGuard {
    LedgerGuard()
    {
        while (ledgerLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~LedgerGuard() { ledgerLock.clear(std::memory_order_release); }
};

uintptr_t pageEnd(uintptr_t start, size_t length)
{
    const uintptr_t page = 4096;
    return (start + length + page - 1) & ~(page - 1);
}

// Takes [start, end) out of the ledger, cutting ranges that overlap it.
Range scratch[kMaxRanges];
void forget(uintptr_t start, uintptr_t end)
{
    size_t n = 0;
    for (size_t i = 0; i < rangeCount; i++) {
        const Range r = ranges[i];
        if (n + 2 > kMaxRanges)
            die("fault injector: mapping ledger full\n");
        if (r.end <= start || r.start >= end) {
            scratch[n++] = r;
            continue;
        }
        if (r.start < start)
            scratch[n++] = {r.start, start};
        if (r.end > end)
            scratch[n++] = {end, r.end};
    }
    memcpy(ranges, scratch, n * sizeof *ranges);
    rangeCount = n;
}

void remember(uintptr_t start, uintptr_t end)
{
    forget(start, end);
    if (rangeCount == kMaxRanges)
        die("fault injector: mapping ledger full\n");
    ranges[rangeCount++] = {start, end};
}

void noteMapped(void *p, size_t length)
{
    LedgerGuard guard;
    if (tracking)
        remember(reinterpret_cast<uintptr_t>(p), pageEnd(reinterpret_cast<uintptr_t>(p), length));
}

void noteUnmapped(void *p, size_t length)
{
    LedgerGuard guard;
    if (tracking)
        forget(reinterpret_cast<uintptr_t>(p), pageEnd(reinterpret_cast<uintptr_t>(p), length));
}

// ---- Wrapper helpers ----------------------------------------------------------

template <class T>
T failWith(const Verdict &v, T value)
{
    errno = v.error;
    return value;
}

// A transfer of n bytes, or of n / 2 when it is to be short.
size_t transferLength(const Verdict &v, size_t n)
{
    if (!v.shorten || n < 2)
        return n;
    markInjected(v.call, v.caller);
    return n / 2;
}

// An iovec list cut to half its total length, when it is to be short.
int shortenVector(const Verdict &v, const iovec *iov, int count, iovec *cut)
{
    size_t total = 0;
    for (int i = 0; i < count; i++)
        total += iov[i].iov_len;
    if (!v.shorten || total < 2 || count > IOV_MAX)
        return -1;
    size_t rest = total / 2;
    int n = 0;
    for (; n < count && rest > 0; n++) {
        cut[n] = iov[n];
        if (cut[n].iov_len > rest)
            cut[n].iov_len = rest;
        rest -= cut[n].iov_len;
    }
    markInjected(v.call, v.caller);
    return n;
}

}  // namespace

// ---- The wrappers -------------------------------------------------------------

// The verdict on this call of the wrapper's function, naming its caller.
#define JUDGE(call) judge(__builtin_return_address(0), call_##call)

// A call that fails by returning failed with errno set. throws: noexcept
// or nothing, as glibc declares the function.
#define WRAP(throws, ret, name, call, failed, params, args)                   \
    extern "C" ret name params throws                                         \
    {                                                                         \
        const Verdict v = JUDGE(call);                                        \
        if (v.fail)                                                           \
            return failWith(v, static_cast<ret>(failed));                     \
        return REAL(name) args;                                               \
    }
#define NOTHROW noexcept
#define THROWS

WRAP(NOTHROW, int, mprotect, mprotect, -1, (void *p, size_t n, int prot), (p, n, prot))
WRAP(NOTHROW, int, madvise, madvise, -1, (void *p, size_t n, int advice), (p, n, advice))
WRAP(THROWS, int, fallocate, fallocate, -1, (int fd, int mode, off_t off, off_t len),
     (fd, mode, off, len))
WRAP(THROWS, int, fallocate64, fallocate, -1, (int fd, int mode, off64_t off, off64_t len),
     (fd, mode, off, len))
WRAP(NOTHROW, int, ftruncate, ftruncate, -1, (int fd, off_t len), (fd, len))
WRAP(NOTHROW, int, ftruncate64, ftruncate, -1, (int fd, off64_t len), (fd, len))
WRAP(THROWS, FILE *, fopen, fopen, nullptr, (const char *path, const char *mode), (path, mode))
WRAP(THROWS, FILE *, fopen64, fopen, nullptr, (const char *path, const char *mode), (path, mode))
WRAP(THROWS, int, fsync, fsync, -1, (int fd), (fd))
WRAP(THROWS, int, fdatasync, fdatasync, -1, (int fd), (fd))
WRAP(NOTHROW, int, stat, stat, -1, (const char *path, struct stat *st), (path, st))
WRAP(NOTHROW, int, stat64, stat, -1, (const char *path, struct stat64 *st), (path, st))
WRAP(NOTHROW, int, fstat, fstat, -1, (int fd, struct stat *st), (fd, st))
WRAP(NOTHROW, int, fstat64, fstat, -1, (int fd, struct stat64 *st), (fd, st))
WRAP(NOTHROW, int, statfs, statfs, -1, (const char *path, struct statfs *fs), (path, fs))
WRAP(NOTHROW, int, statfs64, statfs, -1, (const char *path, struct statfs64 *fs), (path, fs))
WRAP(NOTHROW, int, fstatfs, fstatfs, -1, (int fd, struct statfs *fs), (fd, fs))
WRAP(NOTHROW, int, fstatfs64, fstatfs, -1, (int fd, struct statfs64 *fs), (fd, fs))
WRAP(NOTHROW, int, mkdir, mkdir, -1, (const char *path, mode_t mode), (path, mode))
WRAP(THROWS, int, mkostemp, mkostemp, -1, (char *name, int flags), (name, flags))
WRAP(THROWS, int, mkostemp64, mkostemp, -1, (char *name, int flags), (name, flags))
WRAP(NOTHROW, int, unlink, unlink, -1, (const char *path), (path))
WRAP(NOTHROW, int, remove, remove, -1, (const char *path), (path))
WRAP(NOTHROW, char *, realpath, realpath, nullptr, (const char *path, char *out), (path, out))
WRAP(THROWS, DIR *, opendir, opendir, nullptr, (const char *path), (path))
WRAP(THROWS, DIR *, fdopendir, fdopendir, nullptr, (int fd), (fd))
WRAP(THROWS, struct dirent *, readdir, readdir, nullptr, (DIR * dir), (dir))
WRAP(THROWS, struct dirent64 *, readdir64, readdir, nullptr, (DIR * dir), (dir))
WRAP(NOTHROW, int, sysinfo, sysinfo, -1, (struct sysinfo * info), (info))
WRAP(NOTHROW, int, clock_gettime, clock_gettime, -1, (clockid_t id, struct timespec *ts),
     (id, ts))

// Calls that report failure by their result, leaving errno alone.
#define WRAP_CODE(ret, name, params, args)                                    \
    extern "C" ret name params noexcept                                       \
    {                                                                         \
        const Verdict v = JUDGE(name);                                        \
        if (v.fail)                                                           \
            return v.error;                                                   \
        return REAL(name) args;                                               \
    }

WRAP_CODE(int, pthread_create,
          (pthread_t * thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg),
          (thread, attr, start, arg))
WRAP_CODE(int, pthread_key_create, (pthread_key_t * key, void (*destructor)(void *)),
          (key, destructor))

extern "C" void *mmap(void *p, size_t n, int prot, int flags, int fd, off_t off) noexcept
{
    const Verdict v = JUDGE(mmap);
    if (v.fail)
        return failWith(v, MAP_FAILED);
    void *got = REAL(mmap)(p, n, prot, flags, fd, off);
    if (got != MAP_FAILED)
        noteMapped(got, n);
    return got;
}

extern "C" void *mmap64(void *p, size_t n, int prot, int flags, int fd, off64_t off) noexcept
{
    return mmap(p, n, prot, flags, fd, off);
}

extern "C" int munmap(void *p, size_t n) noexcept
{
    const Verdict v = JUDGE(munmap);
    if (v.fail) {
        LedgerGuard guard;
        refusedStart = reinterpret_cast<uintptr_t>(p);
        refusedLength = n;
        return failWith(v, -1);
    }
    const int rc = REAL(munmap)(p, n);
    if (rc == 0)
        noteUnmapped(p, n);
    return rc;
}

static bool takesMode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// open and openat: the mode follows the flags when they may create.
#define WRAP_OPEN(name, call, params, head)                                   \
    extern "C" int name params                                                \
    {                                                                         \
        mode_t mode = 0;                                                      \
        if (takesMode(flags)) {                                               \
            va_list args;                                                     \
            va_start(args, flags);                                            \
            mode = va_arg(args, mode_t);                                      \
            va_end(args);                                                     \
        }                                                                     \
        const Verdict v = JUDGE(call);                                        \
        if (v.fail)                                                           \
            return failWith(v, -1);                                           \
        return REAL(name)(head, flags, mode);                                 \
    }
#define COMMA ,
WRAP_OPEN(open, open, (const char *path, int flags, ...), path)
WRAP_OPEN(open64, open, (const char *path, int flags, ...), path)
WRAP_OPEN(openat, openat, (int dirfd, const char *path, int flags, ...), dirfd COMMA path)
WRAP_OPEN(openat64, openat, (int dirfd, const char *path, int flags, ...), dirfd COMMA path)

// close releases the descriptor even when it reports an error.
extern "C" int close(int fd)
{
    const Verdict v = JUDGE(close);
    const int rc = REAL(close)(fd);
    return v.fail ? failWith(v, -1) : rc;
}

#define WRAP_TRANSFER(name, call, buffer, params, head, tail)                 \
    extern "C" ssize_t name params                                            \
    {                                                                         \
        const Verdict v = JUDGE(call);                                        \
        if (v.fail)                                                           \
            return failWith(v, ssize_t{-1});                                  \
        return REAL(name)(head, transferLength(v, n) tail);                   \
    }
WRAP_TRANSFER(read, read, void, (int fd, void *buf, size_t n), fd COMMA buf, )
WRAP_TRANSFER(write, write, void, (int fd, const void *buf, size_t n), fd COMMA buf, )
WRAP_TRANSFER(pread, pread, void, (int fd, void *buf, size_t n, off_t off), fd COMMA buf,
              COMMA off)
WRAP_TRANSFER(pread64, pread, void, (int fd, void *buf, size_t n, off64_t off), fd COMMA buf,
              COMMA off)
WRAP_TRANSFER(pwrite, pwrite, void, (int fd, const void *buf, size_t n, off_t off),
              fd COMMA buf, COMMA off)
WRAP_TRANSFER(pwrite64, pwrite, void, (int fd, const void *buf, size_t n, off64_t off),
              fd COMMA buf, COMMA off)

#define WRAP_VECTOR(name)                                                     \
    extern "C" ssize_t name(int fd, const iovec *iov, int count)              \
    {                                                                         \
        const Verdict v = JUDGE(name);                                        \
        if (v.fail)                                                           \
            return failWith(v, ssize_t{-1});                                  \
        if (v.shorten) {                                                      \
            iovec cut[IOV_MAX];                                               \
            const int n = shortenVector(v, iov, count, cut);                  \
            if (n >= 0)                                                       \
                return REAL(name)(fd, cut, n);                                \
        }                                                                     \
        return REAL(name)(fd, iov, count);                                    \
    }
WRAP_VECTOR(readv)
WRAP_VECTOR(writev)

// dlopen finds a library by the caller's run path: it must be entered by a
// tail call, so that its return address is the caller's. A refused dlopen
// leaves errno alone, and dlerror then puts the reason in errno, as
// glibc's do with the loader's error code.
__attribute__((tls_model("initial-exec"))) static __thread bool dlopenRefused = false;

extern "C" void *dlopen(const char *file, int mode) noexcept
{
    if (JUDGE(dlopen).fail) {
        dlopenRefused = true;
        return nullptr;
    }
    return REAL(dlopen)(file, mode);
}

extern "C" char *dlerror(void) noexcept
{
    if (dlopenRefused) {
        dlopenRefused = false;
        static char text[] = "dlopen refused by the fault injector";
        errno = targetError;
        return text;
    }
    return EARLY(dlerror)();
}

// ---- The malloc family ----------------------------------------------------------

extern "C" void *malloc(size_t n) noexcept
{
    if (resolving)
        return arenaAlloc(n);
    const Verdict v = JUDGE(malloc);
    if (v.fail)
        return failWith<void *>(v, nullptr);
    return EARLY(malloc)(n);
}

extern "C" void *calloc(size_t count, size_t size) noexcept
{
    if (resolving) {
        size_t n;
        return __builtin_mul_overflow(count, size, &n) ? nullptr : arenaAlloc(n);
    }
    const Verdict v = JUDGE(calloc);
    if (v.fail)
        return failWith<void *>(v, nullptr);
    return EARLY(calloc)(count, size);
}

extern "C" void free(void *p) noexcept
{
    if (p == nullptr || inArena(p))
        return;
    if (resolving && early_free.load(std::memory_order_acquire) == nullptr)
        return;  // dlsym frees while the real free is not known yet: keep it
    EARLY(free)(p);
}

extern "C" void *realloc(void *p, size_t n) noexcept
{
    if (resolving && (p == nullptr || inArena(p))) {
        void *grown = arenaAlloc(n);
        if (p != nullptr)
            memcpy(grown, p, arenaSize(p) < n ? arenaSize(p) : n);
        return grown;
    }
    const Verdict v = JUDGE(realloc);
    if (v.fail)
        return failWith<void *>(v, nullptr);
    if (p != nullptr && inArena(p)) {
        void *moved = EARLY(malloc)(n);
        if (moved != nullptr)
            memcpy(moved, p, arenaSize(p) < n ? arenaSize(p) : n);
        return moved;
    }
    return EARLY(realloc)(p, n);
}

extern "C" int posix_memalign(void **out, size_t alignment, size_t n) noexcept
{
    const Verdict v = JUDGE(posix_memalign);
    if (v.fail)
        return v.error;
    return EARLY(posix_memalign)(out, alignment, n);
}

// ---- The scenario's controls ------------------------------------------------------

VELMO_FAULT_EXPORT void velmo_fault_arm(int on) { armed.store(on != 0, std::memory_order_relaxed); }

// Arms for the calling thread's calls only.
VELMO_FAULT_EXPORT void velmo_fault_arm_thread(int on) { armedThread = on != 0; }

VELMO_FAULT_EXPORT int velmo_fault_injected(void)
{
    return static_cast<int>(__atomic_load_n(&report->injected, __ATOMIC_RELAXED));
}

// The fault of this run: its call's name and mode, or null when it only
// counts.
VELMO_FAULT_EXPORT const char *velmo_fault_call(void)
{
    return target < kCalls ? kCallInfo[target].name : nullptr;
}
VELMO_FAULT_EXPORT const char *velmo_fault_mode(void)
{
    return target < kCalls ? modeName : nullptr;
}
VELMO_FAULT_EXPORT int velmo_fault_error(void) { return targetError; }

VELMO_FAULT_EXPORT void velmo_fault_expect_abort(const char *text)
{
    snprintf(report->abortText, sizeof report->abortText, "%s", text != nullptr ? text : "");
}

VELMO_FAULT_EXPORT void velmo_fault_track_mappings(void)
{
    LedgerGuard guard;
    rangeCount = 0;
    tracking = true;
}

// The i-th range of the ledger: false past the last.
VELMO_FAULT_EXPORT int velmo_fault_mapping(size_t i, void **start, size_t *length)
{
    LedgerGuard guard;
    if (i >= rangeCount)
        return 0;
    *start = reinterpret_cast<void *>(ranges[i].start);
    *length = ranges[i].end - ranges[i].start;
    return 1;
}

// The range of the last munmap the injector refused, if any.
VELMO_FAULT_EXPORT int velmo_fault_refused_unmap(void **start, size_t *length)
{
    LedgerGuard guard;
    *start = reinterpret_cast<void *>(refusedStart);
    *length = refusedLength;
    return refusedLength != 0;
}
