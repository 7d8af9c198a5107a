// Queue-management helpers: the per-interface queue-management policy maps
// and the random-detect values of a queue's rule in the interface's output
// policy (its copy of a scheduler policy). Removing values writes the stored
// ones again under a remove operation.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "quorrel_qm.h"
#include "quorrel_sched.h"

// Builds, updates and removes the queue-management settings of an interface in two places: policy
// maps named "oc_intf<interface>__<queue>__<profile>", and the random-detect leaves inside the
// interface's output policy copy. Removal functions find map names in the request's cache and
// write them under a remove operation. Update functions read the copy's name and its stored values
// from Dravo, write the old values as removals, then write the new ones. Map and class entries
// must be in the output before values can be placed under them. The input node's operation is
// shared state: functions switch it between merge, remove and the saved one as they write.
extern "C" dravo_conn_t ocqos_cfg_dravo_connid;

namespace {

// The input node's operation, changed while entries are written and given
// back where the callers expect it.
uint32_t qmu_op_of(const ondel_yfw_datatree *n) { return n->op; }

// Reads the interface-id from the request context. The result can be null, and callers test it
// before use.
char *qmu_interface_id(yfw_map_ctx ctx)
{
    char *id = nullptr;
    id = yfw_map_node_value(ctx, "/qos/interfaces/interface", "interface-id");
    return id;
}

// Reads the queue name from the request context; null when the context has none, which callers
// treat in different ways.
char *qmu_queue_name(yfw_map_ctx ctx)
{
    char *q = nullptr;
    q = yfw_map_node_value(ctx, "/qos/interfaces/interface/output/queues/queue", "name");
    return q;
}

// The context's internal interface name, or a client error.
zumet qmu_context_ifname(yfw_map_ctx ctx, const ondel_yfw_datatree *node, char *ifn)
{
    const char *id = qmu_interface_id(ctx);
    if (!id)
        return ocqos_add_custom_errMsg(ctx, node, "interface-id value is empty");
    // The converter's outcome is judged by the buffer alone, so it is emptied first; a name still
    // empty afterwards means the conversion failed. The buffer must hold QUORREL_IFNAME_MAX bytes.
    ifn[0] = '\0';
    convert_to_internal_ifname_qos(nullptr, ifn, id);
    if (!ifn[0])
        return ocqos_add_custom_errMsg(ctx, node, "convert intf name  to internal failed");
    return 0;
}


bool qmu_tagged(const ondel_yfw_datatree *n, const char *t)
{
    return (n->flags & YFW_NODE_TAG) && n->tag && strcmp(n->tag, t) == 0;
}

// The random-detect leaves of a profile below one rule node.
zumet qmu_write_profile_under_rule(yfw_map_ctx ctx, ondel_yfw_datatree *rule, const ondel_yfw_datatree *src,
                               const qm_profile *p)
{
    // An empty text means "not set", while "0" is a value and is written. The random-detect
    // container is added only if at least one of its three values is set, so a profile with
    // nothing but ECN gets no empty container.
    zumet s = 0;
    if (p->min_threshold[0] || p->max_threshold[0] || p->drop_probability[0])
        s = quorrel_pm_add(ctx, rule, "/random-detect", nullptr, src, 1);
    // Each value travels with its unit. A minimum of "1000" gives threshold-min-value 1000 and
    // threshold-min-units bytes; an empty maximum gives neither of its two leaves.
    if (p->min_threshold[0]) {
        YFW_MAP_TRY(quorrel_pm_add(ctx, rule, "/random-detect/threshold-min-value", p->min_threshold, src, 0));
        YFW_MAP_TRY(quorrel_pm_add(ctx, rule, "/random-detect/threshold-min-units", "bytes", src, 0));
    }
    if (p->max_threshold[0]) {
        YFW_MAP_TRY(quorrel_pm_add(ctx, rule, "/random-detect/threshold-max-value", p->max_threshold, src, 0));
        YFW_MAP_TRY(quorrel_pm_add(ctx, rule, "/random-detect/threshold-max-units", "bytes", src, 0));
    }
    if (p->drop_probability[0]) {
        YFW_MAP_TRY(quorrel_pm_add(ctx, rule, "/random-detect/probability", p->drop_probability, src, 0));
        YFW_MAP_TRY(quorrel_pm_add(ctx, rule, "/random-detect/probability-unit", "percent", src, 0));
    }
    // Only "true" produces a node. "false" or an empty text writes nothing, so it does not by
    // itself remove an ecn-red that is already there.
    if (yfw_map_do_these_match(p->ecn, "true"))
        YFW_MAP_TRY(quorrel_pm_add(ctx, rule, "/ecn-red", nullptr, src, 1));
    return s;
}

// The values of one wred action into a work profile (the last entry's win).
void qmu_profile_of_action(yfw_map_ctx ctx, const policymgr_type182_t *a, qm_profile *p)
{
    // With no entries the three values keep what the caller had in the profile, so a reused
    // profile must be cleared between actions. Stored zeros become "0", which later counts as set.
    const auto &w = a->actp.value.u.wred.value;
    for (uint32_t i = 0; i < w.count; i++) {
        snprintf(p->min_threshold, sizeof p->min_threshold, "%d", (int)w.data[i].min_threshold.value);
        snprintf(p->max_threshold, sizeof p->max_threshold, "%d", (int)w.data[i].max_threshold.value);
        snprintf(p->drop_probability, sizeof p->drop_probability, "%d", (int)w.data[i].probability.value);
        YFW_TRC(ctx, "\n%s %s %s", p->min_threshold, p->max_threshold, p->drop_probability);
    }
    // ECN comes from the lowest bit of the action's flags, not from the entries, so it is set even
    // when there are none.
    snprintf(p->ecn, sizeof p->ecn, "%s", (a->flags & 0x1) ? "true" : "false");
}

// Gives the rule's class name, or null when the discriminator says the union holds something else.
// Callers must handle null before comparing.
const char *qmu_rule_name(const policy_class_info_bg_t *r)
{
    return r->cl_encode.value.disc == 0 ? r->cl_encode.value.u.class_name.value : nullptr;
}

// Does any interface of the request, or its output, carry a replace?
bool qmu_request_replaces_interfaces(yfw_map_ctx ctx)
{
    qos_local_ctx *l = quorrel_local_ctx(ctx);
    const ondel_yfw_datatree *t = l ? l->intf_subtree : nullptr;
    for (uint32_t i = 0; yfw_node_has_children(t) && i < t->child_count; i++) {
        const ondel_yfw_datatree *itf = &t->children[i];
        if (!itf->tag || strcmp(itf->tag, "interface") != 0)
            continue;
        // The answer covers the whole request: a replace on a different interface counts too.
        // Replaces deeper than the output node are not looked at.
        if (yfw_map_is_request_replace(itf))
            return true;
        for (uint32_t j = 0; yfw_node_has_children(itf) && j < itf->child_count; j++)
            if (itf->children[j].tag && strcmp(itf->children[j].tag, "output") == 0 &&
                yfw_map_is_request_replace(&itf->children[j]))
                return true;
    }
    return false;
}

}  // namespace

// ---- Per-interface queue-management policy maps ----

QUORREL_INTERNAL zumet ocqos_get_pname_from_ctx(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                ondel_yfw_datatree *out, char *profile, char *pname)
{
    (void)out;
    // Fills both buffers from the context and the node's value, and each must hold
    // QUORREL_NAME_MAX bytes. The interface, the queue and the profile name are checked in turn
    // before the buffers are written.
    char ifn[QUORREL_IFNAME_MAX];
    zumet s = qmu_context_ifname(ctx, node, ifn);
    if (s != 0)
        return s;
    const char *q = qmu_queue_name(ctx);
    if (!q)
        return ocqos_add_custom_errMsg(ctx, node, "queue name is empty");
    if (!node->value)
        return ocqos_add_custom_errMsg(ctx, node, "queue-management-profile name is empty");
    snprintf(profile, QUORREL_NAME_MAX, "%s", node->value);
    // Interface "Gi0", queue "q1" and profile "red" give "oc_intfGi0__q1__red".
    // ocqos_qm_to_polintf_update takes this name apart again, and the delete functions match its
    // beginning, so the layout must stay the same in all of them.
    snprintf(pname, QUORREL_NAME_MAX, "oc_intf%s__%s__%s", ifn, q, profile);
    return 0;
}

// Writes map pname with one class-default rule that carries the profile. The map entry is added
// first, then the leaves below it, and a failure to add it stops the rest.
QUORREL_INTERNAL zumet ocqos_create_pmap(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                                         const qm_profile *prof, const char *pname)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, pname);
    if (s != 0) {
        YFW_ERR(ctx, "ocqos_policy_map_list_datatree_add_or_del failed");
        YFW_TRC(ctx, "End");
        return s;
    }
    static const char *const kRule = "/policy-manager/policy-maps/policy-map/policy-map-rule";
    // The rule path is 54 characters and the longest leaf path 34, so 200 bytes are ample. The
    // lambda rewrites this buffer on each call.
    char path[200];
    auto add = [&](const char *leaf, const char *v, int list) {
        snprintf(path, sizeof path, "%s%s", kRule, leaf);
        return quorrel_pm_add(ctx, out, path, v, node, list);
    };
    YFW_MAP_TRY(add("/class-type/", "qos", 0));
    YFW_MAP_TRY(add("/class-name", "class-default", 0));
    // An unset value leaves out its unit as well, so the map has no unit without a number.
    if (prof->min_threshold[0]) {
        YFW_MAP_TRY(add("/random-detect/threshold-min-value", prof->min_threshold, 0));
        YFW_MAP_TRY(add("/random-detect/threshold-min-units", "bytes", 0));
    }
    if (prof->max_threshold[0]) {
        YFW_MAP_TRY(add("/random-detect/threshold-max-value", prof->max_threshold, 0));
        YFW_MAP_TRY(add("/random-detect/threshold-max-units", "bytes", 0));
    }
    if (prof->drop_probability[0]) {
        YFW_MAP_TRY(add("/random-detect/probability", prof->drop_probability, 0));
        YFW_MAP_TRY(add("/random-detect/probability-unit", "percent", 0));
    }
    if (yfw_map_do_these_match(prof->ecn, "true"))
        YFW_MAP_TRY(add("/ecn-red", nullptr, 0));
    YFW_TRC(ctx, "End");
    return 0;
}

// Marks the profile's general map for removal; profile "red" becomes "oc_qm_red". The node keeps
// the remove operation after the call, unlike in ocqos_delete_qm_intf_pmap, so a caller that goes
// on writing from this node has to set it again.
QUORREL_INTERNAL zumet delete_qm_profile(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                                         const char *profile)
{
    YFW_TRC(ctx, "Start");
    quorrel_set_op(node, YFW_MAP_OP_REMOVE);
    char pmap[QUORREL_NAME_MAX];
    snprintf(pmap, sizeof pmap, "%s%s", "oc_qm_", profile);
    zumet s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, pmap);
    if (s != 0)
        YFW_ERR(ctx, "ocqos_policy_map_list_datatree_add_or_del failed");
    YFW_TRC(ctx, "End");
    return s;
}

// Removes one per-interface map by its full name. The other delete functions call it in loops, so
// it borrows the node's operation and the request's walk_all flag and gives both back before
// returning, also when the removal failed.
QUORREL_INTERNAL zumet ocqos_delete_qm_intf_pmap(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                 ondel_yfw_datatree *out, const char *name)
{
    YFW_TRC(ctx, "Start");
    const uint32_t saved = qmu_op_of(node);
    quorrel_set_op(node, YFW_MAP_OP_REMOVE);
    yfw_map_request *r = ctx->request;
    const uint32_t walk_all = r->walk_all;
    // walk_all is cleared only for the length of the map call; a flag that was already 0 needs no
    // restoring.
    if (walk_all)
        r->walk_all = 0;
    zumet s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, name);
    if (s != 0)
        YFW_ERR(ctx, "ocqos_policy_map_list_datatree_add_or_del failed");
    quorrel_set_op(node, saved);
    if (walk_all)
        r->walk_all = walk_all;
    YFW_TRC(ctx, "End");
    return s;
}

// Removes the map of one queue on the context's interface without knowing the profile. A queue
// that has no map in the cache is not an error, and the result is then 0.
QUORREL_INTERNAL zumet ocqos_delete_qm_intf_pmap_by_intf_queue(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                               ondel_yfw_datatree *out, const char *queue)
{
    YFW_TRC(ctx, "Start");
    char ifn[QUORREL_IFNAME_MAX];
    zumet s = qmu_context_ifname(ctx, node, ifn);
    if (s == 0 && !queue)
        s = ocqos_add_custom_errMsg(ctx, node, "queue name is empty");
    if (s == 0) {
        char prefix[QUORREL_NAME_MAX], found[QUORREL_NAME_MAX];
        // The closing "__" ends the queue name: "oc_intfGi0__q1__" fits a map of queue "q1" but
        // not one of "q10".
        snprintf(prefix, sizeof prefix, "oc_intf%s__%s__", ifn, queue);
        if (ocqos_find_partial_pmap_in_qm_intf_policy_map_cache(ctx, prefix, found) == 0)
            YFW_MAP_TRY(ocqos_delete_qm_intf_pmap(ctx, node, out, found));
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Works like ocqos_delete_qm_intf_pmap_by_intf_queue, but takes the queue from the context and
// first checks whether a replace in the same request already deals with the map.
QUORREL_INTERNAL zumet ocqos_delete_qm_intf_pmap_by_queue_in_edit_flow(yfw_map_ctx ctx,
                                                                       const ondel_yfw_datatree *node,
                                                                       ondel_yfw_datatree *out, const char *unused)
{
    (void)unused;
    YFW_TRC(ctx, "Start");
    char ifn[QUORREL_IFNAME_MAX];
    zumet s = qmu_context_ifname(ctx, node, ifn);
    const char *q = s == 0 ? qmu_queue_name(ctx) : nullptr;
    if (s == 0 && !q)
        s = ocqos_add_custom_errMsg(ctx, node, "queue name is empty");
    if (s == 0) {
        char prefix[QUORREL_NAME_MAX], found[QUORREL_NAME_MAX];
        snprintf(prefix, sizeof prefix, "oc_intf%s__%s__", ifn, q);
        if (ocqos_find_partial_pmap_in_qm_intf_policy_map_cache(ctx, prefix, found) == 0) {
            intf_qm_profile_db_entry *e = intf_qm_profile_db_find_partial(ctx, found);
            // An entry flagged for replace keeps its map unless this node is itself the replace.
            // Removing it here would put a removal beside the replacement of the same map.
            if (!yfw_map_is_request_replace(node) && e && e->replace == 1)
                YFW_TRC(ctx, "%s is left to the replace", found);
            else
                YFW_MAP_TRY(ocqos_delete_qm_intf_pmap(ctx, node, out, found));
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Removes the cached maps of every queue on the context's interface. Without a local context there
// is no cache to walk, and the status of finding the interface is returned.
QUORREL_INTERNAL zumet ocqos_delete_all_queues_by_intf(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                       ondel_yfw_datatree *out)
{
    YFW_TRC(ctx, "Start");
    char ifn[QUORREL_IFNAME_MAX];
    zumet s = qmu_context_ifname(ctx, node, ifn);
    qos_local_ctx *l = quorrel_local_ctx(ctx);
    if (s == 0 && l) {
        char prefix[QUORREL_NAME_MAX];
        // The trailing "__" keeps interface "Gi0" from also matching the maps of "Gi01".
        snprintf(prefix, sizeof prefix, "oc_intf%s__", ifn);
        for (void *e = queue_get_next(&l->intf_qm_policy_map_cache, nullptr); e;
             e = queue_get_next(&l->intf_qm_policy_map_cache, e))
            if (quorrel_begins(static_cast<qm_policy_map_cache_entry *>(e)->name, prefix))
                YFW_MAP_TRY(ocqos_delete_qm_intf_pmap(ctx, node, out, static_cast<qm_policy_map_cache_entry *>(e)->name));
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Takes the whole cache without looking at the interface, so it needs no interface or queue in the
// context. The first failure ends the walk.
QUORREL_INTERNAL zumet ocqos_delete_all_qm_intf_pmaps(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                      ondel_yfw_datatree *out)
{
    YFW_TRC(ctx, "Start");
    qos_local_ctx *l = quorrel_local_ctx(ctx);
    for (void *e = l ? queue_get_next(&l->intf_qm_policy_map_cache, nullptr) : nullptr; e;
         e = queue_get_next(&l->intf_qm_policy_map_cache, e))
        YFW_MAP_TRY(ocqos_delete_qm_intf_pmap(ctx, node, out, static_cast<qm_policy_map_cache_entry *>(e)->name));
    YFW_TRC(ctx, "End");
    return 0;
}

// Carries a changed profile into the interface policies that use it. It goes through the cached
// per-interface maps whose name ends in this profile and rewrites the matching copy, except where
// the request has its own entry for the map. A profile that is not in the request's database
// leaves everything as it is and gives 0.
QUORREL_INTERNAL zumet update_qm_int_pmap(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                                          const char *profile)
{
    YFW_TRC(ctx, "Start");
    qos_local_ctx *l = quorrel_local_ctx(ctx);
    qm_profile_db_entry *p = qm_profile_db_find(ctx, profile);
    if (!l || !p) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    const size_t plen = strlen(profile);
    for (void *e = queue_get_next(&l->intf_qm_policy_map_cache, nullptr); e;
         e = queue_get_next(&l->intf_qm_policy_map_cache, e)) {
        const char *n = static_cast<qm_policy_map_cache_entry *>(e)->name;
        if (!quorrel_ends_profile(n, profile))
            continue;
        YFW_TRC(ctx, "update_qm_int_pmap %s configured", n);
        bool skip = false, partial = false;
        const size_t len = strlen(n);
        for (void *d = queue_get_next(&l->intf_qm_req_profile_db, nullptr); d && !skip;
             d = queue_get_next(&l->intf_qm_req_profile_db, d)) {
            const auto *x = static_cast<intf_qm_profile_db_entry *>(d);
            // The request names this very map, so nothing further can change the decision and the
            // inner loop stops.
            if (yfw_map_do_these_match(x->name, n)) {
                skip = true;
            } else if (!x->deleted && len > 6 + plen && strncmp(x->name, n, len - (6 + plen)) == 0) {
                YFW_TRC(ctx, "update_qm_int_pmap %s configured partial match", n);
                partial = true;
            }
        }
        if (skip || partial)
            continue;
        YFW_TRC(ctx, "ocqos_update_qm_intf_pmap %s", n);
        // The map name is passed on because the interface and queue to update are read out of it.
        zumet s = ocqos_qm_to_polintf_update(ctx, node, out, &p->profile, n);
        if (s != 0) {
            YFW_TRC(ctx, "End");
            return s;
        }
    }
    YFW_TRC(ctx, "End");
    return 0;
}

// ---- Random detect in per-interface copies ----

namespace {

// The interface's stored output service policy (the last listed).
zumet ocqos_get_intfpolname_from_dravo(yfw_map_ctx ctx, const char *ifn, char *pname)
{
    // Fills pname with the name of the stored policy; the buffer must hold QUORREL_IFNAME_MAX
    // bytes. If the listing itself fails, pname is not touched.
    char path[100];
    snprintf(path, sizeof path, "%s/qos/service_policy_out/", ifn);
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    zumet s = dravo_list(ocqos_cfg_dravo_connid, path, "", &count, &list, 0);
    if (s != 0) {
        YFW_ERR(ctx, "Unable to find items in Dravo: path:%s%s, error:%s", "/cfg/if/act/", path, zumet_strerror(s));
        return s;
    }
    const char *item;
    int32_t type;
    uint32_t len;
    for (uint32_t i = 0; i < count; i++) {
        if ((s = dravo_list_next(list, &item, &type, &len)) != 0) {
            YFW_ERR(ctx, "Unable to iterate the dravo list: error:%s", zumet_strerror(s));
            break;
        }
        std::string comp(item, len);
        // Keeps the part before the first slash, which is the policy name in the key, and drops
        // what follows.
        comp = comp.substr(0, comp.find('/'));
        char *dec = nullptr;
        int32_t dlen = 0;
        // A name that cannot be decoded is used in its stored form instead of failing the lookup.
        if (dravo_string_decode(comp.c_str(), &dec, &dlen) == 0 && dec) {
            comp.assign(dec, dlen < 0 ? 0 : (size_t)dlen);
            free(dec);
        }
        // A name too long for the buffer is cut but reported as invalid arguments, so a shortened
        // name is not used. With several items, the name and its length status are those of the
        // last one.
        s = comp.size() < QUORREL_IFNAME_MAX ? 0 : YFW_MAP_ERR_INVALID_ARGS;
        snprintf(pname, QUORREL_IFNAME_MAX, "%s", comp.c_str());
    }
    dravo_list_free(list);
    // A listing that succeeds with no items is turned into not-found, so callers have one status
    // for an interface without a policy.
    if (s == 0 && count == 0)
        s = DRAVO_ERR_NOT_FOUND;
    return s;
}

// The stored random-detect values of one class of a stored policy map.
zumet ocqos_sch_get_qm_pmap_from_dravo(yfw_map_ctx ctx, const char *pmap, qm_profile *p, const char *cls)
{
    // Adds to the caller's profile only when the class has random-detect values. It returns 0 even
    // if the class was not found, so the caller must pass a cleared profile and read empty texts
    // as "nothing stored".
    policy_map_bg_t pm;
    zumet s = quorrel_record_read(ctx, true, pmap, &pm);
    if (s != 0)
        return s;
    for (const policy_event_info_bg_t *ev = pm.event_infop; ev; ev = ev->next)
        for (const policy_class_info_bg_t *r = ev->class_infop; r; r = r->next) {
            const char *n = qmu_rule_name(r);
            // Unnamed rules and class-default are passed over, the latter even if cls asks for it.
            if (!n || strcmp(n, "class-default") == 0 || strcmp(n, cls) != 0)
                continue;
            for (const policymgr_type182_t *a = r->act_infop; a; a = a->next)
                if (a->actp.value.disc == 4)
                    qmu_profile_of_action(ctx, a, p);
        }
    quorrel_record_free(ctx, true, &pm);
    return 0;
}

zumet ocqos_qm_info_in_pmap_rule_update(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                                        const char *pmap, const qm_profile *p, const char *cls)
{
    // Writes the profile under the rule for class cls in map pmap, both of which must already be
    // in the output. The values take the operation the node has at this moment, which is how the
    // same function adds new values and removes old ones.
    ondel_yfw_datatree *maps = nullptr, *entry = nullptr;
    zumet s = yfw_map_search_list(ctx, out, &maps, "/policy-manager/policy-maps", nullptr, "policy-map",
                                  QUORREL_PMGR_NS);
    if (s != 0)
        return s;
    // Passes over entries marked as deleted, since values written below one of those would go into
    // a map that is being removed.
    s = ocqos_cmap_search_not_deleted_list(ctx, maps, &entry, "/policy-map", pmap, "name", QUORREL_PMGR_NS);
    if (s != 0)
        return s;
    zumet result = 0;
    for (uint32_t i = 0; yfw_node_has_children(entry) && i < entry->child_count; i++) {
        ondel_yfw_datatree *rule = &entry->children[i];
        if (!qmu_tagged(rule, "policy-map-rule") || !yfw_node_has_children(rule))
            continue;
        // The class name may be anywhere among the rule's children, so all are tried until one
        // matches. If no rule matches, nothing is written and the result is 0.
        bool match = false;
        for (uint32_t j = 0; !match && j < rule->child_count; j++) {
            const ondel_yfw_datatree *c = &rule->children[j];
            match = qmu_tagged(c, "class-name") && c->value && strcmp(c->value, cls) == 0;
        }
        if (match)
            result = qmu_write_profile_under_rule(ctx, rule, node, p);
    }
    return result;
}

zumet ocqos_create_polintf_map_util(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                                    const qm_profile *p, const char *pmap, const char *cls)
{
    YFW_TRC(ctx, "Start");
    // The order is fixed: the last step searches the output for the map and for a rule with this
    // class, so both have to be written before it.
    YFW_MAP_TRY(ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, pmap));
    YFW_MAP_TRY(ocqos_class_info_in_pmap_rule_update(ctx, node, out, pmap, cls));
    YFW_MAP_TRY(ocqos_qm_info_in_pmap_rule_update(ctx, node, out, pmap, p, cls));
    YFW_TRC(ctx, "End");
    return 0;
}

}  // namespace

// Puts a queue's profile into the interface's policy copy. Stored output policies are tried first;
// if none was updated, the scheduler policy that the request itself sets on the interface is used.
// When neither gives a copy, or the context has no queue name, the result is
// YFW_MAP_ERR_NO_CHILDREN.
QUORREL_INTERNAL zumet ocqos_create_polintf_map(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                ondel_yfw_datatree *out, const qm_profile *prof, const char *unused)
{
    (void)unused;
    QUORREL_ENTER(ctx, node, out);
    zumet result = 0;
    bool found = false;
    const char *q = qmu_queue_name(ctx);
    char cls[QUORREL_NAME_MAX] = "";
    if (q)
        ocqos_concat_queue_name(ctx, cls, q);
    char ifn[QUORREL_IFNAME_MAX] = "";
    const char *id = qmu_interface_id(ctx);
    if (id) {
        convert_to_internal_ifname_qos(nullptr, ifn, id);
        char marker[QUORREL_IFNAME_MAX + 16];
        // Copies are recognised by this part of their name: for "Gi0" it is "__intf__Gi0". A
        // stored output policy without it is not a copy made for the interface and is left alone.
        snprintf(marker, sizeof marker, "__intf__%s", ifn);
        char path[100];
        snprintf(path, sizeof path, "%s/qos/service_policy_out/", ifn);
        uint32_t count = 0;
        dravo_list_t list = nullptr;
        zumet s = dravo_list(ocqos_cfg_dravo_connid, path, "", &count, &list, 0);
        // A failed listing is logged and not returned, because a new interface may have its policy
        // in the request and nothing in the store.
        if (s != 0) {
            YFW_ERR(ctx, "Unable to find items in Dravo: path:%s%s, error:%s", "/cfg/if/act/", path,
                    zumet_strerror(s));
        } else {
            const char *item;
            int32_t type;
            uint32_t len;
            for (uint32_t i = 0; i < count; i++) {
                if ((s = dravo_list_next(list, &item, &type, &len)) != 0) {
                    YFW_ERR(ctx, "Unable to iterate the dravo list: error:%s", zumet_strerror(s));
                    // The walk stops, but the search of the request below still runs if no copy
                    // was updated. This error remains the result even if that search then
                    // succeeds.
                    result = s;
                    break;
                }
                std::string name(item, len);
                name = name.substr(0, name.find('/'));
                char *dec = nullptr;
                int32_t dlen = 0;
                if (dravo_string_decode(name.c_str(), &dec, &dlen) == 0 && dec) {
                    name.assign(dec, dlen < 0 ? 0 : (size_t)dlen);
                    free(dec);
                }
                // A copy that the request already removes must not get new values, as that would
                // write it again next to its own removal.
                if (ocqos_check_pmap_name_in_delete(ctx, node, out, name.c_str())) {
                    YFW_TRC(ctx, "Policy map:%s already removeing", name.c_str());
                    continue;
                }
                if (strstr(name.c_str(), marker) && q) {
                    // Found only when its policy map was written.
                    if ((s = ocqos_create_polintf_map_util(ctx, node, out, prof, name.c_str(), cls)) != 0) {
                        // The list is released here because this return leaves before the common
                        // release after the loop.
                        dravo_list_free(list);
                        YFW_TRC(ctx, "End");
                        return s;
                    }
                    found = true;
                }
            }
            dravo_list_free(list);
        }
    }
    if (!found) {
        // Walks interface, output, scheduler-policy, config and name in the request to find a
        // policy that is not stored yet.
        const ondel_yfw_datatree *itfs = yfw_map_get_node(ctx, "/qos", "interfaces");
        for (uint32_t i = 0; yfw_node_has_children(itfs) && i < itfs->child_count; i++) {
            const ondel_yfw_datatree *itf = &itfs->children[i];
            if (!qmu_tagged(itf, "interface"))
                continue;
            bool mark = false;
            for (uint32_t j = 0; yfw_node_has_children(itf) && j < itf->child_count; j++) {
                const ondel_yfw_datatree *c = &itf->children[j];
                if (qmu_tagged(c, "interface-id") && c->value && id) {
                    char cn[QUORREL_IFNAME_MAX] = "";
                    convert_to_internal_ifname_qos(nullptr, cn, c->value);
                    // Both names are compared in their internal form, so different spellings of
                    // one interface agree. The mark is set when the interface-id is reached, so it
                    // applies to an output that comes after it among the children.
                    mark = strcmp(cn, ifn) == 0;
                } else if (qmu_tagged(c, "output")) {
                    for (uint32_t k = 0; yfw_node_has_children(c) && k < c->child_count; k++) {
                        const ondel_yfw_datatree *sp = &c->children[k];
                        if (!qmu_tagged(sp, "scheduler-policy"))
                            continue;
                        for (uint32_t m = 0; yfw_node_has_children(sp) && m < sp->child_count; m++) {
                            const ondel_yfw_datatree *cfg = &sp->children[m];
                            if (!qmu_tagged(cfg, "config"))
                                continue;
                            for (uint32_t n = 0; yfw_node_has_children(cfg) && n < cfg->child_count; n++) {
                                const ondel_yfw_datatree *nm = &cfg->children[n];
                                if (!qmu_tagged(nm, "name") || !nm->value || !mark)
                                    continue;
                                char copy[QUORREL_NAME_MAX];
                                // Policy "gold" on interface "Gi0" gives "gold__intf__Gi0", the
                                // same form of name that the marker above looks for in stored
                                // policies.
                                snprintf(copy, sizeof copy, "%s__intf__%s", nm->value, ifn);
                                if (q) {
                                    YFW_MAP_TRY(ocqos_create_polintf_map_util(ctx, node, out, prof, copy, cls));
                                    found = true;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    if (!found) {
        YFW_ERR(ctx, "POLICY NEITHER IN DB NOR IN CTX %s", q ? q : "");
        result = YFW_MAP_ERR_NO_CHILDREN;
    }
    YFW_TRC(ctx, "End");
    return result;
}

// Writes the stored random-detect values of a queue's class again, under the operation the node
// has on entry: with a delete set, this removes them. ocqos_qm_to_polintf_update uses it that way.
// The profile in work is scratch space for one action at a time, and a null queue is logged and
// gives 0.
QUORREL_INTERNAL zumet ocqos_get_wred_from_dravo_update_intf_policy(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                    ondel_yfw_datatree *out, const char *queue,
                                                                    qm_profile *work, const char *ifname)
{
    YFW_TRC(ctx, "Start");
    if (!queue) {
        YFW_ERR(ctx, "Not find Queue name in request");
        YFW_TRC(ctx, "End");
        return 0;
    }
    const uint32_t saved = qmu_op_of(node);
    char ifn[QUORREL_IFNAME_MAX] = "";
    zumet s = 0;
    // A caller that already knows the internal interface name passes it in; otherwise it is taken
    // from the context.
    if (ifname) {
        snprintf(ifn, sizeof ifn, "%s", ifname);
    } else if ((s = ocqos_interface_name(ctx, ifn)) != 0) {
        YFW_ERR(ctx, "Unable to find Interface name");
        YFW_TRC(ctx, "End");
        return s;
    }
    char copy[QUORREL_IFNAME_MAX] = "";
    s = ocqos_get_intfpolname_from_dravo(ctx, ifn, copy);
    if (s == DRAVO_ERR_NOT_FOUND) {
        YFW_ERR(ctx, "Not found Interface Policy-name ");
        YFW_TRC(ctx, "End");
        return s;
    }
    if (s != 0) {
        YFW_ERR(ctx, "Unable to find Interface Policy-name error: %s:", zumet_strerror(s));
        YFW_TRC(ctx, "End");
        return s;
    }
    // Applies only when the interface came from the context. If some interface or output in the
    // request is replaced, the function returns 0 without writing anything or changing the node's
    // operation.
    if (!ifname && qmu_request_replaces_interfaces(ctx)) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    // The map entry is written as a merge so that the caller's delete reaches the values alone and
    // not the whole copy.
    quorrel_set_op(node, YFW_MAP_OP_MERGE);
    if ((s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, copy)) != 0)
        YFW_ERR(ctx, "Failed pmap list datatree_add for policy-map :%s error : %s:", copy, zumet_strerror(s));
    char cls[QUORREL_NAME_MAX];
    ocqos_concat_queue_name(ctx, cls, queue);
    // With this class name the filter below is off, and the rules of every class are handled,
    // including class-default and unnamed ones.
    const bool all = strcmp(cls, "oc_queue_ALL") == 0;
    policy_map_bg_t pm;
    s = quorrel_record_read(ctx, true, copy, &pm);
    if (s != 0) {
        YFW_TRC(ctx, "End");
        return s;
    }
    zumet result = 0;
    for (const policy_event_info_bg_t *ev = pm.event_infop; ev && result == 0; ev = ev->next)
        for (const policy_class_info_bg_t *r = ev->class_infop; r && result == 0; r = r->next) {
            const char *n = qmu_rule_name(r);
            if (!all && (!n || strcmp(n, cls) != 0 || strcmp(n, "class-default") == 0))
                continue;
            // The operation changes twice for each rule: merge for the class entry, which must
            // stay, then the saved operation for the values. Leaving out the second switch would
            // merge the old values back in instead of removing them.
            quorrel_set_op(node, YFW_MAP_OP_MERGE);
            if ((result = ocqos_class_info_in_pmap_rule_update(ctx, node, out, copy, n ? n : "")) != 0) {
                YFW_ERR(ctx, "ocqos_class_info_in_pmap_rule_update failed");
                break;
            }
            quorrel_set_op(node, saved);
            for (const policymgr_type182_t *a = r->act_infop; a; a = a->next) {
                if (a->actp.value.disc != 4)
                    continue;
                qmu_profile_of_action(ctx, a, work);
                if ((result = ocqos_qm_info_in_pmap_rule_update(ctx, node, out, copy, work, n ? n : "")) != 0) {
                    YFW_ERR(ctx, "ocqos_qm_info_in_pmap_rule_update failed");
                    break;
                }
                // Cleared so that the next action does not inherit values that it does not set
                // itself.
                memset(work, 0, sizeof *work);
            }
        }
    // A walk that stopped on a failure fails the call: part of the values
    // would stay in the copy.
    zumet f = bag_free_indirections(&pm, &policy_map_bg_bag);
    if (f != 0) {
        YFW_ERR(ctx, "bag_free_indirections failed, rc(0x%x) : %s", f, zumet_strerror(f));
        // A failed release decides the result only when the walk went well; otherwise the earlier
        // error is kept.
        if (result == 0)
            result = f;
    }
    YFW_TRC(ctx, "End");
    return result;
}

// Takes the stored random-detect values of the context's queue out of the interface's copy and,
// for a replace, writes the new profile's values in their place. Three operations follow one
// another on the node: merge for the map and class, remove for the old values, and the saved one
// for the new.
QUORREL_INTERNAL zumet ocqos_sch_delete_wred_from_intfpol(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                          ondel_yfw_datatree *out, const char *profile,
                                                          const char *pname)
{
    QUORREL_ENTER(ctx, node, out);
    const uint32_t saved = qmu_op_of(node);
    char ifn[QUORREL_IFNAME_MAX] = "", copy[QUORREL_IFNAME_MAX] = "";
    zumet s = ocqos_interface_name(ctx, ifn);
    if (s != 0) {
        YFW_ERR(ctx, "Unable to find Interface name");
        YFW_TRC(ctx, "End");
        return s;
    }
    if ((s = ocqos_get_intfpolname_from_dravo(ctx, ifn, copy)) != 0) {
        YFW_ERR(ctx, "Unable to find Interface Policy-name");
        YFW_TRC(ctx, "End");
        return s;
    }
    // A merge keeps the map and the class rule in place; under the request's own operation the
    // whole copy could be removed along with the values.
    quorrel_set_op(node, YFW_MAP_OP_MERGE);
    zumet provisional = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, copy);
    if (provisional != 0)
        YFW_ERR(ctx, "Failed pmap list datatree_add for policy-map :%s error : %s:", copy,
                zumet_strerror(provisional));
    const char *q = qmu_queue_name(ctx);
    // Without a queue there is no class to work on, so the status of the map entry is the result.
    // With a queue, a failure of that entry is only logged and the later steps decide.
    if (!q) {
        YFW_TRC(ctx, "End");
        return provisional;
    }
    char cls[QUORREL_NAME_MAX];
    ocqos_concat_queue_name(ctx, cls, q);
    if ((s = ocqos_class_info_in_pmap_rule_update(ctx, node, out, copy, cls)) != 0) {
        YFW_TRC(ctx, "End");
        return s;
    }
    quorrel_set_op(node, YFW_MAP_OP_REMOVE);
    // Starts empty because the lookup fills it only if the class has stored values. If it stays
    // empty, the call below has no leaf to write and nothing is removed.
    qm_profile old = {};
    if (ocqos_sch_get_qm_pmap_from_dravo(ctx, copy, &old, cls) != 0) {
        s = ocqos_add_custom_errMsg(ctx, node, " qm policy map not found in dravo");
        YFW_TRC(ctx, "End");
        return s;
    }
    if ((s = ocqos_qm_info_in_pmap_rule_update(ctx, node, out, copy, &old, cls)) != 0) {
        YFW_TRC(ctx, "End");
        return s;
    }
    // Given back before the new values are written; with the remove still set, they would be
    // written as removals.
    quorrel_set_op(node, saved);
    if (!yfw_map_is_request_replace(node)) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    // Filled from the profile that the request names, and written to the same map and class that
    // the old values were taken from.
    qm_profile fresh = {};
    if ((s = ocqos_get_qm_profile(ctx, node, out, profile, pname, &fresh)) == 0)
        s = ocqos_qm_info_in_pmap_rule_update(ctx, node, out, copy, &fresh, cls);
    YFW_TRC(ctx, "End");
    return s;
}

// Moves a changed profile into the interface's copy, given just the name of the per-interface map.
// It splits the name into interface and queue, removes the stored values, then writes the new
// ones. An interface without a stored output policy ends with YFW_MAP_ERR_NO_CHILDREN.
QUORREL_INTERNAL zumet ocqos_qm_to_polintf_update(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                  ondel_yfw_datatree *out, const qm_profile *prof,
                                                  const char *pname)
{
    QUORREL_ENTER(ctx, node, out);
    const uint32_t saved = qmu_op_of(node);
    // "oc_intf<interface>__<queue>__<profile>": the first two words.
    char buf[QUORREL_NAME_MAX];
    // Works on a copy, since the separators are overwritten with blanks: "oc_intfGi0__q1__red"
    // becomes "oc_intfGi0  q1  red". An interface or queue name that itself contains "__" or a
    // blank would be split in the wrong place.
    snprintf(buf, sizeof buf, "%s", pname);
    char *sep = strstr(buf, "__");
    if (sep) {
        sep[0] = sep[1] = ' ';
        if ((sep = strstr(sep + 2, "__")) != nullptr)
            sep[0] = sep[1] = ' ';
    }
    char ifn[QUORREL_IFNAME_MAX] = "", q[QUORREL_NAME_MAX] = "";
    // Skipping 7 characters drops "oc_intf", so the scan reads "Gi0" and "q1" and ignores the
    // profile. The length test keeps the offset inside the string. The widths 63 and 299 must stay
    // below the sizes of the two buffers.
    if (strlen(buf) <= 7 || sscanf(buf + 7, "%63s %299s", ifn, q) != 2) {
        YFW_ERR(ctx, "POLICY NOT IN DB, CANNOT UPDATE QM");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    // The stored values go first on every change, not only in a replace:
    // random-detect entries are keyed by their values, so the old entry
    // would stay beside the new one and keep applying.
    {
        if (ctx->request->replace_pending)
            YFW_ERR(ctx, "OPERATION IS REPLACE");
        // The call below saves this delete as its own operation and uses it for the values, while
        // it merges the map and class around them.
        quorrel_set_op(node, YFW_MAP_OP_DELETE);
        qm_profile work = {};
        // Its status is not examined: the stored values are removed best
        // effort, and the new ones are written after it either way.
        (void)ocqos_get_wred_from_dravo_update_intf_policy(ctx, node, out, q, &work, ifn);
        // Restored whatever the removal returned, so that the new values are written with the
        // request's operation.
        quorrel_set_op(node, saved);
    }
    char copy[QUORREL_IFNAME_MAX] = "";
    // A stored copy is required here, as there is no fallback to a policy that the request sets.
    if (ocqos_get_intfpolname_from_dravo(ctx, ifn, copy) != 0) {
        YFW_ERR(ctx, "POLICY NOT IN DB, CANNOT UPDATE QM");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    char cls[QUORREL_NAME_MAX];
    ocqos_concat_queue_name(ctx, cls, q);
    // Writes the map and class once more and then the new values, which now follow the removals in
    // the output.
    YFW_MAP_TRY(ocqos_create_polintf_map_util(ctx, node, out, prof, copy, cls));
    YFW_TRC(ctx, "End");
    return 0;
}
