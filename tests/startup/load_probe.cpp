// Loads libvelosal and libvelutil in the order given, as a program that
// opens them at run time does (a Java VM, for one), then reports the
// start-up. Usage: load_probe osal-first|util-first LIBDIR
// Built a second time, linked against both libraries, it reports the
// start-up of a program that the loader starts with them.

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "startup_report.h"

int main(int argc, char **argv)
{
#ifndef VELMO_LINKED_PROBE
    if (argc != 3)
        return 2;
    const bool osalFirst = strcmp(argv[1], "osal-first") == 0;
    const std::string dir = argv[2];
    const std::string order[2] = {osalFirst ? "libvelosal.so" : "libvelutil.so",
                                  osalFirst ? "libvelutil.so" : "libvelosal.so"};
    for (const std::string &name : order) {
        if (dlopen((dir + "/" + name).c_str(), RTLD_LAZY) == nullptr) {
            fprintf(stderr, "load_probe: %s\n", dlerror());
            return 1;
        }
    }
#else
    (void)argc;
    (void)argv;
#endif
    writeStartupReport(stdout);
    return 0;
}
