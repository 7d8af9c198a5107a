/*
 * The client channel: open, close, read and select operations of the
 * service channels, the activation of a client at bind, and the wake-ups
 * that tell a client it has updates to read (pulse or select, paced by one
 * wake timer per client).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "dravo.h"
#include "msg_server.h"
#include "rib_client.h"
#include "zumet.h"

/* Bind options. */
#define RIB_BIND_SERVICE 0
#define RIB_BIND_ACTIVE 1
#define RIB_BIND_STANDBY 2

int ribio_open(msg_conn_t ci);
int ribio_close(msg_conn_t ci);
int ribio_read(msg_conn_t ci, size_t n);
int ribio_select(msg_conn_t ci, const void *req, size_t len, int *err);

zumet rib_server_activate_client(rib_client_id_t id, const void *wake_record, uint64_t pulse_value,
                                 const char *node_name, const char *client_name, uint32_t bind_option,
                                 uint32_t version);
/* Wakes one client; the caller holds the client's mutex. */
void rib_notify_client(rib_client_t *c, int critical, int reason);
void ribio_readwake_client(rib_client_id_t id);
/* Around one producer's request on this thread: a critical wake it arms for
 * an idle client is sent when the scope ends instead of 1 ms later. */
void rib_wake_scope_begin();
void rib_wake_scope_end();
void rib_notify_list_clients(rib_dtl_queue_t *q);
/* Whether a link is a client's marker: the walks above stop at the first
 * link that is not one. */
bool rib_dtl_is_client_marker(const rib_dtl_link_t *l);
void rib_notify_preceding_clients(rib_dtl_link_t *link);

/* The data-store binding of the IPC root that protocol notices go out on
 * (set once at start-up, before any notice). */
void rib_server_ipc_conn_set(dravo_conn_t conn);
/* One protocol notice (item type 7) at path under the IPC root; operation 1
 * carries no record. 0 or the data store's code (RUMP_NOTIFY logged). */
zumet rib_server_proto_notify_send(const void *record, uint32_t len, const char *path, uint32_t op);

/* The process name of a peer from the process table ("" when unknown). */
void rib_peer_proc_name(pid_t pid, char *buf, size_t len);

/* The thread's 512 KiB reply buffer (shared by reads and synchronous
 * requests); null when it cannot be kept for the thread. */
uint8_t *rib_lwm_reply_buf();
