// libsamfel's edit parsers: the sflow container and its global config,
// the collectors (one exporter map each) and the interfaces (flow-monitor
// attachments of the native interface configuration).
#include <stdio.h>
#include <string.h>

#include <string>

#include "imc_client.h"
#include "samfel_man.h"

using namespace samfel;

namespace samfel_edit {

// A null on either side counts as different, so a leaf without a value matches no literal. strncmp
// stops at the terminator, so n caps the comparison and does not ask for n characters.
bool same(const char *a, const char *b, size_t n) { return a && b && strncmp(a, b, n) == 0; }

// ---- sflow/config ----

zumet config_leaf(yfw_map_ctx ctx, ondel_yfw_datatree *l, ondel_yfw_datatree *t, int *enabled_true, bool *disabled_seen,
                  bool *size_seen, bool *size_default, ondel_yfw_datatree **enabled)
{
    // v is null for a leaf that carries no value. The leaves that may be deleted therefore test
    // del(l) before they parse v.
    const char *v = value_of(l);
    // A number is checked as a number and written as the text it came in.
    if (tag_is(l, "enabled")) {
        *enabled = l;
        // This switch can be neither deleted nor left without a value. It is turned by writing
        // true or false.
        if (del(l) || !v)
            return refuse(ctx, l, SAMFEL_REFUSED);
        if (same(v, "true", 256) && strlen(v) == 4) {
            *enabled_true = 1;
            // The config container, not the leaf, is the source node of these writes; the leaf
            // itself goes along as the last argument of the monitor call. Both samplers are
            // requested with a null rate, just as when a sampling-rate leaf is deleted.
            ondel_yfw_datatree *g = l->parent;
            YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_monitor(ctx, g, t, 1, 0, nullptr, 0, nullptr, 0, nullptr, l));
            YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_sampler_map(ctx, g, t, nullptr, SAMFEL_FSM_IN, 1));
            YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_sampler_map(ctx, g, t, nullptr, SAMFEL_FSM_EG, 1));
            return 0;
        }
        if (same(v, "false", 256) && strlen(v) == 5) {
            *disabled_seen = true;
            // Turning sFlow off is refused as long as the monitor map is configured. With no such
            // map there is nothing to write, and only the flag for the calling parser is left
            // behind.
            if (oc_sampling_sflow_dravo_is_monitor_map_cfged(SAMFEL_FMM))
                return refuse(ctx, l, SAMFEL_REFUSED);
            return 0;
        }
        return refuse(ctx, l, SAMFEL_REFUSED);
    }
    if (tag_is(l, "agent-id-ipv4") || tag_is(l, "agent-id-ipv6")) {
        // On a delete there is no address text to parse, so the family has to come from the leaf's
        // name.
        const bool six = tag_is(l, "agent-id-ipv6");
        if (del(l))
            return oc_sampling_sflow_edit_config_util_handle_global_agent_id(ctx, l, t, !six, six, nullptr, 1);
        // 46 bytes hold the longest textual IPv6 address with its terminator.
        char addr[46] = {0};
        int v4 = 0, v6 = 0;
        // The text must be an address of the leaf's own family. An IPv6 text in agent-id-ipv4
        // leaves v4 at 0 and is refused, although it parses.
        if (!v || oc_sampling_sflow_util_create_addr_str(v, addr, &v4, &v6) != 0 || (six ? !v6 : !v4))
            return refuse(ctx, l, SAMFEL_REFUSED);
        return oc_sampling_sflow_edit_config_util_handle_global_agent_id(ctx, l, t, v4, v6, addr, 0);
    }
    if (tag_is(l, "dscp")) {
        // The null text together with the final 1 asks for removal; the call further down passes
        // the text and 0.
        if (del(l))
            return oc_sampling_sflow_edit_config_util_handle_global_dscp(ctx, l, t, nullptr, 1);
        uint16_t d = 0;
        if (!oc_sampling_sflow_edit_config_util_get_uint16_from_str(v, &d))
            return refuse(ctx, l, SAMFEL_REFUSED);
        return oc_sampling_sflow_edit_config_util_handle_global_dscp(ctx, l, t, v, 0);
    }
    if (tag_is(l, "ingress-sampling-rate") || tag_is(l, "egress-sampling-rate")) {
        // Both rate leaves share this branch and differ in nothing but the name of the global
        // sampler map they write.
        const char *name = tag_is(l, "egress-sampling-rate") ? SAMFEL_FSM_EG : SAMFEL_FSM_IN;
        if (del(l))
            return oc_sampling_sflow_edit_config_util_add_sampler_map(ctx, l, t, nullptr, name, 1);
        uint32_t r = 0;
        if (!oc_sampling_sflow_edit_config_util_get_uint32_from_str(v, &r))
            return refuse(ctx, l, SAMFEL_REFUSED);
        return oc_sampling_sflow_edit_config_util_add_sampler_map(ctx, l, t, v, name, 1);
    }
    // size_seen is set for a delete too, while size_default is set just for an ignored 128. The
    // calling parser needs both to tell whether the size leaf had any effect.
    if (tag_is(l, "sample-size")) {
        *size_seen = true;
        if (del(l))
            return oc_sampling_sflow_edit_config_util_add_monitor(ctx, l, t, 0, 1, nullptr, 0, nullptr, 0, nullptr, l);
        uint16_t n = 0;
        if (!oc_sampling_sflow_edit_config_util_get_uint16_from_str(v, &n))
            return refuse(ctx, l, SAMFEL_REFUSED);
        // 128 is dropped when no monitor map exists yet, because writing it would create the map
        // for the sake of a default. Example: enabled false with sample-size 128 writes nothing in
        // this function. Once the map is configured, 128 is written like any other size, since it
        // may have to replace a different one.
        if (n == 128 && !oc_sampling_sflow_dravo_is_monitor_map_cfged(SAMFEL_FMM)) {
            *size_default = true;
            return 0;
        }
        return oc_sampling_sflow_edit_config_util_add_monitor(ctx, l, t, 0, 1, v, 0, nullptr, 0, nullptr, l);
    }
    if (tag_is(l, "polling-interval")) {
        // The pair of arguments that follows the size selects the interval: 1 with a null text
        // removes it, 1 with a text sets it. The size flag stays 0, which keeps this call apart
        // from the one for the sample size.
        if (del(l))
            return oc_sampling_sflow_edit_config_util_add_monitor(ctx, l, t, 0, 0, nullptr, 1, nullptr, 0, nullptr, l);
        uint16_t n = 0;
        if (!oc_sampling_sflow_edit_config_util_get_uint16_from_str(v, &n))
            return refuse(ctx, l, SAMFEL_REFUSED);
        return oc_sampling_sflow_edit_config_util_add_monitor(ctx, l, t, 0, 0, nullptr, 1, v, 0, nullptr, l);
    }
    // An unknown leaf refuses the request instead of being skipped, so a new leaf needs its own
    // branch above.
    return refuse(ctx, l, SAMFEL_REFUSED);
}

}  // namespace samfel_edit

using namespace samfel_edit;

// Runs config_leaf over the children of the global config and hands back what the container parser
// needs for its decision on defaults: whether sFlow was enabled, whether the request does no more
// than disable it, and the enabled leaf for error reports. The outputs are only ever set here, so
// the caller has to clear them first.
extern "C" zumet oc_sampling_sflow_edit_config_config_parser_top(yfw_map_ctx ctx, ondel_yfw_datatree *g,
                                                                 ondel_yfw_datatree *t, int *enabled_true,
                                                                 int *disabled_only, ondel_yfw_datatree **enabled)
{
    YFW_TRC(ctx, "Start");
    if (has_op(g)) {
        // A delete ends here. Leaves sent along with a deleted config are not looked at.
        if (del(g)) {
            YFW_MAP_TRY(oc_sampling_sflow_edit_config_config_handle_top_node_delete(ctx, g, t, 0));
            YFW_TRC(ctx, "End");
            return 0;
        }
        if (yfw_map_is_request_replace(g)) {
            // The node carries REMOVE while the old settings are taken out and MERGE afterwards.
            // The order matters: the leaves parsed below then add to an emptied configuration and
            // are not removed with it.
            set_op(g, YFW_MAP_OP_REMOVE);
            YFW_MAP_TRY(oc_sampling_sflow_edit_config_config_handle_replace(ctx, g, t));
            set_op(g, YFW_MAP_OP_MERGE);
        }
    }
    bool disabled_seen = false, size_seen = false, size_default = false;
    zumet s = 0;
    // The first leaf that fails stops the loop, and its status is returned.
    for (uint32_t i = 0; i < count_of(g) && s == 0; i++) {
        ondel_yfw_datatree *l = &g->children[i];
        if (!l->tag)
            continue;
        s = config_leaf(ctx, l, t, enabled_true, &disabled_seen, &size_seen, &size_default, enabled);
    }
    // Examples: enabled false alone gives count 1 and no size, so the flag is set. With
    // sample-size 128 and no monitor map the count is 2 and size_default is true, so it is set
    // again. With sample-size 256 the size was seen and is no default, so the flag stays 0.
    if (count_of(g) <= 2 && disabled_seen && (!size_seen || size_default))
        *disabled_only = 1;
    if (s == 0)
        YFW_TRC(ctx, "End");
    return s;
}

// Entry point for the whole sflow container. Deletes are settled first, then the removing half of
// a replace, then the children in the order they were sent; defaults come last, because whether
// they are needed depends on what the config child said.
extern "C" zumet oc_ss_config_sampling_sflow(yfw_map_ctx ctx, ondel_yfw_datatree *f, ondel_yfw_datatree *t)
{
    YFW_TRC(ctx, "Start");
    if (del(f))
        return oc_sampling_sflow_edit_config_util_handle_full_tree_delete(ctx, f, t);
    ondel_yfw_datatree *cfg = nullptr;
    // The config child is looked up ahead of the loop, so its deletion is handled and returned
    // before any sibling is parsed.
    cfg = yfw_map_subtree(f, "config", nullptr);
    if (cfg && del(cfg)) {
        // Only the global settings go: collectors and interface attachments stay.
        YFW_MAP_TRY(oc_sampling_sflow_edit_config_config_handle_top_node_delete(ctx, cfg, t, 0));
        YFW_TRC(ctx, "End");
        return 0;
    }
    zumet s = 0;
    // For a replace the old tree goes first, under REMOVE; MERGE then lets the children be written
    // as additions. A failure is kept in s, which skips both the loop and the defaults.
    if (yfw_map_is_request_replace(f)) {
        set_op(f, YFW_MAP_OP_REMOVE);
        s = oc_sampling_sflow_edit_config_util_handle_full_tree_replace(ctx, f, t);
        set_op(f, YFW_MAP_OP_MERGE);
    }
    // A container without children stops here with the status of the removal, so an empty replace
    // clears the configuration and does not bring the defaults back.
    if (count_of(f) == 0)
        return s;
    int enabled_true = 0, disabled_only = 0, config_deleted = 0;
    ondel_yfw_datatree *enabled = nullptr;
    for (uint32_t i = 0; i < count_of(f) && s == 0; i++) {
        ondel_yfw_datatree *c = &f->children[i];
        if (!c->tag)
            continue;
        if (tag_is(c, "config")) {
            s = oc_sampling_sflow_edit_config_config_parser_top(ctx, c, t, &enabled_true, &disabled_only, &enabled);
            if (del(c))
                config_deleted = 1;
        } else if (tag_is(c, "collectors")) {
            s = oc_sampling_sflow_edit_config_collectors_parser_top(ctx, c, t);
        } else if (tag_is(c, "interfaces")) {
            s = oc_sampling_sflow_edit_config_interfaces_parser_top(ctx, c, t);
        } else {
            return refuse(ctx, c, SAMFEL_REFUSED);
        }
    }
    // Disabling is accepted as the sole content of the request. With collectors or interfaces
    // beside it the request contradicts itself and is refused, on the enabled leaf where there is
    // one.
    if (s == 0 && disabled_only) {
        if (count_of(f) == 1)
            return 0;
        return refuse(ctx, enabled ? enabled : f, SAMFEL_REFUSED);
    }
    // A request that does not enable sFlow explicitly still gets the default maps, since
    // collectors and interface attachments refer to the monitor map by name. Example: one
    // collector and no config gives count 1 and enabled_true 0, so all five writes follow. With
    // enabled true, config_leaf has already written the monitor map and both samplers.
    if (s == 0 && count_of(f) >= 1 && !config_deleted && !enabled_true) {
        YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_monitor(ctx, f, t, 1, 0, nullptr, 0, nullptr, 0, nullptr, nullptr));
        YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_fem_by_name(ctx, f, t, SAMFEL_FEM4));
        YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_fem_by_name(ctx, f, t, SAMFEL_FEM6));
        YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_sampler_map(ctx, f, t, nullptr, SAMFEL_FSM_IN, 1));
        YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_sampler_map(ctx, f, t, nullptr, SAMFEL_FSM_EG, 1));
    }
    return s;
}

// ---- collectors ----

namespace samfel_edit {

// An address leaf after parsing. Both family flags at 0 mean that no usable address was given;
// node is kept so that errors and writes can point at the leaf they come from.
struct Addr {
    char text[46] = {0};
    int v4 = 0, v6 = 0;
    ondel_yfw_datatree *node = nullptr;
    bool deleted = false;
};

// The network instance of an exporter map already written by this request, or null.
const char *written_vrf(yfw_map_ctx ctx, ondel_yfw_datatree *t, const char *name, bool *found)
{
    ondel_yfw_datatree *e = nullptr, *d = nullptr, *v = nullptr;
    // Not found leaves e null, which is the answer.
    (void)yfw_map_search_list(ctx, t, &e, "/net-flow/flow-exporter-maps/flow-exporter-map", name, "exporter-map-name",
                              netflow_ns());
    *found = e != nullptr;
    // The map may exist without a destination or a VRF under it. That is why found is reported
    // separately from the name.
    if (e)
        d = yfw_map_subtree(e, "destination", nullptr);
    if (d)
        v = yfw_map_subtree(d, "vrf-name", nullptr);
    return value_of(v);
}

// Turns one collector into an exporter map and hooks that map into the monitor map. It first
// gathers the list keys and the config leaves, then settles on one address and port, checks them
// against the keys, and writes only after that, so a refusal by these checks leaves nothing of
// this collector in the target tree.
zumet collector(yfw_map_ctx ctx, ondel_yfw_datatree *e, ondel_yfw_datatree *t)
{
    YFW_TRC(ctx, "Start");
    const bool d_entry = del(e);
    Addr key, caddr, src;
    bool key_addr_present = false, key_port_present = false;
    uint16_t key_port = 0, cport = 0;
    ondel_yfw_datatree *key_port_node = nullptr, *cport_node = nullptr, *cfg = nullptr;
    ondel_yfw_datatree *ni = nullptr;
    bool ni_deleted = false;
    const char *ni_text = nullptr;
    for (uint32_t i = 0; i < count_of(e); i++) {
        ondel_yfw_datatree *c = &e->children[i];
        if (!c->tag)
            continue;
        if (tag_is(c, "config")) {
            cfg = c;
        } else if (tag_is(c, "address")) {
            // A key identifies the entry, so it cannot be deleted by itself; the entry has to be
            // deleted as a whole.
            if (del(c))
                return refuse(ctx, c, YFW_MAP_ERR_KEY_DELETE);
            if (!value_of(c))
                return refuse(ctx, c, SAMFEL_REFUSED);
            // Its result is not used: a text that is no address leaves both flags clear.
            (void)oc_sampling_sflow_util_create_addr_str(value_of(c), key.text, &key.v4, &key.v6);
            key.node = c;
            key_addr_present = true;
        } else if (tag_is(c, "port")) {
            if (del(c))
                return refuse(ctx, c, YFW_MAP_ERR_KEY_DELETE);
            key_port_present = true;
            key_port_node = c;
            if (!oc_sampling_sflow_edit_config_util_get_uint16_from_str(value_of(c), &key_port))
                return refuse(ctx, c, SAMFEL_REFUSED);
        } else {
            return refuse(ctx, c, SAMFEL_REFUSED);
        }
    }
    const char *addr = nullptr;
    unsigned port = 0;
    bool ni_removal = false, src_removal = false;
    // Without a config child the entry can only be a deletion, and then the keys alone must
    // identify the exporter map: a parsed address and a port other than 0.
    if (!cfg) {
        if (!d_entry || !(key.v4 || key.v6) || key_port == 0)
            return refuse(ctx, e, YFW_MAP_ERR_LIST_KEY);
        addr = key.text;
        port = key_port;
    } else {
        for (uint32_t i = 0; i < count_of(cfg); i++) {
            ondel_yfw_datatree *c = &cfg->children[i];
            if (!c->tag)
                continue;
            const char *v = value_of(c);
            if (tag_is(c, "address")) {
                if (del(c))
                    return refuse(ctx, c, YFW_MAP_ERR_KEY_DELETE);
                if (!v)
                    return refuse(ctx, c, SAMFEL_REFUSED);
                // Its result is not used: the flags, tested below, say it.
                (void)oc_sampling_sflow_util_create_addr_str(v, caddr.text, &caddr.v4, &caddr.v6);
                caddr.node = c;
                if (!caddr.v4 && !caddr.v6)
                    return refuse(ctx, c, SAMFEL_REFUSED);
            } else if (tag_is(c, "port")) {
                if (del(c))
                    return refuse(ctx, c, YFW_MAP_ERR_KEY_DELETE);
                if (!oc_sampling_sflow_edit_config_util_get_uint16_from_str(v, &cport))
                    return refuse(ctx, c, SAMFEL_REFUSED);
                cport_node = c;
            } else if (tag_is(c, "enabled")) {
                // A collector cannot be switched off by itself. True is the one value accepted,
                // and it writes nothing.
                if (del(c) || !v || !(same(v, "true", 256) && strlen(v) == 4))
                    return refuse(ctx, c, SAMFEL_REFUSED);
            } else if (tag_is(c, "network-instance")) {
                ni = c;
                if (del(c)) {
                    ni_deleted = true;
                    ni_text = nullptr;
                } else if (!v) {
                    return refuse(ctx, c, SAMFEL_REFUSED);
                } else {
                    ni_text = v;
                }
            } else if (tag_is(c, "source-address")) {
                src.node = c;
                src.deleted = del(c);
                if (v)
                    // Its result is not used: the flags say it.
                    (void)oc_sampling_sflow_util_create_addr_str(v, src.text, &src.v4, &src.v6);
            } else {
                return refuse(ctx, c, SAMFEL_REFUSED);
            }
        }
        // Under replace, a leaf that is not sent counts as removed. Example: a replaced config
        // with just address and port sets both flags, so an earlier network instance and source
        // address are taken out. Under merge a missing leaf changes nothing, and an explicit
        // delete is needed.
        if (yfw_map_is_request_replace(cfg)) {
            ni_removal = ni ? ni_deleted : true;
            src_removal = src.node ? src.deleted : true;
        } else {
            ni_removal = ni_deleted;
            src_removal = src.deleted;
        }
        // The list key may stand in for the config address only when something is being removed. A
        // plain create or merge has to carry the address in config, otherwise it is refused.
        const bool removal = ni_removal || src_removal || d_entry;
        if (caddr.v4 || caddr.v6)
            addr = caddr.text;
        else if (removal)
            addr = key.text;
        else
            return refuse(ctx, e, YFW_MAP_ERR_LIST_KEY);
        port = cport != 0 ? cport : removal ? key_port : 0;
    }
    // Example: a merge without a config port arrives here with 0 and gets 6343. If its list key
    // says 9995, the comparison with key_port below refuses it, so a port other than the default
    // must be given in config as well.
    if (port == 0)
        port = 6343;
    char port_text[16];
    snprintf(port_text, sizeof port_text, "%u", port);
    // Keys and config describe the same collector and have to agree. When the address was taken
    // from the key, the comparison holds by itself.
    if (key_addr_present && strncmp(key.text, addr, 46) != 0)
        return refuse(ctx, key.node, SAMFEL_REFUSED);
    if (key_port_present && key_port != port)
        return refuse(ctx, key_port_node, SAMFEL_REFUSED);
    char name[90];
    // The exporter map is addressed by this name, so a removal has to arrive at the same address
    // and port as the request that wrote the map.
    oc_sampling_sflow_util_create_fem_name(addr, port, ni_text, name);
    // One exporter map serves one collector: the same address and port in a
    // second network instance would overwrite the first collector's VRF.
    if (ni_text && !ni_removal && !d_entry) {
        // Example: the first collector was written with VRF red and the second has the same
        // address and port in blue. The map is found, had is red, want is blue, and the request is
        // refused. DEFAULT is turned into default before comparing, because that is the spelling
        // stored below.
        bool found = false;
        const char *had = written_vrf(ctx, t, name, &found);
        std::string want = strncmp(ni_text, "DEFAULT", 32) == 0 ? "default" : ni_text;
        if (found && had && want != had)
            return refuse(ctx, ni, SAMFEL_REFUSED);
    }
    ondel_yfw_datatree *x = nullptr;
    YFW_MAP_TRY(put(ctx, t, "/net-flow/flow-exporter-maps/flow-exporter-map", nullptr, e, 1, 0, &x));
    YFW_MAP_TRY(put(ctx, x, "exporter-map-name", name, nullptr, 0));
    // The operation of the collector entry moves to the exporter map, so deleting the collector
    // deletes the map.
    if (x && has_op(e))
        set_op(x, e->op);
    YFW_MAP_TRY(put(ctx, x, "version/version-type", "sflow", nullptr, 0));
    // Only an address from config is written. A deletion identified by its keys leaves the
    // destination out, as the map's name is enough.
    if (caddr.v4)
        YFW_MAP_TRY(put(ctx, x, "destination/ip-address", caddr.text, caddr.node, 0));
    else if (caddr.v6)
        YFW_MAP_TRY(put(ctx, x, "destination/ipv6-address", caddr.text, caddr.node, 0));
    YFW_MAP_TRY(put(ctx, x, "udp/destination-port", port_text, cport_node, 0));
    // When the request holds the leaf, that leaf is the source of the write. When a replace merely
    // left it out there is no source node, so the removal has to be marked on the written node.
    if (ni_removal) {
        ondel_yfw_datatree *n = nullptr;
        YFW_MAP_TRY(put(ctx, x, "destination/vrf-name", nullptr, ni, 0, 0, &n));
        if (!ni)
            mark_remove(n);
    } else if (ni) {
        YFW_MAP_TRY(put(ctx, x, "destination/vrf-name", strncmp(ni_text, "DEFAULT", 32) == 0 ? "default" : ni_text, ni, 0));
    }
    // The removal names the source-address container and no leaf below it, so it works without
    // knowing which family was configured.
    if (src_removal) {
        ondel_yfw_datatree *n = nullptr;
        YFW_MAP_TRY(put(ctx, x, "source-address", nullptr, src.node, 0, 0, &n));
        if (!src.node)
            mark_remove(n);
    } else if (src.v4) {
        YFW_MAP_TRY(put(ctx, x, "source-address/ip-address", src.text, src.node, 0));
    } else if (src.v6) {
        YFW_MAP_TRY(put(ctx, x, "source-address/ipv6-address", src.text, src.node, 0));
    }
    // The exporter map is written before the monitor map refers to it, and x is handed over as the
    // node the reference comes from.
    YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_monitor(ctx, e, t, 0, 0, nullptr, 0, nullptr, 1, name, x));
    YFW_TRC(ctx, "End");
    return 0;
}

}  // namespace samfel_edit

extern "C" zumet oc_sampling_sflow_edit_config_collectors_parser_top(yfw_map_ctx ctx, ondel_yfw_datatree *k,
                                                                     ondel_yfw_datatree *t)
{
    YFW_TRC(ctx, "Start");
    // The listing's own status is no failure of the request; a failed write is.
    zumet listing = 0;
    if (del(k))
        return delete_exp_maps(ctx, k, t, 0, &listing);
    // The exporter maps already there are removed before the new entries are parsed. In the
    // opposite order the collectors just written could be removed along with the old ones.
    if (yfw_map_is_request_replace(k)) {
        set_op(k, YFW_MAP_OP_REMOVE);
        zumet written = delete_exp_maps(ctx, k, t, 0, &listing);
        set_op(k, YFW_MAP_OP_MERGE);
        if (written != 0)
            return written;
    }
    for (uint32_t i = 0; i < count_of(k); i++) {
        ondel_yfw_datatree *e = &k->children[i];
        if (!e->tag)
            continue;
        if (!tag_is(e, "collector"))
            return refuse(ctx, e, SAMFEL_REFUSED);
        zumet s = collector(ctx, e, t);
        if (s != 0)
            return s;
    }
    return 0;
}

// ---- interfaces ----

namespace samfel_edit {

// The interface configuration entry of an interface (interface namespace)
// into *e; the status of its writes. The entry is keyed by the interface's
// name, as every other mapping keys it: the internal name names the
// interface's data-store directory only, and an entry keyed by it would be
// another interface, read back under a name nobody set.
zumet intf_entry(yfw_map_ctx ctx, ondel_yfw_datatree *t, const char *name, ondel_yfw_datatree **e)
{
    // The entry has two keys, the interface name and the active leaf, and both are flagged as keys
    // by hand. Their namespace is that of the interface configuration, so it is passed on every
    // write here.
    ondel_yfw_datatree *leaf = nullptr;
    YFW_MAP_TRY(put(ctx, t, "/interface-configurations/interface-configuration", nullptr, nullptr, 1, 0, e, ifmgr_ns()));
    YFW_MAP_TRY(put(ctx, *e, "interface-name", name, nullptr, 0, 0, &leaf, ifmgr_ns()));
    if (leaf) {
        leaf->is_key = 1;
        leaf->flags2 |= YFW_NODE2_KEY;
    }
    leaf = nullptr;
    YFW_MAP_TRY(put(ctx, *e, "active", "act", nullptr, 0, 0, &leaf, ifmgr_ns()));
    if (leaf) {
        leaf->is_key = 1;
        leaf->flags2 |= YFW_NODE2_KEY;
    }
    return 0;
}

// The data-link-frame-section flow protocol of an entry (source src for the
// entry) into *fp; the status of its writes.
zumet flow_protocol(yfw_map_ctx ctx, ondel_yfw_datatree *e, const ondel_yfw_datatree *src, ondel_yfw_datatree **fp,
                    const ondel_yfw_datatree *key_src = nullptr)
{
    // src goes to the list entry and not to the container above it. An operation on src thus
    // reaches this one protocol and leaves its siblings alone.
    ondel_yfw_datatree *fps = nullptr;
    YFW_MAP_TRY(put(ctx, e, "flow-protocols", nullptr, nullptr, 0, 0, &fps));
    YFW_MAP_TRY(put(ctx, fps, "flow-protocol", nullptr, src, 1, 0, fp));
    return put(ctx, *fp, "flow-protocol", SAMFEL_DLFS, key_src, 1);
}

// Opens the list entry of one direction and hands it back in d, so that the caller can either mark
// it removed or fill in the maps.
zumet direction(yfw_map_ctx ctx, ondel_yfw_datatree *fp, const char *dir, const ondel_yfw_datatree *src,
                ondel_yfw_datatree **d)
{
    YFW_MAP_TRY(put(ctx, fp, "direction", nullptr, src, 1, 0, d));
    return put(ctx, *d, "flow-direction", dir, nullptr, 1);
}

// The monitor map is the same for both directions and for every rate; what tells attachments apart
// is the sampler map in fsm.
zumet attach(yfw_map_ctx ctx, ondel_yfw_datatree *fp, const char *dir, const ondel_yfw_datatree *src, const char *fsm)
{
    ondel_yfw_datatree *d = nullptr;
    YFW_MAP_TRY(direction(ctx, fp, dir, src, &d));
    YFW_MAP_TRY(put(ctx, d, "monitor-info/monitor-map", SAMFEL_FMM, nullptr, 0));
    return put(ctx, d, "monitor-info/sampler-map", fsm, nullptr, 0);
}

// A rate leaf has three states: node null means it was not sent, deleted means it is being
// removed, and a non-empty text means a rate was given. The code below tests text[0] and not
// value, so a parsed 0 still counts as given.
struct Rate {
    uint32_t value = 0;
    char text[256] = {0};
    ondel_yfw_datatree *node = nullptr;
    bool deleted = false;
};

// The text is printed from the parsed number, so the sampler's rate and the sampler's name are
// built from the same value. For a deleted leaf it stays empty.
zumet rate_leaf(yfw_map_ctx ctx, ondel_yfw_datatree *l, Rate *r)
{
    r->node = l;
    if (del(l)) {
        r->deleted = true;
        return 0;
    }
    if (!oc_sampling_sflow_edit_config_util_get_uint32_from_str(value_of(l), &r->value))
        return refuse(ctx, l, SAMFEL_REFUSED);
    snprintf(r->text, sizeof r->text, "%u", r->value);
    return 0;
}

// Whether the existing attachment of one direction is removed (steps 10 and 11).
bool remove_existing(bool attached, bool r, const ondel_yfw_datatree *e, const ondel_yfw_datatree *c, bool cr,
                     const Rate &mine, bool ingress, const Rate &other, bool in_global)
{
    // With nothing known to be attached, just a replaced config asks for a removal.
    if (!attached)
        return cr;
    if (r)
        return true;
    // A create goes on top of what exists, so no removal is written ahead of it.
    if (has_op(e) && e->op == YFW_MAP_OP_CREATE)
        return false;
    if (c && yfw_map_is_request_replace(c))
        return true;
    // This direction has its own rate leaf. A deleted leaf returns false because the caller writes
    // that deletion itself, with the leaf as its source.
    if (mine.node) {
        if (del(mine.node))
            return false;
        if (has_op(mine.node)) {
            if (mine.node->op == YFW_MAP_OP_MERGE)
                return true;
            if (mine.node->op == YFW_MAP_OP_CREATE)
                return false;
            return cr;
        }
        // Without an operation on the leaf, a given rate is reason enough to take out the old
        // attachment first. The last two terms together amount to cr in either direction.
        return mine.text[0] || (ingress && cr) || (!ingress && cr);
    }
    // What remains is an ingress attachment on the global sampler while the request speaks of
    // egress only. Example: such an interface gets an egress rate of 1000 by merge; the ingress
    // attachment was the default and is removed, leaving egress alone. If the egress leaf is being
    // deleted instead, ingress stays.
    if (!ingress || !other.node || !in_global)
        return cr;
    if (cr)
        return true;
    return !del(other.node);
}

// Translates one interface entry into flow-monitor attachments. It reads names and rates, asks the
// data store what is attached now, writes the removals, and then writes the new attachments;
// without any rate the interface falls back to ingress on the global sampler.
zumet interface(yfw_map_ctx ctx, ondel_yfw_datatree *e, ondel_yfw_datatree *t)
{
    YFW_TRC(ctx, "Start");
    ondel_yfw_datatree *c = nullptr, *key_node = nullptr, *cname_node = nullptr;
    const char *key_name = nullptr, *cname = nullptr;
    for (uint32_t i = 0; i < count_of(e); i++) {
        ondel_yfw_datatree *x = &e->children[i];
        if (!x->tag)
            continue;
        if (tag_is(x, "config")) {
            c = x;
        } else if (tag_is(x, "name")) {
            if (del(x))
                return refuse(ctx, x, YFW_MAP_ERR_KEY_DELETE);
            if (!value_of(x))
                return refuse(ctx, x, SAMFEL_REFUSED);
            key_name = value_of(x);
            key_node = x;
        } else {
            return refuse(ctx, x, SAMFEL_REFUSED);
        }
    }
    Rate in, eg;
    bool r = false, cr = false;
    if (c) {
        // r covers a replace on the entry or on its config, cr on the config alone. Both are taken
        // before the entry's operation is rewritten further down, where the replace would be lost.
        r = yfw_map_is_request_replace(e) || yfw_map_is_request_replace(c);
        for (uint32_t i = 0; i < count_of(c); i++) {
            ondel_yfw_datatree *x = &c->children[i];
            if (!x->tag)
                continue;
            zumet s = 0;
            if (tag_is(x, "name")) {
                if (del(x))
                    return refuse(ctx, x, YFW_MAP_ERR_KEY_DELETE);
                if (!value_of(x))
                    return refuse(ctx, x, SAMFEL_REFUSED);
                cname = value_of(x);
                cname_node = x;
            } else if (tag_is(x, "enabled")) {
                const char *v = value_of(x);
                if (del(x) || !v || !(same(v, "true", 256) && strlen(v) == 4))
                    return refuse(ctx, x, SAMFEL_REFUSED);
            } else if (tag_is(x, "ingress-sampling-rate")) {
                s = rate_leaf(ctx, x, &in);
            } else if (tag_is(x, "egress-sampling-rate")) {
                s = rate_leaf(ctx, x, &eg);
            } else {
                return refuse(ctx, x, SAMFEL_REFUSED);
            }
            if (s != 0)
                return s;
        }
        cr = yfw_map_is_request_replace(c);
    } else if (!del(e)) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    // The name in config wins over the list key. If both are present they must be equal, which is
    // checked once the interface is known to exist.
    const char *name = cname ? cname : key_name;
    ondel_yfw_datatree *name_node = cname ? cname_node : key_node;
    if (!name)
        return refuse(ctx, e, YFW_MAP_ERR_LIST_KEY);
    int found = 0, unused = 0, in_att = 0, eg_att = 0, in_global = 0;
    char internal[256] = {0};
    // A listing that fails leaves the interface not found, refused below.
    (void)oc_sampling_sflow_dravo_check_intf_config(name, &found, &unused, &in_att, &eg_att, &in_global, internal);
    if (!found)
        return refuse(ctx, name_node, SAMFEL_REFUSED);
    if (cname && key_name && strncmp(cname, key_name, 256) != 0)
        return refuse(ctx, key_node, SAMFEL_REFUSED);
    if (has_op(e)) {
        if (del(e)) {
            // Only this mapping's flow protocol goes; other flow monitoring of
            // the interface stays.
            ondel_yfw_datatree *ie = nullptr, *fp = nullptr;
            YFW_MAP_TRY(intf_entry(ctx, t, name, &ie));
            YFW_MAP_TRY(flow_protocol(ctx, ie, e, &fp));
            YFW_TRC(ctx, "End");
            return 0;
        }
        // The replace is remembered in r and carried out as explicit removals, so the entry goes
        // on as a merge. Otherwise the writes that use e as their source would carry the replace
        // too.
        if (yfw_map_is_request_replace(e))
            set_op(e, YFW_MAP_OP_MERGE);
    }
    // An interface that is already attached and comes without rates needs no change, unless it is
    // being replaced or this request has already written the removal of its flow protocol.
    // Example: the interfaces container is replaced and the entry holds just a name; fp is found
    // deleted, r becomes true, and the default attachment is written anew below.
    if ((in_att || eg_att) && !(has_op(e) && e->op == YFW_MAP_OP_CREATE) && !in.node && !eg.node) {
        ondel_yfw_datatree *ie = nullptr, *fp = nullptr;
        // Entries not written by this request leave ie and fp null, the answer.
        (void)yfw_map_search_list(ctx, t, &ie, "/interface-configurations/interface-configuration", name,
                                  "interface-name", ifmgr_ns());
        if (ie)
            (void)yfw_map_search_list(ctx, ie, &fp, "flow-protocols/flow-protocol", SAMFEL_DLFS, "flow-protocol",
                                      netflow_ns());
        if (!r && !(fp && del(fp))) {
            YFW_TRC(ctx, "End");
            return 0;
        }
        r = true;
    }
    ondel_yfw_datatree *ie = nullptr;
    YFW_MAP_TRY(intf_entry(ctx, t, name, &ie));
    bool in_removed = false, eg_touched = false;
    // Removals come before the attachments, since both address the same direction entries. The
    // flow protocol above gets a null source here, so that only the direction is marked for
    // removal.
    if (remove_existing(in_att, r, e, c, cr, in, true, eg, in_global)) {
        ondel_yfw_datatree *fp = nullptr, *d = nullptr;
        YFW_MAP_TRY(flow_protocol(ctx, ie, nullptr, &fp));
        YFW_MAP_TRY(direction(ctx, fp, "ingress", e, &d));
        mark_remove(d);
        in_removed = true;
    }
    if (remove_existing(eg_att, r, e, c, cr, eg, false, in, in_global)) {
        ondel_yfw_datatree *fp = nullptr, *d = nullptr;
        YFW_MAP_TRY(flow_protocol(ctx, ie, nullptr, &fp));
        YFW_MAP_TRY(direction(ctx, fp, "egress", e, &d));
        mark_remove(d);
        eg_touched = true;
    }
    ondel_yfw_datatree *fp = nullptr, *d = nullptr;
    YFW_MAP_TRY(flow_protocol(ctx, ie, e, &fp));
    if (in.deleted)
        YFW_MAP_TRY(direction(ctx, fp, "ingress", in.node, &d));
    char fsm[90];
    bool done = false;
    if (eg.deleted) {
        YFW_MAP_TRY(direction(ctx, fp, "egress", eg.node, &d));
        eg_touched = true;
    } else if (eg.text[0]) {
        // The sampler map is named after the rate, so interfaces with equal rates share one map.
        // It is written before the attachment that refers to it.
        oc_sampling_sflow_util_create_fsm_name(eg.value, fsm);
        YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_sampler_map(ctx, e, t, eg.text, fsm, 0));
        YFW_MAP_TRY(attach(ctx, fp, "egress", eg.node, fsm));
        // Both directions are served here when both rates are given; done then keeps the ingress
        // part below from running a second time.
        if (!in.deleted && in.text[0]) {
            oc_sampling_sflow_util_create_fsm_name(in.value, fsm);
            YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_sampler_map(ctx, e, t, in.text, fsm, 0));
            YFW_MAP_TRY(attach(ctx, fp, "ingress", in.node, fsm));
        }
        done = true;
    }
    if (!done) {
        if (in.text[0] && !in.deleted) {
            oc_sampling_sflow_util_create_fsm_name(in.value, fsm);
            YFW_MAP_TRY(oc_sampling_sflow_edit_config_util_add_sampler_map(ctx, e, t, in.text, fsm, 0));
            YFW_MAP_TRY(attach(ctx, fp, "ingress", in.node, fsm));
        } else if ((eg_touched || !eg_att) && (!in_att || in.deleted || in_removed)) {
            YFW_MAP_TRY(attach(ctx, fp, "ingress", nullptr, SAMFEL_FSM_IN));
        }
    }
    YFW_TRC(ctx, "End");
    return 0;
}

}  // namespace samfel_edit

extern "C" zumet oc_sampling_sflow_edit_config_interfaces_handle_top_node_delete(yfw_map_ctx ctx,
                                                                                 const ondel_yfw_datatree *s,
                                                                                 ondel_yfw_datatree *t)
{
    zumet listing = 0;
    zumet written = delete_interfaces(ctx, s, t, &listing);
    // A failed write outranks a failed listing, but either one fails the call.
    return written != 0 ? written : listing;
}

zumet samfel::delete_interfaces(yfw_map_ctx ctx, const ondel_yfw_datatree *s, ondel_yfw_datatree *t, zumet *listing)
{
    // The interfaces are detached first, because their attachments refer to the sampler maps
    // deleted next.
    YFW_MAP_TRY(delete_interface_fmons(ctx, s, t, listing));
    return delete_sampler_maps(ctx, s, t, 0);
}

extern "C" zumet oc_sampling_sflow_edit_config_interfaces_parser_top(yfw_map_ctx ctx, ondel_yfw_datatree *n,
                                                                     ondel_yfw_datatree *t)
{
    if (del(n))
        return oc_sampling_sflow_edit_config_interfaces_handle_top_node_delete(ctx, n, t);
    if (yfw_map_is_request_replace(n)) {
        set_op(n, YFW_MAP_OP_REMOVE);
        // Unlike for the collectors, the listing's status counts here: if the attached interfaces
        // cannot be listed, the replace stops before any new entry is parsed.
        zumet rc = oc_sampling_sflow_edit_config_interfaces_handle_top_node_delete(ctx, n, t);
        set_op(n, YFW_MAP_OP_MERGE);
        if (rc != 0)
            return rc;
    }
    for (uint32_t i = 0; i < count_of(n); i++) {
        ondel_yfw_datatree *e = &n->children[i];
        // Children other than interface entries are passed over here, not refused.
        if (!tag_is(e, "interface"))
            continue;
        zumet s = interface(ctx, e, t);
        if (s != 0)
            return s;
    }
    return 0;
}

extern "C" zumet oc_sampling_sflow_edit_config_interface_handle_single_interface_delete(yfw_map_ctx ctx,
                                                                                        const ondel_yfw_datatree *s,
                                                                                        const char *name,
                                                                                        ondel_yfw_datatree *t)
{
    // The data store names the interface by its internal name.
    char display[256] = "";
    // If the conversion fails, the name is used as it was given, and a null name becomes an empty
    // one.
    if (imc_display_namestring(name, display, sizeof display, 0) != 0)
        snprintf(display, sizeof display, "%s", name ? name : "");
    ondel_yfw_datatree *ie = nullptr, *fps = nullptr, *fp = nullptr;
    YFW_MAP_TRY(intf_entry(ctx, t, display, &ie));
    YFW_MAP_TRY(put(ctx, ie, "flow-protocols", nullptr, nullptr, 0, 0, &fps));
    YFW_MAP_TRY(put(ctx, fps, "flow-protocol", nullptr, nullptr, 1, 0, &fp));
    // The mark sits on the flow protocol entry, so the interface entry and its other flow
    // protocols are left alone. s serves merely as the source of the key leaf.
    mark_remove(fp);
    return put(ctx, fp, "flow-protocol", SAMFEL_DLFS, s, 1);
}

extern "C" zumet oc_sampling_sflow_dravo_find_and_delete_all_interface_fmons(yfw_map_ctx ctx,
                                                                             const ondel_yfw_datatree *s,
                                                                             ondel_yfw_datatree *t)
{
    zumet listing = 0;
    zumet written = delete_interface_fmons(ctx, s, t, &listing);
    return written != 0 ? written : listing;
}

zumet samfel::delete_interface_fmons(yfw_map_ctx ctx, const ondel_yfw_datatree *s, ondel_yfw_datatree *t,
                                     zumet *listing)
{
    *listing = SAMFEL_NO_DRAVO;
    // Nothing can be listed without a connection. That is reported through listing, while the
    // return value speaks of writes alone, so each caller decides whether it matters.
    if (!interface_dravo_connid)
        return 0;
    char pattern[256];
    snprintf(pattern, sizeof pattern, ".*/netflow/.*/.*/%s,.*", SAMFEL_FMM);
    uint32_t count = 0;
    dravo_list_t list = nullptr;
    zumet rc = dravo_find(interface_dravo_connid, pattern, "", &count, &list, 4, 1);
    // From here on, a list that was handed out is freed on each way out of the function.
    if (rc == 0 && list)
        rc = dravo_list_start(list);
    *listing = rc;
    if (rc != 0 || !list || count == 0) {
        if (list)
            dravo_list_free(list);
        return 0;
    }
    std::string last;
    zumet written = 0;
    for (uint32_t i = 0; i < count && written == 0; i++) {
        const char *item = nullptr;
        int32_t type = 0;
        uint32_t len = 0;
        rc = dravo_list_next(list, &item, &type, &len);
        if (rc != 0 || !item)
            break;
        std::string path(item, strnlen(item, 255));
        // Cutting at this component leaves the interface's internal name. Example: an item of the
        // form name/netflow/0xd/0x0/... becomes name.
        size_t cut = path.find("/netflow/");
        if (cut != std::string::npos)
            path.resize(cut);
        // One removal per interface, however many of its items name the map.
        if (path == last)
            continue;
        // Only the previous path is remembered, so duplicates are recognised when the items of an
        // interface follow one another.
        last = path;
        written = oc_sampling_sflow_edit_config_interface_handle_single_interface_delete(ctx, s, path.c_str(), t);
    }
    dravo_list_free(list);
    *listing = rc == DRAVO_ERR_NOT_FOUND ? 0 : rc;
    return written;
}

// Reports whether a name is a known interface and which directions have flow monitoring attached.
// Apart from found, the flags are only set to 1 and never cleared, so the caller must start them
// at 0.
extern "C" zumet oc_sampling_sflow_dravo_check_intf_config(const char *name, int *found, int *, int *in_attached,
                                                           int *eg_attached, int *in_global, char *internal)
{
    char buf[64];
    // An interface counts as found when its name converts to an internal name. The data store is
    // not asked for that.
    if (imc_internal_namestring(name, buf, sizeof buf, 0) != 0 || !buf[0]) {
        *found = 0;
        return 0;
    }
    *found = 1;
    yfw_strncpy_s(__func__, internal, 256, buf, 65);
    // found is already 1 here. A caller that ignores the status then sees an existing interface
    // with nothing attached.
    if (!interface_dravo_connid)
        return SAMFEL_NO_DRAVO;
    char path[257];
    zumet rc = 0;
    // The first pass lists the directions, where 0x0 stands for ingress and 0x1 for egress. The
    // second looks inside ingress to see whether it uses the global maps.
    for (int pass = 0; pass < 2; pass++) {
        snprintf(path, sizeof path, pass == 0 ? "%s/netflow/0xd/" : "%s/netflow/0xd/0x0/", buf);
        uint32_t count = 0;
        dravo_list_t list = nullptr;
        rc = dravo_list(interface_dravo_connid, path, "", &count, &list, 0);
        for (uint32_t i = 0; rc == 0 && list && i < count; i++) {
            const char *item = nullptr;
            int32_t type = 0;
            uint32_t len = 0;
            if (dravo_list_next(list, &item, &type, &len) != 0 || !item)
                break;
            if (pass == 0 && strncmp(item, "0x0", 3) == 0)
                *in_attached = 1;
            if (pass == 0 && strncmp(item, "0x1", 3) == 0)
                *eg_attached = 1;
            // The 35 characters are the whole literal, so the item has to begin with both global
            // map names, and whatever follows them is ignored.
            if (pass == 1 && strncmp(item, "OC-FMM-GLOBAL,OC-FSM-GLOBAL-INGRESS", 35) == 0)
                *in_global = 1;
        }
        if (list)
            dravo_list_free(list);
    }
    return rc;
}
