// SPDX-License-Identifier: Apache-2.0
// The log configuration: four option strings that set message levels,
// sanity levels, log files and decorations, item by item, as the argument
// iterator walks them. The three list options share one loop driven by a
// table of callbacks per option; the decoration option has a loop of its
// own, and its list is kept so that tables registered later get the same
// decorations.
//
// A name is looked up as a module first. A deprecated name the lookup
// refuses fails the item, so it is never taken as a level or a file name;
// any other name that is no module goes to the option's callback for "not
// a module", which takes a bare word as a setting for every module.

#include <cstdarg>
#include <cstring>

#include "arguments.h"
#include "logging_internal.h"
#include "osal_msmalloc.h"
#include "osal_spinlocks.h"
#include "stringutil.h"

namespace {

constexpr const char *kDecorationNames[NUM_STD_DECORATIONS] = {
    "LEVEL", "MODULE", "TIMESTAMP", "MILLIS", "NANOS", "OSTHREADID", "PID"};
constexpr u4 kDefaultDecorations = DECORATION_MODULE | DECORATION_TIMESTAMP | DECORATION_PID;
constexpr u4 kAllDecorationBits = ~0u;

// The list last given to logParseLogDecorations (a heap copy of the global
// mspace), or NULL. Replaced under loggers_lock held for writing and read
// under it held for reading, so a registration never reads a freed list.
char *default_decorations_args = nullptr;

bool isEmpty(const char *s) { return s == nullptr || *s == '\0'; }

void writeError(char *errbuf, u8 errlen, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void writeError(char *errbuf, u8 errlen, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    velmo_util_vsnprintf(errbuf, errlen, fmt, args);  // nothing for no buffer
    va_end(args);
}

// The index of the level named s (without regard to case) among count
// names, or -1.
int levelNamed(const char *s, const char *(*name)(s4), int count)
{
    for (int i = 0; i < count; i++)
        if (velmo_util_stricmp(s, name(i)) == 0)
            return i;
    return -1;
}

// True when a registered table lists name as a deprecated module name.
bool isDeprecatedName(const char *name)
{
    for (const logger *t = log_newest_table(); t != nullptr; t = t->next)
        for (u8 i = 0; i < t->num_obsoletes; i++)
            if (strcmp(t->obsoletes[i].old_name, name) == 0)
                return true;
    return false;
}

// ---- Per-item callbacks ------------------------------------------------
// (l, module) select modules as the registry's setters do: l NULL for every
// module of every table.

s4 set_msglevel(logger *l, u8 module, const char *s, char *errbuf, u8 errlen)
{
    int level = MSG_INFO;
    if (!isEmpty(s) && (level = levelNamed(s, log_msglevel_name, MSG_MAX)) < 0) {
        writeError(errbuf, errlen, "Illegal message level '%s'.", s);
        return -1;
    }
    _log_set_msglevel(l, static_cast<int>(module), static_cast<MsgLevel>(level));
    return 0;
}

s4 set_sanitylevel(logger *l, u8 module, const char *s, char *errbuf, u8 errlen)
{
    int level = SANITY_CHECK;
    if (!isEmpty(s) && (level = levelNamed(s, log_sanitylevel_name, SANITY_MAX)) < 0) {
        writeError(errbuf, errlen, "Illegal sanity level '%s'.", s);
        return -1;
    }
    _log_set_sanitylevel(l, static_cast<int>(module), static_cast<SanityLevel>(level));
    return 0;
}

s4 set_logfile(logger *l, u8 module, const char *filename, char *errbuf, u8 errlen);

// A bare word that is no module is a level for every module. For a word
// that is no level either, and for name=value with a name that is no
// module, the lookup's text stands ("No such logging module ..."), so
// these leave the buffer alone.
s4 try_all_to_msglevel(const char *token, const char *arg, char *, u8)
{
    if (!isEmpty(arg))
        return -1;
    return set_msglevel(nullptr, static_cast<u8>(LOG_ALL_MODULES), token, nullptr, 0);
}

s4 try_all_to_sanitylevel(const char *token, const char *arg, char *, u8)
{
    if (!isEmpty(arg))
        return -1;
    return set_sanitylevel(nullptr, static_cast<u8>(LOG_ALL_MODULES), token, nullptr, 0);
}

// A bare word that is no module is a file (or stream) for every module; a
// file that cannot be opened says so itself.
s4 try_all_to_file(const char *token, const char *arg, char *errbuf, u8 errlen)
{
    if (!isEmpty(arg))
        return -1;
    return set_logfile(nullptr, static_cast<u8>(LOG_ALL_MODULES), token, errbuf, errlen);
}

s4 log_deprecated_module(const char *msg)
{
    LOG_MSG(DBG_UTIL, MSG_WARN, "%s", msg);
    return 0;
}

const parse_callback log_levels = {set_msglevel, try_all_to_msglevel, log_deprecated_module};
const parse_callback sanity_levels = {set_sanitylevel, try_all_to_sanitylevel,
                                      log_deprecated_module};
const parse_callback logfiles = {set_logfile, try_all_to_file, log_deprecated_module};

// Routes the selected modules to the file, standard stream or module named
// by filename. Runs inside a walk of the registry.
s4 set_logfile(logger *l, u8 module, const char *filename, char *errbuf, u8 errlen)
{
    if (filename == nullptr)
        filename = "";
    logiter iter;
    logmodule *m;
    if (filename[0] == '>') {
        const char *name = filename + 1;
        logger *target_table;
        u8 target_index;
        if (!find_logmodule(&logfiles, name, &target_table, &target_index, errbuf, errlen)) {
            if (!isDeprecatedName(name))  // else the deprecation text stands
                writeError(errbuf, errlen, "No such log module '%s'.", name);
            return -1;
        }
        logmodule *target = &target_table->loggers[target_index];
        logiter_init(&iter, l, static_cast<int>(module));
        while (logiter_next(&iter, &m))
            redirect_logmodule(target, m);
        logiter_destroy(&iter);
        return 0;
    }
    const log_output f = register_stream(filename);
    if (f == nullptr) {
        writeError(errbuf, errlen, "Could not open stream '%s'", filename);
        return -1;
    }
    // The registration's own hold keeps f open while modules move to it,
    // also when a module already writes to it.
    logiter_init(&iter, l, static_cast<int>(module));
    while (logiter_next(&iter, &m)) {
        set_stream(m, f);
        use_stream(f);
    }
    logiter_destroy(&iter);
    release_stream(f);
    return 0;
}

// ---- The list loop -------------------------------------------------------

int log_parse(const char *args, const parse_callback *cb, char *errbuf, u8 errlen)
{
    ArgIter iter;
    argIterInitDefault(&iter, args);
    int result = 0;
    while (result == 0 && !argIterDone(&iter)) {
        char *name;
        char *value;
        if (!argIterGetNext(&iter, &name, &value)) {
            writeError(errbuf, errlen, "argIterGetNext failed. Out of memory?");
            return -1;
        }
        logger *l;
        u8 index;
        if (find_logmodule(cb, name, &l, &index, errbuf, errlen))
            result = cb->cb_ok(l, index, value, errbuf, errlen);
        else if (isDeprecatedName(name))
            result = -1;  // refused: the deprecation text is in errbuf
        else
            result = cb->cb_not_module(name, value, errbuf, errlen);
        gsFree(name);
        gsFree(value);
    }
    return result;
}

// The option's table, with the caller's deprecation callback if given.
parse_callback withWarning(const parse_callback &table, s4 (*warn_deprecated)(const char *))
{
    parse_callback cb = table;
    if (warn_deprecated != nullptr)
        cb.cb_deprecated = warn_deprecated;
    return cb;
}

// ---- Decorations --------------------------------------------------------

// The bit of the standard decoration called name, or 0.
u4 standardDecorationBit(const char *name)
{
    for (int i = 0; i < NUM_STD_DECORATIONS; i++)
        if (velmo_util_stricmp(name, kDecorationNames[i]) == 0)
            return 1u << i;
    return 0;
}

// The bit of l's extended decorator called name, or 0.
u4 extendedDecorationBit(const logger *l, const char *name)
{
    for (int i = 0; i < NUM_EXTENDED_DECORATORS; i++) {
        const log_decorator_entry &entry = l->extended_decorators[i];
        if (entry.func != nullptr && entry.name != nullptr &&
            velmo_util_stricmp(entry.name, name) == 0)
            return DECORATION_EXTENDED(i);
    }
    return 0;
}

// Sets the bits that name stands for on the modules of l (every table when
// NULL): a standard decoration, and an extended decorator of l, or of the
// newest table that has one. False when name is neither.
bool applyDecorationName(logger *l, const char *name)
{
    const u4 standard = standardDecorationBit(name);
    if (standard != 0)
        _log_set_decorations(l, LOG_ALL_MODULES, standard);
    bool matched = standard != 0;
    rwReadLock(&loggers_lock);
    if (l != nullptr) {
        matched = apply_extended_log_decorations(l, name) || matched;
    } else {
        for (logger *t = log_newest_table(); t != nullptr; t = t->next) {
            if (apply_extended_log_decorations(t, name)) {
                matched = true;
                break;
            }
        }
    }
    rwReadUnlock(&loggers_lock);
    return matched;
}

// Calls more(name) for the name of each item of args (a value is ignored)
// until it returns false. False when an item could not be copied.
template <typename F>
bool forEachName(const char *args, F more)
{
    ArgIter iter;
    argIterInitDefault(&iter, args);
    while (!argIterDone(&iter)) {
        char *name;
        char *value;
        if (!argIterGetNext(&iter, &name, &value))
            return false;
        const bool goOn = more(name);
        gsFree(name);
        gsFree(value);
        if (!goOn)
            break;
    }
    return true;
}

// Replaces the decorations of the modules of l by those args names; a name
// that is no decoration ends the walk with -1.
int applyDecorations(logger *l, const char *args)
{
    _log_clear_decorations(l, LOG_ALL_MODULES, kAllDecorationBits);
    if (isEmpty(args)) {
        _log_set_decorations(l, LOG_ALL_MODULES, kDefaultDecorations);
        return 0;
    }
    bool matched = true;
    const bool walked = forEachName(args, [&](const char *name) {
        matched = applyDecorationName(l, name);
        return matched;
    });
    if (!walked)
        return -1;
    return matched ? 0 : -1;
}

// The decoration word the kept list gives the modules of table l: the
// standard decorations it names and l's own extended decorators. A name
// that is neither (another library's decorator) is passed over, so the
// names after it still count.
u4 keptDecorationsFor(const logger *l, const char *args)
{
    if (isEmpty(args))
        return kDefaultDecorations;
    u4 word = 0;
    forEachName(args, [&](const char *name) {
        word |= standardDecorationBit(name) | extendedDecorationBit(l, name);
        return true;
    });
    return word;
}

// The registry's hook: the kept list for a table registered after it. Only
// the table's own modules get it. An earlier module that one of them links
// to has had the list already, and its extended bits name decorators of
// its own table: going down the link chains would strip those, or set bits
// that name another table's decorators.
void applyKeptDecorations(logger *log)
{
    rwReadLock(&loggers_lock);
    if (default_decorations_args != nullptr) {
        const u4 word = keptDecorationsFor(log, default_decorations_args);
        for (u8 i = 0; i < log->num_loggers; i++)
            __atomic_store_n(&log->loggers[i].decorations, word, __ATOMIC_RELAXED);
    }
    rwReadUnlock(&loggers_lock);
}

}  // namespace

extern "C" {

VELMO_API int logParseMsgLevelsEx(const char *args, char *errbuf, u8 errlen,
                                  s4 (*warn_deprecated)(const char *message))
{
    if (isEmpty(args)) {
        logiter iter;
        logmodule *m;
        logiter_init(&iter, nullptr, LOG_ALL_MODULES);
        while (logiter_next(&iter, &m))
            if (m->is_default)
                logStoreMsgLevel(m->pMsgLevel, MSG_INFO);
        logiter_destroy(&iter);
        return 0;
    }
    const parse_callback cb = withWarning(log_levels, warn_deprecated);
    return log_parse(args, &cb, errbuf, errlen);
}

VELMO_API int logParseSanityLevelsEx(const char *args, char *errbuf, u8 errlen,
                                     s4 (*warn_deprecated)(const char *message))
{
    if (isEmpty(args)) {
        _log_set_sanitylevel(nullptr, LOG_ALL_MODULES, SANITY_CHECK);
        return 0;
    }
    const parse_callback cb = withWarning(sanity_levels, warn_deprecated);
    return log_parse(args, &cb, errbuf, errlen);
}

VELMO_API int logParseLogFilesEx(const char *args, char *errbuf, u8 errlen,
                                 s4 (*warn_deprecated)(const char *message))
{
    if (isEmpty(args))
        return 0;
    const parse_callback cb = withWarning(logfiles, warn_deprecated);
    return log_parse(args, &cb, errbuf, errlen);
}

VELMO_API int logParseLogDecorations(const char *args)
{
    const char *text = args != nullptr ? args : "";
    const size_t length = strlen(text);
    char *copy = static_cast<char *>(gsMalloc(length + 1));
    if (copy == nullptr)
        return -1;  // nothing changed: the list could not be kept
    memcpy(copy, text, length + 1);
    rwWriteLock(&loggers_lock);
    char *old = default_decorations_args;
    default_decorations_args = copy;
    rwWriteUnlock(&loggers_lock);
    gsFree(old);
    __atomic_store_n(&log_apply_default_decorations, &applyKeptDecorations, __ATOMIC_RELEASE);
    return apply_log_decorations(nullptr, text);
}

VELMO_API int apply_log_decorations(logger *the_logger, const char *args)
{
    return applyDecorations(the_logger, args);
}

// The bit goes to l's own modules, not down their link chains: it names a
// decorator of l, and on a module of another table it would name that
// table's decorator of the same index.
VELMO_API bool apply_extended_log_decorations(logger *l, const char *token)
{
    const u4 bit = extendedDecorationBit(l, token);
    for (u8 i = 0; bit != 0 && i < l->num_loggers; i++)
        __atomic_fetch_or(&l->loggers[i].decorations, bit, __ATOMIC_RELAXED);
    return bit != 0;
}

}  // extern "C"
