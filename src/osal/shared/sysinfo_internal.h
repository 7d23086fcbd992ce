// SPDX-License-Identifier: Apache-2.0
/*
 * sysinfo_internal.h - what the system-information sources share: where
 * they find the kernel's and the distribution's files, the CPUID source of
 * the hypervisor identification, and the seams through which tests point
 * both at machines of their own.
 *
 * Nothing here is exported.
 */
#ifndef VELMO_SYSINFO_INTERNAL_H
#define VELMO_SYSINFO_INTERNAL_H

#include <climits>
#include <cstdio>

#include "osal_cpu_x86_internal.h"
#include "osal_internal.h"

namespace velmo::sysinfo {

// Test seam: put in front of every /proc, /sys, /dev and /etc path that the
// library reads. "" (the default) is the real root; a test sets a directory
// of fake machine files before its first query.
extern VELMO_HIDDEN const char *systemRoot;

// Writes path (absolute) under systemRoot into out; false with the last
// error ENAMETOOLONG when it does not fit.
VELMO_HIDDEN bool systemPath(char (&out)[PATH_MAX], const char *path);

// Opens the file at path (absolute, under systemRoot) for reading, closed
// on exec; NULL with the last error set when it cannot be opened.
VELMO_HIDDEN FILE *openSystemFile(const char *path);

// The faulting instructions of the probes, as test seams: CPUID behind
// Xen's forced-emulation prefix, and the VMware backdoor's get-version
// command (EAX to EDX as they come back). Each faults outside its
// hypervisor; the probes catch that.
extern VELMO_HIDDEN CpuidRegs (*xenForcedCpuid)(u4 leaf);
extern VELMO_HIDDEN CpuidRegs (*vmwareBackdoor)();

// Identifies an announced hypervisor by the CPUID leaves from 0x40000000:
// writes osalHypervisorID and the versions and returns the type (never
// OSAL_HV_NOT_DETECTED).
VELMO_HIDDEN osalHypervisorType identifyByCpuid(const CpuidSource &cpuid);

}  // namespace velmo::sysinfo

#endif /* VELMO_SYSINFO_INTERNAL_H */
