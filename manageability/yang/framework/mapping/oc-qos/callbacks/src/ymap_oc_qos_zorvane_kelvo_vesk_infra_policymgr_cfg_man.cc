// Native policy maps and class maps to OpenConfig: the names the write
// direction builds are read back into classifiers and terms, queues,
// scheduler policies, queue-management profiles and the profiles of
// interface output queues. Names are split on copies, never in the reply's
// own text, and a name that does not fit its buffer is skipped.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quorrel_man.h"

namespace {

// Rebuilds OpenConfig qos nodes from native policy-manager data, one class map, policy-map rule or
// output queue per call. ocqos_callback_convert_policy_class_to_high is the entry point: it
// prepares one operation on its stack and hands it on according to the node's tag. Class maps give
// match conditions and queues; rules are sorted first by markers in the class name, then by the
// prefix of the policy name. The helpers share that operation and set value and xpath before each
// write, while ocqos_classifier_set_traffic_class builds its own. op_write counts a node already
// there as success, so several rules of one policy can repeat the same parent leaves.
const size_t kQueuePrefix = 9;  // "oc_queue_"

// Ties a native match leaf to the marker its class map's name must contain and to the xpath it is
// written to. fmt takes three strings in a fixed order: the classifier list path, the classifier
// name and the term id. A new entry must keep that order, because the format is filled in one
// shared place.
struct Family {
    const char *leaf;
    const char *marker;
    const char *fmt;
    const char *exists;
};

const Family kDscp[] = {
    {"ipv4-dscp", "__IPV4__", "%s[name=%s]/terms/term[id=%s]/conditions/ipv4/config/dscp-set", "ipv4 node already exists"},
    {"ipv6-dscp", "__IPV6__", "%s[name=%s]/terms/term[id=%s]/conditions/ipv6/config/dscp-set", "ipv6 node already exists"},
};

// Called once per operation. It sets what stays the same for all writes: target tree, tree
// operation and namespace.
void op_init(yfw_map_node_operation *op, ondel_yfw_datatree *out)
{
    memset(op, 0, sizeof *op);
    op->node = out;
    op->tree_op = YFW_MAP_TREE_SET;
    snprintf(op->ns, sizeof op->ns, "%s", QUORREL_OC_NS);
}

// Changes type and value and nothing else. xpath and list_path keep the text of the previous
// write, so a caller that moves to another node must set a new xpath before it writes.
void op_set(yfw_map_node_operation *op, uint32_t type, const char *value)
{
    op->node_type = type;
    snprintf(op->value, sizeof op->value, "%s", value ? value : "");
}

// One write; a node already there is traced with its text (when given) and
// is no failure.
zumet op_write(yfw_map_ctx ctx, yfw_map_node_operation *op, const char *exists)
{
    // Statuses other than YFW_MAP_ERR_EXISTS go back unchanged, so real failures still reach the
    // caller.
    zumet s = yfw_map_tree_xpath_operations(ctx, op);
    if (s != YFW_MAP_ERR_EXISTS)
        return s;
    if (exists)
        YFW_TRC(ctx, "%s", exists);
    return 0;
}


// Accepts a null node and a node without a tag, both of which simply do not match.
bool tagged(const ondel_yfw_datatree *n, const char *tag) { return n && n->tag && strcmp(n->tag, tag) == 0; }

// Returns the first child with the tag, or null when there is none. The pointer leads into the
// given tree, so it is valid no longer than that tree.
const ondel_yfw_datatree *child(const ondel_yfw_datatree *n, const char *tag)
{
    for (uint32_t i = 0; yfw_node_has_children(n) && i < n->child_count; i++)
        if (tagged(&n->children[i], tag))
            return &n->children[i];
    return nullptr;
}

// The strict-priority weight of a level: 1..7 gives 7..1, else empty.
void level_weight(const char *level, char *buf, size_t len)
{
    // The buffer is emptied before anything is tested, so each early exit leaves a valid empty
    // string. len must be at least 1.
    buf[0] = '\0';
    if (!level || !*level)
        return;
    char *end = nullptr;
    // Base 0 also accepts hexadecimal and octal text, so "0x2" is level 2 and gives "6". Trailing
    // characters fail the end test, and overflowing input yields a huge number that fails the
    // range test; both leave the weight empty.
    unsigned long v = strtoul(level, &end, 0);
    if (end && *end == '\0' && v >= 1 && v <= 7)
        snprintf(buf, len, "%lu", 8 - v);
}

// The class map's name decides where its match leaves go, so a map without a name writes nothing.
// A name that does not suit its leaf ends the whole class map, not just that leaf, with nodes
// written before it left in place. All the skips return YFW_MAP_HANDLED.
zumet class_map_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, yfw_map_node_operation *op)
{
    char *name = nullptr;
    name = yfw_map_node_value(ctx, "/policy-manager/class-maps/class-map", "name");
    if (!name)
        return YFW_MAP_HANDLED;
    char term[QUORREL_NAME_MAX] = "", cls[QUORREL_NAME_MAX] = "";
    // Term and classifier come from the class map's name, which is the same for all its leaves, so
    // the name is split at the first dscp leaf and the parts are kept for the rest.
    bool dscp_done = false;
    for (uint32_t i = 0; yfw_node_has_children(node) && i < node->child_count; i++) {
        const ondel_yfw_datatree *match = &node->children[i];
        if (!tagged(match, "match") || !yfw_node_has_children(match))
            continue;
        for (uint32_t j = 0; j < match->child_count; j++) {
            const ondel_yfw_datatree *leaf = &match->children[j];
            const Family *fam = nullptr;
            for (const Family &f : kDscp)
                if (tagged(leaf, f.leaf))
                    fam = &f;
            if (fam) {
                if (!dscp_done) {
                    // The marker test comes first and short-circuits the split, so term and cls
                    // are filled from a name that carries the family's marker.
                    if (!strstr(name, fam->marker) ||
                        !ocqos_split_term_class_map(name, term, sizeof term, cls, sizeof cls)) {
                        YFW_TRC(ctx, "class-map skipped");
                        return YFW_MAP_HANDLED;
                    }
                    dscp_done = true;
                }
                // One instance of the leaf-list per value: the framework's
                // path operation keeps one node per path, so the entry is
                // added as a new instance.
                snprintf(op->xpath, sizeof op->xpath, fam->fmt, "/qos/classifiers/classifier", cls, term);
                if (yfw_map_datatree_add_path_flagged(ctx, op->node, op->xpath, QUORREL_OC_NS, leaf->value, nullptr,
                                                      nullptr, 1, 0) == YFW_MAP_ERR_EXISTS)
                    YFW_TRC(ctx, "%s", fam->exists);
            } else if (tagged(leaf, "mpls-experimental-topmost")) {
                char mterm[QUORREL_NAME_MAX], mcls[QUORREL_NAME_MAX];
                // The MPLS branch splits into buffers of its own, which leaves the parts kept for
                // the dscp leaves untouched.
                if (!strstr(name, "__MPLS__") ||
                    !ocqos_split_term_class_map(name, mterm, sizeof mterm, mcls, sizeof mcls)) {
                    YFW_TRC(ctx, "class-map skipped");
                    return YFW_MAP_HANDLED;
                }
                op_set(op, YFW_MAP_NODE_LEAF, leaf->value);
                snprintf(op->xpath, sizeof op->xpath, "%s[name=%s]/terms/term[id=%s]/conditions/mpls/config/traffic-class",
                         "/qos/classifiers/classifier", mcls, mterm);
                YFW_MAP_TRY(op_write(ctx, op, "mpls node already exists"));
            } else if (tagged(leaf, "traffic-class")) {
                // The length test guarantees at least one character after the prefix:
                // "oc_queue_q1" gives "q1", while a bare "oc_queue_" has exactly nine characters
                // and is passed over. Here continue drops this leaf and goes on to the next one.
                if (!strstr(name, "oc_queue") || strlen(name) <= kQueuePrefix)
                    continue;
                const char *queue = name + kQueuePrefix;
                // The list entry is written before its config leaf, and both use the same queue
                // name, once as the key and once as the value.
                op_set(op, YFW_MAP_NODE_LIST_ENTRY, queue);
                snprintf(op->xpath, sizeof op->xpath, "/qos/queues/queue[name=%s]/", queue);
                YFW_MAP_TRY(op_write(ctx, op, "queue node already exists"));
                op_set(op, YFW_MAP_NODE_LEAF, queue);
                snprintf(op->xpath, sizeof op->xpath, "/qos/queues/queue[name=%s]/config/name/", queue);
                YFW_MAP_TRY(op_write(ctx, op, "queue config node already exists"));
                // The stitch reuses the operation as the config write left it, with the same type,
                // value and xpath; list_path is the one field added.
                snprintf(op->list_path, sizeof op->list_path, "%s", "/qos/queues/queue");
                if (yfw_map_stitch_list_to_list(ctx, op) == YFW_MAP_ERR_EXISTS)
                    YFW_TRC(ctx, "queue node already exists");
            }
        }
    }
    return YFW_MAP_HANDLED;
}

// The three writes of one scheduler input.
zumet sched_input(yfw_map_ctx ctx, yfw_map_node_operation *op, const char *sp, const char *seq, const char *queue,
                 const char *weight)
{
    static const char *const kBase = "/qos/scheduler-policies/scheduler-policy";
    // The queue name serves as list key, id and queue reference of the input, so the three writes
    // must use the same string. A null weight is written as an empty value by op_set.
    op_set(op, YFW_MAP_NODE_LEAF, queue);
    snprintf(op->xpath, sizeof op->xpath, "%s[name=%s]/schedulers/scheduler[sequence=%s]/inputs/input[id=%s]/config/id",
             kBase, sp, seq, queue);
    YFW_MAP_TRY(op_write(ctx, op, "Node already exists"));
    op_set(op, YFW_MAP_NODE_LEAF, weight);
    snprintf(op->xpath, sizeof op->xpath,
             "%s[name=%s]/schedulers/scheduler[sequence=%s]/inputs/input[id=%s]/config/weight", kBase, sp, seq, queue);
    YFW_MAP_TRY(op_write(ctx, op, nullptr));
    op_set(op, YFW_MAP_NODE_LEAF, queue);
    snprintf(op->xpath, sizeof op->xpath,
             "%s[name=%s]/schedulers/scheduler[sequence=%s]/inputs/input[id=%s]/config/queue", kBase, sp, seq, queue);
    YFW_MAP_TRY(op_write(ctx, op, nullptr));
    return 0;
}

zumet scheduler_rule_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, yfw_map_node_operation *op,
                            const char *pmap, const char *cname)
{
    static const char *const kBase = "/qos/scheduler-policies/scheduler-policy";
    // The marker separates scheduler policies from other policy maps. A policy without it is none
    // of this function's business and gives 0, not an error.
    if (!strstr(pmap, "__seq__"))
        return 0;
    // Keeps cname + kQueuePrefix inside the string; for a name of exactly nine characters it
    // points at the terminator.
    if (strlen(cname) < kQueuePrefix) {
        YFW_TRC(ctx, "policy-map rule skipped: class %s names no queue", cname);
        return 0;
    }
    const char *queue = cname + kQueuePrefix;
    // Both buffers start empty because the split may leave them unwritten, and the test below
    // relies on that. Their sizes, 63 and 20, are repeated as constants in
    // check_sequence_number_in_policymap and must change together with them.
    char sp[63] = "", seq[20] = "";
    check_sequence_number_in_policymap(ctx, pmap, sp, seq);
    if (!sp[0] || !seq[0]) {
        YFW_TRC(ctx, "policy-map rule skipped: %s does not fit", pmap);
        return 0;
    }
    // Policy name and sequence are written for each rule before its children are looked at, so a
    // rule with neither priority nor bandwidth still shows its scheduler.
    op_set(op, YFW_MAP_NODE_LEAF, sp);
    snprintf(op->xpath, sizeof op->xpath, "%s[name=%s]/config/name", kBase, sp);
    YFW_MAP_TRY(op_write(ctx, op, "Scheduler policy config name node already exists"));
    op_set(op, YFW_MAP_NODE_LEAF, seq);
    snprintf(op->xpath, sizeof op->xpath, "%s[name=%s]/schedulers/scheduler[sequence=%s]/config/sequence", kBase, sp,
             seq);
    YFW_MAP_TRY(op_write(ctx, op, "Scheduler config sequence node already exists"));
    for (uint32_t i = 0; yfw_node_has_children(node) && i < node->child_count; i++) {
        const ondel_yfw_datatree *c = &node->children[i];
        if (tagged(c, "priority-level")) {
            // A priority level gives two things: the scheduler becomes STRICT, and the level is
            // turned into the input's weight. For class oc_queue_q1 with level 2, input q1 gets
            // weight 6, so a lower level number means a higher weight.
            op_set(op, YFW_MAP_NODE_LEAF, "STRICT");
            snprintf(op->xpath, sizeof op->xpath, "%s[name=%s]/schedulers/scheduler[sequence=%s]/config/priority",
                     kBase, sp, seq);
            YFW_MAP_TRY(op_write(ctx, op, "Scheduler config priority node already exists"));
            char weight[8];
            level_weight(c->value, weight, sizeof weight);
            YFW_MAP_TRY(sched_input(ctx, op, sp, seq, queue, weight));
        } else if (tagged(c, "bandwidth-remaining")) {
            // Remaining bandwidth sits one level deeper, in a value child, and its text becomes
            // the weight without conversion.
            for (uint32_t j = 0; yfw_node_has_children(c) && j < c->child_count; j++)
                if (tagged(&c->children[j], "value"))
                    YFW_MAP_TRY(sched_input(ctx, op, sp, seq, queue, c->children[j].value));
        }
    }
    return 0;
}

// The type of the first marker of a term class map's name ("IPV4" of
// "10__IPV4__c1"), or nullptr.
const char *first_marker_type(const char *cname)
{
    static const char *const kTypes[][2] = {{"__IPV4__", "IPV4"}, {"__IPV6__", "IPV6"}, {"__MPLS__", "MPLS"}};
    const char *best = nullptr, *type = nullptr;
    // The earliest position wins, whatever the order of the table. In "10__IPV6__a__IPV4__b" the
    // IPV4 marker is found first at offset 11, then IPV6 replaces it at offset 2, so the type is
    // "IPV6". Without any marker the result stays null.
    for (const auto &t : kTypes) {
        const char *at = strstr(cname, t[0]);
        if (at && (!best || at < best)) {
            best = at;
            type = t[1];
        }
    }
    return type;
}

// Sorts a rule by its names. A family marker in the class name makes it a classifier term,
// whatever the policy is called; otherwise the policy name's prefix picks queue management,
// interface queues or, as the last choice, a scheduler.
zumet rule_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out,
                   yfw_map_node_operation *op)
{
    static const char *const kBase = "/qos/classifiers/classifier";
    char *cname = nullptr, *pmap = nullptr;
    cname = yfw_map_node_value(ctx, "/policy-manager/policy-maps/policy-map/policy-map-rule", "class-name");
    pmap = yfw_map_node_value(ctx, "/policy-manager/policy-maps/policy-map", "name");
    if (!cname || !pmap)
        return YFW_MAP_HANDLED;
    if (strstr(cname, "__IPV4__") || strstr(cname, "__IPV6__") || strstr(cname, "__MPLS__")) {
        char term[QUORREL_NAME_MAX], ignored[QUORREL_NAME_MAX];
        // The second part of the class name is split off but not used, because the classifier is
        // named after the policy map. The policy name gets its own length check since it is never
        // split here.
        if (!ocqos_split_term_class_map(cname, term, sizeof term, ignored, sizeof ignored) ||
            strlen(pmap) >= QUORREL_NAME_MAX) {
            YFW_TRC(ctx, "policy-map rule skipped: %s does not fit", cname);
            return YFW_MAP_HANDLED;
        }
        op_set(op, YFW_MAP_NODE_LEAF, pmap);
        snprintf(op->xpath, sizeof op->xpath, "%s[name=%s]/config/name", kBase, pmap);
        YFW_MAP_TRY(op_write(ctx, op, nullptr));
        // The classifier's type is the one its term class map was named for.
        if (const char *type = first_marker_type(cname)) {
            op_set(op, YFW_MAP_NODE_LEAF, type);
            snprintf(op->xpath, sizeof op->xpath, "%s[name=%s]/config/type", kBase, pmap);
            YFW_MAP_TRY(op_write(ctx, op, nullptr));
        }
        op_set(op, YFW_MAP_NODE_LEAF, term);
        snprintf(op->xpath, sizeof op->xpath, "%s[name=%s]/terms/term[id=%s]/config/id/", kBase, pmap, term);
        YFW_MAP_TRY(op_write(ctx, op, "Term config id node already exists"));
        // The term's id is written first, then its actions. One rule may hold several set leaves,
        // and each adds its own action under the same term.
        for (uint32_t i = 0; yfw_node_has_children(node) && i < node->child_count; i++) {
            const ondel_yfw_datatree *set = &node->children[i];
            if (!tagged(set, "set"))
                continue;
            for (uint32_t j = 0; yfw_node_has_children(set) && j < set->child_count; j++) {
                const ondel_yfw_datatree *leaf = &set->children[j];
                if (tagged(leaf, "dscp")) {
                    op_set(op, YFW_MAP_NODE_LEAF, leaf->value);
                    snprintf(op->xpath, sizeof op->xpath, "%s[name=%s]/terms/term[id=%s]/actions/remark/config/set-dscp",
                             kBase, pmap, term);
                    YFW_MAP_TRY(op_write(ctx, op, "remark dscp node already exists"));
                } else if (tagged(leaf, "mpls-experimental-top-most")) {
                    op_set(op, YFW_MAP_NODE_LEAF, leaf->value);
                    snprintf(op->xpath, sizeof op->xpath,
                             "%s[name=%s]/terms/term[id=%s]/actions/remark/config/set-mpls-tc", kBase, pmap, term);
                    YFW_MAP_TRY(op_write(ctx, op, "remark mpls node already exists"));
                } else if (tagged(leaf, "traffic-class")) {
                    // A traffic class that no class map owns, or a target
                    // group already there, leaves the term as it is; a
                    // failed write fails the read.
                    zumet tc = ocqos_classifier_set_traffic_class(ctx, leaf, out, term);
                    // The accepted statuses let the loop go on to the remaining set leaves;
                    // anything else ends the rule with that status.
                    if (tc != 0 && tc != YFW_MAP_ERR_NO_CHILDREN && tc != YFW_MAP_ERR_INVALID_ARGS &&
                        tc != YFW_MAP_ERR_EXISTS)
                        return tc;
                }
            }
        }
        return YFW_MAP_HANDLED;
    }
    // The two prefixes differ at their fourth character, so a name can match at most one of them.
    // Any other name goes to the scheduler path, which does its own test for a sequence marker.
    if (strncmp(pmap, "oc_qm_", 6) == 0)
        YFW_MAP_TRY(ocqos_callback_convert_policy_to_qm_profile_high(ctx, node, out, op));
    else if (strncmp(pmap, "oc_intf", 7) == 0)
        YFW_MAP_TRY(ocqos_callback_convert_policy_to_qm_intf_profile_high(ctx, node, out, op));
    else
        YFW_MAP_TRY(scheduler_rule_to_high(ctx, node, op, pmap, cname));
    return YFW_MAP_HANDLED;
}

}  // namespace

QUORREL_INTERNAL void check_sequence_number_in_policymap(yfw_map_ctx ctx, const char *pmap, char *name_out,
                                                         char *seq_out)
{
    // The sizes 63 and 20 are fixed here and not passed in, so name_out and seq_out must have at
    // least that much room.
    YFW_TRC(ctx, "Start");
    // Without the marker neither output is written, which the caller tests.
    (void)ocqos_split_seq_policy(pmap, name_out, 63, seq_out, 20);
}

// A policy rule sets a traffic class by value, while a target group is a name. The link is a class
// map that matches on that traffic class: its name without the queue prefix becomes the group. The
// classifier name comes from the context and the term from the caller.
QUORREL_INTERNAL zumet ocqos_classifier_set_traffic_class(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                          ondel_yfw_datatree *out, const char *term)
{
    QUORREL_ENTER(ctx, node, out);
    const char *tc = node->value ? node->value : "";
    char *cls = nullptr;
    cls = yfw_map_node_value(ctx, "/policy-manager/policy-maps/policy-map", "name");
    // The class maps lie beside the policy maps, outside the node being converted, so they are
    // fetched through the context.
    const ondel_yfw_datatree *cmaps = yfw_map_get_node(ctx, "/policy-manager", "class-maps");
    if (!cmaps) {
        YFW_TRC(ctx, "no classmaps configured");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    const char *group = nullptr;
    // All three loops test group, so the first hit ends the whole search and the order of the
    // class maps decides between several candidates.
    for (uint32_t i = 0; !group && yfw_node_has_children(cmaps) && i < cmaps->child_count; i++) {
        const ondel_yfw_datatree *cm = &cmaps->children[i];
        if (!(cm->flags & YFW_NODE_TAG) || !tagged(cm, "class-map"))
            continue;
        // The name is looked up ahead of the match nodes because both are needed together; a class
        // map without one yields null here and is ruled out by the test at the hit.
        const ondel_yfw_datatree *n = child(cm, "name");
        for (uint32_t j = 0; !group && yfw_node_has_children(cm) && j < cm->child_count; j++) {
            const ondel_yfw_datatree *m = &cm->children[j];
            if (!(m->flags & YFW_NODE_TAG) || !tagged(m, "match"))
                continue;
            for (uint32_t k = 0; !group && yfw_node_has_children(m) && k < m->child_count; k++) {
                const ondel_yfw_datatree *t = &m->children[k];
                // A class map counts when its traffic-class text begins with the wanted text and
                // its name is longer than the prefix. An empty wanted text matches nothing, so the
                // function then ends with YFW_MAP_ERR_INVALID_ARGS. group points into the class
                // map's name and is not a copy.
                if ((t->flags & YFW_NODE_TAG) && tagged(t, "traffic-class") && t->value && *tc &&
                    strncmp(t->value, tc, strlen(tc)) == 0 && n && n->value && strlen(n->value) > kQueuePrefix)
                    group = n->value + kQueuePrefix;
            }
        }
    }
    if (!group) {
        YFW_ERR(ctx, "matching class-map is not found for target-group");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    yfw_map_node_operation op;
    op_init(&op, out);
    op_set(&op, YFW_MAP_NODE_LEAF, group);
    snprintf(op.xpath, sizeof op.xpath, "/qos/classifiers/classifier[name=%s]/terms/term[id=%s]/actions/config/target-group/",
             cls ? cls : "", term ? term : "");
    snprintf(op.list_path, sizeof op.list_path, "%s", "/qos/classifiers/classifier/terms/term/actions/config/target-group");
    // This status is held back while the forwarding group is added, so a target group already
    // there does not stop that work. The caller accepts YFW_MAP_ERR_EXISTS for this reason.
    zumet s = yfw_map_tree_xpath_operations(ctx, &op);
    // The list entry is added before its leaves, because the paths that follow carry no key naming
    // the group they belong to.
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/qos/forwarding-groups/forwarding-group/", QUORREL_OC_NS,
                                                  nullptr, node, nullptr, 1, 0));
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/qos/forwarding-groups/forwarding-group/name/", QUORREL_OC_NS,
                                                  group, node, nullptr, 0, 0));
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/qos/forwarding-groups/forwarding-group/config/name/",
                                                  QUORREL_OC_NS, group, node, nullptr, 0, 0));
    // Forwarding group and output queue share one name: for a class map oc_queue_q1 the group is
    // q1 and so is its queue.
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/qos/forwarding-groups/forwarding-group/config/output-queue/",
                                                  QUORREL_OC_NS, group, node, nullptr, 0, 0));
    YFW_TRC(ctx, "End");
    return s;
}

// Expects an operation already prepared with op_init on the output tree. A policy named
// oc_qm_prof1 becomes profile prof1, filled from its class-default rule; rules for other classes
// are skipped as handled.
QUORREL_INTERNAL zumet ocqos_callback_convert_policy_to_qm_profile_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                        ondel_yfw_datatree *out,
                                                                        yfw_map_node_operation *op)
{
    static const char *const kBase = "/qos/queue-management-profiles/queue-management-profile";
    QUORREL_ENTER(ctx, node, out);
    char *cname = nullptr, *pmap = nullptr;
    cname = yfw_map_node_value(ctx, "/policy-manager/policy-maps/policy-map/policy-map-rule", "class-name");
    pmap = yfw_map_node_value(ctx, "/policy-manager/policy-maps/policy-map", "name");
    // The length test keeps pmap + 6 within the string; the prefix itself was compared by
    // rule_to_high before the call.
    if (!cname || strcmp(cname, "class-default") != 0 || !pmap || strlen(pmap) < 6) {
        YFW_TRC(ctx, "policy-map rule skipped");
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    const char *profile = pmap + 6;
    op_set(op, YFW_MAP_NODE_LEAF, profile);
    snprintf(op->xpath, sizeof op->xpath, "%s[name=%s]/config/name", kBase, profile);
    YFW_MAP_TRY(op_write(ctx, op, nullptr));
    const ondel_yfw_datatree *rd = nullptr;
    bool ecn = false;
    // A first pass just collects. Whether the profile is red or wred depends on a child of
    // random-detect, and that must be known before enable-ecn is written, in whatever order the
    // children arrive.
    for (uint32_t i = 0; yfw_node_has_children(node) && i < node->child_count; i++) {
        if (tagged(&node->children[i], "random-detect"))
            rd = &node->children[i];
        else if (tagged(&node->children[i], "ecn-red"))
            ecn = true;
    }
    const char *cont = "red/uniform/config";
    // A drop probability makes the profile wred; thresholds alone leave it red. With min, max and
    // probability 10, the last is written to wred/uniform/config/max-drop-probability-percent as
    // "10".
    if (rd && child(rd, "probability")) {
        YFW_TRC(ctx, "container - wred");
        cont = "wred/uniform/config";
    }
    if (ecn) {
        op_set(op, YFW_MAP_NODE_LEAF, "true");
        snprintf(op->xpath, sizeof op->xpath, "%s[name=%s]/%s/enable-ecn", kBase, profile, cont);
        YFW_MAP_TRY(op_write(ctx, op, "enable-ecn node already exists"));
    }
    // This exit comes after the ecn write, so a profile that has ecn-red but no random-detect
    // still shows enable-ecn, under the red container.
    if (!rd) {
        YFW_TRC(ctx, "random-detect config not found in class-default");
        YFW_TRC(ctx, "End");
        return YFW_MAP_HANDLED;
    }
    for (uint32_t i = 0; yfw_node_has_children(rd) && i < rd->child_count; i++) {
        const ondel_yfw_datatree *c = &rd->children[i];
        const char *leaf = nullptr, *exists = nullptr;
        if (tagged(c, "threshold-min-value"))
            leaf = "min-threshold", exists = "min-threshold node already exists";
        else if (tagged(c, "threshold-max-value"))
            leaf = "max-threshold", exists = "max-threshold node already exists";
        else if (tagged(c, "probability"))
            leaf = "max-drop-probability-percent", exists = "probability node already exists";
        // A child without an OpenConfig counterpart is traced and passed over, and the remaining
        // children are still mapped.
        if (!leaf) {
            YFW_TRC(ctx, "not supported leaf:%s", c->tag ? c->tag : "");
            continue;
        }
        // The native text is passed on as it is, without any conversion of units.
        op_set(op, YFW_MAP_NODE_LEAF, c->value);
        snprintf(op->xpath, sizeof op->xpath, "%s[name=%s]/%s/%s", kBase, profile, cont, leaf);
        YFW_MAP_TRY(op_write(ctx, op, exists));
    }
    YFW_TRC(ctx, "End");
    return YFW_MAP_HANDLED;
}

// Reads the link between an interface's output queue and its profile from the policy's name, with
// the rule serving as a trigger: the children of the node are not looked at. Skipped rules return
// YFW_MAP_HANDLED, like converted ones.
QUORREL_INTERNAL zumet ocqos_callback_convert_policy_to_qm_intf_profile_high(yfw_map_ctx ctx,
                                                                             const ondel_yfw_datatree *node,
                                                                             ondel_yfw_datatree *out,
                                                                             yfw_map_node_operation *op)
{
    static const char *const kBase = "/qos/interfaces/interface";
    QUORREL_ENTER(ctx, node, out);
    char *cname = nullptr, *pmap = nullptr;
    cname = yfw_map_node_value(ctx, "/policy-manager/policy-maps/policy-map/policy-map-rule", "class-name");
    pmap = yfw_map_node_value(ctx, "/policy-manager/policy-maps/policy-map", "name");
    if (!cname || strcmp(cname, "class-default") != 0) {
        YFW_TRC(ctx, "policy-map rule skipped: class-default not found");
    } else if (!pmap) {
        YFW_TRC(ctx, "policy-map rule skipped: policy-map name not found");
    } else {
        char intf[QUORREL_NAME_MAX], queue[QUORREL_NAME_MAX], qm[QUORREL_NAME_MAX];
        // Indexed by the split's return code, so the texts must stay in the order of those codes,
        // and a new code needs an entry here. Index 0 stands for success and is not printed.
        static const char *const kMissing[] = {"", "policy-map rule skipped: intf name NULL",
                                               "policy-map rule skipped: queue name NULL",
                                               "policy-map rule skipped: qm name NULL",
                                               "policy-map rule skipped: a name part does not fit"};
        int r = ocqos_split_intf_qm_policy(pmap, intf, sizeof intf, queue, sizeof queue, qm, sizeof qm);
        if (r != 0) {
            YFW_TRC(ctx, "%s", kMissing[r]);
        } else {
            // With the parts Eth0, q1 and prof1, the queue's name q1 is written under interface-id
            // Eth0 first, then prof1 as its queue-management-profile. The interface and queue
            // parts appear as keys in both paths.
            op_set(op, YFW_MAP_NODE_LEAF, queue);
            snprintf(op->xpath, sizeof op->xpath, "%s[interface-id=%s]/output/queues/queue[name=%s]/config/name", kBase,
                     intf, queue);
            YFW_MAP_TRY(op_write(ctx, op, "queue name node already exists"));
            op_set(op, YFW_MAP_NODE_LEAF, qm);
            snprintf(op->xpath, sizeof op->xpath,
                     "%s[interface-id=%s]/output/queues/queue[name=%s]/config/queue-management-profile", kBase, intf,
                     queue);
            YFW_MAP_TRY(op_write(ctx, op, "qm name config node already exists"));
        }
    }
    YFW_TRC(ctx, "End");
    return YFW_MAP_HANDLED;
}

QUORREL_INTERNAL zumet ocqos_oper_outputqueues_outputqueue_list(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    // The entry must exist before its name, since the path of the name does not say which queue it
    // belongs to.
    YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/qos/interfaces/interface/output/queues/queue", QUORREL_OC_NS,
                                                  nullptr, node, nullptr, 1, 0));
    // The entry's key is the native queue's name: the queue-name hook
    // writes nothing, and an entry without its key names no queue.
    const ondel_yfw_datatree *name = child(node, "name");
    if (name && name->value && *name->value)
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, "/qos/interfaces/interface/output/queues/queue/name",
                                                      QUORREL_OC_NS, name->value, nullptr, nullptr, 0, 0));
    YFW_TRC(ctx, "End");
    return 0;
}

extern "C" zumet ocqos_callback_convert_policy_class_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                             ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    // One operation serves the whole call. The converters receive its address and leave their last
    // value and paths in it, which is harmless because it ends with this call.
    yfw_map_node_operation op;
    op_init(&op, out);
    zumet s = YFW_MAP_HANDLED;
    // When quorrel_read_kind gives false, nothing is written and the node counts as handled. After
    // the class-map and rule tests, any other tag is taken for an output queue entry, so a new
    // kind of node needs its own branch before the last one.
    if (!quorrel_read_kind(ctx))
        s = YFW_MAP_HANDLED;
    else if (tagged(node, "class-map"))
        s = class_map_to_high(ctx, node, &op);
    else if (tagged(node, "policy-map-rule"))
        s = rule_to_high(ctx, node, out, &op);
    else
        s = ocqos_oper_outputqueues_outputqueue_list(ctx, node, out);
    YFW_TRC(ctx, "End");
    return s;
}
