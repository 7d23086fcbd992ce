// SPDX-License-Identifier: Apache-2.0
// For probe programs: opens libvelosal and libvelutil from dir, in the
// order an argument names ("osal-first" or "util-first"), as a program that
// loads them at run time does (a Java VM, for one).
#ifndef VELMO_TEST_LOAD_IN_ORDER_H
#define VELMO_TEST_LOAD_IN_ORDER_H

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

// False, after printing the loader's reason with the probe's name, when a
// library cannot be opened.
inline bool loadInOrder(const char *probe, const char *order, const std::string &dir)
{
    const bool osalFirst = strcmp(order, "osal-first") == 0;
    for (const char *name : {osalFirst ? "libvelosal.so" : "libvelutil.so",
                             osalFirst ? "libvelutil.so" : "libvelosal.so"}) {
        if (dlopen((dir + "/" + name).c_str(), RTLD_LAZY) == nullptr) {
            fprintf(stderr, "%s: %s\n", probe, dlerror());
            return false;
        }
    }
    return true;
}

#endif  // VELMO_TEST_LOAD_IN_ORDER_H
