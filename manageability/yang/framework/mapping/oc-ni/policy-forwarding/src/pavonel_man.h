// libpavonel: OpenConfig network-instance policy forwarding to native
// policy-manager, policy-based-routing, interface and VRF-policy
// configuration and back. No registration and no walkers: the outside
// network-instance walkers bind every callback by name. Files:
// ymap_ocni_pf_util.cc (frame, shared conversions, data store),
// ymap_ocni_pf_validate.cc (rule consistency), ymap_ocni_pf_policy.cc
// (policies and rules), ymap_ocni_pf_unbuilt.cc (the callbacks whose
// mapping is not built yet: they refuse edits and read nothing).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bag.h"
#include "ocqos_records_bag.h"
#include "yfw_map.h"

#define PF_POLICYMGR_MODULE "Zorvane-Kelvo-Vesk-infra-policymgr-cfg"
#define PF_NO_DRAVO ((zumet)0x8081c200u)
#define YFW_MAP_ERR_NATIVE_KEY ((zumet)0xaaf2fa00u) /* a key of a native answer missing */
#define PF_NAME_MAX 256

#define PF_POLICY_LIST "/network-instances/network-instance/policy-forwarding/policies/policy"
#define PF_RULE_LIST PF_POLICY_LIST "/rules/rule"
#define PF_MATCH "/policy-manager/class-maps/class-map/match/"

#define PF_EXPORT extern "C" __attribute__((visibility("default")))

// The frame every callback opens with: context assertion, "Start", and the
// argument check (whose return is preceded by "End" too).
#define PF_FRAME(ctx, node, out)                                                                                    \
    YFW_MAP_ASSERT_CTX(ctx);                                                                                        \
    YFW_TRC(ctx, "Start");                                                                                          \
    if (!(node) || !(out)) {                                                                                        \
        YFW_ERR(ctx, "Invalid arguments passed!");                                                                  \
        yfw_oc_error_path(ctx);                                                                                     \
        YFW_TRC(ctx, "End");                                                                                        \
        return YFW_MAP_ERR_INVALID_ARGS;                                                                            \
    }
#define PF_TAG_TRACE(ctx, node)                                                                                     \
    YFW_TRC(ctx, "tag: '%s', operation: '%s'", (node)->tag ? (node)->tag : "", pf_oc_get_opstr(ctx, node))
// An exported callback that opens with the frame (and, tagged, the tag
// line), then answers call's status (call names ctx, node and out) after
// "End".
#define PF_FRAMED_CB_(name, tag, call)                                                                              \
    PF_EXPORT zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)                  \
    {                                                                                                               \
        PF_FRAME(ctx, node, out);                                                                                   \
        if (tag)                                                                                                    \
            PF_TAG_TRACE(ctx, node);                                                                                \
        zumet s = call;                                                                                             \
        YFW_TRC(ctx, "End");                                                                                        \
        return s;                                                                                                   \
    }
#define PF_TAGGED_CB(name, call) PF_FRAMED_CB_(name, true, call)
#define PF_FRAMED_CB(name, call) PF_FRAMED_CB_(name, false, call)

typedef enum pf_oc_rule_type_en {
    PF_RULE_ETHERTYPE = 1,
    PF_RULE_IPV4_PROTOCOL = 2,
    PF_RULE_IPV4_DSCP = 3,
    PF_RULE_IPV6_PROTOCOL = 4,
    PF_RULE_IPV6_DSCP = 5,
    PF_RULE_IPV4_SOURCE_IP = 6,
    PF_RULE_IPV4_DESTINATION_IP = 7,
    PF_RULE_IPV6_SOURCE_IP = 8,
    PF_RULE_IPV6_DESTINATION_IP = 9,
    PF_RULE_SOURCE_PORT = 10,
    PF_RULE_DESTINATION_PORT = 11,
    PF_RULE_SOURCE_MAC = 12,
    PF_RULE_DESTINATION_MAC = 13,
} pf_oc_rule_type_en;

typedef enum pf_oc_req_rule_af_type { PF_OC_REQ_AF_IPV4 = 1, PF_OC_REQ_AF_IPV6 = 2 } pf_oc_req_rule_af_type;
typedef enum pf_vesk_rule_af_type_en { PF_VESK_AF_IPV4 = 1, PF_VESK_AF_IPV6 = 2 } pf_vesk_rule_af_type_en;
typedef enum pf_match_ethertype_en { PF_ETHERTYPE_IPV4 = 1, PF_ETHERTYPE_IPV6 = 2 } pf_match_ethertype_en;

// Native match kinds the library understands.
enum {
    PF_MATCH_IPV4_DSCP = 1,
    PF_MATCH_IPV6_DSCP = 3,
    PF_MATCH_PROTO = 17,
    PF_MATCH_SRC_MAC = 34,
    PF_MATCH_DST_MAC = 35,
    PF_MATCH_SRC_IPV4 = 62,
    PF_MATCH_DST_IPV4 = 63,
    PF_MATCH_SRC_IPV6 = 64,
    PF_MATCH_DST_IPV6 = 65,
    PF_MATCH_SRC_PORT = 67,
    PF_MATCH_DST_PORT = 68,
    PF_MATCH_ETHERTYPE = 89,
};

extern "C" {

// Exported utilities.
const char *pf_oc_get_opstr(yfw_map_ctx ctx, const ondel_yfw_datatree *node);
zumet pf_util_validate_network_instance(yfw_map_ctx ctx, const ondel_yfw_datatree *node);
const ondel_yfw_datatree *pf_util_find_ancestor_node(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                     const char *name);
zumet pf_util_perform_xpath_operation(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *ns, uint32_t op,
                                      uint32_t type, const char *xpath, const char *value);
zumet pf_util_set_identityref_ns(yfw_map_ctx ctx, ondel_yfw_datatree *node, const char *ns);
zumet pf_util_get_l2_ethertype_matchtype(yfw_map_ctx ctx, const ondel_yfw_datatree *node, uint32_t *out);
const char *pf_util_vesk_oc_protocol_value(const ondel_yfw_datatree *node);
const char *pf_util_get_vesk_afi_name(const char *name);
const char *pf_util_get_oc_afi_name(const char *name);

// The network-instance library's name of the request's instance.
const char *ymap_oc_ni_get_vrf_name(yfw_map_ctx ctx, const ondel_yfw_datatree *node);
}

// Internal utilities.
#define PF_INTERNAL __attribute__((visibility("hidden")))
PF_INTERNAL const char *pf_oc_convert_ethertype(yfw_map_ctx ctx, const char *value);
PF_INTERNAL zumet pf_get_item_from_dravo(yfw_map_ctx ctx, const char *item, void **data, uint32_t *len);
PF_INTERNAL void pf_get_class_match_mask(const class_match_info_st_t *list, uint32_t count, uint32_t *mask);
PF_INTERNAL const char *pf_get_dscp_name(uint32_t value);
PF_INTERNAL const char *pf_oc_get_rule_type_str(uint32_t kind);
PF_INTERNAL const char *pf_get_match_type_str(uint32_t kind);

// Shared helpers of the callbacks.
inline uint32_t pf_children(const ondel_yfw_datatree *n)
{
    return yfw_node_child_count(n);
}
PF_INTERNAL const char *pf_ns(void);
PF_INTERNAL bool pf_is_read(yfw_map_ctx ctx);
PF_INTERNAL bool pf_is_get_oper(yfw_map_ctx ctx);
PF_INTERNAL void pf_set_message(yfw_map_ctx ctx, const char *text);
PF_INTERNAL const char *pf_key(yfw_map_ctx ctx, const char *list, const char *leaf);
// Sets the edit operation that the adds with node as source take.
inline void pf_set_op(const ondel_yfw_datatree *node, uint32_t op)
{
    auto *w = const_cast<ondel_yfw_datatree *>(node);
    w->op = op;
    w->flags |= YFW_NODE_OP;
}
PF_INTERNAL zumet pf_add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
                         const ondel_yfw_datatree *src, int list_flag);
// The data-store guard: true when binding may go ahead.
PF_INTERNAL bool pf_dravo_guard(void);
// A name as one data-store path component (encoded); false when it cannot be.
PF_INTERNAL bool pf_store_component(const char *name, char *buf, size_t size);
// The rule's class map from the store, decoded: 0, or the read or decode
// status, with how far it got in *stage. *rec is filled only when decoded;
// the caller releases it with pf_class_map_free (which answers the
// release's status).
enum { PF_CMAP_UNREAD = 0, PF_CMAP_UNDECODED = 1, PF_CMAP_DECODED = 2 };
PF_INTERNAL zumet pf_class_map_read(yfw_map_ctx ctx, const char *seq, const char *policy, class_map_bg_t *rec,
                                    int *stage, char *item, size_t item_size);
PF_INTERNAL zumet pf_class_map_free(yfw_map_ctx ctx, class_map_bg_t *rec);

// The rule's class map for a read-back: 0 with *have set when it was read
// and is a traffic class map with matches (release it with
// pf_class_map_free); tolerant (strict false), a class map that cannot be
// read gives 0 without *have. get_msg logs an undecodable record as a read
// failure.
PF_INTERNAL zumet pf_class_map_load(yfw_map_ctx ctx, bool strict, bool get_msg, class_map_bg_t *rec, bool *have);

// Rule validation.
PF_INTERNAL zumet pf_validate_oc_input(yfw_map_ctx ctx, const ondel_yfw_datatree *node, uint32_t kind);
PF_INTERNAL zumet pf_validate_oc_req_params(yfw_map_ctx ctx, const ondel_yfw_datatree *node, uint32_t *af);
PF_INTERNAL zumet pf_validate_oc_req_ipv4_or_ipv6_config_chain(yfw_map_ctx ctx, const ondel_yfw_datatree *config,
                                                              int *protocol);
PF_INTERNAL int pf_is_match_last_af_type(yfw_map_ctx ctx);
PF_INTERNAL zumet pf_get_class_map_af_type(yfw_map_ctx ctx, const char *seq, const char *policy,
                                           const class_match_info_st_t *list, uint32_t count, uint32_t *af);
PF_INTERNAL const char *pf_oc_ethertype_native_name(const char *number);

// Address conversions: a prefix length to a dotted netmask, a stored
// network-order word to dotted text (buffers of 16 characters).
PF_INTERNAL void pf_prefix_len_to_netmask(const char *length, char *buf);
PF_INTERNAL void pf_ipv4_to_text(uint32_t word, char *buf);

// The prefix length of a dotted netmask, octet by octet.
PF_INTERNAL int pf_vesk_oc_netmask_to_prefix_length(const char *mask);

// Policies.
PF_INTERNAL const char *pf_get_policy_type(yfw_map_ctx ctx);
