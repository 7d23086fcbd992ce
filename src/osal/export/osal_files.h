// SPDX-License-Identifier: Apache-2.0
/*
 * osal_files.h - files and directories: opening with a portable set of
 * modes, reading and writing (also at an offset and in full), seeking,
 * truncating, flushing, mapping, file and directory tests, canonical paths,
 * directory walks and the writeability test.
 *
 * Almost every operation is one POSIX call. Failures are reported by the
 * result (-1, NULL or false) with the reason in the thread's last error, as
 * the system left it; nothing is logged. There is no shared state: every
 * operation may be called from any thread, but one directory walk belongs
 * to one thread at a time.
 */
#ifndef VELMO_OSAL_FILES_H
#define VELMO_OSAL_FILES_H

#include "osal_types.h"
#include "osal_files_pd.h"

VELMO_EXTERN_C_BEGIN

/* A file size or offset; -1 means failure. */
typedef s8 filesize;

/* Open modes, combined by bitwise or. Access: FIO_RDONLY wins over
 * FIO_WRONLY; neither means read and write. Disposition: the first of
 * FIO_OPEN_ALWAYS, FIO_OPEN_EXISTING, FIO_CREATE_ALWAYS, FIO_CREATE_NEW
 * present decides; none of them opens an existing file only. */
enum {
    FIO_RDONLY = 1,
    FIO_WRONLY = 2,
    FIO_OPEN_ALWAYS = 4,   /* create when missing */
    FIO_OPEN_EXISTING = 8, /* never create */
    FIO_CREATE_ALWAYS = 16, /* create, or truncate to length 0 */
    FIO_CREATE_NEW = 32,   /* create; fail when it exists */
    FIO_APPEND = 64,       /* every write goes to the end */
    FIO_SYNC = 128,        /* a write returns once its data is on the device */
    FIO_UNLINK = 256       /* remove the name right after opening */
};

/* Mapping protections of fio_map. */
enum {
    FIO_MAP_READ = 0,         /* read, shared with the file */
    FIO_MAP_READWRITE = 1,    /* read and write, writes reach the file */
    FIO_MAP_COPY_ON_WRITE = 2 /* read and write, writes stay private */
};

/* Opens file with mode; a created file gets permissions 0666 less the
 * umask. Returns the descriptor or -1. */
VELMO_API fio_fd fio_open(const char *file, int mode);

/* As fio_open with perm as the permissions of a created file. With
 * FIO_UNLINK the name is removed once the open succeeded. */
VELMO_API fio_fd fio_open_perm(const char *file, int mode, int perm);

/* Closes the descriptor; a failure is not reported. */
VELMO_API void fio_close(fio_fd fh);

/* One read of at most len bytes: the count read, 0 at end of file, or -1.
 * A negative len fails with EINVAL. */
VELMO_API s4 fio_read(fio_fd fh, void *buf, s4 len);

/* Reads until len bytes have arrived or the file ends: returns the count
 * read (len, or less at end of file), 0 for a len below 1, -1 when a read
 * fails (an interrupted read counts as failed). */
VELMO_API s4 fio_read_fully(fio_fd fh, void *buf, s4 len);

/* One read at offset, leaving the file position alone; as fio_read. */
VELMO_API s4 fio_pread(fio_fd fh, void *buf, s4 len, filesize offset);

/* One write of at most len bytes: the count written or -1. A negative len
 * fails with EINVAL. */
VELMO_API s4 fio_write(fio_fd fh, const void *buf, s4 len);

/* Writes until len bytes are out, repeating writes interrupted by a signal.
 * Returns the count written in total: less than len after a failure or a
 * write that made no progress, 0 for a len below 1. */
VELMO_API s4 fio_write_fully(fio_fd fh, const void *buf, s4 len);

/* One write at offset, leaving the file position alone; as fio_write. */
VELMO_API s4 fio_pwrite(fio_fd fh, const void *buf, s4 len, filesize offset);

/* lseek: the new position or -1. whence is SEEK_SET, SEEK_CUR or SEEK_END. */
VELMO_API filesize fio_seek(fio_fd fh, filesize pos, int whence);

/* ftruncate: 0 or -1. */
VELMO_API int fio_truncate(fio_fd fh, filesize size);

/* Flushes the file to the device, with its metadata when metadata is not 0.
 * 0 or -1; a failed flush of a descriptor open for reading only is 0. */
VELMO_API int fio_force(fio_fd fh, u4 metadata);

/* The size of the open file, or -1. */
VELMO_API filesize fio_fdsize(fio_fd fh);

/* The size of the named file (links followed), or -1. */
VELMO_API filesize fio_fsize(const char *name);

/* True when name exists and is a directory (links followed). */
VELMO_API bool fio_isdir(const char *name);

/* Removes a file or an empty directory; true on success. */
VELMO_API bool fio_delete(const char *name);

/* Maps len bytes from offset off (a multiple of fio_mapgranularity) with
 * prot FIO_MAP_*. With fh -1 the file name is opened for the mapping and
 * closed again at once. Returns the address or NULL. */
VELMO_API void *fio_map(fio_fd fh, const char *name, int prot, filesize off,
                        filesize len);

/* munmap: 0 or -1. */
VELMO_API int fio_unmap(void *address, filesize len);

/* The page size: mapping offsets are multiples of it. */
VELMO_API size_t fio_mapgranularity(void);

/* Makes the directory (the last component only) with permissions 0777 less
 * the umask. 0 when it was made or the name already exists, else -1. */
VELMO_API int fio_mkdir(const char *dir);
/* As fio_mkdir with perm (less the umask) as the permissions. */
VELMO_API int fio_mkdir2(const char *dir, int perm);

/* True when dir exists or could be made and a file can be created in it.
 * The test creates a private file of its own and removes it again; it
 * never follows a link or touches an existing file. */
VELMO_API bool fio_verify_dir(const char *dir);

/* Stores the absolute path of path (links, "." and ".." resolved; the path
 * must exist) in buf of size bytes, cut and terminated. True when it
 * fitted whole; false when it was cut or could not be found (buf is then
 * untouched). */
VELMO_API bool fio_canonicalize_path(const char *path, char *buf,
                                     size_t size);

/* Folds every run of '/' in str into one, in place. */
VELMO_API void fio_normalize_path(char *str);

/* Compares two file names byte by byte (strcmp). */
VELMO_API s4 fio_filename_strcmp(const char *s1, const char *s2);

/* True when both refer to the same file (device and inode). */
VELMO_API bool fio_is_same_files(fio_fd fd1, fio_fd fd2);
/* True when path (links followed) and the open descriptor fd refer to the
 * same file (device and inode); false when either cannot be examined. */
VELMO_API bool fio_is_same_files_by_path(const char *path, fio_fd fd);

/* Starts a walk of path ("" means "."): 0 with the walk stored in *iterp,
 * or -1 for a NULL or too long path or no memory. A directory that does not
 * open still gives 0 and a walk without entries. */
VELMO_API int fio_diter_create(const char *path, fio_dir_iter **iterp);

/* The next entry, "." and ".." included, in the file system's order; NULL
 * at the end. */
VELMO_API fio_dir_entry *fio_diter_next(fio_dir_iter *iter);

/* The entry's name, without its directory; valid until the next
 * fio_diter_next or fio_diter_destroy of its walk. */
VELMO_API const char *fio_diter_getname(fio_dir_entry *entry);

/* Always 0. */
VELMO_API int fio_diter_getflags(fio_dir_entry *entry);

/* The directory of the walk, as given to fio_diter_create ("." for ""). */
VELMO_API const char *fio_diter_getdirname(fio_dir_iter *iter);

/* Ends the walk; NULL does nothing. */
VELMO_API void fio_diter_destroy(fio_dir_iter *iter);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_FILES_H */
