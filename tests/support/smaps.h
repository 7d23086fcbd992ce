// SPDX-License-Identifier: Apache-2.0
// What /proc/self/smaps says of one mapping.
#ifndef VELMO_TEST_SMAPS_H
#define VELMO_TEST_SMAPS_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

// KernelPageSize of the mapping that starts at p, in kB, or -1.
inline long kernelPageKb(void *p)
{
    std::ifstream in("/proc/self/smaps");
    std::ostringstream start;
    start << std::hex << reinterpret_cast<uintptr_t>(p) << "-";
    std::string line;
    bool inMapping = false;
    while (std::getline(in, line)) {
        if (line.rfind(start.str(), 0) == 0)
            inMapping = true;
        else if (inMapping && line.rfind("KernelPageSize:", 0) == 0)
            return std::stol(line.substr(strlen("KernelPageSize:")));
    }
    return -1;
}

#endif  // VELMO_TEST_SMAPS_H
