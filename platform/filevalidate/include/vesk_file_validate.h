/*
 * File validation stand-in: user paths of file requests map into one file
 * root (the runtime root, the router's "/"). A file-system prefix
 * ("harddisk:", "disk0:", ...) names a folder under "/misc". Only the
 * router's user file areas are open to requests: the folders that the
 * platform fact "file_areas" lists (platform paths apart by spaces, by
 * default the disks and the scratch folder), each with everything below it;
 * any other path (keys, secrets, the runtime's own configuration) is
 * refused as VESK_FV_ERR_DENIED before anything of it is looked at. Paths
 * with a ".." element, wildcards or a symbolic link anywhere are refused,
 * with the platform's validation codes. Files are then opened through the
 * descriptor helpers below, which never follow a link and never leave the
 * root, so a path swapped for a link after validation still cannot escape.
 */
#ifndef VESK_FILE_VALIDATE_H
#define VESK_FILE_VALIDATE_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VESK_FV_READ_FILE 1 /* a file that will be read: must be a regular file */
#define VESK_FV_WRITE_DIR 0 /* the folder of a file that will be written */
#define VESK_FV_ABS_MAX 256
#define VESK_FV_AREAS_FACT "file_areas"
#define VESK_FV_AREAS_DEFAULT "/misc/disk0 /misc/disk1 /misc/scratch"
/* The router's file systems: "<name>:=<platform folder>" apart by spaces. */
#define VESK_FV_FS_FACT "file_systems"
#define VESK_FV_FS_DEFAULT \
    "disk0:=/misc/disk0 disk1:=/misc/disk1 harddisk:=/misc/disk1 config:=/misc/config scratch:=/misc/scratch"

/* Codes (texts in the platform library's table). */
#define VESK_FV_OK 0
#define VESK_FV_ERR_LINK 22
#define VESK_FV_ERR_SRC_DIR 27
#define VESK_FV_ERR_PATH 45
#define VESK_FV_ERR_DENIED 47
#define VESK_FV_ERR_NOFILE 51
#define VESK_FV_ERR_NODIR 52
#define VESK_FV_ERR_FS 53
#define VESK_FV_ERR_ARGS 56
#define VESK_FV_ERR_WILDCARD 57
#define VESK_FV_ERR_TOO_LONG 63

/*
 * Checks user_path for mode and writes its absolute platform path (at most
 * 255 characters and a zero) into abspath, which holds VESK_FV_ABS_MAX bytes.
 * Returns VESK_FV_OK or a code; abspath is "" on refusal.
 */
int vesk_file_validate(int mode, const char *user_path, char *abspath);

/*
 * Opens an absolute platform path inside the file root, walking it one
 * element at a time without following links (O_NOFOLLOW on every element).
 * flags as open(2); O_CREAT creates only the last element, with mode.
 * Returns a descriptor or -1 with errno (ELOOP for a link, EINVAL for a
 * ".." element or a relative path).
 */
int vesk_file_open(const char *abspath, int flags, mode_t mode);

/*
 * Opens the folder holding abspath's last element (as vesk_file_open) and
 * copies that element into name (namelen bytes). Returns a descriptor of the
 * folder or -1 with errno.
 */
int vesk_file_open_parent(const char *abspath, char *name, size_t namelen);

/*
 * The folder (platform path) of a file system named without its colon
 * ("disk0"), or null when the platform has no such file system.
 */
const char *vesk_fs_folder(const char *name);

/*
 * The platform's file-system names as "/<name>:" ("/disk0:"), in table
 * order: a newly allocated array of *count texts freed by
 * platform_free_fslist. 0, or -1 with errno (ENOENT for an empty table).
 */
int platform_get_fslist(char ***list, int *count);
void platform_free_fslist(char **list, int count);

#ifdef __cplusplus
}
#endif

#endif
