// Request-tree intake: a terminal-device "channel" or an optical-channel
// "component" of a request read into the channel records and linked into
// the graph.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "optarn.h"

namespace {

// A node without a tag matches nothing, so callers can test nameless nodes without a check of
// their own.
bool is(const ondel_yfw_datatree *n, const char *tag) { return n->tag && yfw_map_do_these_match(n->tag, tag); }

// The value pointer is read only when the node's flag says it has one. Callers therefore test a
// single thing, a null result, for "no value".
const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }

// Leading decimal digits; 0 when there are none.
uint64_t number(const char *v)
{
    // A null text ends the loop at once and gives 0, the same as text that starts with a
    // non-digit. "12ab" gives 12 and "-5" gives 0.
    uint64_t x = 0;
    for (; v && *v >= '0' && *v <= '9'; v++) {
        const uint64_t d = (uint64_t)(*v - '0');
        // Tested before the multiplication, because a wrapped result could no longer be
        // recognised. With x = 1844674407370955161 a next digit 5 still fits and gives exactly
        // UINT64_MAX; a next digit 6 lowers the limit to 1844674407370955160, so the result
        // saturates.
        if (x > (UINT64_MAX - d) / 10)
            return UINT64_MAX;
        x = x * 10 + d;
    }
    return x;
}

// Cuts v to the field's size and always terminates it. v must not be null; the callers pass only
// values that passed value_of.
void text(char *field, size_t size, const char *v) { snprintf(field, size, "%s", v); }

// Info entries: a child visited at its position, a value stored with its text.
void visited(const ondel_yfw_datatree *n, uint32_t i) { oc_info("tag %s at %u", n->tag ? n->tag : "", i); }
void stored(const ondel_yfw_datatree *n, const char *v) { oc_info("stored %s = %s", n->tag ? n->tag : "", v); }

// False means the children could not be read. A node without children is a success with a count of
// 0, so callers can go straight to a loop over count.
bool children(yfw_map_ctx ctx, const ondel_yfw_datatree *n, ondel_yfw_datatree **ch, uint32_t *count)
{
    *ch = nullptr;
    *count = 0;
    if (!(n->flags & YFW_NODE_CHILDREN))
        return true;
    // A null array is accepted only together with a count of 0. This is what lets the callers
    // index ch[i] for i below count without testing ch.
    const bool ok = yfw_map_get_subtrees(ctx, n, ch, count) == 0 && (*ch || *count == 0);
    if (ok)
        oc_info("%s: %u children", n->tag ? n->tag : "", *count);
    return ok;
}

// The first child of a container, when it is tag.
const ondel_yfw_datatree *first_is(yfw_map_ctx ctx, const ondel_yfw_datatree *n, const char *tag)
{
    ondel_yfw_datatree *ch;
    uint32_t c;
    // The count is tested before ch[0] is touched. Only position 0 is considered: a container
    // whose second child is "config" gives nullptr, and leaf_config then stores nothing from it.
    if (!children(ctx, n, &ch, &c) || c == 0 || !is(&ch[0], tag))
        return nullptr;
    return &ch[0];
}

// Each child of n that carries a value, visited in order; keep stores it
// and answers whether it did (then the value is logged as stored).
template <typename Keep> void valued_leaves(yfw_map_ctx ctx, const ondel_yfw_datatree *n, Keep keep)
{
    ondel_yfw_datatree *ch;
    uint32_t c;
    if (!children(ctx, n, &ch, &c))
        return;
    for (uint32_t i = 0; i < c; i++) {
        visited(&ch[i], i);
        const char *v = value_of(&ch[i]);
        // A child without a value is logged as visited but never reaches keep. A false answer from
        // keep marks a leaf the caller does not know, which is passed over without an error.
        if (v && keep(&ch[i], v))
            stored(&ch[i], v);
    }
}

// Writes straight into the record it is given, so leaves absent from the request keep their
// earlier values there.
void channel_config(yfw_map_ctx ctx, const ondel_yfw_datatree *cfg, oc_logical_channel_t *lc)
{
    valued_leaves(ctx, cfg, [&](const ondel_yfw_datatree *leaf, const char *v) {
        if (is(leaf, "rate-class")) {
            lc->rate_class = str_to_enum_conv_trib_rate_class(v);
            // The rate class is also flagged on the channel's graph vertex, found through the
            // record's index. A negative position means there is no vertex yet, and then only the
            // record carries the rate class.
            const int32_t x = oc_get_array_index_from_vid(user_graph, lc->index);
            if (x >= 0)
                user_graph->vertex[x].rate_class_set = 1;
        } else if (is(leaf, "trib-protocol")) {
            lc->trib_protocol = str_to_enum_conv_trib_protocol_type(v);
        } else if (is(leaf, "logical-channel-type")) {
            lc->logical_channel_type = str_to_enum_conv_logical_channel_type(v);
        } else if (is(leaf, "admin-state")) {
            lc->admin_state = str_to_enum_conv_admin_state(v);
        } else if (is(leaf, "description")) {
            text(lc->description, sizeof lc->description, v);
        } else {
            return false;
        }
        return true;
    });
}

// Serves the "ethernet", "otn" and "ingress" containers alike. A leaf is recognised by its own tag
// and not by the container it came from, so the tags must stay distinct across the three.
void leaf_config(yfw_map_ctx ctx, const ondel_yfw_datatree *parent, oc_logical_channel_t *lc)
{
    const ondel_yfw_datatree *cfg = first_is(ctx, parent, "config");
    if (!cfg)
        return;
    valued_leaves(ctx, cfg, [&](const ondel_yfw_datatree *leaf, const char *v) {
        if (is(leaf, "client-als")) {
            lc->client_als = (uint32_t)number(v);
            // The flag tells a received 0 from a leaf that was never sent: "0" leaves client_als
            // at 0 but client_als_set at 1.
            lc->client_als_set = 1;
        } else if (is(leaf, "als-delay")) {
            lc->als_delay = (uint32_t)number(v);
            lc->als_delay_set = 1;
        } else if (is(leaf, "tti-msg-transmit")) {
            text(lc->tti_transmit, sizeof lc->tti_transmit, v);
        } else if (is(leaf, "tti-msg-expected")) {
            text(lc->tti_expected, sizeof lc->tti_expected, v);
        } else if (is(leaf, "transceiver")) {
            text(lc->ingress_client_port, sizeof lc->ingress_client_port, v);
        } else if (is(leaf, "physical-channel")) {
            lc->ingress_physical_channel = (uint32_t)number(v);
        } else {
            return false;
        }
        return true;
    });
}

// Fills one assignment from its list entry. Which of logical_channel and optical_channel ends up
// filled decides in oc_fetch_ulvo_logical_data how the channel is linked.
void assignment(yfw_map_ctx ctx, const ondel_yfw_datatree *asg, oc_logical_channel_assignment_t *a)
{
    ondel_yfw_datatree *ch;
    uint32_t c;
    if (!a || !children(ctx, asg, &ch, &c))
        return;
    for (uint32_t i = 0; i < c; i++) {
        visited(&ch[i], i);
        if (is(&ch[i], "index") && value_of(&ch[i])) {
            a->index = (uint32_t)number(value_of(&ch[i]));
            stored(&ch[i], value_of(&ch[i]));
        }
        if (!is(&ch[i], "config"))
            continue;
        // Leaves missing from config leave the assignment's fields as they were. An unknown leaf
        // is neither stored nor logged as stored.
        valued_leaves(ctx, &ch[i], [&](const ondel_yfw_datatree *leaf, const char *v) {
            if (is(leaf, "allocation"))
                a->allocation = (uint32_t)number(v);
            else if (is(leaf, "assignment-type"))
                a->assignment_type = str_to_enum_conv_assignment_type(v);
            else if (is(leaf, "optical-channel"))
                text(a->optical_channel, sizeof a->optical_channel, v);
            else if (is(leaf, "description"))
                text(a->description, sizeof a->description, v);
            else if (is(leaf, "logical-channel"))
                a->logical_channel = (uint32_t)number(v);
            else
                return false;
            return true;
        });
        break;  // children after config are not looked at
    }
}

}  // namespace

extern "C" {

// Works in two passes over the same children. The first finds only the keys, because the records
// must exist before anything can be stored in them; the second fills the records, and the graph is
// linked last, from the filled assignment. Returns 12 when a record cannot be created and 22 when
// there is no link target or the graph refuses the link.
int32_t oc_fetch_ulvo_logical_data(yfw_map_ctx ctx, const ondel_yfw_datatree *n)
{
    ondel_yfw_datatree *ch;
    uint32_t c;
    // A key that the request does not carry stays 0.
    uint32_t index = 0, asg_index = 0;
    const bool readable = children(ctx, n, &ch, &c);
    for (uint32_t i = 0; readable && i < c; i++) {
        visited(&ch[i], i);
        if (is(&ch[i], "index") && value_of(&ch[i])) {
            // When "index" occurs more than once, the last one with a value wins.
            index = (uint32_t)number(value_of(&ch[i]));
            stored(&ch[i], value_of(&ch[i]));
        }
        // Only the first entry of the container is used, here and in the second pass; further
        // assignments in the same request are not read.
        if (is(&ch[i], "logical-channel-assignments"))
            if (const ondel_yfw_datatree *asg = first_is(ctx, &ch[i], "assignment")) {
                ondel_yfw_datatree *ac;
                uint32_t an;
                if (children(ctx, asg, &ac, &an))
                    for (uint32_t k = 0; k < an; k++)
                        if (is(&ac[k], "index") && value_of(&ac[k]))
                            asg_index = (uint32_t)number(value_of(&ac[k]));
            }
    }
    // A channel that is already known is updated in place; a new record is made only for an
    // unknown index.
    oc_logical_channel_t *lc = oc_logical_channel_find_by_index(index);
    if (!lc) {
        lc = oc_logical_channel_create(index);
        if (!lc)
            return 12;
    }
    (void)oc_logical_channel_add_node_by_index(lc);  // always 0
    oc_logical_channel_assignment_t *na = oc_logical_channel_assignment_create(asg_index);
    if (!na)
        return 12;
    (void)oc_logical_channel_add_logical_assignment(lc, na);  // always 0
    // From here on the head of the record's list is filled and tested; na is not touched again
    // after the hand-over.
    oc_logical_channel_assignment_t *a = lc->assignments;
    for (uint32_t i = 0; readable && i < c; i++) {
        // The channel's own "config" is passed directly, while leaf_config gets the enclosing
        // container and looks for the "config" inside it.
        if (is(&ch[i], "config"))
            channel_config(ctx, &ch[i], lc);
        else if (is(&ch[i], "ethernet") || is(&ch[i], "otn") || is(&ch[i], "ingress"))
            leaf_config(ctx, &ch[i], lc);
        else if (is(&ch[i], "logical-channel-assignments"))
            if (const ondel_yfw_datatree *asg = first_is(ctx, &ch[i], "assignment"))
                assignment(ctx, asg, a);
    }
    // A non-zero logical channel takes precedence: with both targets filled, only the logical link
    // is made and the optical name is ignored. Since 0 stands for "none", channel 0 cannot be a
    // target.
    if (a->logical_channel)
        return oc_update_graph_logical_channel_type_logical(index, a->logical_channel) != 0 ? 22 : 0;
    // With neither target given there is nothing to link. The records created and filled above
    // stay in place all the same.
    if (!a->optical_channel[0])
        return 22;
    if (oc_update_graph_logical_channel_type_optical(index, a->optical_channel) != 0)
        return 22;
    // Reached only after the optical link has been made; a refusal here is reported as 22 but does
    // not take that link back.
    if (oc_update_graph_all_logical_channel_with_dummy_client_port(index, a->optical_channel) != 0)
        return 22;
    return 0;
}

// Checks the name, finds or creates its record, stores the config leaves and finally ties the
// channel to its optics port in the graph. The caller folds every error except
// OC_ERR_NAME_TOO_LONG into 22.
int32_t oc_fetch_ulvo_optical_data(yfw_map_ctx ctx, const ondel_yfw_datatree *o, const char *name)
{
    // The limit leaves room for the terminating zero: the longest accepted name has OC_NAME_MAX -
    // 1 characters.
    if (!name || strlen(name) >= OC_NAME_MAX)
        return OC_ERR_NAME_TOO_LONG;
    oc_optical_channel_t *och = oc_optical_channel_find_by_name(name);
    int n[6] = {-1, -1, -1, -1, -1, -1};
    // The count is not used: a number not read keeps its -1.
    (void)sscanf(name, "%d/%d-OpticalChannel%d/%d/%d/%d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
    // The pair before the dash must repeat as the first pair after "OpticalChannel".
    // "0/1-OpticalChannel0/1/0/3" passes, while "0/1-OpticalChannel0/2/0/3" gives -14. The test
    // stands before the creation, so a mismatch leaves no new record behind.
    if (n[0] != n[2] || n[1] != n[3])
        return -14;
    if (!och) {
        och = oc_optical_channel_create(name);
        if (!och)
            return 12;
        // Only a new record goes into the tree: a found one is there already.
        if (oc_optical_channel_add_node_by_name(och) != 0) {
            // The tree did not take the record, so it still belongs to this function and would
            // leak without the free.
            free(och);
            return 22;
        }
    }
    ondel_yfw_datatree *ch;
    uint32_t c;
    if (children(ctx, o, &ch, &c))
        for (uint32_t i = 0; i < c; i++) {
            visited(&ch[i], i);
            if (!is(&ch[i], "config"))
                continue;
            valued_leaves(ctx, &ch[i], [&](const ondel_yfw_datatree *leaf, const char *v) {
                // Clamped to the signed range. number can return UINT64_MAX for oversized input,
                // and a plain cast would turn that into -1.
                if (is(leaf, "frequency"))
                    och->frequency = (int64_t)(number(v) > INT64_MAX ? INT64_MAX : number(v));
                else if (is(leaf, "target-output-power"))
                    och->target_output_power = (int64_t)(number(v) > INT64_MAX ? INT64_MAX : number(v));
                else if (is(leaf, "operational-mode"))
                    och->operational_mode = (uint16_t)number(v);
                else if (is(leaf, "line-port"))
                    text(och->line_port, sizeof och->line_port, v);
                else
                    return false;
                return true;
            });
        }
    char port[20];
    // The port name is built from the last four numbers: "0/1-OpticalChannel0/1/0/3" becomes
    // "Optics0/1/0/3".
    snprintf(port, sizeof port, "Optics%d/%d/%d/%d", n[2], n[3], n[4], n[5]);
    return oc_update_graph_optical_channel(name, port);
}

// Entry point that picks the reader by tag. A "channel" goes to the logical side, a "component" is
// searched for an optical channel, and any other node is accepted with 0 and ignored.
int32_t oc_fill_database_from_ulvo_layer(yfw_map_ctx ctx, const ondel_yfw_datatree *n)
{
    if (!n)
        return 22;
    // The finer codes of the logical reader, such as 12, are not passed on; the caller sees 22 for
    // all of them.
    if (is(n, "channel"))
        return oc_fetch_ulvo_logical_data(ctx, n) != 0 ? 22 : 0;
    if (!is(n, "component"))
        return 0;
    ondel_yfw_datatree *ch;
    uint32_t c;
    if (!(n->flags & YFW_NODE_CHILDREN))
        return 0;
    // A failed read is returned with the framework's own status, not as 22.
    if (zumet s = yfw_map_get_subtrees(ctx, n, &ch, &c))
        return (int32_t)s;
    // Empty means that no optical channel name has been seen yet. The loop relies on the order of
    // the children: an "optical-channel" that comes before its "name" is skipped.
    char name[OC_NAME_MAX] = "";
    if (ch)
        oc_info("component: %u children", c);
    for (uint32_t i = 0; ch && i < c; i++) {
        visited(&ch[i], i);
        const char *v = value_of(&ch[i]);
        // Components whose name lacks "OpticalChannel" leave name empty, so their other children
        // are ignored and the result is 0.
        if (is(&ch[i], "name") && v && strstr(v, "OpticalChannel")) {
            // A name the record cannot hold is refused, not kept empty.
            if (strlen(v) > 49)
                return OC_ERR_NAME_TOO_LONG;
            // Room for 49 characters and the terminating zero; after the length test above,
            // nothing is cut off.
            text(name, 50, v);
            stored(&ch[i], name);
        } else if (is(&ch[i], "optical-channel") && name[0]) {
            const int32_t r = oc_fetch_ulvo_optical_data(ctx, &ch[i], name);
            // This code stays distinct so that the caller can tell an oversized name from the
            // other failures.
            if (r == OC_ERR_NAME_TOO_LONG)
                return r;
            if (r != 0)
                return 22;
        }
    }
    return 0;
}

}  // extern "C"
