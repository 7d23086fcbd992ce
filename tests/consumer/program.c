// SPDX-License-Identifier: Apache-2.0
/* A program of the runtime, linked against both installed libraries: it
 * exits 0 and prints nothing when both started with their log modules
 * registered and a call into each works. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "logging_funcs.h"
#include "osal.h"
#include "utf8.h"

int main(void)
{
    if (osGetProcessID() != getpid())
        return 2;
    if (!utf8_validate((const u1 *)"caf\xc3\xa9", 5, false))
        return 3;
    char *listing = NULL;
    size_t size = 0;
    FILE *out = open_memstream(&listing, &size);
    if (out == NULL)
        return 4;
    _log_do_print_moduleinfo(NULL, -1, out); /* every module of every table */
    fclose(out);
    const int registered = strstr(listing, "\tosal: ") != NULL && strstr(listing, "\tutil: ") != NULL;
    free(listing);
    return registered ? 0 : 5;
}
