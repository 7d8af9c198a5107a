// Fuzzer of libraddle's roots: the input builds a request or reply tree
// (any tag of the mapping or none, any namespace, every edit operation,
// values or none, children claimed without an array) and a request kind,
// and the tree is handed to every root and entry of the library.
#include <dlfcn.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ymap_tree_fuzz.h"
#include "yfw_request.h"

namespace {

// Element names from which grow builds the tree. IETF and native names share one pool, so a tree
// can mix both models and a root can meet children that belong under another. Since picks follow
// the input bytes, adding or moving a name may change the tree a saved input builds.
const char *const kTags[] = {
    "active",
    "address-family",
    "af",
    "af-name",
    "af-topology-name",
    "afs",
    "client",
    "client-name",
    "clients",
    "create",
    "default-rib",
    "description",
    "disable",
    "enable",
    "enabled",
    "fallback-vrf",
    "global-af",
    "group",
    "group-name",
    "group-name-index",
    "group-names",
    "group-value",
    "group-values",
    "groups",
    "id",
    "include-optical",
    "inherit-node",
    "inherit-node-name",
    "inherit-node-value",
    "inherit-node-values",
    "inherit-nodes",
    "interface",
    "interface-configuration",
    "interface-group",
    "interface-name",
    "interface-srlg-name",
    "interface-srlg-names",
    "interfaces",
    "last-updated",
    "mode-big",
    "name",
    "next-hop",
    "node",
    "node-name",
    "nodes",
    "notification",
    "outgoing-interface",
    "priority",
    "producer",
    "producer-name",
    "producers",
    "remote-route-filter-disable",
    "rib",
    "ribs",
    "role-change",
    "route",
    "route-preference",
    "router-id",
    "routes",
    "routing",
    "routing-instance",
    "routing-protocol",
    "routing-protocols",
    "routing-state",
    "saf-name",
    "selective-vrf-download",
    "source-protocol",
    "special-next-hop",
    "srlg",
    "srlg-index",
    "srlg-name",
    "srlg-names",
    "srlg-priority",
    "srlg-value",
    "state",
    "static-routes",
    "topology-name",
    "type",
    "value",
    "values",
    "virtual-router",
    "virtual-router-id",
    "virtual-router-ids",
    "virtual-routers",
    "vpn-id",
    "vpn-index",
    "vpn-oui",
    "vr-name",
    "vrf",
    "vrf-group",
    "vrf-group-name",
    "vrf-groups",
    "vrf-name",
    "vrf-names",
    "vrfdb",
    "vrfid",
    "vrfids",
    "vrfs",
    "vrid",
    "welk-agent",
    "ipv4",
    "ipv6",
    "ospf",
    "route"};
const char *const kNs[] = {"urn:ietf:params:xml:ns:yang:ietf-routing",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-infra-welk-cfg",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-welk-agent-oper",
                           "urn:ietf:params:xml:ns:yang:ietf-ipv4-unicast-routing",
                           "urn:ietf:params:xml:ns:yang:ietf-ipv6-unicast-routing",
                           "urn:ietf:params:xml:ns:yang:ietf-ospf",
                           "urn:example:other",
                           nullptr};
// Values the mappings may compare against, such as identities and an interface name, which random
// bytes would seldom spell out. The null entry gives nodes without a value.
const char *const kValues[] = {"B", "default", "default-routing-instance", "vrf-routing-instance", "ospfv2",
                               "ospfv3", "static", "Gi0/0/0/1", "", nullptr};
// raddle_store_test sends kind 0 for its get-config and kind 1 for its committed edit. One kind is
// picked per input and used for all the roots.
const uint32_t kKinds[] = {0, 1, 8, 10, 15};
// Entry points handed to walkers by name. They are plain strings, so the compiler does not notice
// when one is renamed in the library, and a new entry point is fuzzed only once it is listed here.
const char *const kRoots[] = {
    "ymap_iv_ietf_rtg_ietfrouting_lvla_routing",
    "ymap_iv_ietf_rtg_ietfrouting_lvla_routingstate",
    "ymap_iv_ietf_rtg_ietfrouting_augment_lvla_interface",
    "ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_vrfs",
    "ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_globalaf",
    "ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_srlg",
    "ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_vrfgroups",
    "ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_lvla_selectivevrfdownload",
    "ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_augment_lvla_interface_configuration",
    "ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_augment_lvlb_interface_configuration",
    "ymap_vi_ietf_rtg_zorvanekelvoveskinfrawelkcfg_augment_lvla_notification",
    "ymap_vi_ietf_rtg_zorvanekelvoveskwelkagentoper_lvla_welkagent",
};
// The tag is picked independently of the root under test, and the tree goes to every root, so most
// walks start on a top node that is not their own.
const char *const kRootTags[] = {"routing", "routing-state", "routing-instance", "vrfs", "srlg", "welk-agent",
                                 "vrf", "afs", "selective-vrf-download", nullptr};

using namespace ymap_fuzz;

}  // namespace

// The input is consumed in a fixed order: kind, root tag, tree, damage byte, damaged node.
// Reordering these reads makes saved inputs build something else.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    uint32_t kind = pick(in, kKinds);
    const char *root_tag = pick(in, kRootTags);
    ondel_yfw_datatree *tree = grow(in, root_tag, kTags, kValues, kNs);
    Damage d;
    // One byte serves twice: apply gets it whole, and bits 4 and 8 set the walk words below. With
    // 0x0c each root sees walk_all 2 and default_walk 1; with 0x04 it sees 2 and 0.
    uint8_t dmg = in.next();
    d.node = nth(tree, in.next());
    d.apply(dmg);
    // Static, so the lookup runs once per process and not once per input.
    static const auto roots = walkers("libraddle.so", kRoots);
    for (Walker w : roots) {
        // Each root gets a new context, so words one walker leaves in the request do not reach the
        // next. The input tree, however, is shared by all of them.
        yfw_map_ctx ctx = yfw_request_new(kind);
        // The walk-all and default-walk words as an enclosing walker may
        // have left them.
        ctx->request->walk_all = dmg & 4 ? 2 : 0;
        ctx->request->default_walk = dmg & 8 ? 1 : 0;
        // The walker's result is dropped because a refusal is a valid answer to a malformed tree.
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        (void)w(ctx, tree, out);
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
    // The damage has to be taken back before the tree is freed, since the free walks the same
    // nodes.
    d.undo();
    yfw_tree_free(tree);
    return 0;
}
