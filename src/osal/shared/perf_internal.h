// SPDX-License-Identifier: Apache-2.0
/*
 * perf_internal.h - the pieces of the performance counters: tick records,
 * the thread-system kind, the readers of the kernel's files and the load
 * arithmetic. The readers take their paths under sysinfo::systemRoot, so
 * tests can hand them fake /proc files.
 *
 * Nothing here is exported.
 */
#ifndef VELMO_PERF_INTERNAL_H
#define VELMO_PERF_INTERNAL_H

#include <cstdarg>

#include "osal_baremetal.h"
#include "sysinfo_internal.h"

namespace velmo::perf {

// One set of tick counters, in the kernel's clock ticks.
struct ticks {
    u8 used;        // busy outside the kernel (machine: user + nice)
    u8 usedKernel;  // in the kernel
    u8 total;       // all ticks of the machine (user + nice + system + idle)
};

enum SystemType { UNDETECTED = 0, UNDETECTABLE = 1, LINUX26_NPTL = 2, BAREMETAL = 3 };

// The thread-system kind, detected on first use and kept.
VELMO_HIDDEN SystemType get_systemtype();

// The ticks of the whole machine (which -1) or of processor which from
// /proc/stat: 0, -1 when the file cannot be opened, -2 when the line is not
// there. *t is written only on success.
VELMO_HIDDEN int getTotalTicks(int which, ticks *t);

// The process's user and system ticks, with the machine's total: 0 or -1.
VELMO_HIDDEN int get_jvmticks(ticks *t);

// Scans fmt over the fields after the command name of a /proc stat file
// (from the state field on): the number of conversions, or -1.
VELMO_HIDDEN int vread_statdata(const char *path, const char *fmt, ...)
    __attribute__((format(scanf, 2, 3)));

// The first line of /proc/stat that fmt (one conversion into *value)
// matches: 0, or -1 when none does or the file cannot be opened.
VELMO_HIDDEN int parse_stat(const char *fmt, u8 *value);

// The user load between two readings of one target, with the kernel load
// in *kernel; both from 0 to 1 and together at most 1. Counters that went
// backwards count as no ticks.
VELMO_HIDDEN double loadBetween(const ticks &before, const ticks &now, double *kernel);

// The format of the 14th and 15th field (user and system time).
inline constexpr char kUserSystemFormat[] =
    "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu";

}  // namespace velmo::perf

#endif /* VELMO_PERF_INTERNAL_H */
