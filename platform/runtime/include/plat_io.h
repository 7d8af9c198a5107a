/* Whole writes and whole-file replacement. */
#ifndef PLAT_IO_H
#define PLAT_IO_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes all of data, going on after interruptions. 0, or -1 with errno. */
int plat_write_all(int fd, const void *data, size_t len);

/*
 * Reserves the disk space of bytes [off, off + len) of the file fd, so that
 * a shared writable mapping of them never faults for want of space (a write
 * through a mapping of a hole on a full disk is a SIGBUS). Call before
 * mapping a file for writing. 0, or -1 with errno (ENOSPC on a full disk).
 */
int plat_reserve(int fd, off_t off, off_t len);

/*
 * Replaces the file at path with data, so that a reader sees the old or the
 * new contents and never a part: written beside it under a hidden temporary
 * name (one per process) and renamed into place. Links are not followed;
 * sync flushes the data to disk before the rename and the folder after it.
 * 0, or -1 with errno.
 */
int plat_replace_file(const char *path, const void *data, size_t len, mode_t mode, int sync);

/*
 * Removes the temporary files of plat_replace_file() in folder dir whose
 * writing process is gone (a kill between write and rename leaves them).
 * Returns how many were removed.
 */
int plat_remove_stale_tmp(const char *dir);

#ifdef __cplusplus
}
#endif

#endif
