// SPDX-License-Identifier: Apache-2.0
// A stand-in for the bare-metal runtime: a library that, loaded with
// RTLD_GLOBAL, exports the runtime's names into the process's global scope
// and answers with fixed figures. Built twice: whole, and partial (the
// version string, the machine id and the boot time only), to show what
// libvelosal does when some names are missing. Each answer records its
// arguments in standin_* variables for the tests to read.

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {

__attribute__((visibility("default"))) int standin_calls = 0;
__attribute__((visibility("default"))) int standin_last_cpu = -2;
__attribute__((visibility("default"))) int standin_last_tid = 0;

__attribute__((visibility("default"))) const char *baremetalGetVersionString(void)
{
    return "stand-in bare-metal runtime 1.0";
}

__attribute__((visibility("default"))) int32_t baremetalGetPhysicalMachineId(char *buf,
                                                                             size_t *size)
{
    standin_calls++;
    static const char id[] = "standin-host-0001";
    if (size == nullptr || buf == nullptr || *size < sizeof id)
        return -1;
    memcpy(buf, id, sizeof id);
    *size = sizeof id;
    return 0;
}

__attribute__((visibility("default"))) int32_t baremetalGetBootTime(uint64_t *seconds)
{
    standin_calls++;
    *seconds = 1700000000;
    return 0;
}

#ifndef STANDIN_PARTIAL
__attribute__((visibility("default"))) int32_t baremetalGetNumContextSwitches(uint64_t *n)
{
    standin_calls++;
    static uint64_t switches = 5000;
    *n = switches += 1000;
    return 0;
}

__attribute__((visibility("default"))) double baremetalGetCPULoad(int32_t cpu, double *kernel)
{
    standin_calls++;
    standin_last_cpu = cpu;
    if (cpu >= 64)
        return -1.0;
    *kernel = 0.125;
    return 0.25;
}

__attribute__((visibility("default"))) int32_t baremetalGetOSThreadCPUTime(int32_t tid,
                                                                           uint64_t *user,
                                                                           uint64_t *system)
{
    standin_calls++;
    standin_last_tid = tid;
    if (tid < 0)
        return -1;
    *user = 111000;
    *system = 222000;
    return 0;
}

__attribute__((visibility("default"))) int32_t baremetalGetMemInfo(int64_t *virtualBytes,
                                                                   int64_t *residentBytes,
                                                                   int64_t *pageFaults)
{
    standin_calls++;
    if (virtualBytes)
        *virtualBytes = 3 << 20;
    if (residentBytes)
        *residentBytes = 2 << 20;
    if (pageFaults)
        *pageFaults = 7;
    return 0;
}
#endif

}  // extern "C"
