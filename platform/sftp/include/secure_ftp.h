/*
 * Secure file transfer client stand-in: uploads, downloads and stats files
 * over SFTP. The remote side is "sftp://user@host[:port]/path" (port 22 by
 * default, a host name or address, an IPv6 address in brackets); the local
 * side is a platform path under the runtime root. The server's host key
 * must be listed, for that host and port, in the file that the platform
 * fact "known_hosts" names (default "/etc/ssh/known_hosts"): an unknown or
 * changed key refuses the transfer before the password is sent. The
 * password stays in this process.
 */
#ifndef SECURE_FTP_H
#define SECURE_FTP_H

#include <stdint.h>

#include "event_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SECURE_FTP_KNOWN_HOSTS_FACT "known_hosts"
#define SECURE_FTP_KNOWN_HOSTS_DEFAULT "/etc/ssh/known_hosts"

/* Attributes of a remote file (the client's record). */
typedef struct secure_ftp_attr {
    int64_t size;
    uint32_t perm;
    uint32_t uid;
    uint32_t gid;
    uint64_t mtime;
} secure_ftp_attr_t;

/* Codes (0 is success). */
#define SECURE_FTP_ERR_ARGS 1      /* a malformed source or destination */
#define SECURE_FTP_ERR_CONNECT 2   /* the host cannot be reached */
#define SECURE_FTP_ERR_HOSTKEY 3   /* unknown or changed host key */
#define SECURE_FTP_ERR_AUTH 4      /* the password was refused */
#define SECURE_FTP_ERR_REMOTE 5    /* the server refused the file operation */
#define SECURE_FTP_ERR_LOCAL 6     /* the local file cannot be read or written */
#define SECURE_FTP_ERR_INIT 7      /* not initialised, or the library failed */

/* Prepares the client for the caller's event manager. 0 or a code. */
int secure_ftp_init(event_mgr_t *evm);
/* Local platform path src to remote dst. 0 or a code. */
int secure_ftp_upload(const char *src, const char *dst, const char *password);
/* Remote src to local platform path dst. 0 or a code. */
int secure_ftp_download(const char *src, const char *dst, const char *password);
/* Attributes of remote src: *attr points to the client's record on 0 (valid
 * until the next call). 0 or a code. */
int secure_ftp_stat(const char *src, const char *password, secure_ftp_attr_t **attr);
/* Why the last call failed ("" after a success). */
const char *secure_ftp_last_error(void);

#ifdef __cplusplus
}
#endif

#endif
