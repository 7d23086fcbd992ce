// SPDX-License-Identifier: Apache-2.0
// The stream writer's operations that leave the buffer: writing past it and
// seeking. Both keep stream_pos equal to the file offset of buffer[0].

#include <climits>
#include <cstdio>

#include "streamwriter.h"

extern "C" {

VELMO_API void sw_bytes_unbuffered(streamwriter *w, const void *buf, u8 len)
{
    sw_flush(w);
    // The file layer writes at most a signed 32-bit count per call.
    const char *pos = static_cast<const char *>(buf);
    while (len != 0) {
        const u8 chunk = len < INT32_MAX ? len : INT32_MAX;
        fio_write_fully(w->out, pos, static_cast<s4>(chunk));
        w->stream_pos += static_cast<filesize>(chunk);
        pos += chunk;
        len -= chunk;
    }
}

VELMO_API void sw_seek(streamwriter *w, filesize pos)
{
    sw_bytes_unbuffered(w, nullptr, 0);
    fio_seek(w->out, pos, SEEK_SET);
    w->stream_pos = pos;
}

}  // extern "C"
