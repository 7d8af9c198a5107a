// The configuration subtree of the daemon: tables, verifiers and appliers.
// Everything runs on the library's event thread.
#pragma once

#include "mdt_cfg.h"
#include "tessald_infra.h"

#define TESSALD_CFG_NODES 58
#define TESSALD_CFG_LEAVES 38

extern "C" {

extern const mdt_cfg_parse_node_t tessald_cfg_parse_arr[TESSALD_CFG_NODES];
extern const mdt_cfg_term_t tessald_cfg_term_arr[TESSALD_CFG_LEAVES];
extern const mdt_cfg_bgen_t tessald_cfg_bgen_data;

/* Nonzero when the comma-separated cipher list is acceptable; otherwise 0
 * and, for a reason worth telling, *msg a malloc'd text. */
int tls_cipher_verify(const char *list, char **msg);

/* The common applier: sends the item for the change to slot 1. */
int tessald_conf_apply_item(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys, uint32_t item);
int tessald_cfg_apply_common(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys, uint32_t set_code,
                             uint32_t del_code);

int tessald_cfg_apply_aaa_authenticate(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_aaa_authorize(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_address_family(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_certauth(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_certid(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_dscp(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_enter(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_grpc_tunnel_addr_family(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_grpc_tunnel_dest_enter(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_grpc_tunnel_src_intf(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_grpc_tunnel_src_virtual_ip(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_grpc_tunnel_target(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_grpc_tunnel_vrf(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_laddr(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_local_conn(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_lport(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_max_streams(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_max_streams_per_user(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_maxreq(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_memory_limit(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_min_ka_intvl(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_mutual(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_name(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_notls(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_pureq(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_sl_enter(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_sr_enable(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_srte_enable(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_srte_policy_service(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_tls(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_tls_cipher_default(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_tls_cipher_disable(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_tls_cipher_enable(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_tlsv(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_trustpoint(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_ttl(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_vrf(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_aaa_authenticate(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_aaa_authorize(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_certid(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_enter(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_grpc_tunnel_addr_family(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_grpc_tunnel_dest_enter(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_grpc_tunnel_src_intf(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_grpc_tunnel_src_virtual_ip(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_grpc_tunnel_target(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_grpc_tunnel_vrf(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_laddr(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_local_conn(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_lport(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_maxreq(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_memory_limit(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_min_ka_intvl(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_name(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_notls(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_pureq(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_sl_enter(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_sr_enable(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_srte_enable(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_srte_policy_service(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_tlsv1disable(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_apply_tlsv1disable(const dravo_change_t *chg, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_tls(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_tls_cipher_disable(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_tls_cipher_enable(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_tlsv(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);
int tessald_cfg_verify_vrf(const dravo_change_t *chg, char **msg, int *accept, void *ctx, const mdt_cfg_keys_t *keys);

}  // extern "C"
