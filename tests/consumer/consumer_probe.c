// SPDX-License-Identifier: Apache-2.0
/* Opens the libraries in the order given and reports what the consumer
 * library got: the module listing, its log lines at WARN and INFO, a level
 * set for all modules and a configuration string naming one of its modules
 * by alias reaching its modules, and its counter-frequency copies beside
 * libvelosal's.
 * Usage: consumer_probe LIBDIR CONSUMER ITEM...
 * ITEM: osal, util or consumer (opened), or decorate (libvelutil keeps the
 * decoration list "level", which tables registered later receive).
 * Built linked against a consumer library (CONSUMER_LINKED, with its
 * CONSUMER_SONAME), it opens nothing: the loader started everything.
 * Usage: consumer_linked */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <velmo/logging_types.h>
#include <velmo/osal_timing_types.h>


static void *open_item(const char *libdir, const char *consumer, const char *item)
{
    char path[4096];
    if (strcmp(item, "consumer") == 0)
        snprintf(path, sizeof path, "%s", consumer);
    else
        snprintf(path, sizeof path, "%s/libvel%s.so", libdir, item);
    void *handle = dlopen(path, RTLD_LAZY);
    if (handle == NULL)
        fprintf(stderr, "consumer_probe: %s\n", dlerror());
    return handle;
}

static void *symbol(void *handle, const char *name)
{
    void *found = handle != NULL ? dlsym(handle, name) : NULL;
    if (found == NULL)
        fprintf(stderr, "consumer_probe: no %s\n", name);
    return found;
}

/* A function of handle (object and function pointers converted through
 * memcpy, which C allows). */
#define FUNCTION(fn, handle, name)                   \
    do {                                             \
        void *found_ = symbol(handle, name);         \
        memcpy(&(fn), &found_, sizeof(fn));          \
    } while (0)

int main(int argc, char **argv)
{
    void *library;
#ifndef CONSUMER_LINKED
    if (argc < 4)
        return 2;
    library = NULL;
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "decorate") == 0) {
            int (*decorate)(const char *);
            FUNCTION(decorate, dlopen("libvelutil.so", RTLD_LAZY | RTLD_NOLOAD),
                     "logParseLogDecorations");
            if (decorate == NULL || decorate("level") != 0)
                return 1;
            continue;
        }
        void *handle = open_item(argv[1], argv[2], argv[i]);
        if (handle == NULL)
            return 1;
        if (strcmp(argv[i], "consumer") == 0)
            library = handle;
    }
    if (library == NULL)
        return 2;
#else
    (void)argc;
    (void)argv;
    (void)open_item;
    library = dlopen(CONSUMER_SONAME, RTLD_LAZY | RTLD_NOLOAD);
#endif
    void *osal = dlopen("libvelosal.so", RTLD_LAZY | RTLD_NOLOAD);
    void *util = dlopen("libvelutil.so", RTLD_LAZY | RTLD_NOLOAD);
    void (*print_info)(logger *, int, FILE *);
    void (*set_level)(logger *, int, MsgLevel);
    int (*parse_levels)(const char *, char *, u8, s4 (*)(const char *));
    void (*log)(int, int, const char *);
    counterfreq (*frequency)(void);
    double (*multiplier)(void);
    FUNCTION(print_info, util, "_log_do_print_moduleinfo");
    FUNCTION(set_level, util, "_log_set_msglevel");
    FUNCTION(parse_levels, util, "logParseMsgLevelsEx");
    FUNCTION(log, library, "consumer_log");
    FUNCTION(frequency, library, "consumer_frequency");
    FUNCTION(multiplier, library, "consumer_multiplier");
    counterfreq *own_frequency = (counterfreq *)symbol(library, "counterFrequency");
    double *own_multiplier = (double *)symbol(library, "counterToNanoMultiplier");
    counterfreq *osal_frequency = (counterfreq *)symbol(osal, "counterFrequency");
    double *osal_multiplier = (double *)symbol(osal, "counterToNanoMultiplier");
    if (print_info == NULL || set_level == NULL || parse_levels == NULL || log == NULL ||
        frequency == NULL ||
        multiplier == NULL || own_frequency == NULL || own_multiplier == NULL ||
        osal_frequency == NULL || osal_multiplier == NULL)
        return 1;

    print_info(NULL, -1, stdout);
    fflush(stdout);
    log(0, MSG_WARN, "orders at WARN");
    log(0, MSG_INFO, "orders at INFO");   /* below the module's level */
    log(1, MSG_INFO, "billing at INFO");
    set_level(NULL, -1, MSG_DEBUG);       /* every module of every library */
    log(0, MSG_DEBUG, "orders at DEBUG");
    char error[128] = "";
    if (parse_levels("payments=error", error, sizeof error, NULL) != 0) {
        fprintf(stderr, "consumer_probe: %s\n", error);
        return 1;
    }
    log(1, MSG_WARN, "billing at WARN");  /* below the configured level */
    log(1, MSG_ERROR, "billing at ERROR");
    printf("frequency seen: %llu %.17g\n", (unsigned long long)frequency(), multiplier());
    printf("frequency copy: %llu %.17g\n", (unsigned long long)*own_frequency, *own_multiplier);
    printf("frequency osal: %llu %.17g\n", (unsigned long long)*osal_frequency, *osal_multiplier);
    return 0;
}
