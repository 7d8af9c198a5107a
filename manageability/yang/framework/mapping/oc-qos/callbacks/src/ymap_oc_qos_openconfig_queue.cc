// Forwarding groups and queues to traffic-class class maps: every queue is
// a qos class map "oc_queue_<name>" matching the traffic class recorded
// for it in traffic_class_map. The table is rebuilt from the stored class
// maps at the start of every edit, so what an earlier failed or uncommitted
// edit recorded or cleared never outlives it.
#include <stdio.h>
#include <string.h>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "quorrel_man.h"

// Queue names become class maps here, and a per-process table decides which traffic class a queue
// gets. A create or update looks its class map up in the table or claims a free slot, then writes
// the traffic class as the match. A delete syncs the table, asks the stored policy maps and the
// request's classifiers whether the class is still in use, and then writes the removal and frees
// the slot. Reads go to the output without touching the table. The table and its synced flag are
// plain globals with no locking here, and lookups must come after a sync.
extern "C" dravo_conn_t ocqos_policymgr_dravo_connid;

extern "C" {
// Slot i holds the class map name of traffic class i + 1, so class 3 sits in slot 2. An empty
// string marks a free slot, which is why clearing a slot is enough to release its class.
char traffic_class_map[QUORREL_TRAFFIC_CLASSES][QUORREL_NAME_MAX];
}

namespace {

// Set by the rebuild of the current edit; the next edit's build rebuilds.
bool oc_queue_synced = false;

// Discriminator that must match before the traffic_class arm of the match union is read.
const uint32_t kMatchTrafficClass = 40;
// Discriminator that must match before the mark arm of the action union is read.
const uint32_t kActMark = 2;
const uint32_t kMarkTrafficClass = 18;

zumet q_add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
            const ondel_yfw_datatree *src, int list_flag)
{
    return quorrel_pm_add(ctx, out, path, value, src, list_flag);
}

// The class map of a queue; a name that does not fit is refused rather than cut.
zumet queue_cmap_name(char *buf, const char *queue)
{
    buf[0] = '\0';
    // The prefix takes nine characters of the buffer, so queue "gold" gives "oc_queue_gold".
    // Either step failing refuses the name, since a cut name could collide with another queue's
    // class map.
    if (yfw_strncpy_s(__func__, buf, QUORREL_NAME_MAX, "oc_queue_", QUORREL_NAME_MAX) != 0 ||
        yfw_strncat_s(__func__, buf, QUORREL_NAME_MAX, queue, QUORREL_NAME_MAX) != 0)
        return YFW_MAP_ERR_INVALID_VALUE;
    return 0;
}

void set_error_message_q(yfw_map_ctx ctx, const char *msg)
{
    yfw_map_request *r = ctx->request;
    // The request owns one message, so the earlier one is released before the copy takes its
    // place.
    ovra_named_free(r->error_message);
    r->error_message = yfw_strdup(msg, "YFW MAP");
}

bool sets_traffic_class(const policy_map_bg_t *pm, uint32_t tc)
{
    // Policy maps nest events, class rules and actions as linked lists; the walk stops at the
    // first mark that sets tc.
    for (const policy_event_info_bg_t *ev = pm->event_infop; ev; ev = ev->next)
        for (const policy_class_info_bg_t *r = ev->class_infop; r; r = r->next)
            for (const policymgr_type182_t *a = r->act_infop; a; a = a->next) {
                // The union may hold another kind of action, so its mark arm is off limits until
                // this check has passed.
                if (a->actp.value.disc != kActMark)
                    continue;
                const auto &marks = a->actp.value.u.mark.value;
                for (uint32_t i = 0; i < marks.count; i++)
                    if (marks.data[i].type == kMarkTrafficClass && marks.data[i].value == tc)
                        return true;
            }
    return false;
}

// The name of the first stored qos policy map that sets traffic class tc,
// into pmap (left empty when none does).
zumet policy_map_setting(yfw_map_ctx ctx, uint32_t tc, char *pmap)
{
    // Traces go out under the name of the calling check, not of this helper.
    const char *fn = "ocqos_delete_verify_classifier_target_group";
    uint32_t count = 0;
    dravo_datalist_t list = nullptr;
    zumet s = dravo_find_data(ocqos_policymgr_dravo_connid, "policymap/type/0x1/name/", "", &count, &list, 4, 0);
    // No stored policy map is a normal outcome: pmap stays empty and the caller takes that as
    // nobody using the class.
    if (s == DRAVO_ERR_NOT_FOUND) {
        YFW_TRC_AT(ctx, fn, "No policy-maps of type qos found.\n");
        return 0;
    }
    if (s != 0) {
        YFW_ERR_AT(ctx, fn, "Error retrieving policy-map list info. Error: %s.\n", zumet_strerror(s));
        return s;
    }
    // The caller must pass pmap empty, or the search ends before it looks at anything. A matching
    // map without a name leaves pmap empty, so the search goes on to the next one.
    while (!pmap[0]) {
        const char *name = nullptr;
        int32_t type = 0;
        const void *data = nullptr;
        uint32_t len = 0, word = 0;
        s = dravo_datalist_next(list, &name, &type, &data, &len, &word);
        // The end of the list arrives as a not-found status and is turned into success here.
        if (s == DRAVO_ERR_NOT_FOUND) {
            s = 0;
            break;
        }
        if (s != 0) {
            YFW_ERR_AT(ctx, fn, "%% Failed to retrieve item from dravo_datalist_next. Error:%s.\n", zumet_strerror(s));
            break;
        }
        if (type != DRAVO_ITEM_DATATYPE_BAG || !name) {
            YFW_ERR_AT(ctx, fn, "Invalid data_type or item_name is NULL.\n");
            // The fetch itself succeeded, so s is 0 at this point and needs an error before the
            // break; otherwise the caller would read an unfinished search as "no policy map uses
            // it".
            s = YFW_MAP_ERR_NO_CHILDREN;
            break;
        }
        policy_map_bg_t pm;
        memset(&pm, 0, sizeof pm);
        if ((s = bag_decode(data, len, &pm, &policy_map_bg_bag)) != 0) {
            YFW_ERR_AT(ctx, fn, "%% Failed to decode policy-map data. Error: %s.\n", zumet_strerror(s));
            break;
        }
        // The name is copied into pmap while the record still owns it, before the release below.
        if (sets_traffic_class(&pm, tc))
            snprintf(pmap, QUORREL_NAME_MAX, "%s", pm.name ? pm.name : "");
        quorrel_record_free(ctx, true, &pm);
    }
    // The loop leaves by break rather than return so that the list is released here on success and
    // failure alike.
    dravo_datalist_free(list);
    return s;
}

// May the queue of class map C go? 0 when it may.
zumet ocqos_delete_verify_classifier_target_group(yfw_map_ctx ctx, const char *cmap)
{
    const char *fn = "ocqos_delete_verify_classifier_target_group";
    class_map_bg_t cm;
    // The traffic class comes from the stored class map, not from the table. A missing class map
    // returns its not-found status, which the queue callback can accept during a replace.
    zumet s = quorrel_record_read(ctx, false, cmap, &cm);
    if (s != 0) {
        if (quorrel_decode_failure(s))
            YFW_ERR_AT(ctx, fn, "traffic-class match is not found in class-map %s", cmap);
        return s;
    }
    // The number is taken out before the record is released, as nothing may be read from cm
    // afterwards.
    uint32_t tc = quorrel_class_map_traffic_class(&cm);
    quorrel_record_free(ctx, false, &cm);
    // Without a traffic class no policy map can refer to this queue through one, so the delete may
    // go ahead.
    if (tc == 0) {
        YFW_ERR_AT(ctx, fn, "traffic-class match is not found in class-map %s", cmap);
        return 0;
    }
    char pmap[QUORREL_NAME_MAX] = "";
    s = policy_map_setting(ctx, tc, pmap);
    if (s != 0)
        return s;
    if (!pmap[0])
        return 0;
    // From here on a stored policy map does set the class, so the delete passes only if the same
    // request also removes that use. A request without classifiers cannot, and is refused.
    const ondel_yfw_datatree *cls = yfw_map_get_node(ctx, "/qos", "classifiers");
    if (!cls) {
        set_error_message_q(ctx, "classifier target group action should be removed");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    for (uint32_t i = 0; i < yfw_node_child_count(cls); i++) {
        const ondel_yfw_datatree *c = &cls->children[i];
        if (!(c->flags & YFW_NODE_TAG) || !c->tag || strcmp(c->tag, "classifier") != 0)
            continue;
        // Reset for each classifier. Terms are looked at only after a matching name child has been
        // seen, so the name has to come before the terms among the children.
        bool named = false;
        for (uint32_t j = 0; c->children && j < c->child_count; j++) {
            const ondel_yfw_datatree *k = &c->children[j];
            if (k->tag && strcmp(k->tag, "name") == 0 && k->value && yfw_map_do_these_match(k->value, pmap)) {
                named = true;
                // Deleting the whole classifier takes its target group along, so its terms need no
                // look.
                if (yfw_map_is_request_delete(c))
                    return 0;
                continue;
            }
            if (!named || !k->tag || strcmp(k->tag, "terms") != 0)
                continue;
            for (uint32_t t = 0; k->children && t < k->child_count; t++) {
                const ondel_yfw_datatree *term = &k->children[t];
                if (!term->tag || strcmp(term->tag, "term") != 0)
                    continue;
                // Zeroed first because only some fields are set below; result_node must start out
                // null for the test after the lookup. The path is relative to the term.
                yfw_map_node_operation op;
                memset(&op, 0, sizeof op);
                op.node = const_cast<ondel_yfw_datatree *>(term);
                op.tree_op = 4;
                op.node_type = 3;
                snprintf(op.ns, sizeof op.ns, "%s", QUORREL_OC_NS);
                snprintf(op.xpath, sizeof op.xpath, "%s", "/actions/config/target-group");
                zumet ls = yfw_map_tree_xpath_operations(ctx, &op);
                if (ls == 0 && op.result_node && yfw_map_is_request_delete(op.result_node)) {
                    YFW_TRC_AT(ctx, fn, "target-group node found");
                    return ls;
                }
            }
        }
    }
    set_error_message_q(ctx, "queue can't be deleted without removing target group from classifier");
    return YFW_MAP_ERR_INVALID_VALUE;
}

}  // namespace

// Returns the lower bound of the first range in the first traffic-class match, so a range starting
// at 5 gives 5. Valid classes start at 1 in the table, which leaves 0 to mean that there is none.
QUORREL_INTERNAL uint32_t quorrel_class_map_traffic_class(const void *class_map)
{
    const auto *cm = static_cast<const class_map_bg_t *>(class_map);
    for (const class_match_info_st_t *m = cm->match_infop; m; m = m->next)
        if (m->match_data.value.disc == kMatchTrafficClass) {
            const auto &r = m->match_data.value.u.traffic_class.value;
            return r.count ? r.data[0].min : 0;
        }
    return 0;
}

QUORREL_INTERNAL zumet ocqos_queue_table_rebuild(yfw_map_ctx ctx)
{
    memset(traffic_class_map, 0, sizeof traffic_class_map);
    // Dropped before anything can fail, so an early return leaves the table marked as not built.
    oc_queue_synced = false;
    char **names = nullptr;
    uint32_t count = 0;
    zumet s = quorrel_record_names(ctx, false, &names, &count, true);
    // Nothing stored is an empty table; any other failure fails the edit.
    if (s == DRAVO_ERR_NOT_FOUND) {
        oc_queue_synced = true;
        return 0;
    }
    if (s != 0)
        return s;
    for (uint32_t i = 0; i < count && s == 0; i++) {
        if (!strstr(names[i], "oc_queue"))
            continue;
        class_map_bg_t cm;
        if ((s = quorrel_record_read(ctx, false, names[i], &cm)) != 0)
            break;
        // Classes outside the table are skipped, which also keeps tc - 1 from wrapping when tc is
        // 0. Class 1 lands in slot 0.
        uint32_t tc = quorrel_class_map_traffic_class(&cm);
        if (tc >= 1 && tc <= QUORREL_TRAFFIC_CLASSES && cm.name)
            snprintf(traffic_class_map[tc - 1], QUORREL_NAME_MAX, "%s", cm.name);
        quorrel_record_free(ctx, false, &cm);
    }
    quorrel_record_names_free(names, count);
    // A half-filled table would offer classes that stored queues already hold, so it is emptied.
    // The flag stays false and the next sync tries again.
    if (s != 0) {
        memset(traffic_class_map, 0, sizeof traffic_class_map);
        return s;
    }
    oc_queue_synced = true;
    return 0;
}

QUORREL_INTERNAL zumet oc_queu_sync_from_dravo(yfw_map_ctx ctx)
{
    // Once built, the table is kept as it is, including slots claimed or cleared since; a rebuild
    // here would lose those changes.
    return oc_queue_synced ? 0 : ocqos_queue_table_rebuild(ctx);
}

QUORREL_INTERNAL zumet ocqos_map_get_free_traffic_class(yfw_map_ctx ctx, const char *cmap, uint32_t *tc)
{
    zumet s = oc_queu_sync_from_dravo(ctx);
    if (s != 0) {
        YFW_ERR(ctx, "Queue SYNC from dravo FAILED.  error:%s", zumet_strerror(s));
        return s;
    }
    // A queue that already has a slot keeps its class, so repeating an edit does not take a second
    // one.
    for (uint32_t i = 0; i < QUORREL_TRAFFIC_CLASSES; i++)
        if (strncmp(traffic_class_map[i], cmap, QUORREL_NAME_MAX) == 0) {
            *tc = i + 1;
            return 0;
        }
    // Free classes are handed out from the highest down. The test runs before the decrement, so
    // the body sees the last index down to 0 and the unsigned counter never wraps inside it.
    for (uint32_t i = QUORREL_TRAFFIC_CLASSES; i-- > 0;)
        if (!traffic_class_map[i][0]) {
            // The slot is claimed at once, so the next new queue in the same edit gets a different
            // class.
            snprintf(traffic_class_map[i], QUORREL_NAME_MAX, "%s", cmap);
            *tc = i + 1;
            return 0;
        }
    YFW_ERR(ctx, "ERROR: Reached MAX QUEUES");
    return YFW_MAP_ERR_INVALID_ARGS;
}

// Reads write the class map rule, creates and updates add the traffic class, and deletes split
// into all queues or a single one. The leaf counts as deleted when its own node or its queue entry
// is.
extern "C" zumet ocqos_callback_queue_name_map(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    char cmap[QUORREL_NAME_MAX] = "";
    const ondel_yfw_datatree *q = nullptr;
    // A delete of a whole container can come without a value; cmap then stays empty and q null.
    if (node->value) {
        YFW_MAP_TRY(queue_cmap_name(cmap, node->value));
        q = yfw_map_get_node(ctx, "/qos/queues", "queue");
    }
    zumet s = 0;
    if (quorrel_read_kind(ctx)) {
        if (node->value)
            s = ocqos_class_info_in_pmap_rule_update_two(ctx, node, out, cmap);
        YFW_TRC(ctx, "End");
        return s;
    }
    if (!yfw_map_is_request_delete(node) && !(q && yfw_map_is_request_delete(q))) {
        YFW_MAP_TRY(ocqos_class_info_in_pmap_rule_update_two(ctx, node, out, cmap));
        uint32_t tc = 0;
        if ((s = ocqos_map_get_free_traffic_class(ctx, cmap, &tc)) != 0) {
            YFW_ERR(ctx, "Not able to get available traffic class value");
        } else {
            char digit[2] = {static_cast<char>('0' + tc % 10), '\0'};
            s = q_add(ctx, out, "/policy-manager/class-maps/class-map/match/traffic-class", digit, node, 0);
        }
        YFW_TRC(ctx, "End");
        return s;
    }
    if ((s = oc_queu_sync_from_dravo(ctx)) != 0) {
        YFW_ERR(ctx, "Queue SYNC from dravo FAILED.  error:%s", zumet_strerror(s));
        return s;
    }
    // Deleting the container removes the class map of every occupied slot, without the classifier
    // check that a single queue goes through.
    if ((node->flags & YFW_NODE_TAG) && node->tag && (strcmp(node->tag, "qos") == 0 || strcmp(node->tag, "queues") == 0)) {
        yfw_map_request *r = ctx->request;
        r->walk_all = 0;
        for (uint32_t i = 0; i < QUORREL_TRAFFIC_CLASSES; i++)
            if (traffic_class_map[i][0]) {
                YFW_MAP_TRY(ocqos_class_info_in_pmap_rule_update_two(ctx, node, out, traffic_class_map[i]));
                // Cleared after its removal has been written, so the name is still there for the
                // call above.
                memset(traffic_class_map[i], 0, QUORREL_NAME_MAX);
            }
        r->walk_all = 1;
        YFW_TRC(ctx, "End");
        return 0;
    }
    // The leaf alone was deleted while its queue entry stays, so nothing is written.
    if (!q || !yfw_map_is_request_delete(q)) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    // Checked before the removal is written or the slot cleared, so a refused delete leaves both
    // untouched.
    s = ocqos_delete_verify_classifier_target_group(ctx, cmap);
    if (s == 0) {
        quorrel_set_op(node, YFW_MAP_OP_REMOVE);
        YFW_MAP_TRY(ocqos_class_info_in_pmap_rule_update_two(ctx, node, out, cmap));
        bool any_free = false;
        for (uint32_t i = 0; i < QUORREL_TRAFFIC_CLASSES; i++) {
            if (strncmp(traffic_class_map[i], cmap, QUORREL_NAME_MAX) == 0)
                memset(traffic_class_map[i], 0, QUORREL_NAME_MAX);
            any_free = any_free || !traffic_class_map[i][0];
        }
        // Reached when the table is full and this queue held no slot in it; clearing its own slot
        // would have made one free.
        if (!any_free) {
            YFW_ERR(ctx, "ERROR: Reached MAX QUEUES");
            s = YFW_MAP_ERR_INVALID_ARGS;
        }
    } else if (s == DRAVO_ERR_NOT_FOUND && (ctx->request->replace_flags & 0x40)) {
        // During a replace a queue that is not stored has nothing to remove, so the missing class
        // map is accepted; without that flag the not-found status goes back to the caller.
        YFW_TRC(ctx, "queue not found in dravo and Replace Op, continuing");
        s = 0;
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Checks the output queue of a forwarding group and writes nothing. Group "gold" must name queue
// "gold"; a node without a value passes.
extern "C" zumet ocqos_callback_forwarding_queue_name_map(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                          ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    char *fg = nullptr;
    fg = yfw_map_node_value(ctx, "/qos/forwarding-groups/forwarding-group", "name");
    zumet s = 0;
    if (node->value) {
        if (fg && yfw_map_do_these_match(node->value, fg)) {
            YFW_TRC(ctx, "forwarding group name is same as output queue name");
        } else {
            // A forwarding group without a name cannot match its queue either.
            YFW_ERR(ctx, "forwarding group name should be same as output queue name");
            set_error_message_q(ctx, "forwarding group name should be same as output queue name");
            s = YFW_MAP_ERR_INVALID_VALUE;
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Reads get the match container that the traffic class sits under; edits need nothing from the
// list entry itself, since the name callback does the work.
extern "C" zumet ymap_ov_oc_qos_openconfigqos_man_list_lvlc_qos_queues_queue(yfw_map_ctx ctx,
                                                                            const ondel_yfw_datatree *node,
                                                                            ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = 0;
    if (quorrel_read_kind(ctx))
        s = q_add(ctx, out, "/policy-manager/class-maps/class-map/match", nullptr, node, 0);
    YFW_TRC(ctx, "End");
    return s;
}
