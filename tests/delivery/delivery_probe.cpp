// SPDX-License-Identifier: Apache-2.0
// Probes for the two delivered files copied alone into a directory.
//
// Built linked against both libraries with the run-time search path of its
// own directory, as a program shipped beside them is: it exits 0 and
// prints nothing when both libraries came from its own directory and both
// started (their log modules are registered); else a non-zero code.
//
// Built without them (VELMO_OPENER): opens DIR/libvelosal.so by its path
// and prints where libvelutil was loaded from and the registered log
// modules. Usage: delivery_opener DIR

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "logging_types.h"

namespace {

// The directory of the object that defines symbol name in handle.
std::string directoryOf(void *handle, const char *name)
{
    void *address = handle != nullptr ? dlsym(handle, name) : nullptr;
    Dl_info info;
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return "";
    char real[PATH_MAX];
    if (realpath(info.dli_fname, real) == nullptr)
        return "";
    std::string path(real);
    return path.substr(0, path.rfind('/'));
}

// The module listing of every registered table.
std::string moduleListing(void *util)
{
    auto print = reinterpret_cast<void (*)(logger *, int, FILE *)>(
        dlsym(util, "_log_do_print_moduleinfo"));
    if (print == nullptr)
        return "";
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    print(nullptr, -1, out);
    fclose(out);
    std::string listing(text, size);
    free(text);
    return listing;
}

}  // namespace

int main(int argc, char **argv)
{
#ifndef VELMO_OPENER
    (void)argc;
    (void)argv;
    char exe[PATH_MAX];
    if (realpath("/proc/self/exe", exe) == nullptr)
        return 2;
    const std::string own(exe, strrchr(exe, '/'));
    void *osal = dlopen("libvelosal.so", RTLD_LAZY | RTLD_NOLOAD);
    void *util = dlopen("libvelutil.so", RTLD_LAZY | RTLD_NOLOAD);
    if (directoryOf(osal, "osGetProcessID") != own || directoryOf(util, "_log_add_logger") != own)
        return 3;
    const std::string listing = moduleListing(util);
    for (const char *module : {"\tosal:", "\tutil:"})
        if (listing.find(module) == std::string::npos)
            return 4;
    return 0;
#else
    if (argc != 2)
        return 2;
    const std::string path = std::string(argv[1]) + "/libvelosal.so";
    if (dlopen(path.c_str(), RTLD_LAZY) == nullptr) {
        fprintf(stderr, "delivery_opener: %s\n", dlerror());
        return 1;
    }
    void *util = dlopen("libvelutil.so", RTLD_LAZY | RTLD_NOLOAD);
    printf("libvelutil from: %s\n", directoryOf(util, "_log_add_logger").c_str());
    printf("%s", util != nullptr ? moduleListing(util).c_str() : "");
    return 0;
#endif
}
