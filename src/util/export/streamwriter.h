// SPDX-License-Identifier: Apache-2.0
/*
 * streamwriter.h - a 1024-byte output buffer in front of a file descriptor.
 *
 * buffer holds the bytes to be written at stream_pos; the logical write
 * position is stream_pos + buf_pos. The writer does not own out: whoever
 * opened the descriptor closes it. Bytes still in the buffer reach the file
 * only through sw_flush, sw_bytes_unbuffered or sw_seek.
 *
 * Not promised: error reports. stream_pos advances by the requested lengths
 * whatever the file layer did; a user that needs to know checks the
 * descriptor. One thread at a time.
 */
#ifndef VELMO_STREAMWRITER_H
#define VELMO_STREAMWRITER_H

#include <string.h>

#include "osal_files.h"

VELMO_EXTERN_C_BEGIN

#define SW_BUFFER_SIZE 1024

typedef u8 sw_index;

typedef struct streamwriter {
    unsigned char buffer[SW_BUFFER_SIZE];
    sw_index buf_pos;    /* valid bytes in buffer, 0 to SW_BUFFER_SIZE */
    filesize stream_pos; /* file offset at which buffer[0] lands */
    fio_fd out;
} streamwriter;

/* Writes out the buffer, then len bytes of buf straight to the file (buf
 * may be NULL when len is 0: a pure flush). */
VELMO_API void sw_bytes_unbuffered(streamwriter *w, const void *buf, u8 len);

/* Writes out the buffer, then moves the file to absolute offset pos. */
VELMO_API void sw_seek(streamwriter *w, filesize pos);

/* Writes out the buffer. */
static inline void sw_flush(streamwriter *w)
{
    if (w->buf_pos != 0) {
        fio_write_fully(w->out, w->buffer, (s4)w->buf_pos);
        w->stream_pos += (filesize)w->buf_pos;
        w->buf_pos = 0;
    }
}

/* Appends len bytes: copied into the buffer when they fit, else the buffer
 * and the bytes go to the file. */
static inline void sw_bytes(streamwriter *w, const void *buf, u8 len)
{
    if (len <= SW_BUFFER_SIZE - w->buf_pos) {
        if (len != 0)
            memcpy(w->buffer + w->buf_pos, buf, (size_t)len);
        w->buf_pos += len;
    } else {
        sw_bytes_unbuffered(w, buf, len);
    }
}

VELMO_EXTERN_C_END

#endif /* VELMO_STREAMWRITER_H */
