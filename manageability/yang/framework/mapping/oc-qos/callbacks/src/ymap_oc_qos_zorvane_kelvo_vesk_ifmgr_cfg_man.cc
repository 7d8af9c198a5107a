// Native interface QoS to OpenConfig: an interface configuration with qos
// shows as an OpenConfig interface, its input service policy as the
// classifier of all three families, its output service policy as the
// scheduler policy or the output classifiers, as its policy map says.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dravo.h"
#include "ocqos_records_bag.h"
#include "quorrel_man.h"

// Maps native interface qos to OpenConfig nodes through callbacks that keep no state between them
// and take the interface name from the node or from the mapping context. One callback reports
// whether an interface configuration has a qos child, another creates the interface entry with its
// key and config leaf, and two more map the input and output policy names. Both policy callbacks
// can end in write_classifiers. The output one first reads the policy map's record, since its
// actions decide whether the policy schedules or classifies.
extern "C" dravo_conn_t ocqos_policymgr_dravo_connid;

namespace {

const char *const kTypes3[] = {"IPV4", "IPV6", "MPLS"};

// Zeroing the whole operation also clears the xpath and list_path of an earlier use, so callers
// fill those in after this call. Value and namespace are cut to the size of their fields, and a
// null value becomes an empty string.
void op_reset(yfw_map_node_operation *op, ondel_yfw_datatree *out, uint32_t type, const char *value)
{
    memset(op, 0, sizeof *op);
    op->node = out;
    op->tree_op = 1;
    op->node_type = type;
    snprintf(op->value, sizeof op->value, "%s", value ? value : "");
    snprintf(op->ns, sizeof op->ns, "%s", QUORREL_OC_NS);
}

// Callers allow for a null result and put an empty string into the xpath instead.
char *interface_id(yfw_map_ctx ctx)
{
    char *id = nullptr;
    id = yfw_map_node_value(ctx, "/interface-configurations/interface-configuration", "interface-name");
    return id;
}

// The classifiers of one direction: one entry per family naming the policy.
zumet write_classifiers(yfw_map_ctx ctx, ondel_yfw_datatree *out, bool input, const char *id, const char *name)
{
    const char *dir = input ? "input" : "output";
    yfw_map_node_operation op;
    zumet s = 0;
    for (const char *t : kTypes3) {
        op_reset(&op, out, 2, nullptr);
        if (input)
            snprintf(op.xpath, sizeof op.xpath, "%s[interface-id=%s]/input/classifiers/classifier[type=%s]/",
                     "/qos/interfaces/interface", id ? id : "", t);
        else
            snprintf(op.xpath, sizeof op.xpath, "/qos/interfaces/interface[interface-id=%s]/output/classifiers/classifier[type=%s]/",
                     id ? id : "", t);
        snprintf(op.list_path, sizeof op.list_path, "/qos/interfaces/interface/%s/classifiers/classifier", dir);
        // An entry already there is the one the leaves below go to.
        zumet st = yfw_map_stitch_list_to_list(ctx, &op);
        if (st != 0 && st != YFW_MAP_ERR_EXISTS)
            return st;
        char path[200];
        // These paths carry no keys, so the stitch has to come first. For input policy p1 on Eth0
        // the first pass stitches
        // interface[interface-id=Eth0]/input/classifiers/classifier[type=IPV4]/ and then writes
        // name p1 and type IPV4; the next two passes do the same for IPV6 and MPLS.
        snprintf(path, sizeof path, "qos/interfaces/interface/%s/classifiers/classifier/config/name", dir);
        YFW_MAP_TRY(yfw_map_datatree_add_path_flagged(ctx, out, path, QUORREL_OC_NS, name, nullptr, nullptr, 0, 0));
        snprintf(path, sizeof path, "qos/interfaces/interface/%s/classifiers/classifier/config/type", dir);
        s = yfw_map_datatree_add_path_flagged(ctx, out, path, QUORREL_OC_NS, t, nullptr, nullptr, 0, 0);
    }
    return s;
}

bool is_scheduler_policy(const policy_map_bg_t *pm)
{
    // A single action of one of the three kinds, in any class of any event, settles the answer and
    // ends the walk. A policy map without events, classes or actions gives false and is shown as
    // classifiers.
    for (const policy_event_info_bg_t *ev = pm->event_infop; ev; ev = ev->next)
        for (const policy_class_info_bg_t *r = ev->class_infop; r; r = r->next)
            for (const policymgr_type182_t *a = r->act_infop; a; a = a->next)
                if (a->actp.value.disc == 4 || a->actp.value.disc == 6 || a->actp.value.disc == 8)
                    return true;
    return false;
}

}  // namespace

// The scheduler-policy name of a per-interface copy "P__intf__I", bounded:
// a name that does not fit is skipped.
QUORREL_INTERNAL void check_intf_in_policymap(yfw_map_ctx ctx, const char *pmap, char *name_out)
{
    YFW_TRC(ctx, "Start");
    if (!pmap || !name_out)
        return;
    const char *hit = strstr(pmap, "__intf__");
    // In "sp1__intf__Eth0" the marker sits at offset 3, so "sp1" is copied and terminated. At most
    // 62 characters and the terminator are written, which fits the caller's 64 bytes. Without a
    // marker, or with a longer prefix, name_out is left untouched.
    if (hit && (size_t)(hit - pmap) < 63) {
        memcpy(name_out, pmap, (size_t)(hit - pmap));
        name_out[hit - pmap] = '\0';
    }
}

// The status carries the answer: 0 when a qos child is found or the node is some other kind,
// YFW_MAP_HANDLED when an interface-configuration has no qos child.
extern "C" zumet ocqos_callback_interface_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                  ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = 0;
    // Refusing a node that claims children but has no array lets the loop below index
    // node->children without a null test.
    if ((node->flags & YFW_NODE_CHILDREN) && node->child_count && !node->children) {
        YFW_ERR(ctx, "Failed to get subtrees!");
        s = YFW_MAP_ERR_NO_CHILDREN;
    } else if (node->tag && strcmp(node->tag, "interface-configuration") == 0) {
        s = YFW_MAP_HANDLED;
        for (uint32_t i = 0; (node->flags & YFW_NODE_CHILDREN) && i < node->child_count; i++) {
            const ondel_yfw_datatree *c = &node->children[i];
            // Children are taken in order, so a child without a tag fails the callback when it
            // comes before qos; once qos is found the loop has ended.
            if (!c->tag) {
                YFW_ERR(ctx, "Tag name is not available!");
                s = YFW_MAP_ERR_NO_CHILDREN;
                break;
            }
            if (strcmp(c->tag, "qos") == 0) {
                YFW_TRC(ctx, "Policy is applied on this interface");
                s = 0;
                break;
            }
        }
        if (s == YFW_MAP_HANDLED)
            YFW_TRC(ctx, "policy is not applied on this interface");
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet vesk_to_oc_qos_interface(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    yfw_map_node_operation op;
    op_reset(&op, out, 3, node->value);
    snprintf(op.xpath, sizeof op.xpath, "/qos/interfaces/interface[interface-id=%s]/interface-id/",
             node->value ? node->value : "");
    snprintf(op.list_path, sizeof op.list_path, "%s", "/qos/interfaces/interface/interface-id");
    if (yfw_map_stitch_list_to_list(ctx, &op) == YFW_MAP_ERR_EXISTS)
        YFW_TRC(ctx, "interface node already exists");
    // The key and its copy under config are separate nodes, so the same name is written twice,
    // each time with its own xpath and list_path.
    op_reset(&op, out, 3, node->value);
    snprintf(op.xpath, sizeof op.xpath, "/qos/interfaces/interface[interface-id=%s]/config/interface-id/",
             node->value ? node->value : "");
    snprintf(op.list_path, sizeof op.list_path, "%s", "/qos/interfaces/interface/config/interface-id");
    zumet s = yfw_map_stitch_list_to_list(ctx, &op);
    if (s == YFW_MAP_ERR_EXISTS) {
        // The interface is already in the answer: that is success.
        YFW_TRC(ctx, "interface node already exists");
        s = 0;
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ocqos_interface_input_classifier_name_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                               ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    yfw_map_datatree_reset_trim_path_ctx(ctx);
    zumet s = write_classifiers(ctx, out, true, interface_id(ctx), node->value);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ocqos_callback_output_policy_name_to_high(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                           ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    yfw_map_datatree_reset_trim_path_ctx(ctx);
    const char *name = node->value ? node->value : "";
    policy_map_bg_t pm;
    zumet s = quorrel_record_read(ctx, true, name, &pm);
    // A record that cannot be decoded reads as a classifier; a failed read fails.
    const bool decode_failure = quorrel_decode_failure(s);
    if (s != 0 && !decode_failure) {
        YFW_TRC(ctx, "End");
        return s;
    }
    // pm is treated as holding a record when the read returned 0, and both frees below depend on
    // that: one in the scheduler branch, one before the classifiers are written.
    const bool decoded = s == 0;
    if (decoded && is_scheduler_policy(&pm)) {
        // The buffer starts empty because check_intf_in_policymap may leave it alone. The name is
        // cut from the node's text and not from pm, so the record can be freed before the write.
        char sp[64] = "";
        check_intf_in_policymap(ctx, name, sp);
        quorrel_record_free(ctx, true, &pm);
        yfw_map_node_operation op;
        op_reset(&op, out, 3, sp);
        snprintf(op.xpath, sizeof op.xpath, "/qos/interfaces/interface[interface-id=%s]/output/scheduler-policy/config/name",
                 interface_id(ctx) ? interface_id(ctx) : "");
        s = yfw_map_tree_xpath_operations(ctx, &op);
        if (s == YFW_MAP_ERR_EXISTS)
            YFW_TRC(ctx, "Scheduler policy config name node already exists");
        YFW_TRC(ctx, "End");
        return s;
    }
    if (decoded)
        quorrel_record_free(ctx, true, &pm);
    s = write_classifiers(ctx, out, false, interface_id(ctx), name);
    YFW_TRC(ctx, "End");
    return s;
}
