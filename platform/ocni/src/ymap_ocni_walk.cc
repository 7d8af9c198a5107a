// The network-instance walkers of the stand-in (see ymap_ocni.h).
#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ymap_entry_lookup.h"
#include "ymap_ocni.h"

namespace {

const char *const kOspfNativeNs = "Zorvane-Kelvo-Vesk-ipv4-ospf-cfg";

bool is_read(yfw_map_ctx ctx)
{
    uint32_t k = ctx->request->request_msg->kind;
    return k == YFW_MAP_REQ_GET_CONFIG || k == YFW_MAP_REQ_GET;
}

uint32_t count_of(const ondel_yfw_datatree *n)
{
    return yfw_node_child_count(n);
}

bool tag_is(const ondel_yfw_datatree *n, const char *t) { return n && n->tag && strcmp(n->tag, t) == 0; }

const char *child_value(const ondel_yfw_datatree *n, const char *tag)
{
    for (uint32_t i = 0; i < count_of(n); i++)
        if (tag_is(&n->children[i], tag) && (n->children[i].flags & YFW_NODE_VALUE))
            return n->children[i].value;
    return nullptr;
}

// Whether tag is one of the blank-separated names of keys. Asked per
// child of every list entry walked: the names are read in place.
bool has_key_name(const char *keys, const char *tag)
{
    if (!keys || !tag)
        return false;
    const char *const blanks = " \t\n\v\f\r";
    const size_t want = strlen(tag);
    for (const char *k = keys + strspn(keys, blanks); *k; k += strspn(k, blanks)) {
        size_t n = strcspn(k, blanks);
        if (n == want && memcmp(k, tag, n) == 0)
            return true;
        k += n;
    }
    return false;
}

void mark_keys(ondel_yfw_datatree *e, const char *keys)
{
    for (uint32_t i = 0; i < count_of(e); i++)
        if (has_key_name(keys, e->children[i].tag)) {
            e->children[i].is_key = 1;
            e->children[i].flags2 |= YFW_NODE2_KEY;
        }
}

// True when the entry carries nothing beyond its keys.
bool keys_only(const ondel_yfw_datatree *e, const char *keys)
{
    for (uint32_t i = 0; i < count_of(e); i++)
        if (!has_key_name(keys, e->children[i].tag))
            return false;
    return true;
}

// A table's first row of each path, and the paths with a row below them
// (a row "a/b/c" is below "a" and "a/b"), made on the table's first walk:
// a walk looks up every node's path, and a scan compared it with each row.
struct TableIndex {
    std::unordered_map<std::string_view, const ocni_row *> first;
    std::unordered_set<std::string_view> above;
    bool any = false;  // a row with a path that is not empty
};

const TableIndex &index_of(const ocni_table *t)
{
    thread_local const ocni_table *last = nullptr;
    thread_local const TableIndex *last_index = nullptr;
    if (t == last)
        return *last_index;
    static std::mutex mu;
    static std::unordered_map<const ocni_table *, std::unique_ptr<TableIndex>> made;
    std::lock_guard<std::mutex> g(mu);
    std::unique_ptr<TableIndex> &x = made[t];
    if (!x) {
        x = std::make_unique<TableIndex>();
        for (unsigned i = 0; i < t->count; i++) {
            const char *p = t->rows[i].path;
            if (!p)
                continue;
            std::string_view v(p);
            x->first.emplace(v, &t->rows[i]);
            x->any = x->any || !v.empty();
            for (size_t k = v.find('/'); k != std::string_view::npos && k + 1 < v.size(); k = v.find('/', k + 1))
                x->above.insert(v.substr(0, k));
        }
    }
    last = t;
    last_index = x.get();
    return *x;
}

const ocni_row *row_of(const ocni_table *t, const std::string &rel)
{
    const TableIndex &x = index_of(t);
    auto it = x.first.find(rel);
    return it == x.first.end() ? nullptr : it->second;
}

// Whether some row's path goes on below rel.
bool rows_below(const ocni_table *t, const std::string &rel)
{
    const TableIndex &x = index_of(t);
    return rel.empty() ? x.any : x.above.count(rel) != 0;
}

zumet call_row(yfw_map_ctx ctx, const ocni_row &r, ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    if (!r.fn)
        return 0;
    void *fn = ocni_entry_by_name(r.fn);
    if (!fn) {
        YFW_TRC(ctx, "stand-in: no plug-in serves %s; %s passed over", r.fn, node->tag ? node->tag : "?");
        return 0;
    }
    if (r.kind == OCNI_CONTAINER)
        return reinterpret_cast<yfw_map_cont_hook_fn>(fn)(ctx, node, count_of(node), out);
    return reinterpret_cast<yfw_map_walker_fn>(fn)(ctx, node, out);
}

// A node read or deleted whole: every row below rel, with the node itself.
zumet select_all(yfw_map_ctx ctx, ondel_yfw_datatree *node, const std::string &rel, const ocni_table *t,
                 ondel_yfw_datatree *out)
{
    const std::string below = rel.empty() ? std::string() : rel + "/";
    zumet s = 0;
    for (unsigned i = 0; i < t->count && s == 0; i++) {
        const std::string p = t->rows[i].path;
        if (p.size() > below.size() && p.compare(0, below.size(), below) == 0) {
            s = call_row(ctx, t->rows[i], node, out);
            if (s == YFW_MAP_HANDLED)
                s = 0;
        }
    }
    return s;
}

bool whole(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const ocni_table *t)
{
    if (!t->whole_nodes)
        return false;
    return is_read(ctx) || (yfw_map_is_request_delete(node) && ctx->request->walk_all != 0);
}

zumet walk_children(yfw_map_ctx ctx, ondel_yfw_datatree *node, const std::string &rel, const ocni_table *t,
                    const char *keys, ondel_yfw_datatree *out)
{
    zumet s = 0;
    for (uint32_t i = 0; i < count_of(node) && s == 0; i++) {
        ondel_yfw_datatree *c = &node->children[i];
        if (!c->tag) {
            YFW_ERR(ctx, "Tag name is not available!");
            return YFW_MAP_ERR_NO_CHILDREN;
        }
        const std::string p = rel.empty() ? std::string(c->tag) : rel + "/" + c->tag;
        if (has_key_name(keys, c->tag) && !row_of(t, p))
            continue;
        s = ocni_walk_table(ctx, c, p.c_str(), t, out);
    }
    return s;
}

}  // namespace

extern "C" void *ocni_entry_by_name(const char *name) { return ymap_entry_lookup(name); }

extern "C" zumet ocni_walk_table(yfw_map_ctx ctx, ondel_yfw_datatree *node, const char *rel_c, const ocni_table *t,
                                 ondel_yfw_datatree *out)
{
    const std::string rel = rel_c ? rel_c : "";
    const ocni_row *r = row_of(t, rel);
    const bool has_children = count_of(node) != 0;
    if (r && r->kind == OCNI_DELETES) {
        if (!is_read(ctx) && yfw_map_is_request_delete(node)) {
            zumet d = 0;
            for (unsigned i = 0; i < t->count && d == 0; i++)
                if (rel == t->rows[i].path && t->rows[i].kind == OCNI_DELETES) {
                    d = call_row(ctx, t->rows[i], node, out);
                    if (d == YFW_MAP_HANDLED)
                        d = 0;
                }
            return d;
        }
        r = nullptr;
    }
    if (r && r->kind == OCNI_LEAF)
        return call_row(ctx, *r, node, out);
    if (!r && !has_children && !rows_below(t, rel)) {
        // A leaf without a row of its own.
        if (t->fallback) {
            const ocni_row fb{rel_c, OCNI_LEAF, t->fallback, nullptr};
            return call_row(ctx, fb, node, out);
        }
        YFW_TRC(ctx, "stand-in: %s is not mapped", node->tag ? node->tag : "?");
        return 0;
    }
    zumet s = 0;
    if (r && r->kind == OCNI_LIST) {
        mark_keys(node, r->keys);
        yfw_map_add_to_node_hierarchy(ctx, node, YFW_MAP_LEVEL_LIST_ENTRY);
        s = call_row(ctx, *r, node, out);
        if (s == 0 && keys_only(node, r->keys) && whole(ctx, node, t))
            s = select_all(ctx, node, rel, t, out);
        else if (s == 0)
            s = walk_children(ctx, node, rel, t, r->keys, out);
        yfw_map_remove_from_node_hierarchy(ctx, node);
        return s == YFW_MAP_HANDLED ? 0 : s;
    }
    if (r)
        s = call_row(ctx, *r, node, out);
    if (s == YFW_MAP_HANDLED)
        return 0;
    if (s != 0)
        return s;
    yfw_map_add_to_node_hierarchy(ctx, node, YFW_MAP_LEVEL_CONTAINER);
    if (!has_children && whole(ctx, node, t))
        s = select_all(ctx, node, rel, t, out);
    else
        s = walk_children(ctx, node, rel, t, nullptr, out);
    yfw_map_remove_from_node_hierarchy(ctx, node);
    return s;
}

extern "C" const char *ymap_oc_ni_get_vrf_name(yfw_map_ctx ctx, const ondel_yfw_datatree *node)
{
    (void)node;
    char *v = nullptr;
    yfw_map_get_node_info(ctx, "/network-instances/network-instance", "name", &v);
    return v;
}

namespace {

using ProtoFn = zumet (*)(yfw_map_ctx, const ondel_yfw_datatree *, ondel_yfw_datatree *, const char *, const char *);

// The protocol callbacks, then the OSPF table below the entry.
zumet walk_protocol(yfw_map_ctx ctx, ondel_yfw_datatree *p, const char *ni, ondel_yfw_datatree *out)
{
    mark_keys(p, "identifier name");
    const char *name = child_value(p, "name");
    yfw_map_add_to_node_hierarchy(ctx, p, YFW_MAP_LEVEL_LIST_ENTRY);
    zumet s = 0;
    auto list = reinterpret_cast<ProtoFn>(ocni_entry_by_name("oc_process_ospf_protocol_list"));
    auto entry = reinterpret_cast<ProtoFn>(ocni_entry_by_name("oc_process_ospf_protocol"));
    if (!list || !entry) {
        YFW_TRC(ctx, "stand-in: no plug-in serves OSPF; protocol entry passed over");
    } else {
        s = list(ctx, p, out, ni, name);
        if (s == 0)
            s = entry(ctx, p, out, ni, name);
        const ocni_table *t = ocni_ospf_oc_table();
        // A protocol entry deleted whole is the protocol callback's alone.
        if (s == 0 && keys_only(p, "identifier name") && is_read(ctx))
            s = select_all(ctx, p, "", t, out);
        else if (s == 0)
            s = walk_children(ctx, p, "", t, "identifier name", out);
    }
    yfw_map_remove_from_node_hierarchy(ctx, p);
    return s;
}

// A read of a whole network instance (or of all): the protocol entry
// callback and every OSPF row, with the node read.
zumet read_whole(yfw_map_ctx ctx, ondel_yfw_datatree *n, const char *ni, ondel_yfw_datatree *out)
{
    auto list = reinterpret_cast<ProtoFn>(ocni_entry_by_name("oc_process_ospf_protocol_list"));
    zumet s = list ? list(ctx, n, out, ni, nullptr) : 0;
    return s == 0 ? select_all(ctx, n, "", ocni_ospf_oc_table(), out) : s;
}

// A node without an operation of its own takes its parent's delete or
// remove, as the request means it, so that each callback below a deleted
// entry sees the delete on the node it is handed.
void inherit_deletes(ondel_yfw_datatree *n, uint32_t op)
{
    if (!(n->flags & YFW_NODE_OP) && (op == YFW_MAP_OP_DELETE || op == YFW_MAP_OP_REMOVE)) {
        n->op = op;
        n->flags |= YFW_NODE_OP;
    }
    for (uint32_t i = 0; i < count_of(n); i++)
        inherit_deletes(&n->children[i], (n->flags & YFW_NODE_OP) ? n->op : op);
}

// The policy-forwarding container: its table's rows, found in the
// plug-in that serves them.
zumet walk_policy_forwarding(yfw_map_ctx ctx, ondel_yfw_datatree *pf, ondel_yfw_datatree *out)
{
    if (!ocni_entry_by_name("pf_oc_vesk_policies")) {
        YFW_TRC(ctx, "stand-in: no plug-in serves policy forwarding; %s passed over", pf->tag);
        return 0;
    }
    if (!is_read(ctx))
        inherit_deletes(pf, YFW_MAP_OP_MERGE);
    // A list deleted whole, without entries: its list callback once, with
    // the list's container and default_walk set.
    static const struct {
        const char *container, *fn;
    } kWhole[] = {{"interfaces", "pf_oc_vesk_interface_list"}, {"afi", "pf_oc_vesk_afi_list"}};
    zumet s = 0;
    yfw_map_add_to_node_hierarchy(ctx, pf, YFW_MAP_LEVEL_CONTAINER);
    for (uint32_t i = 0; i < count_of(pf) && s == 0; i++) {
        ondel_yfw_datatree *c = &pf->children[i];
        bool done = false;
        for (const auto &w : kWhole)
            if (tag_is(c, w.container) && count_of(c) == 0 && !is_read(ctx) && yfw_map_is_request_delete(c)) {
                auto fn = reinterpret_cast<yfw_map_walker_fn>(ocni_entry_by_name(w.fn));
                const uint32_t saved = ctx->request->default_walk;
                ctx->request->default_walk = 1;
                s = fn ? fn(ctx, c, out) : 0;
                ctx->request->default_walk = saved;
                if (s == YFW_MAP_HANDLED)
                    s = 0;
                done = true;
            }
        if (!done)
            s = ocni_walk_table(ctx, c, c->tag ? c->tag : "", ocni_pf_oc_table(), out);
    }
    yfw_map_remove_from_node_hierarchy(ctx, pf);
    return s;
}

zumet walk_instance(yfw_map_ctx ctx, ondel_yfw_datatree *e, ondel_yfw_datatree *out)
{
    mark_keys(e, "name");
    const char *ni = child_value(e, "name");
    yfw_map_add_to_node_hierarchy(ctx, e, YFW_MAP_LEVEL_LIST_ENTRY);
    zumet s = 0;
    if (keys_only(e, "name") && is_read(ctx))
        s = read_whole(ctx, e, ni, out);
    for (uint32_t i = 0; i < count_of(e) && s == 0; i++) {
        ondel_yfw_datatree *c = &e->children[i];
        if (tag_is(c, "policy-forwarding")) {
            s = walk_policy_forwarding(ctx, c, out);
            continue;
        }
        if (!tag_is(c, "protocols")) {
            if (!tag_is(c, "name"))
                YFW_TRC(ctx, "stand-in: %s is not mapped", c->tag ? c->tag : "?");
            continue;
        }
        yfw_map_add_to_node_hierarchy(ctx, c, YFW_MAP_LEVEL_CONTAINER);
        for (uint32_t j = 0; j < count_of(c) && s == 0; j++) {
            if (tag_is(&c->children[j], "protocol"))
                s = walk_protocol(ctx, &c->children[j], ni, out);
        }
        yfw_map_remove_from_node_hierarchy(ctx, c);
    }
    yfw_map_remove_from_node_hierarchy(ctx, e);
    return s;
}

}  // namespace

extern "C" zumet ymap_ov_ocni_openconfignetworkinstance_lvla_network_instances(yfw_map_ctx ctx,
                                                                               const ondel_yfw_datatree *node,
                                                                               ondel_yfw_datatree *out)
{
    YFW_MAP_ENTER_LINE(ctx, __func__, "Start (network-instances stand-in)", node, out);
    ondel_yfw_datatree *n = const_cast<ondel_yfw_datatree *>(node);
    // Deletes of whole entries expand into their children.
    const uint32_t saved = ctx->request->walk_all;
    if (!is_read(ctx) && saved == 0)
        ctx->request->walk_all = 1;
    yfw_map_add_to_node_hierarchy(ctx, n, YFW_MAP_LEVEL_CONTAINER);
    zumet s = 0;
    if (count_of(n) == 0 && is_read(ctx))
        s = read_whole(ctx, n, nullptr, out);
    for (uint32_t i = 0; i < count_of(n) && s == 0; i++) {
        ondel_yfw_datatree *x = &n->children[i];
        if (tag_is(x, "network-instance"))
            s = walk_instance(ctx, x, out);
        else
            YFW_TRC(ctx, "stand-in: %s is not mapped", x->tag ? x->tag : "?");
    }
    yfw_map_remove_from_node_hierarchy(ctx, n);
    ctx->request->walk_all = saved;
    YFW_TRC(ctx, "End");
    return s;
}

namespace {

zumet walk_frame(yfw_map_ctx ctx, ondel_yfw_datatree *f, const char *keys, ondel_yfw_datatree *out)
{
    return walk_children(ctx, f, "", ocni_ospf_native_table(), keys, out);
}

zumet walk_process(yfw_map_ctx ctx, ondel_yfw_datatree *p, ondel_yfw_datatree *out)
{
    mark_keys(p, "process-name");
    yfw_map_add_to_node_hierarchy(ctx, p, YFW_MAP_LEVEL_LIST_ENTRY);
    uint8_t before = ctx->request->output_list_count;
    yfw_add_to_output_list_ctx(ctx, p, out);
    const bool recorded = ctx->request->output_list_count > before;
    zumet s = 0;
    auto sel = reinterpret_cast<yfw_map_walker_fn>(ocni_entry_by_name("vesk_ospf_oc_protocol_list_selection"));
    auto vrf = reinterpret_cast<yfw_map_walker_fn>(ocni_entry_by_name("vesk_ospf_vrf"));
    if (!sel || !vrf) {
        YFW_TRC(ctx, "stand-in: no plug-in serves OSPF; process passed over");
    } else {
        s = sel(ctx, p, out);
        for (uint32_t i = 0; i < count_of(p) && s == 0; i++) {
            ondel_yfw_datatree *c = &p->children[i];
            if (!tag_is(c, "default-vrf"))
                continue;
            yfw_map_add_to_node_hierarchy(ctx, c, YFW_MAP_LEVEL_CONTAINER);
            s = walk_frame(ctx, c, nullptr, out);
            yfw_map_remove_from_node_hierarchy(ctx, c);
        }
        for (uint32_t i = 0; i < count_of(p) && s == 0; i++) {
            ondel_yfw_datatree *vrfs = &p->children[i];
            if (!tag_is(vrfs, "vrfs"))
                continue;
            yfw_map_add_to_node_hierarchy(ctx, vrfs, YFW_MAP_LEVEL_CONTAINER);
            for (uint32_t j = 0; j < count_of(vrfs) && s == 0; j++) {
                ondel_yfw_datatree *v = &vrfs->children[j];
                if (!tag_is(v, "vrf"))
                    continue;
                mark_keys(v, "vrf-name");
                yfw_map_add_to_node_hierarchy(ctx, v, YFW_MAP_LEVEL_LIST_ENTRY);
                uint8_t b2 = ctx->request->output_list_count;
                yfw_add_to_output_list_ctx(ctx, v, out);
                const bool rec2 = ctx->request->output_list_count > b2;
                s = vrf(ctx, v, out);
                // Handled: this VRF is passed over whole, the next ones walked.
                if (s == YFW_MAP_HANDLED)
                    s = 0;
                else if (s == 0)
                    s = walk_frame(ctx, v, "vrf-name", out);
                if (rec2)
                    yfw_remove_from_output_list_ctx(ctx, v, out);
                yfw_map_remove_from_node_hierarchy(ctx, v);
            }
            yfw_map_remove_from_node_hierarchy(ctx, vrfs);
        }
    }
    if (recorded)
        yfw_remove_from_output_list_ctx(ctx, p, out);
    yfw_map_remove_from_node_hierarchy(ctx, p);
    return s;
}

}  // namespace

extern "C" zumet ymap_vo_ocni_vesk_ospf_lvla_ospf(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                  ondel_yfw_datatree *out)
{
    YFW_MAP_ENTER_LINE(ctx, __func__, "Start (native OSPF stand-in)", node, out);
    (void)kOspfNativeNs;
    ondel_yfw_datatree *n = const_cast<ondel_yfw_datatree *>(node);
    yfw_map_add_to_node_hierarchy(ctx, n, YFW_MAP_LEVEL_CONTAINER);
    zumet s = 0;
    for (uint32_t i = 0; i < count_of(n) && s == 0; i++) {
        ondel_yfw_datatree *procs = &n->children[i];
        if (!tag_is(procs, "processes"))
            continue;
        yfw_map_add_to_node_hierarchy(ctx, procs, YFW_MAP_LEVEL_CONTAINER);
        for (uint32_t j = 0; j < count_of(procs) && s == 0; j++)
            if (tag_is(&procs->children[j], "process"))
                s = walk_process(ctx, &procs->children[j], out);
        yfw_map_remove_from_node_hierarchy(ctx, procs);
    }
    yfw_map_remove_from_node_hierarchy(ctx, n);
    YFW_TRC(ctx, "End");
    return s;
}

namespace {

zumet pf_native_root(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const ocni_table *t, ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start (native %s stand-in)", node && node->tag ? node->tag : "?");
    if (!node || !out) {
        YFW_ERR(ctx, "Invalid arguments passed!");
        yfw_oc_error_path(ctx);
        return YFW_MAP_ERR_INVALID_ARGS;
    }
    zumet s = 0;
    if (!ocni_entry_by_name("pf_vesk_oc_rule_list"))
        YFW_TRC(ctx, "stand-in: no plug-in serves policy forwarding; %s passed over", node->tag ? node->tag : "?");
    else
        s = ocni_walk_table(ctx, const_cast<ondel_yfw_datatree *>(node), "", t, out);
    // The rule or address family left current by the plug-in ends with the walk.
    yfw_map_free_trim_path_list_ctx(ctx);
    YFW_TRC(ctx, "End");
    return s;
}

}  // namespace

extern "C" zumet ymap_vo_ocni_vesk_ifmgr_lvla_interfaceconfigurations(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                      ondel_yfw_datatree *out)
{
    return pf_native_root(ctx, node, ocni_pf_intf_table(), out);
}

extern "C" zumet ymap_vo_ocni_vesk_pbrvrfpolicy_lvla_vrfpolicy(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                               ondel_yfw_datatree *out)
{
    return pf_native_root(ctx, node, ocni_pf_vrf_table(), out);
}

extern "C" zumet ymap_vo_ocni_vesk_policymgr_lvla_policymanager(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                ondel_yfw_datatree *out)
{
    YFW_MAP_ENTER_LINE(ctx, __func__, "Start (native policy-manager stand-in)", node, out);
    zumet s = 0;
    if (!ocni_entry_by_name("pf_vesk_oc_rule_list"))
        YFW_TRC(ctx, "stand-in: no plug-in serves policy forwarding; %s passed over", node->tag ? node->tag : "?");
    else
        s = ocni_walk_table(ctx, const_cast<ondel_yfw_datatree *>(node), "", ocni_pf_native_table(), out);
    // The rule left current by the plug-in's stitch ends with the walk.
    yfw_map_free_trim_path_list_ctx(ctx);
    YFW_TRC(ctx, "End");
    return s;
}

namespace {

// The native policy-forwarding operational tree, level by level down to a
// rule: containers pass through, each list entry is named by its key and
// has its OpenConfig counterpart made current in the output (network
// instance by name, policy by id, rule by sequence id), so that the state
// leaves below the rule land in it.
struct OperLevel {
    const char *tag;
    const char *key;      // nullptr: a container
    const char *oc_list;  // the OpenConfig list made current, relative to the last one
    const char *oc_key;
};
const OperLevel kOperLevels[] = {
    {"network-instances", nullptr, nullptr, nullptr},
    {"network-instance", "name", "/network-instances/network-instance", "name"},
    {"policy-forwarding", nullptr, nullptr, nullptr},
    {"policies", nullptr, nullptr, nullptr},
    {"policy", "policy-id", "/policy-forwarding/policies/policy", "policy-id"},
    {"ruleses", nullptr, nullptr, nullptr},
    {"rules", "sequence-id", "rules/rule", "sequence-id"},
};
const unsigned kOperDepth = sizeof kOperLevels / sizeof kOperLevels[0];

zumet walk_oper(yfw_map_ctx ctx, ondel_yfw_datatree *n, unsigned level, const char *own_key, ondel_yfw_datatree *oc,
                ondel_yfw_datatree *out)
{
    zumet s = 0;
    for (uint32_t i = 0; i < count_of(n) && s == 0; i++) {
        ondel_yfw_datatree *c = &n->children[i];
        const OperLevel &l = kOperLevels[level];
        if (!tag_is(c, l.tag)) {
            if (!own_key || !tag_is(c, own_key))
                YFW_TRC(ctx, "stand-in: %s is not mapped", c->tag ? c->tag : "?");
            continue;
        }
        if (!l.key) {
            yfw_map_add_to_node_hierarchy(ctx, c, YFW_MAP_LEVEL_CONTAINER);
            s = walk_oper(ctx, c, level + 1, nullptr, oc, out);
            yfw_map_remove_from_node_hierarchy(ctx, c);
            continue;
        }
        const char *key = child_value(c, l.key);
        if (!key) {
            YFW_TRC(ctx, "stand-in: %s without its %s passed over", l.tag, l.key);
            continue;
        }
        mark_keys(c, l.key);
        ondel_yfw_datatree *entry = nullptr;
        s = yfw_map_search_or_add_list(ctx, oc ? oc : out, &entry, l.oc_list, key, l.oc_key, OCNI_NS);
        if (s != 0 || !entry)
            return s != 0 ? s : YFW_MAP_ERR_INVALID_ARGS;
        yfw_map_add_to_node_hierarchy(ctx, c, YFW_MAP_LEVEL_LIST_ENTRY);
        if (level + 1 < kOperDepth) {
            s = walk_oper(ctx, c, level + 1, l.key, entry, out);
        } else {
            ctx->request->plist = entry;
            s = walk_children(ctx, c, "", ocni_pf_oper_table(), l.key, out);
        }
        yfw_map_remove_from_node_hierarchy(ctx, c);
    }
    return s;
}

}  // namespace

extern "C" zumet ymap_vo_ocni_vesk_privateocnipfoper_lvla_ocnipf(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                 ondel_yfw_datatree *out)
{
    YFW_MAP_ENTER_LINE(ctx, __func__, "Start (native ocni-pf stand-in)", node, out);
    zumet s = 0;
    ondel_yfw_datatree *n = const_cast<ondel_yfw_datatree *>(node);
    if (!ocni_entry_by_name("pf_vesk_oc_state_l2_ethertype")) {
        YFW_TRC(ctx, "stand-in: no plug-in serves policy forwarding; %s passed over", node->tag ? node->tag : "?");
    } else {
        yfw_map_add_to_node_hierarchy(ctx, n, YFW_MAP_LEVEL_CONTAINER);
        s = walk_oper(ctx, n, 0, nullptr, nullptr, out);
        yfw_map_remove_from_node_hierarchy(ctx, n);
    }
    ctx->request->plist = nullptr;
    YFW_TRC(ctx, "End");
    return s;
}
