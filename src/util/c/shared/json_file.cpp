// SPDX-License-Identifier: Apache-2.0
// Reading a JSON file: its whole content goes into one block of the global
// mspace, which is parsed as text of the file's size (so a zero byte inside
// fails the UTF-8 check instead of ending the text early) and freed.

#include <climits>
#include <cstdarg>

#include "json_internal.h"
#include "osal_files.h"
#include "osal_msmalloc.h"
#include "scaled_printfmt.h"
#include "stringutil.h"

namespace {

void fileError(char *errbuf, u8 errlen, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void fileError(char *errbuf, u8 errlen, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    velmo_util_vsnprintf(errbuf, errlen, fmt, args);
    va_end(args);
}

int parseOpenFile(fio_fd fd, const char *path, json_cb cb, void *arg,
                  char *errbuf, u8 errlen)
{
    const filesize size = fio_fdsize(fd);
    if (size < 0) {
        fileError(errbuf, errlen, "Could not read %s", path);
        return -1;
    }
    if (size > INT_MAX) {
        fileError(errbuf, errlen, "Too large file: %s", path);
        return -1;
    }
    char *text = static_cast<char *>(gsMalloc(static_cast<size_t>(size) + 1));
    if (text == nullptr) {
        const size_t bytes = static_cast<size_t>(size);
        fileError(errbuf, errlen, "Could not allocate %lu%sB bytes", scaledownSize(bytes),
                  scaledDownSizeSuffix(bytes));
        return -1;
    }
    int result = -1;
    if (fio_read_fully(fd, text, static_cast<s4>(size)) != size) {
        fileError(errbuf, errlen, "Could not read %s", path);
    } else {
        text[size] = '\0';
        result = json_parse_text(text, static_cast<size_t>(size), cb, arg, errbuf, errlen);
    }
    gsFree(text);
    return result;
}

}  // namespace

extern "C" VELMO_API int jsonParseFile(const char *path, json_cb cb, void *arg,
                                       char *errbuf, u8 errlen)
{
    const fio_fd fd = fio_open(path, FIO_OPEN_EXISTING | FIO_RDONLY);
    if (fd < 0) {
        fileError(errbuf, errlen, "Could not open %s", path);
        return -1;
    }
    const int result = parseOpenFile(fd, path, cb, arg, errbuf, errlen);
    fio_close(fd);
    return result;
}
