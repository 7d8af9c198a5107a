// Policy-forwarding interfaces to native interface configurations and
// their pbr input service policy; the rule state leaves asked for from the
// private operational model.
#include <stdio.h>
#include <string.h>

#include <string>

#include "dravo.h"
#include "imc_client.h"
#include "pavonel_man.h"
#include "zumet.h"

namespace {

// Maps policy-forwarding interfaces to native interface configurations and the pbr service policy
// below them, and asks for rule state leaves from an operational model. Interface entries come
// from one native module and the pbr nodes from another, so each has its own add helper. The edit
// operation travels in the request node, which several functions here rewrite between adds, so the
// order of those adds matters. Deleting all interfaces and replacing a policy first read the data
// store to learn what is applied, through a small owner that releases list and connection on each
// way out.
const char kIfModule[] = "Zorvane-Kelvo-Vesk-ifmgr-cfg";
const char kPbrModule[] = "Zorvane-Kelvo-Vesk-pbr-cfg";
const char kOperModule[] = "Zorvane-Kelvo-Vesk-PRIVATE-ocni-pf-oper";
const char kIfList[] = "/network-instances/network-instance/policy-forwarding/interfaces/interface";
const char kIfc[] = "/interface-configurations/interface-configuration";
const char kIfcName[] = "/interface-configurations/interface-configuration/interface-name";
const char kIfcActive[] = "/interface-configurations/interface-configuration/active";
const char kPbr[] = "/interface-configurations/interface-configuration/pbr";
const char kSps[] = "/interface-configurations/interface-configuration/pbr/service-policies";
const char kSp[] = "/interface-configurations/interface-configuration/pbr/service-policies/service-policy";
// The name is repeated because the list entry and the leaf inside it are both called
// service-policy; kSp is the entry and this is the leaf.
const char kSpName[] =
    "/interface-configurations/interface-configuration/pbr/service-policies/service-policy/service-policy";
const char kIfRoot[] = "/cfg/if/act/";

// For nodes of the interface manager's module only. The namespace is attached here, so a pbr path
// must go through add_pbr instead.
zumet add_if(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
             const ondel_yfw_datatree *src, int list)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, yfw_map_native_ns(kIfModule), value, src, nullptr, list,
                                             0);
}

zumet add_pbr(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *value,
              const ondel_yfw_datatree *src, int list)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, yfw_map_native_ns(kPbrModule), value, src, nullptr,
                                             list, 1);
}

// Adds the list entry first and then its two leaves, the interface name and "act", so that they
// land in the entry just made. The first failure ends it.
zumet add_entry(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *name, const ondel_yfw_datatree *src)
{
    zumet s = add_if(ctx, out, kIfc, nullptr, src, 1);
    if (s == 0)
        s = add_if(ctx, out, kIfcName, name, src, 0);
    return s != 0 ? s : add_if(ctx, out, kIfcActive, "act", src, 0);
}

// The entry kept, its pbr subtree removed.
zumet remove_pbr(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *name, const ondel_yfw_datatree *src)
{
    // The entry itself is merged, because a remove on it would take the whole interface
    // configuration away. Only then does the operation change to remove for the pbr subtree. The
    // node is left with remove, and setting merge first is what lets this run repeatedly on one
    // node.
    pf_set_op(src, YFW_MAP_OP_MERGE);
    zumet s = add_entry(ctx, out, name, src);
    if (s != 0)
        return s;
    pf_set_op(src, YFW_MAP_OP_REMOVE);
    return add_pbr(ctx, out, kPbr, nullptr, src, 0);
}

// Owns one connection and one result list for the length of a function, so the early returns need
// no clean-up. The list is freed before the connection it came from is unbound, and the guard is
// asked again before unbinding.
struct Store {
    dravo_conn_t conn = nullptr;
    dravo_list_t list = nullptr;
    ~Store()
    {
        if (list)
            dravo_list_free(list);
        if (conn && pf_dravo_guard())
            _dravo_unbind(conn);
    }
    zumet bind()
    {
        zumet s = pf_dravo_guard() ? _dravo_bind(&conn, kIfRoot, DRAVO_BIND_OPTION_READ) : PF_NO_DRAVO;
        // A failed bind must leave the connection null, or the destructor would unbind something
        // never bound.
        if (s != 0)
            conn = nullptr;
        return s;
    }
};

// Removes the pbr subtree from each interface that has one in the store, since the request names
// no interface. Finding none is success: there is nothing to remove.
zumet delete_all_interfaces(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    YFW_TRC(ctx, "Lookup all interfaces where PBR policy is applied");
    Store st;
    zumet s = st.bind();
    if (s != 0) {
        YFW_ERR(ctx, "Unable to bind to Dravo: path:%s, error:%x", kIfRoot, s);
        return s;
    }
    uint32_t count = 0;
    s = dravo_find(st.conn, ".*/pbr/", "", &count, &st.list, DRAVO_BIND_OPTION_READ, 0);
    if (s != 0) {
        YFW_ERR(ctx, "Unable to find items in Dravo: path:%s, error:0x%x", kIfRoot, s);
        return s == DRAVO_ERR_NOT_FOUND ? YFW_MAP_HANDLED : s;
    }
    ctx->request->walk_all = 0;
    std::string last;
    for (uint32_t i = 0; i < count; i++) {
        const char *item = nullptr;
        int32_t type = 0;
        uint32_t len = 0;
        s = dravo_list_next(st.list, &item, &type, &len);
        if (s != 0 || !item) {
            YFW_ERR(ctx, "Unable to iterate the dravo list: error:%x", s);
            return s;
        }
        YFW_TRC(ctx, "Dravo item_name %s", item);
        // The length is passed explicitly and the text cut at the first slash, which leaves the
        // encoded interface name: "X/pbr/a" gives "X".
        std::string internal(item, len);
        internal = internal.substr(0, internal.find('/'));
        // Several items of one interface name it once.
        if (internal == last)
            continue;
        // Only the previous name is remembered, so repeats are dropped when they follow each
        // other: X, X, Y gives two removals.
        last = internal;
        char *dec = nullptr;
        int32_t dlen = 0;
        std::string decoded = internal;
        // If decoding fails the undecoded name is used. The decoded buffer is ours to free, and
        // its length is taken from dlen, with a negative one counted as 0.
        if (dravo_string_decode(internal.c_str(), &dec, &dlen) == 0 && dec) {
            decoded.assign(dec, dlen < 0 ? 0 : (size_t)dlen);
            free(dec);
        }
        char display[64] = "";
        // The store keys interfaces by internal name while the native configuration entry is given
        // the display name, hence the conversion.
        imc_display_namestring(decoded.c_str(), display, sizeof display, 0);
        if ((s = remove_pbr(ctx, out, display, src)) != 0)
            return s;
    }
    ctx->request->walk_all = 1;
    return YFW_MAP_HANDLED;
}

// Serves the interface list node. Reads and edits add the native entry; a delete keeps that entry
// and removes only the pbr configuration under it, for one interface or for all.
zumet interface_list(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    if (src->tag && yfw_map_do_these_match(src->tag, "interface-id")) {
        YFW_TRC(ctx, "Called for interface-id leaf. Returning as this is already processed by list node");
        return 0;
    }
    const char *id = pf_key(ctx, kIfList, "interface-id");
    zumet s = pf_util_validate_network_instance(ctx, src);
    if (s != 0)
        return s;
    if (pf_is_read(ctx)) {
        if (pf_is_get_oper(ctx)) {
            pf_set_message(ctx, "Oper requests not supported!");
            return YFW_MAP_ERR_INVALID_VALUE;
        }
        return add_entry(ctx, out, id, src);
    }
    if (!yfw_map_is_request_delete(src)) {
        YFW_TRC(ctx, "Merge/Create config...");
        return add_entry(ctx, out, id, src);
    }
    // In this walk the delete stands for the whole list, so the interfaces are taken from the
    // store and not from the request key.
    if (ctx->request->default_walk == 1)
        return delete_all_interfaces(ctx, src, out);
    YFW_TRC(ctx, "Removing service-policy from '%s'", id ? id : "(null)");
    // The flag is zero while the removal is built. If it was set before, it is put back on success
    // and the answer is handled; otherwise the status is a plain 0.
    const uint32_t saved = ctx->request->walk_all;
    ctx->request->walk_all = 0;
    s = remove_pbr(ctx, out, id, src);
    if (s == 0 && saved) {
        ctx->request->walk_all = saved;
        return YFW_MAP_HANDLED;
    }
    return s;
}

// Looks up the one input policy applied to an interface and copies its decoded name, cut to size
// if needed. DRAVO_ERR_NOT_FOUND means nothing is applied, which the replace caller does not treat
// as a failure.
zumet pf_get_pbr_policy_on_interface(yfw_map_ctx ctx, const char *ifname, char *policy, size_t size)
{
    if (!ifname) {
        YFW_ERR(ctx, "Interface is NULL");
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    char internal[64] = "";
    // The opposite conversion to the one in delete_all_interfaces: store paths use the internal
    // name, then encoded as a single path component.
    imc_internal_namestring(ifname, internal, sizeof internal, 0);
    char enc[64 * 3] = "";
    // An interface the interface manager does not know has nothing applied.
    if (!internal[0] || !pf_store_component(internal, enc, sizeof enc))
        return DRAVO_ERR_NOT_FOUND;
    Store st;
    zumet s = st.bind();
    if (s != 0) {
        YFW_ERR(ctx, "Unable to bind to Dravo: path:%s, rc:0x%x", kIfRoot, s);
        return s;
    }
    char path[256];
    snprintf(path, sizeof path, "%s/pbr/service_policy_in/", enc);
    uint32_t count = 0;
    s = dravo_list(st.conn, path, "", &count, &st.list, 0);
    if (s != 0) {
        YFW_ERR(ctx, "Unable to get list from %s, rc 0x%x", path, s);
        return s;
    }
    // One name is all that can be returned, so with two or more policies there is no right answer
    // and the lookup fails.
    if (count >= 2) {
        YFW_ERR(ctx, "Unexpected: More than 1 PBR policies applied under interface '%s': %d", ifname, (int)count);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    const char *item = nullptr;
    int32_t type = 0;
    uint32_t len = 0;
    s = dravo_list_next(st.list, &item, &type, &len);
    if (s != 0)
        return s;
    // The item is the policy name and one character more; an empty item
    // names nothing.
    if (!item || len < 2)
        return DRAVO_ERR_NOT_FOUND;
    // Drops the extra last character: an item of length 5 gives a name of four characters.
    std::string name(item, len - 1);
    char *dec = nullptr;
    int32_t dlen = 0;
    if (dravo_string_decode(name.c_str(), &dec, &dlen) == 0 && dec) {
        name.assign(dec, dlen < 0 ? 0 : (size_t)dlen);
        free(dec);
    }
    snprintf(policy, size, "%s", name.c_str());
    return 0;
}

// Maps the policy applied to an interface to its native input service policy. A read asks for the
// name leaf alone, while edits also add the list entry that holds it.
zumet apply_vrf_selection(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out)
{
    const char *id = pf_key(ctx, kIfList, "interface-id");
    if (pf_is_read(ctx))
        return pf_is_get_oper(ctx) ? 0 : add_pbr(ctx, out, kSpName, src->value, nullptr, 0);
    zumet s = 0;
    if (yfw_map_is_request_delete(src)) {
        // Without a value no single policy is named, so the container with all service policies is
        // removed. With a value only that entry goes.
        if (!src->value)
            return add_pbr(ctx, out, kSps, nullptr, src, 0);
        s = add_pbr(ctx, out, kSp, nullptr, src, 1);
        return s != 0 ? s : add_pbr(ctx, out, kSpName, src->value, src, 0);
    }
    // The policy's name is part of what is added, so replacing A with B takes two steps: remove
    // the entry for A, then add the one for B. Without the first, A would stay beside B.
    if (src->op == YFW_MAP_OP_REPLACE) {
        char applied[256] = "";
        s = pf_get_pbr_policy_on_interface(ctx, id, applied, sizeof applied);
        if (s != 0 && s != DRAVO_ERR_NOT_FOUND)
            return s;
        if (s == 0) {
            pf_set_op(src, YFW_MAP_OP_REMOVE);
            YFW_TRC(ctx, "Removing policy '%s' from interface '%s'", applied, id ? id : "(null)");
            s = add_pbr(ctx, out, kSp, nullptr, src, 1);
            if (s == 0)
                s = add_pbr(ctx, out, kSpName, applied, src, 0);
            // Must be reset before the adds below, which would otherwise remove the new policy
            // too. It is done before the status check so that the node is not left with remove.
            pf_set_op(src, YFW_MAP_OP_MERGE);
            if (s != 0)
                return s;
        }
    }
    YFW_TRC(ctx, "Adding '%s'", kSp);
    s = add_pbr(ctx, out, kSp, nullptr, src, 1);
    YFW_TRC(ctx, "Adding '%s' : %s", kSpName, src->value ? src->value : "(null)");
    return s != 0 ? s : add_pbr(ctx, out, kSpName, src->value, src, 0);
}

// Adds nothing to the output: it only checks that the referenced interface equals the key of the
// list entry. A missing value is compared as an empty text.
zumet intfref_name(yfw_map_ctx ctx, const ondel_yfw_datatree *src)
{
    const char *id = pf_key(ctx, kIfList, "interface-id");
    if (!id) {
        YFW_ERR(ctx, "Interface-id not found");
        pf_set_message(ctx, "interface/interface-idnot specified");
        return YFW_MAP_ERR_INVALID_VALUE;
    }
    const char *v = src->value ? src->value : "";
    if (yfw_map_do_these_match(v, id)) {
        YFW_TRC(ctx, "interface/interface-id- %s matches with interface/interface-ref/interface-id- %s", id, v);
        return 0;
    }
    char msg[256];
    snprintf(msg, sizeof msg, "interface/interface-id- %s mismatches with interface/interface-ref/interface-id- %s", id,
             v);
    YFW_ERR(ctx, "%s", msg);
    pf_set_message(ctx, msg);
    return YFW_MAP_ERR_INVALID_VALUE;
}

// Answers a state leaf by building its path in the operational model. Requests other than a get
// are answered with 0 and no output, since state cannot be edited.
zumet state_leaf(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *out, const char *family,
                 const char *leaf)
{
    if (ctx->request->request_msg->kind != YFW_MAP_REQ_GET && !pf_is_get_oper(ctx))
        return 0;
    // The family and leaf arguments fill two of the slots: "/l2" and "/ethertype" make the path
    // end in /rules/l2/state/ethertype. The count passed below must equal the number of
    // components, now 11.
    const char *const comps[] = {"/ocni-pf", "/network-instances", "/network-instance", "/policy-forwarding",
                                 "/policies", "/policy", "/ruleses", "/rules", family, "/state", leaf};
    return yfw_map_add_leaf_from_xpath(ctx, src, out, "/ocni-pf", yfw_map_native_ns(kOperModule), comps, 11);
}

}  // namespace

PF_TAGGED_CB(pf_oc_vesk_interface_list, interface_list(ctx, node, out))

PF_TAGGED_CB(pf_oc_vesk_apply_vrf_selection, apply_vrf_selection(ctx, node, out))

PF_TAGGED_CB(pf_oc_vesk_config_intfref_name, intfref_name(ctx, node))

#define PF_STATE_CB(name, family, leaf) PF_FRAMED_CB(name, state_leaf(ctx, node, out, family, leaf))
PF_STATE_CB(pf_oc_vesk_state_l2_ethertype, "/l2", "/ethertype")
PF_STATE_CB(pf_oc_vesk_state_ipv4_protocol, "/ipv4", "/protocol")
PF_STATE_CB(pf_oc_vesk_state_ipv6_protocol, "/ipv6", "/protocol")
