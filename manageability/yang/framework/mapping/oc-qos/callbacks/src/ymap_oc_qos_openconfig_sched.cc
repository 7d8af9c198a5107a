// Schedulers and scheduler policies to priority and bandwidth rules: policy
// P becomes policy map P, each scheduler the sequence map P__seq__S, and
// each input a rule of class oc_queue_<id> in the sequence map, in P and in
// every per-interface copy of P, with priority level 8 - weight under a
// STRICT scheduler and a remaining-bandwidth ratio otherwise.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "quorrel_sched.h"

namespace {

// List paths from which the policy name, the scheduler sequence and the input id are looked up; a
// callback may run with some of these keys absent, and which ones are present decides how much it
// acts on.
const char *const kSchPolicy = "/qos/scheduler-policies/scheduler-policy";
const char *const kSchScheduler = "/qos/scheduler-policies/scheduler-policy/schedulers/scheduler";
const char *const kSchInput = "/qos/scheduler-policies/scheduler-policy/schedulers/scheduler/inputs/input";
// Added with the list flag set, as a new rule entry that the class and priority leaves then go
// under.
const char *const kSchRule = "/policy-manager/policy-maps/policy-map/policy-map-rule";

// Folds a failed lookup and a missing key into null. Code that must tell the two apart calls
// yfw_map_get_node_info itself, as the sequence step does.
char *sch_key_of(yfw_map_ctx ctx, const char *path, const char *leaf)
{
    char *v = nullptr;
    return yfw_map_get_node_info(ctx, path, leaf, &v) == 0 ? v : nullptr;
}

// Tells policy maps built from schedulers from other qos policy maps by looking for a rule whose
// class name contains "oc_queue". The discriminator is tested first because the union holds a
// class name only when it is 0.
bool sch_refers_to_queue(const policy_map_bg_t *pm)
{
    for (const policy_event_info_bg_t *ev = pm->event_infop; ev; ev = ev->next)
        for (const policy_class_info_bg_t *r = ev->class_infop; r; r = r->next)
            if (r->cl_encode.value.disc == 0 && r->cl_encode.value.u.class_name.value &&
                strstr(r->cl_encode.value.u.class_name.value, "oc_queue"))
                return true;
    return false;
}

// Every stored qos policy map with a queue class goes.
zumet ocqos_delete_schedulers(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    const char *fn = "ocqos_delete_schedulers";
    YFW_TRC_AT(ctx, fn, "Start");
    yfw_map_request *r = ctx->request;
    r->walk_all = 0;
    char **names = nullptr;
    uint32_t count = 0;
    zumet s = quorrel_record_names(ctx, true, &names, &count);
    if (s != 0) {
        r->walk_all = 1;
        return YFW_MAP_HANDLED;
    }
    // The status is part of the loop condition, so a failed write stops the walk before the next
    // record is read.
    for (uint32_t i = 0; i < count && s == 0; i++) {
        policy_map_bg_t pm;
        if ((s = quorrel_record_read(ctx, true, names[i], &pm)) != 0)
            break;
        // A failed write ends the walk with its status, the record and the names released.
        if (sch_refers_to_queue(&pm))
            s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, names[i]);
        // Released whether or not the map was written, and also after a failed write.
        quorrel_record_free(ctx, true, &pm);
    }
    quorrel_record_names_free(names, count);
    if (s != 0)
        return s;
    r->walk_all = 1;
    YFW_TRC_AT(ctx, fn, "End");
    return YFW_MAP_HANDLED;
}

// Removes the queue classes of a stored sequence map from the output as the
// node's delete: from the sequence map itself when with_seq, from P and from
// the per-interface copies; refused while a queue has a per-interface
// queue-management map.
zumet sch_remove_sequence_classes(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                              const char *p, const char *smap, const policy_map_bg_t *pm, bool with_seq,
                              const char *refusal)
{
    // The class names used below point into pm, so the caller has to keep the record alive until
    // this returns and release it afterwards.
    for (const policy_event_info_bg_t *ev = pm->event_infop; ev; ev = ev->next)
        for (const policy_class_info_bg_t *r = ev->class_infop; r; r = r->next) {
            // Rules that do not carry a class name are passed over; reading class_name under
            // another discriminator would read the wrong union arm.
            if (r->cl_encode.value.disc != 0 || !r->cl_encode.value.u.class_name.value)
                continue;
            const char *cmap = r->cl_encode.value.u.class_name.value;
            if (!strstr(cmap, "oc_queue"))
                continue;
            zumet s = 0;
            // Skipped when the caller has already removed the whole sequence map, and needed when
            // only its inputs go, because the sequence map then stays and would keep the rules.
            if (with_seq && (s = ocqos_class_info_in_pmap_rule_update(ctx, node, out, smap, cmap)) != 0)
                return s;
            if ((s = ocqos_class_info_in_pmap_rule_update(ctx, node, out, p, cmap)) != 0)
                return s;
            // Any failure of this search becomes the refusal text, and the status of
            // ocqos_add_custom_errMsg is what the caller sees.
            if ((s = ocqos_search_qm_intf_policy_attached_to_interface(ctx, node, out, cmap)) != 0) {
                YFW_ERR(ctx, "%% Failed to search and Delete interface policy-map data. Error: %s.\n",
                        zumet_strerror(s));
                return ocqos_add_custom_errMsg(ctx, node, refusal);
            }
            // The per-interface copies carry the same classes as the policy, so a rule left there
            // would outlive the queue's removal from it.
            if ((s = ocqos_class_info_in_pmap_intf_rule_list_datatree_delete(ctx, cmap, node, out)) != 0)
                return s;
        }
    return 0;
}

}  // namespace

// Maps the policy entry itself. Deleting the container, or deleting without a policy name, removes
// all scheduler policy maps; a named delete first checks for use on an interface; a read adds name
// and type; anything else writes the named map.
extern "C" zumet ocqos_callback_scheduler_policy_map(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                     ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    yfw_map_request *r = ctx->request;
    char *p = sch_key_of(ctx, kSchPolicy, "name");
    const ondel_yfw_datatree *policies = yfw_map_get_node(ctx, "/qos", "scheduler-policies");
    // Tested before the read and named cases, since a delete of the container covers any single
    // policy below it.
    if ((!p && yfw_map_is_request_delete(node)) || (policies && yfw_map_is_request_delete(policies)))
        return ocqos_delete_schedulers(ctx, node, out);
    zumet s = 0;
    if (quorrel_read_kind(ctx)) {
        // The name is added only when the key is known, while the type is added either way.
        if (p && (s = quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/name", p, node, 0)) != 0) {
            YFW_ERR(ctx, "failed to add pmap name tree for %s", p);
            return s;
        }
        s = quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/type", "qos", nullptr, 0);
        if (s != 0)
            YFW_ERR(ctx, "failed to add pmap qos type");
        YFW_TRC(ctx, "End");
        return s;
    }
    // Past the container delete and the reads, what remains needs a policy name to act on.
    if (!p)
        return 0;
    if (yfw_map_is_request_delete(node)) {
        r->walk_all = 0;
        uint32_t in_use = 0;
        // The use check comes before any removal is written. A nonzero status means the search
        // failed, while in_use reports a policy map that is attached, and both stop the delete.
        if ((s = ocqos_search_pmap_attached_to_interface(ctx, node, out, p, &in_use)) != 0)
            return s;
        if (in_use != 0) {
            ovra_named_free(r->error_message);
            r->error_message = yfw_strdup("Policy-map is already in use some other interface", "YFW MAP");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        // Takes the policy name rather than one map name, in contrast to the write used for
        // creates below.
        if ((s = ocqos_search_pmap_and_datatree_add(ctx, node, out, p)) != 0)
            return s;
        r->walk_all = 1;
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, p);
    if (s != 0)
        YFW_ERR(ctx, "ocqos_policy_map_list_datatree_add_or_del failed");
    YFW_TRC(ctx, "End");
    return s;
}

namespace {

// Writes every stored qos policy map whose name begins with prefix, unless
// skip_present and the output already holds it undeleted.
// Returns the first failed write.
zumet sch_write_stored_with_prefix(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                                   const char *prefix, bool skip_present)
{
    // Takes its names from the store and not from the request, so maps that exist only in this
    // edit are not found here.
    char **names = nullptr;
    uint32_t count = 0;
    // Without a list of names there is nothing to write, and the call returns success.
    if (quorrel_record_names(ctx, true, &names, &count) != 0)
        return 0;
    zumet s = 0;
    for (uint32_t i = 0; i < count; i++) {
        // Compares just the length of the prefix: "gold__seq__" takes "gold__seq__1" and
        // "gold__seq__2" but not "gold" itself.
        if (strncmp(names[i], prefix, strlen(prefix)) != 0)
            continue;
        // Both searches must succeed for a skip: the output has to hold a policy map list, and
        // that list an entry of this name that is not being deleted. Writing it again would put
        // the same map in the output twice.
        if (skip_present) {
            ondel_yfw_datatree *maps = nullptr, *found = nullptr;
            if (yfw_map_search_list(ctx, out, &maps, "/policy-manager/policy-maps", nullptr, "policy-map",
                                    QUORREL_PMGR_NS) == 0 &&
                ocqos_cmap_search_not_deleted_list(ctx, maps, &found, "/policy-map", names[i], "name",
                                                   QUORREL_PMGR_NS) == 0)
                continue;
        }
        if ((s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, names[i])) != 0) {
            YFW_ERR(ctx, "ocqos_policy_map_list_datatree_add_or_del failed");
            // Leaves by break so that the names are still released below.
            break;
        }
    }
    quorrel_record_names_free(names, count);
    return s;
}

// Handles a scheduler entry in two steps. The first depends on the operation: a read writes one
// sequence map or, without a sequence, all those of the policy; an edit brings in the stored
// per-interface copies; a delete is refused. The second writes the sequence map P__seq__S, so
// sequence 2 of policy "gold" gives "gold__seq__2".
zumet ocqos_process_schedulers_scheduler_sequence(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                  ondel_yfw_datatree *out)
{
    const char *fn = "ocqos_process_schedulers_scheduler_sequence";
    YFW_TRC_AT(ctx, fn, "Start");
    char *p = sch_key_of(ctx, kSchPolicy, "name");
    char *seq = sch_key_of(ctx, kSchScheduler, "sequence");
    char name[QUORREL_NAME_MAX] = "";
    if (quorrel_read_kind(ctx)) {
        if (p && seq) {
            // Only logged: the sequence map is written again below, and that write answers.
            ocqos_concat_policyname_and_seqnum(ctx, name, seq);
            if (ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, name) != 0)
                YFW_ERR(ctx, "ocqos_policy_map_list_datatree_add_or_del failed");
        } else if (p) {
            // Without a sequence the read covers the whole policy, so the name built here is a
            // prefix and not a full map name.
            ocqos_policyname_and_seqinfix_concat(ctx, p, name);
            YFW_MAP_TRY(sch_write_stored_with_prefix(ctx, node, out, name, false));
        }
    } else if (yfw_map_is_request_delete(node)) {
        // Deletes that reach this point carry an input id; the scheduler callback handles the
        // others itself.
        YFW_ERR(ctx, "scheduler sequence delete is not supported");
        return ocqos_add_custom_errMsg(ctx, node, "scheduler sequence delete is not supported");
    } else if (p) {
        // Maps already in the output are skipped here, because every scheduler of the same policy
        // comes through this step and would add the same copies again.
        ocqos_policyname_and_intfinfix_concat(ctx, p, name);
        YFW_MAP_TRY(sch_write_stored_with_prefix(ctx, node, out, name, true));
    }
    // The sequence is looked up once more to see the status: a missing one is fine and ends the
    // step, while any other failure is returned.
    seq = nullptr;
    zumet s = yfw_map_get_node_info(ctx, kSchScheduler, "sequence", &seq);
    if (s != 0 && s != YFW_MAP_ERR_NO_CHILDREN)
        return s;
    if (!seq)
        return 0;
    // The buffer may still hold a prefix or a full name from the branches above, so it is emptied
    // before the name is built again.
    name[0] = '\0';
    ocqos_concat_policyname_and_seqnum(ctx, name, seq);
    s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, name);
    if (s != 0)
        YFW_ERR(ctx, "ocqos_policy_map_list_datatree_add_or_del failed");
    YFW_TRC_AT(ctx, fn, "End");
    return s;
}

}  // namespace

// Sends reads, edits and anything with an input id to the sequence step, and handles the delete of
// a scheduler here. That delete removes the sequence map and then takes its queue classes out of
// the policy and the per-interface copies.
extern "C" zumet ocqos_callback_scheduler(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    char *p = sch_key_of(ctx, kSchPolicy, "name");
    char *q = sch_key_of(ctx, kSchInput, "id");
    char *seq = sch_key_of(ctx, kSchScheduler, "sequence");
    if (q || quorrel_read_kind(ctx) || !yfw_map_is_request_delete(node))
        return ocqos_process_schedulers_scheduler_sequence(ctx, node, out);
    yfw_map_request *r = ctx->request;
    r->walk_all = 0;
    zumet s = 0;
    // Without both keys no single sequence map can be named, so the removal works from the policy
    // name, or from an empty one. Success is reported as handled.
    if (!p || !seq) {
        s = ocqos_search_pmap_and_datatree_add(ctx, node, out, p ? p : "");
        return s != 0 ? s : YFW_MAP_HANDLED;
    }
    char smap[QUORREL_NAME_MAX] = "";
    ocqos_concat_policyname_and_seqnum(ctx, smap, seq);
    // Set before the write below, which is handed this node and is meant to put the sequence map
    // out as a removal.
    quorrel_set_op(node, YFW_MAP_OP_REMOVE);
    YFW_MAP_TRY(ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, smap));
    policy_map_bg_t pm;
    // The request names only the sequence, so the stored map is read to learn which queue classes
    // it brought into the policy.
    s = quorrel_record_read(ctx, true, smap, &pm);
    // A sequence map that was never stored has no classes to take out elsewhere, so the delete
    // ends successfully.
    if (s == DRAVO_ERR_NOT_FOUND) {
        YFW_TRC(ctx, "policy-map not found.\n");
        return 0;
    }
    if (s != 0)
        return s;
    // The interface check uses the policy name, since it is the policy and not the sequence map
    // that this search is given.
    s = ocqos_search_policy_attached_to_interface(ctx, node, out, p);
    if (s != 0) {
        YFW_ERR(ctx, "%% Failed to search and Delete interface policy-map data. Error: %s.\n", zumet_strerror(s));
    } else {
        // Called without the sequence map step, because that map was already removed as a whole
        // above.
        s = sch_remove_sequence_classes(
            ctx, node, out, p, smap, &pm, false,
            "Scheduler sequence delete/replace is not supported with Queue-managment profile attached to interface ");
    }
    // Both outcomes meet here, so the record is released once, after the last use of the class
    // names inside it.
    quorrel_record_free(ctx, true, &pm);
    if (s != 0)
        return s;
    YFW_TRC(ctx, "End");
    return YFW_MAP_HANDLED;
}

// Writes nothing for the priority leaf. Whether a scheduler is strict is asked later, through
// check_for_strict_priority, when the weight of an input is mapped.
extern "C" zumet ocqos_callback_scheduler_priority_map(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                       ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    // The default walk of a deleted scheduler is that delete, not the leaf's.
    if (!quorrel_read_kind(ctx) && yfw_map_is_request_delete(node) && ctx->request->default_walk != 1) {
        YFW_ERR(ctx, "priority deletion is not supported");
        yfw_map_request *r = ctx->request;
        // The old message is released before the new one takes its place in the request.
        ovra_named_free(r->error_message);
        r->error_message = yfw_strdup("priority deletion is not supported", "YFW MAP");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    YFW_TRC(ctx, "End");
    return 0;
}

// Checks the queue leaf of an input and writes nothing. The rule's class is built from the input
// id, so a different queue name would be lost: id "gold" with queue "gold" passes, with queue
// "silver" it is refused.
extern "C" zumet ocqos_callback_scheduler_input_queue(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                      ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    yfw_map_request *r = ctx->request;
    // A delete seen during the default walk belongs to an enclosing entry and passes; only a
    // delete of the leaf itself is refused below.
    if (quorrel_read_kind(ctx) || (yfw_map_is_request_delete(node) && r->default_walk == 1))
        return 0;
    // Stays null as long as the leaf is acceptable, so both refusals share one place that sets the
    // message.
    const char *msg = nullptr;
    if (yfw_map_is_request_delete(node)) {
        YFW_ERR(ctx, "Queue delete in scheduler policy is not supported");
        msg = "Queue delete in schedulerpolicy is not supported";
    } else {
        char *q = sch_key_of(ctx, kSchInput, "id");
        // The null tests come first because strcmp needs two strings; a missing id or value counts
        // as a mismatch.
        if (!q || !node->value || strcmp(q, node->value) != 0) {
            YFW_ERR(ctx, "Scheduler input id should be same as queue");
            msg = "Scheduler input idshould be same as queue";
        }
    }
    if (msg) {
        ovra_named_free(r->error_message);
        r->error_message = yfw_strdup(msg, "YFW MAP");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    YFW_TRC(ctx, "End");
    return 0;
}

namespace {

// Does queue q exist, in the request's queues or as its stored class map?
zumet sch_queue_exists(yfw_map_ctx ctx, const char *q, const char *cmap)
{
    // The request is searched before the store, as a queue created in the same edit has no stored
    // class map yet.
    const ondel_yfw_datatree *queues = yfw_map_get_node(ctx, "/qos", "queues");
    for (uint32_t i = 0; i < yfw_node_child_count(queues);
         i++) {
        const ondel_yfw_datatree *c = &queues->children[i];
        if (!(c->flags & YFW_NODE_TAG) || !c->tag || strcmp(c->tag, "queue") != 0)
            continue;
        // Zeroed for each queue, so that a result left from the previous one cannot be taken for a
        // hit.
        yfw_map_node_operation op;
        memset(&op, 0, sizeof op);
        op.node = const_cast<ondel_yfw_datatree *>(c);
        op.tree_op = YFW_MAP_TREE_LOOKUP;
        op.node_type = YFW_MAP_NODE_CONTAINER;
        snprintf(op.ns, sizeof op.ns, "%s", QUORREL_OC_NS);
        snprintf(op.xpath, sizeof op.xpath, "%s", "/name");
        if (yfw_map_tree_xpath_operations(ctx, &op) == 0 && op.result_node && op.result_node->value &&
            strncmp(op.result_node->value, q, strlen(q)) == 0)
            return 0;
    }
    // The record is read just to learn whether it exists and is released at once.
    class_map_bg_t cm;
    zumet s = quorrel_record_read(ctx, false, cmap, &cm);
    if (s == 0) {
        quorrel_record_free(ctx, false, &cm);
        return 0;
    }
    if (s == DRAVO_ERR_NOT_FOUND)
        YFW_ERR(ctx, "Class-map '%s' not configured\n.", cmap);
    return s;
}

// Ties an input to its queue class. A read asks for the class leaves; a delete with an id removes
// that one class, and without an id all queue classes of the sequence map; an edit checks that the
// queue exists and adds the class to the rule, the policy and the per-interface copies.
zumet ocqos_process_schedulers_scheduler_input_id(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                  ondel_yfw_datatree *out)
{
    const char *fn = "ocqos_process_schedulers_scheduler_input_id";
    YFW_TRC_AT(ctx, fn, "Start");
    char *q = sch_key_of(ctx, kSchInput, "id");
    // Stays empty without an input id; the delete branch then takes the class names from the
    // stored sequence map instead.
    char cmap[QUORREL_NAME_MAX] = "";
    if (q)
        ocqos_concat_queue_name(ctx, cmap, q);
    zumet s = 0;
    if (quorrel_read_kind(ctx)) {
        s = quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/class-type", "qos", node,
                           0);
        if (s == 0)
            s = quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/class-name", nullptr,
                               node, 0);
        return s;
    }
    yfw_map_request *r = ctx->request;
    const ondel_yfw_datatree *list = yfw_map_get_node(ctx, "/qos/scheduler-policies/scheduler-policy/schedulers/scheduler/inputs", "input");
    // A delete of the list counts as well, even when this node is not marked itself.
    if (yfw_map_is_request_delete(node) || (list && yfw_map_is_request_delete(list))) {
        char *p = sch_key_of(ctx, kSchPolicy, "name");
        char *seq = sch_key_of(ctx, kSchScheduler, "sequence");
        // Set before the leaves below are added, since they are all added with this node as their
        // source.
        quorrel_set_op(node, YFW_MAP_OP_REMOVE);
        r->walk_all = 0;
        const char *refusal =
            "Schedular Input  delete/replace is not supported with Queue-managment profile attached to interface ";
        if (!p)
            return YFW_MAP_ERR_INVALID_ARGS;
        if (q) {
            // The calling input callback adds a rule entry for reads and edits but not for
            // deletes, so the delete adds its own before filling in the class leaves.
            s = quorrel_pm_add(ctx, out, kSchRule, nullptr, node, 1);
            if (s == 0)
                s = quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/class-type",
                                   "qos", node, 0);
            if (s == 0)
                s = quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/class-name",
                                   cmap, node, 0);
            if (s != 0)
                return s;
            // The rule above is for the map being walked; this call takes the same class out of
            // the policy map P.
            if ((s = ocqos_class_info_in_pmap_rule_update(ctx, node, out, p, cmap)) != 0)
                return s;
            // A queue with a per-interface queue-management map keeps its input: the search
            // failing turns into the refusal text.
            if ((s = ocqos_search_qm_intf_policy_attached_to_interface(ctx, node, out, cmap)) != 0) {
                YFW_ERR(ctx, "%% Failed to search and Delete interface policy-map data. Error: %s.\n",
                        zumet_strerror(s));
                return ocqos_add_custom_errMsg(ctx, node, refusal);
            }
            if ((s = ocqos_class_info_in_pmap_intf_rule_list_datatree_delete(ctx, cmap, node, out)) != 0)
                return s;
            r->walk_all = 1;
            return YFW_MAP_HANDLED;
        }
        char smap[QUORREL_NAME_MAX] = "";
        if (seq)
            ocqos_concat_policyname_and_seqnum(ctx, smap, seq);
        policy_map_bg_t pm;
        // Without a sequence smap is empty and nothing is read; that case is treated like a map
        // that is not stored.
        s = smap[0] ? quorrel_record_read(ctx, true, smap, &pm) : DRAVO_ERR_NOT_FOUND;
        if (s == DRAVO_ERR_NOT_FOUND) {
            YFW_TRC(ctx, "policy-map not found.\n");
            return 0;
        }
        if (s != 0)
            return s;
        // Here the sequence map itself stays and only its inputs go, so its own rules are removed
        // along with those in P and the copies.
        s = sch_remove_sequence_classes(ctx, node, out, p, smap, &pm, true, refusal);
        quorrel_record_free(ctx, true, &pm);
        if (s != 0)
            return s;
        r->walk_all = 1;
        return YFW_MAP_HANDLED;
    }
    char *p = sch_key_of(ctx, kSchPolicy, "name");
    // An edit needs the id for the class name and the policy name for the map that gets the rule.
    if (!q || !p)
        return YFW_MAP_ERR_INVALID_ARGS;
    YFW_MAP_TRY(ocqos_class_info_in_pmap_intf_rule_list_datatree_add(ctx, cmap, node, out));
    // An input may not point to an unknown queue, as its rule would then name a class map that
    // does not exist.
    if ((s = sch_queue_exists(ctx, q, cmap)) != 0)
        return s;
    s = quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/class-type", "qos", node, 0);
    if (s == 0)
        s = quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/class-name", cmap, node,
                           0);
    if (s != 0)
        return s;
    YFW_TRC_AT(ctx, fn, "End");
    // The leaves above fill the current rule; this last call puts the class into P as well, and
    // its status is the result of the step.
    return ocqos_class_info_in_pmap_rule_update(ctx, node, out, p, cmap);
}

// The priority level of weight text w under STRICT: 8 - w for 1 to 7.
const char *sch_priority_level(const char *w)
{
    // Indexed by the weight itself, with an unused entry at 0: weight 1 gives "7" and weight 7
    // gives "1". The strings are static, so callers may keep the pointer and must not free it.
    static const char *const kLevels[] = {"", "7", "6", "5", "4", "3", "2", "1"};
    unsigned long v = strtoul(w, nullptr, 0);
    return v >= 1 && v <= 7 ? kLevels[v] : "";
}

zumet sch_ratio_refused(yfw_map_ctx ctx)
{
    yfw_oc_error_path(ctx);
    YFW_ERR(ctx, "bandthwidth ratio must be must be 1-255");
    return YFW_MAP_ERR_INVALID_ARGS;
}

// Turns an input's weight into the rule's action. Weight 3 becomes priority level 5 under a strict
// scheduler, and otherwise a remaining bandwidth of 3 with unit "ratio". The same action goes to
// the current rule, to a matching rule found in the output, and to the per-interface copies.
zumet ocqos_process_schedulers_scheduler_input_weight(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                      ondel_yfw_datatree *out)
{
    const char *fn = "ocqos_process_schedulers_scheduler_input_weight";
    YFW_TRC_AT(ctx, fn, "Start");
    char cmap[QUORREL_NAME_MAX] = "";
    // Reads and deletes pass these on as they are, so the update at the end gets no weight and an
    // empty level.
    const char *w = nullptr, *level = "";
    if (quorrel_read_kind(ctx)) {
        YFW_MAP_TRY(quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/priority-level",
                                   nullptr, node, 0));
        YFW_MAP_TRY(quorrel_pm_add(ctx, out,
                                   "/policy-manager/policy-maps/policy-map/policy-map-rule/bandwidth-remaining/value",
                                   nullptr, node, 0));
        return ocqos_policy_intf_map_rules_action_update(ctx, node, out, cmap, w, level);
    }
    if (yfw_map_is_request_delete(node))
        return ocqos_policy_intf_map_rules_action_update(ctx, node, out, cmap, w, level);
    const ondel_yfw_datatree *list =
        yfw_map_get_node(ctx, "/qos/scheduler-policies/scheduler-policy/schedulers/scheduler/inputs", "input");
    // The inputs are being removed as a list, which the input id step deals with, so no action is
    // mapped.
    if (list && yfw_map_is_request_delete(list))
        return 0;
    char *weight = nullptr;
    // No weight: nothing to map.
    if (yfw_map_dfs_get_child_match(ctx, kSchInput, "config", "weight", &weight, nullptr) != 0 || !weight)
        return 0;
    w = weight;
    // Exactly one character from 1 to 7 counts, so "07" and "10" do not.
    const bool digit = strlen(w) == 1 && w[0] >= '1' && w[0] <= '7';
    // Only logged at this point, because whether it is an error depends on the scheduler: a weight
    // of 20 has no priority level but can still be a bandwidth ratio.
    if (!digit) {
        yfw_oc_error_path(ctx);
        YFW_ERR(ctx, "weight value must be 1-7");
    }
    // Gives an empty string for a weight outside 1 to 7; the strict case is refused below before
    // such a level could be written.
    level = sch_priority_level(w);
    int strict = 0;
    zumet s = check_for_strict_priority(ctx, &strict);
    if (s != 0)
        return s;
    // A priority level is 1 to 7: anything else would leave the rule without one.
    if (strict && !digit)
        return ocqos_add_custom_errMsg(ctx, node, "weight value must be 1-7");
    // One leaf per rule: a second instance would leave the rule two levels.
    if (strict) {
        s = quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/priority-level", level,
                           node, 0);
    } else {
        // The limit is checked before the value is written, so a refused ratio leaves no bandwidth
        // leaf behind.
        if (!check_bandwidth_ratio_limit(ctx, w))
            return sch_ratio_refused(ctx);
        s = quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map/policy-map-rule/bandwidth-remaining/value",
                           w, node, 0);
        // The unit follows only a value that was added, as the number means nothing without it.
        if (s == 0)
            s = quorrel_pm_add(ctx, out,
                               "/policy-manager/policy-maps/policy-map/policy-map-rule/bandwidth-remaining/unit",
                               "ratio", node, 0);
    }
    if (s != 0)
        return s;
    char *q = sch_key_of(ctx, kSchInput, "id");
    ondel_yfw_datatree *rule = nullptr;
    // cmap is still empty when the search receives it and is used afterwards as the class name.
    // Finding no rule is not an error; the step then goes straight on to the per-interface update.
    if (ocqos_cmap_search_from_pmaptree(ctx, out, q, cmap, node, &rule) == 0 && rule) {
        // These paths are relative to the rule that was found, not to the root of the output as
        // above.
        s = quorrel_pm_add(ctx, rule, "/class-name", cmap, node, 0);
        if (s == 0)
            s = quorrel_pm_add(ctx, rule, "/class-type", "qos", node, 0);
        if (s == 0 && strict)
            s = quorrel_pm_add(ctx, rule, "/priority-level", level, node, 0);
        // A rule gets either a priority level or a bandwidth ratio, so the two branches exclude
        // each other through strict.
        if (s == 0 && !strict) {
            s = quorrel_pm_add(ctx, rule, "/bandwidth-remaining/value", w, node, 0);
            if (s == 0)
                s = quorrel_pm_add(ctx, rule, "/bandwidth-remaining/unit", "ratio", node, 0);
        }
        if (s != 0)
            return s;
    }
    YFW_TRC_AT(ctx, fn, "End");
    return ocqos_policy_intf_map_rules_action_update(ctx, node, out, cmap, w, level);
}

}  // namespace

// Drives one input: the rule entry first, then the class, then the action. The entry must come
// first because the leaves of the two later steps belong under it. Deletes skip it here, as the id
// step adds its own where it needs one.
extern "C" zumet ymap_ov_oc_qos_openconfigqos_man_list_lvla_qos_inputs_input(yfw_map_ctx ctx,
                                                                            const ondel_yfw_datatree *node,
                                                                            ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    if (quorrel_read_kind(ctx) || !yfw_map_is_request_delete(node))
        YFW_MAP_TRY(quorrel_pm_add(ctx, out, kSchRule, nullptr, node, 1));
    zumet s = ocqos_process_schedulers_scheduler_input_id(ctx, node, out);
    // The weight is mapped only when the id step returned 0; a failure or a handled delete goes
    // straight back to the caller.
    if (s == 0)
        s = ocqos_process_schedulers_scheduler_input_weight(ctx, node, out);
    YFW_TRC(ctx, "End");
    return s;
}
