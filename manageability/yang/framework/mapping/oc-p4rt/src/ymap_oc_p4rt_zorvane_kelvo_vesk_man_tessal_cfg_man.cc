// Hand-written hooks of the native gRPC settings: the interface entry, its
// name and port, and the component of an NPU with its device id.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "pekran_man.h"

using namespace pekran;

// Pastes the hook's short name onto the module prefix to form the exported symbol, so renaming a
// hook below changes the symbol others link to.
#define CFG_HOOK(name) ymap_vo_oc_p4rt_zorvanekelvoveskmantessalcfg_##name

namespace {

// These paths serve to look up the keys of the entry being walked, not to write.
const char kInterfaceList[] = "/grpc/p4rt/interfaces/interface";
const char kLocationList[] = "/grpc/p4rt/locations/location";
const char kNpuList[] = "/grpc/p4rt/locations/location/npus/npu";

// Leading blanks, a sign, then digits up to the first other character; no
// digits give 0. No range check: the number only names a component.
int leading_number(const char *t)
{
    // Null counts as 0, so a key that was found but has no text yields the component
    // "<node>-NPU0".
    if (!t)
        return 0;
    while (isspace((unsigned char)*t))
        t++;
    bool neg = *t == '-';
    if (*t == '-' || *t == '+')
        t++;
    long long n = 0;
    // Stops once n reaches 0x80000000, so n never exceeds 21474836479 and cannot overflow 64 bits,
    // however many digits follow.
    for (; isdigit((unsigned char)*t) && n < 0x80000000LL; t++)
        n = n * 10 + (*t - '0');
    // Clamps to the range of int: "99999999999" stops at 9999999999 and becomes 2147483647. The
    // negative limit is one larger, so that negating it gives exactly -2147483648.
    if (n > 0x7fffffffLL)
        n = neg ? 0x80000000LL : 0x7fffffffLL;
    return (int)(neg ? -n : n);
}

}  // namespace

// The component name of the npu entry being walked: "<node-id>-NPU<npuid>".
static zumet vesk_to_oc_comp_name(yfw_map_ctx ctx, char *buf)
{
    // Both keys come from the walk's current position, so this works just while an npu entry or
    // something below it is being mapped. A missing key gives YFW_MAP_ERR_NO_CHILDREN in place of
    // the framework's own status.
    char *node = nullptr, *npu = nullptr;
    zumet s = yfw_map_get_node_info(ctx, kLocationList, "node-id", &node);
    if (s != 0) {
        YFW_ERR(ctx, "Could not retrieve node-id rc: %s", zumet_strerror(s));
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    s = yfw_map_get_node_info(ctx, kNpuList, "npuid", &npu);
    if (s != 0) {
        YFW_ERR(ctx, "Could not retrieve npu-id rc: %s", zumet_strerror(s));
        return YFW_MAP_ERR_NO_CHILDREN;
    }
    int npu_id = leading_number(npu);
    YFW_TRC(ctx, "Retrieved node_name: %s npu_id: %d", node ? node : "", npu_id);
    // The size is fixed here, so a caller must pass a buffer of at least 200 bytes.
    memset(buf, 0, 200);
    // Node "5" with npuid "3" becomes "5-NPU3", the form get_nodeid_npuid takes apart in the other
    // direction.
    snprintf(buf, 200, "%s-NPU%d", node ? node : "", npu_id);
    YFW_TRC(ctx, "component_name: %s", buf);
    return 0;
}

// Turns a native interface entry into an OpenConfig one with the same name. A missing key returns
// the framework's status unchanged, and no entry is added.
extern "C" zumet CFG_HOOK(list_lvla_grpc_interfaces_interface)(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    (void)node;
    char *name = nullptr;
    zumet s = yfw_map_get_node_info(ctx, kInterfaceList, "interface-name", &name);
    if (s == 0) {
        YFW_TRC(ctx, "Found interface-name: %s", name ? name : "");
        // The request's plist is passed by address, so the call can update the list state kept
        // across hooks of one request.
        s = yfw_map_search_or_add_list(ctx, out, &ctx->request->plist, "/interfaces/interface", name, "name",
                                       PEKRAN_OCIF_NS);
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet CFG_HOOK(leaf_lvla_grpc_interface_interfacename)(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                                   ondel_yfw_datatree *out)
{
    PEKRAN_ENTER(ctx, node, out);
    zumet s = 0;
    if (config_wanted(ctx)) {
        // OpenConfig holds an interface's name twice, as the list key and as the config leaf the
        // key refers to, so both are filled from the one native value.
        YFW_MAP_TRY(add(ctx, out, "/interfaces/interface/name", PEKRAN_OCIF_NS, value_of(node), nullptr, 0, 0));
        s = add(ctx, out, "/interfaces/interface/config/name", PEKRAN_OCIF_NS, value_of(node), nullptr, 0, 0);
    }
    YFW_TRC(ctx, "End");
    return s;
}

extern "C" zumet CFG_HOOK(leaf_lvla_grpc_interface_port)(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                          ondel_yfw_datatree *out)
{
    PEKRAN_ENTER(ctx, node, out);
    zumet s = 0;
    // The id sits in the interfaces tree but belongs to the P4Runtime module that augments it,
    // hence a namespace different from that of the name.
    if (config_wanted(ctx))
        s = add(ctx, out, "/interfaces/interface/config/id", PEKRAN_P4RT_NS, value_of(node), nullptr, 0, 1);
    YFW_TRC(ctx, "End");
    return s;
}

// Maps a native npu entry to the component named after its node and NPU. When configuration is not
// wanted it returns 0 before looking up keys, so a missing key is no error then.
extern "C" zumet CFG_HOOK(list_lvla_grpc_npus_npu)(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                    ondel_yfw_datatree *out)
{
    YFW_MAP_ASSERT_CTX(ctx);
    (void)node;
    char name[200];
    memset(name, 0, sizeof name);
    zumet s = 0;
    if (config_wanted(ctx)) {
        s = vesk_to_oc_comp_name(ctx, name);
        if (s != 0) {
            YFW_ERR(ctx, "vesk_to_oc_comp_name returned error rc: %s", zumet_strerror(s));
            s = YFW_MAP_ERR_NO_CHILDREN;
        } else {
            s = yfw_map_search_or_add_list(ctx, out, &ctx->request->plist, "/components/component", name, "name",
                                           PEKRAN_OCPLAT_NS);
        }
    }
    YFW_TRC(ctx, "End");
    return s;
}

// Builds the component name again from the walk's keys instead of relying on the npu list hook, so
// both must use vesk_to_oc_comp_name or the id would land in a different component.
extern "C" zumet CFG_HOOK(leaf_lvla_grpc_device_deviceid)(yfw_map_ctx ctx, const ondel_yfw_datatree *node,
                                                           ondel_yfw_datatree *out)
{
    char name[200];
    memset(name, 0, sizeof name);
    PEKRAN_ENTER(ctx, node, out);
    // This test comes before the key lookup, so a read without configuration succeeds even where a
    // key is missing.
    if (!config_wanted(ctx)) {
        YFW_TRC(ctx, "End");
        return 0;
    }
    zumet s = vesk_to_oc_comp_name(ctx, name);
    if (s != 0) {
        YFW_ERR(ctx, "vesk_to_oc_comp_name returned error rc: %s", zumet_strerror(s));
        s = YFW_MAP_ERR_NO_CHILDREN;
    } else {
        // The component's key and the two containers are added from the outside in, before the
        // leaf they enclose. A failed add ends the hook, so no id is written under a parent that
        // could not be added.
        YFW_MAP_TRY(add(ctx, out, "/components/component/name", PEKRAN_OCPLAT_NS, name, nullptr, 0, 0));
        YFW_MAP_TRY(add(ctx, out, "/components/component/integrated-circuit", PEKRAN_OCPLAT_NS, nullptr, nullptr, 0, 0));
        YFW_MAP_TRY(add(ctx, out, "/components/component/integrated-circuit/config", PEKRAN_OCPLAT_NS, nullptr, nullptr, 0,
                        0));
        // As with the port id, the leaf takes the P4Runtime namespace while its parents keep the
        // platform one.
        s = add(ctx, out, "/components/component/integrated-circuit/config/node-id", PEKRAN_P4RT_NS, value_of(node),
                nullptr, 0, 1);
    }
    YFW_TRC(ctx, "End");
    return s;
}
