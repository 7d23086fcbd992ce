// SPDX-License-Identifier: Apache-2.0
/*
 * vmemory_internal.h - what the sources of the virtual memory subsystem
 * share: the measurements of vmmiInit, page rounding, the reader of /proc
 * files, the parser of the memory map and the seams that let tests point the subsystem at files and
 * kernel answers of their own.
 *
 * Nothing here is exported.
 */
#ifndef VELMO_VMEMORY_INTERNAL_H
#define VELMO_VMEMORY_INTERNAL_H

#include <sys/sysinfo.h>

#include <cstddef>
#include <cstdint>

#include "osal_internal.h"
#include "osal_vmemory.h"

namespace velmo::vmm {

// The start of the x86-64 vsyscall page: nothing at or above it can be
// mapped by a process.
inline constexpr uintptr_t kHighestAccessibleAddress = 0xFFFFFFFFFF600000u;
// The end of the user half of the address space with four-level page
// tables, the highest address the kernel hands out unless asked for one
// above: the non-canonical hole and the kernel half follow. No mapping of
// the process is larger.
inline constexpr uintptr_t kUserSpaceEnd = 0x00007FFFFFFFF000u;
inline constexpr size_t kMaxPossiblePageSize = 0x200000;

// Rounds size up to whole pages into *rounded. False when the rounding would
// wrap past the end of the address space (a size near 2^64), with the last
// error set to ENOMEM: such a request can never be satisfied.
bool roundToPages(size_t size, size_t *rounded);

// Reports a failed system call of the subsystem with no message of its own.
#define VMM_REPORT(func, unit) vmmiReportError((func), (unit), __LINE__, nullptr)


// One line of the memory map. Fields after the permissions that a line
// lacks keep their defaults: offset and inode 0, device numbers all ones.
struct MapLine {
    uintptr_t start, end;
    s4 prot;       // read 1, write 2, execute 4
    u8 offset;     // file offset of start
    u8 devMajor, devMinor;
    u8 inode;
    char *name;    // terminated in the text, or null
};

// Parses the line at the cursor of iter into *line and moves past it. The
// permission text is required only when withPermissions is set. False at
// the end of the text, or (reported) on a line that cannot be parsed, with
// the cursor left where it was.
bool nextMapLine(mapiter *iter, MapLine *line, bool withPermissions);

// Points iter at text[0, len), which must be terminated at text[len] and
// stays the caller's: such an iterator is not destroyed. For tests.
void mapiteriInitText(mapiter *iter, char *text, size_t len);

// True when the entries of the map text [text, end) (terminated at end)
// ascend without overlap: each ends above its start, and none starts below
// the end of the one before. Lines after one whose addresses cannot be
// parsed are not looked at: a walk ends there.
bool mapTextAscends(const char *text, const char *end);

// How often mapiter_init reads the map, in all, while the text it gets
// does not ascend without overlap.
inline constexpr int kMapReadTries = 4;

}  // namespace velmo::vmm

// Measurements of vmmiInit, written once at load and only read afterwards.
extern VELMO_HIDDEN uintptr_t lowAddressable;
extern VELMO_HIDDEN u8 vmmiProcessSizeLimit;
extern VELMO_HIDDEN u8 vmmiMaxProcessSize;
extern VELMO_HIDDEN u8 vmmiPhysicalRAM;

// Test seam: vmmiReadMaps reads the memory map's text for mapiter_init,
// once for every try, as read_procfile_fully (the default) does.
extern VELMO_HIDDEN char *(*vmmiReadMaps)(const char *path, char *sbuf, size_t size,
                                          size_t *plen);

// Test seam: vmmiSysinfo answers the kernel's memory figures (sysinfo by
// default). The /proc files are read under the library's system root
// (sysinfo_internal.h).
extern VELMO_HIDDEN int (*vmmiSysinfo)(struct sysinfo *info);

// Reads the file at path whole and returns its text, terminated. The result
// is sbuf when the text fits in size - 1 bytes, else a heap block that the
// caller releases with free(). Stores the length through plen when it is
// given. NULL when the file cannot be opened or read, or memory runs out.
VELMO_HIDDEN char *read_procfile_fully(const char *path, char *sbuf, size_t size,
                                       size_t *plen);

// Gives back [p, p + size), a range that large-page windows may cover:
// the huge pages under it return to the pool (their file offsets are not
// used again), then the range is unmapped as vmmFree does. OSAL_ERROR when
// the range could not be unmapped or its pages not all released.
VELMO_HIDDEN osalError vmmiFreeLarge(pages p, size_t size);

#endif /* VELMO_VMEMORY_INTERNAL_H */
