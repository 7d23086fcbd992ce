// SPDX-License-Identifier: Apache-2.0
/*
 * fault_calls.h - the calls the fault injector can make fail, and the
 * record it shares with the sweep.
 *
 * One line per call: its name (the name the libraries import; the 64-bit
 * aliases glibc's headers may redirect to count as the same call) and the
 * faults the sweep tries on it, each an errno name, or "short" for a read
 * or write that moves only part of what it was asked to (the call is made
 * for half the length). "EINTR" fails the call as an interrupted one
 * before it does anything; a caller that reads or writes something whole
 * must retry it, so EINTR and "short" leave every result as it was.
 *
 * To add a call: a line here, and its wrapper in injector.cpp (most are
 * one WRAP line there). The sweep picks up the line by itself.
 */
#ifndef VELMO_TEST_FAULT_CALLS_H
#define VELMO_TEST_FAULT_CALLS_H

#include <cstdint>

#define VELMO_FAULT_CALLS(X)                 \
    X(mmap, "ENOMEM")                        \
    X(munmap, "ENOMEM")                      \
    X(mprotect, "ENOMEM")                    \
    X(madvise, "EAGAIN")                     \
    X(fallocate, "ENOSPC")                   \
    X(ftruncate, "EIO")                      \
    X(open, "EMFILE")                        \
    X(openat, "EMFILE")                      \
    X(fopen, "EMFILE")                       \
    X(close, "EIO")                          \
    X(read, "EIO EINTR short")               \
    X(pread, "EIO EINTR short")              \
    X(readv, "EIO EINTR short")              \
    X(write, "ENOSPC EINTR short")           \
    X(pwrite, "ENOSPC EINTR short")          \
    X(writev, "ENOSPC EINTR short")          \
    X(fsync, "EIO")                          \
    X(fdatasync, "EIO")                      \
    X(stat, "ENOMEM")                        \
    X(fstat, "EIO")                          \
    X(statfs, "EIO")                         \
    X(fstatfs, "EIO")                        \
    X(mkdir, "ENOSPC")                       \
    X(mkostemp, "EMFILE")                    \
    X(unlink, "EIO")                         \
    X(remove, "EIO")                         \
    X(realpath, "ENOMEM")                    \
    X(opendir, "EMFILE")                     \
    X(fdopendir, "ENOMEM")                   \
    X(readdir, "EIO")                        \
    X(sysinfo, "EFAULT")                     \
    X(dlopen, "ENOENT")                      \
    X(pthread_create, "EAGAIN")              \
    X(pthread_key_create, "EAGAIN")          \
    X(clock_gettime, "EINVAL")               \
    X(malloc, "ENOMEM")                      \
    X(calloc, "ENOMEM")                      \
    X(realloc, "ENOMEM")                     \
    X(posix_memalign, "ENOMEM")

namespace velmo_fault {

enum Call : uint32_t {
#define VELMO_FAULT_ENUM(name, faults) call_##name,
    VELMO_FAULT_CALLS(VELMO_FAULT_ENUM)
#undef VELMO_FAULT_ENUM
    kCalls
};

struct CallInfo {
    const char *name;
    const char *faults;  // blank-separated
};

inline constexpr CallInfo kCallInfo[kCalls] = {
#define VELMO_FAULT_INFO(name, faults) {#name, faults},
    VELMO_FAULT_CALLS(VELMO_FAULT_INFO)
#undef VELMO_FAULT_INFO
};

// The exit status of a scenario whose check failed.
inline constexpr int kCheckFailed = 3;

// The record of one run, in the file named by VELMO_FAULT_REPORT, which the
// injector maps shared: it is up to date at every moment, so it survives
// an abort or a leak report's exit.
inline constexpr char kReportMagic[8] = "vfault1";
struct Report {
    char magic[8];
    uint64_t calls[kCalls];  // calls seen while armed, per call
    uint32_t injected;       // 1 once the fault went in
    uint32_t reserved;
    char abortText[256];     // set by a scenario that expects this fault to abort
};

}  // namespace velmo_fault

#endif  // VELMO_TEST_FAULT_CALLS_H
