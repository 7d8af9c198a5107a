// The components root walker of the platform mapping stand-in (see ymap_ocif.h).
#include <string.h>

#include <string>

#include "yfw_request.h"
#include "ymap_ocif.h"

namespace ocplatform {

// P4Runtime node-id entries: under integrated-circuit config, under state.
const char *const kNodeIdEntries[2] = {"ymap_ov_oc_p4rt_openconfigp4rt_augment_lvlb_config",
                                       "ymap_ov_oc_p4rt_openconfigp4rt_augment_lvlb_state"};

// Breakout groups under a port container.
const char *const kPortEntry = "ymap_ov_ocplat_port_openconfigplatformport_augment_lvla_port";

uint32_t count_of(const ondel_yfw_datatree *n)
{
    return yfw_node_child_count(n);
}

// A node that claims children without an array is not grown: the array
// made for it would be lost once its owner puts its own back.
bool bare(const ondel_yfw_datatree *n)
{
    return n->child_count == 0 || (n->children && count_of(n) == 0);
}

bool is_read(yfw_map_ctx ctx)
{
    uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_GET_CONFIG || k == YFW_MAP_REQ_GET;
}

bool tagged(const ondel_yfw_datatree *n, const char *tag, const char *ns)
{
    return n->tag && strcmp(n->tag, tag) == 0 && yfw_map_do_these_match(n->ns, ns);
}

// A node of an edit that neither the stand-in nor a plug-in behind it maps
// is refused: answering the edit would claim what is not applied. Reads
// pass such nodes over.
zumet unmapped(yfw_map_ctx ctx, const ondel_yfw_datatree *x)
{
    const char *tag = x->tag ? x->tag : "?";
    if (is_read(ctx)) {
        YFW_TRC(ctx, "stand-in: %s is not mapped", tag);
        return 0;
    }
    YFW_ERR(ctx, "stand-in: %s is not mapped; edit refused", tag);
    if (ctx->request->error_message)
        ovra_named_free(ctx->request->error_message);
    std::string msg = std::string("The platform stand-in maps no ") + tag + " of a component; nothing is applied";
    ctx->request->error_message = yfw_strdup(msg.c_str(), "YFW MAP");
    if (ctx->request->error_node_name)
        ovra_named_free(ctx->request->error_node_name);
    ctx->request->error_node_name = yfw_strdup(tag, "YFW MAP");
    yfw_oc_error_path(ctx);
    return YFW_MAP_ERR_UNSUPPORTED;
}

// A component's config box that only repeats the entry's name needs no
// mapping of its own.
bool names_only(const ondel_yfw_datatree *box, const char *key)
{
    for (uint32_t i = 0; i < count_of(box); i++) {
        const ondel_yfw_datatree *x = &box->children[i];
        if (!tagged(x, "name", OCPLATFORM_NS) || !key || !(x->flags & YFW_NODE_VALUE) || !x->value ||
            strcmp(x->value, key) != 0)
            return false;
    }
    return true;
}

zumet walk_box(yfw_map_ctx ctx, ondel_yfw_datatree *box, bool state, ondel_yfw_datatree *out)
{
    yfw_map_walker_fn entry = ymap_ocif_entry_by_name(kNodeIdEntries[state ? 1 : 0]);
    zumet s = 0;
    // A box read whole reads its one mapped leaf.
    if (count_of(box) == 0 && bare(box) && is_read(ctx) && entry)
        (void)yfw_tree_add_child(box, "node-id", nullptr, OCIF_P4RT_NS);
    yfw_map_add_to_node_hierarchy(ctx, box, YFW_MAP_LEVEL_CONTAINER);
    for (uint32_t i = 0; i < count_of(box) && s == 0; i++) {
        ondel_yfw_datatree *x = &box->children[i];
        if (!yfw_map_do_these_match(x->ns, OCIF_P4RT_NS) || !entry)
            s = unmapped(ctx, x);
        else
            s = entry(ctx, x, out);
    }
    yfw_map_remove_from_node_hierarchy(ctx, box);
    return s;
}

// The port container's platform-port nodes (breakout-mode) go to the
// port plug-in's augment entry; a childless port read or deleted whole is
// handed over itself.
zumet walk_port(yfw_map_ctx ctx, ondel_yfw_datatree *port, ondel_yfw_datatree *out)
{
    yfw_map_walker_fn entry = ymap_ocif_entry_by_name(kPortEntry);
    if (!entry)
        return unmapped(ctx, port);
    zumet s = 0;
    yfw_map_add_to_node_hierarchy(ctx, port, YFW_MAP_LEVEL_CONTAINER);
    const uint32_t c = count_of(port);
    for (uint32_t i = 0; i < c && s == 0; i++) {
        ondel_yfw_datatree *x = &port->children[i];
        if (yfw_map_do_these_match(x->ns, OCPLATFORM_PORT_NS))
            s = entry(ctx, x, out);
        else
            s = unmapped(ctx, x);
    }
    if (c == 0 && (is_read(ctx) || yfw_map_is_request_delete(port)))
        s = entry(ctx, port, out);
    yfw_map_remove_from_node_hierarchy(ctx, port);
    return s;
}

// An entry read whole (nothing but its key, or the whole list) reads
// what the plug-ins behind the stand-in map of it: the P4Runtime node id
// and the port's breakout.
void read_whole(yfw_map_ctx ctx, ondel_yfw_datatree *e)
{
    if (!is_read(ctx) || (!bare(e) && !count_of(e)))
        return;
    for (uint32_t i = 0; i < count_of(e); i++)
        if (!tagged(&e->children[i], "name", OCPLATFORM_NS))
            return;
    (void)yfw_tree_add_child(e, "integrated-circuit", nullptr, OCPLATFORM_NS);
    (void)yfw_tree_add_child(e, "port", nullptr, OCPLATFORM_NS);
}

zumet walk_component(yfw_map_ctx ctx, ondel_yfw_datatree *e, ondel_yfw_datatree *out)
{
    read_whole(ctx, e);
    const uint32_t c = count_of(e);
    const char *key = nullptr;
    for (uint32_t i = 0; i < c; i++)
        if (tagged(&e->children[i], "name", OCPLATFORM_NS)) {
            e->children[i].is_key = 1;
            e->children[i].flags2 |= YFW_NODE2_KEY;
            if (e->children[i].flags & YFW_NODE_VALUE)
                key = e->children[i].value;
        }
    yfw_map_add_to_node_hierarchy(ctx, e, YFW_MAP_LEVEL_LIST_ENTRY);
    zumet s = 0;
    for (uint32_t i = 0; i < c && s == 0; i++) {
        ondel_yfw_datatree *x = &e->children[i];
        if (tagged(x, "port", OCPLATFORM_NS)) {
            s = walk_port(ctx, x, out);
            continue;
        }
        if (!tagged(x, "integrated-circuit", OCPLATFORM_NS)) {
            if (!x->is_key && !(tagged(x, "config", OCPLATFORM_NS) && names_only(x, key)))
                s = unmapped(ctx, x);
            continue;
        }
        if (count_of(x) == 0 && bare(x) && is_read(ctx)) {
            (void)yfw_tree_add_child(x, "config", nullptr, OCPLATFORM_NS);
            (void)yfw_tree_add_child(x, "state", nullptr, OCPLATFORM_NS);
        }
        yfw_map_add_to_node_hierarchy(ctx, x, YFW_MAP_LEVEL_CONTAINER);
        for (uint32_t j = 0; j < count_of(x) && s == 0; j++) {
            ondel_yfw_datatree *b = &x->children[j];
            if (tagged(b, "config", OCPLATFORM_NS) || tagged(b, "state", OCPLATFORM_NS))
                s = walk_box(ctx, b, strcmp(b->tag, "state") == 0, out);
            else
                s = unmapped(ctx, b);
        }
        yfw_map_remove_from_node_hierarchy(ctx, x);
    }
    yfw_map_remove_from_node_hierarchy(ctx, e);
    return s;
}

}  // namespace ocplatform



extern "C" zumet ymap_ov_ocplatform_openconfigplatform_lvla_components(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                       ondel_yfw_datatree *out)
{
    YFW_MAP_ENTER_LINE(ctx, __func__, "Start (components stand-in)", node, out);
    ondel_yfw_datatree *n = const_cast<ondel_yfw_datatree *>(node);
    yfw_map_add_to_node_hierarchy(ctx, n, YFW_MAP_LEVEL_CONTAINER);
    zumet s = 0;
    for (uint32_t i = 0; i < ocplatform::count_of(n) && s == 0; i++) {
        ondel_yfw_datatree *x = &n->children[i];
        if (ocplatform::tagged(x, "component", OCPLATFORM_NS)) {
            s = ocplatform::walk_component(ctx, x, out);
        } else if (!ocplatform::is_read(ctx)) {
            YFW_ERR(ctx, "stand-in maps only component entries");
            if (ctx->request->error_node_name)
                ovra_named_free(ctx->request->error_node_name);
            ctx->request->error_node_name = yfw_strdup(x->tag ? x->tag : "", "YFW MAP");
            yfw_oc_error_path(ctx);
            s = YFW_MAP_ERR_UNSUPPORTED;
        }
    }
    yfw_map_remove_from_node_hierarchy(ctx, n);
    YFW_TRC(ctx, "End");
    return s;
}
