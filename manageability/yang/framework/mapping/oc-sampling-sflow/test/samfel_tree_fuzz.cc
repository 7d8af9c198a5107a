// Fuzzer of libsamfel's roots: the input builds a request or reply tree
// (any tag of the mappings or none, any namespace, every edit operation,
// values or none, children claimed without an array) and a request kind,
// and the tree is handed to every root; one node's value is arbitrary text
// from the input, and the same text goes through the number, address and
// name helpers, whose answers are checked against their rules.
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
    "sampling", "sflow", "config", "state", "collectors", "collector", "address", "port", "network-instance",
    "source-address", "enabled", "interfaces", "interface", "name", "ingress-sampling-rate", "egress-sampling-rate",
    "dscp", "sample-size", "polling-interval", "agent-id-ipv4", "agent-id-ipv6", "net-flow", "flow-exporter-maps",
    "flow-exporter-map", "exporter-map-name", "destination", "ip-address", "ipv6-address", "vrf-name", "udp",
    "destination-port", "flow-monitor-map-table", "flow-monitor-map", "monitor-map-name", "record",
    "flow-sampler-maps", "flow-sampler-map", "sampler-map-name", "sampling-modes", "sampling-mode", "interval",
    "interface-configurations", "interface-configuration", "interface-name", "flow-protocols", "flow-protocol",
    "direction", "flow-direction", "monitor-info", "monitor-map", "sampler-map", "router-id", "router-id-address"};
const char *const kNs[] = {"http://openconfig.net/yang/sampling", "http://openconfig.net/yang/sampling/sflow",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-traffmon-netflow-cfg",
                           "urn:zorvane:yang:Zorvane-Kelvo-Vesk-ifmgr-cfg", "urn:example:other", nullptr};
const char *const kValues[] = {"true", "false", "0", "1", "63", "64", "128", "6343", "65536", "192.0.2.10",
                               "2001:db8::1", "DEFAULT", "OC-FMM-GLOBAL", "OC-FEM-GLOBAL", "OC-FSM-GLOBAL-INGRESS",
                               "OC-FSM-INTF-2000", "data-link-frame-section", "ingress", "egress",
                               "GigabitEthernet0/0/0/0", "", nullptr};
const uint32_t kKinds[] = {0, 1, 8, 10, 15};
const char *const kRoots[] = {"ymap_ov_oc_sampling_top_level", "ymap_vo_oc_sampling_top_level",
                              "ymap_vo_oc_sampling_sflow_interfaces_vesk_to_ext_ifmgr_level",
                              "ymap_ov_oc_sampling_sflow_level_a"};

using namespace ymap_fuzz;

template <typename F> F sym(const char *name)
{
    F f = reinterpret_cast<F>(dlsym(library("libsamfel.so"), name));
    if (!f)
        abort();
    return f;
}

// An accepted number is the text's value in automatic base (hexadecimal
// after "0x", octal after a leading "0"), never 0.
void check_numbers(const std::string &text)
{
    static auto u16 = sym<int (*)(const char *, uint16_t *)>("oc_sampling_sflow_edit_config_util_get_uint16_from_str");
    static auto u32 = sym<int (*)(const char *, uint32_t *)>("oc_sampling_sflow_edit_config_util_get_uint32_from_str");
    static auto addr = sym<int (*)(const char *, char *, int *, int *)>("oc_sampling_sflow_util_create_addr_str");
    static auto fem = sym<void (*)(const char *, unsigned, const char *, char *)>(
        "oc_sampling_sflow_util_create_fem_name");
    uint16_t a = 0;
    uint32_t b = 0;
    const unsigned long long want = strtoull(text.c_str(), nullptr, 0);
    if (u16(text.c_str(), &a) && (a == 0 || a != want))
        abort();
    if (u32(text.c_str(), &b) && (b == 0 || b != want))
        abort();
    char out[46];
    int v4 = 0, v6 = 0;
    if (addr(text.c_str(), out, &v4, &v6) == 0 && (v4 || v6) && (v4 == v6 || strnlen(out, 46) >= 46))
        abort();
    char name[90];
    fem(text.c_str(), 6343, nullptr, name);
    if (strnlen(name, 90) >= 90 || strncmp(name, "OC-FEM-", 7) != 0)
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
    check_numbers(text);
    d.apply(dmg);
    static const auto roots = walkers("libsamfel.so", kRoots);
    for (Walker w : roots) {
        yfw_map_ctx ctx = yfw_request_new(kind);
        ctx->request->request_msg->option_flags = dmg & 4 ? 1 : 0;
        ctx->request->request_msg->data_selector = dmg & 8 ? 2 : 0;
        ondel_yfw_datatree *out = yfw_tree_new(nullptr, nullptr, nullptr);
        (void)w(ctx, tree, out);
        yfw_tree_free(out);
        yfw_request_free(ctx);
    }
    d.undo();
    yfw_tree_free(tree);
    return 0;
}
