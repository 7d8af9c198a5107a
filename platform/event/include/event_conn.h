/*
 * Event connections: a connection to a server that opens, watches and
 * re-opens itself on an event manager. The open callback makes the
 * connection and returns the descriptor (connection id) to watch; when that
 * descriptor hangs up, the notify callback gets EVENT_CONN_DOWN (with
 * EVENT_CONN_ERROR when the descriptor failed with an error rather than a
 * clean close by the peer) and the connection is opened again by its
 * retry; a successful re-open gives EVENT_CONN_UP. Callbacks run on the
 * manager's threads.
 */
#ifndef EVENT_CONN_H
#define EVENT_CONN_H

#include "event_mgr.h"
#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EVENT_CONN_UP 0x1000u
#define EVENT_CONN_DOWN 0x2000u
#define EVENT_CONN_ERROR 0x4000u
/* event_conn_open(): the open did not succeed yet; the retry goes on and
 * EVENT_CONN_UP comes when it does. A success code. */
#define EVENT_CONN_OPEN_PENDING ((zumet)0x21200e00u)

typedef struct event_conn event_conn_t;

/* Opens the connection: returns the descriptor to watch (>= 0) or -1. */
typedef int (*event_conn_open_fn)(void *arg);
/* event: the reported bits that the notify mask holds (EVENT_CONN_UP, or
 * EVENT_CONN_DOWN and/or EVENT_CONN_ERROR); arg as given at create. */
typedef void (*event_conn_notify_fn)(event_conn_t *ec, unsigned event, void *arg);

/* Creates an event connection (kind is kept). 0 or an errno value. */
zumet event_conn_create(event_conn_t **out, event_mgr_t *evm, event_conn_open_fn open, void *arg, int kind);

/*
 * Retry of a failed or lost connection: mode 0 every `seconds`; mode 1
 * back-off from 10 ms doubling up to `seconds`. Without a retry a lost
 * connection stays down. 0 or an errno value.
 */
zumet event_conn_setretry(event_conn_t *ec, unsigned seconds, int mode);

/* Calls cb for the events in mask (EVENT_CONN_UP | EVENT_CONN_DOWN |
 * EVENT_CONN_ERROR). */
zumet event_conn_notify(event_conn_t *ec, unsigned mask, event_conn_notify_fn cb);

/*
 * Runs the open callback now, on the calling thread. Returns 0 when it
 * succeeded (the descriptor is watched from now on), EVENT_CONN_OPEN_PENDING
 * when it failed and a retry is set, or an errno value.
 */
zumet event_conn_open(event_conn_t *ec);

/* Stops watching and retrying and frees the connection; the descriptor
 * stays the open callback's owner's. Waits for a running callback of this
 * connection to finish unless called from it. 0 or an errno value. */
zumet event_conn_destroy(event_conn_t *ec);

#ifdef __cplusplus
}
#endif

#endif
