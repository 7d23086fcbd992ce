// SPDX-License-Identifier: Apache-2.0
/*
 * osal.h - the core frame of libvelosal: assertion reports, the calling
 * thread's last error, and the process-wide facts every subsystem uses.
 *
 * The library is ready when the dynamic loader returns from loading it;
 * there is no initialisation call.
 */
#ifndef VELMO_OSAL_H
#define VELMO_OSAL_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* Called for a failed assertion with the asserted expression, the source
 * file, the line, the function and the formatted message (a blank then the
 * text) or NULL when the site gave none. Returning true asks for the report
 * and the abort; false sends control back to the asserting code. */
typedef bool (*assertion_hook)(const char *expr, const char *file, s4 line,
                               const char *func, const char *message);

/* Reports a failed assertion. Without a hook, or when the hook returns
 * true, writes the report to standard error and aborts the process
 * (SIGABRT). Returns only when a hook returned false. fmt may be NULL or
 * empty; a message longer than 126 characters is cut. */
VELMO_API void assertReport(const char *expr, const char *file, s4 line,
                            const char *func, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

/* Installs hook for the whole process (NULL removes it) and returns the one
 * installed before. Installing hooks from several threads at once is the
 * caller's business. */
VELMO_API assertion_hook setAssertHook(assertion_hook hook);

/* Sets the calling thread's last error (its errno) to error. */
VELMO_API void osSetLastError(s4 error);
/* The calling thread's last error (its errno): the reason of the last
 * failed system call, as the operations of both libraries leave it. */
VELMO_API s4 osGetLastError(void);

/* Copies the system's text for error into buf, at most len bytes, always
 * terminated within them; returns the length of the text now in buf. With
 * len 0 nothing is written and 0 is returned. */
VELMO_API size_t osGetErrorString(s4 error, char *buf, size_t len);

/* As osGetErrorString for the last error, which it leaves unchanged. With
 * no last error (0) stores an empty text and returns 0. */
VELMO_API size_t osGetLastErrorString(char *buf, size_t len);

/* The process id. */
VELMO_API OSPID osGetProcessID(void);

/* The number of online processors, asked of the system on the first call
 * and fixed afterwards; 2 when the system gives no usable answer. */
VELMO_API s4 osGetNumberOfProcessors(void);

/* ---- Operating system and hypervisor -----------------------------------
 *
 * What the process runs on: the hypervisor underneath, if any, found by
 * osDetectHypervisor and kept in the variables below; the distribution
 * release and kernel; the physical host's id where the hypervisor
 * publishes it; and whether the bare-metal runtime (a runtime that takes
 * the place of the operating system and exports its functions into the
 * process's global scope) is underneath.
 */

typedef enum osalHypervisorType {
    OSAL_HV_NOT_DETECTED = 0,
    OSAL_HV_UNKNOWN = 1,
    OSAL_HV_XEN = 2,
    OSAL_HV_VMWARE = 3,
    OSAL_HV_HYPERV = 4
} osalHypervisorType;

/* The size of osalHypervisorID, terminator included. */
#define OSAL_HYPERVISOR_ID_SIZE 512

/* The result of the last detection; all zero until one has run. The
 * hypervisor found (OSAL_HV_NOT_DETECTED when none). */
extern VELMO_API osalHypervisorType osalHypervisorDetectedType;
/* The hypervisor's name and version as text, terminated; empty when none
 * was found. */
extern VELMO_API char osalHypervisorID[OSAL_HYPERVISOR_ID_SIZE];
/* The hypervisor's major version, 0 when it gave none. */
extern VELMO_API s4 osalHypervisorMajorVersion;
/* The hypervisor's minor version, 0 when it gave none. */
extern VELMO_API s4 osalHypervisorMinorVersion;

/* The bare-metal runtime's machine-id function: fills buf, of *size bytes,
 * and returns 0 when the id was delivered. */
typedef s4 (*osalPhysicalMachineIdFunction)(char *buf, size_t *size);
/* The bare-metal runtime's machine-id function: NULL until looked up by
 * osGetPhysicalMachineID, and when the runtime is absent. */
extern VELMO_API osalPhysicalMachineIdFunction bm_get_physical_machine_id;

/* Finds the hypervisor: by CPUID when the processor announces one, else by
 * probing for a para-virtualised Xen guest and for VMware with instructions
 * that fault on real hardware. The probes replace the SIGILL and SIGSEGV
 * actions and the calling thread's signal mask for their duration: call it
 * while no other thread can raise those signals, and never concurrently
 * with itself. OSAL_ERROR when the signal set-up or clean-up failed. */
VELMO_API osalError osDetectHypervisor(void);

/* The hypervisor of the last detection (osalHypervisorDetectedType);
 * OSAL_HV_NOT_DETECTED before any. */
VELMO_API osalHypervisorType osGetHypervisorType(void);
/* True when the last detection found a hypervisor, known or not. */
VELMO_API bool osIsHypervisorDetected(void);
/* osalHypervisorID: empty until a detection found something. */
VELMO_API const char *osGetHypervisorVersionString(void);
/* Stores the detected versions through the pointers given (each may be
 * NULL). */
VELMO_API void osGetHypervisorVersion(s4 *major, s4 *minor);

/* The fault probes of osDetectHypervisor. Called on their own they install
 * and remove the fault handlers themselves (OSAL_HV_NOT_DETECTED when that
 * cannot be done); the same rules as for osDetectHypervisor apply. Neither
 * stores the type it returns in osalHypervisorDetectedType.
 *
 * The Xen probe, by CPUID behind Xen's forced-emulation prefix: OSAL_HV_XEN
 * for a para-virtualised Xen guest (osalHypervisorID "Xen vMAJOR.MINOR" and
 * the versions set), OSAL_HV_UNKNOWN when the instruction ran but named
 * another hypervisor, OSAL_HV_NOT_DETECTED when it faulted. */
VELMO_API osalHypervisorType try_detect_xen(void);
/* The VMware probe, by the backdoor I/O port: OSAL_HV_VMWARE inside VMware
 * (osalHypervisorID and the major version set), OSAL_HV_UNKNOWN when the
 * port answered without VMware's magic, OSAL_HV_NOT_DETECTED when the read
 * faulted. */
VELMO_API osalHypervisorType try_detect_vmware(void);

/* The distribution release, the kernel version and the machine type, as
 * one text cut to len bytes and always terminated (nothing is written
 * when len is 0). Missing files give fixed texts; always OSAL_OK. */
VELMO_API osalError osGetVersionString(char *buf, size_t len);

/* The id of the physical host. *bufLen holds the size of buf and receives
 * the size of the id; when buf is too small it is left alone and OSAL_OK
 * tells the caller the size needed. A NULL buf with *bufLen 0 asks for the
 * size only; a NULL buf with a size, or a NULL bufLen, is
 * OSAL_BAD_ARGUMENT. OSAL_ERROR when the host publishes no id. */
VELMO_API osalError osGetPhysicalMachineID(char *buf, size_t *bufLen);

/* True when the bare-metal runtime is underneath; asked once and kept. */
VELMO_API bool osalUsingBareMetal(void);

/* ---- Performance counters ----------------------------------------------
 *
 * Figures about the machine and the process for the runtime's monitoring,
 * read from the kernel's files under /proc, or asked of the bare-metal
 * runtime when it is underneath. Loads are shares of clock ticks spent busy
 * since the previous measurement of the same target (the machine, one
 * processor, or the process), so the first load covers the time since the
 * baselines were taken. Concurrent measurements of one target share its
 * baseline; each still returns a value in range.
 */

/* The bare-metal runtime's counter functions, as it exports them into the
 * process's global scope. */
typedef s4 (*osalNumContextSwitchesFunction)(u8 *switches);
typedef s4 (*osalBootTimeFunction)(u8 *secondsSinceEpoch);
typedef double (*osalCPULoadFunction)(s4 cpu, double *kernelLoad);
typedef s4 (*osalOSThreadCPUTimeFunction)(s4 tid, u8 *userNanos, u8 *systemNanos);
typedef s4 (*osalMemInfoFunction)(s8 *virtualBytes, s8 *residentBytes,
                                  s8 *pageFaults);
/* The variables below are filled together, through baremetal_functions, by
 * the first query that finds the bare-metal runtime underneath; each stays
 * NULL when that runtime is absent or lacks the name.
 *
 * "baremetalGetNumContextSwitches": stores the context switches so far;
 * 0 for success. */
extern VELMO_API osalNumContextSwitchesFunction bm_get_num_context_switches;
/* "baremetalGetBootTime": stores the boot time in seconds since the epoch;
 * negative for failure. */
extern VELMO_API osalBootTimeFunction bm_get_boot_time;
/* "baremetalGetCPULoad": the user load (0 to 1) of processor cpu (-1: all),
 * the kernel load stored; negative for failure. */
extern VELMO_API osalCPULoadFunction bm_get_cpu_load;
/* "baremetalGetOSThreadCPUTime": stores a thread's user and system time in
 * nanoseconds; negative for failure. */
extern VELMO_API osalOSThreadCPUTimeFunction bm_get_os_thread_cpu_time;
/* "baremetalGetMemInfo": stores the virtual and resident bytes and the page
 * faults for the pointers given (each may be NULL); negative for failure. */
extern VELMO_API osalMemInfoFunction bm_get_mem_info;

/* The variable that receives a function and the name it is looked up by. */
typedef struct baremetal_function_pair {
    void **fptr;
    const char *name;
} baremetal_function_pair;
/* The five counter functions above with their names, ending with a null
 * pair. */
extern VELMO_API baremetal_function_pair baremetal_functions[];

/* The start-up step of the counters: nothing to do; always OSAL_OK. */
VELMO_API osalError perfiInit(void);
/* Takes the first baselines, once: 0 when they exist, -1 otherwise. */
VELMO_API s4 perfInit(void);

/* Load of processor which (-1: the whole machine), user plus kernel, from 0
 * to 1; 0 for a processor the machine does not have and on any failure. */
VELMO_API double perfGetCPULoad(s4 which);
/* The process's user plus kernel load as a share of all processors' ticks;
 * 0 on failure. */
VELMO_API double perfGetProcessLoad(void);
/* The process's user and kernel load through the pointers; returns the
 * machine's load or the process's (at most 1), whichever is larger. */
VELMO_API double perfGetProcessLoad2(double *pjvmUserLoad, double *pjvmKernelLoad);

/* User and system time of thread tid (0: the calling thread) in
 * nanoseconds. */
VELMO_API osalError perfGetOSThreadCPUTime(OSTID tid, u8 *userNanos, u8 *systemNanos);
/* Context switches per second since the previous call (since boot for the
 * first call); never negative. */
VELMO_API osalError perfGetContextSwitchRate(double *rate);
/* Boot time in seconds since the epoch: 0 on success, negative on failure. */
VELMO_API s4 perfiGetBootTime(u8 *time);
/* Context switches since boot: 0 on success. */
VELMO_API s4 perfiGetNoofContextSwitches(u8 *switches);

/* The process's virtual and resident size in bytes and its major page
 * faults, for the pointers given (each may be NULL). Fails as a whole when
 * any requested figure cannot be read. */
VELMO_API osalError perfGetMemInfo(u8 *virtualBytes, u8 *physicalBytes, u8 *pageFaults);
/* The process's virtual size in bytes (perfGetMemInfo); 0 when it cannot
 * be read. */
VELMO_API u8 perfGetVirtualBytesUsed(void);
/* The process's resident size in bytes; 0 when it cannot be read. */
VELMO_API u8 perfGetPhysicalBytesUsed(void);
/* The process's major page faults so far; 0 when they cannot be read. */
VELMO_API u8 perfGetNumberOfPageFaults(void);

/* The system's load average over 1, 5 and 15 minutes (getloadavg): the
 * number of elements stored, or -1. */
VELMO_API s4 perfGetLoadAverage(double loadavg[], s4 nelems);

/* The start of the main thread's stack from /proc/self/stat: 1 on success,
 * -1 on failure. */
VELMO_API s4 read_stack_start(uintptr_t *psp);

/* ---- Shared libraries -------------------------------------------------
 *
 * A thin layer over the dynamic loader. A bare name ("velutil") is turned
 * into the platform's file name ("libvelutil.so"); a decorated name (one
 * holding '/' or ':', or of the form lib*.so in any case of the suffix) is
 * handed to the loader unchanged. Bare names are searched after
 * LD_LIBRARY_PATH in the directory of libvelosal, then in the system's
 * directories. Handles are the loader's own, counted by it; nothing here
 * keeps state, so every function may be called from any thread.
 */

/* True when name is handed to the loader unchanged. */
VELMO_API bool sharedlibIsDecoratedName(const char *name);

/* The file name for name in buf (len bytes). A decorated name is copied,
 * cut to len - 1 bytes (OSAL_ERROR when cut); a bare name becomes
 * "lib" name ".so" and needs strlen(name) + 7 bytes (else OSAL_ERROR and
 * an empty buf). len 0 is OSAL_BAD_ARGUMENT and leaves buf alone. */
VELMO_API osalError sharedlibMapLibraryName(const char *name, char *buf,
                                            size_t len);

/* Opens the library name with lazy binding, its symbols kept local.
 * Returns the handle, or NULL with the system's text for the reason (the
 * thread's last error) in err_buf, cut to err_buflen - 1 bytes and
 * terminated; err_buf may be NULL. The loader's own diagnostic is not
 * used. At MSG_DEBUG the outcome is logged in module osal. */
VELMO_API void *sharedlibLoad(const char *name, char *err_buf,
                              size_t err_buflen);
/* The same as sharedlibLoad. */
VELMO_API void *sharedlibLoadEx(const char *name, char *err_buf,
                                size_t err_buflen);
/* The same as sharedlibLoad: a system library is found by the same
 * search. */
VELMO_API void *sharedlibSystemLoad(const char *name, char *err_buf,
                                    size_t err_buflen);

/* The address of the symbol name in the library, or NULL; NULL also for no
 * handle (it never searches the global scope). */
VELMO_API void *sharedlibFindEntry(void *handle, const char *name);

/* Closes a handle of sharedlibLoad; NULL does nothing. The handle must not
 * be used afterwards. */
VELMO_API void sharedlibUnload(void *handle);

/* The absolute path, without symbolic links, of the loaded object that
 * holds the address member. buf must hold at least 4096 bytes, else
 * OSAL_ERROR without touching it; after any failure buf is unspecified. */
VELMO_API osalError sharedLibGetDLLPath(char *buf, size_t size,
                                        const void *member);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_H */
