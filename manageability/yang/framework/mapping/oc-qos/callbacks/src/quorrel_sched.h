// Scheduler rule propagation and per-interface look-ups shared by the
// scheduler-policy callbacks and the interface output scheduler policy.
#pragma once

#include "quorrel_man.h"

// Is the node being deleted (delete or remove)?
QUORREL_INTERNAL bool quorrel_deleting(const ondel_yfw_datatree *n);

// The output tree is the last parameter here but the third in
// ocqos_policy_intf_map_rules_action_update. The policy map, class map and level are all plain
// strings, so the compiler accepts them in a wrong order.
QUORREL_INTERNAL zumet ocqos_priority_in_pmap_rule_update(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                          const char *pmap, const char *cmap, const char *level,
                                                          ondel_yfw_datatree *out);
QUORREL_INTERNAL zumet ocqos_bandwidth_info_in_pmap_rule_update(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                                const char *pmap, const char *cmap,
                                                                const char *ratio, ondel_yfw_datatree *out);
// No policy map is named, unlike in the two functions above. The order is weight, then level, both
// as text.
QUORREL_INTERNAL zumet ocqos_policy_intf_map_rules_action_update(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                                 ondel_yfw_datatree *out, const char *cmap,
                                                                 const char *weight, const char *level);
// *strict 1 when the scheduler in hand is STRICT. A stored sequence map that
// cannot be listed, read or decoded is the caller's failure, not a "no".
QUORREL_INTERNAL zumet check_for_strict_priority(yfw_map_ctx ctx, int *strict);
// The result is a plain int and not a zumet status, so do not hand it on as an error code.
QUORREL_INTERNAL int check_bandwidth_ratio_limit(yfw_map_ctx ctx, const char *text);
// The add and delete forms have identical signatures, so calling the wrong one still compiles; the
// class map comes before the source node in both.
QUORREL_INTERNAL zumet ocqos_class_info_in_pmap_intf_rule_list_datatree_add(yfw_map_ctx ctx, const char *cmap,
                                                                             const ondel_yfw_datatree *src,
                                                                             ondel_yfw_datatree *out);
QUORREL_INTERNAL zumet ocqos_class_info_in_pmap_intf_rule_list_datatree_delete(yfw_map_ctx ctx, const char *cmap,
                                                                                const ondel_yfw_datatree *src,
                                                                                ondel_yfw_datatree *out);
// Two results come back through parameters besides the status: text in cmap, which has no size and
// so needs room for a full native name, and a node pointer in rule.
QUORREL_INTERNAL zumet ocqos_cmap_search_from_pmaptree(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *id,
                                                       char *cmap, const ondel_yfw_datatree *seed,
                                                       ondel_yfw_datatree **rule);
QUORREL_INTERNAL zumet ocqos_search_pmap_and_datatree_add(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                          ondel_yfw_datatree *out, const char *p);
// The finding comes back in in_use, apart from the status. Test the status first, since a failed
// search gives no reason to rely on in_use.
QUORREL_INTERNAL zumet ocqos_search_pmap_attached_to_interface(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                               ondel_yfw_datatree *out, const char *p,
                                                               uint32_t *in_use);
// This search takes a class map, while the similar ones around it take p; the types are the same,
// so the compiler does not catch a mix-up.
QUORREL_INTERNAL zumet ocqos_search_qm_intf_policy_attached_to_interface(yfw_map_ctx ctx,
                                                                         const ondel_yfw_datatree *src,
                                                                         ondel_yfw_datatree *out, const char *cmap);
QUORREL_INTERNAL zumet ocqos_search_policy_attached_to_interface(yfw_map_ctx ctx, const ondel_yfw_datatree *src,
                                                                 ondel_yfw_datatree *out, const char *p);
// 1 when the output deletes policy map P (a child of its entry is deleted).
QUORREL_INTERNAL int ocqos_check_pmap_name_in_delete(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                     ondel_yfw_datatree *out, const char *p);
