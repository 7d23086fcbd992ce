// SPDX-License-Identifier: Apache-2.0
// Writing one log line to a stream: the line reaches the stream's file
// whole, or not at all.
//
// What others left in the stream's buffer goes first (a flush); then the
// line goes to the stream's descriptor with fio_write_fully: a write
// interrupted by a signal is made again and a short one is continued, so
// neither cuts a line. When a write fails for good (a full disk, an I/O
// error), what the line had already put into a log file is taken back:
// the file is cut back to where the line began, so that it holds whole
// lines only and a later line that fits starts there. A standard stream is
// never cut back (its file may be shared with other processes); there the
// rest of the line is lost. A stream without a descriptor gets the line
// through the standard I/O library.
//
// The standard I/O library's own writes are not used for the line because
// they give up at an interrupted call and leave a partly written line in
// the file when the disk fills. Log files are opened for writing only and
// never positioned, so the library's view of the stream stays true.

#include <cstdio>

#include "logging_internal.h"
#include "osal_files.h"

namespace {

// Cuts the file open on fd back by the written bytes a failed line left at
// its end, and puts the descriptor's position there.
void takeBack(fio_fd fd, s4 written)
{
    const filesize end = fio_seek(fd, 0, SEEK_CUR);
    if (end < written)
        return;
    if (fio_truncate(fd, end - written) == 0)
        fio_seek(fd, end - written, SEEK_SET);
}

}  // namespace

VELMO_HIDDEN void log_write_line(log_output out, const char *line, size_t len)
{
    fflush_unlocked(out);
    const int fd = fileno_unlocked(out);
    if (fd < 0) {
        fwrite_unlocked(line, 1, len, out);
        fflush_unlocked(out);
        return;
    }
    // A line is far shorter than 2 GiB: its buffer is on the stack.
    const s4 length = static_cast<s4>(len);
    const s4 written = fio_write_fully(fd, line, length);
    if (written != 0 && written < length && out != stdout && out != stderr)
        takeBack(fd, written);
}
