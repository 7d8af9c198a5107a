/*
 * Client core of the RIB, one build per address family: lib_coprin6
 * exports these operations as coprin6_*, libcoprin4 as coprin4_*. A client
 * binds a connection (coprin_conn_p) to a RIB server's message channel and
 * sends synchronous requests on it.
 *
 * Locking: one process-wide bind lock per build (bind, re-bind and unbind
 * take it for writing; every request for reading), then the connection's
 * recursive mutex. Any thread may call any operation.
 */
#ifndef COPRIN_CLIENT_H
#define COPRIN_CLIENT_H

#include <signal.h>
#include <stdint.h>

#include "event_mgr.h"
#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rib_client_struct *coprin_conn_p;

/* State callback of the self-binding event connection. */
typedef void (*coprin_state_cb)(unsigned event, coprin_conn_p conn, uint32_t family);

#define COPRIN_CLIENT_DECLARE(P)                                                                              \
    int P##_bind(coprin_conn_p *handle);                                                                      \
    int P##_bind_v2(coprin_conn_p *handle, uint64_t opaque);                                                  \
    int P##_bind_active(coprin_conn_p *handle);                                                               \
    int P##_bind_standby(coprin_conn_p *handle);                                                              \
    int P##_bind_mevm(event_mgr_t *evm, coprin_conn_p *handle);                                               \
    int P##_bind_active_mevm(event_mgr_t *evm, coprin_conn_p *handle);                                        \
    int P##_bind_standby_mevm(event_mgr_t *evm, coprin_conn_p *handle);                                       \
    int P##_bind_primary_active(coprin_conn_p *handle);                                                       \
    int P##_rebind(coprin_conn_p conn);                                                                       \
    int P##_rebind_active(coprin_conn_p conn);                                                                \
    int P##_rebind_standby(coprin_conn_p conn);                                                               \
    void P##_unbind(coprin_conn_p *handle);                                                                   \
    zumet P##_notify(event_mgr_t *evm, int pulse_code, event_handler_t handler, void *arg);                   \
    zumet P##_unnotify(event_mgr_t *evm);                                                                     \
    zumet P##_client_bind_data(coprin_conn_p conn, const struct sigevent *notification, uint64_t cookie,      \
                               int ignored, uint32_t client_version);                                         \
    coprin_conn_p P##_connect_client(event_mgr_t *evm, event_handler_t handler, coprin_state_cb state_cb,     \
                                     zumet *status);                                                          \
    void P##_destroy_client(zumet *status);                                                                   \
    uint32_t P##_get_conn_afi(coprin_conn_p conn);                                                            \
    uint32_t P##_conn_p_get_msg_conn(coprin_conn_p conn);                                                     \
    uint32_t P##_get_my_client_id(coprin_conn_p conn);                                                        \
    int P##_collocated(coprin_conn_p conn);                                                                   \
    /* Synchronous request framing: body_len bytes after the 24-byte header. */                               \
    zumet P##_lwm_send(coprin_conn_p conn, uint32_t command, void *request, uint32_t body_len, void *reply,   \
                       uint32_t reply_cap);

COPRIN_CLIENT_DECLARE(coprin6)
COPRIN_CLIENT_DECLARE(coprin4)

/* Connection-record accessors, exported by the IPv4 build only; they serve
 * connections of both builds (the records are laid out alike). */
uint64_t coprin4_get_conn_opaque(coprin_conn_p conn);
void *coprin4_get_conn_notification(coprin_conn_p conn, uint32_t id);
void *coprin4_get_conn_notification_first(coprin_conn_p conn);
int coprin4_set_conn_notification(coprin_conn_p conn, void *ptr, uint32_t id, int add);
int coprin4_mutex_lock(coprin_conn_p conn);
int coprin4_mutex_unlock(coprin_conn_p conn);
int coprin4_mutex_only_lock(coprin_conn_p conn);
int coprin4_mutex_only_unlock(coprin_conn_p conn);

#ifdef __cplusplus
}
#endif

#endif
