// Queue management: the per-request context's caches and profile
// databases, and the helpers the profile, interface-queue and
// per-interface-copy translations share.
#pragma once

#include "quorrel_man.h"
#include "yfw_lib_ext.h"

// The four settings are kept as text in fixed 300-byte arrays inside the struct, so a value has
// room for 299 characters and its terminating null, and assigning one qm_profile to another copies
// the text itself.
struct qm_profile {
    char min_threshold[QUORREL_NAME_MAX];
    char max_threshold[QUORREL_NAME_MAX];
    char drop_probability[QUORREL_NAME_MAX];
    char ecn[QUORREL_NAME_MAX];
    uint32_t wred;
    uint32_t red;
};

// Merge is 0, so a zero-filled database entry reads as a merge; delete and replace have to be set
// explicitly.
enum qm_req_action_t : uint32_t { QM_REQ_MERGE = 0, QM_REQ_DELETE = 1, QM_REQ_REPLACE = 2 };

// The name is held in the entry itself, not pointed to, so an entry does not depend on the
// lifetime of the string it was made from. With link first, the list element and the entry share
// one address.
struct qm_policy_map_cache_entry {
    queue_elem_t link;
    char name[QUORREL_NAME_MAX];
};
using intf_qm_policy_map_cache_entry = qm_policy_map_cache_entry;

// The profile is embedded by value, so each entry carries its own full set of settings beside the
// requested action.
struct qm_profile_db_entry {
    queue_elem_t link;
    char name[QUORREL_NAME_MAX];
    qm_req_action_t action;
    uint32_t update;
    qm_profile profile;
};

// Unlike qm_profile_db_entry, this one has two independent flags instead of one action and holds
// no settings, only the name.
struct intf_qm_profile_db_entry {
    queue_elem_t link;
    char name[QUORREL_NAME_MAX];
    uint32_t deleted;
    uint32_t replace;
};

// A plain struct with no constructor or destructor: declaring one sets no flag and prepares no
// queue, and dropping one releases no queue entries. Whoever creates it has to do both.
struct qos_local_ctx {
    uint32_t req_replace, req_delete;
    uint32_t intf_replace, intf_delete;
    uint32_t qmp_replace, qmp_delete;
    ondel_yfw_datatree *intf_subtree;
    ondel_yfw_datatree *qmp_subtree;
    // Both policy-map caches hold the same entry type, so the compiler does not notice an entry
    // put into the wrong queue.
    queue_head_t qm_policy_map_cache;
    queue_head_t intf_qm_policy_map_cache;
    queue_head_t qm_req_profile_db;
    queue_head_t intf_qm_req_profile_db;
};

// The request's context, none outside an edit's build.
QUORREL_INTERNAL qos_local_ctx *quorrel_local_ctx(yfw_map_ctx ctx);

// The result is a writable pointer to an entry, not a copy, so a change made through it reaches
// whatever else uses that entry.
QUORREL_INTERNAL qm_profile_db_entry *qm_profile_db_find(yfw_map_ctx ctx, const char *name);
QUORREL_INTERNAL int ocqos_find_pmap_in_qm_policy_map_cache(yfw_map_ctx ctx, const char *name);
// The buffer out comes without a size. Cached names take up to 300 bytes with the null, so callers
// should provide QUORREL_NAME_MAX.
QUORREL_INTERNAL zumet ocqos_find_partial_pmap_in_qm_intf_policy_map_cache(yfw_map_ctx ctx, const char *prefix,
                                                                           char *out);
QUORREL_INTERNAL intf_qm_profile_db_entry *intf_qm_profile_db_find(yfw_map_ctx ctx, const char *name);
QUORREL_INTERNAL intf_qm_profile_db_entry *intf_qm_profile_db_find_partial(yfw_map_ctx ctx, const char *text);
QUORREL_INTERNAL int can_delete_qm_profile(yfw_map_ctx ctx, const char *profile);
QUORREL_INTERNAL zumet ocqos_get_qm_pmap_from_dravo(yfw_map_ctx ctx, const char *pmap, qm_profile *out);
QUORREL_INTERNAL zumet ocqos_get_qm_profile(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                                            const char *profile, const char *unused, qm_profile *prof);
// Destination first and source second, as with memcpy.
QUORREL_INTERNAL zumet ocqos_copy_qm_profile(qm_profile *dst, const qm_profile *src);
// It takes no context, so the answer can rest only on the two strings and not on the request's
// caches.
QUORREL_INTERNAL int intf_policy_has_qm_profile(const char *pname, const char *profile);
// 1 when name begins with prefix (at most 300 characters compared).
QUORREL_INTERNAL int quorrel_begins(const char *name, const char *prefix);
// 1 when name ends with "__" and profile.
QUORREL_INTERNAL int quorrel_ends_profile(const char *name, const char *profile);

// Interface queue management and the per-interface copies.
QUORREL_INTERNAL zumet delete_qm_profile(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                                         const char *profile);
QUORREL_INTERNAL zumet update_qm_int_pmap(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                                          const char *profile);
// The interface key callback calls this last on a delete, after writing the interface's name and
// active keys, and returns its status as its own. No interface name is passed, only the context
// and the node.
QUORREL_INTERNAL zumet ocqos_delete_all_queues_by_intf(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                       ondel_yfw_datatree *out);
// Called once after the sweep over the stored interfaces, not once for each of them.
QUORREL_INTERNAL zumet ocqos_delete_all_qm_intf_pmaps(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                      ondel_yfw_datatree *out);
QUORREL_INTERNAL zumet ocqos_delete_qm_intf_pmap(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                 ondel_yfw_datatree *out, const char *name);
QUORREL_INTERNAL zumet ocqos_delete_qm_intf_pmap_by_intf_queue(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                               ondel_yfw_datatree *out, const char *queue);
QUORREL_INTERNAL zumet ocqos_delete_qm_intf_pmap_by_queue_in_edit_flow(yfw_map_ctx ctx,
                                                                       const ondel_yfw_datatree *node,
                                                                       ondel_yfw_datatree *out, const char *unused);
// Both profile and pname are written by the callee and neither has a size, so each needs a buffer
// for a full native name.
QUORREL_INTERNAL zumet ocqos_get_pname_from_ctx(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                ondel_yfw_datatree *out, char *profile, char *pname);
QUORREL_INTERNAL zumet ocqos_create_pmap(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                                         const qm_profile *prof, const char *pname);
QUORREL_INTERNAL zumet ocqos_create_polintf_map(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                ondel_yfw_datatree *out, const qm_profile *prof, const char *unused);
QUORREL_INTERNAL zumet ocqos_qm_to_polintf_update(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                  ondel_yfw_datatree *out, const qm_profile *prof,
                                                  const char *pname);
// Here the profile is a writable work area, whereas the neighbouring functions take it as const;
// do not pass settings that must stay unchanged.
QUORREL_INTERNAL zumet ocqos_get_wred_from_dravo_update_intf_policy(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                    ondel_yfw_datatree *out, const char *queue,
                                                                    qm_profile *work, const char *ifname);
QUORREL_INTERNAL zumet ocqos_sch_delete_wred_from_intfpol(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                          ondel_yfw_datatree *out, const char *profile,
                                                          const char *pname);
