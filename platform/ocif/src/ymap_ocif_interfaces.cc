// The interfaces root walker of the stand-in (see ymap_ocif.h).
#include <string.h>

#include <string>

#include "ymap_entry_lookup.h"
#include "ymap_ocif.h"

namespace {

const char *const kIfmgrModule = "Zorvane-Kelvo-Vesk-ifmgr-cfg";
const char *const kP4rtModule = "Zorvane-Kelvo-Vesk-man-tessal-cfg";
const char *const kTunnelEntry = "ymap_ov_octunnel_openconfigiftunnel_augment_lvla_interface";
// IP-model entries: subinterface ipv4, ipv6; routed VLAN ipv4, ipv6.
const char *const kIpEntries[2][2] = {
    {"ymap_ov_octunnel_openconfigifip_augment_lvla_subinterface",
     "ymap_ov_octunnel_openconfigifip_augment_lvlb_subinterface"},
    {"ymap_ov_octunnel_openconfigifip_augment_lvla_routed_vlan",
     "ymap_ov_octunnel_openconfigifip_augment_lvlb_routed_vlan"},
};

// P4Runtime id entries: under config, under state.
const char *const kP4rtEntries[2] = {"ymap_ov_oc_p4rt_openconfigp4rt_augment_lvla_config",
                                     "ymap_ov_oc_p4rt_openconfigp4rt_augment_lvla_state"};

}  // namespace

yfw_map_walker_fn ymap_ocif_entry_by_name(const char *name)
{
    return reinterpret_cast<yfw_map_walker_fn>(ymap_entry_lookup(name));
}

namespace {

yfw_map_walker_fn entry_by_name(const char *name) { return ymap_ocif_entry_by_name(name); }

bool is_read(yfw_map_ctx ctx)
{
    uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_GET_CONFIG || k == YFW_MAP_REQ_GET;
}

uint32_t count_of(const ondel_yfw_datatree *n)
{
    return yfw_node_child_count(n);
}

void refuse_node(yfw_map_ctx ctx, const char *tag)
{
    if (ctx->request->error_node_name)
        ovra_named_free(ctx->request->error_node_name);
    ctx->request->error_node_name = yfw_strdup(tag, "YFW MAP");
    yfw_oc_error_path(ctx);
}

// A node of an edit that neither the stand-in nor a plug-in behind it maps
// is refused: answering the edit would claim what is not applied.
zumet refuse_unmapped(yfw_map_ctx ctx, const ondel_yfw_datatree *x)
{
    const char *tag = x->tag ? x->tag : "?";
    YFW_ERR(ctx, "stand-in: %s is not mapped; edit refused", tag);
    if (ctx->request->error_message)
        ovra_named_free(ctx->request->error_message);
    std::string msg = std::string("The interfaces stand-in maps no ") + tag + " of an interface; nothing is applied";
    ctx->request->error_message = yfw_strdup(msg.c_str(), "YFW MAP");
    refuse_node(ctx, tag);
    return YFW_MAP_ERR_UNSUPPORTED;
}

// The config name leaf of an entry repeats its key: it needs no mapping of
// its own when it names the same interface.
bool same_name(const ondel_yfw_datatree *x, const char *key)
{
    return x->tag && strcmp(x->tag, "name") == 0 && yfw_map_do_these_match(x->ns, OCIF_NS) && key &&
           (x->flags & YFW_NODE_VALUE) && x->value && strcmp(x->value, key) == 0;
}

// Native interface names are texts of a list key: no quote may end the key early.
bool key_text_ok(const char *s)
{
    return s && *s && strlen(s) < 200;
}

// The IP-model nodes (ipv4, ipv6) of a subinterface entry (which 0) or of
// the routed VLAN (which 1) go to the entries of the family's tag.
zumet walk_ip_nodes(yfw_map_ctx ctx, ondel_yfw_datatree *n, int which, ondel_yfw_datatree *out)
{
    zumet s = 0;
    const uint32_t c = count_of(n);
    for (uint32_t i = 0; i < c && s == 0; i++) {
        ondel_yfw_datatree *x = &n->children[i];
        if (!yfw_map_do_these_match(x->ns, OCIF_IP_NS)) {
            if (!is_read(ctx) && !(x->tag && strcmp(x->tag, "index") == 0))
                return refuse_unmapped(ctx, x);
            YFW_TRC(ctx, "stand-in: %s is not mapped", x->tag ? x->tag : "?");
            continue;
        }
        const bool v6 = x->tag && strcmp(x->tag, "ipv6") == 0;
        yfw_map_walker_fn entry = entry_by_name(kIpEntries[which][v6 ? 1 : 0]);
        if (entry)
            s = entry(ctx, x, out);
        else
            YFW_TRC(ctx, "no plug-in serves the IP model; %s passed over", x->tag ? x->tag : "?");
    }
    return s;
}

zumet walk_subinterfaces(yfw_map_ctx ctx, ondel_yfw_datatree *subs, ondel_yfw_datatree *out)
{
    zumet s = 0;
    yfw_map_add_to_node_hierarchy(ctx, subs, YFW_MAP_LEVEL_CONTAINER);
    const uint32_t c = count_of(subs);
    for (uint32_t i = 0; i < c && s == 0; i++) {
        ondel_yfw_datatree *sub = &subs->children[i];
        if (!sub->tag || strcmp(sub->tag, "subinterface") != 0)
            continue;
        for (uint32_t j = 0; j < count_of(sub); j++)
            if (sub->children[j].tag && strcmp(sub->children[j].tag, "index") == 0) {
                sub->children[j].is_key = 1;
                sub->children[j].flags2 |= YFW_NODE2_KEY;
            }
        yfw_map_add_to_node_hierarchy(ctx, sub, YFW_MAP_LEVEL_LIST_ENTRY);
        s = walk_ip_nodes(ctx, sub, 0, out);
        yfw_map_remove_from_node_hierarchy(ctx, sub);
    }
    yfw_map_remove_from_node_hierarchy(ctx, subs);
    return s;
}

const char *const kPortStateEntry = "ymap_ov_ocplat_port_openconfigplatformport_augment_lvla_state";

bool has_port_child(const ondel_yfw_datatree *n)
{
    for (uint32_t i = 0; i < count_of(n); i++)
        if (yfw_map_do_these_match(n->children[i].ns, OCPLATFORM_PORT_NS))
            return true;
    return false;
}

// The platform-port nodes (hardware-port) of an interface's state
// container go to the port plug-in's entry; a childless state read whole
// is handed over itself.
zumet walk_port_state(yfw_map_ctx ctx, ondel_yfw_datatree *box, yfw_map_walker_fn entry, ondel_yfw_datatree *out)
{
    zumet s = 0;
    yfw_map_add_to_node_hierarchy(ctx, box, YFW_MAP_LEVEL_CONTAINER);
    const uint32_t c = count_of(box);
    for (uint32_t i = 0; i < c && s == 0; i++) {
        ondel_yfw_datatree *x = &box->children[i];
        if (yfw_map_do_these_match(x->ns, OCPLATFORM_PORT_NS))
            s = entry(ctx, x, out);
        else if (!is_read(ctx))
            s = refuse_unmapped(ctx, x);
        else
            YFW_TRC(ctx, "stand-in: %s is not mapped", x->tag ? x->tag : "?");
    }
    if (c == 0)
        s = entry(ctx, box, out);
    yfw_map_remove_from_node_hierarchy(ctx, box);
    return s;
}

bool has_p4rt_child(const ondel_yfw_datatree *n)
{
    for (uint32_t i = 0; i < count_of(n); i++)
        if (yfw_map_do_these_match(n->children[i].ns, OCIF_P4RT_NS))
            return true;
    return false;
}

// The P4Runtime id's native entry of an interface, deleted: the plug-in
// deletes only the port leaf of a deleted id, and reads the entry left,
// which holds nothing but the interface's name, as an interface.
zumet remove_p4rt_id(yfw_map_ctx ctx, ondel_yfw_datatree *out, const ondel_yfw_datatree *e, const char *name)
{
    if (!entry_by_name(kP4rtEntries[0]) || !name)
        return 0;
    std::string path = "/grpc/p4rt/interfaces/interface" + yfw_map_key_predicate("interface-name", name);
    return yfw_map_datatree_add_path_flagged(ctx, out, path.c_str(), yfw_map_native_ns(kP4rtModule), nullptr, e,
                                             nullptr, 0, 0);
}

// The P4Runtime nodes of an interface's config or state container go to
// the plug-in's augment entry of that container, found by name.
zumet walk_p4rt(yfw_map_ctx ctx, ondel_yfw_datatree *box, bool state, ondel_yfw_datatree *out, const char *key)
{
    yfw_map_walker_fn entry = entry_by_name(state ? kP4rtEntries[1] : kP4rtEntries[0]);
    zumet s = 0;
    yfw_map_add_to_node_hierarchy(ctx, box, YFW_MAP_LEVEL_CONTAINER);
    for (uint32_t i = 0; i < count_of(box) && s == 0; i++) {
        ondel_yfw_datatree *x = &box->children[i];
        if (!yfw_map_do_these_match(x->ns, OCIF_P4RT_NS)) {
            if (!is_read(ctx) && !same_name(x, key))
                s = refuse_unmapped(ctx, x);
            else
                YFW_TRC(ctx, "stand-in: %s is not mapped", x->tag ? x->tag : "?");
        } else if (entry) {
            s = entry(ctx, x, out);
            // The id is all the entry holds besides its key.
            if (s == 0 && !state && !is_read(ctx) && yfw_map_is_request_delete(x) && x->tag &&
                strcmp(x->tag, "id") == 0 && !(ctx->request->replace_flags & YFW_MAP_REPLACE_DELETE_PASS))
                s = remove_p4rt_id(ctx, out, x, key);
        } else {
            YFW_TRC(ctx, "no plug-in serves the P4Runtime model; %s passed over", x->tag ? x->tag : "?");
        }
    }
    yfw_map_remove_from_node_hierarchy(ctx, box);
    return s;
}

zumet walk_entry(yfw_map_ctx ctx, ondel_yfw_datatree *e, ondel_yfw_datatree *out)
{
    const bool read = is_read(ctx);
    const uint32_t c = count_of(e);
    ondel_yfw_datatree *name = nullptr;
    bool others = false;
    for (uint32_t i = 0; i < c; i++) {
        ondel_yfw_datatree *x = &e->children[i];
        if (x->tag && strcmp(x->tag, "name") == 0 && yfw_map_do_these_match(x->ns, OCIF_NS)) {
            name = x;
            x->is_key = 1;
            x->flags2 |= YFW_NODE2_KEY;
        } else {
            others = true;
        }
    }
    const char *nv = name && (name->flags & YFW_NODE_VALUE) ? name->value : nullptr;
    if (!read && !key_text_ok(nv)) {
        YFW_ERR(ctx, "interface entry without a usable name");
        refuse_node(ctx, "name");
        return YFW_MAP_ERR_LIST_KEY;
    }
    if (nv && !key_text_ok(nv))
        nv = nullptr;
    // An entry deleted whole takes its native entry with it, and the
    // P4Runtime id that lives apart from it.
    const bool whole_delete = !read && !others && nv && yfw_map_is_request_delete(e);
    yfw_map_add_to_node_hierarchy(ctx, e, YFW_MAP_LEVEL_LIST_ENTRY);
    std::string path = "/interface-configurations/interface-configuration";
    if (nv)
        path += "[active='act']" + yfw_map_key_predicate("interface-name", nv);
    ondel_yfw_datatree *native = nullptr;
    zumet s = yfw_map_datatree_add_path_flagged(ctx, out, path.c_str(), yfw_map_native_ns(kIfmgrModule), nullptr,
                                                whole_delete ? e : nullptr, &native, 1, 1);
    uint8_t before = ctx->request->output_list_count;
    if (s == 0 && native)
        yfw_add_to_output_list_ctx(ctx, native, out);
    const bool recorded = ctx->request->output_list_count > before;
    yfw_map_walker_fn tunnel = entry_by_name(kTunnelEntry);
    for (uint32_t i = 0; i < c && s == 0; i++) {
        ondel_yfw_datatree *x = &e->children[i];
        if (x == name)
            continue;
        if (yfw_map_do_these_match(x->ns, OCIF_TUNNEL_NS)) {
            if (tunnel)
                s = tunnel(ctx, x, out);
            else
                YFW_TRC(ctx, "no plug-in serves the tunnel model; %s passed over", x->tag ? x->tag : "?");
        } else if (x->tag && strcmp(x->tag, "subinterfaces") == 0 && yfw_map_do_these_match(x->ns, OCIF_NS)) {
            s = walk_subinterfaces(ctx, x, out);
        } else if (x->tag && strcmp(x->tag, "routed-vlan") == 0 && yfw_map_do_these_match(x->ns, OCIF_VLAN_NS)) {
            yfw_map_add_to_node_hierarchy(ctx, x, YFW_MAP_LEVEL_CONTAINER);
            s = walk_ip_nodes(ctx, x, 1, out);
            yfw_map_remove_from_node_hierarchy(ctx, x);
        } else if (x->tag && strcmp(x->tag, "state") == 0 && yfw_map_do_these_match(x->ns, OCIF_NS) &&
                   (has_port_child(x) || (count_of(x) == 0 && read)) && entry_by_name(kPortStateEntry)) {
            s = walk_port_state(ctx, x, entry_by_name(kPortStateEntry), out);
        } else if (x->tag && (strcmp(x->tag, "config") == 0 || strcmp(x->tag, "state") == 0) &&
                   yfw_map_do_these_match(x->ns, OCIF_NS) && has_p4rt_child(x)) {
            s = walk_p4rt(ctx, x, strcmp(x->tag, "state") == 0, out, nv);
        } else if (!read && x->tag && strcmp(x->tag, "config") == 0 && yfw_map_do_these_match(x->ns, OCIF_NS)) {
            // Only a config that repeats the entry's name is taken.
            for (uint32_t j = 0; j < count_of(x) && s == 0; j++)
                if (!same_name(&x->children[j], nv))
                    s = refuse_unmapped(ctx, &x->children[j]);
            if (s == 0 && count_of(x) == 0 && yfw_map_is_request_delete(x))
                s = refuse_unmapped(ctx, x);
        } else if (!read) {
            s = refuse_unmapped(ctx, x);
        } else {
            YFW_TRC(ctx, "stand-in: %s is not mapped", x->tag ? x->tag : "?");
        }
    }
    // An entry named by its key alone is read or deleted whole: the augment
    // entry gets the entry without its children, while the hierarchy keeps
    // the entry with its key for the hooks that look the name up.
    if (s == 0 && !others && (read || yfw_map_is_request_delete(e)) && tunnel) {
        ondel_yfw_datatree whole = *e;
        whole.children = nullptr;
        whole.child_count = 0;
        whole.flags &= (uint8_t)~YFW_NODE_CHILDREN;
        int set = ctx->request->default_walk != 1;
        ctx->request->default_walk = 1;
        s = tunnel(ctx, &whole, out);
        if (set)
            ctx->request->default_walk = 0;
    }
    if (s == 0 && whole_delete)
        s = remove_p4rt_id(ctx, out, e, nv);
    if (recorded)
        yfw_remove_from_output_list_ctx(ctx, native, out);
    yfw_map_remove_from_node_hierarchy(ctx, e);
    return s;
}

}  // namespace

extern "C" zumet ymap_ov_ocif_openconfiginterfaces_lvla_interfaces(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                   ondel_yfw_datatree *out)
{
    YFW_MAP_ENTER_LINE(ctx, __func__, "Start (interfaces stand-in)", node, out);
    ondel_yfw_datatree *n = const_cast<ondel_yfw_datatree *>(node);
    yfw_map_add_to_node_hierarchy(ctx, n, YFW_MAP_LEVEL_CONTAINER);
    zumet s = 0;
    const uint32_t c = count_of(n);
    for (uint32_t i = 0; i < c && s == 0; i++) {
        ondel_yfw_datatree *x = &n->children[i];
        if (x->tag && strcmp(x->tag, "interface") == 0) {
            s = walk_entry(ctx, x, out);
        } else if (!is_read(ctx) && yfw_map_do_these_match(x->ns, OCIF_NS)) {
            YFW_ERR(ctx, "stand-in maps only interface entries");
            refuse_node(ctx, x->tag ? x->tag : "");
            s = YFW_MAP_ERR_UNSUPPORTED;
        }
    }
    yfw_map_remove_from_node_hierarchy(ctx, n);
    YFW_TRC(ctx, "End");
    return s;
}
