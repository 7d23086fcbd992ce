// SPDX-License-Identifier: Apache-2.0
// The registry of log tables: every library hands its build-time table to
// _log_add_logger once. Tables form a list, newest first, that only grows;
// modules flagged as linked follow the same-named module of an earlier
// library. Lookups read the list without a lock (a table is complete before
// the one store that publishes it); walks hold the list's lock for reading.

#include <algorithm>
#include <alloca.h>
#include <cstdio>
#include <cstring>

#include "logging_internal.h"
#include "osal_spinlocks.h"
#include "stringutil.h"

namespace {

// Head of the list. It changes only under loggers_lock held for writing, and by a releasing store,
// because lookups read it without the lock.
logger *all_loggers = nullptr;
// Module entries over all registered tables, linked ones included; _log_do_print_moduleinfo sizes
// its array by it.
u8 num_modules = 0;

// A lookup follows at most this many deprecated names in a row, so a table
// whose deprecated names lead back to themselves cannot recurse for ever.
constexpr int kMaxDeprecationHops = 16;

constexpr size_t kLinkErrorSize = 128;
constexpr size_t kMessageSize = 256;

// The acquiring load pairs with the releasing store in _log_add_logger: whoever sees a new head
// also sees its next pointer and its finished modules.
logger *newestTable() { return __atomic_load_n(&all_loggers, __ATOMIC_ACQUIRE); }

bool namedAs(const logmodule &m, const char *name)
{
    return strcmp(m.names[0], name) == 0 ||
           (m.names[1] != nullptr && strcmp(m.names[1], name) == 0);
}

void writeError(char *errbuf, u8 errlen, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void writeError(char *errbuf, u8 errlen, const char *fmt, ...)
{
    if (errbuf == nullptr || errlen == 0)
        return;
    va_list args;
    va_start(args, fmt);
    velmo_util_vsnprintf(errbuf, errlen, fmt, args);
    va_end(args);
}

// Declared ahead because followObsolete and findModule call each other, once per deprecated name
// followed.
bool findModule(const parse_callback *cb, const char *name, logger **ppl,
                u8 *pmindex, char *errbuf, u8 errlen, int hops);

// name is a deprecated name o of a table: reports it and, when o allows,
// goes on with its replacement.
bool followObsolete(const logobsolete &o, const parse_callback *cb,
                    const char *name, logger **ppl, u8 *pmindex, char *errbuf,
                    u8 errlen, int hops)
{
    if (o.new_name == nullptr) {
        writeError(errbuf, errlen, "Logging module %s is deprecated", name);
        return false;
    }
    char message[kMessageSize];
    velmo_util_snprintf(message, sizeof message,
                        "Logging module %s is deprecated. Please use %s=%s instead.",
                        name, o.new_name, log_msglevel_name(o.new_level));
    // Written before it is known whether the lookup goes on, so errbuf holds the deprecation text
    // even when the replacement is then found and the result is true.
    writeError(errbuf, errlen, "%s", message);
    // hops counts the names already followed: the lookup starts at 0, sixteen replacements are
    // followed (hops 0 to 15), and a further deprecated name met at hops 16 ends it with false.
    if (o.how != OBSOLETE_WARN || hops >= kMaxDeprecationHops)
        return false;
    if (cb->cb_deprecated != nullptr)
        cb->cb_deprecated(message);
    // The nested lookup gets no error buffer, so a missing replacement leaves the message about
    // the name the caller asked for in place.
    return findModule(cb, o.new_name, ppl, pmindex, nullptr, 0, hops + 1);
}

bool findModule(const parse_callback *cb, const char *name, logger **ppl,
                u8 *pmindex, char *errbuf, u8 errlen, int hops)
{
    for (logger *t = newestTable(); t != nullptr; t = t->next) {
        for (u8 i = 0; i < t->num_loggers; i++) {
            if (namedAs(t->loggers[i], name)) {
                *ppl = t;
                *pmindex = i;
                return true;
            }
        }
        if (cb == nullptr)
            continue;
        // Deprecated names are tried table by table, after the live names of the same table. A
        // deprecated name in a newer table therefore wins over a live module of that name in an
        // older one.
        for (u8 i = 0; i < t->num_obsoletes; i++) {
            const logobsolete &o = t->obsoletes[i];
            if (strcmp(o.old_name, name) == 0)
                return followObsolete(o, cb, name, ppl, pmindex, errbuf, errlen, hops);
        }
    }
    writeError(errbuf, errlen, "No such logging module \"%s\"", name);
    return false;
}

// Links m to the same-named module of an earlier table: m takes over its
// levels and its stream.
void linkModule(logmodule &m)
{
    char error[kLinkErrorSize];
    logger *pl = nullptr;
    u8 index = 0;
    // This must run before m's own table is published. The search is newest first and would
    // otherwise find m itself, and a module linked to itself would keep logiter_next returning it
    // for ever. On failure m stays unlinked, with its own levels and stderr, and registration goes
    // on.
    if (!find_logmodule(nullptr, m.names[0], &pl, &index, error, sizeof error)) {
        LOG_MSG(DBG_UTIL, MSG_ERROR, "Could not locate linked log module %s (%s)\n",
                m.names[0], error);
        return;
    }
    logmodule &f = pl->loggers[index];
    m.link = &f;
    // The values are copied, not the pointers. A later change made through m reaches f along the
    // link, but one made to f alone leaves m as it is.
    logStoreMsgLevel(m.pMsgLevel, __atomic_load_n(f.pMsgLevel, __ATOMIC_RELAXED));
    __atomic_store_n(m.pSanityLevel, __atomic_load_n(f.pSanityLevel, __ATOMIC_RELAXED),
                     __ATOMIC_RELAXED);
    redirect_logmodule(&f, &m);
}

// Runs f on every module of (l, module), inside one walk.
template <typename F>
void forEachModule(logger *l, int module, F f)
{
    // The registry lock is held for reading while f runs, so f must not register a table: the
    // writer would wait for this very walk to end.
    logiter iter;
    logiter_init(&iter, l, module);
    logmodule *m;
    while (logiter_next(&iter, &m))
        f(*m);
    logiter_destroy(&iter);
}

void printModuleInfo(const logmodule &m, log_output out)
{
    char line[kMessageSize];
    const char *level = log_msglevel_name(__atomic_load_n(m.pMsgLevel, __ATOMIC_RELAXED));
    const char *sanity =
        log_sanitylevel_name(__atomic_load_n(m.pSanityLevel, __ATOMIC_RELAXED));
    const u4 decorations = __atomic_load_n(&m.decorations, __ATOMIC_RELAXED);
    if (m.names[1] != nullptr && m.names[1][0] != '\0')
        velmo_util_snprintf(line, sizeof line,
                            "\t%s (%s): level=%s, decorations=%x, sanity=%s\n",
                            m.names[0], m.names[1], level, decorations, sanity);
    else
        velmo_util_snprintf(line, sizeof line, "\t%s: level=%s, decorations=%x, sanity=%s\n",
                            m.names[0], level, decorations, sanity);
    fputs(line, out);
    fflush(out);
}

}  // namespace

extern "C" {

VELMO_HIDDEN volatile s4 loggers_lock = 0;
VELMO_HIDDEN void (*log_apply_default_decorations)(logger *log) = nullptr;

VELMO_HIDDEN logger *log_newest_table(void) { return newestTable(); }

// Modules get their stream and links first, then the table is published, then default decorations
// are applied. Lock-free lookups may use the table from the moment it is published, so its links
// must be complete by then.
VELMO_API void _log_add_logger(logger *log)
{
    velutilStartup();  // libvelosal's bridge may be the first to call in
    for (u8 i = 0; i < log->num_loggers; i++) {
        logmodule &m = log->loggers[i];
        m.out = stderr;
        if (m.is_linked)
            linkModule(m);
    }
    rwWriteLock(&loggers_lock);
    // next is set before the head is stored; in the other order a lock-free reader could reach the
    // new table and miss all the older ones.
    log->next = all_loggers;
    __atomic_store_n(&all_loggers, log, __ATOMIC_RELEASE);
    __atomic_fetch_add(&num_modules, log->num_loggers, __ATOMIC_RELAXED);
    rwWriteUnlock(&loggers_lock);
    // Called after the write lock is released, since any walk inside it takes the same lock for
    // reading and would spin against its own thread.
    if (auto apply = __atomic_load_n(&log_apply_default_decorations, __ATOMIC_ACQUIRE))
        apply(log);
}

VELMO_HIDDEN bool find_logmodule(const parse_callback *cb, const char *name,
                                 logger **ppl, u8 *pmindex, char *errbuf,
                                 u8 errlen)
{
    return findModule(cb, name, ppl, pmindex, errbuf, errlen, 0);
}

VELMO_HIDDEN void logiter_init(logiter *iter, logger *l, int m)
{
    rwReadLock(&loggers_lock);
    iter->link = nullptr;
    iter->all = l == nullptr;
    iter->log = l != nullptr ? l : all_loggers;
    // One module becomes a range of one: m = 3 gives low 3 and high 4. With l NULL, m is ignored
    // and every table is walked.
    if (l != nullptr && m != LOG_ALL_MODULES) {
        iter->low = static_cast<u8>(m);
        iter->high = iter->low + 1;
    } else {
        iter->low = 0;
        iter->high = iter->log != nullptr ? iter->log->num_loggers : 0;
    }
}

VELMO_API bool logiter_next(logiter *iter, logmodule **pm)
{
    // A link chain is finished before the table goes on: if a links to b and b to c, the walk
    // gives a, b, c and then the entry after a. A walk over all tables meets b and c again in
    // their own tables, so callbacks must bear repeated visits.
    if (iter->link != nullptr) {
        *pm = iter->link;
        iter->link = iter->link->link;
        return true;
    }
    // A loop rather than a single test, so that tables without modules are skipped. After the end,
    // further calls keep returning false.
    while (iter->low >= iter->high) {
        if (!iter->all || iter->log == nullptr)
            return false;
        iter->log = iter->log->next;
        if (iter->log == nullptr)
            return false;
        iter->low = 0;
        iter->high = iter->log->num_loggers;
    }
    logmodule *m = &iter->log->loggers[iter->low++];
    iter->link = m->link;
    *pm = m;
    return true;
}

VELMO_API void logiter_destroy(logiter *iter)
{
    (void)iter;
    // Every logiter_init needs this call, even when the walk stops early; a hold left behind would
    // block registration for good.
    rwReadUnlock(&loggers_lock);
}

VELMO_API void _log_set_msglevel(logger *l, int module, MsgLevel level)
{
    // Also sets the modules that the link chain leads to, but not those that link to this one.
    forEachModule(l, module, [=](logmodule &m) { logStoreMsgLevel(m.pMsgLevel, level); });
}

VELMO_API void _log_set_sanitylevel(logger *l, int module, SanityLevel level)
{
    forEachModule(l, module, [=](logmodule &m) {
        __atomic_store_n(m.pSanityLevel, level, __ATOMIC_RELAXED);
    });
}

VELMO_API void _log_set_decorations(logger *l, int module, u4 decorations)
{
    forEachModule(l, module, [=](logmodule &m) {
        // Adds to the bits already set: 0x3 with 0x4 gives 0x7. Being one atomic step, it loses no
        // bit that another thread changes meanwhile.
        __atomic_fetch_or(&m.decorations, decorations, __ATOMIC_RELAXED);
    });
}

VELMO_API void _log_clear_decorations(logger *l, int module, u4 decorations)
{
    forEachModule(l, module, [=](logmodule &m) {
        __atomic_fetch_and(&m.decorations, ~decorations, __ATOMIC_RELAXED);
    });
}

VELMO_API u4 _log_get_decorations(logger *l, int module)
{
    // Reads this one entry without following links; module must be a real index into l, not
    // LOG_ALL_MODULES.
    return __atomic_load_n(&l->loggers[module].decorations, __ATOMIC_RELAXED);
}

VELMO_API const char **_log_get_aliases(logger *l, int module, s4 *pcount)
{
    logmodule &m = l->loggers[module];
    *pcount = m.names[1] != nullptr ? 2 : 1;
    // The table's own array, not a copy, so the caller must not free it.
    return m.names;
}

VELMO_API void logResetMsgLevels(void)
{
    // The default comes from m.log, the table that owns the module, because a link can lead the
    // walk into a table with other defaults.
    forEachModule(nullptr, LOG_ALL_MODULES,
                  [](logmodule &m) { logStoreMsgLevel(m.pMsgLevel, m.log->msg_default); });
}

VELMO_API void logResetSanityLevels(void)
{
    forEachModule(nullptr, LOG_ALL_MODULES, [](logmodule &m) {
        __atomic_store_n(m.pSanityLevel, m.log->sanity_default, __ATOMIC_RELAXED);
    });
}

VELMO_HIDDEN bool compare_module(const logmodule *a, const logmodule *b)
{
    return strcmp(a->names[0], b->names[0]) < 0;
}

VELMO_API void _log_do_print_moduleinfo(logger *l, int module, log_output out)
{
    // Read before the lock is taken, so a table may still be added in between; the count <
    // capacity test below keeps the walk within the array.
    const u8 capacity = __atomic_load_n(&num_modules, __ATOMIC_RELAXED);
    auto **list = static_cast<logmodule **>(alloca(sizeof(logmodule *) * (capacity + 1)));
    u8 count = 0;
    // Held on past the nested walk, which takes it a second time for reading, until the last line
    // is printed.
    rwReadLock(&loggers_lock);
    // A module that others link to is reached through their chains as well
    // as in its own table; it is listed once.
    forEachModule(l, module, [&](logmodule &m) {
        // Linked modules are left out in favour of the one at the end of their chain. If a links
        // to b, a is skipped, b is added through the link, and find drops b when its own table
        // comes up.
        if (m.link == nullptr && count < capacity &&
            std::find(list, list + count, &m) == list + count)
            list[count++] = &m;
    });
    std::sort(list, list + count, compare_module);
    for (u8 i = 0; i < count; i++)
        printModuleInfo(*list[i], out);
    rwReadUnlock(&loggers_lock);
}

}  // extern "C"
