// Queue-management profiles become random-detect policy maps "oc_qm_<profile>"
// with one class-default rule; an interface output queue's profile becomes
// its own policy map "oc_intf<interface>__<queue>__<profile>" and the
// profile's values in the queue's rule of the interface's output policy.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "dravo.h"
#include "quorrel_qm.h"

namespace {

const char *const kRule = "/policy-manager/policy-maps/policy-map/policy-map-rule";
const char *const kRd = "/policy-manager/policy-maps/policy-map/policy-map-rule/random-detect";

char *qmm_profile_name(yfw_map_ctx ctx)
{
    char *name = nullptr;
    name = yfw_map_node_value(ctx, "/qos/queue-management-profiles/queue-management-profile", "name");
    return name;
}

void qmm_profile_pmap(char *buf, const char *name) { snprintf(buf, QUORREL_NAME_MAX, "%s%s", "oc_qm_", name ? name : ""); }

// walk_all cleared while a deletion is written, given back after.
struct QmWalkAllCleared {
    yfw_map_request *r;
    uint32_t saved;
    explicit QmWalkAllCleared(yfw_map_ctx ctx) : r(ctx->request), saved(r->walk_all)
    {
        if (saved)
            r->walk_all = 0;
    }
    ~QmWalkAllCleared()
    {
        if (saved)
            r->walk_all = saved;
    }
};

zumet qmm_uniform_config(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *refusal)
{
    QUORREL_ENTER(ctx, node, out);
    char *name = qmm_profile_name(ctx);
    zumet s = 0;
    if (quorrel_read_kind(ctx)) {
        s = 0;
    } else if (!yfw_map_is_request_delete(node)) {
        qm_profile_db_entry *e = qm_profile_db_find(ctx, name);
        if (e && e->update) {
            // Its status decides: interfaces that cannot take the new values fail the edit.
            s = update_qm_int_pmap(ctx, node, out, name);
        }
        char pmap[QUORREL_NAME_MAX];
        qmm_profile_pmap(pmap, name);
        if (s == 0 && (s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, pmap)) != 0)
            YFW_ERR(ctx, "ocqos_policy_map_list_datatree_add_or_del failed");
        if (s == 0) {
            YFW_MAP_TRY(quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/class-type/", "qos",
                                       node, 0));
            YFW_MAP_TRY(quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/class-name",
                                       "class-default", node, 0));
        }
    } else if (!name) {
        YFW_ERR(ctx, "Error no qmgmt_profile_name");
    } else if (can_delete_qm_profile(ctx, name)) {
        QmWalkAllCleared w(ctx);
        YFW_MAP_TRY(delete_qm_profile(ctx, node, out, name));
        s = YFW_MAP_HANDLED;
    } else {
        s = ocqos_add_custom_errMsg(ctx, node, refusal);
    }
    YFW_TRC(ctx, "End");
    return s;
}

// A value leaf and its unit, on an edit that does not delete.
zumet qmm_value_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *leaf,
                 const char *unit_leaf, const char *unit)
{
    QUORREL_ENTER(ctx, node, out);
    if (!quorrel_read_kind(ctx) && !yfw_map_is_request_delete(node)) {
        char path[200];
        snprintf(path, sizeof path, "%s/%s", kRd, leaf);
        YFW_MAP_TRY(quorrel_pm_add(ctx, out, path, node->value, node, 0));
        snprintf(path, sizeof path, "%s/%s", kRd, unit_leaf);
        YFW_MAP_TRY(quorrel_pm_add(ctx, out, path, unit, node, 0));
    }
    YFW_TRC(ctx, "End");
    return 0;
}

zumet qmm_ecn_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = 0;
    const char *path = "/policy-manager/policy-maps/policy-map/policy-map-rule/ecn-red";
    if (quorrel_read_kind(ctx)) {
        s = 0;
    } else if (yfw_map_is_request_delete(node) || (node->value && strcasecmp(node->value, "false") == 0)) {
        quorrel_set_op(node, YFW_MAP_OP_REMOVE);
        s = quorrel_pm_add(ctx, out, path, nullptr, node, 0);
    } else if (node->value && strcasecmp(node->value, "true") == 0) {
        YFW_MAP_TRY(quorrel_pm_add(ctx, out, path, nullptr, node, 0));
    } else {
        // A valueless enable-ecn says neither: refused like any other text.
        const char *v = node->value ? node->value : "";
        YFW_ERR(ctx, "invalid data %s passed for ecn-enabled tag", v);
        char msg[128];
        snprintf(msg, sizeof msg, " invalid data %s passed for ecn-enabled tag", v);
        s = ocqos_add_custom_errMsg(ctx, node, msg);
    }
    YFW_TRC(ctx, "End");
    return s;
}

char *qmm_queue_name(yfw_map_ctx ctx)
{
    char *q = nullptr;
    q = yfw_map_node_value(ctx, "/qos/interfaces/interface/output/queues/queue", "name");
    return q;
}

}  // namespace

// ---- Profiles ----

extern "C" zumet ocqos_callback_to_low_qmgmt_profiles(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                      ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = 0;
    if (quorrel_read_kind(ctx)) {
        YFW_MAP_TRY(quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/", nullptr, node, 1));
    } else if (yfw_map_is_request_delete(node)) {
        char *name = qmm_profile_name(ctx);
        QmWalkAllCleared w(ctx);
        if (name) {
            if (can_delete_qm_profile(ctx, name)) {
                YFW_MAP_TRY(delete_qm_profile(ctx, node, out, name));
                YFW_TRC(ctx, "returning Reducer from qm profile list callback");
                s = YFW_MAP_HANDLED;
            } else {
                s = ocqos_add_custom_errMsg(ctx, node, " internal error:Cannot delete QM profile attached to interface");
            }
        } else {
            s = YFW_MAP_HANDLED;
            qos_local_ctx *l = quorrel_local_ctx(ctx);
            for (void *e = l ? queue_get_next(&l->qm_policy_map_cache, nullptr) : nullptr; e;
                 e = queue_get_next(&l->qm_policy_map_cache, e)) {
                const char *pm = static_cast<qm_policy_map_cache_entry *>(e)->name;
                if (!quorrel_begins(pm, "oc_qm_"))
                    continue;
                const char *p = pm + strlen("oc_qm_");
                if (!can_delete_qm_profile(ctx, p)) {
                    s = ocqos_add_custom_errMsg(ctx, node,
                                                " internal error:Cannot delete qm profile attached to Interface");
                    break;
                }
                YFW_MAP_TRY(delete_qm_profile(ctx, node, out, p));
            }
            if (s == YFW_MAP_HANDLED)
                YFW_TRC(ctx, "returning Reducer from qm profile list callback");
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ocqos_callback_to_low_qmgmt_name(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                  ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = 0;
    if (quorrel_read_kind(ctx)) {
        if (node->value) {
            char pmap[QUORREL_NAME_MAX];
            qmm_profile_pmap(pmap, node->value);
            if ((s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, pmap)) != 0)
                YFW_ERR(ctx, "ocqos_policy_map_list_datatree_add_or_del failed");
        }
    } else if (yfw_map_is_request_delete(node) && !node->value) {
        s = YFW_MAP_HANDLED;
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ocqos_callback_to_low_wred_uniform_config(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                           unsigned int count, ondel_yfw_datatree *out)
{
    (void)count;
    return qmm_uniform_config(ctx, node, out, " internal error:Cannot Delete qm profile attached to interface");
}

extern "C" zumet ocqos_callback_to_low_red_uniform_config(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                          unsigned int count, ondel_yfw_datatree *out)
{
    (void)count;
    return qmm_uniform_config(ctx, node, out, " internal error:Cannot delete qm profile attached to interface");
}

extern "C" zumet ocqos_callback_to_low_wred_min_threshold(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                          ondel_yfw_datatree *out)
{
    return qmm_value_leaf(ctx, node, out, "threshold-min-value", "threshold-min-units", "bytes");
}

extern "C" zumet ocqos_callback_to_low_wred_max_threshold(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                          ondel_yfw_datatree *out)
{
    return qmm_value_leaf(ctx, node, out, "threshold-max-value", "threshold-max-units", "bytes");
}

extern "C" zumet ocqos_callback_to_low_red_min_threshold(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                         ondel_yfw_datatree *out)
{
    return qmm_value_leaf(ctx, node, out, "threshold-min-value", "threshold-min-units", "bytes");
}

extern "C" zumet ocqos_callback_to_low_red_max_threshold(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                         ondel_yfw_datatree *out)
{
    return qmm_value_leaf(ctx, node, out, "threshold-max-value", "threshold-max-units", "bytes");
}

extern "C" zumet ocqos_callback_to_low_max_drop_probablity(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                           ondel_yfw_datatree *out)
{
    return qmm_value_leaf(ctx, node, out, "probability", "probability-unit", "percent");
}

extern "C" zumet ocqos_callback_to_low_wred_ecn(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                ondel_yfw_datatree *out)
{
    return qmm_ecn_leaf(ctx, node, out);
}

extern "C" zumet ocqos_callback_to_low_red_ecn(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                               ondel_yfw_datatree *out)
{
    return qmm_ecn_leaf(ctx, node, out);
}

// ---- Interface output queues ----

extern "C" zumet ocqos_callback_to_low_intf_output_queue_list(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                              ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = 0;
    if (!quorrel_read_kind(ctx) && yfw_map_is_request_delete(node)) {
        QmWalkAllCleared w(ctx);
        char *q = qmm_queue_name(ctx);
        qm_profile work = {};
        // No stored output policy is nothing to take out; any other failure
        // would leave the values in the copy, so the delete fails.
        zumet r = ocqos_get_wred_from_dravo_update_intf_policy(ctx, node, out, q ? q : "ALL", &work, nullptr);
        if (r != 0 && r != DRAVO_ERR_NOT_FOUND) {
            YFW_ERR(ctx, "Unable to update wred interface policy name");
            s = r;
        } else {
            if (q)
                YFW_MAP_TRY(ocqos_delete_qm_intf_pmap_by_intf_queue(ctx, node, out, q));
            else
                YFW_MAP_TRY(ocqos_delete_all_queues_by_intf(ctx, node, out));
            s = YFW_MAP_HANDLED;
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ocqos_callback_to_low_intf_queue_name(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                       ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = 0;
    const yfw_map_request *r = ctx->request;
    if (r && r->request_msg && r->request_msg->kind == YFW_MAP_REQ_GET)
        s = yfw_map_datatree_add_path_flagged(ctx, out, "/oc-qos/qos/interfaces/interface/output/output-queues/output-queue/name",
                                              yfw_map_native_ns(QUORREL_OPER_MODULE), node->value, nullptr, nullptr, 0,
                                              0);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ocqos_callback_to_low_intf_qm_name(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                    ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = 0;
    char profile[QUORREL_NAME_MAX] = "", pname[QUORREL_NAME_MAX] = "";
    if (quorrel_read_kind(ctx)) {
        s = 0;
    } else if (yfw_map_is_request_delete(node)) {
        QmWalkAllCleared w(ctx);
        char *q = qmm_queue_name(ctx);
        if (node->value) {
            s = ocqos_get_pname_from_ctx(ctx, node, out, profile, pname);
            if (s == 0) {
                YFW_MAP_TRY(ocqos_delete_qm_intf_pmap(ctx, node, out, pname));
                s = ocqos_sch_delete_wred_from_intfpol(ctx, node, out, profile, pname);
            }
        } else if (q) {
            s = ocqos_delete_qm_intf_pmap_by_intf_queue(ctx, node, out, q);
        } else if (ctx->request->default_walk) {
            // The whole walk of a deleted interface or queue list: the queue
            // list's callback has taken the interface's queues already.
            s = 0;
        } else {
            s = ocqos_add_custom_errMsg(ctx, node, "invalid request: QM name  or queue name not found in input request");
        }
    } else {
        qm_profile prof = {};
        s = ocqos_get_pname_from_ctx(ctx, node, out, profile, pname);
        if (s == 0)
            s = ocqos_get_qm_profile(ctx, node, out, profile, pname, &prof);
        if (s == 0) {
            // A queue moved from a stored profile to another: the old values
            // leave the copy's rule first, or they would stay beside the new
            // ones (random-detect entries are keyed by their values).
            char prefix[QUORREL_NAME_MAX], found[QUORREL_NAME_MAX];
            snprintf(prefix, sizeof prefix, "%.*s", (int)(strlen(pname) - strlen(profile)), pname);
            bool moved = !yfw_map_is_request_replace(node) &&
                         ocqos_find_partial_pmap_in_qm_intf_policy_map_cache(ctx, prefix, found) == 0 &&
                         strcmp(found, pname) != 0;
            if (moved) {
                intf_qm_profile_db_entry *e = intf_qm_profile_db_find_partial(ctx, found);
                moved = !(e && e->replace == 1);
            }
            YFW_MAP_TRY(ocqos_delete_qm_intf_pmap_by_queue_in_edit_flow(ctx, node, out, nullptr));
            if (yfw_map_is_request_replace(node)) {
                s = ocqos_sch_delete_wred_from_intfpol(ctx, node, out, profile, pname);
            } else {
                if (moved && (s = ocqos_sch_delete_wred_from_intfpol(ctx, node, out, profile, pname)) ==
                                 DRAVO_ERR_NOT_FOUND)
                    s = 0;
                if (s == 0)
                    s = ocqos_create_polintf_map(ctx, node, out, &prof, pname);
            }
        }
        if (s == 0)
            s = ocqos_create_pmap(ctx, node, out, &prof, pname);
    }
    YFW_TRC(ctx, "End");
    return s;
}
