/*
 * libcoprin: the address-family-generic RIB client API. The bind calls take
 * the family code (1 IPv4, 2 IPv6); every other call reads the family from
 * the connection and forwards to coprin4_* or coprin6_*.
 */
#ifndef COPRIN_H
#define COPRIN_H

#include "coprin_batch.h"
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

/*
 * Batches through the connection's family (coprin_batch.h has the
 * per-family forms and the results). On a connection without a family:
 * writers answer 3, the send -5, table init and protocol send 0xa2d28400,
 * protocol items 1, allocators null, the fits and emptiness tests 0, and
 * the calls without a result return the family value.
 */
rib_batch_buffer *coprin_batch_buffer_allocate(coprin_conn_p conn);
rib_batch_buffer *coprin_batch_buffer_allocate_mini(coprin_conn_p conn);
uint32_t coprin_batch_buffer_free(coprin_conn_p conn, rib_batch_buffer *b);
uint32_t coprin_batch_buffer_init(coprin_conn_p conn, rib_batch_buffer *b, uint32_t tableid, uint16_t protoid);
uint32_t coprin_batch_buffer_init2(coprin_conn_p conn, rib_batch_buffer *b);
uint32_t coprin_batch_buffer_clear(coprin_conn_p conn, rib_batch_buffer *b);
int coprin_batch_buffer_is_empty(coprin_conn_p conn, const rib_batch_buffer *b);
int coprin_batch_buffer_route_fits(coprin_conn_p conn, const rib_batch_buffer *b, uint32_t paths);
int coprin_batch_table_init(coprin_conn_p conn, rib_batch_buffer *b, uint32_t tableid, uint16_t protoid);
int coprin_batch_buffer_add_route(coprin_conn_p conn, rib_batch_buffer *b, const void *prefix, uint8_t len,
                                  uint16_t distance, int delete_flag);
int coprin_batch_buffer_add_route2(coprin_conn_p conn, rib_batch_buffer *b, const void *prefix, uint8_t len,
                                   uint16_t distance, uint32_t route_flags, uint32_t tag, int delete_flag,
                                   uint32_t attr_id, uint8_t property);
/* add_route2 with tag, attribute id and property 0. */
int coprin_batch_buffer_add_route_lite(coprin_conn_p conn, rib_batch_buffer *b, const void *prefix, uint8_t len,
                                       uint16_t distance, uint32_t route_flags, int delete_flag);
/* The information source (family 1 or 2, null for none) must be of the
 * connection's family, else 3. */
int coprin_batch_buffer_add_path(coprin_conn_p conn, rib_batch_buffer *b, uint32_t ifh, uint64_t flags,
                                 const void *nexthop, uint32_t infosrc_afi, const void *infosrc, uint32_t metric,
                                 uint32_t tag, uint16_t route_type);
int coprin_batch_buffer_delete_path(coprin_conn_p conn, rib_batch_buffer *b, const void *nexthop, uint32_t ifh,
                                    uint32_t value);
int coprin_batch_buffer_complete(coprin_conn_p conn, rib_batch_buffer *b);
int coprin_batch_buffer_converge(coprin_conn_p conn, rib_batch_buffer *b, uint32_t sync, uint32_t version);
int coprin_batch_buffer_send(coprin_conn_p conn, rib_batch_buffer *b, rib_batch_args_out *out);
rib_batch_proto_chain *coprin_batch_proto_buffer_allocate(coprin_conn_p conn, uint32_t items);
uint32_t coprin_batch_proto_buffer_init(coprin_conn_p conn, rib_batch_proto_chain *c);
uint32_t coprin_batch_proto_buffer_free(coprin_conn_p conn, rib_batch_proto_chain *c);
/* Protocol items: 1 written; 2 when every block of the chain was full (the
 * item is not sent: send the chain, init it and add the item again); -1
 * after that, or for a missing chain or record. */
int coprin_batch_buffer_add_proto(coprin_conn_p conn, rib_batch_proto_chain *c, const coprin_batch_proto_reg *reg);
int coprin_batch_buffer_del_proto(coprin_conn_p conn, rib_batch_proto_chain *c, uint32_t tableid, uint16_t protoid);
int coprin_batch_proto_buffer_send(coprin_conn_p conn, rib_batch_proto_chain *c, coprin_batch_proto_result *results,
                                   uint32_t max, uint32_t *count);
/* Opaque items in three steps: init (1, or 2 when the buffer is already
 * over its limit and nothing was opened), key, data, done (1, 2 past the
 * limit, -1 when no opaque item is open). The buffer layout is the same for
 * both families, so the steps after init need no connection. */
int coprin_batch_buffer_opaque_add_init(coprin_conn_p conn, rib_batch_buffer *b, uint32_t type, uint32_t key_len,
                                        uint32_t data_len);
int coprin_batch_buffer_opaque_del_init(coprin_conn_p conn, rib_batch_buffer *b, uint32_t type, uint32_t key_len);
int coprin_batch_buffer_opaque_del_w_data_init(coprin_conn_p conn, rib_batch_buffer *b, uint32_t type,
                                               uint32_t key_len, uint32_t data_len);
int coprin_batch_buffer_opaque_set_key(rib_batch_buffer *b, uint32_t len, const void *key);
int coprin_batch_buffer_opaque_set_data(rib_batch_buffer *b, uint32_t len, const void *data);
int coprin_batch_buffer_opaque_set_done(rib_batch_buffer *b);
int coprin_batch_opaque_add_fits(const rib_batch_buffer *b, uint32_t key_len, uint32_t data_len);
int coprin_batch_opaque_del_w_data_fits(const rib_batch_buffer *b, uint32_t key_len, uint32_t data_len);
int coprin_batch_opaque_del_fits(const rib_batch_buffer *b, uint32_t key_len);
/* Route attributes (opaque data of type 0 keyed by the attribute id). */
int coprin_batch_buffer_add_attribute(coprin_conn_p conn, rib_batch_buffer *b, uint32_t len, uint32_t attr_id,
                                      const void *data);
int coprin_batch_buffer_delete_attribute(rib_batch_buffer *b, uint32_t attr_id);
int coprin_batch_buffer_attribute_fit(const rib_batch_buffer *b, uint32_t len);
rib_batch_args_out *coprin_batch_args_out_allocate(coprin_conn_p conn);
uint32_t coprin_batch_args_out_free(coprin_conn_p conn, rib_batch_args_out *out);

#ifdef __cplusplus
}
#endif

#endif
