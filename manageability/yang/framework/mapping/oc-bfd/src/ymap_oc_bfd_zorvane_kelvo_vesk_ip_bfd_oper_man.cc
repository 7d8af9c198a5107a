// Hand-written callbacks of the native session details: the OpenConfig
// peer entry of a session, and the state, diagnostic and owner conversions.
#include <stdio.h>
#include <string.h>

#include <string>

#include "fosset_man.h"

using namespace fosset;

namespace {

const char kPeer[] = "/bfd/interfaces/interface/peers/peer/";
const char kSessionList[] = "/bfd/ip-single-hop-session-details/ip-single-hop-session-detail";

struct Row {
    const char *native;
    const char *oc;
};

const Row kDiagnostics[] = {
    {"bfd-mgmt-session-diag-none", "NO_DIAGNOSTIC"},
    {"bfd-mgmt-session-diag-control-detect-expired", "DETECTION_TIMEOUT"},
    {"bfd-mgmt-session-diag-echo-function-failed", "ECHO_FAILED"},
    {"bfd-mgmt-session-diag-fwding-plane-reset", "FORWARDING_RESET"},
    {"bfd-mgmt-session-diag-path-down", "PATH_DOWN"},
    {"bfd-mgmt-session-diag-conc-path-down", "CONCATENATED_PATH_DOWN"},
    {"bfd-mgmt-session-diag-admin-down", "ADMIN_DOWN"},
    {"bfd-mgmt-session-diag-rev-conc-path-down", "REVERSE_CONCATENATED_PATH_DOWN"},
};

const Row kStates[] = {
    {"bfd-mgmt-session-state-up", "UP"},
    {"bfd-mgmt-session-state-down", "DOWN"},
    {"bfd-mgmt-session-state-admin-down", "ADMIN_DOWN"},
    {"bfd-mgmt-session-state-init", "INIT"},
};

const Row kOwners[] = {
    {"bgp", "BGP"},   {"bundlemgr", "LOCAL_AGGREGATE"}, {"static", "STATIC"}, {"pim", "PIM"},
    {"isis", "ISIS"}, {"ospfv3", "OSPF3"},               {"ospf", "OSPF"},
};

// A text names the first row it begins: the whole native text, any
// leading part of it, and the empty text (the first row) all match; a
// longer text matches none.
template <size_t N> const char *convert(const Row (&rows)[N], const char *text, const char *fallback)
{
    const char *t = text ? text : "";
    const size_t n = strlen(t);
    for (const Row &r : rows)
        if (strncmp(t, r.native, n) == 0 && n <= strlen(r.native))
            return r.oc;
    return fallback;
}

zumet write_state(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out, const char *leaf,
                  const char *value, int list_flag = 0)
{
    std::string path = std::string(kPeer) + leaf;
    zumet s = add(ctx, out, path.c_str(), FOSSET_OC_NS, value, nullptr, list_flag);
    (void)node;
    return s;
}

}  // namespace

extern "C" zumet ymap_vesk_oc_bfd_peer_manual_cb(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                 ondel_yfw_datatree *out)
{
    static const char fn[] = "ymap_vesk_oc_bfd_peer_manual_cb";
    FOSSET_ENTER(ctx, node, out);
    char *ifname = nullptr, *disc = nullptr;
    zumet s = yfw_map_get_node_info(ctx, kSessionList, "interface-name", &ifname);
    if (kind(ctx) != YFW_MAP_REQ_GET)
        s = 0;
    else if (s == 0)
        s = yfw_map_get_node_info(ctx, kSessionList, "local-discriminator", &disc);
    if (kind(ctx) == YFW_MAP_REQ_GET && s == 0) {
        yfw_map_node_operation op;
        memset(&op, 0, sizeof op);
        op.node = out;
        op.tree_op = YFW_MAP_TREE_SET;
        op.node_type = YFW_MAP_NODE_LIST_ENTRY;
        YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.ns, sizeof op.ns, FOSSET_OC_NS));
        YFW_MAP_TRY(yfw_map_format_value(ctx, fn, op.xpath, sizeof op.xpath,
                                         "/bfd/interfaces/interface[id=%s]/peers/peer[local-discriminator=%s]/",
                                         ifname ? ifname : "", disc ? disc : ""));
        YFW_MAP_TRY(yfw_map_copy_value(ctx, fn, op.list_path, sizeof op.list_path,
                                       "/bfd/interfaces/interface/peers/peer"));
        s = yfw_map_stitch_list_to_list(ctx, &op);
    }
    YFW_TRC(ctx, "End");
    return s;
}

// A conversion without a fallback writes nothing for a text outside its
// table: a session state the native text does not give is left out, as
// no value of the state's enumeration would be true.
#define FOSSET_CONVERSION(name, table, leaf, fallback)                                                              \
    extern "C" zumet name(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out)                 \
    {                                                                                                                \
        FOSSET_ENTER(ctx, node, out);                                                                                \
        const char *v = convert(table, value_of(node), fallback);                                                    \
        zumet s = v ? write_state(ctx, node, out, leaf, v) : 0;                                                      \
        YFW_TRC(ctx, "End");                                                                                         \
        return s;                                                                                                    \
    }

FOSSET_CONVERSION(ymap_vesk_oc_bfd_ip_bfd_oper_transmit_diagnostic_manual_cb, kDiagnostics,
                  "state/local-diagnostic-code", "NO_DIAGNOSTIC")
FOSSET_CONVERSION(ymap_vesk_oc_bfd_ip_bfd_oper_receive_diagnostic_manual_cb, kDiagnostics,
                  "state/remote-diagnostic-code", "NO_DIAGNOSTIC")
FOSSET_CONVERSION(ymap_vesk_oc_bfd_ip_bfd_oper_state_manual_cb, kStates, "state/session-state", nullptr)
FOSSET_CONVERSION(ymap_vesk_oc_bfd_ip_bfd_oper_receive_state_manual_cb, kStates, "state/remote-session-state",
                  nullptr)

// The first row whose text the owner name holds (exact case).
extern "C" zumet ymap_vesk_oc_bfd_ip_bfd_oper_session_owner_name_manual_cb(yfw_map_ctx ctx,
                                                                          const ondel_yfw_datatree *node,
                                                                          ondel_yfw_datatree *out)
{
    FOSSET_ENTER(ctx, node, out);
    const char *owner = value_of(node);
    const char *value = "DIRECTLY_CONNECTED";
    for (const Row &r : kOwners)
        if (owner && strstr(owner, r.native)) {
            value = r.oc;
            break;
        }
    // Each owner is an instance of the leaf-list: written in place, a
    // second owner would replace the first one's protocol.
    zumet s = write_state(ctx, node, out, "state/subscribed-protocols", value, 1);
    YFW_TRC(ctx, "End");
    return s;
}

