// SPDX-License-Identifier: Apache-2.0
/*
 * osal_files_pd.h - the POSIX half of osal_files.h: the descriptor type and
 * the records of a directory walk.
 */
#ifndef VELMO_OSAL_FILES_PD_H
#define VELMO_OSAL_FILES_PD_H

#include <dirent.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A file descriptor; -1 means none or failure. */
typedef int32_t fio_fd;

/* Longest directory path a walk accepts, without its terminator. */
#define FIO_DIR_PATH_MAX 4096

/* A directory walk, from fio_diter_create to fio_diter_destroy. */
typedef struct fio_dir_iter {
    char path[FIO_DIR_PATH_MAX + 1]; /* the path as the caller passed it */
    DIR *dir;                        /* NULL: the directory did not open */
} fio_dir_iter;

/* One entry of a walk; it belongs to the directory stream and is valid until
 * the next step or the end of the walk. */
typedef struct fio_dir_entry {
    struct dirent base;
} fio_dir_entry;

#ifdef __cplusplus
}
#endif

#endif /* VELMO_OSAL_FILES_PD_H */
