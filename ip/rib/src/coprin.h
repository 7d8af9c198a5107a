/*
 * libcoprin: the address-family-generic RIB client API. The bind calls take
 * the family code (1 IPv4, 2 IPv6); every other call reads the family from
 * the connection and forwards to coprin4_* or coprin6_*.
 */
#ifndef COPRIN_H
#define COPRIN_H

#include "coprin_client.h"

#ifdef __cplusplus
extern "C" {
#endif

#define COPRIN_AFI_IPV4 1u
#define COPRIN_AFI_IPV6 2u

int coprin_bind(uint32_t afi, coprin_conn_p *handle);
int coprin_bind_v2(uint32_t afi, coprin_conn_p *handle, uint64_t opaque);
int coprin_bind_active(uint32_t afi, coprin_conn_p *handle);
int coprin_bind_standby(uint32_t afi, coprin_conn_p *handle);
int coprin_bind_primary_active(uint32_t afi, coprin_conn_p *handle);
int coprin_bind_mevm(uint32_t afi, event_mgr_t *evm, coprin_conn_p *handle);
int coprin_bind_active_mevm(uint32_t afi, event_mgr_t *evm, coprin_conn_p *handle);
int coprin_bind_standby_mevm(uint32_t afi, event_mgr_t *evm, coprin_conn_p *handle);
int coprin_rebind(coprin_conn_p conn);
int coprin_rebind_active(coprin_conn_p conn);
int coprin_rebind_standby(coprin_conn_p conn);
/* Unbinds and returns the family the connection had (all ones for null). */
uint32_t coprin_unbind(coprin_conn_p *handle);
zumet coprin_notify_afi(uint32_t afi, event_mgr_t *evm, int pulse_code, event_handler_t handler, void *arg);
zumet coprin_notify(event_mgr_t *evm, int pulse_code, event_handler_t handler, void *arg);
zumet coprin_unnotify(event_mgr_t *evm);
uint32_t coprin_conn_p_get_msg_conn(coprin_conn_p conn);
uint32_t coprin_get_my_client_id(coprin_conn_p conn);
int coprin_collocated(coprin_conn_p conn);
uint32_t coprin_client_get_afi(coprin_conn_p conn);
uint64_t coprin_client_get_opaque(coprin_conn_p conn);
void *coprin_client_get_notification(coprin_conn_p conn, uint32_t id);
void *coprin_client_get_notification_first(coprin_conn_p conn);
int coprin_client_set_notification(coprin_conn_p conn, void *ptr, uint32_t id, int add);
int coprin_client_mutex_lock(coprin_conn_p conn);
int coprin_client_mutex_unlock(coprin_conn_p conn);
int coprin_client_mutex_only_lock(coprin_conn_p conn);
int coprin_client_mutex_only_unlock(coprin_conn_p conn);
/* The connection a notification event carries: 0, or 22 for a null
 * argument or a notification without its pulse record. */
int coprin_evc_to_conn(const struct sigevent *ev, coprin_conn_p *conn);

#ifdef __cplusplus
}
#endif

#endif
