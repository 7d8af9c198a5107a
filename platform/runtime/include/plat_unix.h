/*
 * Unix-domain sockets under the runtime root: addresses, stream connections
 * and listeners that appear only once they accept.
 */
#ifndef PLAT_UNIX_H
#define PLAT_UNIX_H

#include <sys/types.h>
#include <sys/un.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills sa for path. 0, or -1 with errno ENAMETOOLONG. */
int plat_unix_addr(const char *path, struct sockaddr_un *sa);

/*
 * Connects a stream socket to path; type_flags (such as SOCK_NONBLOCK) are
 * added to the socket type. The descriptor, or -1 with errno.
 */
int plat_unix_connect(const char *path, int type_flags);

/*
 * Listens on a stream socket at path with the given file mode. The socket is
 * made ready under a temporary name and renamed into place, so a client that
 * finds the path can connect. A server already answering at path gives
 * EADDRINUSE; a stale file is replaced. The descriptor, or -1 with errno;
 * *ino (when not NULL) gets the socket file's inode.
 */
int plat_unix_listen(const char *path, int type_flags, mode_t mode, int backlog, ino_t *ino);

/*
 * Whether the peer of a connected Unix socket may use this process's
 * services: root, our own user, or a member of our group (the users the
 * sockets' 0660 mode lets in). *pid and *uid (when not NULL) get the peer's.
 */
int plat_unix_peer_allowed(int fd, pid_t *pid, uid_t *uid);

#ifdef __cplusplus
}
#endif

#endif
