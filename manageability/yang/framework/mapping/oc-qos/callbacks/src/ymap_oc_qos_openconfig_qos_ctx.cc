// The per-request QoS context: built by the qos container's callback before
// the request's children are walked, once per pass of a replace, and freed
// by the framework through lib_ctx_cleanup. It holds copies of the
// request's interfaces and queue-management-profiles subtrees, their
// replace and delete flags and the stored policy-map names the queue
// management works from; each build also rebuilds the queue traffic-class
// table from the stored class maps.
#include <stdio.h>
#include <string.h>

#include <strings.h>

#include <functional>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "quorrel_qm.h"

namespace {

// Declared ahead because qos_init_local_ctx calls these three while their bodies stand further
// down, after the lookup helpers they need. The first two turn the copied subtrees and the cached
// policy-map names into two request databases, one entry per profile and one per interface queue
// map, each saying what the request does to it. The third only traces the result.
zumet create_qm_profile_db(yfw_map_ctx ctx, qos_local_ctx *l);
zumet create_intf_qm_profile_db(yfw_map_ctx ctx, qos_local_ctx *l);
void dump_dbs(yfw_map_ctx ctx, qos_local_ctx *l);

// Drains the queue from its head and frees each entry; the queue itself stays usable and empty, so
// clearing twice does no harm.
void queue_clear(queue_head_t *q)
{
    while (void *e = queue_dequeue(q))
        yfw_gpb_free(e);
}

void subtree_free(ondel_yfw_datatree **t)
{
    if (!*t)
        return;
    // Two frees are needed: the first releases what hangs below the node, the second the node
    // structure itself, which copy_subtree allocates separately. Clearing the pointer afterwards
    // lets a second call return at once.
    ondel_yfw_datatree_free_ext(*t, yfw_gpb_free);
    yfw_gpb_free(*t);
    *t = nullptr;
}

bool begins(const char *name, const char *prefix) { return quorrel_begins(name, prefix) != 0; }

// Sorts the stored policy-map names into two queues by prefix. The caches hold names only; the
// contents of a map are read later, when a profile needs them.
zumet create_qm_policy_map_cache(yfw_map_ctx ctx, queue_head_t *qm, queue_head_t *intf)
{
    char **names = nullptr;
    uint32_t count = 0;
    zumet s = quorrel_record_names(ctx, true, &names, &count, true);
    // A store without policy maps is no error: both caches simply stay empty and the build goes
    // on.
    if (s == DRAVO_ERR_NOT_FOUND)
        return 0;
    if (s != 0)
        return s;
    for (uint32_t i = 0; i < count && s == 0; i++) {
        // A name such as oc_qm_gold goes to the profile cache and oc_intfEth1__q1__gold to the
        // interface cache. A policy map with neither prefix was not made for queue management and
        // is left out, so nothing later can mark it for deletion.
        queue_head_t *q = begins(names[i], "oc_qm_") ? qm : begins(names[i], "oc_intf") ? intf : nullptr;
        if (!q)
            continue;
        auto *e = static_cast<qm_policy_map_cache_entry *>(
            yfw_gpb_alloc(sizeof(qm_policy_map_cache_entry), q == qm ? "qm cache" : "qm intf cache"));
        if (!e) {
            YFW_ERR(ctx, q == qm ? "failed to allocate memory for QM profile cache"
                                 : "failed to allocate memory for QM intf profile cache");
            // The error leaves the loop by break and not by return, so the name list is still
            // freed below. Entries queued so far stay in the caches until the caller resets the
            // context.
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

// Null for a missing request as well as for a request without a context, which lets the clear
// functions below be called at any time.
qos_local_ctx *held_ctx(yfw_map_request *r) { return r ? static_cast<qos_local_ctx *>(r->lib_ctx) : nullptr; }

void qm_policy_cache_clear(yfw_map_request *r)
{
    if (qos_local_ctx *l = held_ctx(r))
        queue_clear(&l->qm_policy_map_cache);
}

void intf_qm_policy_cache_clear(yfw_map_request *r)
{
    if (qos_local_ctx *l = held_ctx(r))
        queue_clear(&l->intf_qm_policy_map_cache);
}

void qm_req_profile_db_clear(yfw_map_request *r)
{
    if (qos_local_ctx *l = held_ctx(r))
        queue_clear(&l->qm_req_profile_db);
}

void intf_qm_req_profile_db_clear(yfw_map_request *r)
{
    if (qos_local_ctx *l = held_ctx(r))
        queue_clear(&l->intf_qm_req_profile_db);
}

// Tears the context down, whether fully or partly built. It serves as the framework's cleanup
// hook, as the error exit of qos_init_local_ctx and as the first step of each new build, so it has
// to accept a request that holds no context.
void qos_reset_local_ctx(yfw_map_request *r)
{
    qos_local_ctx *l = held_ctx(r);
    if (!l)
        return;
    subtree_free(&l->intf_subtree);
    subtree_free(&l->qmp_subtree);
    // The four clear functions find the context through r->lib_ctx, so they must run before the
    // context is freed and the pointer is set to null.
    qm_policy_cache_clear(r);
    intf_qm_policy_cache_clear(r);
    qm_req_profile_db_clear(r);
    intf_qm_req_profile_db_clear(r);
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
        // The caller's text is the format itself and must hold exactly one %s, which takes the
        // error string.
        snprintf(msg, sizeof msg, fmt, zumet_strerror(s));
        return ocqos_add_custom_errMsg(ctx, qos, msg);
    }
    return 0;
}

// Builds in a fixed order: name caches first, then the flags and subtree copies, then the two
// databases that are worked out from both, and last the check on profiles in use. A failure after
// the allocation resets the whole context, so the request is left with either a complete context
// or none.
zumet qos_init_local_ctx(yfw_map_ctx ctx, const ondel_yfw_datatree *node)
{
    yfw_map_request *r = ctx->request;
    YFW_TRC(ctx, "QoS Local Ctx Init");
    auto *l = static_cast<qos_local_ctx *>(yfw_gpb_alloc(sizeof(qos_local_ctx), "qos local ctx"));
    if (!l) {
        YFW_ERR(ctx, "Failed to allocate QoS Local Ctx");
        return YFW_MAP_ERR_OUT_OF_MEMORY_QOS;
    }
    // The context is attached before it is filled, because the lookup functions reach it only
    // through the request, and qos_reset_local_ctx needs it there to clean up after a failure.
    r->lib_ctx = l;
    // Only the queues are set up by hand. The subtree pointers and flags are read further down
    // without being assigned first, so the allocation has to come zeroed.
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
    // The request's first data node is preferred over the node handed to the callback; the latter
    // serves only when the request carries no node data.
    const ondel_yfw_datatree *qos = r->node_data_count ? r->node_data[0].node : node;
    // A pending replace takes precedence: the delete operation on the node is looked at only when
    // no replace is pending.
    if (l->req_replace == 0)
        l->req_delete = yfw_map_is_request_delete(qos) ? 1 : 0;
    for (uint32_t i = 0; i < yfw_node_child_count(qos); i++) {
        const ondel_yfw_datatree *c = &qos->children[i];
        if (!c->tag)
            continue;
        // Only the first child with each tag is copied, as the pointer is set from then on. The
        // operations are read from the child itself, beside the copy.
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
    // The profile database comes before the interface database, and both before the check below,
    // since can_delete_qm_profile looks into both.
    s = create_qm_profile_db(ctx, l);
    if (s == 0)
        s = create_intf_qm_profile_db(ctx, l);
    if (s != 0) {
        qos_reset_local_ctx(r);
        return s;
    }
    dump_dbs(ctx, l);
    // The whole profile list deleted: the walk of a deleted container keeps
    // no status of its children, so a profile in use is refused here, before
    // anything is written.
    if (l->qmp_delete || l->req_delete) {
        // Goes through the stored profiles and not the request, as a delete of the whole list need
        // not name them. For oc_qm_gold the prefix is skipped and can_delete_qm_profile is asked
        // about gold; the first refusal ends the build.
        for (void *e = queue_get_next(&l->qm_policy_map_cache, nullptr); e; e = queue_get_next(&l->qm_policy_map_cache, e)) {
            const char *pm = static_cast<qm_policy_map_cache_entry *>(e)->name;
            if (quorrel_begins(pm, "oc_qm_") && !can_delete_qm_profile(ctx, pm + strlen("oc_qm_"))) {
                // The error is reported on the queue-management-profiles child if the request has
                // one, otherwise on the qos node.
                const ondel_yfw_datatree *at = qos;
                for (uint32_t i = 0; i < yfw_node_child_count(qos); i++)
                    if (qos->children[i].tag && strcmp(qos->children[i].tag, "queue-management-profiles") == 0)
                        at = &qos->children[i];
                s = ocqos_add_custom_errMsg(ctx, at ? at : node, " internal error:Cannot delete qm profile attached to Interface");
                qos_reset_local_ctx(r);
                return s;
            }
        }
    }
    return 0;
}

}  // namespace

// ---- Profile databases ----

QUORREL_INTERNAL qos_local_ctx *quorrel_local_ctx(yfw_map_ctx ctx)
{
    return ctx && ctx->request ? static_cast<qos_local_ctx *>(ctx->request->lib_ctx) : nullptr;
}

QUORREL_INTERNAL int quorrel_begins(const char *name, const char *prefix)
{
    // Compares only as many characters as the prefix has: oc_qm_gold against oc_qm_ compares six
    // and matches. A null on either side is no match, while a prefix of length zero matches every
    // name that is not null.
    return name && prefix && strncmp(name, prefix, strnlen(prefix, QUORREL_NAME_MAX)) == 0;
}

// Tells whether an interface map name belongs to a profile by its tail. The two underscores are
// part of the comparison, so gold matches oc_intfEth1__q1__gold but not a map of the profile
// mygold.
QUORREL_INTERNAL int quorrel_ends_profile(const char *name, const char *profile)
{
    if (!name || !profile)
        return 0;
    char suffix[QUORREL_NAME_MAX + 2];
    snprintf(suffix, sizeof suffix, "__%s", profile);
    size_t n = strlen(name), k = strlen(suffix);
    // With oc_intfEth1__q1__gold n is 21 and k is 6, so the comparison starts at offset 15, at the
    // last pair of underscores. The length test comes first to keep the offset from going below
    // zero.
    return n >= k && strcmp(name + n - k, suffix) == 0;
}

QUORREL_INTERNAL int intf_policy_has_qm_profile(const char *pname, const char *profile)
{
    return quorrel_ends_profile(pname, profile);
}

namespace {

template <class T> T *qdb_first_of(queue_head_t *q) { return static_cast<T *>(queue_get_next(q, nullptr)); }
template <class T> T *qdb_next_of(queue_head_t *q, T *e) { return static_cast<T *>(queue_get_next(q, e)); }
// The step to the next entry reads the current one after the body has run, so the body must not
// dequeue or free e. Adding to a different queue inside the loop is fine, and mark_stored does so.
#define QUORREL_EACH(T, q, e) for (T *e = qdb_first_of<T>(q); e; e = qdb_next_of<T>(q, e))

// Turns null into an empty text and cuts longer text to fit. Each destination must have room for
// QUORREL_NAME_MAX characters, since the size is not passed in.
void qdb_text_copy(char *dst, const char *src) { snprintf(dst, QUORREL_NAME_MAX, "%s", src ? src : ""); }

// Delete is tested before replace; a node with neither operation counts as a merge.
qm_req_action_t qdb_action_of(const ondel_yfw_datatree *n)
{
    if (yfw_map_is_request_delete(n))
        return QM_REQ_DELETE;
    if (yfw_map_is_request_replace(n))
        return QM_REQ_REPLACE;
    return QM_REQ_MERGE;
}


bool qdb_tag_is(const ondel_yfw_datatree *n, const char *t) { return n->tag && strcmp(n->tag, t) == 0; }

// Looks at direct children only and returns the first with the tag, so a repeated container or key
// further on goes unseen.
const ondel_yfw_datatree *qdb_kid(const ondel_yfw_datatree *n, const char *t)
{
    for (uint32_t i = 0; yfw_node_has_children(n) && i < n->child_count; i++)
        if (qdb_tag_is(&n->children[i], t))
            return &n->children[i];
    return nullptr;
}

}  // namespace

// Takes the bare profile name, such as gold, without the oc_qm_ prefix. The entry returned still
// belongs to the queue and may be changed in place, as qm_profile_db_add_qm does.
QUORREL_INTERNAL qm_profile_db_entry *qm_profile_db_find(yfw_map_ctx ctx, const char *name)
{
    qos_local_ctx *l = quorrel_local_ctx(ctx);
    if (!l || !name)
        return nullptr;
    QUORREL_EACH(qm_profile_db_entry, &l->qm_req_profile_db, e)
    {
        if (yfw_map_do_these_match(e->name, name))
            return e;
    }
    return nullptr;
}

// Takes the full policy-map name with its prefix, unlike qm_profile_db_find. It answers for the
// store as it was when the context was built, not for what the request has changed since.
QUORREL_INTERNAL int ocqos_find_pmap_in_qm_policy_map_cache(yfw_map_ctx ctx, const char *name)
{
    qos_local_ctx *l = quorrel_local_ctx(ctx);
    if (!l || !name)
        return 0;
    QUORREL_EACH(qm_policy_map_cache_entry, &l->qm_policy_map_cache, e)
    {
        if (yfw_map_do_these_match(e->name, name))
            return 1;
    }
    return 0;
}

namespace {

int qm_policy_map_cache_find(yfw_map_ctx ctx, const char *name)
{
    return ocqos_find_pmap_in_qm_policy_map_cache(ctx, name);
}

}  // namespace

QUORREL_INTERNAL zumet ocqos_find_partial_pmap_in_qm_intf_policy_map_cache(yfw_map_ctx ctx, const char *prefix,
                                                                           char *out)
{
    // A missing context, a null prefix and no match all give the same error code, and out is then
    // left untouched. On a match out receives the first name in cache order and must hold
    // QUORREL_NAME_MAX characters.
    qos_local_ctx *l = quorrel_local_ctx(ctx);
    if (!l || !prefix)
        return (zumet)0xaaf2ac00u;
    QUORREL_EACH(qm_policy_map_cache_entry, &l->intf_qm_policy_map_cache, e)
    {
        if (quorrel_begins(e->name, prefix)) {
            qdb_text_copy(out, e->name);
            return 0;
        }
    }
    return (zumet)0xaaf2ac00u;
}

QUORREL_INTERNAL intf_qm_profile_db_entry *intf_qm_profile_db_find(yfw_map_ctx ctx, const char *name)
{
    qos_local_ctx *l = quorrel_local_ctx(ctx);
    if (!l || !name)
        return nullptr;
    QUORREL_EACH(intf_qm_profile_db_entry, &l->intf_qm_req_profile_db, e)
    {
        if (yfw_map_do_these_match(e->name, name))
            return e;
    }
    return nullptr;
}

// Matches on the beginning of the name, so a caller can look up an interface and queue without
// knowing the profile. The first entry in queue order wins, and it may be one marked deleted.
QUORREL_INTERNAL intf_qm_profile_db_entry *intf_qm_profile_db_find_partial(yfw_map_ctx ctx, const char *text)
{
    qos_local_ctx *l = quorrel_local_ctx(ctx);
    if (!l || !text)
        return nullptr;
    QUORREL_EACH(intf_qm_profile_db_entry, &l->intf_qm_req_profile_db, e)
    {
        if (quorrel_begins(e->name, text))
            return e;
    }
    return nullptr;
}

QUORREL_INTERNAL zumet ocqos_copy_qm_profile(qm_profile *dst, const qm_profile *src)
{
    if (!dst || !src)
        return YFW_MAP_ERR_NO_CHILDREN;
    // Only the four texts are copied; the wred and red flags of dst keep the values they had.
    qdb_text_copy(dst->min_threshold, src->min_threshold);
    qdb_text_copy(dst->max_threshold, src->max_threshold);
    qdb_text_copy(dst->drop_probability, src->drop_probability);
    qdb_text_copy(dst->ecn, src->ecn);
    return 0;
}

// Reads a stored map back into profile texts by going through its events, their classes and the
// actions of each class. When several actions match, the last one wins; when none does, out keeps
// its earlier contents and the result is still 0.
QUORREL_INTERNAL zumet ocqos_get_qm_pmap_from_dravo(yfw_map_ctx ctx, const char *pmap, qm_profile *out)
{
    policy_map_bg_t pm;
    zumet s = quorrel_record_read(ctx, true, pmap, &pm);
    if (s != 0)
        return s;
    for (const policy_event_info_bg_t *ev = pm.event_infop; ev; ev = ev->next)
        for (const policy_class_info_bg_t *r = ev->class_infop; r; r = r->next) {
            // The name is taken only when the discriminator says the union holds one. Otherwise
            // cls is null, which quorrel_begins rejects, so the class is skipped.
            const char *cls = r->cl_encode.value.disc == 0 ? r->cl_encode.value.u.class_name.value : nullptr;
            if (!quorrel_begins(cls, "class-default"))
                continue;
            for (const policymgr_type182_t *a = r->act_infop; a; a = a->next) {
                // The wred member of the union may be read only under this discriminator value.
                if (a->actp.value.disc != 4)
                    continue;
                const auto &w = a->actp.value.u.wred.value;
                // Each element overwrites the one before, so the last decides. The numbers become
                // decimal text, the form in which request leaves arrive, so stored and requested
                // values can be mixed in one profile.
                for (uint32_t i = 0; i < w.count; i++) {
                    snprintf(out->min_threshold, sizeof out->min_threshold, "%u", w.data[i].min_threshold.value);
                    snprintf(out->max_threshold, sizeof out->max_threshold, "%u", w.data[i].max_threshold.value);
                    snprintf(out->drop_probability, sizeof out->drop_probability, "%u", w.data[i].probability.value);
                }
                qdb_text_copy(out->ecn, (a->flags & 0x1) ? "true" : "false");
                YFW_TRC(ctx, "wred found %s %s %s %s", out->min_threshold, out->max_threshold, out->drop_probability,
                        out->ecn);
            }
        }
    // The record is released only after its values have been turned into text in out. The early
    // return above skips this, as a failed read hands over no record to release.
    quorrel_record_free(ctx, true, &pm);
    return 0;
}

namespace {

// Adds a profile to the request database or updates the entry it already has, so there is one
// entry per name and the latest action stands. Null for a leaf means the request did not give it.
zumet qm_profile_db_add_qm(yfw_map_ctx ctx, const char *name, qm_req_action_t action, uint32_t wred, uint32_t red,
                           const char *min, const char *max, const char *ecn, const char *prob)
{
    qos_local_ctx *l = quorrel_local_ctx(ctx);
    // One line: compilers name different lines of a call that spans several.
    YFW_TRC(ctx, "profile add name:%s action:%d min:%s max:%s prob:%s ecn:%s", name, action, min ? min : "(null)", max ? max : "(null)", prob ? prob : "(null)", ecn ? ecn : "(null)");
    char pmap[QUORREL_NAME_MAX];
    snprintf(pmap, sizeof pmap, "%s%s", "oc_qm_", name);
    qm_profile_db_entry *e = qm_profile_db_find(ctx, name);
    if (e) {
        // A replace or delete drops what was gathered before, while a merge builds on it. This is
        // also how an entry first marked deleted by a whole-list replace comes back: its profile
        // is emptied here and its action is overwritten further down.
        if (action != QM_REQ_MERGE)
            memset(&e->profile, 0, sizeof e->profile);
        if (action == QM_REQ_DELETE) {
            e->action = QM_REQ_DELETE;
            return 0;
        }
    } else {
        e = static_cast<qm_profile_db_entry *>(yfw_gpb_alloc(sizeof(qm_profile_db_entry), "qm db"));
        if (!e) {
            YFW_ERR(ctx, "Failed to allocate memory for qm profile %s db", name);
            return YFW_MAP_ERR_OUT_OF_MEMORY_QOS;
        }
        qdb_text_copy(e->name, name);
        // Records whether the store already has a map for this profile, which tells an update from
        // a new profile.
        e->update = qm_policy_map_cache_find(ctx, pmap) ? 1 : 0;
        queue_enqueue(&l->qm_req_profile_db, e);
        if (action == QM_REQ_DELETE) {
            e->action = QM_REQ_DELETE;
            return 0;
        }
        // A merge into a new entry starts from the stored values, so leaves the request leaves out
        // keep them. Not found is accepted, as it means the profile is new. A later merge finds
        // the entry above and does not read the store again.
        if (action == QM_REQ_MERGE) {
            zumet s = ocqos_get_qm_pmap_from_dravo(ctx, pmap, &e->profile);
            if (s != 0 && s != DRAVO_ERR_NOT_FOUND) {
                YFW_ERR(ctx, "Failed to fetch qm info from dravo for %s", name);
                // Out again: the entry is the queue's last.
                queue_head_t keep;
                queue_init(&keep);
                // The entry is taken out by emptying the queue into a second one and back, which
                // keeps the order of the others. It has to leave the queue before it is freed, or
                // a later clear would free it twice.
                while (void *x = queue_dequeue(&l->qm_req_profile_db))
                    if (x != e)
                        queue_enqueue(&keep, x);
                while (void *x = queue_dequeue(&keep))
                    queue_enqueue(&l->qm_req_profile_db, x);
                yfw_gpb_free(e);
                return s;
            }
        }
    }
    e->action = action;
    // Both flags are overwritten by each call, so a profile given as wred and then as red ends up
    // as red only.
    e->profile.wred = wred;
    e->profile.red = red;
    // The thresholds and the probability are treated as one set: giving either threshold clears
    // all three before the given ones are written. With 10, 20 and 5 held, a merge of only min 15
    // leaves min 15 and the other two empty. ecn is not part of the set.
    if (min || max) {
        e->profile.min_threshold[0] = e->profile.max_threshold[0] = e->profile.drop_probability[0] = '\0';
    }
    if (min)
        qdb_text_copy(e->profile.min_threshold, min);
    if (max)
        qdb_text_copy(e->profile.max_threshold, max);
    if (prob)
        qdb_text_copy(e->profile.drop_probability, prob);
    if (ecn)
        qdb_text_copy(e->profile.ecn, ecn);
    return 0;
}

zumet qm_profile_db_add_deleted_qm(yfw_map_ctx ctx, const char *name)
{
    return qm_profile_db_add_qm(ctx, name, QM_REQ_DELETE, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

zumet dravo_all_qm_profile_db_mark_delete(yfw_map_ctx ctx, qos_local_ctx *l)
{
    QUORREL_EACH(qm_policy_map_cache_entry, &l->qm_policy_map_cache, e)
    {
        // Skipping the prefix needs no test here, because create_qm_policy_map_cache puts only
        // names that begin with oc_qm_ into this queue.
        zumet s = qm_profile_db_add_deleted_qm(ctx, e->name + strlen("oc_qm_"));
        if (s != 0)
            return s;
    }
    return 0;
}

// One config of a profile's wred or red uniform: its leaves into the database.
zumet profile_config(yfw_map_ctx ctx, const char *name, const ondel_yfw_datatree *cfg, qm_req_action_t action,
                     bool wred)
{
    // Null stands for a leaf that is absent, which qm_profile_db_add_qm tells apart from one that
    // is present.
    const char *min = nullptr, *max = nullptr, *prob = nullptr, *ecn = nullptr;
    for (uint32_t i = 0; yfw_node_has_children(cfg) && i < cfg->child_count; i++) {
        const ondel_yfw_datatree *f = &cfg->children[i];
        if (!f->tag)
            continue;
        YFW_TRC(ctx, "                    Dump tag: %s", f->tag);
        // The thresholds and the probability cannot be deleted or replaced one by one; such an
        // operation fails the request. They change by merge, or with a container above them.
        const bool bad = yfw_map_is_request_delete(f) || yfw_map_is_request_replace(f);
        if (qdb_tag_is(f, "min-threshold")) {
            if (bad) {
                YFW_ERR(ctx, "    invalid min threshold action");
                return YFW_MAP_ERR_UNSUPPORTED;
            }
            min = f->value;
        } else if (qdb_tag_is(f, "max-threshold")) {
            if (bad) {
                YFW_ERR(ctx, "    invalid max threshold action");
                return YFW_MAP_ERR_UNSUPPORTED;
            }
            max = f->value;
        } else if (wred && qdb_tag_is(f, "max-drop-probability-percent")) {
            if (bad) {
                YFW_ERR(ctx, "    invalid prob action");
                return YFW_MAP_ERR_UNSUPPORTED;
            }
            prob = f->value;
        } else if (qdb_tag_is(f, "enable-ecn")) {
            // Deleting the leaf means false, not absent, so it overrides a stored true. Any value
            // other than the exact text true also counts as false.
            ecn = yfw_map_is_request_delete(f) ? "false" : (f->value && strcmp(f->value, "true") == 0) ? "true" : "false";
        } else {
            continue;
        }
        if (f->value)
            YFW_TRC(ctx, "                    Dump data: %s", f->value);
    }
    return qm_profile_db_add_qm(ctx, name, action, wred ? 1 : 0, wred ? 0 : 1, min, max, ecn, prob);
}

// The profiles of the request; whole: every profile replaced, the nodes'
// own operations above the leaves not consulted.
zumet profile_walk(yfw_map_ctx ctx, const ondel_yfw_datatree *tree, bool whole)
{
    for (uint32_t i = 0; yfw_node_has_children(tree) && i < tree->child_count; i++) {
        const ondel_yfw_datatree *p = &tree->children[i];
        if (!p->tag || !qdb_tag_is(p, "queue-management-profile"))
            continue;
        YFW_TRC(ctx, "    Dump tag: %s", p->tag);
        // The action found here is handed down: a replace covers everything below it, while a
        // merge lets each deeper container bring its own operation.
        const qm_req_action_t act = whole ? QM_REQ_REPLACE : qdb_action_of(p);
        const char *name = "";
        bool done = false;
        for (uint32_t j = 0; !done && yfw_node_has_children(p) && j < p->child_count; j++) {
            const ondel_yfw_datatree *c = &p->children[j];
            if (!c->tag)
                continue;
            // Children are handled in document order, so the key has to come before wred or red;
            // until then the name is empty.
            if (qdb_tag_is(c, "name")) {
                YFW_TRC(ctx, "        Dump tag: %s", c->tag);
                if (!c->value) {
                    YFW_ERR(ctx, "No QM name in Request");
                    return YFW_MAP_ERR_LIST_KEY;
                }
                name = c->value;
                YFW_TRC(ctx, "        Dump data: %s", name);
                // The delete is recorded at the key, so a request that names nothing but the
                // profile is enough. A wred or red child after it only marks the same entry again.
                if (act == QM_REQ_DELETE) {
                    zumet s = qm_profile_db_add_deleted_qm(ctx, name);
                    if (s != 0)
                        return s;
                }
                continue;
            }
            const bool wred = qdb_tag_is(c, "wred");
            if (!wred && !qdb_tag_is(c, "red"))
                continue;
            YFW_TRC(ctx, "        Dump tag: %s", c->tag);
            // Deleting the wred or red container deletes the whole profile, and done ends the walk
            // of its remaining children.
            if (act == QM_REQ_DELETE || (!whole && yfw_map_is_request_delete(c))) {
                zumet s = qm_profile_db_add_deleted_qm(ctx, name);
                if (s != 0)
                    return s;
                done = true;
                continue;
            }
            // Delete has been dealt with above, so act is a replace, which is inherited, or a
            // merge, which leaves the choice to this container.
            const qm_req_action_t ka = act == QM_REQ_REPLACE ? act : qdb_action_of(c);
            for (uint32_t k = 0; yfw_node_has_children(c) && k < c->child_count; k++) {
                const ondel_yfw_datatree *u = &c->children[k];
                if (!u->tag || !qdb_tag_is(u, "uniform"))
                    continue;
                YFW_TRC(ctx, "            Dump tag: %s", u->tag);
                if (!whole && yfw_map_is_request_delete(u)) {
                    // The deleted uniform takes its kind with it: the profile's next child follows.
                    zumet s = qm_profile_db_add_deleted_qm(ctx, name);
                    if (s != 0)
                        return s;
                    break;
                }
                const qm_req_action_t ua = ka != QM_REQ_MERGE || whole ? ka : qdb_action_of(u);
                for (uint32_t m = 0; yfw_node_has_children(u) && m < u->child_count; m++) {
                    const ondel_yfw_datatree *cfg = &u->children[m];
                    if (!cfg->tag || !qdb_tag_is(cfg, "config"))
                        continue;
                    YFW_TRC(ctx, "                Dump tag: %s", cfg->tag);
                    // A deleted config also marks the whole profile deleted and ends the walk of
                    // this uniform; containers beside it are still visited.
                    if (!whole && yfw_map_is_request_delete(cfg)) {
                        zumet s = qm_profile_db_add_deleted_qm(ctx, name);
                        if (s != 0)
                            return s;
                        break;
                    }
                    const qm_req_action_t ca = ua != QM_REQ_MERGE || whole ? ua : qdb_action_of(cfg);
                    zumet s = profile_config(ctx, name, cfg, ca, wred);
                    if (s != 0)
                        return s;
                }
            }
        }
    }
    return 0;
}

// Fills the profile database in one of two ways: for an operation on the whole list it first marks
// all stored profiles deleted, otherwise it records just the profiles the request names.
zumet create_qm_profile_db(yfw_map_ctx ctx, qos_local_ctx *l)
{
    zumet s = 0;
    if (l->req_replace || l->req_delete || l->qmp_replace || l->qmp_delete) {
        s = dravo_all_qm_profile_db_mark_delete(ctx, l);
        // On a replace the walk revives what the request still contains. With gold and silver
        // stored and only gold requested, gold goes from delete to replace and silver stays
        // deleted. On a delete nothing is revived, so the walk is left out.
        if (s == 0 && !(l->req_delete || l->qmp_delete))
            s = profile_walk(ctx, l->qmp_subtree, true);
    } else {
        s = profile_walk(ctx, l->qmp_subtree, false);
    }
    // A half-filled database would give wrong answers to later lookups, so an error empties it.
    if (s != 0)
        queue_clear(&l->qm_req_profile_db);
    return s;
}

zumet intf_qm_profile_db_add_policy(yfw_map_ctx ctx, qos_local_ctx *l, const char *name, uint32_t deleted,
                                    uint32_t replace)
{
    intf_qm_profile_db_entry *e = intf_qm_profile_db_find(ctx, name);
    if (e) {
        // The latest call decides whether the map is deleted, but the replace mark is only ever
        // raised. A map marked deleted by a replace and then added again therefore ends as kept,
        // with its replace mark still set.
        e->deleted = deleted;
        if (replace)
            e->replace = replace;
        return 0;
    }
    e = static_cast<intf_qm_profile_db_entry *>(yfw_gpb_alloc(sizeof(intf_qm_profile_db_entry), "qm intf db"));
    if (!e) {
        YFW_ERR(ctx, "failed to allocate memory for QM Intf profile db");
        return YFW_MAP_ERR_OUT_OF_MEMORY_QOS;
    }
    qdb_text_copy(e->name, name);
    e->deleted = deleted;
    e->replace = replace;
    queue_enqueue(&l->intf_qm_req_profile_db, e);
    return 0;
}

// Stored per-interface names matching: every one beginning with the text
// (all), the first beginning with it, or the first equal to it (exact).
enum class Match { kAll, kFirst, kExact };

// Marks stored interface maps as deleted in the request database. Only names from the cache can be
// marked, so a delete of something never stored records nothing and still returns 0.
zumet mark_stored(yfw_map_ctx ctx, qos_local_ctx *l, const char *text, Match how, uint32_t mark)
{
    QUORREL_EACH(qm_policy_map_cache_entry, &l->intf_qm_policy_map_cache, e)
    {
        const bool hit = how == Match::kExact ? yfw_map_do_these_match(e->name, text) : quorrel_begins(e->name, text);
        if (!hit)
            continue;
        zumet s = intf_qm_profile_db_add_policy(ctx, l, e->name, 1, mark);
        // The first and exact modes stop at their first hit whatever the result; the mode for all
        // goes on unless an entry fails.
        if (s != 0 || how != Match::kAll)
            return s;
    }
    return 0;
}

zumet dravo_all_intf_qm_profile_db_mark_delete(yfw_map_ctx ctx, qos_local_ctx *l, uint32_t mark)
{
    return mark_stored(ctx, l, "", Match::kAll, mark);
}

zumet intf_qm_profile_db_add_deleted_policy_by_intf(yfw_map_ctx ctx, qos_local_ctx *l, const char *intf, uint32_t mark)
{
    char p[QUORREL_NAME_MAX];
    // The closing underscores bound the interface name: oc_intfEth1__ does not match the maps of
    // Eth10. The same holds for the queue name in the next function.
    snprintf(p, sizeof p, "oc_intf%s__", intf);
    return mark_stored(ctx, l, p, Match::kAll, mark);
}

zumet intf_qm_profile_db_add_deleted_policy_by_intf_qname(yfw_map_ctx ctx, qos_local_ctx *l, const char *intf, const char *q, uint32_t mark)
{
    char p[QUORREL_NAME_MAX];
    snprintf(p, sizeof p, "oc_intf%s__%s__", intf, q);
    return mark_stored(ctx, l, p, Match::kFirst, mark);
}

zumet intf_qm_profile_db_add_deleted_policy_by_intf_qname_qmname(yfw_map_ctx ctx, qos_local_ctx *l, const char *intf, const char *q, const char *qm,
                        uint32_t mark)
{
    char p[QUORREL_NAME_MAX];
    // This name must be built exactly as in intf_qm_profile_db_add_policy_by_intf_qname_qmname,
    // since the two meet in the database by comparing names.
    snprintf(p, sizeof p, "oc_intf%s__%s__%s", intf, q, qm);
    return mark_stored(ctx, l, p, Match::kExact, mark);
}

zumet intf_qm_profile_db_add_policy_by_intf_qname_qmname(yfw_map_ctx ctx, qos_local_ctx *l, const char *intf, const char *q, const char *qm, uint32_t mark)
{
    char p[QUORREL_NAME_MAX];
    snprintf(p, sizeof p, "oc_intf%s__%s__%s", intf, q, qm);
    return intf_qm_profile_db_add_policy(ctx, l, p, 0, mark);
}

// One interface queue's profile leaf.
zumet queue_profile(yfw_map_ctx ctx, qos_local_ctx *l, const char *intf, const char *q, const ondel_yfw_datatree *leaf,
                    uint32_t *mark)
{
    // A delete that carries a value removes only the map of that profile; without a value it
    // removes the first stored map of the queue, whatever its profile.
    if (yfw_map_is_request_delete(leaf))
        return leaf->value ? intf_qm_profile_db_add_deleted_policy_by_intf_qname_qmname(ctx, l, intf, q, leaf->value, *mark)
                           : intf_qm_profile_db_add_deleted_policy_by_intf_qname(ctx, l, intf, q, *mark);
    if (yfw_map_is_request_replace(leaf)) {
        *mark = 1;
        // The old map is marked deleted before the new one is added, and the order matters. If the
        // leaf names the profile already in place, the second call finds the same entry and sets
        // deleted back to 0; the other way round the map would be lost.
        zumet s = intf_qm_profile_db_add_deleted_policy_by_intf_qname(ctx, l, intf, q, 1);
        if (s == 0 && leaf->value)
            s = intf_qm_profile_db_add_policy_by_intf_qname_qmname(ctx, l, intf, q, leaf->value, 1);
        return s;
    }
    // A merge without a value records nothing.
    return leaf->value ? intf_qm_profile_db_add_policy_by_intf_qname_qmname(ctx, l, intf, q, leaf->value, *mark) : 0;
}

// Per-node mode at one level: a deleted node records its scope and ends it
// (true), a replaced one records it with mark 1 and turns its scope to
// replace.
bool scope_op(yfw_map_ctx ctx, const ondel_yfw_datatree *n, bool *replace, uint32_t *mark, zumet *s,
              const std::function<zumet(uint32_t)> &record)
{
    (void)ctx;
    // Inside a scope already being replaced the whole scope has been recorded, so operations on
    // nodes further down are passed over.
    if (*replace)
        return false;
    // Callers must check *s as well as the result: true means this node is finished, but a replace
    // returns false even when its recording failed.
    if (yfw_map_is_request_delete(n)) {
        *s = record(*mark);
        return true;
    }
    if (yfw_map_is_request_replace(n)) {
        *mark = 1;
        *replace = true;
        *s = record(1);
    }
    return false;
}

// Goes down from interface through output and queues to the profile leaf of each queue, applying
// scope_op at each level. With whole set, everything counts as already replaced and only the
// leaves add entries.
zumet intf_walk(yfw_map_ctx ctx, qos_local_ctx *l, bool whole, uint32_t mark)
{
    const ondel_yfw_datatree *tree = l->intf_subtree;
    for (uint32_t i = 0; yfw_node_has_children(tree) && i < tree->child_count; i++) {
        const ondel_yfw_datatree *itf = &tree->children[i];
        if (!itf->tag)
            continue;
        if (!qdb_tag_is(itf, "interface")) {
            YFW_TRC(ctx, "Unknown tag under interfaces: %s", itf->tag);
            continue;
        }
        YFW_TRC(ctx, "    Dump tag: %s", itf->tag);
        const ondel_yfw_datatree *id = qdb_kid(itf, "interface-id");
        if (!id || !id->value) {
            YFW_ERR(ctx, " no interface id for interface!");
            return YFW_MAP_ERR_NO_CHILDREN;
        }
        char ifn[QUORREL_IFNAME_MAX] = "";
        // Map names are built with the internal interface name, so the id from the request is
        // converted before any of them is put together.
        convert_to_internal_ifname_qos(nullptr, ifn, id->value);
        YFW_TRC(ctx, "        Dump tag: %s", id->tag);
        YFW_TRC(ctx, "        Dump data: %s", ifn);
        // Each level starts from a copy of the flag above it, so a replace found at output reaches
        // its queues but not the next interface.
        bool rep = whole;
        zumet s = 0;
        // Interface, output and queues share this recorder, because a change to any of the three
        // touches the same maps: those of the whole interface. Queue and config share the narrower
        // by_q below.
        auto by_intf = [&](uint32_t m) { return intf_qm_profile_db_add_deleted_policy_by_intf(ctx, l, ifn, m); };
        if (scope_op(ctx, itf, &rep, &mark, &s, by_intf) || s != 0) {
            if (s != 0)
                return s;
            continue;
        }
        const ondel_yfw_datatree *output = qdb_kid(itf, "output");
        if (!output)
            continue;
        YFW_TRC(ctx, "        Dump tag: %s", output->tag);
        bool orep = rep;
        if (scope_op(ctx, output, &orep, &mark, &s, by_intf) || s != 0) {
            if (s != 0)
                return s;
            continue;
        }
        const ondel_yfw_datatree *queues = qdb_kid(output, "queues");
        if (!queues)
            continue;
        YFW_TRC(ctx, "            Dump tag: %s", queues->tag);
        bool qsrep = orep;
        if (scope_op(ctx, queues, &qsrep, &mark, &s, by_intf) || s != 0) {
            if (s != 0)
                return s;
            continue;
        }
        for (uint32_t j = 0; yfw_node_has_children(queues) && j < queues->child_count; j++) {
            const ondel_yfw_datatree *q = &queues->children[j];
            if (!q->tag || !qdb_tag_is(q, "queue"))
                continue;
            YFW_TRC(ctx, "                Dump tag: %s", q->tag);
            const ondel_yfw_datatree *qn = qdb_kid(q, "name");
            // A queue without a name fails the whole request, since no map name can be built for
            // it.
            if (!qn || !qn->value) {
                YFW_ERR(ctx, "No Queue Name in Request");
                return YFW_MAP_ERR_NO_CHILDREN;
            }
            YFW_TRC(ctx, "                    Dump tag: %s", qn->tag);
            YFW_TRC(ctx, "                    Dump data: %s", qn->value);
            auto by_q = [&](uint32_t m) { return intf_qm_profile_db_add_deleted_policy_by_intf_qname(ctx, l, ifn, qn->value, m); };
            bool qrep = qsrep;
            if (scope_op(ctx, q, &qrep, &mark, &s, by_q) || s != 0) {
                if (s != 0)
                    return s;
                continue;
            }
            const ondel_yfw_datatree *cfg = qdb_kid(q, "config");
            if (!cfg)
                continue;
            YFW_TRC(ctx, "                    Dump tag: %s", cfg->tag);
            bool crep = qrep;
            if (scope_op(ctx, cfg, &crep, &mark, &s, by_q) || s != 0) {
                if (s != 0)
                    return s;
                continue;
            }
            const ondel_yfw_datatree *leaf = qdb_kid(cfg, "queue-management-profile");
            if (!leaf)
                continue;
            YFW_TRC(ctx, "                        Dump tag: %s", leaf->tag);
            if (leaf->value)
                YFW_TRC(ctx, "                        Dump data: %s", leaf->value);
            // The leaf's own operation is handled in queue_profile, even inside a scope that is
            // being replaced.
            if ((s = queue_profile(ctx, l, ifn, qn->value, leaf, &mark)) != 0)
                return s;
        }
    }
    return 0;
}

// The interface counterpart of create_qm_profile_db: stored maps are all marked deleted first when
// the whole subtree is replaced or deleted, otherwise just the nodes of the request are followed.
zumet create_intf_qm_profile_db(yfw_map_ctx ctx, qos_local_ctx *l)
{
    zumet s = 0;
    if (l->req_replace || l->req_delete || l->intf_replace || l->intf_delete) {
        // The mark tells a delete that belongs to a replace from a plain one. When the request as
        // a whole is deleted, it follows the interfaces container's own replace flag.
        const uint32_t mark = l->req_replace ? 1 : l->req_delete ? l->intf_replace : l->intf_replace ? 1 : 0;
        s = dravo_all_intf_qm_profile_db_mark_delete(ctx, l, mark);
        // Only a replace has something to put back, and a deleted interfaces container has nothing
        // even then. With gold stored on q1 of Eth1 and silver requested there, gold's map ends as
        // deleted and silver's is added as kept, both with replace set.
        const bool walk = (l->req_replace || (!l->req_delete && l->intf_replace)) && !l->intf_delete;
        if (s == 0 && walk)
            s = intf_walk(ctx, l, true, 1);
    } else {
        s = intf_walk(ctx, l, false, 0);
    }
    if (s != 0)
        queue_clear(&l->intf_qm_req_profile_db);
    return s;
}

void dump_dbs(yfw_map_ctx ctx, qos_local_ctx *l)
{
    YFW_TRC_AT(ctx, "dump_qm_req_profile_db", "Dump QM Profile DB");
    QUORREL_EACH(qm_profile_db_entry, &l->qm_req_profile_db, e)
    {
        YFW_TRC_AT(ctx, "dump_qm_req_profile_db", "Name: %s", e->name);
        // A deleted profile carries no values worth showing, so the trace moves on to the next
        // entry.
        if (e->action == QM_REQ_DELETE) {
            YFW_TRC_AT(ctx, "dump_qm_req_profile_db", "action: delete");
            continue;
        }
        // One line: compilers name different lines of a call that spans several.
        YFW_TRC_AT(ctx, "dump_qm_req_profile_db", "min:%s max:%s ecn:%s prob:%s", e->profile.min_threshold, e->profile.max_threshold, e->profile.ecn, e->profile.drop_probability);
        if (e->update)
            YFW_TRC_AT(ctx, "dump_qm_req_profile_db", "Update: true");
    }
    YFW_TRC_AT(ctx, "dump_intf_qm_req_profile_db", "Dump QM Intf Profile DB");
    QUORREL_EACH(intf_qm_profile_db_entry, &l->intf_qm_req_profile_db, e)
    {
        YFW_TRC_AT(ctx, "dump_intf_qm_req_profile_db", "Name: %s", e->name);
        if (e->deleted)
            YFW_TRC_AT(ctx, "dump_intf_qm_req_profile_db", "action: delete");
        if (e->replace)
            YFW_TRC_AT(ctx, "dump_intf_qm_req_profile_db", "replace: True");
    }
}

}  // namespace

// Tells whether a profile may be removed, judged by the interface maps whose names end in it,
// first the stored ones and then those of the request. Without a context there is nothing to check
// against and the answer is yes.
QUORREL_INTERNAL int can_delete_qm_profile(yfw_map_ctx ctx, const char *profile)
{
    qos_local_ctx *l = quorrel_local_ctx(ctx);
    if (!l)
        return 1;
    // During a replace, a profile that the request defines again is not really going away, so its
    // use on an interface is no obstacle.
    if (ctx->request->replace_pending) {
        qm_profile_db_entry *p = qm_profile_db_find(ctx, profile);
        if (p && p->action != QM_REQ_DELETE)
            return 1;
    }
    // The first stored interface map of the profile decides: it must be
    // deleted by this request.
    QUORREL_EACH(qm_policy_map_cache_entry, &l->intf_qm_policy_map_cache, e)
    {
        if (!quorrel_ends_profile(e->name, profile))
            continue;
        intf_qm_profile_db_entry *d = intf_qm_profile_db_find(ctx, e->name);
        // With oc_intfEth1__q1__gold stored and a request that deletes the profiles but leaves the
        // interfaces alone, d is null and gold is refused. If the same request also deletes that
        // interface's maps, d->deleted is 1 and gold may go.
        const int ok = d && d->deleted;
        if (ok)
            YFW_TRC(ctx, "can delete qm_profile %s", profile);
        else
            YFW_TRC(ctx, "cannot delete qm_profile %s", profile);
        return ok;
    }
    // Reached only when no stored map uses the profile. A map the request is about to add still
    // counts as use, so the delete is refused unless that entry is itself marked deleted.
    QUORREL_EACH(intf_qm_profile_db_entry, &l->intf_qm_req_profile_db, e)
    {
        if (quorrel_ends_profile(e->name, profile))
            return e->deleted ? 1 : 0;
    }
    YFW_TRC(ctx, "can delete qm_profile %s", profile);
    return 1;
}

QUORREL_INTERNAL zumet ocqos_get_qm_profile(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                                            const char *profile, const char *unused, qm_profile *prof)
{
    (void)unused;
    QUORREL_ENTER(ctx, node, out);
    char pmap[QUORREL_NAME_MAX];
    snprintf(pmap, sizeof pmap, "%s%s", "oc_qm_", profile ? profile : "");
    zumet s = 0;
    // The request is consulted before the store, so a profile being changed is seen with its new
    // values. One that the request deletes is an error even though the store still has it.
    if (qm_profile_db_entry *e = qm_profile_db_find(ctx, profile)) {
        if (e->action == QM_REQ_DELETE) {
            YFW_ERR(ctx, "ocqos_get_qm_profile queue-management-profile delete found for %s", profile);
            s = ocqos_add_custom_errMsg(ctx, node, "queue-management-profile delete found");
        } else if (ocqos_copy_qm_profile(prof, &e->profile) != 0) {
            s = ocqos_add_custom_errMsg(ctx, node, " internal error:copying queue-management-profile failed");
        }
    } else if (ocqos_find_pmap_in_qm_policy_map_cache(ctx, pmap)) {
        if (ocqos_get_qm_pmap_from_dravo(ctx, pmap, prof) != 0)
            s = ocqos_add_custom_errMsg(ctx, node, " qm policy map not found in dravo");
    } else {
        s = ocqos_add_custom_errMsg(ctx, node, "queue management-profile not found in input request and in dravo");
    }
    if (s == 0)
        YFW_TRC(ctx, "%s:wred/red:%d/%d, min/max/prob/ecn:%s/%s/%s/%s", __func__, prof->wred, prof->red,
                prof->min_threshold, prof->max_threshold, prof->drop_probability, prof->ecn);
    YFW_TRC(ctx, "End");
    return s;
}

// Replaces any earlier error of the request, so the last one reported is the one kept. It always
// returns the invalid-value error, which lets callers report and fail in one statement.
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
    const int del = (r->replace_flags & 0x40) ? 1 : 0, merge = (r->replace_flags & 0x80) ? 1 : 0;
    YFW_TRC(ctx, "subtree cnt:%d, replace:%d, is_op1_del:%d, is_op2_merge:%d, input_oper:%d", count, r->replace_pending, del, merge, op);
    // Reads need no context, so they leave before the reset and neither build one nor touch one
    // that is there.
    if (quorrel_read_kind(ctx)) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    // Both branches only trace; delete and merge take the same path below, and the difference is
    // worked out in qos_init_local_ctx.
    if (yfw_map_is_request_delete(node))
        YFW_TRC(ctx, "normal/replace delete: reset/create db");
    else
        YFW_TRC(ctx, "normal  merge: reset/create db");
    // A context left by an earlier pass is freed first; building over it would lose the pointer
    // and leave its copies behind.
    qos_reset_local_ctx(r);
    // The hook is set before the build. If the build fails, the context is already gone when the
    // hook runs, which qos_reset_local_ctx accepts.
    r->lib_ctx_cleanup = qos_reset_local_ctx;
    zumet s = qos_init_local_ctx(ctx, node);
    YFW_TRC(ctx, "End");
    return s;
}
