/*
 * Terminal (VTY) server stand-in: a terminal line is a pseudo-terminal
 * whose slave runs the line's login ("/pkg/bin/vty_login" under the
 * runtime root). The login asks for the user's password, checks it against
 * the hashed secret in "/etc/vty/passwd" (crypt(3), "user:hash" lines,
 * mode 0600) and runs the line's exec prompt ("/pkg/bin/vty_exec"), never
 * a host shell; a wrong password, or no exec prompt, ends the line. The
 * line's local id is the pseudo-terminal number.
 */
#ifndef VTY_H
#define VTY_H

#include <stdint.h>
#include <sys/types.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VTY_ERR_ARG ((zumet)0xc1943400u)
#define VTY_ERR_NO_LINE ((zumet)0xc1943600u)
#define VTY_ERR_IO ((zumet)0xc1943800u)

#define VTY_LOGIN_PATH "/pkg/bin/vty_login"
#define VTY_PASSWD_PATH "/etc/vty/passwd"
#define VTY_EXEC_PATH "/pkg/bin/vty_exec"

typedef struct vty_handle {
    pid_t pid;
    uint32_t local_id;
    int master;
} vty_handle_t;

/*
 * Sets the window size of a line this process opened (by local id); a
 * negative value keeps that dimension. 0, ENOENT for a line it did not
 * open, or an errno value.
 */
int vty_line_window_set(uint32_t local_id, int rows, int cols);

typedef struct tty_details {
    uint32_t global_id;
    char devname[32];
} tty_details_t;

/*
 * Obtains a terminal line for a connection. argv holds "-t" <timeout>
 * "-u" <user> "-r" <n>; envp the line's environment ("TERM=..."). On
 * success *handle (free with vty_disconnect) and *fd, the line's
 * descriptor (non-blocking, close-on-exec), are set.
 */
zumet vty_connect(int kind, const void *conn_info, int a, int b, char *const argv[], char *const envp[],
                  vty_handle_t **handle, int *fd);
/* Ends the line's login or shell and frees the handle. */
zumet vty_disconnect(vty_handle_t *handle);
/* Device name of a line by its global id: 0 or EINVAL / ENOENT. */
int tty_details_from_relative_id(uint32_t global_id, tty_details_t *out);

/* Stores the hashed secret of a user (for installs and tests). 0 or errno. */
int vty_password_set(const char *user, const char *password);

#ifdef __cplusplus
}
#endif

#endif
