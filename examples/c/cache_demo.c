// SPDX-License-Identifier: Apache-2.0
/*
 * cache_demo: libvelosal and libvelutil from C, the way one component of a
 * runtime (here a small block cache) uses them:
 *
 *   1. it declares log modules of its own;
 *   2. it sets log levels, a log file and decorations from option strings;
 *   3. it parses its own option string into declared, typed options;
 *   4. it reads its settings from a JSON file with the streaming reader;
 *   5. it allocates its blocks in a named memory space whose footprint is
 *      limited, and sees the limit refuse growth.
 *
 * Every step checks what it got; the program exits 1 when one fails.
 *
 *   Usage: cache_demo SETTINGS.json [OPTIONS]
 *   OPTIONS defaults to "size=4m,workers=2,ttl=250ms,name='demo cache'".
 *
 * Build it against an installed tree with pkg-config (see the Makefile):
 *   cc cache_demo.c $(pkg-config --cflags --libs velutil) \
 *      -Wl,-rpath,$(pkg-config --variable=libdir velosal)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <velmo/arguments.h>
#include <velmo/json.h>
#include <velmo/logging_funcs.h>
#include <velmo/osal_msmalloc.h>
#include <velmo/osal_mspace.h>
#include <velmo/scaled_printfmt.h>

/* ---- 1. Log modules -------------------------------------------------
 * A library lists its modules once; the generated header turns the list
 * into the library's log table and front end, and registers the table
 * with libvelutil when the program loads. The columns: the constant, the
 * name (lines show 7 characters of it), an alias (or NULL), the initial
 * level and sanity level, the decorations (3: level and module) and flags. */
#define LOG_MODULES(X)                                                  \
    X(CACHE, "cache", NULL, MSG_WARN, SANITY_NONE, 3, 0)                \
    X(CACHE_CONF, "conf", "settings", MSG_WARN, SANITY_NONE, 3, 0)
#define LOGGING_STATIC_GEN_DEFINE
#include <velmo/logging_static_gen.h>

/* A log site tests its module's level itself, so a message that is not
 * printed costs one load and one compare, and its arguments are not even
 * evaluated. */
#define LOG(module, level, ...)                                         \
    do {                                                                \
        if (logEnabled(module, level))                                  \
            _logforceprint(&_loggers, module, level, __VA_ARGS__);      \
    } while (0)

static int failures;

/* Reports a failed check and remembers it for the exit status. */
static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "cache_demo: FAILED: %s\n", what);
        failures++;
    }
}

/* ---- 2. Logging from option strings ---------------------------------
 * A runtime passes the texts of its command-line options to these
 * parsers. Items are name=value, separated by commas; a name is a module
 * or an alias first ("settings" is conf). */
#define LOG_FILE "cache_demo.log"

static void configure_logging(void)
{
    char error[128] = "";
    /* cache at DEBUG, conf (by its alias) at INFO. */
    check(logParseMsgLevelsEx("cache=debug,settings=info", error, sizeof error, NULL) == 0,
          "message levels");
    /* Both modules into one file: ">cache" is the stream cache has now. */
    check(logParseLogFilesEx("cache=" LOG_FILE ",conf=>cache", error, sizeof error, NULL) == 0,
          "log files");
    /* Level, module and thread id in front of every line. */
    check(logParseLogDecorations("level,module,osthreadid") == 0, "decorations");
    /* A bad item fails with a message; what was set before it stays. */
    check(logParseMsgLevelsEx("cache=loud", error, sizeof error, NULL) != 0 &&
              strcmp(error, "Illegal message level 'loud'.") == 0,
          "a bad level is refused");
}

/* ---- 3. The component's own options ---------------------------------
 * Each option is declared once, bound to a variable with a type; the
 * parse converts every item (sizes and times take units) and reports
 * unknown, repeated, bad and missing options with one message. */
struct options {
    size_t size;
    int workers;
    nanotime ttl;
    const char *name;
    bool verbose;
};

/* One parse: the record and the declarations, all in the caller's memory
 * (declaring allocates nothing). */
struct option_parse {
    argsParse parse;
    argInfo size, workers, ttl, name, verbose;
};

static int parse_options(struct option_parse *p, const char *text, struct options *o)
{
    memset(p, 0, sizeof *p);
    /* Each declaration returns its default, which the caller stores. */
    o->size = argAddsize_t("size", &p->parse, &p->size, &o->size, 0, "cache size", "capacity",
                           _required);
    o->workers = argAddint("workers", &p->parse, &p->workers, &o->workers, 1, "threads",
                           "threads", 0);
    o->ttl = argAddnanotime("ttl", &p->parse, &p->ttl, &o->ttl, 1000000000, "entry lifetime",
                            NULL, 0);
    o->name = argAddpcchar("name", &p->parse, &p->name, &o->name, "cache", "its name", NULL, 0);
    o->verbose = argAddbool("verbose", &p->parse, &p->verbose, &o->verbose, false,
                            "more output", "v", 0);
    return argParse(&p->parse, text, strlen(text), ',');
}

static void options_example(const char *text, struct options *o, struct option_parse *p)
{
    const int result = parse_options(p, text, o);
    check(result == 0, argError(&p->parse));
    LOG(CACHE, MSG_INFO, "options: size %zu%sB, %d workers, ttl %lld%s, name '%s'\n",
        scaledownSize(o->size), scaledDownSizeSuffix(o->size), o->workers,
        (long long)scaledownNanotime(o->ttl), scaledDownNanotimeSuffix(o->ttl), o->name);

    /* The errors a user meets, each with its message. */
    static const struct {
        const char *text, *message;
    } bad[] = {
        {"workers=2", "Required parameter size missing"},
        {"size=lots", "Could not parse value for argument 'size': lots (could not parse number)"},
        {"size=1m,colour=red", "Unknown parameter colour"},
    };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; i++) {
        struct options scratch;
        struct option_parse failed;
        check(parse_options(&failed, bad[i].text, &scratch) == -1 &&
                  strcmp(argError(&failed.parse), bad[i].message) == 0,
              bad[i].message);
        argFree(&failed.parse);
    }
}

/* ---- 4. Settings from a JSON file -----------------------------------
 * The reader calls back once per event (keys, values, object and array
 * boundaries); the caller keeps what it needs. It takes relaxed JSON:
 * comments, unquoted keys and trailing commas. */
struct settings {
    char key[32];        /* the key whose value comes next */
    long long limit_kib; /* "limit_kib" */
    size_t block_sizes[8];
    size_t n_blocks;     /* entries of "blocks" */
    bool evict;          /* "evict" */
};

static void on_event(JSONType type, const JSONVal *val, void *arg)
{
    struct settings *s = arg;
    switch (type) {
    case JSON_KEY:
        snprintf(s->key, sizeof s->key, "%s", val->str.utf8);
        break;
    case JSON_INTEGER:
        if (strcmp(s->key, "limit_kib") == 0) {
            s->limit_kib = val->int_value;
        } else if (strcmp(s->key, "blocks") == 0) {
            /* A callback may end the parse with a message of its own. */
            if (s->n_blocks == sizeof s->block_sizes / sizeof s->block_sizes[0] ||
                val->int_value <= 0)
                jsonAbort("Bad block size %lld", (long long)val->int_value);
            s->block_sizes[s->n_blocks++] = (size_t)val->int_value;
        }
        break;
    case JSON_TRUE:
    case JSON_FALSE:
        if (strcmp(s->key, "evict") == 0)
            s->evict = type == JSON_TRUE;
        break;
    default:
        break;
    }
}

static void read_settings(const char *path, struct settings *s)
{
    char error[256] = "";
    memset(s, 0, sizeof *s);
    if (jsonParseFile(path, on_event, s, error, sizeof error) != 0) {
        LOG(CACHE_CONF, MSG_ERROR, "%s\n", error);
        check(0, "reading the settings file");
        return;
    }
    LOG(CACHE_CONF, MSG_INFO, "settings: limit %lld KiB, %zu block sizes, evict %s\n",
        s->limit_kib, s->n_blocks, s->evict ? "yes" : "no");
    check(s->limit_kib > 0 && s->n_blocks > 0, "the settings file names a limit and blocks");

    /* An error names its line and quotes the rest of it. */
    struct settings scratch = {0};
    check(jsonParse("{\"limit_kib\" 64}", on_event, &scratch, error, sizeof error) == -1 &&
              strcmp(error, "Unexpected char, line 1, \"64}\"") == 0,
          "a malformed text is refused with its place");
}

/* ---- 5. A memory space with a footprint limit -----------------------
 * The cache's blocks live in an mspace of their own, named so that
 * reports can tell it from others. Its footprint (what it holds from the
 * page layer) may not grow past the limit: allocations fail instead. */
#define MAX_BLOCKS 4096

static void fill_cache(const struct settings *s)
{
    const size_t limit = (size_t)s->limit_kib * 1024;
    mspace cache = msCreateStdMSpace(64 * 1024, "demo cache");
    check(cache != NULL && strcmp(msName(cache), "demo cache") == 0, "the cache's mspace");
    if (cache == NULL)
        return;
    msSetFootprintLimit(cache, limit);

    static void *blocks[MAX_BLOCKS];
    size_t n = 0, bytes = 0;
    while (n < MAX_BLOCKS) {
        const size_t size = s->block_sizes[n % s->n_blocks];
        void *block = msMalloc(cache, size);
        if (block == NULL)
            break; /* the limit refused to grow the mspace */
        memset(block, 0xA5, size);
        blocks[n++] = block;
        bytes += size;
    }
    LOG(CACHE, MSG_INFO, "filled %zu blocks (%zu KiB) in a footprint of %zu KiB\n", n,
        bytes / 1024, msFootprint(cache) / 1024);
    check(n < MAX_BLOCKS && msFootprintLimitReached(cache) == 1, "the limit was reached");
    check(msFootprint(cache) <= limit, "the footprint stays within the limit");
    check(n > 0 && msCheckOwnership(cache, blocks[0]) == MS_INSIDE_OF_MSPACE,
          "the blocks are the cache's");

    /* Freeing makes room again; destroying returns every page at once. */
    for (size_t i = 0; i < n; i++)
        msFree(cache, blocks[i]);
    check(msMalloc(cache, s->block_sizes[0]) != NULL, "room again after freeing");
    msDestroyMSpace(cache);
}

/* The log file holds the lines of both modules, decorated. */
static void check_log_file(void)
{
    char text[8192] = "";
    FILE *file = fopen(LOG_FILE, "r");
    check(file != NULL, "the log file exists");
    if (file == NULL)
        return;
    text[fread(text, 1, sizeof text - 1, file)] = '\0';
    fclose(file);
    check(strstr(text, "[INFO ][cache ") != NULL && strstr(text, "] options: size 4MB,") != NULL,
          "the log file holds the cache's lines, decorated");
    check(strstr(text, "[INFO ][conf   ]") != NULL && strstr(text, "] settings: limit ") != NULL,
          "the log file holds the settings line of conf");
    check(strstr(text, "debug line") != NULL, "the cache logs at DEBUG");
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s SETTINGS.json [OPTIONS]\n", argv[0]);
        return 2;
    }
    configure_logging();
    LOG(CACHE, MSG_DEBUG, "a debug line\n");
    LOG(CACHE, MSG_TRACE, "a trace line, not printed\n");

    struct options options;
    struct option_parse parse;
    options_example(argc == 3 ? argv[2] : "size=4m,workers=2,ttl=250ms,name='demo cache'",
                    &options, &parse);

    struct settings settings;
    read_settings(argv[1], &settings);
    if (settings.n_blocks > 0)
        fill_cache(&settings);

    /* The texts of the options point into the parse record until argFree. */
    argFree(&parse.parse);
    /* Back to standard error, which closes the log file. */
    check(logParseLogFilesEx("stderr", NULL, 0, NULL) == 0, "logging back to stderr");
    check_log_file();
    if (failures == 0)
        printf("cache_demo: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
