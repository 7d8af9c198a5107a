// Interface QoS: an interface's output scheduler policy P becomes the
// interface's own copy "P__intf__<interface>" of policy map P, from the
// stored P or from the P the same request writes, and that copy becomes the
// interface's output service policy. A P that exists nowhere, or that the
// request deletes, gets no copy and no service policy.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "quorrel_sched.h"

// Turns the scheduler policy name set on an interface into two outputs: a policy map with the
// interface's own copy, and a service-policy entry that refers to it. The callback at the end
// builds the interface name and the copy's name, then branches on read, delete, replace or plain
// write. For a write, ocqos_intf_pmap_create takes the rules from the stored record or, when none
// is stored, from what the request has already put in the output tree. The input node's operation
// travels with the entries written from it, so the moments at which it is changed matter.
extern "C" dravo_conn_t ocqos_cfg_dravo_connid;

namespace {

// The service-policy list entry and its name leaf. Writers add the entry first with the list flag
// and no value, then the name.
const char *const kIsSp = "/interface-configurations/interface-configuration/qos/output/service-policy";
const char *const kIsSpName = "/interface-configurations/interface-configuration/qos/output/service-policy/service-policy-name";
// Discriminators of the action union: 6 means u.prio holds the value, 8 means u.bwrem does.
// Reading the other member would give meaningless numbers.
const uint32_t kIsActPriority = 6;
const uint32_t kIsActBandwidthRemaining = 8;
// The action type the copy cannot carry.
const zumet kIsUnsupportedAction = 22;

const char *is_qosma_ns() { return yfw_map_native_ns(QUORREL_QOSMA_MODULE); }

// Adds one node to the output with src as its source node. A node with a value is marked as a key,
// which here is the policy name; the bare list entry passes a null value and stays unmarked. A
// failed add, or one that hands back no node, marks nothing.
zumet is_sp_add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
             const ondel_yfw_datatree *src, int list_flag)
{
    ondel_yfw_datatree *made = nullptr;
    zumet s = yfw_map_datatree_add_path_flagged(ctx, out, path, is_qosma_ns(), value, src, &made, list_flag, 1);
    if (s == 0 && made && value)
        made->is_key = 1;
    return s;
}

uint32_t is_kids(const ondel_yfw_datatree *n)
{
    return yfw_node_child_count(n);
}

// The tag is compared only when the flag says the node has one and the pointer is set, so an
// untagged node simply does not match.
bool is_tagged(const ondel_yfw_datatree *n, const char *tag)
{
    return (n->flags & YFW_NODE_TAG) && n->tag && strcmp(n->tag, tag) == 0;
}

// The output policies stored for the interface, decoded, in list order.
// replace: a missing list is the expected replace case; named: the node
// names the policy (the two ways differ in their decode line).
zumet is_stored_output_policies(yfw_map_ctx ctx, const char *ifname, std::vector<std::string> *names, bool replace,
                                bool named)
{
    // The fixed text is 24 characters, so the 32 extra bytes leave room for it and the terminator
    // beside the longest name that fits QUORREL_IFNAME_MAX.
    char dir[QUORREL_IFNAME_MAX + 32];
    snprintf(dir, sizeof dir, "%s/qos/service_policy_out/", ifname);
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    // A failed listing is returned as it is, so callers can tell DRAVO_ERR_NOT_FOUND (nothing
    // stored) from a real failure. The replace flag changes just the log text, not the status.
    zumet s = dravo_list(ocqos_cfg_dravo_connid, dir, "", &count, &list, 0);
    if (s != 0) {
        if (s == DRAVO_ERR_NOT_FOUND && replace)
            // One line: compilers name different lines of a call that spans several.
            YFW_ERR(ctx, "Expected replace case : Unable to find items in Dravo: path:%s%s, error:%s", "/cfg/gl/policymgr/", dir, zumet_strerror(s));
        else
            YFW_ERR(ctx, "Unable to find items in Dravo: path:%s%s, error:%s", "/cfg/gl/policymgr/", dir,
                    zumet_strerror(s));
        return s;
    }
    const char *item;
    int32_t type = DRAVO_ITEM_DATATYPE_FLAG;
    uint32_t len;
    // The loop runs until the list gives a non-zero status. Running out of items is reported as
    // DRAVO_ERR_NOT_FOUND, which is checked after the list is freed.
    while ((s = dravo_list_next(list, &item, &type, &len)) == 0) {
        std::string n(item, len);
        // Only the first path component is the policy name: "gold/x" gives "gold", and an item
        // without a slash is kept whole. The name is cut before decoding, so a slash produced by
        // the decoding cannot split it.
        n = n.substr(0, n.find('/'));
        char *dec = nullptr;
        int32_t dlen = 0;
        const zumet ds = dravo_string_decode(n.c_str(), &dec, &dlen);
        // A decode that reports success but yields no string still counts as a failure. Names
        // gathered before it stay in the vector, so callers must use the vector only when the
        // status is 0.
        if (ds != 0 || !dec) {
            YFW_ERR(ctx, named ? "Unable to Decode policy-map %s\n" : "Unable to decode policy-map %s\n", n.c_str());
            dravo_list_free(list);
            free(dec);
            return ds != 0 ? ds : YFW_MAP_ERR_NO_CHILDREN;
        }
        names->push_back(dec);
        free(dec);
    }
    dravo_list_free(list);
    // Any status but the normal end of list means the names may be incomplete, and removing from a
    // partial list would leave old policies behind.
    if (s != DRAVO_ERR_NOT_FOUND) {
        YFW_ERR(ctx, "Unable to iterate the dravo list: error:%s", zumet_strerror(s));
        return s;
    }
    return 0;
}

// Removes the listed output policies (but keep) and their policy maps.
zumet is_remove_listed(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                    const std::vector<std::string> &names, const char *keep)
{
    // The entries are written with node as their source, so its operation must already be a
    // removing one when this is called. The replace path of the callback sets it just before.
    yfw_map_request *r = ctx->request;
    for (const std::string &n : names) {
        // The copy just written is the new output policy, not an old one.
        if (keep && n == keep)
            continue;
        // Both the service-policy reference and the policy map behind it are written for each old
        // name, so neither outlives the other. The first failure ends the walk with the later
        // names untouched.
        YFW_MAP_TRY(is_sp_add(ctx, out, kIsSp, nullptr, node, 1));
        YFW_MAP_TRY(is_sp_add(ctx, out, kIsSpName, n.c_str(), node, 0));
        r->walk_all = 0;
        zumet s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, n.c_str());
        if (s != 0) {
            YFW_ERR(ctx, "Unable to Delete policy-map %s\n", n.c_str());
            return s;
        }
    }
    return 0;
}

}  // namespace

// Writes one action of P into the rule for class cmap in copy q. The status starts as 22, so a
// type other than 6 or 8 falls through to a failure, and the caller then abandons the copy rather
// than dropping the action silently.
QUORREL_INTERNAL zumet ocqos_policy_map_rule_action_set(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                        ondel_yfw_datatree *out, const char *q, const char *cmap,
                                                        uint32_t type, const policymgr_type182_t *act)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    // Large enough for an unsigned 32-bit number, which needs at most 10 digits and the
    // terminator.
    char text[19];
    zumet s = kIsUnsupportedAction;
    if (type == kIsActBandwidthRemaining) {
        snprintf(text, sizeof text, "%u", act->actp.value.u.bwrem.bwrem.value);
        // A copy missing a bandwidth would schedule the interface differently from P.
        s = ocqos_bandwidth_info_in_pmap_rule_update(ctx, node, q, cmap, text, out);
    } else if (type == kIsActPriority) {
        snprintf(text, sizeof text, "%u", act->actp.value.u.prio.prio_lvl);
        s = ocqos_priority_in_pmap_rule_update(ctx, node, q, cmap, text, out);
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Copies the rules of P to q inside the output tree, for a P that this request writes and the
// store does not have yet. It first gathers the rules, then writes them. When the output holds no
// entry for P it returns 0 and copies no rules.
QUORREL_INTERNAL zumet ocqos_pmap_into_pmapintf_copy(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *p,
                                                     const char *q, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    ondel_yfw_datatree *entry = nullptr;
    if (yfw_map_search_list(ctx, out, &entry, "/policy-manager/policy-maps/policy-map", p, "name", QUORREL_PMGR_NS) !=
            0 ||
        !entry)
        return 0;
    // The texts are owned copies, not pointers into the tree, because the later writes can move
    // the nodes they came from. The flags keep a missing value apart from an empty one.
    struct Rule {
        std::string cls, prio, bw;
        bool has_cls = false, has_prio = false, has_bw = false;
    };
    std::vector<Rule> rules;
    for (uint32_t i = 0; i < is_kids(entry); i++) {
        const ondel_yfw_datatree *rule = &entry->children[i];
        if (!is_tagged(rule, "policy-map-rule"))
            continue;
        Rule r;
        // Children may come in whatever order, and a repeated leaf overwrites the earlier one. The
        // bandwidth sits one level deeper, in a "value" child of bandwidth-remaining.
        for (uint32_t j = 0; j < is_kids(rule); j++) {
            const ondel_yfw_datatree *c = &rule->children[j];
            if (is_tagged(c, "class-name") && c->value) {
                r.cls = c->value;
                r.has_cls = true;
            } else if (is_tagged(c, "priority-level") && c->value) {
                r.prio = c->value;
                r.has_prio = true;
            } else if (is_tagged(c, "bandwidth-remaining")) {
                for (uint32_t k = 0; k < is_kids(c); k++)
                    if (is_tagged(&c->children[k], "value") && c->children[k].value) {
                        r.bw = c->children[k].value;
                        r.has_bw = true;
                    }
            }
        }
        rules.push_back(r);
    }
    // Written after the walk: each write may move the entries walked.
    for (const Rule &r : rules) {
        const char *cls = r.has_cls ? r.cls.c_str() : nullptr;
        // The class goes first, since the priority and bandwidth that follow are addressed by map
        // q and this class. A rule without a class name skips this write.
        if (cls)
            YFW_MAP_TRY(ocqos_class_info_in_pmap_rule_update(ctx, node, out, q, cls));
        if (r.has_prio)
            YFW_MAP_TRY(ocqos_priority_in_pmap_rule_update(ctx, node, q, cls, r.prio.c_str(), out));
        if (r.has_bw)
            YFW_MAP_TRY(ocqos_bandwidth_info_in_pmap_rule_update(ctx, node, q, cls, r.bw.c_str(), out));
    }
    YFW_TRC(ctx, "End");
    return 0;
}

// Returns 1 when the output holds a policy map named p with a child marked for deletion, otherwise
// 0, also when there are no policy maps. ocqos_create_polintf_map uses it too, to pass over copies
// that are being removed.
QUORREL_INTERNAL int ocqos_check_pmap_name_in_delete(yfw_map_ctx ctx, const ondel_yfw_datatree *,
                                                     ondel_yfw_datatree *out, const char *p)
{
    YFW_MAP_ASSERT_CTX(ctx);
    ondel_yfw_datatree *maps = nullptr;
    if (yfw_map_search_list(ctx, out, &maps, "/policy-manager/policy-maps", nullptr, "policy-map", QUORREL_PMGR_NS) !=
            0 ||
        !maps) {
        YFW_TRC(ctx, "No Policy-maps found in output Data tree");
        return 0;
    }
    for (uint32_t i = 0; i < is_kids(maps); i++) {
        const ondel_yfw_datatree *e = &maps->children[i];
        if (!is_tagged(e, "policy-map"))
            continue;
        // Both flags are collected over all children before deciding, because the deleting child
        // may come before the name. The first entry named p settles the answer.
        bool named = false, deleting = false;
        for (uint32_t j = 0; j < is_kids(e); j++) {
            const ondel_yfw_datatree *c = &e->children[j];
            if (is_tagged(c, "name") && yfw_map_do_these_match(c->value, p))
                named = true;
            if (quorrel_deleting(c))
                deleting = true;
        }
        if (named)
            return deleting ? 1 : 0;
    }
    return 0;
}

// Creates policy map q as a copy of P and returns 0 only when the whole copy was written. The
// stored record is tried first; the request's scheduler policies are searched only if the record
// is not found.
QUORREL_INTERNAL zumet ocqos_intf_pmap_create(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                              ondel_yfw_datatree *out, const char *p, const char *, const char *q)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    const ondel_yfw_datatree *req = yfw_map_get_node(ctx, "/qos", "scheduler-policies");
    policy_map_bg_t pm;
    zumet s = quorrel_record_read(ctx, true, p, &pm);
    if (s == DRAVO_ERR_NOT_FOUND) {
        // Only a scheduler policy P of this request gives a copy; another
        // name, or none, is P not configured.
        for (uint32_t i = 0; req && i < is_kids(req); i++) {
            const ondel_yfw_datatree *c = &req->children[i];
            if (!is_tagged(c, "scheduler-policy"))
                continue;
            yfw_map_node_operation op;
            memset(&op, 0, sizeof op);
            op.node = const_cast<ondel_yfw_datatree *>(c);
            op.tree_op = YFW_MAP_TREE_LOOKUP;
            op.node_type = YFW_MAP_NODE_CONTAINER;
            snprintf(op.ns, sizeof op.ns, "%s", QUORREL_OC_NS);
            snprintf(op.xpath, sizeof op.xpath, "%s", "/name");
            // The name is looked up relative to this scheduler-policy node. A failed lookup is not
            // an error; it just moves on to the next policy.
            if (yfw_map_tree_xpath_operations(ctx, &op) == 0 && op.result_node &&
                yfw_map_do_these_match(op.result_node->value, p)) {
                // Map q is created before its rules are copied in, because the rule writers
                // address it by name.
                YFW_MAP_TRY(ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, q));
                YFW_MAP_TRY(ocqos_pmap_into_pmapintf_copy(ctx, node, p, q, out));
                YFW_TRC(ctx, "End");
                return 0;
            }
        }
        YFW_ERR(ctx, "policy-map '%s' not configured\n.", p);
        return s;
    }
    if (s != 0)
        return s;
    // The record has to name the policy that was asked for. A missing or different name is
    // rejected before anything is written to the output.
    if (!pm.name || strcmp(pm.name, p) != 0) {
        YFW_ERR(ctx, "Invalid policy - pmap_name:%s, expected pmap_name:%s\n", pm.name ? pm.name : "", p);
        quorrel_record_free(ctx, true, &pm);
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    // The deletion check applies when the request has no scheduler-policies node. Its result is
    // the same not-found status as for an absent P, so callers stop before adding a service
    // policy.
    if (!req && ocqos_check_pmap_name_in_delete(ctx, node, out, p) == 1) {
        // A copy of a policy the request deletes would be applied and never written.
        YFW_ERR(ctx, "Should not create Policymap");
        quorrel_record_free(ctx, true, &pm);
        return DRAVO_ERR_NOT_FOUND;
    }
    // From here failures are kept in s instead of returned at once, because pm owns memory that
    // must be released below. The loops test s and stop by themselves.
    s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, q);
    if (s != 0)
        YFW_ERR(ctx, "Unable to create policy-map %s\n", q);
    for (const policy_event_info_bg_t *ev = pm.event_infop; ev && s == 0; ev = ev->next)
        for (const policy_class_info_bg_t *r = ev->class_infop; r && s == 0; r = r->next) {
            // The union member is a class name only for discriminator 0; for other values it must
            // not be read as a string.
            const char *cls = r->cl_encode.value.disc == 0 ? r->cl_encode.value.u.class_name.value : nullptr;
            if ((s = ocqos_class_info_in_pmap_rule_update(ctx, node, out, q, cls)) != 0) {
                YFW_ERR(ctx, "Unable to create class-map %s\n", cls ? cls : "");
                break;
            }
            for (const policymgr_type182_t *a = r->act_infop; a && s == 0; a = a->next)
                if ((s = ocqos_policy_map_rule_action_set(ctx, node, out, q, cls, a->actp.value.disc, a)) != 0)
                    YFW_ERR(ctx, "Failed to set policy_map_rule action\n");
        }
    // Runs on success and failure alike. A failed release is always logged but becomes the result
    // only if the copy itself succeeded, so the first error is not hidden.
    zumet fs = bag_free_indirections(&pm, &policy_map_bg_bag);
    if (fs != 0) {
        YFW_ERR(ctx, "bag_free_indirections failed, rc(0x%x) : %s", fs, zumet_strerror(fs));
        if (s == 0)
            s = fs;
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Entry point for the scheduler policy name. Delete and replace are split by whether the node has
// a value: with one, the copy's name can be built; without one, the names to remove come from the
// store. What remains is a plain write, which needs both the value and the copy's name.
extern "C" zumet ocqos_callback_scheduler_name_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                      ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    char ifname[QUORREL_IFNAME_MAX] = "", q[QUORREL_IFNAME_MAX] = "";
    zumet s = ocqos_interface_name(ctx, ifname);
    if (s == 0)
        s = ocqos_policyname_and_intfname_concat(ctx, node, out, ifname, q);
    // Handled before s is examined: if no copy name could be built, q is still empty and the raw
    // value is written instead. The status of building the name is what the caller gets.
    if (quorrel_read_kind(ctx)) {
        YFW_MAP_TRY(is_sp_add(ctx, out, kIsSpName, q[0] ? q : node->value, node, 0));
        YFW_TRC(ctx, "End");
        return s;
    }
    const char *p = node->value;
    yfw_map_request *r = ctx->request;
    const bool del = yfw_map_is_request_delete(node), rep = yfw_map_is_request_replace(node);
    if ((del || rep) && p) {
        if (s != 0) {
            YFW_ERR(ctx, "ocqos_concat_policyname_and_intfname failed error:%s", zumet_strerror(s));
            return s;
        }
        if (del) {
            // The node still carries the delete, so writing the reference and then the map names
            // them for removal.
            YFW_MAP_TRY(is_sp_add(ctx, out, kIsSp, nullptr, node, 1));
            YFW_MAP_TRY(is_sp_add(ctx, out, kIsSpName, q, node, 0));
            if ((s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, q)) != 0) {
                YFW_ERR(ctx, "Unable to Delete policy-map %s\n", q);
                return s;
            }
            YFW_TRC(ctx, "End");
            return 0;
        }
        // The new copy and its reference are written while the node still has its replace
        // operation. Only then is the store listed, and an empty store means there is nothing old
        // to clear.
        if ((s = ocqos_intf_pmap_create(ctx, node, out, p, ifname, q)) != 0)
            return s;
        YFW_MAP_TRY(is_sp_add(ctx, out, kIsSp, nullptr, node, 1));
        YFW_MAP_TRY(is_sp_add(ctx, out, kIsSpName, q, node, 0));
        std::vector<std::string> names;
        s = is_stored_output_policies(ctx, ifname, &names, true, true);
        if (s == DRAVO_ERR_NOT_FOUND)
            return 0;
        if (s != 0)
            return s;
        // Changed only after the new entries are in the output; set earlier, it would turn the new
        // copy into a removal. Passing q as the name to keep covers setting the same policy again,
        // where the stored name equals the new one.
        quorrel_set_op(node, YFW_MAP_OP_REMOVE);
        s = is_remove_listed(ctx, node, out, names, q);
        YFW_TRC(ctx, "End");
        return s;
    }
    if (del || rep) {
        std::vector<std::string> names;
        // A remove accepts that nothing is stored and returns 0, while a delete or replace returns
        // the not-found status. The copy's name is not needed, so an earlier failure to build it
        // does not matter here.
        s = is_stored_output_policies(ctx, ifname, &names, node->op == YFW_MAP_OP_REMOVE, false);
        if (s == DRAVO_ERR_NOT_FOUND && node->op == YFW_MAP_OP_REMOVE)
            return 0;
        if (s != 0)
            return s;
        r->walk_all = 0;
        s = is_remove_listed(ctx, node, out, names, nullptr);
        YFW_TRC(ctx, "End");
        return s;
    }
    if (s != 0) {
        YFW_ERR(ctx, "ocqos_concat_policyname_and_intfname failed error:%s", zumet_strerror(s));
        return s;
    }
    if (!p)
        return YFW_MAP_ERR_INVALID_ARGS;
    // The copy comes first so that a P that cannot be copied ends here, before a service policy
    // refers to a map that does not exist.
    if ((s = ocqos_intf_pmap_create(ctx, node, out, p, ifname, q)) != 0)
        return s;
    YFW_MAP_TRY(is_sp_add(ctx, out, kIsSp, nullptr, node, 1));
    s = is_sp_add(ctx, out, kIsSpName, q, node, 0);
    YFW_TRC(ctx, "End");
    return s;
}
