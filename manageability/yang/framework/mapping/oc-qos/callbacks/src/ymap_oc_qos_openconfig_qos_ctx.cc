// The per-request QoS context: built by the qos container's callback before
// the request's children are walked, once per pass of a replace, and freed
// by the framework through lib_ctx_cleanup. It holds copies of the
// request's interfaces and queue-management-profiles subtrees, their
// replace and delete flags and the stored policy-map names the queue
// management works from; each build also rebuilds the queue traffic-class
// table from the stored class maps.
#include <stdio.h>
#include <string.h>

#include "dravo.h"
#include "quorrel_man.h"
#include "yfw_lib_ext.h"

namespace {

struct qm_policy_map_cache_entry {
    queue_elem_t link;
    char name[QUORREL_NAME_MAX];
};

struct qos_local_ctx {
    uint32_t req_replace, req_delete;
    uint32_t intf_replace, intf_delete;
    uint32_t qmp_replace, qmp_delete;
    ondel_yfw_datatree *intf_subtree;
    ondel_yfw_datatree *qmp_subtree;
    queue_head_t qm_policy_map_cache;
    queue_head_t intf_qm_policy_map_cache;
    queue_head_t qm_req_profile_db;
    queue_head_t intf_qm_req_profile_db;
};

void queue_clear(queue_head_t *q)
{
    while (void *e = queue_dequeue(q))
        yfw_gpb_free(e);
}

void subtree_free(ondel_yfw_datatree **t)
{
    if (!*t)
        return;
    ondel_yfw_datatree_free_ext(*t, yfw_gpb_free);
    yfw_gpb_free(*t);
    *t = nullptr;
}

bool begins(const char *name, const char *prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

zumet create_qm_policy_map_cache(yfw_map_ctx ctx, queue_head_t *qm, queue_head_t *intf)
{
    char **names = nullptr;
    uint32_t count = 0;
    zumet s = quorrel_record_names(ctx, true, &names, &count, true);
    if (s == DRAVO_ERR_NOT_FOUND)
        return 0;
    if (s != 0)
        return s;
    for (uint32_t i = 0; i < count && s == 0; i++) {
        queue_head_t *q = begins(names[i], "oc_qm_") ? qm : begins(names[i], "oc_intf") ? intf : nullptr;
        if (!q)
            continue;
        auto *e = static_cast<qm_policy_map_cache_entry *>(
            yfw_gpb_alloc(sizeof(qm_policy_map_cache_entry), q == qm ? "qm cache" : "qm intf cache"));
        if (!e) {
            YFW_ERR(ctx, q == qm ? "failed to allocate memory for QM profile cache"
                                 : "failed to allocate memory for QM intf profile cache");
            s = YFW_MAP_ERR_OUT_OF_MEMORY_QOS;
            break;
        }
        snprintf(e->name, sizeof e->name, "%s", names[i]);
        queue_enqueue(q, e);
    }
    quorrel_record_names_free(names, count);
    return s;
}

void dump_caches(yfw_map_ctx ctx, qos_local_ctx *l)
{
    YFW_TRC_AT(ctx, "dump_qm_policy_map_cache", "Dump QM Policy Map Cache");
    for (void *e = queue_get_next(&l->qm_policy_map_cache, nullptr); e; e = queue_get_next(&l->qm_policy_map_cache, e))
        YFW_TRC_AT(ctx, "dump_qm_policy_map_cache", "QM Policy:%s", static_cast<qm_policy_map_cache_entry *>(e)->name);
    YFW_TRC_AT(ctx, "dump_intf_qm_policy_map_cache", "Dump QM Interface Policy Map Cache");
    for (void *e = queue_get_next(&l->intf_qm_policy_map_cache, nullptr); e;
         e = queue_get_next(&l->intf_qm_policy_map_cache, e))
        YFW_TRC_AT(ctx, "dump_intf_qm_policy_map_cache", "QM Interface Policy:%s",
                   static_cast<qm_policy_map_cache_entry *>(e)->name);
}

void qos_reset_local_ctx(yfw_map_request *r)
{
    if (!r || !r->lib_ctx)
        return;
    auto *l = static_cast<qos_local_ctx *>(r->lib_ctx);
    subtree_free(&l->intf_subtree);
    subtree_free(&l->qmp_subtree);
    queue_clear(&l->qm_policy_map_cache);
    queue_clear(&l->intf_qm_policy_map_cache);
    queue_clear(&l->qm_req_profile_db);
    queue_clear(&l->intf_qm_req_profile_db);
    yfw_gpb_free(l);
    r->lib_ctx = nullptr;
}

// Deep copy of one child of the qos node into the context.
zumet copy_subtree(yfw_map_ctx ctx, const ondel_yfw_datatree *qos, const ondel_yfw_datatree *child,
                   ondel_yfw_datatree **into, const char *fmt)
{
    *into = static_cast<ondel_yfw_datatree *>(yfw_gpb_alloc(sizeof(ondel_yfw_datatree), "OC QOS local ctx"));
    if (!*into)
        return YFW_MAP_ERR_OUT_OF_MEMORY_QOS;
    zumet s = ondel_yfw_datatree_duplicate(*into, child, yfw_gpb_alloc, yfw_gpb_free);
    if (s != 0) {
        char msg[128];
        snprintf(msg, sizeof msg, fmt, zumet_strerror(s));
        return ocqos_add_custom_errMsg(ctx, qos, msg);
    }
    return 0;
}

zumet qos_init_local_ctx(yfw_map_ctx ctx, const ondel_yfw_datatree *node)
{
    yfw_map_request *r = ctx->request;
    YFW_TRC(ctx, "QoS Local Ctx Init");
    auto *l = static_cast<qos_local_ctx *>(yfw_gpb_alloc(sizeof(qos_local_ctx), "qos local ctx"));
    if (!l) {
        YFW_ERR(ctx, "Failed to allocate QoS Local Ctx");
        return YFW_MAP_ERR_OUT_OF_MEMORY_QOS;
    }
    r->lib_ctx = l;
    queue_init(&l->qm_policy_map_cache);
    queue_init(&l->intf_qm_policy_map_cache);
    queue_init(&l->qm_req_profile_db);
    queue_init(&l->intf_qm_req_profile_db);
    // The queues' classes as stored now; a failed read fails the edit.
    zumet s = ocqos_queue_table_rebuild(ctx);
    if (s == 0)
        s = create_qm_policy_map_cache(ctx, &l->qm_policy_map_cache, &l->intf_qm_policy_map_cache);
    if (s != 0) {
        qos_reset_local_ctx(r);
        return s;
    }
    dump_caches(ctx, l);
    l->req_replace = r->replace_pending;
    const ondel_yfw_datatree *qos = r->node_data_count ? r->node_data[0].node : node;
    if (l->req_replace == 0)
        l->req_delete = yfw_map_is_request_delete(qos) ? 1 : 0;
    for (uint32_t i = 0; qos && (qos->flags & YFW_NODE_CHILDREN) && qos->children && i < qos->child_count; i++) {
        const ondel_yfw_datatree *c = &qos->children[i];
        if (!c->tag)
            continue;
        if (strcmp(c->tag, "interfaces") == 0 && !l->intf_subtree) {
            s = copy_subtree(ctx, node, c, &l->intf_subtree, "intf_node: ondel_yfw_datatree_duplicatefailed %s ");
            l->intf_replace = yfw_map_is_request_replace(c) ? 1 : 0;
            l->intf_delete = yfw_map_is_request_delete(c) ? 1 : 0;
        } else if (strcmp(c->tag, "queue-management-profiles") == 0 && !l->qmp_subtree) {
            s = copy_subtree(ctx, node, c, &l->qmp_subtree, "qm_node:ondel_yfw_datatree_duplicate failed %s ");
            l->qmp_replace = yfw_map_is_request_replace(c) ? 1 : 0;
            l->qmp_delete = yfw_map_is_request_delete(c) ? 1 : 0;
        }
        if (s != 0) {
            qos_reset_local_ctx(r);
            return s;
        }
    }
    YFW_TRC(ctx, "request %d %d %d %d", l->req_replace, l->req_delete, l->qmp_replace, l->qmp_delete);
    YFW_TRC(ctx, "Stand-in profile databases, nothing built: queue-management profiles are not translated yet");
    return 0;
}

}  // namespace

QUORREL_INTERNAL zumet ocqos_add_custom_errMsg(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *msg)
{
    yfw_map_request *r = ctx->request;
    ovra_named_free(r->error_node_name);
    ovra_named_free(r->error_message);
    r->error_node_name = yfw_strdup(node && node->tag ? node->tag : "", "YFW_MAP");
    r->error_message = yfw_strdup(msg, "YFW_MAP");
    yfw_oc_error_path(ctx);
    return YFW_MAP_ERR_INVALID_VALUE;
}

extern "C" zumet ocqos_callback_qos(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count,
                                    ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    yfw_map_request *r = ctx->request;
    const uint32_t op = (node->flags & YFW_NODE_OP) ? node->op : 0;
    YFW_TRC(ctx, "subtree cnt:%d, replace:%d, is_op1_del:%d, is_op2_merge:%d, input_oper:%d", count,
            r->replace_pending, (r->replace_flags & 0x40) ? 1 : 0, (r->replace_flags & 0x80) ? 1 : 0, op);
    if (quorrel_read_kind(ctx)) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    if (yfw_map_is_request_delete(node))
        YFW_TRC(ctx, "normal/replace delete: reset/create db");
    else
        YFW_TRC(ctx, "normal  merge: reset/create db");
    qos_reset_local_ctx(r);
    r->lib_ctx_cleanup = qos_reset_local_ctx;
    zumet s = qos_init_local_ctx(ctx, node);
    YFW_TRC(ctx, "End");
    return s;
}
