// SPDX-License-Identifier: Apache-2.0
// Counted log files. Every open log file has one record, found by the path
// it was opened under or by device and inode, so a file reached under two
// spellings of its path is opened once. A record counts its holders (one
// per module writing to it, plus one while a registration attaches modules)
// and the file is closed with the last. Standard output and standard error
// have no record: they are never counted or closed.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging_internal.h"
#include "osal_files.h"
#include "osal_spinlocks.h"

namespace {

constexpr size_t kPathMax = 4096;

struct fileref {
    log_output f;
    u8 refcount;
    fileref *next;
    char name[];  // the path it was opened under, canonical when possible
};

fileref *streams = nullptr;
volatile s4 streams_lock = 0;

class StreamsGuard {
public:
    StreamsGuard() { rwWriteLock(&streams_lock); }
    ~StreamsGuard() { rwWriteUnlock(&streams_lock); }
    StreamsGuard(const StreamsGuard &) = delete;
    StreamsGuard &operator=(const StreamsGuard &) = delete;
};

// Under streams_lock: the record of f, or of the file at path.
fileref *recordOf(log_output f)
{
    for (fileref *r = streams; r != nullptr; r = r->next) {
        if (r->f == f)
            return r;
    }
    return nullptr;
}

// By the name a file was opened under when path is its canonical path,
// else (and failing that) by device and inode.
fileref *recordForPath(const char *path, bool canonical)
{
    for (fileref *r = streams; canonical && r != nullptr; r = r->next) {
        if (fio_filename_strcmp(r->name, path) == 0)
            return r;
    }
    for (fileref *r = streams; r != nullptr; r = r->next) {
        if (fio_is_same_files_by_path(path, fileno(r->f)))
            return r;
    }
    return nullptr;
}

// Under streams_lock: opens path and records it with one hold.
log_output openRecorded(const char *path, bool existed)
{
    FILE *f = fopen(path, "we");  // not inherited by programs the process runs
    if (f == nullptr)
        return nullptr;
    char canonical[kPathMax];
    const char *name = path;
    if (!existed && fio_canonicalize_path(path, canonical, sizeof canonical))
        name = canonical;
    const size_t len = strlen(name);
    auto *r = static_cast<fileref *>(malloc(sizeof(fileref) + len + 1));
    if (r == nullptr) {
        fclose(f);
        return nullptr;
    }
    r->f = f;
    r->refcount = 1;
    r->next = streams;
    memcpy(r->name, name, len + 1);
    streams = r;
    return f;
}

}  // namespace

extern "C" {

VELMO_HIDDEN log_output register_stream(const char *filename)
{
    if (strcmp(filename, "stdout") == 0)
        return stdout;
    if (strcmp(filename, "stderr") == 0)
        return stderr;
    // Whether the file exists is decided under the lock: of two
    // registrations of a new file at once, the second must find the first
    // one's record rather than create (and truncate) the file again.
    StreamsGuard guard;
    char canonical[kPathMax];
    const bool existed = fio_fsize(filename) >= 0 &&
                         fio_canonicalize_path(filename, canonical, sizeof canonical);
    const char *path = existed ? canonical : filename;
    if (!existed && strlen(filename) >= kPathMax)
        return nullptr;
    // A file that was not seen to exist may still be one of ours, when its
    // size or canonical path could not be had: it is looked for by device
    // and inode all the same, as opening it again would cut it.
    if (fileref *r = recordForPath(path, existed)) {
        r->refcount++;
        return r->f;
    }
    return openRecorded(path, existed);
}

VELMO_HIDDEN void use_stream(log_output f)
{
    StreamsGuard guard;
    if (fileref *r = recordOf(f))
        r->refcount++;
}

VELMO_HIDDEN void release_stream(log_output f)
{
    StreamsGuard guard;
    for (fileref **link = &streams; *link != nullptr; link = &(*link)->next) {
        fileref *r = *link;
        if (r->f != f)
            continue;
        if (--r->refcount == 0) {
            fclose(r->f);
            *link = r->next;
            free(r);
        }
        return;
    }
}

VELMO_HIDDEN void set_stream(logmodule *to, log_output f)
{
    rwWriteLock(&to->lock);
    log_output old = to->out;
    to->out = f;
    rwWriteUnlock(&to->lock);
    if (old != nullptr)
        release_stream(old);
}

VELMO_HIDDEN void redirect_logmodule(logmodule *from, logmodule *to)
{
    rwReadLock(&from->lock);
    log_output f = from->out;
    use_stream(f);
    rwReadUnlock(&from->lock);
    set_stream(to, f);
}

}  // extern "C"
