// Helpers of the hand-written functions of libquorrel: the callback frame
// (context assertion, Start line, argument check) and the namespaces.
#pragma once

#include "yfw_map.h"
#include "ocqos_names.h"

#define QUORREL_OC_NS "http://openconfig.net/yang/qos"
#define QUORREL_PMGR_MODULE "Zorvane-Kelvo-Vesk-infra-policymgr-cfg"
#define QUORREL_IFMGR_MODULE "Zorvane-Kelvo-Vesk-ifmgr-cfg"
#define QUORREL_QOSMA_MODULE "Zorvane-Kelvo-Vesk-qos-ma-cfg"
#define QUORREL_OPER_MODULE "Zorvane-Kelvo-Vesk-PRIVATE-oc-qos-oper"

// Start line and argument check of a hand-written function; returns from
// the caller with 0xaaf2a000 when node or out is missing.
#define QUORREL_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

// Helpers shared inside the library only: not for the framework to bind.
#define QUORREL_INTERNAL extern "C" __attribute__((visibility("hidden")))

// The native namespace every policy-manager path is written in.
#define QUORREL_PMGR_NS yfw_map_native_ns(QUORREL_PMGR_MODULE)

// Request kinds that read (get-config, get).
inline bool quorrel_read_kind(yfw_map_ctx ctx)
{
    const yfw_map_request *r = ctx ? ctx->request : nullptr;
    const uint32_t k = r && r->request_msg ? r->request_msg->kind : 0;
    return k == YFW_MAP_REQ_GET_CONFIG || k == YFW_MAP_REQ_GET;
}

// The edit operation of a node the callback rewrites (request nodes are the
// framework's and writable; the hooks pass them as const).
inline void quorrel_set_op(const ondel_yfw_datatree *node, uint32_t op)
{
    ondel_yfw_datatree *n = const_cast<ondel_yfw_datatree *>(node);
    n->op = op;
    n->flags |= YFW_NODE_OP;
}

// Names of native objects: 300-byte buffers, interface names 64.
#define QUORREL_NAME_MAX 300
#define QUORREL_IFNAME_MAX 64

QUORREL_INTERNAL zumet ocqos_policy_map_list_datatree_add_or_del(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                 ondel_yfw_datatree *out, const char *pmap);
QUORREL_INTERNAL zumet ocqos_class_info_in_pmap_rule_update(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                            ondel_yfw_datatree *out, const char *pmap,
                                                            const char *cmap);
QUORREL_INTERNAL zumet ocqos_class_info_in_pmap_rule_update_two(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                ondel_yfw_datatree *out, const char *cmap);
QUORREL_INTERNAL zumet ocqos_cmap_search_not_deleted_list(yfw_map_ctx ctx, ondel_yfw_datatree *tree,
                                                          ondel_yfw_datatree **found, const char *list_path,
                                                          const char *key_value, const char *key, const char *ns);
QUORREL_INTERNAL void ocqos_concat_policyname_and_seqnum(yfw_map_ctx ctx, char *buf, const char *seq);
QUORREL_INTERNAL void ocqos_policyname_and_seqinfix_concat(yfw_map_ctx ctx, const char *pname, char *buf);
QUORREL_INTERNAL void ocqos_policyname_and_intfinfix_concat(yfw_map_ctx ctx, const char *pname, char *buf);
QUORREL_INTERNAL zumet ocqos_policyname_and_intfname_concat(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                            ondel_yfw_datatree *out, const char *ifname, char *buf);
QUORREL_INTERNAL void ocqos_concat_queue_name(yfw_map_ctx ctx, char *buf, const char *qname);
QUORREL_INTERNAL zumet ocqos_interface_name(yfw_map_ctx ctx, char *buf);
QUORREL_INTERNAL void convert_to_internal_ifname_qos(const void *ignored, char *buf, const char *name);

// Stored policy-manager records (reading steps shared by every reader).
struct dravo_conn;
// Reads and decodes "policymap|classmap/type/0x1/name/<name>/def" into rec
// (a policy_map_bg_t or class_map_bg_t); the caller frees it with
// quorrel_record_free. 0, the data store's status or the decoder's.
QUORREL_INTERNAL zumet quorrel_record_read(yfw_map_ctx ctx, bool policy_map, const char *name, void *rec);
QUORREL_INTERNAL void quorrel_record_free(yfw_map_ctx ctx, bool policy_map, void *rec);
// A status of quorrel_record_read that is the record decoder's (the item was read).
inline bool quorrel_decode_failure(zumet s) { return (s >> 16) == 0x41a0u; }
// The names under "policymap|classmap/type/0x1/name/", decoded, in list order.
// quiet_missing: nothing stored is not logged (it is an empty list to the caller).
QUORREL_INTERNAL zumet quorrel_record_names(yfw_map_ctx ctx, bool policy_map, char ***names, uint32_t *count,
                                            bool quiet_missing = false);
QUORREL_INTERNAL void quorrel_record_names_free(char **names, uint32_t count);

// The queue class maps' traffic classes (entry i: class i + 1), process-wide.
#define QUORREL_TRAFFIC_CLASSES 7
extern "C" char traffic_class_map[QUORREL_TRAFFIC_CLASSES][QUORREL_NAME_MAX];
// Rebuilds the table from the stored class maps (once per edit, from the
// context build); later calls of the same edit find it built.
QUORREL_INTERNAL zumet oc_queu_sync_from_dravo(yfw_map_ctx ctx);
QUORREL_INTERNAL zumet ocqos_queue_table_rebuild(yfw_map_ctx ctx);
QUORREL_INTERNAL zumet ocqos_map_get_free_traffic_class(yfw_map_ctx ctx, const char *cmap, uint32_t *tc);
// The traffic class of a decoded class map: the min of the first range of
// its first traffic-class match, 0 when none.
QUORREL_INTERNAL uint32_t quorrel_class_map_traffic_class(const void *class_map);

// Out of memory in the translation.
#define YFW_MAP_ERR_OUT_OF_MEMORY_QOS ((zumet)0xaaf2a400u)
// Sets the request's error node (node's tag) and message, records the error
// path; answers 0xaaf2f400.
QUORREL_INTERNAL zumet ocqos_add_custom_errMsg(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *msg);

// Writes one policy-manager path (yfw_map_datatree_add_path_flagged in the
// native namespace). The key leaves of policy maps, class maps and rules
// (name, type, class-name, class-type) are marked as keys, so entries of
// one list stay apart wherever the tree is kept.
QUORREL_INTERNAL zumet quorrel_pm_add(yfw_map_ctx ctx, ondel_yfw_datatree *tree, const char *path, const char *value,
                                      const ondel_yfw_datatree *src, int list_flag);

// Native to OpenConfig (policy maps and class maps).
QUORREL_INTERNAL void check_sequence_number_in_policymap(yfw_map_ctx ctx, const char *pmap, char *name_out,
                                                         char *seq_out);
QUORREL_INTERNAL void check_intf_in_policymap(yfw_map_ctx ctx, const char *pmap, char *name_out);
// term: the term id of the rule (its class name before the family marker).
QUORREL_INTERNAL zumet ocqos_classifier_set_traffic_class(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                          ondel_yfw_datatree *out, const char *term);
QUORREL_INTERNAL zumet ocqos_callback_convert_policy_to_qm_profile_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                        ondel_yfw_datatree *out,
                                                                        yfw_map_node_operation *op);
QUORREL_INTERNAL zumet ocqos_callback_convert_policy_to_qm_intf_profile_high(yfw_map_ctx ctx,
                                                                             const ondel_yfw_datatree *node,
                                                                             ondel_yfw_datatree *out,
                                                                             yfw_map_node_operation *op);
QUORREL_INTERNAL zumet ocqos_oper_outputqueues_outputqueue_list(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                ondel_yfw_datatree *out);
