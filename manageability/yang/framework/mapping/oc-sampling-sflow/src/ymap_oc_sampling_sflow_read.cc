// libsamfel's native-to-OpenConfig roots (net-flow and the interface
// configurations) and the marking of OpenConfig sFlow trees.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "samfel_man.h"

using namespace samfel;

namespace samfel_read {

// The first write of the read that failed: the root that made the writes
// returns it, so that a read is not answered from a tree left half written.
zumet oc_ss_write_rc = 0;

// Each put in this file is wrapped in this call, so the mapping can go on after a failed write and
// still report it at the end. The status is handed back unchanged, and a later success does not
// clear what was kept.
zumet note(zumet rc)
{
    // The first failure is the one that explains the rest: a put under a node that could not be
    // made returns YFW_MAP_ERR_INVALID_ARGS, and that follow-up status must not hide the cause.
    if (rc != 0 && oc_ss_write_rc == 0)
        oc_ss_write_rc = rc;
    return rc;
}

// The request being marked and its first recorded error node.
yfw_map_ctx oc_ss_ctx = nullptr;
// Set by the marking walk, or earlier through oc_sampling_sflow_set_meta_data_set_error_node.
// Whichever comes first stays until the next reset. The pointer is compared with the nodes of the
// walk and not dereferenced.
ondel_yfw_datatree *oc_ss_error_node = nullptr;

// Looks at direct children only and takes the first one with this tag. Callers read a null as "not
// configured".
const char *sval(const ondel_yfw_datatree *n, const char *tag)
{
    return value_of(child(n, tag));
}

bool want_config(yfw_map_ctx ctx) { return !yfw_map_state_only_read(ctx); }
// State containers are made for YFW_MAP_REQ_GET alone. The packet counters exist only under state,
// so a request of another kind gets none.
bool want_state(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET; }

// Gives the sampling/sflow node below the output root t; src goes with the sampling node only. If
// the first write fails, samp is null, put refuses the second write, and the null result makes the
// caller's next put fail as well.
ondel_yfw_datatree *sflow_node(yfw_map_ctx ctx, ondel_yfw_datatree *t, const ondel_yfw_datatree *src)
{
    ondel_yfw_datatree *samp = nullptr, *sf = nullptr;
    note(put(ctx, t, "/sampling", nullptr, src, 0, 8, &samp, SAMFEL_SAMPLING_NS));
    note(put(ctx, samp, "sflow", nullptr, nullptr, 0, 8, &sf, SAMFEL_SFLOW_NS));
    return sf;
}

void oc_leaf(yfw_map_ctx ctx, ondel_yfw_datatree *parent, const char *path, const char *value,
             const ondel_yfw_datatree *src = nullptr)
{
    note(put(ctx, parent, path, value, src, 0, 8, nullptr, SAMFEL_SFLOW_NS));
}

// One global leaf under sflow's config and state containers.
void global_leaf(yfw_map_ctx ctx, ondel_yfw_datatree *t, const ondel_yfw_datatree *src, const char *leaf,
                 const char *value)
{
    ondel_yfw_datatree *sf = sflow_node(ctx, t, src);
    // The first letter tells the two boxes apart, 'c' for config and 's' for state. The same test
    // stands wherever a pair of boxes is written.
    for (const char *box : {"config", "state"}) {
        if (box[0] == 'c' ? !want_config(ctx) : !want_state(ctx))
            continue;
        ondel_yfw_datatree *b = nullptr;
        // The box is written even when leaf is null. monitor_maps uses that to get bare config and
        // state containers for a monitor map that has none of the optional values.
        note(put(ctx, sf, box, nullptr, src, 0, 8, &b, SAMFEL_SFLOW_NS));
        if (leaf)
            oc_leaf(ctx, b, leaf, value, src);
    }
}

// Sorts exporter maps by name. The reserved SAMFEL_FEM4 and SAMFEL_FEM6 carry global settings,
// while any other name starting with OC-FEM- describes one collector. Names without that prefix do
// not belong to sFlow here and are passed over.
void exporter_maps(yfw_map_ctx ctx, ondel_yfw_datatree *x, ondel_yfw_datatree *t)
{
    for (uint32_t i = 0; i < count_of(x); i++) {
        ondel_yfw_datatree *e = &x->children[i];
        if (!tag_is(e, "flow-exporter-map") || count_of(e) == 0)
            continue;
        const char *name = sval(e, "exporter-map-name");
        if (!name || strncmp(name, "OC-FEM-", 7) != 0)
            continue;
        const bool g4 = strncmp(name, SAMFEL_FEM4, 90) == 0, g6 = strncmp(name, SAMFEL_FEM6, 90) == 0;
        ondel_yfw_datatree *dst = child(e, "destination"), *src = child(e, "source-address");
        // An IPv6 destination wins when both address leaves are present. The source address below
        // is chosen the same way.
        const char *daddr = sval(dst, "ipv6-address") ? sval(dst, "ipv6-address") : sval(dst, "ip-address");
        const char *vrf = sval(dst, "vrf-name");
        const char *port = sval(child(e, "udp"), "destination-port");
        const char *saddr = sval(src, "ipv6-address") ? sval(src, "ipv6-address") : sval(src, "ip-address");
        ondel_yfw_datatree *rid = child(child(e, "router-id"), "router-id-address");
        if (!g4 && !g6) {
            // Address and port identify a collector, so two maps sharing both fill one entry. The
            // search leaves entry null when nothing matches or when either value is absent, and a
            // new entry is then added.
            ondel_yfw_datatree *entry = nullptr;
            (void)oc_sampling_sflow_util_find_oc_tree_collector_list_node(ctx, e, t, daddr, port, &entry);  // always 0
            if (!entry) {
                ondel_yfw_datatree *sf = sflow_node(ctx, t, nullptr), *cs = nullptr;
                note(put(ctx, sf, "collectors", nullptr, nullptr, 0, 8, &cs, SAMFEL_SFLOW_NS));
                note(put(ctx, cs, "collector", nullptr, nullptr, 1, 8, &entry, SAMFEL_SFLOW_NS));
            }
            // The native VRF name "default" is reported as "DEFAULT", and any other name goes out
            // unchanged. Without a vrf-name the text stays empty and no network-instance is
            // written.
            std::string ni = vrf ? (strncmp(vrf, "default", 32) == 0 ? "DEFAULT" : vrf) : "";
            if (daddr)
                oc_leaf(ctx, entry, "address", daddr);
            if (port)
                oc_leaf(ctx, entry, "port", port);
            // The address and port above are the entry's own key leaves. The boxes repeat them and
            // add the values that are not keys.
            for (const char *box : {"config", "state"}) {
                if (box[0] == 'c' ? !want_config(ctx) : !want_state(ctx))
                    continue;
                std::string b = box;
                if (daddr)
                    oc_leaf(ctx, entry, (b + "/address").c_str(), daddr);
                if (port)
                    oc_leaf(ctx, entry, (b + "/port").c_str(), port);
                if (vrf)
                    oc_leaf(ctx, entry, (b + "/network-instance").c_str(), ni.c_str());
                if (saddr)
                    oc_leaf(ctx, entry, (b + "/source-address").c_str(), saddr);
                // This is a constant zero; no counter is fetched for it.
                if (box[0] == 's')
                    oc_leaf(ctx, entry, "state/packets-sent", "0");
            }
            continue;
        }
        // Source address and DSCP are taken from the IPv4 map alone, which is also where
        // oc_sampling_sflow_edit_config_util_handle_global_dscp writes the DSCP. The agent ids
        // come one from each reserved map.
        if (g4 && saddr)
            global_leaf(ctx, t, e, "source-address", saddr);
        if (g4 && sval(rid, "ip-address"))
            global_leaf(ctx, t, e, "agent-id-ipv4", sval(rid, "ip-address"));
        if (g6 && sval(rid, "ipv6-address"))
            global_leaf(ctx, t, e, "agent-id-ipv6", sval(rid, "ipv6-address"));
        if (g4 && sval(e, "dscp"))
            global_leaf(ctx, t, e, "dscp", sval(e, "dscp"));
    }
}

// Reduces the monitor map table to the global sFlow settings. One map counts: if several names
// begin with SAMFEL_FMM the last in the list is used, and if none does, nothing is written, not
// even empty containers.
void monitor_maps(yfw_map_ctx ctx, ondel_yfw_datatree *m, ondel_yfw_datatree *t)
{
    ondel_yfw_datatree *use = nullptr;
    for (uint32_t i = 0; i < count_of(m); i++) {
        ondel_yfw_datatree *e = &m->children[i];
        const char *name = sval(e, "monitor-map-name");
        if (tag_is(e, "flow-monitor-map") && name && strncmp(name, SAMFEL_FMM, strlen(SAMFEL_FMM)) == 0)
            use = e;
    }
    if (!use)
        return;
    ondel_yfw_datatree *opts = child(use, "sflow-options");
    const char *size = sval(child(opts, "sample-header"), "header-size-maximum");
    const char *poll = sval(child(opts, "counter-sample-options-table"), "if-counter-polling-interval");
    global_leaf(ctx, t, m, nullptr, nullptr);
    // A record container is what makes sFlow count as enabled.
    // oc_sampling_sflow_edit_config_util_add_monitor writes one only when its options are asked
    // for, so a map that merely holds a sample size does not report "enabled". The value "false"
    // is not written either; the leaf is then absent.
    if (child(use, "record"))
        global_leaf(ctx, t, m, "enabled", "true");
    if (size)
        global_leaf(ctx, t, m, "sample-size", size);
    if (poll)
        global_leaf(ctx, t, m, "polling-interval", poll);
}

// Maps the two global sampler maps only. Per-interface sampler maps are skipped here, because the
// interface root below takes their rate from the map name.
void sampler_maps(yfw_map_ctx ctx, ondel_yfw_datatree *p, ondel_yfw_datatree *t)
{
    for (uint32_t i = 0; i < count_of(p); i++) {
        ondel_yfw_datatree *e = &p->children[i];
        if (!tag_is(e, "flow-sampler-map") || count_of(e) == 0)
            continue;
        const char *name = sval(e, "sampler-map-name");
        const bool in = name && strncmp(name, SAMFEL_FSM_IN, 90) == 0, eg = name && strncmp(name, SAMFEL_FSM_EG, 90) == 0;
        if (!in && !eg)
            continue;
        // If several sampling modes carry an interval, the last one stands. A map without an
        // interval reports no rate.
        const char *interval = nullptr;
        ondel_yfw_datatree *modes = child(e, "sampling-modes");
        for (uint32_t j = 0; j < count_of(modes); j++)
            if (tag_is(&modes->children[j], "sampling-mode") && sval(&modes->children[j], "interval"))
                interval = sval(&modes->children[j], "interval");
        // Both global rates come back: the egress one is mapped like the ingress one.
        if (interval)
            global_leaf(ctx, t, e, in ? "ingress-sampling-rate" : "egress-sampling-rate", interval);
    }
}

// The container name below sampling/sflow of t, or null.
ondel_yfw_datatree *sflow_list(ondel_yfw_datatree *t, const char *name)
{
    // A level that is missing ends the search with null. Nothing is written on the way, in
    // contrast to sflow_node.
    ondel_yfw_datatree *a = yfw_map_subtree(t, "sampling", nullptr);
    ondel_yfw_datatree *b = a ? yfw_map_subtree(a, "sflow", nullptr) : nullptr;
    return b ? yfw_map_subtree(b, name, nullptr) : nullptr;
}

}  // namespace samfel_read

using namespace samfel_read;

// Searches the output tree t for a collector that an earlier exporter map already made. *out is
// written only on a match, so the caller must set it to null first. The return value is 0 in
// either case and tells nothing about the result.
extern "C" zumet oc_sampling_sflow_util_find_oc_tree_collector_list_node(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                        ondel_yfw_datatree *t, const char *addr,
                                                                        const char *port, ondel_yfw_datatree **out)
{
    if (!addr || !port)
        return 0;
    ondel_yfw_datatree *c = sflow_list(t, "collectors");
    for (uint32_t i = 0; i < count_of(c); i++) {
        ondel_yfw_datatree *e = &c->children[i];
        const char *ea = sval(e, "address"), *ep = sval(e, "port");
        if (tag_is(e, "collector") && ea && ep && strncmp(ea, addr, 90) == 0 && strncmp(ep, port, 90) == 0) {
            *out = e;
            break;
        }
    }
    return 0;
}

// Follows the same contract as the collector search, with the interface name as the single key:
// first match wins, and *out is untouched otherwise.
extern "C" zumet oc_sampling_sflow_util_find_oc_tree_interface_list_node(yfw_map_ctx, const ondel_yfw_datatree *,
                                                                        ondel_yfw_datatree *t, const char *name,
                                                                        ondel_yfw_datatree **out)
{
    if (!name)
        return 0;
    ondel_yfw_datatree *c = sflow_list(t, "interfaces");
    for (uint32_t i = 0; i < count_of(c); i++) {
        ondel_yfw_datatree *e = &c->children[i];
        const char *n = sval(e, "name");
        if (tag_is(e, "interface") && n && strncmp(n, name, 90) == 0) {
            *out = e;
            break;
        }
    }
    return 0;
}

// This and the next two functions give the mappers C linkage and add no logic of their own;
// dispatch_netflow goes through them.
extern "C" void oc_sampling_sflow_get_config_flow_exporter_maps(yfw_map_ctx ctx, ondel_yfw_datatree *x,
                                                                ondel_yfw_datatree *t)
{
    exporter_maps(ctx, x, t);
}

extern "C" void oc_sampling_sflow_get_config_flow_monitor_map_table(yfw_map_ctx ctx, ondel_yfw_datatree *m,
                                                                    ondel_yfw_datatree *t)
{
    monitor_maps(ctx, m, t);
}

extern "C" void oc_sampling_sflow_get_config_flow_sampler_maps(yfw_map_ctx ctx, ondel_yfw_datatree *p,
                                                               ondel_yfw_datatree *t)
{
    sampler_maps(ctx, p, t);
}

namespace samfel_read {

// Any other tag is ignored without a message. The namespace check in the top-level root covers its
// direct children, not those found inside net-flow.
void dispatch_netflow(yfw_map_ctx ctx, ondel_yfw_datatree *c, ondel_yfw_datatree *t)
{
    if (tag_is(c, "flow-exporter-maps"))
        oc_sampling_sflow_get_config_flow_exporter_maps(ctx, c, t);
    else if (tag_is(c, "flow-monitor-map-table"))
        oc_sampling_sflow_get_config_flow_monitor_map_table(ctx, c, t);
    else if (tag_is(c, "flow-sampler-maps"))
        oc_sampling_sflow_get_config_flow_sampler_maps(ctx, c, t);
}

}  // namespace samfel_read

// Maps native net-flow data into out. The order matters: the reset ties the marking to this
// request and clears the kept write status, the children are mapped next, and the tree is marked
// once it is complete. Although node is const, its map_status and presence are updated through the
// cast.
extern "C" zumet ymap_vo_oc_sampling_top_level(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                               ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    ondel_yfw_datatree *s = const_cast<ondel_yfw_datatree *>(node);
    oc_sampling_sflow_set_meta_data_reset_data(ctx);
    // A node that announces children but has no array would make the loop index a null pointer.
    // This return comes before the hierarchy push, so there is nothing to undo.
    if ((s->flags & YFW_NODE_CHILDREN) && !s->children && s->child_count != 0) {
        YFW_ERR(ctx, "Failed to get subtrees!");
        YFW_TRC(ctx, "End");
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    yfw_map_request *r = ctx->request;
    // In a default walk the node is neither marked nor pushed. The removal after the loop depends
    // on the same flag, which keeps push and pop paired.
    const bool in_default = r->default_walk == 1;
    if (!in_default) {
        yfw_map_add_to_node_hierarchy(ctx, s, YFW_MAP_LEVEL_CONTAINER);
        s->map_status = 3;
        s->presence |= YFW_NODE_PRESENCE_MAPPED;
        if (is_read(ctx))
            r->walk_flags &= YFW_MAP_WALK_LEVEL_MASK;
    }
    zumet st = 0;
    // An error ends the loop and not the method, so the hierarchy is still popped and the tree
    // still marked.
    for (uint32_t i = 0; i < count_of(s) && st == 0; i++) {
        ondel_yfw_datatree *c = &s->children[i];
        if (!c->tag)
            continue;
        // The map containers are accepted directly under the node or wrapped in net-flow; both
        // shapes end in the same dispatcher.
        if (tag_is(c, "flow-exporter-maps") || tag_is(c, "flow-monitor-map-table") || tag_is(c, "flow-sampler-maps")) {
            dispatch_netflow(ctx, c, out);
        } else if (tag_is(c, "net-flow")) {
            for (uint32_t j = 0; j < count_of(c); j++)
                dispatch_netflow(ctx, &c->children[j], out);
        } else {
            YFW_TRC(ctx, "ns_string is '%s'", c->ns ? c->ns : "");
            // Other tags of the net-flow namespace pass silently. A foreign one is just logged
            // during a read, while any other kind of request is refused with the tag kept as the
            // error node name.
            if (!yfw_map_do_these_match(c->ns, netflow_ns())) {
                YFW_ERR(ctx, "Unsupported tag is specified in the request.");
                if (!is_read(ctx)) {
                    // The request holds one owned string, so the old name is freed before the new
                    // copy takes its place.
                    if (r->error_node_name)
                        ovra_named_free(r->error_node_name);
                    r->error_node_name = yfw_strdup(c->tag, "YFW MAP");
                    yfw_oc_error_path(ctx);
                    st = YFW_MAP_ERR_UNSUPPORTED;
                }
            }
        }
    }
    if (!in_default)
        yfw_map_remove_from_node_hierarchy(ctx, s);
    (void)oc_sampling_sflow_set_meta_data_oc_tree_top(out);  // always 0
    YFW_TRC(ctx, "End");
    // An unsupported tag takes precedence over a failed write.
    return st != 0 ? st : oc_ss_write_rc;
}

// Builds the sflow/interfaces entries. An interface is reported when its SAMFEL_DLFS flow protocol
// uses the global monitor map, through a direction or directly. Interfaces that do not qualify are
// skipped and are no error.
extern "C" zumet ymap_vo_oc_sampling_sflow_interfaces_vesk_to_ext_ifmgr_level(yfw_map_ctx ctx,
                                                                              const ondel_yfw_datatree *node,
                                                                              ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    for (uint32_t i = 0; i < count_of(node); i++) {
        ondel_yfw_datatree *e = &node->children[i];
        if (!tag_is(e, "interface-configuration") || count_of(e) == 0)
            continue;
        const char *name = nullptr;
        ondel_yfw_datatree *fps = nullptr;
        // Name and flow-protocols may come in either order, so the children are scanned to the end
        // before anything is decided.
        for (uint32_t j = 0; j < count_of(e); j++) {
            if (tag_is(&e->children[j], "interface-name"))
                name = value_of(&e->children[j]);
            if (tag_is(&e->children[j], "flow-protocols"))
                fps = &e->children[j];
        }
        if (!name || !fps)
            continue;
        YFW_TRC_AT(ctx, "ymap_vo_oc_sampling_sflow_interfaces_vesk_to_ext_internal", "Start");
        // Runs once per interface and also clears the kept write status. Nothing is lost by that,
        // since a failed write returns at the end of the round that made it.
        oc_sampling_sflow_set_meta_data_reset_data(ctx);
        ondel_yfw_datatree *f = nullptr;
        bool bad = false;
        // One child without a tag discards the whole interface. Otherwise the last flow-protocol
        // entry is the one examined.
        for (uint32_t j = 0; j < count_of(fps); j++) {
            if (!fps->children[j].tag) {
                YFW_ERR(ctx, "Tag name is not available!");
                bad = true;
                break;
            }
            if (tag_is(&fps->children[j], "flow-protocol"))
                f = &fps->children[j];
        }
        // The tag flow-protocol names both the list entry and the key leaf inside it; this reads
        // the leaf.
        const char *proto = sval(f, "flow-protocol");
        if (bad || !f || !proto || strcmp(proto, SAMFEL_DLFS) != 0)
            continue;
        // Any direction attached to the global monitor map reports the
        // interface, whichever direction comes last.
        bool attached = false;
        // Zero means that no rate is known, and it suppresses the rate leaf further down.
        unsigned long in_rate = 0, eg_rate = 0;
        for (uint32_t j = 0; j < count_of(f); j++) {
            ondel_yfw_datatree *d = &f->children[j];
            if (!tag_is(d, "direction"))
                continue;
            const char *dir = sval(d, "flow-direction");
            ondel_yfw_datatree *mi = nullptr;
            for (uint32_t k = 0; k < count_of(d); k++)
                if (tag_is(&d->children[k], "monitor-info"))
                    mi = &d->children[k];
            const char *mm = sval(mi, "monitor-map"), *sm = sval(mi, "sampler-map");
            // A direction bound to another monitor map does not attach the interface, and its
            // sampler is ignored too.
            if (!mm || strcmp(mm, SAMFEL_FMM) != 0)
                continue;
            attached = true;
            // Reverses oc_sampling_sflow_util_create_fsm_name: the prefix has 12 characters, so
            // "OC-FSM-INTF-4096" yields 4096. A missing sampler, or one named differently, yields
            // 0.
            unsigned long n = sm && strncmp(sm, "OC-FSM-INTF-", 12) == 0 ? strtoul(sm + 12, nullptr, 10) : 0;
            if (dir && strcmp(dir, "ingress") == 0)
                in_rate = n;
            else if (dir && strcmp(dir, "egress") == 0)
                eg_rate = n;
        }
        // The monitor map can also hang on the flow protocol without a direction. That reports the
        // interface but supplies no rate.
        const char *fmm = sval(child(f, "monitor-info"), "monitor-map");
        if (fmm && strcmp(fmm, SAMFEL_FMM) == 0)
            attached = true;
        if (!attached || !ctx->request)
            continue;
        yfw_map_datatree_reset_trim_path_ctx(ctx);
        ondel_yfw_datatree *entry = nullptr;
        (void)oc_sampling_sflow_util_find_oc_tree_interface_list_node(ctx, e, out, name, &entry);  // always 0
        // A repeated interface name adds to the entry found. A new entry gets its name leaf at
        // once, because the search in later rounds compares that leaf.
        if (!entry) {
            ondel_yfw_datatree *sf = sflow_node(ctx, out, nullptr), *is = nullptr;
            note(put(ctx, sf, "interfaces", nullptr, nullptr, 0, 8, &is, SAMFEL_SFLOW_NS));
            note(put(ctx, is, "interface", nullptr, nullptr, 1, 8, &entry, SAMFEL_SFLOW_NS));
            oc_leaf(ctx, entry, "name", name);
        }
        std::string in_text = std::to_string(in_rate), eg_text = std::to_string(eg_rate);
        for (const char *box : {"config", "state"}) {
            if (box[0] == 'c' ? !want_config(ctx) : !want_state(ctx))
                continue;
            std::string b = box;
            oc_leaf(ctx, entry, (b + "/name").c_str(), name);
            oc_leaf(ctx, entry, (b + "/enabled").c_str(), "true", fps);
            if (in_rate)
                oc_leaf(ctx, entry, (b + "/ingress-sampling-rate").c_str(), in_text.c_str(), fps);
            if (eg_rate)
                oc_leaf(ctx, entry, (b + "/egress-sampling-rate").c_str(), eg_text.c_str(), fps);
            if (box[0] == 's')
                oc_leaf(ctx, entry, "state/packets-sampled", "0");
        }
        (void)oc_sampling_sflow_set_meta_data_oc_tree_top(out);  // always 0
        YFW_TRC_AT(ctx, "ymap_vo_oc_sampling_sflow_interfaces_vesk_to_ext_internal", "End");
        if (oc_ss_write_rc != 0)
            return oc_ss_write_rc;
    }
    return 0;
}

// ---- Marking ----

namespace samfel_read {

// Callers push n on the hierarchy before this call and pop it afterwards, so the error path is
// made while n is the innermost node.
void error_path_if_recorded(ondel_yfw_datatree *n)
{
    if (n == oc_ss_error_node && oc_ss_ctx)
        yfw_oc_error_path(oc_ss_ctx);
}

// Marks n as mapped and leaves it on the hierarchy, so each call needs a pop once the children are
// done. The walks here pass 1 for containers and lists and 2 for list entries.
void oc_sampling_sflow_set_meta_data_mark_node(ondel_yfw_datatree *n, int kind_)
{
    // Indexed by kind_: 1 gives status 3, and 2 gives status 4. Slot 0 is unused. A kind_ outside
    // 1 to 4 leaves status and presence alone, yet the node is still pushed.
    static const uint32_t status[5] = {0, 3, 4, 1, 2};
    if (kind_ >= 1 && kind_ <= 4) {
        n->map_status = status[kind_];
        n->presence |= YFW_NODE_PRESENCE_MAPPED;
    }
    if (oc_ss_ctx)
        yfw_map_add_to_node_hierarchy(oc_ss_ctx, n, kind_);
    error_path_if_recorded(n);
}

// Uses the same context test as the pushes, so that both happen or neither does.
void pop(ondel_yfw_datatree *n)
{
    if (oc_ss_ctx)
        yfw_map_remove_from_node_hierarchy(oc_ss_ctx, n);
}

// A leaf has nothing below it to walk, so it is pushed and popped in one call. Status 1 equals
// what kind_ 3 gives in the table above.
void oc_sampling_sflow_set_meta_data_mark_leaf(ondel_yfw_datatree *n, int key)
{
    if (oc_ss_ctx)
        yfw_map_add_to_node_hierarchy(oc_ss_ctx, n, 3);
    n->map_status = 1;
    n->presence |= YFW_NODE_PRESENCE_MAPPED;
    if (key) {
        n->is_key = 1;
        n->flags2 |= YFW_NODE2_KEY;
    }
    error_path_if_recorded(n);
    pop(n);
}

// Leaves status and presence of n as they were, so n is not marked as mapped, and does not look at
// its children.
void oc_sampling_sflow_set_meta_data_mark_unsupported(ondel_yfw_datatree *n)
{
    if (oc_ss_ctx)
        yfw_map_add_to_node_hierarchy(oc_ss_ctx, n, 3);
    // Without an error node so far, n becomes it and its path is made at once. If one was recorded
    // before, the path is made only when n is that very node, so the earlier finding wins.
    if (!oc_ss_error_node) {
        oc_ss_error_node = n;
        if (oc_ss_ctx)
            yfw_oc_error_path(oc_ss_ctx);
    } else {
        error_path_if_recorded(n);
    }
    pop(n);
}

bool among(const ondel_yfw_datatree *n, std::initializer_list<const char *> tags)
{
    for (const char *t : tags)
        if (tag_is(n, t))
            return true;
    return false;
}

// A container whose children are the given leaves (keys among them marked as keys).
void mark_box(ondel_yfw_datatree *b, std::initializer_list<const char *> leaves)
{
    // Leaves in a box are marked with key 0, including an address or name that repeats a key of
    // the entry around it. Only mark_list sets the key mark.
    oc_sampling_sflow_set_meta_data_mark_node(b, 1);
    for (uint32_t i = 0; i < count_of(b); i++) {
        ondel_yfw_datatree *l = &b->children[i];
        if (!l->tag)
            continue;
        if (among(l, leaves))
            oc_sampling_sflow_set_meta_data_mark_leaf(l, 0);
        else
            oc_sampling_sflow_set_meta_data_mark_unsupported(l);
    }
    pop(b);
}

// Marks lst, its entries, and within each entry the key leaves and the two boxes. config and state
// have separate leaf sets because the counters are accepted under state alone.
void mark_list(ondel_yfw_datatree *lst, const char *entry_tag, std::initializer_list<const char *> keys,
               std::initializer_list<const char *> config, std::initializer_list<const char *> state)
{
    oc_sampling_sflow_set_meta_data_mark_node(lst, 1);
    for (uint32_t i = 0; i < count_of(lst); i++) {
        ondel_yfw_datatree *e = &lst->children[i];
        if (!e->tag)
            continue;
        // A stray child is marked unsupported and not walked further. Nodes without a tag are
        // skipped with no mark at all.
        if (!tag_is(e, entry_tag)) {
            oc_sampling_sflow_set_meta_data_mark_unsupported(e);
            continue;
        }
        oc_sampling_sflow_set_meta_data_mark_node(e, 2);
        for (uint32_t j = 0; j < count_of(e); j++) {
            ondel_yfw_datatree *c = &e->children[j];
            if (!c->tag)
                continue;
            if (among(c, keys))
                oc_sampling_sflow_set_meta_data_mark_leaf(c, 1);
            else if (tag_is(c, "config"))
                mark_box(c, config);
            else if (tag_is(c, "state"))
                mark_box(c, state);
            else
                oc_sampling_sflow_set_meta_data_mark_unsupported(c);
        }
        pop(e);
    }
    pop(lst);
}

// Expects the sampling node itself. The continue statements come before the push of sflow, and
// each push has its pop at the end of the same block, so the hierarchy ends as it began.
void mark_sampling(ondel_yfw_datatree *g)
{
    oc_sampling_sflow_set_meta_data_mark_node(g, 1);
    for (uint32_t i = 0; i < count_of(g); i++) {
        ondel_yfw_datatree *sf = &g->children[i];
        if (!sf->tag)
            continue;
        if (!tag_is(sf, "sflow")) {
            oc_sampling_sflow_set_meta_data_mark_unsupported(sf);
            continue;
        }
        oc_sampling_sflow_set_meta_data_mark_node(sf, 1);
        for (uint32_t j = 0; j < count_of(sf); j++) {
            ondel_yfw_datatree *c = &sf->children[j];
            if (!c->tag)
                continue;
            // Every leaf the edit maps and the read writes is marked mapped,
            // the egress rate and the source address among them.
            if (tag_is(c, "config") || tag_is(c, "state"))
                mark_box(c, {"enabled", "agent-id-ipv4", "agent-id-ipv6", "dscp", "ingress-sampling-rate",
                             "egress-sampling-rate", "sample-size", "polling-interval", "source-address"});
            else if (tag_is(c, "collectors"))
                mark_list(c, "collector", {"address", "port"},
                          {"address", "port", "network-instance", "source-address"},
                          {"address", "port", "network-instance", "source-address", "packets-sent"});
            else if (tag_is(c, "interfaces"))
                mark_list(c, "interface", {"name"}, {"name", "enabled", "ingress-sampling-rate", "egress-sampling-rate"},
                          {"name", "enabled", "ingress-sampling-rate", "egress-sampling-rate", "packets-sampled"});
            else
                oc_sampling_sflow_set_meta_data_mark_unsupported(c);
        }
        pop(sf);
    }
    pop(g);
}

}  // namespace samfel_read

// Must run before a new mapping or marking, because these globals keep the values of the last
// request. A leftover error node would also keep a new one from being recorded.
extern "C" void oc_sampling_sflow_set_meta_data_reset_data(yfw_map_ctx ctx)
{
    oc_ss_ctx = ctx;
    oc_ss_error_node = nullptr;
    oc_ss_write_rc = 0;
}

// Only records the node; the path is made later, when a marking walk meets it. An earlier record
// is kept.
extern "C" void oc_sampling_sflow_set_meta_data_set_error_node(ondel_yfw_datatree *node)
{
    if (!oc_ss_error_node)
        oc_ss_error_node = node;
}

extern "C" zumet oc_sampling_sflow_set_meta_data_oc_tree(ondel_yfw_datatree *g)
{
    if (g)
        mark_sampling(g);
    return 0;
}

// Marks r and each sampling child, and passes over other children without reporting them. Both
// read roots call it after their writes, since it marks just what is in the tree at that moment.
extern "C" zumet oc_sampling_sflow_set_meta_data_oc_tree_top(ondel_yfw_datatree *r)
{
    if (!r)
        return 0;
    oc_sampling_sflow_set_meta_data_mark_node(r, 1);
    for (uint32_t i = 0; i < count_of(r); i++)
        if (tag_is(&r->children[i], "sampling"))
            mark_sampling(&r->children[i]);
    pop(r);
    return 0;
}
