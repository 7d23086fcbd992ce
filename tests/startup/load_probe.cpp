// SPDX-License-Identifier: Apache-2.0
// Loads libvelosal and libvelutil in the order given, as a program that
// opens them at run time does (a Java VM, for one), then reports the
// start-up. Usage: load_probe osal-first|util-first LIBDIR
// Built a second time, linked against both libraries, it reports the
// start-up of a program that the loader starts with them.

#include <cstdio>

#include "load_in_order.h"
#include "startup_report.h"

int main(int argc, char **argv)
{
#ifndef VELMO_LINKED_PROBE
    if (argc != 3)
        return 2;
    if (!loadInOrder("load_probe", argv[1], argv[2]))
        return 1;
#else
    (void)argc;
    (void)argv;
#endif
    writeStartupReport(stdout);
    return 0;
}
