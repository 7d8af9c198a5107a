// Fuzzer of libquorrel's roots and native entries: the input builds a
// request or reply tree (any tag of the mapping or none, any namespace,
// every edit operation, values or none, children claimed without an array)
// and a request kind, and the tree is handed to every root of the library.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ymap_tree_fuzz.h"
#include "yfw_request.h"

namespace {

// Element names from the OpenConfig side and the native side share one list, so a single tree can
// mix them, such as scheduler-policy beside policy-map. A tag that a walker starts to look for has
// to be added here before the fuzzer can build it by name.
const char *const kTags[] = {
    "actions",
    "active",
    "class-map",
    "class-maps",
    "class-name",
    "class-type",
    "classifier",
    "classifiers",
    "conditions",
    "config",
    "dropped-pkts",
    "dscp",
    "dscp-set",
    "ecn-red",
    "enable-ecn",
    "extra",
    "forwarding-group",
    "forwarding-groups",
    "id",
    "input",
    "inputs",
    "interface",
    "interface-configuration",
    "interface-configurations",
    "interface-id",
    "interface-name",
    "interfaces",
    "ipv4",
    "ipv4-dscp",
    "ipv6",
    "ipv6-dscp",
    "l2-transport",
    "match",
    "matched-octets",
    "matched-packets",
    "max-drop-probability-percent",
    "max-threshold",
    "min-threshold",
    "mpls",
    "mpls-experimental-top-most",
    "mpls-experimental-topmost",
    "name",
    "oc-qos",
    "output",
    "output-queue",
    "output-queues",
    "policer",
    "policy-manager",
    "policy-map",
    "policy-map-rule",
    "policy-maps",
    "priority",
    "priority-level",
    "probability",
    "qos",
    "queue",
    "queue-management-profile",
    "queue-management-profiles",
    "queues",
    "random-detect",
    "red",
    "remark",
    "scheduler",
    "scheduler-policies",
    "scheduler-policy",
    "schedulers",
    "sequence",
    "service-policy",
    "service-policy-name",
    "set",
    "set-dscp",
    "set-mpls-tc",
    "state",
    "target-group",
    "term",
    "terms",
    "termses",
    "threshold-max-units",
    "threshold-max-value",
    "threshold-min-units",
    "threshold-min-value",
    "traffic-class",
    "transmit-octets",
    "transmit-pkts",
    "type",
    "uniform",
    "weight",
    "wred",
};
// Five namespaces of the mapping, one foreign namespace and null. With the last two a node can
// carry a known tag and still fail a namespace comparison.
const char *const kNs[] = {"http://openconfig.net/yang/qos",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-infra-policymgr-cfg",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ifmgr-cfg",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-qos-ma-cfg",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-PRIVATE-oc-qos-oper",
                           "urn:example:other",
                           nullptr};
// The last two entries differ: the empty string is a value of length zero, null is no string at
// all.
const char *const kValues[] = {"Gi0/0/0/1", "IPV4", "IPV6", "MPLS", "qos", "oc_queue_Q1", "1", "true", "", nullptr};
const uint32_t kKinds[] = {0, 1, 8, 10, 15};
// These are symbol names looked up in the built library, so each must match an exported function
// letter for letter. One ymap_ov_ root and five ymap_vo_ roots cover both directions.
const char *const kRoots[] = {
    "ymap_ov_oc_qos_openconfigqos_lvla_qos",
    "ymap_vo_oc_qos_zorvanekelvoveskinfrapolicymgrcfg_lvla_policymanager",
    "ymap_vo_oc_qos_zorvanekelvoveskifmgrcfg_lvla_interfaceconfigurations",
    "ymap_vo_oc_qos_zorvanekelvoveskprivateocqosoper_lvla_ocqos",
    "ymap_vo_oc_qos_zorvanekelvoveskqosmacfg_augment_lvla_interface_configuration",
    "ymap_vo_oc_qos_zorvanekelvoveskqosmacfg_augment_lvla_l2_transport",
};
// Tag of the topmost node. Every root gets every tree, so a tag that suits one root, such as qos,
// also tests how the others take a foreign top node.
const char *const kRootTags[] = {"qos", "policy-manager", "interface-configurations", "oc-qos", "interface",
                                 "classifier", nullptr};

using namespace ymap_fuzz;

}  // namespace

// The order of the draws is the input format: request kind, root tag, tree, damage byte, damaged
// node. Moving one draw changes what the inputs of an existing corpus mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    uint32_t kind = pick(in, kKinds);
    ondel_yfw_datatree *tree = grow(in, pick(in, kRootTags), kTags, kValues, kNs);
    Damage d;
    uint8_t dmg = in.next();
    // The node is chosen only once the tree is complete, so the damage can land on any node that
    // nth reaches and cannot disturb the building.
    d.node = nth(tree, in.next());
    d.apply(dmg);
    // Static, so the library is looked up for the first input only and later inputs reuse the same
    // walkers.
    static const auto roots = walkers("libquorrel.so", kRoots);
    for (Walker w : roots) {
        // Each root gets a new request, so an error or walk word left by one walker does not reach
        // the next. The input tree, by contrast, is shared by all of them.
        yfw_map_ctx ctx = yfw_request_new(kind);
        // The walk words as an enclosing walker may have left them.
        ctx->request->walk_all = dmg & 4 ? 2 : 0;
        // The damage byte serves a second time here: 4 gives walk_all 2 and default_walk 0, 8
        // gives 0 and 1, 12 gives 2 and 1.
        ctx->request->default_walk = dmg & 8 ? 1 : 0;
        // A new output tree for each root keeps one walker's writes out of the next walker's view.
        // The status is dropped because a refusal is as good an answer as success.
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        (void)w(ctx, tree, out);
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
    // The undo must come before the free, since d still refers to a node inside the tree.
    d.undo();
    yfw_tree_free(tree);
    return 0;
}
