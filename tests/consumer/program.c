// SPDX-License-Identifier: Apache-2.0
/* A program of the runtime, linked against both installed libraries: it
 * exits 0 and prints nothing when both started with their log modules
 * registered, a call into each works and the version header names the
 * version of the package it was built with (PACKAGE_VERSION). It compiles
 * only when the package's include path is the one directory that holds
 * velmo/. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <velmo/logging_funcs.h>
#include <velmo/osal.h>
#include <velmo/utf8.h>
#include <velmo/velmo_version.h>

/* Callers name the headers <velmo/NAME.h>: the package puts only the
 * directory above them on the include path, so their plain names hide no
 * other package's headers. */
#if __has_include(<osal.h>) || __has_include(<logging_funcs.h>)
#error "the directory of the headers themselves is on the include path"
#endif

#define TEXT(x) #x
#define NUMBERS(major, minor, patch) TEXT(major) "." TEXT(minor) "." TEXT(patch)

int main(void)
{
    if (strcmp(VELMO_VERSION_STRING, PACKAGE_VERSION) != 0 ||
        strcmp(NUMBERS(VELMO_VERSION_MAJOR, VELMO_VERSION_MINOR, VELMO_VERSION_PATCH),
               VELMO_VERSION_STRING) != 0)
        return 6;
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
