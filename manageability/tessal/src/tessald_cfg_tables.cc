// The daemon's configuration subtree "/cfg/gl/tessal/ord_A/grpc/": the
// node and leaf tables the telemetry library's dispatcher walks. The
// verifiers and appliers are in tessald_cfg.cc.
#include "tessald_cfg.h"

extern "C" {

// Describes a configuration subtree as data: a tree of path names whose leaves select a verifier
// and an applier. Each node row holds a name, a kind, the index of its first child, the index of
// its next sibling, a row number in the leaf table and a flag that is 1 on inner nodes; -1 means
// none. For the path ending in tls/mutual the walk goes 0, 1, 2, 3, then by sibling to 4, by child
// to 5 and by sibling to 6, whose leaf number 2 selects the third leaf row. Inserting a row shifts
// the indexes after it, so the links have to be renumbered.
const mdt_cfg_parse_node_t tessald_cfg_parse_arr[TESSALD_CFG_NODES] = {
    {"tessal", 1, 1, -1, -1, 1}, // 0
    {"ord_A", 1, 2, -1, -1, 1}, // 1
    {"grpc", 1, 3, -1, -1, 1}, // 2
    {"running", 1, -1, 4, 0, 0}, // 3
    {"tls", 1, 5, 8, -1, 1}, // 4
    {"enable", 1, -1, 6, 1, 0}, // 5
    {"mutual", 1, -1, 7, 2, 0}, // 6
    {"trustpoint", 1, -1, -1, 3, 0}, // 7
    {"notls", 1, -1, 9, 4, 0}, // 8
    {"certauth", 1, -1, 10, 5, 0}, // 9
    {"port", 1, -1, 11, 6, 0}, // 10
    {"vrf", 1, -1, 12, 7, 0}, // 11
    {"aaa", 1, 13, 17, -1, 1}, // 12
    {"authorization", 1, 14, 15, -1, 1}, // 13
    {"exec", 1, -1, -1, 8, 0}, // 14
    {"authentication", 1, 16, -1, -1, 1}, // 15
    {"login", 1, -1, -1, 9, 0}, // 16
    {"certid", 1, -1, 18, 10, 0}, // 17
    {"name", 1, -1, 19, 11, 0}, // 18
    {"address-family", 1, -1, 20, 12, 0}, // 19
    {"max-request-total", 1, -1, 21, 13, 0}, // 20
    {"max-request-per-user", 1, -1, 22, 14, 0}, // 21
    {"max-streams", 1, 23, 25, -1, 1}, // 22
    {"total", 1, -1, 24, 15, 0}, // 23
    {"per-user", 1, -1, -1, 16, 0}, // 24
    {"tls_cipher", 1, 26, 29, -1, 1}, // 25
    {"default", 1, -1, 27, 17, 0}, // 26
    {"disable", 1, -1, 28, 18, 0}, // 27
    {"enable", 1, -1, -1, 19, 0}, // 28
    {"dscp", 1, -1, 30, 20, 0}, // 29
    {"min_ka_intvl", 1, -1, 31, 21, 0}, // 30
    {"memory", 1, 32, 33, -1, 1}, // 31
    {"limit", 1, -1, -1, 22, 0}, // 32
    {"local-connection", 1, -1, 34, 23, 0}, // 33
    {"grpc_tunnel", 1, 35, 47, -1, 1}, // 34
    {"dest", 1, 36, -1, -1, 1}, // 35
    {nullptr, 2, 37, -1, -1, 1}, // 36
    {"port", 1, 38, -1, -1, 1}, // 37
    {nullptr, 5, 39, -1, -1, 1}, // 38
    {"enter", 1, -1, 40, 24, 0}, // 39
    {"addr_family", 1, -1, 41, 25, 0}, // 40
    {"vrf", 1, -1, 42, 26, 0}, // 41
    {"src-intf", 1, -1, 43, 27, 0}, // 42
    {"target", 1, -1, 44, 28, 0}, // 43
    {"source", 1, 45, -1, -1, 1}, // 44
    {"ipv4", 1, -1, 46, 29, 0}, // 45
    {"ipv6", 1, -1, -1, 30, 0}, // 46
    {"service-layer", 1, 48, 49, -1, 1}, // 47
    {"a", 1, -1, -1, 31, 0}, // 48
    {"tlsv1disable", 1, -1, 50, 32, 0}, // 49
    {"listen-addresses", 1, -1, 51, 33, 0}, // 50
    {"ttl", 1, -1, 52, 34, 0}, // 51
    {"sr", 1, 53, -1, -1, 1}, // 52
    {"enable", 1, -1, 54, 35, 0}, // 53
    {"te", 1, 55, -1, -1, 1}, // 54
    {"enable", 1, -1, 56, 36, 0}, // 55
    {"policy-service", 1, 57, -1, -1, 1}, // 56
    {"enable", 1, -1, -1, 37, 0}, // 57
};

// Rows are found by position alone: the fifth column of a node is an index here, so the two tables
// must be changed together. A null verifier marks a leaf with no check of its own, as with dscp
// and ttl. Several leaves may share a function: enable, mutual and trustpoint under tls, and also
// certauth, go through one verifier but have separate appliers, while rows 29 and 30, the ipv4 and
// ipv6 sources of a tunnel, share both. The listen addresses are the one leaf whose value is a
// tuple.
const mdt_cfg_term_t tessald_cfg_term_arr[TESSALD_CFG_LEAVES] = {
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_enter, tessald_cfg_apply_enter},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_tls, tessald_cfg_apply_tls},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_tls, tessald_cfg_apply_mutual},
    {MDT_CFG_VAL_TEXT, tessald_cfg_verify_tls, tessald_cfg_apply_trustpoint},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_notls, tessald_cfg_apply_notls},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_tls, tessald_cfg_apply_certauth},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_lport, tessald_cfg_apply_lport},
    {MDT_CFG_VAL_TEXT, tessald_cfg_verify_vrf, tessald_cfg_apply_vrf},
    {MDT_CFG_VAL_TEXT, tessald_cfg_verify_aaa_authorize, tessald_cfg_apply_aaa_authorize},
    {MDT_CFG_VAL_TEXT, tessald_cfg_verify_aaa_authenticate, tessald_cfg_apply_aaa_authenticate},
    {MDT_CFG_VAL_TEXT, tessald_cfg_verify_certid, tessald_cfg_apply_certid},
    {MDT_CFG_VAL_TEXT, tessald_cfg_verify_name, tessald_cfg_apply_name},
    {MDT_CFG_VAL_TEXT, nullptr, tessald_cfg_apply_address_family},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_maxreq, tessald_cfg_apply_maxreq},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_pureq, tessald_cfg_apply_pureq},
    {MDT_CFG_VAL_FIXED, nullptr, tessald_cfg_apply_max_streams},
    {MDT_CFG_VAL_FIXED, nullptr, tessald_cfg_apply_max_streams_per_user},
    {MDT_CFG_VAL_FIXED, nullptr, tessald_cfg_apply_tls_cipher_default},
    {MDT_CFG_VAL_TEXT, tessald_cfg_verify_tls_cipher_disable, tessald_cfg_apply_tls_cipher_disable},
    {MDT_CFG_VAL_TEXT, tessald_cfg_verify_tls_cipher_enable, tessald_cfg_apply_tls_cipher_enable},
    {MDT_CFG_VAL_FIXED, nullptr, tessald_cfg_apply_dscp},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_min_ka_intvl, tessald_cfg_apply_min_ka_intvl},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_memory_limit, tessald_cfg_apply_memory_limit},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_local_conn, tessald_cfg_apply_local_conn},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_grpc_tunnel_dest_enter, tessald_cfg_apply_grpc_tunnel_dest_enter},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_grpc_tunnel_addr_family, tessald_cfg_apply_grpc_tunnel_addr_family},
    {MDT_CFG_VAL_TEXT, tessald_cfg_verify_grpc_tunnel_vrf, tessald_cfg_apply_grpc_tunnel_vrf},
    {MDT_CFG_VAL_TEXT, tessald_cfg_verify_grpc_tunnel_src_intf, tessald_cfg_apply_grpc_tunnel_src_intf},
    {MDT_CFG_VAL_TEXT, tessald_cfg_verify_grpc_tunnel_target, tessald_cfg_apply_grpc_tunnel_target},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_grpc_tunnel_src_virtual_ip, tessald_cfg_apply_grpc_tunnel_src_virtual_ip},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_grpc_tunnel_src_virtual_ip, tessald_cfg_apply_grpc_tunnel_src_virtual_ip},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_sl_enter, tessald_cfg_apply_sl_enter},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_tlsv1disable, tessald_cfg_apply_tlsv1disable},
    {MDT_CFG_VAL_TUPLE, tessald_cfg_verify_laddr, tessald_cfg_apply_laddr},
    {MDT_CFG_VAL_FIXED, nullptr, tessald_cfg_apply_ttl},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_sr_enable, tessald_cfg_apply_sr_enable},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_srte_enable, tessald_cfg_apply_srte_enable},
    {MDT_CFG_VAL_FIXED, tessald_cfg_verify_srte_policy_service, tessald_cfg_apply_srte_policy_service},
};

// Ties both tables together for the dispatcher. Only the leaf count travels with them, so nothing
// here bounds the node links, and a wrong child or sibling index would not be caught by this
// structure. The array sizes come from the constants in their declarations: too many rows fail to
// compile, but too few leave zero-filled rows at the end, and in the node table a zero link means
// node 0, not none.
const mdt_cfg_bgen_t tessald_cfg_bgen_data = {tessald_cfg_parse_arr, tessald_cfg_term_arr, TESSALD_CFG_LEAVES};

}  // extern "C"
