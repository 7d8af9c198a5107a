// Interface QoS: the OpenConfig interface key and its input and output
// classifiers become the native interface configuration's service
// policies; deleting the interfaces (or qos) container removes every
// interface's applied policies as the data store lists them.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dravo.h"
#include "imc_client.h"
#include "quorrel_qm.h"

// Null until yfw_map_reg_ocqos_apply binds it to "/cfg/if/act/". Paths given with this handle are
// relative to that root and therefore start with the interface name.
extern "C" dravo_conn_t ocqos_cfg_dravo_connid;

namespace {

// The path carries no key predicates. Which interface is meant follows from the interface-name and
// active leaves written along with it.
const char *const kIfc = "/interface-configurations/interface-configuration";
const char *const kOc = QUORREL_OC_NS;

// Used for the interface entry and its two keys; everything from /qos downwards is written in the
// namespace of qosma_ns() instead.
const char *ifmgr_ns() { return yfw_map_native_ns(QUORREL_IFMGR_MODULE); }
const char *qosma_ns() { return yfw_map_native_ns(QUORREL_QOSMA_MODULE); }

// Compares path endings with the parent element included, so
// "/interface-configurations/interface-configuration/active" matches, while a leaf called active
// under another parent does not.
bool if_key_leaf(const char *path)
{
    for (const char *leaf : {"/interface-configuration/active", "/interface-configuration/interface-name",
                             "/service-policy/service-policy-name"}) {
        // The length test must come first: with a path shorter than the leaf, path + n - l would
        // point before the string.
        size_t n = strlen(path), l = strlen(leaf);
        if (n >= l && strcmp(path + n - l, leaf) == 0)
            return true;
    }
    return false;
}

// One interface-configuration write; its list keys are marked as keys, so
// interfaces and service policies stay apart wherever the tree is kept.
zumet if_add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *ns, const char *value,
             const ondel_yfw_datatree *src, int list_flag, int last_flag)
{
    ondel_yfw_datatree *made = nullptr;
    zumet s = yfw_map_datatree_add_path_flagged(ctx, out, path, ns, value, src, &made, list_flag, last_flag);
    // Entries and containers are written with a null value and are never marked; a key mark needs
    // a created node, a value and a key path.
    if (s == 0 && made && value && if_key_leaf(path))
        made->is_key = 1;
    return s;
}

// An empty leaf gives the list entry itself; "/service-policy-name" with input true gives the
// entry's key under /qos/input/service-policy.
std::string sp_path(bool input, const char *leaf)
{
    return std::string(kIfc) + (input ? "/qos/input/service-policy" : "/qos/output/service-policy") + leaf;
}

void set_msg(yfw_map_ctx ctx, const char *msg)
{
    // The request holds one message, so the earlier one is released before its pointer is
    // overwritten.
    ovra_named_free(ctx->request->error_message);
    ctx->request->error_message = yfw_strdup(msg, "YFW MAP");
}

// Names directly under one interface's policy directory; NOT_FOUND empty.
zumet list_policies(yfw_map_ctx ctx, const char *ifname, bool input, std::vector<std::string> *names,
                    bool expected_missing)
{
    // An interface name of 63 characters with "/qos/", "service_policy_out" and the final slash
    // takes 63 + 5 + 18 + 1 = 87 characters plus the null, which fits.
    char dir[160];
    snprintf(dir, sizeof dir, "%s/qos/%s/", ifname, input ? "service_policy_in" : "service_policy_out");
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    zumet s = dravo_list(ocqos_cfg_dravo_connid, dir, "", &count, &list, 0);
    if (s != 0) {
        // expected_missing changes only the wording of the log line. The status is returned either
        // way, so a caller has to deal with DRAVO_ERR_NOT_FOUND itself; names is left untouched.
        if (s == DRAVO_ERR_NOT_FOUND && expected_missing)
            YFW_ERR(ctx, "Expected replace case : Unable to find items in Dravo: path:%s%s, error:%s",
                    "/cfg/gl/policymgr/", dir, zumet_strerror(s));
        else
            // One line: compilers name different lines of a call that spans several.
            YFW_ERR(ctx, "Unable to find items in Dravo: path:%s%s, error:%s", "/cfg/gl/policymgr/", dir, zumet_strerror(s));
        return s;
    }
    const char *item;
    int32_t type = DRAVO_ITEM_DATATYPE_FLAG;
    uint32_t len;
    while ((s = dravo_list_next(list, &item, &type, &len)) == 0) {
        // The string is built from the returned length, so the item need not end in a null.
        std::string n(item, len);
        // Keeps the part before the first slash: "gold/x" becomes "gold". Without a slash find
        // gives npos and the whole item stays.
        n = n.substr(0, n.find('/'));
        char *dec = nullptr;
        int32_t dlen = 0;
        if (dravo_string_decode(n.c_str(), &dec, &dlen) != 0 || !dec) {
            YFW_ERR(ctx, "Unable to decode policy-map %s\n", n.c_str());
            dravo_list_free(list);
            // This status tells callers that a name could not be decoded; the container delete
            // tests for exactly this value to stop.
            return YFW_MAP_ERR_NO_CHILDREN;
        }
        names->push_back(dec);
        free(dec);
    }
    dravo_list_free(list);
    // The loop leaves on the first non-zero status, and DRAVO_ERR_NOT_FOUND is the normal end of
    // the list, turned into 0 below. Names gathered before another error remain in the vector.
    if (s != DRAVO_ERR_NOT_FOUND) {
        YFW_ERR(ctx, "Unable to iterate the dravo list: error:%s", zumet_strerror(s));
        return s;
    }
    return 0;
}

const ondel_yfw_datatree *lookup(yfw_map_ctx ctx, const ondel_yfw_datatree *from, const char *path, zumet *s)
{
    yfw_map_node_operation op;
    // Zeroing first means that the fields not assigned below, result_node among them, start out
    // empty.
    memset(&op, 0, sizeof op);
    op.node = const_cast<ondel_yfw_datatree *>(from);
    op.tree_op = 4;
    op.node_type = 3;
    snprintf(op.ns, sizeof op.ns, "%s", kOc);
    snprintf(op.xpath, sizeof op.xpath, "%s", path);
    *s = yfw_map_tree_xpath_operations(ctx, &op);
    // Null can come with *s equal to 0, when the operation succeeded but left no node. Callers
    // therefore return s when it is set and YFW_MAP_ERR_INVALID_ARGS otherwise.
    return *s == 0 ? op.result_node : nullptr;
}


// The three classifier types of one direction: which are given and which removed.
struct Types {
    // Index 0 is IPV4, 1 is IPV6 and 2 is MPLS, following kTypes. A removed classifier also counts
    // as present.
    bool present[3] = {}, removed[3] = {};
    // Describes the last classifier scanned, not the whole set, so it depends on the order of the
    // children.
    bool last_removed = false;
    // Points into the request tree and is not freed here. Each classifier overwrites it, so the
    // last one supplies the name.
    const char *name = nullptr;
    bool all(const bool *v) const { return v[0] && v[1] && v[2]; }
    bool any(const bool *v) const { return v[0] || v[1] || v[2]; }
};

// Gathers the facts and leaves the all-three-types rule to classifiers_to_low. A classifier
// without a name or type ends the scan with an error.
zumet scan_classifiers(yfw_map_ctx ctx, const ondel_yfw_datatree *node, bool input, Types *t)
{
    static const char *const kTypes[] = {"IPV4", "IPV6", "MPLS"};
    for (uint32_t i = 0; yfw_node_has_children(node) && i < node->child_count; i++) {
        const ondel_yfw_datatree *c = &node->children[i];
        if (!(c->flags & YFW_NODE_TAG) || !c->tag || strcmp(c->tag, "classifier") != 0)
            continue;
        if (!input)
            YFW_TRC(ctx, "classifier list found");
        zumet s = 0;
        const ondel_yfw_datatree *name = lookup(ctx, c, "/config/name", &s);
        if (!name) {
            YFW_ERR(ctx, "classifier name not found");
            return s ? s : YFW_MAP_ERR_INVALID_ARGS;
        }
        t->name = name->value;
        // Deleting either the whole classifier entry or just its config/name counts as removing
        // it.
        const bool removed = yfw_map_is_request_delete(c) || yfw_map_is_request_delete(name);
        const ondel_yfw_datatree *type = lookup(ctx, c, "/type", &s);
        if (!type) {
            YFW_ERR(ctx, "classifier type not found");
            return s ? s : YFW_MAP_ERR_INVALID_ARGS;
        }
        if (!type->value) {
            yfw_oc_error_path(ctx);
            YFW_ERR(ctx, "Interface type not specified.");
            return YFW_MAP_ERR_INVALID_ARGS;
        }
        // Five characters take in the terminating null, so the match is exact: "IPV4" matches but
        // "IPV4X" does not. An unknown type sets no flag and is caught later as a missing type.
        for (int k = 0; k < 3; k++)
            if (strncmp(type->value, kTypes[k], 5) == 0) {
                t->present[k] = true;
                if (removed)
                    t->removed[k] = true;
            }
        t->last_removed = removed;
    }
    return 0;
}

// The input policies listed for the enclosing interface, written as
// service-policy names carrying node's operation.
zumet write_listed_inputs(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, int name_list)
{
    char *id = nullptr;
    id = yfw_map_node_value(ctx, "/qos/interfaces/interface", "interface-id");
    char ifname[QUORREL_IFNAME_MAX] = "";
    // The store's directories use the internal interface name, so the OpenConfig id is converted
    // before listing.
    convert_to_internal_ifname_qos(nullptr, ifname, id);
    std::vector<std::string> names;
    zumet s = list_policies(ctx, ifname, true, &names, false);
    if (s != 0 && s != DRAVO_ERR_NOT_FOUND)
        return s;
    if (s != 0)
        return s;
    for (const std::string &n : names)
        YFW_MAP_TRY(if_add(ctx, out, sp_path(true, "/service-policy-name").c_str(), qosma_ns(), n.c_str(), node, name_list, 1));
    return 0;
}

}  // namespace

// Reads write the interface keys and also ask for the policy maps. Deletes write the keys with the
// node's operation and then clear the interface's queues. Other edits write the entry and both
// keys.
extern "C" zumet ocqos_to_vesk_interface_key_mapping(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                     ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = 0;
    const std::string name = std::string(kIfc) + "/interface-name", active = std::string(kIfc) + "/active";
    if (quorrel_read_kind(ctx)) {
        YFW_MAP_TRY(if_add(ctx, out, kIfc, ifmgr_ns(), nullptr, node, 1, 0));
        // The source node is null for both keys on a read, whereas the edit branches pass node
        // with them.
        YFW_MAP_TRY(if_add(ctx, out, name.c_str(), ifmgr_ns(), node->value, nullptr, 0, 0));
        YFW_MAP_TRY(if_add(ctx, out, active.c_str(), ifmgr_ns(), "act", nullptr, 0, 0));
        s = quorrel_pm_add(ctx, out, "/policy-manager/policy-maps/policy-map", nullptr, node, 1);
    } else if (yfw_map_is_request_delete(node)) {
        YFW_MAP_TRY(if_add(ctx, out, name.c_str(), ifmgr_ns(), node->value, node, 0, 0));
        YFW_MAP_TRY(if_add(ctx, out, active.c_str(), ifmgr_ns(), "act", node, 0, 0));
        s = ocqos_delete_all_queues_by_intf(ctx, node, out);
    } else {
        YFW_MAP_TRY(if_add(ctx, out, kIfc, ifmgr_ns(), nullptr, node, 1, 0));
        YFW_MAP_TRY(if_add(ctx, out, active.c_str(), ifmgr_ns(), "act", node, 0, 0));
        s = if_add(ctx, out, name.c_str(), ifmgr_ns(), node->value, node, 0, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ocqos_callback_interfaceid_config_name(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                        ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = 0;
    // Only edits that set the name repeat the key mapping; for reads and deletes this leaf adds
    // nothing.
    if (!quorrel_read_kind(ctx) && !yfw_map_is_request_delete(node))
        s = ocqos_to_vesk_interface_key_mapping(ctx, node, out);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ocqos_callback_interface_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                 ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    if (!yfw_map_is_request_delete(node)) {
        YFW_ERR(ctx, "Do not execute QOS-interface delete logic");
        YFW_TRC(ctx, "End");
        return 0;
    }
    // Deleting one interface entry must not start the sweep below, which covers every interface
    // found in the store.
    if (node->tag && strcmp(node->tag, "interface") == 0) {
        YFW_TRC(ctx, "Do not execute QOS-interface delete logic, tag:%s", node->tag);
        YFW_TRC(ctx, "End");
        return 0;
    }
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    // The pattern reaches the qos items of all interfaces at once. DRAVO_ERR_NOT_FOUND is
    // accepted: the loops then have nothing to do, but the per-interface copies are still removed
    // at the end.
    zumet s = dravo_find(ocqos_cfg_dravo_connid, ".*/qos/", "", &count, &list, 4, 0);
    if (s != 0 && s != DRAVO_ERR_NOT_FOUND) {
        // Nothing can be removed without the list: the delete fails.
        YFW_ERR(ctx, "Unable to find items in Dravo: path:%s, error:%s", "/cfg/if/act/", zumet_strerror(s));
        YFW_TRC(ctx, "End");
        return s;
    }
    yfw_map_request *r = ctx->request;
    r->walk_all = 0;
    std::vector<std::string> intfs;
    const char *item;
    int32_t type = 0;
    uint32_t len;
    // The test of s keeps the loop from reading a list when the find reported nothing.
    while (s == 0 && (s = dravo_list_next(list, &item, &type, &len)) == 0) {
        std::string n(item, len);
        // One interface can have several items, so each is cut to its first part and kept once:
        // "if1/qos/a" and "if1/qos/b" both give "if1".
        n = n.substr(0, n.find('/'));
        if (std::find(intfs.begin(), intfs.end(), n) == intfs.end())
            intfs.push_back(n);
    }
    if (list)
        dravo_list_free(list);
    if (s != DRAVO_ERR_NOT_FOUND && s != 0) {
        YFW_ERR(ctx, "Unable to iterate the dravo list: error:%s", zumet_strerror(s));
        YFW_TRC(ctx, "End");
        return s;
    }
    // The end-of-list status is cleared so that it cannot be mistaken for a failure later.
    s = 0;
    const std::string name = std::string(kIfc) + "/interface-name", active = std::string(kIfc) + "/active";
    for (const std::string &n : intfs) {
        char display[QUORREL_IFNAME_MAX] = "";
        // A stored name with no display form would write an empty key.
        if (imc_display_namestring(n.c_str(), display, sizeof display, 0) != 0) {
            YFW_ERR(ctx, "No display name for the stored interface %s", n.c_str());
            YFW_TRC(ctx, "End");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        // The path down to /qos is written as a merge so that the interface itself stays
        // configured; only the policies written after the switch to remove are taken away. This
        // changes the request node itself, so the switch has to be repeated for each interface.
        quorrel_set_op(node, YFW_MAP_OP_MERGE);
        YFW_MAP_TRY(if_add(ctx, out, kIfc, ifmgr_ns(), nullptr, node, 1, 0));
        YFW_MAP_TRY(if_add(ctx, out, active.c_str(), ifmgr_ns(), "act", node, 0, 0));
        YFW_MAP_TRY(if_add(ctx, out, name.c_str(), ifmgr_ns(), display, node, 0, 0));
        YFW_MAP_TRY(if_add(ctx, out, (std::string(kIfc) + "/qos").c_str(), qosma_ns(), nullptr, node, 0, 1));
        quorrel_set_op(node, YFW_MAP_OP_REMOVE);
        for (bool input : {false, true}) {
            std::vector<std::string> names;
            zumet ls = list_policies(ctx, n.c_str(), input, &names, true);
            if (ls == YFW_MAP_ERR_NO_CHILDREN) {
                // A name that cannot be decoded stops the removal: the delete fails.
                YFW_TRC(ctx, "End");
                return ls;
            }
            for (const std::string &p : names) {
                YFW_MAP_TRY(if_add(ctx, out, sp_path(input, "").c_str(), qosma_ns(), nullptr, node, 1, 1));
                YFW_MAP_TRY(if_add(ctx, out, sp_path(input, "/service-policy-name").c_str(), qosma_ns(), p.c_str(), node, 0,
                                   1));
                // For the output direction the policy map is handled as well as its attachment;
                // for input only the service-policy entry is written.
                if (!input && (s = ocqos_policy_map_list_datatree_add_or_del(ctx, node, out, p.c_str())) != 0) {
                    YFW_ERR(ctx, "Unable to Delete policy-map %s\n", p.c_str());
                    YFW_TRC(ctx, "End");
                    return s;
                }
            }
        }
    }
    // Runs after the loop, when the node's operation is remove if at least one interface was
    // swept.
    YFW_MAP_TRY(ocqos_delete_all_qm_intf_pmaps(ctx, node, out));
    r->walk_all = 1;
    YFW_TRC(ctx, "End");
    return YFW_MAP_HANDLED;
}

namespace {

// Both directions share this. With no subtrees it works on the list as a whole; otherwise the
// three classifiers, IPV4, IPV6 and MPLS, are checked and become a single native service policy.
zumet classifiers_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node, unsigned int count,
                         ondel_yfw_datatree *out, bool input)
{
    const std::string entry = sp_path(input, ""), pname = sp_path(input, "/service-policy-name");
    yfw_map_request *r = ctx->request;
    if (count == 0) {
        YFW_TRC(ctx, "No subtrees");
        if (quorrel_read_kind(ctx))
            return if_add(ctx, out, entry.c_str(), qosma_ns(), nullptr, node, 1, 1);
        if (!yfw_map_is_request_delete(node)) {
            yfw_oc_error_path(ctx);
            YFW_ERR(ctx, "classifier list given in request without name");
            return YFW_MAP_ERR_INVALID_ARGS;
        }
        // An output delete names the whole output container, so the stored policies need not be
        // listed; the input delete below writes them by name.
        if (!input)
            return if_add(ctx, out, (std::string(kIfc) + "/qos/output/").c_str(), qosma_ns(), nullptr, node, 1, 1);
        YFW_MAP_TRY(if_add(ctx, out, entry.c_str(), qosma_ns(), nullptr, node, 1, 1));
        // Listing is done only for a node without a value.
        if (node->value)
            return 0;
        return write_listed_inputs(ctx, node, out, 1);
    }
    if (quorrel_read_kind(ctx)) {
        YFW_MAP_TRY(if_add(ctx, out, entry.c_str(), qosma_ns(), nullptr, node, 0, 1));
        return input ? 0 : YFW_MAP_HANDLED;
    }
    if (input && yfw_node_has_children(node)) {
        const ondel_yfw_datatree *first = &node->children[0];
        zumet ls = 0;
        // Handles a delete whose first classifier has no config/name: no policy is named, so the
        // stored input policies are listed and removed. When it is not a delete, control goes on
        // to scan_classifiers, which rejects the missing name.
        if ((first->flags & YFW_NODE_TAG) && first->tag && strcmp(first->tag, "classifier") == 0 &&
            !lookup(ctx, first, "/config/name", &ls)) {
            YFW_ERR(ctx, "classifier name not found");
            if (yfw_map_is_request_delete(first)) {
                r->walk_all = 0;
                quorrel_set_op(node, YFW_MAP_OP_REMOVE);
                YFW_MAP_TRY(if_add(ctx, out, entry.c_str(), qosma_ns(), nullptr, node, 1, 1));
                if (!node->value) {
                    zumet s = write_listed_inputs(ctx, node, out, 0);
                    if (s != 0)
                        return s;
                }
                r->walk_all = 1;
                return YFW_MAP_HANDLED;
            }
        }
    }
    Types t;
    zumet s = scan_classifiers(ctx, node, input, &t);
    if (s != 0)
        return s;
    // With the last classifier removed, input needs all three removed: IPV4, IPV6 and MPLS
    // together switch the node to remove, while MPLS alone is refused with a message for the
    // client.
    if (input && t.last_removed) {
        if (t.all(t.removed)) {
            quorrel_set_op(node, YFW_MAP_OP_REMOVE);
        } else if (t.any(t.removed)) {
            YFW_ERR(ctx, "Classifier has to be removed for all 3 types");
            set_msg(ctx, "Classifier has to be removed for all 3 types");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
    } else if (!t.all(t.present)) {
        if (!input)
            yfw_oc_error_path(ctx);
        YFW_ERR(ctx, "Classifier has to be applied for all 3 types");
        set_msg(ctx, "Classifier has to be applied for all 3 types");
        return YFW_MAP_ERR_INVALID_VALUE;
    } else {
        YFW_TRC(ctx, "Apply for classifier with IPV4, IPV6 and MPLS types");
        if (!input) {
            // For output, removal is decided after the presence check: three removed types become
            // a remove, one or two are refused, none leaves the operation as it was.
            if (t.all(t.removed)) {
                quorrel_set_op(node, YFW_MAP_OP_REMOVE);
            } else if (t.any(t.removed)) {
                YFW_ERR(ctx, "Classifier has to be removed for all 3 types");
                set_msg(ctx, "Classifier has to be removed for all 3 types");
                return YFW_MAP_ERR_INVALID_VALUE;
            }
        }
    }
    YFW_MAP_TRY(if_add(ctx, out, entry.c_str(), qosma_ns(), nullptr, node, 1, 1));
    // Reached only when all three types were seen, so t.name was taken from a scanned classifier.
    // One name is written for the three.
    YFW_MAP_TRY(if_add(ctx, out, pname.c_str(), qosma_ns(), t.name, node, 0, 1));
    return YFW_MAP_HANDLED;
}

}  // namespace

extern "C" zumet ocqos_callback_input_classifiers_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                         unsigned int count, ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    // The status is held so that the End line is logged on each way out of the shared function,
    // failures included.
    zumet s = classifiers_to_low(ctx, node, count, out, true);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ocqos_callback_output_classifiers_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                          unsigned int count, ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    zumet s = classifiers_to_low(ctx, node, count, out, false);
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet ocqos_interface_input_classifier_name_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                              ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    // Only reads write the name from here; for edits classifiers_to_low writes it once the three
    // types have been checked together.
    if (quorrel_read_kind(ctx))
        YFW_MAP_TRY(if_add(ctx, out, sp_path(true, "/service-policy-name").c_str(), qosma_ns(), node->value, node, 0, 1));
    YFW_TRC(ctx, "End");
    return 0;
}

extern "C" zumet ocqos_interface_output_classifier_name_to_low(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                               ondel_yfw_datatree *out)
{
    QUORREL_ENTER(ctx, node, out);
    // The same split as for input: an edit adds nothing here, because a single leaf cannot show
    // whether all three types were given.
    if (quorrel_read_kind(ctx))
        YFW_MAP_TRY(if_add(ctx, out, sp_path(false, "/service-policy-name").c_str(), qosma_ns(), node->value, node, 0, 1));
    YFW_TRC(ctx, "End");
    return 0;
}
