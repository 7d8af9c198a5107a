// Hand-written callbacks of IETF routing to native: the VRF of a routing
// instance's name and interfaces, the static-route container by instance
// type, and the hand-over of static routes and OSPF to the outside IETF
// mapping libraries.
#include <string.h>

#include "ietfrtg.h"
#include "yfw_map.h"
#include "ymap_engine.h"

namespace {

#define RADDLE_ENTER(ctx, node, out) YFW_MAP_ENTER(ctx, node, out)

const char kInstance[] = "/routing/routing-instance";
const char kProtocol[] = "/routing/routing-instance/routing-protocols/routing-protocol";

uint32_t kind(yfw_map_ctx ctx) { return ctx->request->request_msg->kind; }
bool is_read(yfw_map_ctx ctx) { return kind(ctx) == YFW_MAP_REQ_GET_CONFIG || kind(ctx) == YFW_MAP_REQ_GET; }
const char *value_of(const ondel_yfw_datatree *n) { return (n->flags & YFW_NODE_VALUE) ? n->value : nullptr; }
bool is_delete_op(uint32_t op) { return op == YFW_MAP_OP_DELETE || op == YFW_MAP_OP_REMOVE; }

// A key of the enclosing entry, or dflt.
const char *key_of(yfw_map_ctx ctx, const char *list, const char *key, const char *dflt)
{
    char *v = nullptr;
    v = yfw_map_node_value(ctx, list, key);
    return v ? v : dflt;
}

zumet add(yfw_map_ctx ctx, ondel_yfw_datatree *out, const char *path, const char *module, const char *value,
          const ondel_yfw_datatree *src, int list_flag, int last_flag = 0)
{
    return yfw_map_datatree_add_path_flagged(ctx, out, path, yfw_map_native_ns(module), value, src, nullptr, list_flag,
                                             last_flag);
}

// An edit that deletes or removes the container tagged tag itself (not a
// parent node handed down in a whole-tree walk).
bool whole_delete_of(yfw_map_ctx ctx, const ondel_yfw_datatree *node, const char *tag)
{
    return !is_read(ctx) && yfw_map_is_request_delete(node) && node->tag && strcmp(node->tag, tag) == 0;
}

// A request this mapping cannot carry out: the error line, the client's
// message, the node as error node and the error path; 0xaaf2f400.
zumet refuse(yfw_map_ctx ctx, const char *fn, const ondel_yfw_datatree *node, const char *line, const char *message)
{
    YFW_ERR_AT(ctx, fn, "%s", line);
    if (yfw_map_request *r = ctx->request) {
        if (r->error_message)
            ovra_named_free(r->error_message);
        r->error_message = yfw_strdup(message, "YFW MAP");
    }
    ymap_set_error_node(ctx, node->tag);
    yfw_oc_error_path(ctx);
    return YFW_MAP_ERR_INVALID_VALUE;
}

const char kIfmgr[] = "Zorvane-Kelvo-Vesk-ifmgr-cfg";
const char kWelk[] = "Zorvane-Kelvo-Vesk-infra-welk-cfg";
const char kStatic[] = "Zorvane-Kelvo-Vesk-ip-static-cfg";
const char kOspf4[] = "Zorvane-Kelvo-Vesk-ipv4-ospf-cfg";
const char kOspf6[] = "Zorvane-Kelvo-Vesk-ipv6-ospf-cfg";

}  // namespace

extern "C" {

// The interfaces container of a routing instance. Its delete or remove
// would take every interface out of the instance's VRF, and the request
// names no interface to write that for (the children of a deleted
// container are not deleted on their own, so they would be put into the
// VRF instead): it is refused, and nothing below it is written. Called
// with another node (a whole-tree delete walks its subtree with it), it
// accepts it.
zumet ymap_iv_ietf_rtg_ietfrouting_cont_lvla_routing_routinginstance_interfaces(yfw_map_ctx ctx,
                                                                               const ondel_yfw_datatree *node,
                                                                               unsigned int count,
                                                                               ondel_yfw_datatree *out)
{
    (void)count;
    RADDLE_ENTER(ctx, node, out);
    zumet s = 0;
    if (whole_delete_of(ctx, node, "interfaces"))
        s = refuse(ctx, __func__, node, "A routing instance's interfaces are deleted one by one.",
                   "Delete each interface of the routing instance by name: the interfaces container cannot be "
                   "deleted whole.");
    YFW_TRC(ctx, "End");
    return s;
}

// The routing-protocols container of a routing instance. Deleted bare, it
// is walked whole; deleted with protocol entries, those entries carry no
// delete of their own and would be written as edits (an OSPF process
// created and started), so it is refused.
zumet ymap_iv_ietf_rtg_ietfrouting_cont_lvla_routing_routinginstance_routingprotocols(yfw_map_ctx ctx,
                                                                                     const ondel_yfw_datatree *node,
                                                                                     unsigned int count,
                                                                                     ondel_yfw_datatree *out)
{
    RADDLE_ENTER(ctx, node, out);
    zumet s = 0;
    if (count > 0 && whole_delete_of(ctx, node, "routing-protocols"))
        s = refuse(ctx, __func__, node, "A routing-protocols container deleted with its entries.",
                   "Delete each routing protocol by its type and name, or the routing-protocols container "
                   "without entries.");
    YFW_TRC(ctx, "End");
    return s;
}

// An interface of a routing instance: an active native interface in the
// instance's VRF. A delete takes the interface out of the VRF only.
zumet ymap_iv_ietf_rtg_ietfrouting_man_leaf_lvla_routing_interfaces_interface(yfw_map_ctx ctx,
                                                                             const ondel_yfw_datatree *node,
                                                                             ondel_yfw_datatree *out)
{
    static const char cfg[] = "/interface-configurations/interface-configuration";
    RADDLE_ENTER(ctx, node, out);
    zumet s = 0;
    if (!is_read(ctx) && yfw_map_is_request_delete(node)) {
        // A whole subtree walked for its delete names no interface.
        if (value_of(node)) {
            YFW_MAP_TRY(add(ctx, out, cfg, kIfmgr, nullptr, nullptr, 1));
            YFW_MAP_TRY(add(ctx, out, "/interface-configurations/interface-configuration/interface-name", kIfmgr,
                            value_of(node), nullptr, 0));
            const char *vrf = key_of(ctx, kInstance, "name", nullptr);
            s = add(ctx, out, "/interface-configurations/interface-configuration/vrf", kWelk, vrf, node, 0, 1);
        }
        YFW_TRC(ctx, "End");
        return s;
    }
    const ondel_yfw_datatree *src = is_read(ctx) ? nullptr : node;
    YFW_MAP_TRY(add(ctx, out, cfg, kIfmgr, nullptr, nullptr, 1));
    YFW_MAP_TRY(add(ctx, out, "/interface-configurations/interface-configuration/interface-name", kIfmgr, value_of(node),
                    src, 0));
    YFW_MAP_TRY(add(ctx, out, "/interface-configurations/interface-configuration/active", kIfmgr, "act", src, 0));
    const char *vrf = key_of(ctx, kInstance, "name", nullptr);
    s = add(ctx, out, "/interface-configurations/interface-configuration/vrf", kWelk, vrf, src, 0, 1);
    YFW_TRC(ctx, "End");
    return s;
}

// A routing instance's name: the native VRF, created in an edit unless it
// is "default". Nothing is created while the instance is being deleted.
zumet ymap_iv_ietf_rtg_ietfrouting_man_leaf_lvla_routing_routinginstance_name(yfw_map_ctx ctx,
                                                                             const ondel_yfw_datatree *node,
                                                                             ondel_yfw_datatree *out)
{
    RADDLE_ENTER(ctx, node, out);
    const char *v = value_of(node);
    zumet s;
    if (is_read(ctx)) {
        s = add(ctx, out, "/vrfs/vrf/vrf-name", kWelk, v, nullptr, 0);
    } else {
        const bool del = yfw_map_is_request_delete(node) || is_delete_op(ctx->list_node_edit_op);
        s = add(ctx, out, "/vrfs/vrf/vrf-name", kWelk, v, node, 0);
        if (!del && !(v && strcmp(v, "default") == 0))
            s = add(ctx, out, "/vrfs/vrf/create", kWelk, "", node, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}

int ymap_iv_ietf_rtg_ietfrouting_cont_lvla_routing_routingprotocol_staticroutes_handle_when(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node)
{
    YFW_MAP_ASSERT_CTX(ctx);
    if (!node) {
        YFW_TRC(ctx, "No valid input to validate when statement ");
        return 1;
    }
    return 0;
}

// The static-route container of the default VRF or of the named VRF, by
// the instance's type. Deleted with routes listed, it is refused: the
// routes carry no delete of their own and would be handed on as edits
// after the container's delete.
zumet ymap_iv_ietf_rtg_ietfrouting_man_cont_lvla_routing_routingprotocol_staticroutes(yfw_map_ctx ctx,
                                                                                     const ondel_yfw_datatree *node,
                                                                                     unsigned int count,
                                                                                     ondel_yfw_datatree *out)
{
    RADDLE_ENTER(ctx, node, out);
    if (count > 0 && whole_delete_of(ctx, node, "static-routes")) {
        const zumet s = refuse(ctx, __func__, node, "A static-routes container deleted with its routes.",
                               "Delete each static route by its prefix, or the static-routes container without "
                               "routes.");
        YFW_TRC(ctx, "End");
        return s;
    }
    const char *name = key_of(ctx, kInstance, "name", "default");
    const char *type = key_of(ctx, kInstance, "type", nullptr);
    const bool dflt = !type || strcmp(type, "default-routing-instance") == 0;
    const bool vrf = type && strcmp(type, "vrf-routing-instance") == 0;
    yfw_map_request *r = ctx->request;
    auto vrf_pair = [&](const ondel_yfw_datatree *src) {
        YFW_MAP_TRY(add(ctx, out, "/router-static/vrfs/vrf", kStatic, value_of(node), src, 1));
        return add(ctx, out, "/router-static/vrfs/vrf/vrf-name", kStatic, name, nullptr, 1);
    };
    zumet s = 0;
    if (is_read(ctx)) {
        if (dflt)
            s = add(ctx, out, "/router-static/default-vrf", kStatic, nullptr, nullptr, 0);
        if (!type || vrf)
            s = vrf_pair(nullptr);
    } else if (!yfw_map_is_request_delete(node)) {
        if (dflt)
            s = add(ctx, out, "/router-static/default-vrf", kStatic, nullptr, nullptr, 0);
        else if (vrf)
            s = vrf_pair(nullptr);
    } else if (r->walk_all == 0) {
        if (dflt)
            s = add(ctx, out, "/router-static/default-vrf", kStatic, nullptr, node, 0);
        else if (vrf)
            s = vrf_pair(node);
    } else {
        // The walk-all word is held at 0 across the write and ends at 1.
        if (vrf) {
            s = vrf_pair(node);
        } else {
            r->walk_all = 0;
            s = add(ctx, out, dflt ? "/router-static/default-vrf" : "/router-static", kStatic, nullptr, node, 0);
            r->walk_all = 1;
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

// IPv4 and IPv6 static routes go to the outside static-route library; a
// read does not report its failure.
zumet ymap_iv_ietf_rtg_ietfrouting_lvla_routing_routingprotocol_staticroutes_parse_augments(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    RADDLE_ENTER(ctx, node, out);
    zumet s = 0;
    if (yfw_map_do_these_match(node->ns, "urn:ietf:params:xml:ns:yang:ietf-ipv4-unicast-routing"))
        s = ymap_iv_ietf_static_ietfipv4unicastrouting_augment_lvla_static_routes(ctx, node, out);
    else if (yfw_map_do_these_match(node->ns, "urn:ietf:params:xml:ns:yang:ietf-ipv6-unicast-routing"))
        s = ymap_iv_ietf_static_ietfipv6unicastrouting_augment_lvla_static_routes(ctx, node, out);
    if (is_read(ctx))
        s = 0;
    YFW_TRC(ctx, "End");
    return s;
}

// OSPF goes to the outside OSPF library, with the native process written
// around it. A delete writes nothing of its own: every native write here
// is a plain one and would start or re-create the process.
zumet ymap_iv_ietf_rtg_ietfrouting_lvla_routing_routingprotocols_routingprotocol_parse_augments(
    yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)
{
    static const char proc[] = "/ospf/processes/process/process-name";
    RADDLE_ENTER(ctx, node, out);
    const char *inst = key_of(ctx, kInstance, "name", nullptr);
    const char *itype = key_of(ctx, kInstance, "type", nullptr);
    const char *pname = key_of(ctx, kProtocol, "name", nullptr);
    const char *ptype = key_of(ctx, kProtocol, "type", nullptr);
    zumet s = 0;
    if (!yfw_map_do_these_match(node->ns, "urn:ietf:params:xml:ns:yang:ietf-ospf")) {
        // another module: nothing
    } else if (ptype && yfw_map_do_these_match(ptype, "ospfv2")) {
        if (yfw_map_is_request_delete(node)) {
            s = ymap_iv_ietf_ospf_ietfospf_augment_lvla_routing_protocol(ctx, node, out);
        } else {
            YFW_MAP_TRY(add(ctx, out, proc, kOspf4, pname, nullptr, 0));
            YFW_MAP_TRY(add(ctx, out, "/ospf/processes/process/start", kOspf4, nullptr, nullptr, 0));
            s = ymap_iv_ietf_ospf_ietfospf_augment_lvla_routing_protocol(ctx, node, out);
            if (itype && strcmp(itype, "default-routing-instance") == 0) {
                s = add(ctx, out, "/ospf/processes/process/default-vrf", kOspf4, nullptr, nullptr, 0);
            } else if (itype && strcmp(itype, "vrf-routing-instance") == 0) {
                YFW_MAP_TRY(add(ctx, out, "/ospf/processes/process/vrfs", kOspf4, value_of(node), nullptr, 0));
                s = add(ctx, out, "/ospf/processes/process/vrfs/vrf/vrf-name", kOspf4, inst, nullptr, 1);
            }
        }
    } else if (ptype && yfw_map_do_these_match(ptype, "ospfv3")) {
        // Its status is not used: the process name written after it is the result.
        (void)ymap_iv_ietf_ospf_ietfospf_augment_lvla_routing_protocol(ctx, node, out);
        s = add(ctx, out, proc, kOspf6, pname, nullptr, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}

// The instance's type and the protocol's keys are accepted; the hooks
// above read them as keys.
zumet ymap_iv_ietf_rtg_ietfrouting_leaf_lvla_routing_routinginstance_type(yfw_map_ctx ctx, const ondel_yfw_datatree *,
                                                                         ondel_yfw_datatree *)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    YFW_TRC(ctx, "End");
    return 0;
}

zumet ymap_iv_ietf_rtg_ietfrouting_leaf_lvla_routing_routingprotocol_type(yfw_map_ctx ctx, const ondel_yfw_datatree *,
                                                                         ondel_yfw_datatree *)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    YFW_TRC(ctx, "End");
    return 0;
}

zumet ymap_iv_ietf_rtg_ietfrouting_leaf_lvla_routing_routingprotocol_name(yfw_map_ctx ctx, const ondel_yfw_datatree *,
                                                                         ondel_yfw_datatree *)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC(ctx, "Start");
    YFW_TRC(ctx, "End");
    return 0;
}

}  // extern "C"
