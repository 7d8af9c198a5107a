/*
 * sl_api L2: the layer-2 routing table of the service-layer library
 * stand-in: the client's global and bridge-domain registrations, MAC and
 * IMET routes, and the notification subscription. Included by sl_api.h;
 * batches follow its rules. Every batch entry is one event: a registration
 * operation (event type 2) or a notification object (event type 1: a
 * bridge domain, a MAC or IMET route, or an end-of-content marker).
 *
 * Registration opcodes: 1 bridge-domain register, 2 unregister, 3 subscribe
 * to notifications, 4 unsubscribe, 5 route subscribe, 6 route unsubscribe
 * (one bridge domain or all), 7 bridge-domain end of file, 8 global
 * register, 9 global unregister, 10 global end of file, 11 local EORG.
 *
 * A subscription is answered with one batch: the subscribe reply (opcode 3),
 * a start marker (end-of-content kind 1), the state of every bridge domain
 * and a bridge-domain end marker (kind 2). A route subscription sends the
 * routes of its bridge domains followed by a route end marker (kind 4); from
 * then on route changes there and bridge-domain changes follow. Bridge
 * domains come and go through the control socket ("l2 bd add|del NAME").
 */
#ifndef SL_API_L2_H
#define SL_API_L2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sl_api_l2rib_s *sl_api_l2rib_t;

enum {
    SL_API_L2_MAX_BD_REG_PER_BATCH = 256,
    SL_API_L2_MAX_ROUTES_PER_BATCH = 1024,
    SL_API_L2_MAX_NH = 16,
    SL_API_L2_MAX_L3_LABELS = 8,
    SL_API_L2_REGISTRATION_ERR = 61441,
    SL_API_L2_UNREGISTRATION_ERR = 61442,
    SL_API_L2_EOF_ERR = 61443,
    SL_API_L2_BD_REGISTRATION_ERR = 69633,
    SL_API_L2_BD_UNREGISTRATION_ERR = 69634,
    SL_API_L2_BD_REG_NAME_TOO_LONG = 69636,
    SL_API_L2_BD_REG_BD_NOT_FOUND = 69637,
    SL_API_RPC_L2_ROUTE_TOO_MANY_MSGS = 73729,
    SL_API_RPC_L2_ROUTE_CLIENT_NOT_REGISTERED = 73731,
    SL_API_L2_ROUTE_BD_NAME_MISSING = 77825,
    SL_API_L2_ROUTE_BD_NAME_TOOLONG = 77826,
    SL_API_L2_ROUTE_BD_NOT_REGISTERED = 77828,
    SL_API_L2_ROUTE_INVALID_ARGS = 77829,
    SL_API_RPC_L2_NOTIF_CLIENT_NOT_REGISTERED = 81923,
};

sl_api_errcode_t sl_api_max_l2_bd_reg_msg_per_batch(uint32_t *v);
sl_api_errcode_t sl_api_max_l2_routes_per_batch(uint32_t *v);

sl_api_batch_t sl_api_l2rib_batch_ctor(uint32_t count, sl_api_errcode_t *err);
void sl_api_l2rib_batch_dtor(sl_api_batch_t batch);
sl_api_l2rib_t sl_api_l2rib_event_ctor(sl_api_errcode_t *err);
void sl_api_l2rib_event_dtor(sl_api_l2rib_t ev);
sl_api_errcode_t sl_api_l2rib_batch_set_l2rib(sl_api_batch_t batch, sl_api_l2rib_t ev, sl_api_errcode_t err);
sl_api_errcode_t sl_api_l2rib_batch_process_regop(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx);
sl_api_errcode_t sl_api_l2rib_batch_process_notify(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx);
sl_api_errcode_t sl_api_l2rib_batch_get_l2rib_count(sl_api_batch_t batch, uint32_t *count);
sl_api_l2rib_t sl_api_l2rib_batch_get_l2rib(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err);
sl_api_errcode_t sl_api_l2rib_get_batch_op_result(sl_api_l2rib_t ev, sl_api_errcode_t *result);

sl_api_errcode_t sl_api_l2rib_set_event_type(sl_api_l2rib_t ev, uint32_t type);
sl_api_errcode_t sl_api_l2rib_get_event_type(sl_api_l2rib_t ev, uint32_t *type);
sl_api_errcode_t sl_api_l2rib_regop_set_opcode(sl_api_l2rib_t ev, uint32_t op);
sl_api_errcode_t sl_api_l2rib_regop_get_opcode(sl_api_l2rib_t ev, uint32_t *op);
sl_api_errcode_t sl_api_l2rib_regop_register_set_bdname(sl_api_l2rib_t ev, const char *name);
sl_api_errcode_t sl_api_l2rib_regop_subscribe_set_global_bd(sl_api_l2rib_t ev, uint32_t all);
sl_api_errcode_t sl_api_l2rib_regop_subscribe_set_bdname(sl_api_l2rib_t ev, const char *name);

/* Notification objects: operation 1 add or update, 2 delete; object type
 * 1 bridge domain, 2 MAC route, 3 IMET route, 5 end of content. */
sl_api_errcode_t sl_api_l2rib_notify_set_oper(sl_api_l2rib_t ev, uint32_t oper);
sl_api_errcode_t sl_api_l2rib_notify_set_obj_type(sl_api_l2rib_t ev, uint32_t type);
sl_api_errcode_t sl_api_l2rib_notify_set_bdname(sl_api_l2rib_t ev, const char *name);
sl_api_errcode_t sl_api_l2rib_mac_notify_set_macaddr(sl_api_l2rib_t ev, const uint8_t *mac, uint32_t size);
sl_api_errcode_t sl_api_l2rib_mac_notify_set_ipv4_addr(sl_api_l2rib_t ev, uint32_t addr);
sl_api_errcode_t sl_api_l2rib_mac_notify_set_ipv6_addr(sl_api_l2rib_t ev, const uint8_t *addr, uint32_t size);
sl_api_errcode_t sl_api_l2rib_mac_notify_set_seqnum(sl_api_l2rib_t ev, uint32_t seq);
sl_api_errcode_t sl_api_l2rib_notify_set_nh_count(sl_api_l2rib_t ev, uint32_t count);
sl_api_errcode_t sl_api_l2rib_notify_set_nh_array(sl_api_l2rib_t ev, uint32_t count);
/* Next-hop type 2 interface, 3 overlay. */
sl_api_errcode_t sl_api_l2rib_notify_set_nh_type(sl_api_l2rib_t ev, uint32_t idx, uint32_t type);
sl_api_errcode_t sl_api_l2rib_notify_set_nh_interface(sl_api_l2rib_t ev, uint32_t idx, const char *name);
sl_api_errcode_t sl_api_l2rib_notify_set_overlay_nh_ipv4_addr(sl_api_l2rib_t ev, uint32_t idx, uint32_t addr);
sl_api_errcode_t sl_api_l2rib_notify_set_overlay_nh_ipv6_addr(sl_api_l2rib_t ev, uint32_t idx, const uint8_t *addr,
                                                              uint32_t size);
sl_api_errcode_t sl_api_l2rib_notify_set_overlay_nh_l2_label(sl_api_l2rib_t ev, uint32_t idx, uint32_t label);
/* Appends one L3 label to the next hop's list. */
sl_api_errcode_t sl_api_l2rib_notify_set_overlay_nh_l3_label(sl_api_l2rib_t ev, uint32_t idx, uint32_t label);
sl_api_errcode_t sl_api_l2rib_notify_set_overlay_nh_rmac(sl_api_l2rib_t ev, uint32_t idx, const uint8_t *mac,
                                                         uint32_t size);
sl_api_errcode_t sl_api_l2rib_imet_notify_set_encap_type(sl_api_l2rib_t ev, uint32_t encap);
sl_api_errcode_t sl_api_l2rib_imet_notify_set_key_eth_tag_id(sl_api_l2rib_t ev, uint32_t tag);
sl_api_errcode_t sl_api_l2rib_imet_notify_set_ipv4_addr(sl_api_l2rib_t ev, uint32_t addr);
sl_api_errcode_t sl_api_l2rib_imet_notify_set_ipv6_addr(sl_api_l2rib_t ev, const uint8_t *addr, uint32_t size);
sl_api_errcode_t sl_api_l2rib_imet_notify_set_pmsi_label(sl_api_l2rib_t ev, uint32_t label);
sl_api_errcode_t sl_api_l2rib_imet_notify_set_pmsi_tunnel_type(sl_api_l2rib_t ev, uint32_t type);
sl_api_errcode_t sl_api_l2rib_imet_notify_set_pmsi_tunnel_len(sl_api_l2rib_t ev, uint32_t len);
sl_api_errcode_t sl_api_l2rib_imet_notify_set_pmsi_tunnel_id(sl_api_l2rib_t ev, const uint8_t *id, uint32_t len);

sl_api_errcode_t sl_api_l2rib_notify_get_obj_type(sl_api_l2rib_t ev, uint32_t *type);
/* End-of-content kind: 1 start, 2 bridge-domain end, 4 route end. */
sl_api_errcode_t sl_api_l2rib_eoc_notify_get_eoc(sl_api_l2rib_t ev, uint32_t *kind);
sl_api_errcode_t sl_api_l2rib_notify_get_oper(sl_api_l2rib_t ev, uint32_t *oper);
sl_api_errcode_t sl_api_l2rib_notify_get_bdname(sl_api_l2rib_t ev, char *buf, uint32_t size);
/* 1 added, 2 deleted, 3 replay needed. */
sl_api_errcode_t sl_api_l2rib_bd_notify_get_bdstate(sl_api_l2rib_t ev, uint32_t *state);
sl_api_errcode_t sl_api_l2rib_mac_notify_get_macaddr(sl_api_l2rib_t ev, uint8_t *buf, uint32_t size);
/* Family of the route key's address: 0 none, 1 IPv4, 2 IPv6. */
sl_api_errcode_t sl_api_l2rib_mac_notify_get_afi(sl_api_l2rib_t ev, uint32_t *afi);
sl_api_errcode_t sl_api_l2rib_mac_notify_get_ipv4_addr(sl_api_l2rib_t ev, uint32_t *addr);
sl_api_errcode_t sl_api_l2rib_mac_notify_get_ipv6_addr(sl_api_l2rib_t ev, uint8_t *buf, uint32_t size);
sl_api_errcode_t sl_api_l2rib_mac_notify_get_seqnum(sl_api_l2rib_t ev, uint32_t *seq);
sl_api_errcode_t sl_api_l2rib_mac_notify_get_esi(sl_api_l2rib_t ev, uint8_t *buf, uint32_t size);
sl_api_errcode_t sl_api_l2rib_notify_get_nh_count(sl_api_l2rib_t ev, uint32_t *count);
sl_api_errcode_t sl_api_l2rib_notify_get_nh_type(sl_api_l2rib_t ev, uint32_t idx, uint32_t *type);
sl_api_errcode_t sl_api_l2rib_notify_get_nh_interface(sl_api_l2rib_t ev, uint32_t idx, char *buf, uint32_t size);
sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_afi(sl_api_l2rib_t ev, uint32_t idx, uint32_t *afi);
sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_ipv4_addr(sl_api_l2rib_t ev, uint32_t idx, uint32_t *addr);
sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_ipv6_addr(sl_api_l2rib_t ev, uint32_t idx, uint8_t *buf,
                                                              uint32_t size);
sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_encap_type(sl_api_l2rib_t ev, uint32_t idx, uint32_t *encap);
sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_l2_label(sl_api_l2rib_t ev, uint32_t idx, uint32_t *label);
sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_l3_label_count(sl_api_l2rib_t ev, uint32_t idx, uint32_t *n);
sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_l3_label(sl_api_l2rib_t ev, uint32_t idx, uint32_t k,
                                                             uint32_t *label);
sl_api_errcode_t sl_api_l2rib_notify_get_overlay_nh_rmac(sl_api_l2rib_t ev, uint32_t idx, uint8_t *buf,
                                                         uint32_t size);
sl_api_errcode_t sl_api_l2rib_imet_notify_get_afi(sl_api_l2rib_t ev, uint32_t *afi);
sl_api_errcode_t sl_api_l2rib_imet_notify_get_ipv4_addr(sl_api_l2rib_t ev, uint32_t *addr);
sl_api_errcode_t sl_api_l2rib_imet_notify_get_ipv6_addr(sl_api_l2rib_t ev, uint8_t *buf, uint32_t size);
sl_api_errcode_t sl_api_l2rib_imet_notify_get_encap_type(sl_api_l2rib_t ev, uint32_t *encap);
sl_api_errcode_t sl_api_l2rib_imet_notify_get_key_eth_tag_id(sl_api_l2rib_t ev, uint32_t *tag);
sl_api_errcode_t sl_api_l2rib_imet_notify_get_pmsi_flags(sl_api_l2rib_t ev, uint32_t *flags);
sl_api_errcode_t sl_api_l2rib_imet_notify_get_pmsi_label(sl_api_l2rib_t ev, uint32_t *label);
sl_api_errcode_t sl_api_l2rib_imet_notify_get_pmsi_tunnel_type(sl_api_l2rib_t ev, uint32_t *type);
sl_api_errcode_t sl_api_l2rib_imet_notify_get_pmsi_tunnel_len(sl_api_l2rib_t ev, uint32_t *len);
sl_api_errcode_t sl_api_l2rib_imet_notify_get_pmsi_tunnel_id(sl_api_l2rib_t ev, uint8_t *buf, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
