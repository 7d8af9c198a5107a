// Fuzzer of libmorrat through the network-instance stand-in's roots: the
// input builds a request or native reply tree (any tag of the mappings or
// none, any namespace, every edit operation, values or none, children
// claimed without an array) and a request kind, and the tree goes to the
// OpenConfig root and then, in the same request, to the native root; one
// node's value is arbitrary text from the input, and the same text goes
// through the area-address test, whose answer is checked against its rule.
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ymap_tree_fuzz.h"
#include "yfw_request.h"

namespace {

const char *const kTags[] = {
    "network-instances", "network-instance", "name", "protocols", "protocol", "identifier", "ospfv2", "global",
    "config", "state", "router-id", "igp-shortcuts", "hide-transit-only-networks", "log-adjacency-changes",
    "graceful-restart", "enabled", "mpls", "igp-ldp-sync", "areas", "area", "traffic-engineering-enabled",
    "virtual-links", "virtual-link", "remote-router-id", "interfaces", "interface", "id", "network-type",
    "priority", "metric", "passive", "hide-network", "timers", "dead-interval", "hello-interval",
    "retransmission-interval", "lsa-filter", "all", "enable-bfd", "interface-ref", "subinterface", "neighbors",
    "neighbor", "ospf", "processes", "process", "process-name", "default-vrf", "vrfs", "vrf", "vrf-name",
    "area-addresses", "area-address", "address", "area-area-id", "area-id", "name-scopes", "name-scope",
    "interface-name", "cost", "nsf", "ietf", "process-scope", "ldp-sync", "adjacency-changes", "mpls-traffic-eng",
    "virtual-link-scopes", "virtual-link-scope", "bfd", "fast-detect-mode", "neighbor-address",
    "dead-interval-minimal", "interval"};
const char *const kNs[] = {"http://openconfig.net/yang/network-instance",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ipv4-ospf-cfg", "urn:example:other", nullptr};
const char *const kValues[] = {"OSPF", "ospf", "BGP", "1", "2", "default", "DEFAULT", "RED", "0", "0.0.0.0",
                               "10", "65535", "70000", "true", "false", "all", "detail", "POINT_TO_POINT_NETWORK",
                               "point-to-point", "eth0/1.100", "Ethernet0", "x.4294967296", "10.0.0.1", "", nullptr};
const uint32_t kKinds[] = {0, 1, 8, 10, 15};

using namespace ymap_fuzz;

template <typename F> F sym(const char *name)
{
    F f = reinterpret_cast<F>(dlsym(library("libmorrat.so"), name));
    if (!f)
        abort();
    return f;
}

// A text without "." or ":" is never an address.
void check_address(const std::string &text)
{
    static auto ipaddr = sym<int (*)(const char *)>("ocni_ospf_is_ipaddr");
    int r = ipaddr(text.c_str());
    if (r != 0 && r != 1)
        abort();
    if (r && text.find('.') == std::string::npos && text.find(':') == std::string::npos)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    uint32_t kind = pick(in, kKinds);
    ondel_yfw_datatree *tree = grow(in, pick(in, kTags), kTags, kValues, kNs);
    Damage d;
    uint8_t dmg = in.next();
    d.node = nth(tree, in.next());
    ondel_yfw_datatree *texted = nth(tree, in.next());
    const std::string text = take_text(in, texted, dmg & 16);
    check_address(text);
    d.apply(dmg);
    static Walker ov = sym<Walker>("ymap_ov_ocni_openconfignetworkinstance_lvla_network_instances");
    static Walker vo = sym<Walker>("ymap_vo_ocni_vesk_ospf_lvla_ospf");
    yfw_map_ctx ctx = yfw_request_new(kind);
    ctx->request->request_msg->option_flags = dmg & 4 ? 1 : 0;
    ctx->request->request_msg->data_selector = dmg & 8 ? 2 : 0;
    for (Walker w : {ov, vo}) {
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        (void)w(ctx, tree, out);
        yfw_map_free_trim_path_list_ctx(ctx);
        yfw_tree_free(out);
    }
    yfw_request_free(ctx);
    d.undo();
    yfw_tree_free(tree);
    return 0;
}
