// The hand-written hook of the controllers' fabric health: a rack's fsdb
// status goes into the hc rack entry of the same rack number.
#include <string.h>

#include "yfw_map.h"

// Copies a native status leaf into is-rack-valid of an output rack-info entry, found by comparing
// the leaf's sibling rack_id with each entry's rack-num. It creates no entry, so the matching one
// must already be in the output, key included, when the hook runs.
#define SANDREL_HC_NS "http://openconfig.net/yang/hc"

namespace {

const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }

// Null in gives null out, so lookups can be chained without checks between them. The first match
// wins.
const ondel_yfw_datatree *child_named(const ondel_yfw_datatree *n, const char *tag)
{
    if (!n || !(n->flags & YFW_NODE_CHILDREN) || !n->children)
        return nullptr;
    for (uint32_t i = 0; i < n->child_count; i++)
        if (n->children[i].tag && strcmp(n->children[i].tag, tag) == 0)
            return &n->children[i];
    return nullptr;
}

// The output rack-info entry whose rack-num is rack.
ondel_yfw_datatree *rack_entry(ondel_yfw_datatree *out, const char *rack)
{
    // out may be the metrics node itself or a node directly above it.
    const ondel_yfw_datatree *top = (out->tag && strcmp(out->tag, "metrics") == 0) ? out : child_named(out, "metrics");
    const ondel_yfw_datatree *fh = child_named(top, "fabric-health");
    if (!fh || !(fh->flags & YFW_NODE_CHILDREN) || !fh->children)
        return nullptr;
    for (uint32_t i = 0; i < fh->child_count; i++) {
        ondel_yfw_datatree *e = &fh->children[i];
        if (!e->tag || strcmp(e->tag, "rack-info") != 0)
            continue;
        const ondel_yfw_datatree *num = child_named(e, "rack-num");
        // Keys are compared as text, so "0" and "00" are different racks.
        if (num && value_of(num) && strcmp(value_of(num), rack) == 0)
            return e;
    }
    return nullptr;
}

}  // namespace

// Being weak, this yields to a strong definition of the same name at link time.
extern "C" __attribute__((weak)) zumet
ymap_vo_qlhc_zorvanekelvovesksysadmincontrollerskandor_leaf_lvla_controller_fsdb_status_status(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    const ondel_yfw_datatree *rack = child_named(node->parent, "rack_id");
    ondel_yfw_datatree *entry = (rack && value_of(rack)) ? rack_entry(out, value_of(rack)) : nullptr;
    // Finding no entry is not an error: the status stays 0 and the output is left unchanged.
    zumet s = 0;
    if (entry)
        s = yfw_map_datatree_add_path_flagged(ctx, entry, "is-rack-valid", SANDREL_HC_NS, value_of(node), nullptr,
                                              nullptr, 0, 0);
    else
        YFW_TRC(ctx, "No rack entry of that rack_id. Ignoring.");
    YFW_TRC(ctx, "End");
    return s;
}
