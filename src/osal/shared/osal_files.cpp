// SPDX-License-Identifier: Apache-2.0
// The file operations with logic of their own above the system calls: full
// reads and writes, directory creation by default permissions and the path
// text helpers.

#include <cerrno>
#include <cstring>

#include "osal_files.h"
#include "osal_internal.h"

extern "C" {

VELMO_API fio_fd fio_open(const char *file, int mode)
{
    return fio_open_perm(file, mode, 0666);
}

VELMO_API s4 fio_read_fully(fio_fd fh, void *buf, s4 len)
{
    char *const start = static_cast<char *>(buf);
    s4 got = 0;
    while (got < len) {
        const s4 n = fio_read(fh, start + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;  // interrupted before anything arrived: read on
        if (n < 0)
            return -1;
        if (n == 0)
            break;  // end of file: the caller sees the short count
        got += n;
    }
    return got;
}

VELMO_API s4 fio_write_fully(fio_fd fh, const void *buf, s4 len)
{
    const char *const start = static_cast<const char *>(buf);
    s4 done = 0;
    while (done < len) {
        const s4 n = fio_write(fh, start + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A failure ends the loop, and so does a write that takes nothing:
        // repeating it would spin for ever.
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

VELMO_API int fio_mkdir(const char *dir)
{
    return fio_mkdir2(dir, 0777);
}

VELMO_API void fio_normalize_path(char *str)
{
    char *out = str;
    for (const char *in = str; *in != '\0'; in++) {
        if (*in == '/' && out > str && out[-1] == '/')
            continue;
        *out++ = *in;
    }
    *out = '\0';
}

VELMO_API s4 fio_filename_strcmp(const char *s1, const char *s2)
{
    return strcmp(s1, s2);
}

}  // extern "C"
