/*
 * Message channels, server side. A manager created with a channel name
 * (event_manager_create(), event_mgr.h) listens on that channel once one of
 * the attach calls below is made. Each client connection is a channel
 * client (a msg_conn_t of msg_chan.h): opened through the open operation,
 * its requests dispatched by message type (the first 4 bytes, host order)
 * to handlers on the manager's threads, one request at a time per client,
 * closed through the close operation when the client goes.
 *
 * A handler answers each request once with msg_reply() or msg_error(), now
 * or later from any thread; one that never answers blocks only its own
 * client. Peers must pass the credential check (same user, root, or same
 * group) and the socket is 0660.
 */
#ifndef MSG_SERVER_H
#define MSG_SERVER_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "event_mgr.h"
#include "msg_chan.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open: return 1 to accept, 0 to refuse (msg_error() sets the client's
 * error; else ECONNREFUSED). Close: called once when an accepted client
 * goes; result ignored. */
typedef int (*msg_open_fn)(msg_conn_t ci);
typedef int (*msg_close_fn)(msg_conn_t ci);
/* Read operation: answers with msg_reply(); n is the client's count. */
typedef int (*msg_read_fn)(msg_conn_t ci, size_t n);
/* Select operation: 1 ready, 0 armed; *err set to refuse the request. */
typedef int (*msg_select_fn)(msg_conn_t ci, const void *req, size_t len, int *err);
/* Message handler: ev->msg_conn is the client, msg/ev->msg_len the bytes. */
typedef int (*msg_handler_t)(event_context_t *ev, void *msg);

/* Each returns 0 or an errno value (EINVAL: the manager has no channel
 * name; EADDRINUSE: another live server holds the channel). */
int msg_chan_attach_defaults(event_mgr_t *evm, msg_open_fn open, msg_close_fn close);
int msg_chan_attach_fileops(event_mgr_t *evm, msg_read_fn read, msg_select_fn select);
/* Handler for one message type; arg arrives in ev->arg. */
int msg_handler_attach(event_mgr_t *evm, uint32_t type, msg_handler_t handler, void *arg);

/*
 * Answers the client's pending request: the client's msg_send() returns
 * the bytes (status 0) or -1 with errno = status. 0, or -1 with errno
 * EINVAL (nothing pending), EMSGSIZE (len over MSG_MAX_BYTES; the request
 * stays pending), EBADF (client gone), EPIPE.
 */
int msg_reply(msg_conn_t ci, int status, const void *buf, size_t len);
/* As msg_reply(ci, err, NULL, 0); during open, the open's refusal code. */
int msg_error(msg_conn_t ci, int err);
/* Fails the client's pending read or select with err (as msg_error()). */
int lw_fileops_error(msg_conn_t ci, int err);

/* Keeps the client's record (datum, peer) after it closes, until unhold.
 * 0 or -1/EBADF. */
int msg_clinfo_hold(msg_conn_t ci);
int msg_clinfo_unhold(msg_conn_t ci);
/* Peer process id and user (SO_PEERCRED), node name given by the peer at
 * open (NUL-terminated, cut to len). 0 or -1/EBADF. */
int msg_clinfo_pid(msg_conn_t ci, pid_t *pid);
int msg_clinfo_uid(msg_conn_t ci, uid_t *uid);
int msg_clinfo_node_name(msg_conn_t ci, char *buf, size_t len);

/*
 * Sends a pulse carrying `value` to the manager and code named by the
 * notification `ev` (from the client, event_mgr.h), always inside the
 * client's own process. 0, or -1 with errno ESRCH (peer or its manager
 * gone), EBADF (client closed), EINVAL (not a notification), EAGAIN.
 */
int msg_send_event_value(msg_conn_t ci, const struct sigevent *ev, uint64_t value);
/* Select notification: delivers the notification `ev` (with its own
 * pulse value) to the client as msg_send_event_value() does. */
int lw_fileops_select_send_event(msg_conn_t ci, int flags, const struct sigevent *ev);

/* Hook called with each descriptor this library is about to close. */
typedef int (*msg_preclose_fn)(int fd);
void msg_set_preclose(msg_preclose_fn fn);

#ifdef __cplusplus
}
#endif

#endif
