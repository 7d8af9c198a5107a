/*
 * Message channels, client side. A channel is a SOCK_STREAM Unix socket
 * under the runtime root, named by its platform name ("/dev/ip/coprin6").
 * Requests and replies are framed; either carries at most MSG_MAX_BYTES.
 * msg_send() is synchronous: it waits for the server's one reply.
 *
 * Files: msg_wire.h/.cc (framing and the peer check, shared by both
 * sides), msg_sparse.h/.cc (large bodies sent without their zero words,
 * between peers that both asked at the open), msg_conn.cc (handle table,
 * per-connection datum, pre-close hook),
 * msg_client.cc (this header), msg_server.cc (msg_server.h: the channel
 * server on an event manager, replies and pulses to the peer).
 *
 * Connections are 32-bit handles (0 is never a handle), valid in one
 * process; a stale handle gives EBADF. Server-side channel clients
 * (msg_server.h) are handles of the same table.
 */
#ifndef MSG_CHAN_H
#define MSG_CHAN_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MSG_MAX_BYTES 524288u

typedef uint32_t msg_conn_t;

/* Channel version record of msg_chan_connect_xversion() (56 bytes). */
typedef struct msg_chan_version {
    uint32_t word[14];
} msg_chan_version_t;

/*
 * Connects to the channel `name` and opens it: the server's open handler
 * may refuse. flags and `reserved` are kept. Returns 0 with *conn set, or
 * -1 with errno (ENOENT/ECONNREFUSED: no server; the server's refusal
 * code; EACCES: the peer failed the credential check).
 */
int msg_chan_connect(const char *name, unsigned flags, int reserved, msg_conn_t *conn);
/* As msg_chan_connect(), sending the version record to the server. */
int msg_chan_connect_xversion(const char *name, unsigned flags, int reserved, msg_conn_t *conn,
                              const void *version);
/* Closes the connection and frees its handle; a msg_send() still waiting on
 * it fails with ECONNRESET. 0 or -1/EBADF. */
int msg_chan_disconnect(msg_conn_t conn);
/* The connection's descriptor, usable to wait for its hang-up (event
 * connections). 0 or -1/EBADF. */
int msg_get_conn_connid(msg_conn_t conn, int *connid);

/*
 * Sends `len` bytes (the first 4 are the message type, host order) and
 * waits for the reply. On success returns the number of reply bytes stored
 * in `reply` (a longer reply is cut to `cap`); when the server answers with
 * a non-zero status (msg_reply(), msg_error()) returns -1 with errno = that
 * status. Other failures: -1 with EMSGSIZE (len or the reply over
 * MSG_MAX_BYTES), EINVAL, EBADF, ECONNRESET/EPIPE (server gone; the
 * connection stays dead). Sends on one connection are serialised.
 */
ssize_t msg_send(msg_conn_t conn, const void *msg, size_t len, void *reply, size_t cap);

/* How long msg_send() waits for the whole exchange. */
#define MSG_SEND_TIMEOUT_DEFAULT_MS 60000
/*
 * As msg_send(), waiting at most timeout_ms for the request to leave and
 * its reply to arrive (timeout_ms < 0: for ever). When the time runs out,
 * returns -1 with errno ETIMEDOUT; the connection is then dead (a late
 * reply cannot be told from the next one): later sends give ECONNRESET.
 */
ssize_t msg_send_timed(msg_conn_t conn, const void *msg, size_t len, void *reply, size_t cap, int timeout_ms);

/* Asks the server's read operation for up to `n` bytes; its reply is
 * stored as by msg_send(). */
ssize_t msg_chan_read(msg_conn_t conn, size_t n, void *reply, size_t cap);
/* Hands a select request to the server's select operation. Returns 1 when
 * the server has something to read now, 0 when it armed the notification,
 * -1 with errno = the operation's error code. */
int msg_chan_select(msg_conn_t conn, const void *req, size_t len);

/* A datum kept with a connection (either side). 0 or -1/EBADF. */
int msg_conn_save_datum(msg_conn_t conn, uint64_t datum);
/* 0 with *datum, or -1 with errno EBADF, ENOENT (none saved). */
int msg_conn_get_datum(msg_conn_t conn, uint64_t *datum);

#ifdef __cplusplus
}
#endif

#endif
